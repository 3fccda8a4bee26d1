#include "progenitor.h"

#include "lanes.h"
#include "utils.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace fv3
{
namespace
{
// Lengths are given in samples at this rate.
constexpr float baseRate = 34125.0f;
constexpr double twoPi = 6.283185307179586;

constexpr int outputTapLengths[11] = { 276, 468, 625, 312, 8, 24, 36, 40, 1, 192, 1572 };

constexpr int chainLengthsL[10] = { 617, 535, 434, 347, 218, 162, 144, 122, 109, 74 };
constexpr int chainLengthsR[10] = { 603, 547, 416, 364, 236, 162, 140, 131, 111, 79 };
constexpr int chainModLength = 10;
constexpr int tailLengthsL[4] = { 430, 341, 264, 174 };
constexpr int tailLengthsR[4] = { 447, 324, 247, 191 };
constexpr int extraTapLengths[20] = { 110, 790, 2, 189, 121, 10, 480, 359, 103, 30,
                                      26, 10, 780, 109, 1200, 1310, 780, 10, 310, 800 };

// The tank's blocks as left/right pairs for one run: the same arithmetic in
// each lane, the coefficients and state in locals (stores into the lines could
// otherwise alias the members), written back when the run ends.

// One lane of a ring: a line's buffer and the position it writes next. The
// tank runs in stretches that end before any long line's position wraps: it
// reaches those at slot t of the stretch with no check and skips them on
// afterwards; lines shorter than a stretch step through front and push.
struct ring
{
    float front() const { return buffer[index]; }
    void push (float x)
    {
        buffer[index] = x;
        if (++index >= size)
            index = 0;
    }
    float& at (int t) const { return buffer[index + t]; }
    int room() const { return size - index; }
    // n <= room().
    void skip (int n)
    {
        index += n;
        if (index >= size)
            index = 0;
    }

    float* buffer;
    int size;
    int index;
};

// The tank's pure delays, which always have a buffer.
struct delaypair
{
    delaypair (delay_f& l, delay_f& r) : left (l), right (r), l { l.buffer, l.size, l.index }, r { r.buffer, r.size, r.index } {}
    ~delaypair()
    {
        left.index = l.index;
        right.index = r.index;
    }
    // Slot t of a stretch.
    stereo process (stereo x, int t)
    {
        float &sl = l.at (t), &sr = r.at (t);
        const stereo out = stereo::of (sl, sr);
        sl = x.left();
        sr = x.right();
        return out;
    }
    int room() const { return std::min (l.room(), r.room()); }
    void skip (int n)
    {
        l.skip (n);
        r.skip (n);
    }

    delay_f &left, &right;
    ring l, r;
};

// A pair of short pure delays a sub-run of m samples at a time. The reads of
// slot j come side by side from one array: what the lines held (as much of it
// as the sub-run reads) and then what the sub-run writes, so the loop follows
// no wraps; the lines take the last of it when the sub-run ends.
template <int capacity>
struct historypair
{
    historypair (delay_f& l, delay_f& r, int m) : left (l), right (r), m (m), kl (std::min (l.size, m)), kr (std::min (r.size, m))
    {
        fill (left, kl, 0);
        fill (right, kr, 1);
    }
    ~historypair()
    {
        keep (left, kl, 0);
        keep (right, kr, 1);
    }
    // Slot j of the sub-run.
    stereo process (stereo x, int j)
    {
        const stereo out = stereo::load (h + 2 * j);
        toL[2 * j] = x.left();
        toR[2 * j] = x.right();
        return out;
    }

    void fill (const delay_f& d, int k, int lane)
    {
        for (int j = 0, q = d.index; j < k; ++j)
        {
            h[2 * j + lane] = d.buffer[q];
            if (++q == d.size)
                q = 0;
        }
    }
    // The line's last k inputs were the sub-run's last k.
    void keep (delay_f& d, int k, int lane) const
    {
        for (int j = m - k, q = (d.index + j) % d.size; j < m; ++j)
        {
            d.buffer[q] = h[2 * (k + j) + lane];
            if (++q == d.size)
                q = 0;
        }
        d.index = (d.index + m) % d.size;
    }

    delay_f &left, &right;
    const int m, kl, kr;
    float h[4 * capacity];
    // Where slot j's inputs go, at 2 j.
    float *const toL = h + 2 * kl, *const toR = h + 2 * kr + 1;
};

// Two channels' n samples into pairs side by side; out of line for the same
// reason as readspan::locate.
[[gnu::noinline]] void interleave (const float* l, const float* r, float* to, int n)
{
    for (int j = 0; j < n; ++j)
    {
        to[2 * j] = l[j];
        to[2 * j + 1] = r[j];
    }
}

// A line that output taps read: where it stood when a sub-run began, and what
// the sub-run wrote into it (every other float, from `written`).
struct tapsource
{
    tapsource (const delay_f& line, const float* written) : tapsource (line.buffer, line.size, line.index, line.index, written) {}
    // Taps count from `reference`, which keeps its distance from `write`; both
    // lie inside the buffer, so one wrap (not a division) gives the lag.
    tapsource (const float* b, int s, int reference, int write, const float* written)
        : buffer (b), size (s), reference (reference), lag (reference < write ? reference - write + s : reference - write), written (written)
    {
    }

    const float* buffer;
    int size;
    int reference;
    int lag;
    const float* written;
};

// What an output tap reads after each sample of a sub-run: the sample written
// t - 1 steps before the one at its line's reference position.
struct tapread
{
    // The slot read after sample j was last written at sample j + 1 - steps() of
    // the sub-run, or before it began where that is negative.
    int steps() const
    {
        const int k = t - line.lag;
        return k < 1 ? k + line.size : k;
    }
    // Before the sub-run writes: the samples read from what the line held.
    void before (float* out, int m) const
    {
        const int count = std::min (m, steps() - 1);
        int q = line.reference + 1 - t;
        if (q < 0)
            q += line.size;
        for (int j = 0; j < count; q = 0)
        {
            const int stretch = std::min (count - j, line.size - q);
            std::copy_n (line.buffer + q, stretch, out + j);
            j += stretch;
        }
    }
    // After: the samples read from what the sub-run wrote.
    void after (float* out, int m) const
    {
        const int s = steps();
        for (int j = std::max (0, s - 1); j < m; ++j)
            out[j] = line.written[2 * (j + 1 - s)];
    }

    const tapsource& line;
    int t;
};

// The longest stretch the tank takes at once.
constexpr int maxStretch = 64;

// Where a modulated line is read through a stretch, as allpassdetail::position
// finds it: k behind the reference position (which stays inside the buffer
// for the stretch) and one further. Drawn ahead, in a loop the compiler can
// vectorise.
struct readspan
{
    // Out of line: six copies of its vectorised loop would crowd the tank's code out of the instruction cache.
    [[gnu::noinline]] void locate (int reference, int size, const int* offset, int n)
    {
        for (int t = 0; t < n; ++t)
        {
            const int p = reference + t - offset[t];
            const int q = p < 0 ? p + size : p;
            j[t] = q;
            j1[t] = q == 0 ? size - 1 : q - 1;
        }
    }

    int j[maxStretch], j1[maxStretch];
};

// Two modulated all-passes side by side through a stretch in which neither
// position wraps: where sample t reads, located ahead, and where it writes.
struct sweptpair
{
    // The stretch of n samples from sample i of the run.
    sweptpair (const allpassm_f& l, const allpassm_f& r, const modsweep& wl, const modsweep& wr, int i, int n)
        : l (l.buffer), r (r.buffer), toL (l.buffer + l.writeIndex), toR (r.buffer + r.writeIndex), plainL (l.mod == 0), plainR (r.mod == 0)
    {
        spanL.locate (l.readIndex, l.size, wl.offset + i, n);
        spanR.locate (r.readIndex, r.size, wr.offset + i, n);
    }
    // Samples left before either position wraps.
    static int room (const allpassm_f& l, const allpassm_f& r)
    {
        return std::min (l.size - std::max (l.readIndex, l.writeIndex), r.size - std::max (r.readIndex, r.writeIndex));
    }
    // Sample t through the lanes s; with somePlain, a line with no modulation
    // room reads its plain delay, which its sweep (all offsets 0) puts at the newer read.
    template <bool somePlain>
    stereo process (allpassm<stereo>& s, stereo x, stereo feedback, stereo weight, int t) const
    {
        const stereo newer = stereo::of (l[spanL.j[t]], r[spanR.j[t]]);
        stereo read = s.interpolate (weight, newer, stereo::of (l[spanL.j1[t]], r[spanR.j1[t]]));
        if (somePlain)
            read = stereo::of (plainL ? newer.left() : read.left(), plainR ? newer.right() : read.right());
        s.feedbackNow = feedback;
        stereo in;
        const stereo y = s.step (read, x, in);
        toL[t] = in.left();
        toR[t] = in.right();
        return y;
    }

    const float *l, *r;
    float *toL, *toR;
    bool plainL, plainR;
    readspan spanL, spanR;
};

// Moves both positions of a modulated line n samples on.
void skip (allpassm_f& line, int n)
{
    for (int* index : { &line.readIndex, &line.writeIndex })
    {
        *index += n;
        if (*index >= line.size)
            *index = 0;
    }
}

struct allpass2pair
{
    allpass2pair (allpass2_f& l, allpass2_f& r)
        : left (l), right (r), l1 { l.buffer1, l.size1, l.index1 }, l2 { l.buffer2, l.size2, l.index2 },
          r1 { r.buffer1, r.size1, r.index1 }, r2 { r.buffer2, r.size2, r.index2 },
          feedback1 (stereo::of (l.feedback1, r.feedback1)), feedback2 (stereo::of (l.feedback2, r.feedback2)),
          decay1 (stereo::of (l.decay1, r.decay1)), decay2 (stereo::of (l.decay2, r.decay2))
    {
    }
    ~allpass2pair()
    {
        left.index1 = l1.index;
        left.index2 = l2.index;
        right.index1 = r1.index;
        right.index2 = r2.index;
    }
    // Slot t of a stretch. Also stores what goes into each line, side by side, at to1 and to2.
    stereo process (stereo x, int t, float* to1, float* to2)
    {
        float &sl2 = l2.at (t), &sr2 = r2.at (t), &sl1 = l1.at (t), &sr1 = r1.at (t);
        const stereo b2 = stereo::of (sl2, sr2);
        const stereo v = feedback2 * b2 + x;
        stereo y = decay2 * b2 - feedback2 * v;

        const stereo b1 = stereo::of (sl1, sr1);
        const stereo w = v + feedback1 * b1;
        stereo d = decay1 * b1 - feedback1 * w;
        flushboth (y, d);
        sl2 = d.left();
        sr2 = d.right();
        sl1 = w.left();
        sr1 = w.right();
        w.store (to1);
        d.store (to2);
        return y;
    }
    int room() const { return std::min ({ l1.room(), l2.room(), r1.room(), r2.room() }); }
    void skip (int n)
    {
        for (ring* g : { &l1, &l2, &r1, &r2 })
            g->skip (n);
    }

    allpass2_f &left, &right;
    ring l1, l2, r1, r2;
    const stereo feedback1, feedback2, decay1, decay2;
};

// The right lane's middle line is only a few samples long: it steps through
// front and push, the other lines take slot t of a stretch.
struct allpass3pair
{
    allpass3pair (allpass3_f& l, allpass3_f& r, const modsweep& wl, const modsweep& wr)
        : left (l), right (r), wl (wl), wr (wr), l1 { l.buffer1, l.size1, l.writeIndex1 }, l2 { l.buffer2, l.size2, l.index2 },
          l3 { l.buffer3, l.size3, l.index3 }, r1 { r.buffer1, r.size1, r.writeIndex1 }, r2 { r.buffer2, r.size2, r.index2 },
          r3 { r.buffer3, r.size3, r.index3 }, readL { l.buffer1, l.size1, l.readIndex1 }, readR { r.buffer1, r.size1, r.readIndex1 },
          feedback1 (stereo::of (l.feedback1, r.feedback1)), feedback2 (stereo::of (l.feedback2, r.feedback2)),
          feedback3 (stereo::of (l.feedback3, r.feedback3)), decay1 (stereo::of (l.decay1, r.decay1)),
          decay2 (stereo::of (l.decay2, r.decay2)), decay3 (stereo::of (l.decay3, r.decay3))
    {
    }
    ~allpass3pair()
    {
        left.writeIndex1 = l1.index;
        left.readIndex1 = readL.index;
        left.index2 = l2.index;
        left.index3 = l3.index;
        right.writeIndex1 = r1.index;
        right.readIndex1 = readR.index;
        right.index2 = r2.index;
        right.index3 = r3.index;
    }
    // Slot t of a stretch; frac holds the modulated reads' fractions. Also stores
    // what goes into each line, side by side, at to1, to2out and to3out.
    stereo process (stereo x, stereo frac, int t, float* to1, float* to2out, float* to3out)
    {
        float &sl3 = l3.at (t), &sr3 = r3.at (t);
        const stereo b3 = stereo::of (sl3, sr3);
        const stereo u3 = x + feedback3 * b3;
        stereo y = decay3 * b3 - feedback3 * u3;

        float& sl2 = l2.at (t);
        const stereo b2 = stereo::of (sl2, r2.front());
        const stereo u2 = u3 + feedback2 * b2;
        stereo to3 = decay2 * b2 - feedback2 * u2;
        flushboth (y, to3);

        const stereo read = (stereo::both (1.0f) - frac) * stereo::of (l1.buffer[spanL.j[t]], r1.buffer[spanR.j[t]])
                            + frac * stereo::of (l1.buffer[spanL.j1[t]], r1.buffer[spanR.j1[t]]);
        const stereo u1 = u2 + feedback1 * read;
        const stereo to2 = flushabnormal (decay1 * read - feedback1 * u1);

        sl3 = to3.left();
        sr3 = to3.right();
        sl2 = to2.left();
        r2.push (to2.right());
        l1.at (t) = u1.left();
        r1.at (t) = u1.right();
        u1.store (to1);
        to2.store (to2out);
        to3.store (to3out);
        return y;
    }
    int room() const { return std::min ({ l1.room(), l2.room(), l3.room(), r1.room(), r3.room(), readL.room(), readR.room() }); }
    // Before a stretch of n samples from sample i of the run.
    void locate (int i, int n)
    {
        spanL.locate (readL.index, l1.size, wl.offset + i, n);
        spanR.locate (readR.index, r1.size, wr.offset + i, n);
    }
    void skip (int n)
    {
        for (ring* g : { &l1, &l2, &l3, &r1, &r3, &readL, &readR })
            g->skip (n);
    }

    allpass3_f &left, &right;
    const modsweep &wl, &wr;
    ring l1, l2, l3, r1, r2, r3;
    // The modulated reads' reference positions in lines 1.
    ring readL, readR;
    readspan spanL, spanR;
    const stereo feedback1, feedback2, feedback3, decay1, decay2, decay3;
};
} // namespace

progenitor_f::progenitor_f()
{
    setrt60 (rt60);
    setdccutfreq (dccutFreq);
    setinputdamp (inputDampFreq);
    setdamp (dampFreq);
    setbassfreq (bassFreq);
    setoutputlpf (outputLpfFreq);
    setoutputlpfbw (outputLpfBw);
    setdiffusion1 (diffusion1);
    setdiffusion2 (diffusion2);
    setdiffusion3 (diffusion3);
    setdiffusion4 (diffusion4);
    setlfo1freq (lfo1Freq);
    setlfo1lpf (lfo1LpfFreq);
    setlfo1factor (lfo1Factor);
    setlfo2freq (lfo2Freq);
    setoutcombdelay (outCombMs);
    setlfo2lpf (lfo2LpfFreq);
    setlfo2factor (lfo2Factor);
    setbassbw (bassBw);
    bassBoost = 0.1f;
}

void progenitor_f::rescale()
{
    setinitialdelayms (getinitialdelayms());

    const float c = getscaledfs() / baseRate;
    const float d = getprocessfs() / baseRate;

    const int apmMod = primelength (32, d);
    sizeline (apmL1, primelength (239, c), apmMod);
    sizeline (apmL2, primelength (392, c), apmMod);
    sizeline (apmR1, primelength (205, c), apmMod);
    sizeline (apmR2, primelength (329, c), apmMod);

    sizeline (ap2L, primelength (1944, c), primelength (612, c));
    sizeline (ap2R, primelength (2032, c), primelength (368, c));

    sizeline (ap3L, primelength (1212, c), primelength (121, c), primelength (816, c), primelength (1264, c));
    sizeline (ap3R, primelength (1452, c), primelength (5, c), primelength (688, c), primelength (1340, c));

    sizeline (delayL1, primelength (2, c));
    sizeline (delayL2, primelength (1055, c));
    sizeline (delayL3, primelength (344, c));
    sizeline (delayL4, primelength (1572, c));
    sizeline (delayR1, primelength (1, c));
    sizeline (delayR2, primelength (1460, c));
    sizeline (delayR3, primelength (500, c));
    sizeline (delayR4, primelength (16, c));

    for (int i = 0; i < 11; ++i)
        outputTaps[i] = scaledlength (outputTapLengths[i], c);

    updatedecay();
    setdccutfreq (dccutFreq);
    setdiffusion1 (diffusion1);
    setdiffusion2 (diffusion2);
    setdiffusion3 (diffusion3);
    setdiffusion4 (diffusion4);

    // The clamps act again against the new rate, and their result sticks.
    setinputdamp (inputDampFreq);
    setdamp (dampFreq);
    setoutputlpf (outputLpfFreq);
    setoutputlpfbw (outputLpfBw);
    setlfo1freq (lfo1Freq);
    setlfo1lpf (lfo1LpfFreq);
    setlfo1factor (lfo1Factor);
    setoutcombdelay (outCombMs);
    setlfo2freq (lfo2Freq);
    setlfo2lpf (lfo2LpfFreq);
    setlfo2factor (lfo2Factor);
    setbassfreq (bassFreq);
    setbassbw (bassBw);
}

void progenitor_f::mute()
{
    revbase_f::mute();
    dccutL.mute();
    dccutR.mute();
    inputDampL.mute();
    inputDampR.mute();
    dampL.mute();
    dampR.mute();
    bassLpfL.mute();
    bassLpfR.mute();
    outLpfL.mute();
    outLpfR.mute();
    delayL1.mute();
    delayL2.mute();
    delayL3.mute();
    delayL4.mute();
    delayR3.mute();
    delayR1.mute();
    delayR2.mute();
    delayR4.mute();
    apmL1.mute();
    apmL2.mute();
    apmR1.mute();
    apmR2.mute();
    ap2L.mute();
    ap2R.mute();
    ap3L.mute();
    ap3R.mute();
    lfo1.mute();
    lfo1Lpf.mute();
    lfo2.mute();
    lfo2Lpf.mute();
    outCombL.mute();
    outCombR.mute();
}

void progenitor_f::updatedecay()
{
    const float t0 = flushabnormal (rt60 / getroomfactor());
    const float t1 = flushabnormal ((rt60 * decayf) / getroomfactor());
    const auto gain = [] (float coefficient, float t) {
        return std::pow (10.0f, std::log10 (coefficient) / t);
    };

    // Each branch adds bassBoost of its low-passed input back in. Past a gain
    // of 1 / (1 + bassBoost) the low end would come round louder on every pass
    // (long decays in small rooms) and never die; the bass low-pass and the
    // diffuser never lift a frequency, so this bound keeps every one below unity.
    loopGain = std::min (gain (decay0, t0), 1.0f / (1.0f + std::abs (bassBoost)));
    const float g1 = gain (decay1, t1);
    const float g2 = gain (decay2, t1);
    const float g3 = gain (decay3, t1);

    ap2L.setdecay1 (g1);
    ap2R.setdecay1 (g1);
    ap3L.setdecay1 (g1);
    ap3R.setdecay1 (g1);
    ap3L.setdecay2 (g1);
    ap3R.setdecay2 (g1);

    apmL1.setdecay (g2);
    apmR1.setdecay (g2);
    ap2L.setdecay2 (g2);
    ap2R.setdecay2 (g2);
    ap3L.setdecay3 (g2);
    ap3R.setdecay3 (g2);

    apmL2.setdecay (g3);
    apmR2.setdecay (g3);
}

void progenitor_f::setrt60 (float value)
{
    rt60 = value;
    updatedecay();
}

void progenitor_f::setdecay0 (float value)
{
    decay0 = value;
    updatedecay();
}

void progenitor_f::setdecay1 (float value)
{
    decay1 = value;
    updatedecay();
}

void progenitor_f::setdecay2 (float value)
{
    decay2 = value;
    updatedecay();
}

void progenitor_f::setdecay3 (float value)
{
    decay3 = value;
    updatedecay();
}

void progenitor_f::setdecayf (float value)
{
    decayf = value;
    updatedecay();
}

void progenitor_f::setdccutfreq (float value)
{
    dccutFreq = limitnyquist (value);
    dccutL.setcutoff (dccutFreq, getprocessfs());
    dccutR.setcutoff (dccutFreq, getprocessfs());
}

void progenitor_f::setinputdamp (float value)
{
    inputDampFreq = limitnyquist (value);
    inputDampL.setlpf (inputDampFreq, getprocessfs());
    inputDampR.setlpf (inputDampFreq, getprocessfs());
}

void progenitor_f::setdamp (float value)
{
    dampFreq = limitnyquist (value);
    dampL.setlpf (dampFreq, getprocessfs());
    dampR.setlpf (dampFreq, getprocessfs());
}

void progenitor_f::setbassfreq (float value)
{
    bassFreq = limitnyquist (value);
    bassLpfL.setlpf (bassFreq, bassBw, getprocessfs());
    bassLpfR.setlpf (bassFreq, bassBw, getprocessfs());
}

void progenitor_f::setbassbw (float value)
{
    bassBw = value <= 0.0f ? 1.0f : value;
    bassLpfL.setlpf (bassFreq, bassBw, getprocessfs());
    bassLpfR.setlpf (bassFreq, bassBw, getprocessfs());
}

void progenitor_f::setoutputlpf (float value)
{
    const double limit = (double) getprocessfs() / 2.5;
    if ((double) value > limit)
        value = (float) limit;
    outputLpfFreq = limitnyquist (value);
    outLpfL.setlpf (outputLpfFreq, outputLpfBw, getprocessfs());
    outLpfR.setlpf (outputLpfFreq, outputLpfBw, getprocessfs());
}

void progenitor_f::setoutputlpfbw (float value)
{
    outputLpfBw = value < 0.0f ? 0.0f : value;
    outLpfL.setlpf (outputLpfFreq, outputLpfBw, getprocessfs());
    outLpfR.setlpf (outputLpfFreq, outputLpfBw, getprocessfs());
}

void progenitor_f::setdiffusion1 (float value)
{
    diffusion1 = value;
    apmL1.setfeedback (value);
    apmR1.setfeedback (value);
}

void progenitor_f::setdiffusion2 (float value)
{
    diffusion2 = value;
    apmL2.setfeedback (value);
    apmR2.setfeedback (value);
}

void progenitor_f::setdiffusion3 (float value)
{
    diffusion3 = value;
    ap2L.setfeedback2 (value);
    ap2R.setfeedback2 (value);
    ap3L.setfeedback3 (value);
    ap3R.setfeedback3 (value);
}

void progenitor_f::setdiffusion4 (float value)
{
    diffusion4 = value;
    ap2L.setfeedback1 (value);
    ap2R.setfeedback1 (value);
    ap3L.setfeedback1 (value);
    ap3L.setfeedback2 (value);
    ap3R.setfeedback1 (value);
    ap3R.setfeedback2 (value);
}

void progenitor_f::setlfofreq (lfo_f& lfo, float& stored, float value)
{
    stored = limitnyquist (value);
    const float r = stored / getprocessfs();
    const float w = (float) ((double) r * twoPi);
    lfo.cosStep = std::cos (w);
    lfo.sinStep = std::sin (w);
}

void progenitor_f::setlfo1freq (float value)
{
    setlfofreq (lfo1, lfo1Freq, value);
}

void progenitor_f::setlfo1lpf (float value)
{
    lfo1LpfFreq = limitnyquist (value);
    lfo1Lpf.setlpf (lfo1LpfFreq, getprocessfs());
}

void progenitor_f::setlfo1factor (float value)
{
    lfo1Factor = value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
}

void progenitor_f::setlfo2freq (float value)
{
    setlfofreq (lfo2, lfo2Freq, value);
}

void progenitor_f::setlfo2lpf (float value)
{
    lfo2LpfFreq = limitnyquist (value);
    lfo2Lpf.setlpf (lfo2LpfFreq, getprocessfs());
}

void progenitor_f::setlfo2factor (float value)
{
    lfo2Factor = value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
}

void progenitor_f::setoutcombdelay (float value)
{
    outCombMs = value < 0.0f ? 0.0f : value;
    const float perMs = (float) ((double) getprocessfs() * 0.001);
    const int length = primelength (outCombMs, perMs);
    sizeline (outCombL, length);
    sizeline (outCombR, length);
}

progenitor2_f::progenitor2_f()
{
    setchaindiffusion (0.78f);
    setallpassfeedback (0.78f);
    noiseMod1 = 0.09f;
    noiseMod2 = 0.06f;
    crossFeed = 0.4f;
    setdiffuser (150.0f, 4.0f);
}

void progenitor2_f::rescale()
{
    ready = false;
    progenitor_f::rescale();

    const float b = getscaledfs() / baseRate;
    const float c = getprocessfs() / baseRate;

    const int mod = primelength (chainModLength, c);
    for (int k = 0; k < 10; ++k)
    {
        sizeline (chainL[k], primelength (chainLengthsL[k], b), mod);
        sizeline (chainR[k], primelength (chainLengthsR[k], b), mod);
    }
    for (int k = 0; k < 20; ++k)
        extraTaps[k] = scaledlength (extraTapLengths[k], b);
    for (int j = 0; j < 4; ++j)
    {
        sizeline (tailL[j], primelength (tailLengthsL[j], b));
        sizeline (tailR[j], primelength (tailLengthsR[j], b));
    }

    setchaindiffusion (chainDiffusion);
    setallpassfeedback (allpassFeedback);
    setdiffuser (diffuserFreq, diffuserBw);
    ready = true;
}

void progenitor2_f::mute()
{
    progenitor_f::mute();
    diffuserL.mute();
    diffuserR.mute();
    noise.mute();
    for (auto& stage : chainL)
        stage.mute();
    for (auto& stage : chainR)
        stage.mute();
    for (auto& stage : tailL)
        stage.mute();
    for (auto& stage : tailR)
        stage.mute();
}

void progenitor2_f::setchaindiffusion (float value)
{
    chainDiffusion = value;
    for (auto& stage : chainL)
        stage.setfeedback (-value);
    for (auto& stage : chainR)
        stage.setfeedback (-value);
}

void progenitor2_f::setallpassfeedback (float value)
{
    allpassFeedback = value;
    for (auto& stage : tailL)
        stage.setfeedback (value);
    for (auto& stage : tailR)
        stage.setfeedback (value);
}

void progenitor2_f::setdiffuser (float fc, float bw)
{
    diffuserFreq = fc;
    diffuserBw = bw;
    diffuserL.setapf (fc, bw, getprocessfs());
    diffuserR.setapf (fc, bw, getprocessfs());
}

void progenitor2_f::process (const float* inL, const float* inR, float* outL, float* outR, int n)
{
    if (n <= 0)
        return;
    if (! ready)
    {
        std::fill (outL, outL + n, 0.0f);
        std::fill (outR, outR + n, 0.0f);
        return;
    }

    for (int offset = 0; offset < n; offset += runLength)
        processrun (inL + offset, inR + offset, outL + offset, outR + offset, std::min (runLength, n - offset));
}

void progenitor2_f::processrun (const float* inL, const float* inR, float* outL, float* outR, int n)
{
    // The input chains and tails only feed forward, so each stage takes the
    // whole run in turn; the modulation values are drawn first, in sample order.
    float y[2 * runLength];
    float gs[runLength], gn[runLength], es[runLength], en[runLength];
    // Copies in locals, as the stores below could otherwise alias their state;
    // the DC cuts side by side.
    auto cut = join (dccutL, dccutR);
    lfo_f::phasor lfo = lfo1.start();
    iir_1st_f smoother = lfo1Lpf;
    const float mod1 = noiseMod1, mod2 = noiseMod2, factor = lfo1Factor;
    // A run has at least one sample (which the compiler cannot see for itself).
    for (int i = 0;;)
    {
        cut.process (stereo::of (inL[i], inR[i])).store (y + 2 * i);

        const float z = noise.next();
        const float v = lfo1.next (lfo);
        // The modulated lines read inside their buffers only for |g| <= 1;
        // the noise term or a fast smoother could carry g past that.
        gs[i] = std::clamp (smoother.process ((v + z * mod1) * factor), -1.0f, 1.0f);
        gn[i] = -gs[i];
        es[i] = z * mod2;
        en[i] = -es[i];
        if (++i == n)
            break;
    }
    split (cut, dccutL, dccutR);
    lfo1.stop (lfo);
    lfo1Lpf = smoother;

    float yL[runLength], yR[runLength], tL[runLength], tR[runLength];
    inputchains ({ y, yL, yR, tL, tR, gs, gn, es, en }, n);

    tankL1.locate (apmL1, gs, n);
    tankR1.locate (apmR1, gn, n);
    const auto& tankL2 = tankR1.fits (apmL2) ? tankR1 : (tankL2own.locate (apmL2, gn, n), tankL2own);
    const auto& tankR2 = tankL1.fits (apmR2) ? tankL1 : (tankR2own.locate (apmR2, gs, n), tankR2own);
    nestedL.locate (ap3L, gs, n);
    nestedR.locate (ap3R, gn, n);

    for (int start = 0; start < n;)
    {
        const int m = std::min (n - start, tankRun);
        tankrun ({ yL, yR, tL, tR, es, en, tankL2, tankR2 }, start, m, inL, inR, outL, outR);
        start += m;
    }
}

void progenitor2_f::inputchains (const chainrun& r, int n)
{
    const float *gs = r.gs, *gn = r.gn, *es = r.es, *en = r.en;
    const auto sidebyside = [n] (const float* left, const float* right, float* out)
    {
        for (int i = 0; i < n; ++i)
        {
            out[2 * i] = left[i];
            out[2 * i + 1] = right[i];
        }
    };
    // The chains' lines share one depth and room; the rare line that differs
    // gets a run of its own.
    chainUp.locate (chainL[0], gs, n);
    chainDown.locate (chainL[0], gn, n);
    auto located = [n] (const allpassm_f& line, const modsweep& shared, const float* m, modsweep& spare) -> const modsweep&
    {
        if (shared.fits (line))
            return shared;
        spare.locate (line, m, n);
        return spare;
    };

    // Stage k of the left chain takes (-1)^(k+1) g and e, the right one (-1)^(k+1) e and g.
    float upUp[2 * runLength], downUp[2 * runLength], spareWeights[2][2 * runLength];
    float esEs[2 * runLength], esEn[2 * runLength];
    sidebyside (chainUp.weight, chainUp.weight, upUp);
    sidebyside (chainDown.weight, chainUp.weight, downUp);
    sidebyside (es, es, esEs);
    sidebyside (es, en, esEn);
    const auto stage = [&] (int k) -> allpassm_f::pairrun
    {
        const bool odd = k % 2 != 0;
        const modsweep& shared = odd ? chainUp : chainDown;
        const modsweep& wl = located (chainL[k], shared, odd ? gs : gn, spareL[k % 2]);
        const modsweep& wr = located (chainR[k], chainUp, gs, spareR[k % 2]);
        const float* weight = odd ? upUp : downUp;
        if (&wl != &shared || &wr != &chainUp)
        {
            sidebyside (wl.weight, wr.weight, spareWeights[k % 2]);
            weight = spareWeights[k % 2];
        }
        return { r.y, wl, wr, weight, odd ? esEs : esEn };
    };
    // Each even stage with the odd one after it, their arrays in fours.
    float weights[4 * runLength], spareWeightQuad[4 * runLength], offsets[4 * runLength];
    int reads[4 * runLength], spareReads[4 * runLength];
    allpassm_f::infours (chainDown.weight, chainUp.weight, chainUp.weight, chainUp.weight, n, weights);
    allpassm_f::placereads (chainDown, chainUp, chainUp, chainUp, n, reads);
    allpassm_f::infours (es, en, es, es, n, offsets);
    for (int k = 0; k < 10; k += 2)
    {
        const allpassm_f::pairrun even = stage (k), odd = stage (k + 1);
        allpassm_f::quadrun quad { weights, offsets, reads };
        if (&even.wa != &chainDown || &even.wb != &chainUp || &odd.wa != &chainUp || &odd.wb != &chainUp)
        {
            allpassm_f::infours (even.wa.weight, even.wb.weight, odd.wa.weight, odd.wb.weight, n, spareWeightQuad);
            allpassm_f::placereads (even.wa, even.wb, odd.wa, odd.wb, n, spareReads);
            quad = { spareWeightQuad, offsets, spareReads };
        }
        allpassm_f::process (chainL[k], chainR[k], chainL[k + 1], chainR[k + 1], even, odd, quad, n);
    }

    // The tails take a copy of each chain's end; only the cross-feed hears them.
    for (int i = 0; i < n; ++i)
    {
        r.yL[i] = r.tL[i] = r.y[2 * i];
        r.yR[i] = r.tR[i] = r.y[2 * i + 1];
    }
    allpass_f* const left[] = { &tailL[0], &tailL[1], &tailL[2], &tailL[3] };
    allpass_f* const right[] = { &tailR[0], &tailR[1], &tailR[2], &tailR[3] };
    allpass_f::process (left, r.tL, n);
    allpass_f::process (right, r.tR, n);
}

void progenitor2_f::tankrun (const tankfeed& feed, int start, int m, const float* inL, const float* inR, float* outL, float* outR)
{
    static_assert (tankRun <= maxStretch);
    // What the sub-run writes into the lines that output taps read, left and right side by side.
    float pushed2[2 * tankRun], pushed3[2 * tankRun], pushed4[2 * tankRun];
    float ap2in1[2 * tankRun], ap2in2[2 * tankRun], ap3in1[2 * tankRun], ap3in2[2 * tankRun], ap3in3[2 * tankRun];

    // The output taps are read after the tank's loop: first what the lines held
    // before the sub-run (which it may write over), then what it wrote into them.
    const tapsource l2 { delayL2, pushed2 }, l3 { delayL3, pushed3 }, l4 { delayL4, pushed4 };
    const tapsource r2 { delayR2, pushed2 + 1 }, r3 { delayR3, pushed3 + 1 }, r4 { delayR4, pushed4 + 1 };
    const tapsource ap2l1 { ap2L.buffer1, ap2L.size1, ap2L.index1, ap2L.index1, ap2in1 };
    const tapsource ap2l2 { ap2L.buffer2, ap2L.size2, ap2L.index2, ap2L.index2, ap2in2 };
    const tapsource ap2r1 { ap2R.buffer1, ap2R.size1, ap2R.index1, ap2R.index1, ap2in1 + 1 };
    const tapsource ap2r2 { ap2R.buffer2, ap2R.size2, ap2R.index2, ap2R.index2, ap2in2 + 1 };
    const tapsource ap3l1 { ap3L.buffer1, ap3L.size1, ap3L.readIndex1, ap3L.writeIndex1, ap3in1 };
    const tapsource ap3l2 { ap3L.buffer2, ap3L.size2, ap3L.index2, ap3L.index2, ap3in2 };
    const tapsource ap3l3 { ap3L.buffer3, ap3L.size3, ap3L.index3, ap3L.index3, ap3in3 };
    const tapsource ap3r1 { ap3R.buffer1, ap3R.size1, ap3R.readIndex1, ap3R.writeIndex1, ap3in1 + 1 };
    const tapsource ap3r2 { ap3R.buffer2, ap3R.size2, ap3R.index2, ap3R.index2, ap3in2 + 1 };
    const tapsource ap3r3 { ap3R.buffer3, ap3R.size3, ap3R.index3, ap3R.index3, ap3in3 + 1 };
    const int* const o = outputTaps;
    const int* const e = extraTaps;
    const tapread taps[31] = {
        { l3, o[7] }, { r3, o[9] }, { l3, o[0] }, { r2, e[0] }, { r3, o[1] }, // left: a
        { l2, o[8] }, // b
        { l4, o[10] }, { ap2l1, e[4] }, { ap2l2, e[6] }, { ap2r2, e[8] }, { ap3l1, e[10] }, { ap3l2, e[12] }, { ap3l3, e[14] }, { ap3r2, e[18] }, // c
        { l4, e[16] }, // d
        { r3, o[1] }, { l3, o[3] }, { r3, o[5] }, { l4, o[6] }, { l2, e[1] }, { l3, e[3] }, // right: a
        { r2, o[2] }, // b
        { r4, o[4] }, { ap2r1, e[5] }, { ap2r2, e[7] }, { ap2l2, e[9] }, { ap3r1, e[11] }, { ap3r2, e[13] }, { ap3r3, e[15] }, { ap3l2, e[19] }, // c
        { r4, e[17] }, // d
    };
    float tapped[31][tankRun];
    for (int k = 0; k < 31; ++k)
        taps[k].before (tapped[k], m);

    {
        // The tank's left and right branches take the same arithmetic side by side.
        auto inputDamp = join (inputDampL, inputDampR), damp = join (dampL, dampR);
        auto diffuser = join (diffuserL, diffuserR), bassLpf = join (bassLpfL, bassLpfR);
        auto apm1 = join (apmL1, apmR1), apm2 = join (apmL2, apmR2);
        historypair<tankRun> delay1 (delayL1, delayR1, m);
        delaypair delay2 (delayL2, delayR2), delay3 (delayL3, delayR3), delay4 (delayL4, delayR4);
        allpass2pair ap2 (ap2L, ap2R);
        allpass3pair ap3 (ap3L, ap3R, nestedL, nestedR);

        const stereo boost = stereo::both (bassBoost), gain = stereo::both (loopGain);

        // What the loop takes that does not depend on the tank, left and right
        // side by side, made in passes that the compiler can vectorise.
        float x2[2 * tankRun], feedback1[2 * tankRun], feedback2[2 * tankRun];
        for (int j = 0, i = start; j < m; ++j, ++i)
        {
            x2[2 * j] = feed.tR[i] * crossFeed + feed.yL[i];
            x2[2 * j + 1] = feed.tL[i] * crossFeed + feed.yR[i];
        }
        // Feedback of the first all-passes moves with the noise, of the second
        // against it, the right lane opposite to the left.
        for (int j = 0, i = start; j < m; ++j, ++i)
        {
            feedback1[2 * j] = apmL1.feedback + feed.es[i];
            feedback1[2 * j + 1] = apmR1.feedback + feed.en[i];
            feedback2[2 * j] = apmL2.feedback + feed.en[i];
            feedback2[2 * j + 1] = apmR2.feedback + feed.es[i];
        }
        float weight1[2 * tankRun], weight2[2 * tankRun], frac3[2 * tankRun];
        interleave (tankL1.weight + start, tankR1.weight + start, weight1, m);
        interleave (feed.l2.weight + start, feed.r2.weight + start, weight2, m);
        interleave (nestedL.frac + start, nestedR.frac + start, frac3, m);

        // One stretch of samples, from j0 on, in which no long line's position wraps.
        const auto stretch = [&] (auto somePlain, int j0, int n)
        {
            const sweptpair swept1 (apmL1, apmR1, tankL1, tankR1, start + j0, n), swept2 (apmL2, apmR2, feed.l2, feed.r2, start + j0, n);
            for (int t = 0; t < n; ++t)
            {
                const int j = j0 + t;
                // Each branch is fed from the end of the other.
                const stereo x = stereo::load (x2 + 2 * j), f = stereo::of (delay4.r.front(), delay4.l.at (t));
                // The input filter does not hear the tank: its two flushes share
                // registers with those of the filters on the cross-feed.
                stereo d = inputDamp.output (x), g = diffuser.output (f);
                flushboth (d, g);
                diffuser.shift (f, g);
                stereo s = inputDamp.next (x, d), h = bassLpf.output (g);
                flushboth (s, h);
                inputDamp.s = s;
                bassLpf.shift (g, h);
                const stereo u = (h * boost + f) * gain + d;

                stereo a = damp.process (u);
                a = swept1.process<somePlain> (apm1, a, stereo::load (feedback1 + 2 * j), stereo::load (weight1 + 2 * j), t);
                a = delay1.process (a, j);
                a = swept2.process<somePlain> (apm2, a, stereo::load (feedback2 + 2 * j), stereo::load (weight2 + 2 * j), t);
                a.store (pushed2 + 2 * j);
                a = delay2.process (a, t);
                a = ap2.process (a, t, ap2in1 + 2 * j, ap2in2 + 2 * j);
                a.store (pushed3 + 2 * j);
                a = delay3.process (a, t);
                a = ap3.process (a, stereo::load (frac3 + 2 * j), t, ap3in1 + 2 * j, ap3in2 + 2 * j, ap3in3 + 2 * j);
                a.store (pushed4 + 2 * j);
                // The right end line is only a few samples long.
                delay4.l.at (t) = a.left();
                delay4.r.push (a.right());
            }
        };
        const bool somePlain = apmL1.mod == 0 || apmR1.mod == 0 || apmL2.mod == 0 || apmR2.mod == 0;
        for (int j = 0; j < m;)
        {
            const int n = std::min ({ m - j, sweptpair::room (apmL1, apmR1), sweptpair::room (apmL2, apmR2), delay2.room(), delay3.room(),
                                      delay4.l.room(), ap2.room(), ap3.room() });
            ap3.locate (start + j, n);
            if (somePlain)
                stretch (std::true_type {}, j, n);
            else
                stretch (std::false_type {}, j, n);
            for (auto* line : { &apmL1, &apmR1, &apmL2, &apmR2 })
                skip (*line, n);
            delay2.skip (n);
            delay3.skip (n);
            delay4.l.skip (n);
            ap2.skip (n);
            ap3.skip (n);
            j += n;
        }
        split (apm1, apmL1, apmR1);
        split (apm2, apmL2, apmR2);
        split (inputDamp, inputDampL, inputDampR);
        split (damp, dampL, dampR);
        split (diffuser, diffuserL, diffuserR);
        split (bassLpf, bassLpfL, bassLpfR);
    }

    for (int k = 0; k < 31; ++k)
        taps[k].after (tapped[k], m);

    outputstage (tapped, start, m, inL, inR, outL, outR);
}
void progenitor2_f::outputstage (const float (*tapped)[tankRun], int start, int m, const float* inL, const float* inR, float* outL, float* outR)
{
    // The taps' sums in each one's own order; the left ones first.
    const auto sums = [&] (int first, float* late)
    {
        const auto* t = tapped + first;
        // A sub-run has at least one sample (which the compiler cannot see for itself).
        for (int j = 0;;)
        {
            const float a = first == 0 ? (((t[0][j] - t[1][j]) + t[2][j]) - t[3][j]) - t[4][j]
                                       : ((((t[0][j] - t[1][j]) + t[2][j]) - t[3][j]) - t[4][j]) - t[5][j];
            const int k = first == 0 ? 5 : 6;
            const float b = t[k][j];
            const float c = ((((((t[k + 1][j] + t[k + 2][j]) + t[k + 3][j]) - t[k + 4][j]) + t[k + 5][j]) + t[k + 6][j]) + t[k + 7][j])
                            - t[k + 8][j];
            const float d = t[k + 9][j];
            late[j] = (float) ((((double) a * 0.219 + (double) b * 0.469) + (double) c * 0.064) + (double) d * 0.045);
            if (++j == m)
                break;
        }
    };
    float lateL[tankRun], lateR[tankRun];
    sums (0, lateL);
    sums (15, lateR);

    // The comb and the wet and dry lines (pure delays) and the mix each take the
    // whole sub-run in turn, one channel at a time where they can. The comb's
    // modulation, its smoother and the output filter each wait on the sample
    // before: one loop overlaps the three.
    float combL[tankRun], combR[tankRun];
    delayrun (outCombL, lateL, combL, m);
    delayrun (outCombR, lateR, combR, m);
    float yL[tankRun], yR[tankRun];
    {
        lfo_f::phasor lfo = lfo2.start();
        iir_1st_f smoother = lfo2Lpf;
        const float factor = lfo2Factor;
        auto outLpf = join (outLpfL, outLpfR);
        for (int j = 0; j < m; ++j)
        {
            const float g2 = smoother.process (lfo2.next (lfo) * factor);
            // lateR - g2 oR as (-g2) oR + lateR: the same bits.
            const stereo z = outLpf.process (stereo::of (flushabnormal (g2 * combL[j] + lateL[j]), flushabnormal (-g2 * combR[j] + lateR[j])));
            yL[j] = z.left();
            yR[j] = z.right();
        }
        lfo2.stop (lfo);
        lfo2Lpf = smoother;
        split (outLpf, outLpfL, outLpfR);
    }

    float wL[tankRun], wR[tankRun], dL[tankRun], dR[tankRun];
    delayrun (wetDelayL, yL, wL, m);
    delayrun (wetDelayR, yR, wR, m);
    delayrun (dryDelayL, inL + start, dL, m);
    delayrun (dryDelayR, inR + start, dR, m);
    for (int j = 0, i = start; j < m; ++j, ++i)
    {
        outL[i] = flushabnormal ((wR[j] * wet2 + wL[j] * wet1) + dL[j] * dryLevel);
        outR[i] = flushabnormal ((wL[j] * wet2 + wR[j] * wet1) + dR[j] * dryLevel);
    }
}
} // namespace fv3
