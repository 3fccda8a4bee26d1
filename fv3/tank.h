#pragma once

// The late reverb's tank runs a sub-run of samples in stretches that end
// before any longer line's position wraps. The helpers here reach the blocks'
// own lines through a stretch, left and right side by side: each takes a
// stretch's slots from the lines' positions when it begins, gives a pair of
// blocks' step at slot t (through the blocks' lanes, which the tank joins and
// splits), and moves the positions on when it ends. Lines shorter than a
// stretch step sample by sample instead (ring, history). Included by the late
// reverb's sources only.

#include "allpassm.h"
#include "delay.h"
#include "lanes.h"
#include "nested.h"

#include <algorithm>

namespace fv3::tank
{
// The longest stretch, and sub-run, the tank takes at once.
constexpr int maxStretch = 64;

// Moves a position n samples on, n no more than the slots left before its line's end.
inline void skip (int& index, int size, int n)
{
    index += n;
    if (index >= size)
        index = 0;
}

// A line short enough to step sample by sample: its position in a local,
// which its owner takes back when the sub-run ends.
struct ring
{
    float front() const { return buffer[index]; }
    void push (float x)
    {
        buffer[index] = x;
        if (++index >= size)
            index = 0;
    }

    float* buffer;
    int size;
    int index;
};

// A left and a right line's slots from where a stretch begins.
struct slots
{
    stereo get (int t) const { return stereo::of (l[t], r[t]); }
    void put (int t, stereo x) const
    {
        l[t] = x.left();
        r[t] = x.right();
    }

    float *l, *r;
};

// A pair of pure delays.
struct delays
{
    delays (const delay_f& l, const delay_f& r) : at { l.buffer + l.index, r.buffer + r.index } {}
    static int room (const delay_f& l, const delay_f& r) { return std::min (l.size - l.index, r.size - r.index); }
    static void skip (delay_f& l, delay_f& r, int n)
    {
        tank::skip (l.index, l.size, n);
        tank::skip (r.index, r.size, n);
    }
    stereo process (stereo x, int t) const
    {
        const stereo out = at.get (t);
        at.put (t, x);
        return out;
    }

    slots at;
};

// A pair of short pure delays a sub-run of m samples at a time. The reads of
// sample j come side by side from one array: what the lines held (as much of
// it as the sub-run reads) and then what the sub-run writes, so the loop
// follows no wraps. fill takes what the lines hold; keep gives them the last
// of what the sub-run wrote.
template <int capacity>
struct history
{
    void fill (const delay_f& l, const delay_f& r, int samples)
    {
        m = samples;
        kl = std::min (l.size, m);
        kr = std::min (r.size, m);
        toL = h + 2 * kl;
        toR = h + 2 * kr + 1;
        fillone (l, kl, 0);
        fillone (r, kr, 1);
    }
    void keep (delay_f& l, delay_f& r) const
    {
        keepone (l, kl, 0);
        keepone (r, kr, 1);
    }
    // Sample j of the sub-run.
    stereo process (stereo x, int j)
    {
        const stereo out = stereo::load (h + 2 * j);
        toL[2 * j] = x.left();
        toR[2 * j] = x.right();
        return out;
    }

    void fillone (const delay_f& d, int k, int lane)
    {
        for (int j = 0, q = d.index; j < k; ++j)
        {
            h[2 * j + lane] = d.buffer[q];
            if (++q == d.size)
                q = 0;
        }
    }
    // The line's last k inputs were the sub-run's last k.
    void keepone (delay_f& d, int k, int lane) const
    {
        for (int j = m - k, q = (d.index + j) % d.size; j < m; ++j)
        {
            d.buffer[q] = h[2 * (k + j) + lane];
            if (++q == d.size)
                q = 0;
        }
        d.index = (d.index + m) % d.size;
    }

    int m, kl, kr;
    float h[4 * capacity];
    // Where sample j's inputs go, at 2 j.
    float *toL, *toR;
};

// Where a modulated line is read through a stretch that begins at sample
// `first` of a run, as allpassdetail::position finds it: from its reference
// position then (which stays inside the buffer for the stretch) to the read
// point of the sweep's back, and the slot before. Drawn ahead, in a loop the
// compiler can vectorise.
struct readspan
{
    // Out of line: six copies of its vectorised loop would crowd the tank's code out of the instruction cache.
    [[gnu::noinline]] void locate (int reference, int size, const int* back, int first, int n)
    {
        for (int t = 0; t < n; ++t)
        {
            const int p = allpassdetail::readpoint (reference, first, back[first + t]);
            const int q = p < 0 ? p + size : p;
            j[t] = q;
            j1[t] = q == 0 ? size - 1 : q - 1;
        }
    }

    int j[maxStretch], j1[maxStretch];
};

// A pair of modulated all-passes, read where their sweeps wl and wr put
// sample i of the run and on.
struct swept
{
    swept (const allpassm_f& l, const allpassm_f& r, const modsweep& wl, const modsweep& wr, int i, int n)
        : l (l.buffer), r (r.buffer), to { l.buffer + l.writeIndex, r.buffer + r.writeIndex }, plainL (l.mod == 0), plainR (r.mod == 0)
    {
        spanL.locate (l.readIndex, l.size, wl.back, i, n);
        spanR.locate (r.readIndex, r.size, wr.back, i, n);
    }
    static int room (const allpassm_f& l, const allpassm_f& r)
    {
        return std::min (l.size - std::max (l.readIndex, l.writeIndex), r.size - std::max (r.readIndex, r.writeIndex));
    }
    static void skip (allpassm_f& l, allpassm_f& r, int n)
    {
        for (allpassm_f* line : { &l, &r })
        {
            tank::skip (line->readIndex, line->size, n);
            tank::skip (line->writeIndex, line->size, n);
        }
    }
    // Slot t through the lanes s. With somePlain, a line with no modulation
    // room reads its plain delay, where its sweep (all offsets 0) puts the newer read.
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
        to.put (t, in);
        return y;
    }

    const float *l, *r;
    slots to;
    bool plainL, plainR;
    readspan spanL, spanR;
};

// A pair of two-stage nested all-passes.
struct nested2
{
    nested2 (const allpass2_f& l, const allpass2_f& r)
        : line1 { l.buffer1 + l.index1, r.buffer1 + r.index1 }, line2 { l.buffer2 + l.index2, r.buffer2 + r.index2 }
    {
    }
    static int room (const allpass2_f& l, const allpass2_f& r)
    {
        return std::min ({ l.size1 - l.index1, l.size2 - l.index2, r.size1 - r.index1, r.size2 - r.index2 });
    }
    static void skip (allpass2_f& l, allpass2_f& r, int n)
    {
        for (allpass2_f* b : { &l, &r })
        {
            tank::skip (b->index1, b->size1, n);
            tank::skip (b->index2, b->size2, n);
        }
    }
    // Slot t through the lanes s; what goes into each line is also stored, side by side, at to1 and to2.
    stereo process (const allpass2<stereo>& s, stereo x, int t, float* to1, float* to2) const
    {
        stereo w, d;
        const stereo y = s.step (x, line1.get (t), line2.get (t), w, d);
        line1.put (t, w);
        line2.put (t, d);
        w.store (to1);
        d.store (to2);
        return y;
    }

    slots line1, line2;
};

// A pair of three-stage nested all-passes, line 1 read where the sweeps wl
// and wr put sample i of the run and on. The right one's line 2 is only a few
// samples long: it steps as a ring, the tank's own.
struct nested3
{
    nested3 (const allpass3_f& l, const allpass3_f& r, const modsweep& wl, const modsweep& wr, int i, int n)
        : l1 (l.buffer1), r1 (r.buffer1), line1 { l.buffer1 + l.writeIndex1, r.buffer1 + r.writeIndex1 }, middleL (l.buffer2 + l.index2),
          line3 { l.buffer3 + l.index3, r.buffer3 + r.index3 }
    {
        spanL.locate (l.readIndex1, l.size1, wl.back, i, n);
        spanR.locate (r.readIndex1, r.size1, wr.back, i, n);
    }
    static int room (const allpass3_f& l, const allpass3_f& r)
    {
        const auto one = [] (const allpass3_f& b) { return std::min (b.size1 - std::max (b.readIndex1, b.writeIndex1), b.size3 - b.index3); };
        return std::min ({ one (l), one (r), l.size2 - l.index2 });
    }
    static void skip (allpass3_f& l, allpass3_f& r, int n)
    {
        for (allpass3_f* b : { &l, &r })
        {
            tank::skip (b->readIndex1, b->size1, n);
            tank::skip (b->writeIndex1, b->size1, n);
            tank::skip (b->index3, b->size3, n);
        }
        tank::skip (l.index2, l.size2, n);
    }
    // Slot t through the lanes s, line 1 read at the fractions frac; what goes
    // into each line is also stored, side by side, at to1, to2 and to3.
    stereo process (const allpass3<stereo>& s, ring& middleR, stereo x, stereo frac, int t, float* to1, float* to2, float* to3) const
    {
        const stereo read = s.interpolate (frac, stereo::of (l1[spanL.j[t]], r1[spanR.j[t]]), stereo::of (l1[spanL.j1[t]], r1[spanR.j1[t]]));
        stereo in3, in2, in1;
        const stereo y = s.step (x, line3.get (t), stereo::of (middleL[t], middleR.front()), read, in3, in2, in1);
        line3.put (t, in3);
        middleL[t] = in2.left();
        middleR.push (in2.right());
        line1.put (t, in1);
        in1.store (to1);
        in2.store (to2);
        in3.store (to3);
        return y;
    }

    const float *l1, *r1;
    slots line1;
    float* middleL;
    slots line3;
    readspan spanL, spanR;
};

// Two channels' n samples into pairs side by side; out of line for the same
// reason as readspan::locate.
[[gnu::noinline]] inline void interleave (const float* l, const float* r, float* to, int n)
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
} // namespace fv3::tank
