#include "LateReverbReference.h"

#include <algorithm>

namespace
{
// Tap t of a line whose next write goes to `position`: t = 1 is the sample
// written last.
float tap (const float* buffer, int size, int position, int t)
{
    const int q = position - t;
    return buffer[q < 0 ? q + size : q];
}

float tap (const fv3::delay_f& line, int t)
{
    return tap (line.buffer, line.size, line.index, t);
}

// Taps of the nested all-passes' buffer1, buffer2 and buffer3, each from its
// own position; the modulated buffer1 of allpass3_f from the reference
// position its sweep counts back from, not from where it writes.
float tap1 (const fv3::allpass2_f& ap, int t)
{
    return tap (ap.buffer1, ap.size1, ap.index1, t);
}

float tap2 (const fv3::allpass2_f& ap, int t)
{
    return tap (ap.buffer2, ap.size2, ap.index2, t);
}

float tap1 (const fv3::allpass3_f& ap, int t)
{
    return tap (ap.buffer1, ap.size1, ap.readIndex1, t);
}

float tap2 (const fv3::allpass3_f& ap, int t)
{
    return tap (ap.buffer2, ap.size2, ap.index2, t);
}

float tap3 (const fv3::allpass3_f& ap, int t)
{
    return tap (ap.buffer3, ap.size3, ap.index3, t);
}

// An output line used feed-forward: it hands out the sample written `size`
// steps ago and keeps x; its feedback and damping take no part.
float feedforward (fv3::comb_f& line, float x)
{
    const float out = line.buffer[line.index];
    line.buffer[line.index] = x;
    if (++line.index >= line.size)
        line.index = 0;
    return out;
}
} // namespace

void LateReverbReference::process (const float* inL, const float* inR, float* outL, float* outR, int n)
{
    for (int i = 0; i < n; ++i)
    {
        // Both inputs are read first: the output may overwrite them.
        const float dryL = inL[i], dryR = inR[i];

        // DC cut, then this sample's noise, LFO1 and feedback offset.
        const float xL = dccutL.process (dryL);
        const float xR = dccutR.process (dryR);
        const float z = noise.next();
        const float v = lfo1.next();
        // The library holds g to [-1, 1], the range the modulated reads take:
        // the noise term or a fast smoother could carry it past.
        const float g = std::clamp (lfo1Lpf.process ((v + z * noiseMod1) * lfo1Factor), -1.0f, 1.0f);
        const float e = z * noiseMod2;

        // Input chains: the left stages swept by -g and +g in turn, all with
        // feedback offset +e; the right ones all by +g, with offset -e and +e in turn.
        float yL = xL, yR = xR;
        float s = -1.0f;
        for (int k = 0; k < 10; ++k)
        {
            chainL[k].feedbackNow = chainL[k].feedback + e;
            yL = chainL[k].process (yL, s * g);
            chainR[k].feedbackNow = chainR[k].feedback + s * e;
            yR = chainR[k].process (yR, g);
            s = -s;
        }

        // Tails, heard only through the cross-feed into the other channel.
        float tL = yL, tR = yR;
        for (int j = 0; j < 4; ++j)
        {
            tL = tailL[j].process (tL);
            tR = tailR[j].process (tR);
        }
        const float dL = inputDampL.process (tR * crossFeed + yL);
        const float dR = inputDampR.process (tL * crossFeed + yR);

        // Tank: each branch is fed from the end of the other, both ends read
        // before either is written.
        const float fL = delayR4.buffer[delayR4.index];
        const float fR = delayL4.buffer[delayL4.index];
        const float uL = (bassLpfL.process (diffuserL.process (fL)) * bassBoost + fL) * loopGain + dL;
        const float uR = (bassLpfR.process (diffuserR.process (fR)) * bassBoost + fR) * loopGain + dR;

        float a = dampL.process (uL);
        apmL1.feedbackNow = apmL1.feedback + e;
        a = apmL1.process (a, g);
        a = delayL1.process (a);
        apmL2.feedbackNow = apmL2.feedback - e;
        a = apmL2.process (a, -g);

        float b = dampR.process (uR);
        apmR1.feedbackNow = apmR1.feedback - e;
        b = apmR1.process (b, -g);
        b = delayR1.process (b);
        apmR2.feedbackNow = apmR2.feedback + e;
        b = apmR2.process (b, g);

        a = delayL2.process (a);
        a = ap2L.process (a);
        a = delayL3.process (a);
        a = ap3L.process (a, g);
        delayL4.process (a); // what it hands out was read above as fR

        b = delayR2.process (b);
        b = ap2R.process (b);
        b = delayR3.process (b);
        b = ap3R.process (b, -g);
        delayR4.process (b); // and this as fL

        float lateL, lateR;
        taps (lateL, lateR);

        // Output lines, swept by LFO2 (no noise on it), with opposite signs.
        const float g2 = lfo2Lpf.process (lfo2.next() * lfo2Factor);
        const float oL = feedforward (outCombL, lateL);
        const float oR = feedforward (outCombR, lateR);
        const float wL = wetDelayL.process (outLpfL.process (fv3::flushabnormal (g2 * oL + lateL)));
        const float wR = wetDelayR.process (outLpfR.process (fv3::flushabnormal (lateR - g2 * oR)));

        const float qL = dryDelayL.process (dryL);
        outL[i] = fv3::flushabnormal ((wR * wet2 + wL * wet1) + qL * dryLevel);
        const float qR = dryDelayR.process (dryR);
        outR[i] = fv3::flushabnormal ((wR * wet1 + wL * wet2) + qR * dryLevel);
    }
}

void LateReverbReference::taps (float& lateL, float& lateR) const
{
    const int* const o = outputTaps;
    const int* const x = extraTaps;
    // Each group summed in float in this order, then weighted in double.
    const float aL = tap (delayL3, o[7]) - tap (delayR3, o[9]) + tap (delayL3, o[0]) - tap (delayR2, x[0]) - tap (delayR3, o[1]);
    const float bL = tap (delayL2, o[8]);
    const float cL = tap (delayL4, o[10]) + tap1 (ap2L, x[4]) + tap2 (ap2L, x[6]) - tap2 (ap2R, x[8]) + tap1 (ap3L, x[10])
                     + tap2 (ap3L, x[12]) + tap3 (ap3L, x[14]) - tap2 (ap3R, x[18]);
    const float dL = tap (delayL4, x[16]);

    const float aR = tap (delayR3, o[1]) - tap (delayL3, o[3]) + tap (delayR3, o[5]) - tap (delayL4, o[6]) - tap (delayL2, x[1])
                     - tap (delayL3, x[3]);
    const float bR = tap (delayR2, o[2]);
    const float cR = tap (delayR4, o[4]) + tap1 (ap2R, x[5]) + tap2 (ap2R, x[7]) - tap2 (ap2L, x[9]) + tap1 (ap3R, x[11])
                     + tap2 (ap3R, x[13]) + tap3 (ap3R, x[15]) - tap2 (ap3L, x[19]);
    const float dR = tap (delayR4, x[17]);

    const auto weighted = [] (float a, float b, float c, float d) {
        return (float) ((((double) a * 0.219 + (double) b * 0.469) + (double) c * 0.064) + (double) d * 0.045);
    };
    lateL = weighted (aL, bL, cL, dL);
    lateR = weighted (aR, bR, cR, dR);
}
