#include "LateReverbReference.h"

#include <algorithm>

namespace
{
// Tap t of a line whose next write goes to `position`: t = 1 is the sample
// written last. Gliding, t lies between two whole taps and the tap is read
// between them, as the lines' gliding steps read.
struct tapping
{
    bool moving;
    float progress;

    float at (const float* buffer, int size, int position, int t, const fv3::glide& reach) const
    {
        if (moving)
            return fv3::readback (buffer, position, size, reach.at (progress));
        const int q = position - t;
        return buffer[q < 0 ? q + size : q];
    }

    float operator() (const fv3::delay_f& line, int t, const fv3::glide& reach) const { return at (line.buffer, line.size, line.index, t, reach); }

    // Taps of the nested all-passes' buffer1, buffer2 and buffer3, each from
    // its own position; the modulated buffer1 of allpass3_f from the reference
    // position its sweep counts back from, not from where it writes.
    float one (const fv3::allpass2_f& ap, int t, const fv3::glide& reach) const { return at (ap.buffer1, ap.size1, ap.index1, t, reach); }
    float two (const fv3::allpass2_f& ap, int t, const fv3::glide& reach) const { return at (ap.buffer2, ap.size2, ap.index2, t, reach); }
    float one (const fv3::allpass3_f& ap, int t, const fv3::glide& reach) const
    {
        if (! moving)
            return at (ap.buffer1, ap.size1, ap.readIndex1, t, reach);
        // The reference position lies 2 × room ahead of where line 1 writes:
        // nominal - room back from it, a whole line (nominal + room) on.
        const float nominal = ap.reach1.at (progress), room = ap.room.at (progress);
        float back = (nominal - room) + reach.at (progress);
        if (back > nominal + room)
            back -= nominal + room;
        return fv3::readback (ap.buffer1, ap.writeIndex1, ap.size1, back);
    }
    float two (const fv3::allpass3_f& ap, int t, const fv3::glide& reach) const { return at (ap.buffer2, ap.size2, ap.index2, t, reach); }
    float three (const fv3::allpass3_f& ap, int t, const fv3::glide& reach) const { return at (ap.buffer3, ap.size3, ap.index3, t, reach); }
};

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
    // As the library's process: from now on new lengths glide.
    if (n > 0)
        silent = false;
    for (int i = 0; i < n; ++i)
    {
        sample (inL, inR, outL, outR, i);
        if (gliding())
            glided (1);
    }
}

void LateReverbReference::sample (const float* inL, const float* inR, float* outL, float* outR, int i)
{
    // Every line's step, gliding with the room or the initial delay or not.
    const bool moving = roomGlide.running(), delaying = delayGlide.running();
    const float room = roomGlide.progress(), delay = delayGlide.progress();
    const auto plain = [&] (auto& line, float x) { return moving ? line.process (x, room) : line.process (x); };
    const auto swept = [&] (auto& line, float x, float m) { return moving ? line.process (x, m, room) : line.process (x, m); };
    const auto initial = [&] (fv3::delay_f& line, float x) { return delaying ? line.process (x, delay) : line.process (x); };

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
        yL = swept (chainL[k], yL, s * g);
        chainR[k].feedbackNow = chainR[k].feedback + s * e;
        yR = swept (chainR[k], yR, g);
        s = -s;
    }

    // Tails, heard only through the cross-feed into the other channel.
    float tL = yL, tR = yR;
    for (int j = 0; j < 4; ++j)
    {
        tL = plain (tailL[j], tL);
        tR = plain (tailR[j], tR);
    }
    const float dL = inputDampL.process (tR * crossFeed + yL);
    const float dR = inputDampR.process (tL * crossFeed + yR);

    // Tank: each branch is fed from the end of the other, both ends read
    // before either is written. Its gains go with its lengths as they glide.
    if (moving)
        gainsat (room);
    const auto end = [&] (const fv3::delay_f& line) { return moving ? line.front (room) : line.buffer[line.index]; };
    const float fL = end (delayR4);
    const float fR = end (delayL4);
    const float uL = (bassLpfL.process (diffuserL.process (fL)) * bassBoost + fL) * loopGain + dL;
    const float uR = (bassLpfR.process (diffuserR.process (fR)) * bassBoost + fR) * loopGain + dR;

    float a = dampL.process (uL);
    apmL1.feedbackNow = apmL1.feedback + e;
    a = swept (apmL1, a, g);
    a = plain (delayL1, a);
    apmL2.feedbackNow = apmL2.feedback - e;
    a = swept (apmL2, a, -g);

    float b = dampR.process (uR);
    apmR1.feedbackNow = apmR1.feedback - e;
    b = swept (apmR1, b, -g);
    b = plain (delayR1, b);
    apmR2.feedbackNow = apmR2.feedback + e;
    b = swept (apmR2, b, g);

    a = plain (delayL2, a);
    a = plain (ap2L, a);
    a = plain (delayL3, a);
    a = swept (ap3L, a, g);
    plain (delayL4, a); // what it hands out was read above as fR

    b = plain (delayR2, b);
    b = plain (ap2R, b);
    b = plain (delayR3, b);
    b = swept (ap3R, b, -g);
    plain (delayR4, b); // and this as fL

    float lateL, lateR;
    taps (lateL, lateR, moving, room);

    // Output lines, swept by LFO2 (no noise on it), with opposite signs.
    const float g2 = lfo2Lpf.process (lfo2.next() * lfo2Factor);
    const float oL = feedforward (outCombL, lateL);
    const float oR = feedforward (outCombR, lateR);
    const float wL = initial (wetDelayL, outLpfL.process (fv3::flushabnormal (g2 * oL + lateL)));
    const float wR = initial (wetDelayR, outLpfR.process (fv3::flushabnormal (lateR - g2 * oR)));

    const float qL = initial (dryDelayL, dryL);
    outL[i] = fv3::flushabnormal ((wR * wet2 + wL * wet1) + qL * dryLevel);
    const float qR = initial (dryDelayR, dryR);
    outR[i] = fv3::flushabnormal ((wR * wet1 + wL * wet2) + qR * dryLevel);
}

void LateReverbReference::taps (float& lateL, float& lateR, bool moving, float progress) const
{
    const tapping tap { moving, progress };
    const int* const o = outputTaps;
    const int* const x = extraTaps;
    const fv3::glide* const ro = outputReach;
    const fv3::glide* const rx = extraReach;
    // Each group summed in float in this order, then weighted in double.
    const float aL = tap (delayL3, o[7], ro[7]) - tap (delayR3, o[9], ro[9]) + tap (delayL3, o[0], ro[0]) - tap (delayR2, x[0], rx[0])
                     - tap (delayR3, o[1], ro[1]);
    const float bL = tap (delayL2, o[8], ro[8]);
    const float cL = tap (delayL4, o[10], ro[10]) + tap.one (ap2L, x[4], rx[4]) + tap.two (ap2L, x[6], rx[6]) - tap.two (ap2R, x[8], rx[8])
                     + tap.one (ap3L, x[10], rx[10]) + tap.two (ap3L, x[12], rx[12]) + tap.three (ap3L, x[14], rx[14])
                     - tap.two (ap3R, x[18], rx[18]);
    const float dL = tap (delayL4, x[16], rx[16]);

    const float aR = tap (delayR3, o[1], ro[1]) - tap (delayL3, o[3], ro[3]) + tap (delayR3, o[5], ro[5]) - tap (delayL4, o[6], ro[6])
                     - tap (delayL2, x[1], rx[1]) - tap (delayL3, x[3], rx[3]);
    const float bR = tap (delayR2, o[2], ro[2]);
    const float cR = tap (delayR4, o[4], ro[4]) + tap.one (ap2R, x[5], rx[5]) + tap.two (ap2R, x[7], rx[7]) - tap.two (ap2L, x[9], rx[9])
                     + tap.one (ap3R, x[11], rx[11]) + tap.two (ap3R, x[13], rx[13]) + tap.three (ap3R, x[15], rx[15])
                     - tap.two (ap3L, x[19], rx[19]);
    const float dR = tap (delayR4, x[17], rx[17]);

    const auto weighted = [] (float a, float b, float c, float d) {
        return (float) ((((double) a * 0.219 + (double) b * 0.469) + (double) c * 0.064) + (double) d * 0.045);
    };
    lateL = weighted (aL, bL, cL, dL);
    lateR = weighted (aR, bR, cR, dR);
}
