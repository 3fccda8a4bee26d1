// The late reverb's tank, its output taps and its output stage, a sub-run of
// up to tankRun samples at a time (see the overview in progenitor.h).

#include "progenitor.h"
#include "tank.h"

#include <algorithm>
#include <type_traits>

namespace fv3
{
using namespace tank;

// What a sub-run writes into the lines that output taps read, left and right side by side.
struct progenitor2_f::tankwrites
{
    float delay2[2 * tankRun], delay3[2 * tankRun], delay4[2 * tankRun];
    float ap2line1[2 * tankRun], ap2line2[2 * tankRun];
    float ap3line1[2 * tankRun], ap3line2[2 * tankRun], ap3line3[2 * tankRun];
};

void progenitor2_f::tankrun (const tankfeed& feed, int start, int m, const float* inL, const float* inR, float* outL, float* outR)
{
    // The output taps read what the lines held before the sub-run (which it
    // may write over), then what it wrote into them.
    tankwrites w;
    const tapsource l2 { delayL2, w.delay2 }, l3 { delayL3, w.delay3 }, l4 { delayL4, w.delay4 };
    const tapsource r2 { delayR2, w.delay2 + 1 }, r3 { delayR3, w.delay3 + 1 }, r4 { delayR4, w.delay4 + 1 };
    const tapsource ap2l1 { ap2L.buffer1, ap2L.size1, ap2L.index1, ap2L.index1, w.ap2line1 };
    const tapsource ap2l2 { ap2L.buffer2, ap2L.size2, ap2L.index2, ap2L.index2, w.ap2line2 };
    const tapsource ap2r1 { ap2R.buffer1, ap2R.size1, ap2R.index1, ap2R.index1, w.ap2line1 + 1 };
    const tapsource ap2r2 { ap2R.buffer2, ap2R.size2, ap2R.index2, ap2R.index2, w.ap2line2 + 1 };
    const tapsource ap3l1 { ap3L.buffer1, ap3L.size1, ap3L.readIndex1, ap3L.writeIndex1, w.ap3line1 };
    const tapsource ap3l2 { ap3L.buffer2, ap3L.size2, ap3L.index2, ap3L.index2, w.ap3line2 };
    const tapsource ap3l3 { ap3L.buffer3, ap3L.size3, ap3L.index3, ap3L.index3, w.ap3line3 };
    const tapsource ap3r1 { ap3R.buffer1, ap3R.size1, ap3R.readIndex1, ap3R.writeIndex1, w.ap3line1 + 1 };
    const tapsource ap3r2 { ap3R.buffer2, ap3R.size2, ap3R.index2, ap3R.index2, w.ap3line2 + 1 };
    const tapsource ap3r3 { ap3R.buffer3, ap3R.size3, ap3R.index3, ap3R.index3, w.ap3line3 + 1 };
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

    tank (feed, start, m, w);

    for (int k = 0; k < 31; ++k)
        taps[k].after (tapped[k], m);
    outputstage (tapped, start, m, inL, inR, outL, outR);
}

void progenitor2_f::tank (const tankfeed& feed, int start, int m, tankwrites& w)
{
    static_assert (tankRun <= maxStretch);
    // What the loop takes that does not depend on the tank, left and right
    // side by side, made in passes that the compiler can vectorise.
    float x2[2 * tankRun], feedback1[2 * tankRun], feedback2[2 * tankRun];
    for (int j = 0; j < m; ++j)
    {
        x2[2 * j] = feed.tR[start + j] * crossFeed + feed.yL[start + j];
        x2[2 * j + 1] = feed.tL[start + j] * crossFeed + feed.yR[start + j];
    }
    // Feedback of the first all-passes moves with the noise, of the second
    // against it, the right lane opposite to the left.
    for (int j = 0; j < m; ++j)
    {
        feedback1[2 * j] = apmL1.feedback + feed.es[start + j];
        feedback1[2 * j + 1] = apmR1.feedback + feed.en[start + j];
        feedback2[2 * j] = apmL2.feedback + feed.en[start + j];
        feedback2[2 * j + 1] = apmR2.feedback + feed.es[start + j];
    }
    float weight1[2 * tankRun], weight2[2 * tankRun], frac3[2 * tankRun];
    interleave (tankL1.weight + start, tankR1.weight + start, weight1, m);
    interleave (feed.l2.weight + start, feed.r2.weight + start, weight2, m);
    interleave (nestedL.frac + start, nestedR.frac + start, frac3, m);

    // The branches' blocks side by side, held in registers through the
    // sub-run: taken from the blocks here, handed back at its end.
    auto inputDamp = join (inputDampL, inputDampR), damp = join (dampL, dampR);
    auto diffuser = join (diffuserL, diffuserR), bassLpf = join (bassLpfL, bassLpfR);
    auto apm1 = join (apmL1, apmR1), apm2 = join (apmL2, apmR2);
    const auto ap2 = join (ap2L, ap2R);
    const auto ap3 = join (ap3L, ap3R);
    const stereo boost = stereo::both (bassBoost), gain = stereo::both (loopGain);
    // The right branch's end line and its inner all-pass's middle line are
    // only a few samples long, as are the first delays.
    ring endR { delayR4.buffer, delayR4.size, delayR4.index }, middleR { ap3R.buffer2, ap3R.size2, ap3R.index2 };
    history<tankRun> delay1;
    delay1.fill (delayL1, delayR1, m);

    // A stretch of n samples from sample j0 of the sub-run on: the lines are
    // reached at slot t of the stretch, the arrays above at sample j = j0 + t.
    const auto stretch = [&] (auto somePlain, int j0, int n)
    {
        const int i = start + j0; // in the run, where the sweeps count from
        const swept apm1s (apmL1, apmR1, tankL1, tankR1, i, n), apm2s (apmL2, apmR2, feed.l2, feed.r2, i, n);
        const delays delay2 (delayL2, delayR2), delay3 (delayL3, delayR3);
        const nested2 ap2s (ap2L, ap2R);
        const nested3 ap3s (ap3L, ap3R, nestedL, nestedR, i, n);
        float* const endL = delayL4.buffer + delayL4.index;
        for (int t = 0; t < n; ++t)
        {
            const int j = j0 + t;
            // Each branch is fed from the end of the other.
            const stereo x = stereo::load (x2 + 2 * j), f = stereo::of (endR.front(), endL[t]);
            const stereo d = inputDamp.process (x);
            stereo a = damp.process ((bassLpf.process (diffuser.process (f)) * boost + f) * gain + d);
            a = apm1s.process<somePlain> (apm1, a, stereo::load (feedback1 + 2 * j), stereo::load (weight1 + 2 * j), t);
            a = delay1.process (a, j);
            a = apm2s.process<somePlain> (apm2, a, stereo::load (feedback2 + 2 * j), stereo::load (weight2 + 2 * j), t);
            a.store (w.delay2 + 2 * j);
            a = delay2.process (a, t);
            a = ap2s.process (ap2, a, t, w.ap2line1 + 2 * j, w.ap2line2 + 2 * j);
            a.store (w.delay3 + 2 * j);
            a = delay3.process (a, t);
            a = ap3s.process (ap3, middleR, a, stereo::load (frac3 + 2 * j), t, w.ap3line1 + 2 * j, w.ap3line2 + 2 * j, w.ap3line3 + 2 * j);
            a.store (w.delay4 + 2 * j);
            endL[t] = a.left();
            endR.push (a.right());
        }
    };
    const bool somePlain = apmL1.mod == 0 || apmR1.mod == 0 || apmL2.mod == 0 || apmR2.mod == 0;
    for (int j = 0; j < m;)
    {
        const int n = std::min ({ m - j, swept::room (apmL1, apmR1), swept::room (apmL2, apmR2), delays::room (delayL2, delayR2),
                                  delays::room (delayL3, delayR3), delayL4.size - delayL4.index, nested2::room (ap2L, ap2R),
                                  nested3::room (ap3L, ap3R) });
        if (somePlain)
            stretch (std::true_type {}, j, n);
        else
            stretch (std::false_type {}, j, n);
        swept::skip (apmL1, apmR1, n);
        swept::skip (apmL2, apmR2, n);
        delays::skip (delayL2, delayR2, n);
        delays::skip (delayL3, delayR3, n);
        tank::skip (delayL4.index, delayL4.size, n);
        nested2::skip (ap2L, ap2R, n);
        nested3::skip (ap3L, ap3R, n);
        j += n;
    }

    split (inputDamp, inputDampL, inputDampR);
    split (damp, dampL, dampR);
    split (diffuser, diffuserL, diffuserR);
    split (bassLpf, bassLpfL, bassLpfR);
    split (apm1, apmL1, apmR1);
    split (apm2, apmL2, apmR2);
    delayR4.index = endR.index;
    ap3R.index2 = middleR.index;
    delay1.keep (delayL1, delayR1);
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
        // In registers for the loop, handed back after it.
        lfo_f::phasor lfo = lfo2.start();
        iir_1st_f smoother = lfo2Lpf;
        auto outLpf = join (outLpfL, outLpfR);
        const float factor = lfo2Factor;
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
    if (delayGlide.running())
        for (int j = 0; j < m; ++j)
        {
            const float progress = delayGlide.progress (start + j);
            wL[j] = wetDelayL.process (yL[j], progress);
            wR[j] = wetDelayR.process (yR[j], progress);
            dL[j] = dryDelayL.process (inL[start + j], progress);
            dR[j] = dryDelayR.process (inR[start + j], progress);
        }
    else
    {
        delayrun (wetDelayL, yL, wL, m);
        delayrun (wetDelayR, yR, wR, m);
        delayrun (dryDelayL, inL + start, dL, m);
        delayrun (dryDelayR, inR + start, dR, m);
    }
    for (int j = 0, i = start; j < m; ++j, ++i)
    {
        outL[i] = flushabnormal ((wR[j] * wet2 + wL[j] * wet1) + dL[j] * dryLevel);
        outR[i] = flushabnormal ((wL[j] * wet2 + wR[j] * wet1) + dR[j] * dryLevel);
    }
}
} // namespace fv3
