#include "earlyref.h"

#include "lanes.h"

#include <algorithm>

#include <cstdio>
#include <new>
#include <utility>

namespace fv3
{
namespace
{
constexpr int tableTaps = earlyref_f::tableTaps;

const float tableTimesL[tableTaps] = { 0.0043f, 0.0215f, 0.0225f, 0.0268f, 0.027f, 0.0298f, 0.0458f, 0.0485f, 0.0572f,
                                       0.0587f, 0.0595f, 0.0612f, 0.0707f, 0.0708f, 0.0726f, 0.0741f, 0.0753f, 0.0797f };
const float tableGainsL[tableTaps] = { 0.841f, 0.504f, 0.491f, 0.379f, 0.38f, 0.346f, 0.289f, 0.272f, 0.192f,
                                       0.193f, 0.217f, 0.181f, 0.18f, 0.181f, 0.176f, 0.142f, 0.167f, 0.134f };
const float tableTimesR[tableTaps] = { 0.0053f, 0.0225f, 0.0235f, 0.0278f, 0.029f, 0.0288f, 0.0468f, 0.0475f, 0.0582f,
                                       0.0577f, 0.0575f, 0.0622f, 0.0697f, 0.0718f, 0.0736f, 0.0751f, 0.0763f, 0.0817f };
const float tableGainsR[tableTaps] = { 0.842f, 0.506f, 0.489f, 0.382f, 0.3f, 0.346f, 0.29f, 0.271f, 0.193f,
                                       0.192f, 0.217f, 0.195f, 0.192f, 0.166f, 0.186f, 0.131f, 0.168f, 0.133f };

// Samples whose taps are summed together. The lines are 10 samples longer
// than their longest tap, so no tap of a sample reads what the later samples
// of its group have written.
constexpr int tapGroup = 8;
static_assert (tapGroup == delayline_f::mirrored + 1, "a group's reads down from one slot must stay within the mirror");

// Samples whose stages run one after another.
constexpr int runLength = 128;

// A table's tap distances in samples at scaledFs; a negative (or NaN) time
// would read ahead of the line, so such a tap reads the newest sample
// instead. Returns the longest.
float placetaps (const float* times, int count, float scaledFs, float* delays)
{
    float longest = 0.0f;
    for (int k = 0; k < count; ++k)
    {
        const float d = scaledFs * times[k];
        delays[k] = d > 0.0f ? d : 0.0f;
        longest = delays[k] > longest ? delays[k] : longest;
    }
    return longest;
}

int longesttap (const float* delays, int count)
{
    int longest = 0;
    for (int k = 0; k < count; ++k)
        longest = std::max (longest, (int) delays[k]);
    return longest;
}

// Where a tap of the sample written at `at` reads, moved into the mirror when
// reads going down from it would pass the line's start.
int tapstart (const delayline_f& line, int at, float delay)
{
    int first = at + (int) delay;
    first -= first >= line.size ? line.size : 0;
    return first < tapGroup - 1 ? first + line.size : first;
}

// Sums of the taps for m <= tapGroup samples, the first of which left the
// line's write position at `at`; each sum is taken in the table's order.
// Sample j reads tap d at (at + d - j) mod size, and the mirror past the end
// lets all eight reads of a tap go down from one slot (no line is shorter
// than 10). Kept out of line: inlined, its loop runs short of registers.
[[gnu::noinline]] void sumtaps (const delayline_f& line, int at, int m, const float* delays, const float* gains, int count, float* sums)
{
    quad newer = quad::both (0.0f), older = quad::both (0.0f); // samples 3..0 and 7..4
    const auto add = [&] (int first, float gain)
    {
        const float* p = line.buffer + first;
        const quad g = quad::both (gain);
        newer = newer + quad::load (p - 3) * g;
        older = older + quad::load (p - 7) * g;
    };
    // The read positions of four taps at a time.
    const quadint size = quadint::both (line.size), start = quadint::both (at);
    int k = 0;
    for (; k + 4 <= count; k += 4)
    {
        quadint first = start + truncate (quad::load (delays + k));
        first = first - andnot (first < size, size);
        first = first + ((first < quadint::both (tapGroup - 1)) & size);
        int firsts[4];
        first.store (firsts);
        for (int q = 0; q < 4; ++q)
            add (firsts[q], gains[k + q]);
    }
    for (; k < count; ++k)
        add (tapstart (line, at, delays[k]), gains[k]);
    float acc[tapGroup];
    newer.store (acc);
    older.store (acc + 4);
    for (int j = 0; j < m; ++j)
        sums[j] = acc[j < 4 ? 3 - j : 11 - j];
}
// As sumtaps, with each of the preset's taps where its glide has got to at
// the progress of each of the m samples (up to a run), read between two
// neighbouring samples (older above newer, the one after the last in the
// mirror); the line holds all m at once. Each tap in turn over the run, so
// each sum is taken in the table's order; four samples at a time, the lanes
// running from the last of the four to the first, so that where a tap's four
// reads lie the same whole number back they take four slots running down
// from one, loaded at once.
[[gnu::noinline]] void glidingtaps (const delayline_f& line, int at, int m, const glide* reach, const float* delays, const float* progress,
                                    const float* gains, int count, float* sums)
{
    constexpr int most = runLength / 4;
    const int quads = (m + 3) / 4;
    // The samples past m (in the last four) take the last one's progress.
    const auto progressof = [&] (int j) { return progress[std::min (j, m - 1)]; };
    quad p[most], acc[most];
    for (int g = 0; g < quads; ++g)
    {
        p[g] = quad::of (progressof (4 * g + 3), progressof (4 * g + 2), progressof (4 * g + 1), progressof (4 * g));
        acc[g] = quad::both (0.0f);
    }
    const float* const b = line.buffer;
    const int size = line.size;
    for (int k = 0; k < count; ++k)
    {
        const quad gain = quad::both (gains[k]);
        // A tap past the table's stays where it is: distance 0 gives its start.
        const bool gliding = k < earlyref_f::tableTaps;
        const float from = gliding ? reach[k].start : (float) (int) delays[k], by = gliding ? reach[k].distance : 0.0f;
        const quad start = quad::both (from), distance = quad::both (by);
        // The slots the run reads (at - j plus the whole part of its distance),
        // not yet wrapped: the distance moves one way, so its ends bound them.
        const float first = from + by * progress[0], last = from + by * progress[m - 1];
        int lowest = at - (4 * quads - 1) + (int) std::min (first, last), highest = at + (int) std::max (first, last);
        const int shift = lowest >= size ? -size : 0;
        lowest += shift;
        highest += shift;
        if (lowest >= 0 && highest + 1 < size + delayline_f::mirrored)
        {
            // No read wraps: each lane at + its whole part less its sample number.
            const float* const base = b + at + shift;
            for (int g = 0; g < quads; ++g)
            {
                const quad d = start + distance * p[g];
                const quadint whole = truncate (d);
                int wholes[4];
                whole.store (wholes);
                const float* const q = base - (4 * g + 3);
                quad newer, older;
                if (wholes[0] == wholes[3])
                {
                    newer = quad::load (q + wholes[0]);
                    older = quad::load (q + wholes[0] + 1);
                }
                else
                {
                    newer = quad::of (q[wholes[0]], q[1 + wholes[1]], q[2 + wholes[2]], q[3 + wholes[3]]);
                    older = quad::of (q[wholes[0] + 1], q[2 + wholes[1]], q[3 + wholes[2]], q[4 + wholes[3]]);
                }
                acc[g] = acc[g] + lerp (newer, older, d - tofloat (whole)) * gain;
            }
            continue;
        }
        for (int g = 0; g < quads; ++g)
        {
            const quad d = start + distance * p[g];
            const quadint whole = truncate (d);
            int wholes[4];
            whole.store (wholes);
            // Where the last of the four samples reads (its lane 0).
            int q = at - (4 * g + 3) + wholes[0];
            quad newer, older;
            if (wholes[0] == wholes[3] && q >= 0 && q + 4 < size + delayline_f::mirrored)
            {
                newer = quad::load (b + q);
                older = quad::load (b + q + 1);
            }
            else
            {
                int slots[4];
                for (int lane = 0; lane < 4; ++lane)
                {
                    int r = at - (4 * g + 3 - lane);
                    r += r < 0 ? size : 0;
                    r += wholes[lane];
                    slots[lane] = r - (r >= size ? size : 0);
                }
                newer = quad::of (b[slots[0]], b[slots[1]], b[slots[2]], b[slots[3]]);
                older = quad::of (b[slots[0] + 1], b[slots[1] + 1], b[slots[2] + 1], b[slots[3] + 1]);
            }
            acc[g] = acc[g] + lerp (newer, older, d - tofloat (whole)) * gain;
        }
    }
    for (int j = 0; j < m; ++j)
    {
        float out[4];
        acc[j / 4].store (out);
        sums[j] = out[3 - j % 4];
    }
}
} // namespace

earlyref_f::earlyref_f()
{
    setdry (0.8f);
    setwet (0.5f);
    stereoWidth = 0.2f;
    updatewet();

    setcrossdelay (toint (fs * 0.3f / 1000.0f));
    diffuser1Freq = 750.0f;
    diffuser1Bw = 4.0f;
    diffuser1L.setapf (diffuser1Freq, diffuser1Bw, fs);
    diffuser1R.setapf (diffuser1Freq, diffuser1Bw, fs);
    diffuser2Freq = 150.0f;
    diffuser2Bw = 4.0f;
    diffuser2L.setapf (diffuser2Freq, diffuser2Bw, fs);
    diffuser2R.setapf (diffuser2Freq, diffuser2Bw, fs);

    preset = 0;
    loadReflection (tableTimesL, tableGainsL, tableTimesR, tableGainsR, tableTaps, tableTaps);

    lpfFreq = fs * 0.5f < 20000.0f ? fs * 0.5f : 20000.0f;
    outputLpfL.setlpf (lpfFreq, fs);
    outputLpfR.setlpf (lpfFreq, fs);
    hpfFreq = fs * 0.5f < 4.0f ? fs * 0.5f : 4.0f;
    outputHpfL.sethpf (hpfFreq, fs);
    outputHpfR.sethpf (hpfFreq, fs);
    mute();
}

earlyref_f::~earlyref_f() = default;

void earlyref_f::rescale()
{
    revbase_f::rescale();
    // A new room in a reverb with sound in it moves the taps only: the rest
    // follows the rate, which has not moved.
    if (! rerooming)
    {
        setcrossdelay (toint (fs * 0.2f / 1000.0f));
        setdiffuser1 (diffuser1Freq, diffuser1Bw);
        setdiffuser2 (diffuser2Freq, diffuser2Bw);
    }
    // The output filters keep the design they were given.
    if (reserved && tapCountL == tableTaps && tapCountR == tableTaps)
        movetaps();
    else
        loadpreset (preset);
}

void earlyref_f::mute()
{
    revbase_f::mute();
    for (auto* reach : { reachL, reachR })
        for (int k = 0; k < tableTaps; ++k)
            reach[k].set (reach[k].target);
    tapLineL.mute();
    tapLineR.mute();
    crossDelayL.mute();
    crossDelayR.mute();
    diffuser1L.mute();
    diffuser2L.mute();
    diffuser1R.mute();
    diffuser2R.mute();
    // The output filters too: what they still held would sound on after a mute.
    outputLpfL.mute();
    outputLpfR.mute();
    outputHpfL.mute();
    outputHpfR.mute();
}

void earlyref_f::process (const float* inL, const float* inR, float* outL, float* outR, int n)
{
    if (n <= 0)
        return;
    if (tapCountL == 0 || tapCountR == 0)
    {
        for (int i = 0; i < n; ++i)
            outL[i] = outR[i] = 0.0f;
        return;
    }
    silent = false;

    // The filters side by side in registers for the call, handed back at its end.
    auto diffuser1 = join (diffuser1L, diffuser1R), diffuser2 = join (diffuser2L, diffuser2R);
    auto hpf = join (outputHpfL, outputHpfR), lpf = join (outputLpfL, outputLpfR);
    const stereo dry = stereo::both (dryLevel), w1 = stereo::both (wet1), w2 = stereo::both (wet2);

    // A run ends where a glide arrives; its lines are settled after it.
    for (int start = 0; start < n;)
    {
        const int r = glidespan (std::min (runLength, n - start));
        const float* xL = inL + start;
        const float* xR = inR + start;

        // While the room glides, each tap reads where its glide has got to.
        const bool rooming = roomGlide.running();
        float room[runLength];
        for (int i = 0; rooming && i < r; ++i)
            room[i] = roomGlide.progress (i);
        const auto longest = [rooming] (const float* delays, const glide* reach, int count)
        {
            int furthest = longesttap (delays, count);
            for (int k = 0; rooming && k < std::min (count, tableTaps); ++k)
                furthest = std::max ({ furthest, (int) reach[k].start + 1, reach[k].target });
            return furthest;
        };
        // A glide's taps take as much of the run at a time as the lines hold.
        const int group = std::clamp (std::min (tapLineL.size - longest (delayL.get(), reachL, tapCountL),
                                                tapLineR.size - longest (delayR.get(), reachR, tapCountR)),
                                      1, rooming ? runLength : tapGroup);

        float sumL[runLength], sumR[runLength];
        for (int g = 0; g < r; g += group)
        {
            const int m = std::min (group, r - g);
            // Where the group's first sample goes.
            const int atL = tapLineL.index > 0 ? tapLineL.index - 1 : tapLineL.size - 1;
            const int atR = tapLineR.index > 0 ? tapLineR.index - 1 : tapLineR.size - 1;
            tapLineL.write (xL + g, m);
            tapLineR.write (xR + g, m);
            if (rooming)
            {
                glidingtaps (tapLineL, atL, m, reachL, delayL.get(), room + g, gainL.get(), tapCountL, sumL + g);
                glidingtaps (tapLineR, atR, m, reachR, delayR.get(), room + g, gainR.get(), tapCountR, sumR + g);
            }
            else
            {
                sumtaps (tapLineL, atL, m, delayL.get(), gainL.get(), tapCountL, sumL + g);
                sumtaps (tapLineR, atR, m, delayR.get(), gainR.get(), tapCountR, sumR + g);
            }
        }

        // The initial delay, where it glides, a sample at a time.
        float tapL[runLength], tapR[runLength], crossL[runLength], crossR[runLength];
        float dryL[runLength], dryR[runLength];
        const bool delaying = delayGlide.running();
        if (delaying)
            for (int i = 0; i < r; ++i)
            {
                const float progress = delayGlide.progress (i);
                tapL[i] = wetDelayL.process (sumL[i], progress);
                tapR[i] = wetDelayR.process (sumR[i], progress);
            }
        else
        {
            delayrun (wetDelayL, sumL, tapL, r);
            delayrun (wetDelayR, sumR, tapR, r);
        }
        for (int i = 0; i < r; ++i)
        {
            sumL[i] = tapL[i] + xL[i];
            sumR[i] = tapR[i] + xR[i];
        }
        delayrun (crossDelayL, sumL, crossL, r);
        delayrun (crossDelayR, sumR, crossR, r);
        if (delaying)
            for (int i = 0; i < r; ++i)
            {
                const float progress = delayGlide.progress (i);
                dryL[i] = dryDelayL.process (xL[i], progress);
                dryR[i] = dryDelayR.process (xR[i], progress);
            }
        else
        {
            delayrun (dryDelayL, xL, dryL, r);
            delayrun (dryDelayR, xR, dryR, r);
        }

        // Each side's diffusers take the other side's cross path.
        for (int i = 0; i < r; ++i)
        {
            const stereo a = diffuser1.process (stereo::of (crossR[i], crossL[i]));
            const stereo b = diffuser2.process (w2 * a + w1 * stereo::of (tapL[i], tapR[i]));
            const stereo y = stereo::of (dryL[i], dryR[i]) * dry + lpf.process (hpf.process (b));
            outL[start + i] = y.left();
            outR[start + i] = y.right();
        }
        glided (r);
        start += r;
    }
    split (diffuser1, diffuser1L, diffuser1R);
    split (diffuser2, diffuser2L, diffuser2R);
    split (hpf, outputHpfL, outputHpfR);
    split (lpf, outputLpfL, outputLpfR);
}

void earlyref_f::loadReflection (const float* timesL, const float* gainsL, const float* timesR, const float* gainsR, int nL, int nR)
{
    freetaps();

    std::unique_ptr<float[]> newGainL, newGainR, newDelayL, newDelayR;
    try
    {
        newGainL.reset (new float[(std::size_t) nL]);
        newGainR.reset (new float[(std::size_t) nR]);
        newDelayL.reset (new float[(std::size_t) nL]);
        newDelayR.reset (new float[(std::size_t) nR]);
    }
    catch (const std::bad_alloc&)
    {
        std::fprintf (stderr, "earlyref::loadReflection() bad_alloc\n");
        throw;
    }

    std::copy_n (gainsL, nL, newGainL.get());
    std::copy_n (gainsR, nR, newGainR.get());
    const float maxL = placetaps (timesL, nL, getscaledfs(), newDelayL.get());
    const float maxR = placetaps (timesR, nR, getscaledfs(), newDelayR.get());
    // Only the preset's taps glide (see movetaps).
    for (int k = 0; k < tableTaps; ++k)
    {
        reachL[k].set (k < nL ? (int) newDelayL[k] : 0);
        reachR[k].set (k < nR ? (int) newDelayR[k] : 0);
    }

    // A line that fails to grow would leave taps past its end: the new table
    // is only installed once both lines are long enough for it.
    keepline (tapLineL, toint (maxL + 10.0f));
    keepline (tapLineR, toint (maxR + 10.0f));

    gainL = std::move (newGainL);
    gainR = std::move (newGainR);
    delayL = std::move (newDelayL);
    delayR = std::move (newDelayR);
    tapCountL = nL;
    tapCountR = nR;
    mute();
}

void earlyref_f::loadpreset (int)
{
    // The library has a single table.
    preset = 0;
    loadReflection (tableTimesL, tableGainsL, tableTimesR, tableGainsR, tableTaps, tableTaps);
}

void earlyref_f::movetaps()
{
    float newDelayL[tableTaps], newDelayR[tableTaps];
    const int sizeL = toint (placetaps (tableTimesL, tableTaps, getscaledfs(), newDelayL) + 10.0f);
    const int sizeR = toint (placetaps (tableTimesR, tableTaps, getscaledfs(), newDelayR) + 10.0f);

    // A line growing past its memory may fail: the lines grow first, the taps
    // move once both lines are long enough for them, and the lines shrink
    // last. Gliding, a line holds all its taps may reach on the way (the most
    // memory it has) until it settles.
    const bool glide = glides();
    if (glide)
    {
        tapLineL.spread (sizeL);
        tapLineR.spread (sizeR);
    }
    else
    {
        tapLineL.resize (std::max (sizeL, tapLineL.size));
        tapLineR.resize (std::max (sizeR, tapLineR.size));
    }
    for (int k = 0; k < tableTaps; ++k)
    {
        int truncated;
        placetap (truncated, reachL[k], (int) newDelayL[k]);
        placetap (truncated, reachR[k], (int) newDelayR[k]);
    }
    std::copy_n (newDelayL, tableTaps, delayL.get());
    std::copy_n (newDelayR, tableTaps, delayR.get());
    std::copy_n (tableGainsL, tableTaps, gainL.get());
    std::copy_n (tableGainsR, tableTaps, gainR.get());
    if (! glide)
    {
        tapLineL.resize (sizeL);
        tapLineR.resize (sizeR);
    }
}

void earlyref_f::settleroom()
{
    tapLineL.settle();
    tapLineR.settle();
    crossDelayL.settle();
    crossDelayR.settle();
    for (auto* reach : { reachL, reachR })
        for (int k = 0; k < tableTaps; ++k)
            reach[k].set (reach[k].target);
}

void earlyref_f::freetaps()
{
    gainL.reset();
    gainR.reset();
    delayL.reset();
    delayR.reset();
    tapCountL = tapCountR = 0;
}

void earlyref_f::setdiffuser1 (float fc, float bw)
{
    diffuser1Freq = fc;
    diffuser1Bw = bw;
    diffuser1L.setapf (fc, bw, fs);
    diffuser1R.setapf (fc, bw, fs);
}

void earlyref_f::setdiffuser2 (float fc, float bw)
{
    diffuser2Freq = fc;
    diffuser2Bw = bw;
    diffuser2L.setapf (fc, bw, fs);
    diffuser2R.setapf (fc, bw, fs);
}

void earlyref_f::setlrdelay (float ms)
{
    setcrossdelay (toint (ms * fs / 1000.0f));
}

void earlyref_f::setcrossdelay (int samples)
{
    crossDelay = samples;
    keepline (crossDelayR, crossDelay);
    keepline (crossDelayL, crossDelay);
}

void earlyref_f::setoutputlpf (float hz)
{
    lpfFreq = limitnyquist (hz);
    outputLpfL.setlpf (lpfFreq, fs);
    outputLpfR.setlpf (lpfFreq, fs);
}

void earlyref_f::setoutputhpf (float hz)
{
    hpfFreq = limitnyquist (hz);
    outputHpfL.sethpf (hpfFreq, fs);
    outputHpfR.sethpf (hpfFreq, fs);
}
} // namespace fv3
