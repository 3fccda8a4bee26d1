// The late reverb while its lengths glide: the flow of process, a sample at a
// time through the blocks' gliding steps (see the overview in progenitor.h).

#include "progenitor.h"

#include <algorithm>

namespace fv3
{
namespace
{
// A tap t back from where its line writes next, read where its glide has got to.
float tap (const delay_f& line, float t)
{
    return readback (line.buffer, line.index, line.size, t);
}

float tap1 (const allpass2_f& ap, float t)
{
    return readback (ap.buffer1, ap.index1, ap.size1, t);
}

float tap2 (const allpass2_f& ap, float t)
{
    return readback (ap.buffer2, ap.index2, ap.size2, t);
}

float tap2 (const allpass3_f& ap, float t)
{
    return readback (ap.buffer2, ap.index2, ap.size2, t);
}

float tap3 (const allpass3_f& ap, float t)
{
    return readback (ap.buffer3, ap.index3, ap.size3, t);
}

// Line 1 of a three-stage all-pass is tapped from its reference position,
// 2 × room ahead of where it writes, which is nominal - room back from it (a
// whole line, nominal + room, less where that passes it).
float tap1 (const allpass3_f& ap, float t, float progress)
{
    const float nominal = ap.reach1.at (progress), room = ap.room.at (progress);
    float back = (nominal - room) + t;
    if (back > nominal + room)
        back -= nominal + room;
    return readback (ap.buffer1, ap.writeIndex1, ap.size1, back);
}
} // namespace

void progenitor2_f::glidepath (const float* inL, const float* inR, float* outL, float* outR, int n)
{
    float room[runLength];
    for (int i = 0; i < n; ++i)
        room[i] = roomGlide.progress (i);

    // The DC cuts, this sample's noise, LFO1 and feedback offset, as processrun has them.
    float yL[runLength], yR[runLength], g[runLength], e[runLength];
    for (int i = 0; i < n; ++i)
    {
        yL[i] = dccutL.process (inL[i]);
        yR[i] = dccutR.process (inR[i]);
        const float z = noise.next();
        const float v = lfo1.next();
        g[i] = std::clamp (lfo1Lpf.process ((v + z * noiseMod1) * lfo1Factor), -1.0f, 1.0f);
        e[i] = z * noiseMod2;
    }

    // The chains feed forward: each stage takes the run in turn. The left
    // stages are swept by -g and +g in turn, all with feedback offset +e; the
    // right ones all by +g, with offset -e and +e in turn.
    for (int k = 0; k < 10; ++k)
    {
        const float s = k % 2 != 0 ? 1.0f : -1.0f;
        allpassm_f &left = chainL[k], &right = chainR[k];
        for (int i = 0; i < n; ++i)
        {
            left.feedbackNow = left.feedback + e[i];
            yL[i] = left.process (yL[i], s * g[i], room[i]);
            right.feedbackNow = right.feedback + s * e[i];
            yR[i] = right.process (yR[i], g[i], room[i]);
        }
    }
    float tL[runLength], tR[runLength];
    std::copy_n (yL, n, tL);
    std::copy_n (yR, n, tR);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < n; ++i)
        {
            tL[i] = tailL[j].process (tL[i], room[i]);
            tR[i] = tailR[j].process (tR[i], room[i]);
        }

    // The tank and its taps a sample at a time, the output stage a sub-run at a
    // time. The loop's gains go with its lengths.
    const bool rooming = roomGlide.running();
    float tapped[31][tankRun];
    for (int start = 0; start < n; start += tankRun)
    {
        const int m = std::min (n - start, tankRun);
        for (int j = 0; j < m; ++j)
        {
            const int i = start + j;
            const float p = room[i];
            if (rooming)
                gainsat (p);
            const float dL = inputDampL.process (tR[i] * crossFeed + yL[i]);
            const float dR = inputDampR.process (tL[i] * crossFeed + yR[i]);
            // Each branch is fed from the end of the other, both read before either is written.
            const float fL = delayR4.front (p);
            const float fR = delayL4.front (p);
            const float uL = (bassLpfL.process (diffuserL.process (fL)) * bassBoost + fL) * loopGain + dL;
            const float uR = (bassLpfR.process (diffuserR.process (fR)) * bassBoost + fR) * loopGain + dR;

            float a = dampL.process (uL);
            apmL1.feedbackNow = apmL1.feedback + e[i];
            a = apmL1.process (a, g[i], p);
            a = delayL1.process (a, p);
            apmL2.feedbackNow = apmL2.feedback - e[i];
            a = apmL2.process (a, -g[i], p);

            float b = dampR.process (uR);
            apmR1.feedbackNow = apmR1.feedback - e[i];
            b = apmR1.process (b, -g[i], p);
            b = delayR1.process (b, p);
            apmR2.feedbackNow = apmR2.feedback + e[i];
            b = apmR2.process (b, g[i], p);

            a = delayL2.process (a, p);
            a = ap2L.process (a, p);
            a = delayL3.process (a, p);
            a = ap3L.process (a, g[i], p);
            delayL4.process (a, p);

            b = delayR2.process (b, p);
            b = ap2R.process (b, p);
            b = delayR3.process (b, p);
            b = ap3R.process (b, -g[i], p);
            delayR4.process (b, p);

            // The output taps, in outputstage's order.
            float o[11], x[20];
            for (int k = 0; k < 11; ++k)
                o[k] = outputReach[k].at (p);
            for (int k = 0; k < 20; ++k)
                x[k] = extraReach[k].at (p);
            const float values[31] = {
                tap (delayL3, o[7]), tap (delayR3, o[9]), tap (delayL3, o[0]), tap (delayR2, x[0]), tap (delayR3, o[1]), // left: a
                tap (delayL2, o[8]), // b
                tap (delayL4, o[10]), tap1 (ap2L, x[4]), tap2 (ap2L, x[6]), tap2 (ap2R, x[8]), tap1 (ap3L, x[10], p), tap2 (ap3L, x[12]),
                tap3 (ap3L, x[14]), tap2 (ap3R, x[18]), // c
                tap (delayL4, x[16]), // d
                tap (delayR3, o[1]), tap (delayL3, o[3]), tap (delayR3, o[5]), tap (delayL4, o[6]), tap (delayL2, x[1]), tap (delayL3, x[3]), // right: a
                tap (delayR2, o[2]), // b
                tap (delayR4, o[4]), tap1 (ap2R, x[5]), tap2 (ap2R, x[7]), tap2 (ap2L, x[9]), tap1 (ap3R, x[11], p), tap2 (ap3R, x[13]),
                tap3 (ap3R, x[15]), tap2 (ap3L, x[19]), // c
                tap (delayR4, x[17]), // d
            };
            for (int k = 0; k < 31; ++k)
                tapped[k][j] = values[k];
        }
        outputstage (tapped, start, m, inL, inR, outL, outR);
    }
}
} // namespace fv3
