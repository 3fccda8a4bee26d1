#include "progenitor.h"

#include "utils.h"

#include <algorithm>
#include <cmath>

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

// Sample written t - 1 steps before the current one, p being the position the
// line will write next.
inline float tap (const float* buffer, int size, int p, int t)
{
    int i = p - t;
    if (i < 0)
        i += size;
    return buffer[i];
}

inline float tap (const delay_f& line, int t)
{
    return tap (line.buffer, line.size, line.index, t);
}
} // namespace

void lfo_f::mute()
{
    re = 1.0f;
    im = 0.0f;
    renormCount = 0;
}

void lfo_f::renormalise()
{
    renormCount = 0;
    const float m = flushabnormal (std::sqrt (re * re + im * im));
    if (m != 0.0f)
    {
        re /= m;
        im /= m;
    }
    else
    {
        // The phasor collapsed (a NaN step flushes it to 0): restart it
        // rather than divide by zero, so a later valid rate sounds again.
        re = 1.0f;
        im = 0.0f;
    }
}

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
    apmL1.setsize (primelength (239, c), apmMod);
    apmL2.setsize (primelength (392, c), apmMod);
    apmR1.setsize (primelength (205, c), apmMod);
    apmR2.setsize (primelength (329, c), apmMod);

    ap2L.setsize (primelength (1944, c), primelength (612, c));
    ap2R.setsize (primelength (2032, c), primelength (368, c));

    ap3L.setsize (primelength (1212, c), primelength (121, c), primelength (816, c), primelength (1264, c));
    ap3R.setsize (primelength (1452, c), primelength (5, c), primelength (688, c), primelength (1340, c));

    delayL1.setsize (primelength (2, c));
    delayL2.setsize (primelength (1055, c));
    delayL3.setsize (primelength (344, c));
    delayL4.setsize (primelength (1572, c));
    delayR1.setsize (primelength (1, c));
    delayR2.setsize (primelength (1460, c));
    delayR3.setsize (primelength (500, c));
    delayR4.setsize (primelength (16, c));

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
    outCombL.setsize (length);
    outCombR.setsize (length);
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
        chainL[k].setsize (primelength (chainLengthsL[k], b), mod);
        chainR[k].setsize (primelength (chainLengthsR[k], b), mod);
    }
    for (int k = 0; k < 20; ++k)
        extraTaps[k] = scaledlength (extraTapLengths[k], b);
    for (int j = 0; j < 4; ++j)
    {
        tailL[j].setsize (primelength (tailLengthsL[j], b));
        tailR[j].setsize (primelength (tailLengthsR[j], b));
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
    float yL[runLength], yR[runLength];
    float gs[runLength], gn[runLength], es[runLength], en[runLength];
    for (int i = 0; i < n; ++i)
    {
        yL[i] = dccutL.process (inL[i]);
        yR[i] = dccutR.process (inR[i]);

        const float z = noise.next();
        const float v = lfo1.next();
        // The modulated lines read inside their buffers only for |g| <= 1;
        // the noise term or a fast smoother could carry g past that.
        gs[i] = std::clamp (lfo1Lpf.process ((v + z * noiseMod1) * lfo1Factor), -1.0f, 1.0f);
        gn[i] = -gs[i];
        es[i] = z * noiseMod2;
        en[i] = -es[i];
    }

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

    // Stage k of the left chain takes (-1)^(k+1) g, the right one (-1)^(k+1) e.
    for (int k = 0; k < 10; ++k)
    {
        const bool odd = k % 2 != 0;
        allpassm_f::process (chainL[k], chainR[k], { yL, located (chainL[k], odd ? chainUp : chainDown, odd ? gs : gn, spareL), es },
                             { yR, located (chainR[k], chainUp, gs, spareR), odd ? es : en }, n);
    }

    float tL[runLength], tR[runLength];
    std::copy (yL, yL + n, tL);
    std::copy (yR, yR + n, tR);
    for (int j = 0; j < 4; ++j)
    {
        tailL[j].process (tL, n);
        tailR[j].process (tR, n);
    }

    tankL1.locate (apmL1, gs, n);
    tankR1.locate (apmR1, gn, n);
    const auto& tankL2 = tankR1.fits (apmL2) ? tankR1 : (tankL2own.locate (apmL2, gn, n), tankL2own);
    const auto& tankR2 = tankL1.fits (apmR2) ? tankL1 : (tankR2own.locate (apmR2, gs, n), tankR2own);
    nestedL.locate (ap3L, gs, n);
    nestedR.locate (ap3R, gn, n);

    for (int i = 0; i < n; ++i)
    {
        const float e = es[i];
        const float dL = inputDampL.process (tR[i] * crossFeed + yL[i]);
        const float dR = inputDampR.process (tL[i] * crossFeed + yR[i]);

        // Each branch is fed from the end of the other: read both ends first.
        const float fL = delayR4.buffer[delayR4.index];
        const float fR = delayL4.buffer[delayL4.index];
        const float uL = (bassLpfL.process (diffuserL.process (fL)) * bassBoost + fL) * loopGain + dL;
        const float uR = (bassLpfR.process (diffuserR.process (fR)) * bassBoost + fR) * loopGain + dR;

        float a = dampL.process (uL);
        apmL1.feedbackNow = apmL1.feedback + e;
        a = apmL1.process (a, tankL1, i);
        a = delayL1.process (a);
        apmL2.feedbackNow = apmL2.feedback - e;
        a = apmL2.process (a, tankL2, i);

        float b = dampR.process (uR);
        apmR1.feedbackNow = apmR1.feedback - e;
        b = apmR1.process (b, tankR1, i);
        b = delayR1.process (b);
        apmR2.feedbackNow = apmR2.feedback + e;
        b = apmR2.process (b, tankR2, i);

        a = delayL2.process (a);
        a = ap2L.process (a);
        a = delayL3.process (a);
        a = ap3L.process (a, nestedL, i);
        delayL4.process (a);

        b = delayR2.process (b);
        b = ap2R.process (b);
        b = delayR3.process (b);
        b = ap3R.process (b, nestedR, i);
        delayR4.process (b);

        const float aL = (((tap (delayL3, outputTaps[7]) - tap (delayR3, outputTaps[9]))
                           + tap (delayL3, outputTaps[0]))
                          - tap (delayR2, extraTaps[0]))
                         - tap (delayR3, outputTaps[1]);
        const float bL = tap (delayL2, outputTaps[8]);
        const float cL = ((((((tap (delayL4, outputTaps[10])
                               + tap (ap2L.buffer1, ap2L.size1, ap2L.index1, extraTaps[4]))
                              + tap (ap2L.buffer2, ap2L.size2, ap2L.index2, extraTaps[6]))
                             - tap (ap2R.buffer2, ap2R.size2, ap2R.index2, extraTaps[8]))
                            + tap (ap3L.buffer1, ap3L.size1, ap3L.readIndex1, extraTaps[10]))
                           + tap (ap3L.buffer2, ap3L.size2, ap3L.index2, extraTaps[12]))
                          + tap (ap3L.buffer3, ap3L.size3, ap3L.index3, extraTaps[14]))
                         - tap (ap3R.buffer2, ap3R.size2, ap3R.index2, extraTaps[18]);
        const float dLtap = tap (delayL4, extraTaps[16]);

        const float aR = ((((tap (delayR3, outputTaps[1]) - tap (delayL3, outputTaps[3]))
                            + tap (delayR3, outputTaps[5]))
                           - tap (delayL4, outputTaps[6]))
                          - tap (delayL2, extraTaps[1]))
                         - tap (delayL3, extraTaps[3]);
        const float bR = tap (delayR2, outputTaps[2]);
        const float cR = ((((((tap (delayR4, outputTaps[4])
                               + tap (ap2R.buffer1, ap2R.size1, ap2R.index1, extraTaps[5]))
                              + tap (ap2R.buffer2, ap2R.size2, ap2R.index2, extraTaps[7]))
                             - tap (ap2L.buffer2, ap2L.size2, ap2L.index2, extraTaps[9]))
                            + tap (ap3R.buffer1, ap3R.size1, ap3R.readIndex1, extraTaps[11]))
                           + tap (ap3R.buffer2, ap3R.size2, ap3R.index2, extraTaps[13]))
                          + tap (ap3R.buffer3, ap3R.size3, ap3R.index3, extraTaps[15]))
                         - tap (ap3L.buffer2, ap3L.size2, ap3L.index2, extraTaps[19]);
        const float dRtap = tap (delayR4, extraTaps[17]);

        const float lateL = (float) ((((double) aL * 0.219 + (double) bL * 0.469) + (double) cL * 0.064)
                                     + (double) dLtap * 0.045);
        const float lateR = (float) ((((double) aR * 0.219 + (double) bR * 0.469) + (double) cR * 0.064)
                                     + (double) dRtap * 0.045);

        const float g2 = lfo2Lpf.process (lfo2.next() * lfo2Factor);
        const float oL = outCombL.buffer[outCombL.index];
        outCombL.buffer[outCombL.index] = lateL;
        if (++outCombL.index >= outCombL.size)
            outCombL.index = 0;
        const float oR = outCombR.buffer[outCombR.index];
        outCombR.buffer[outCombR.index] = lateR;
        if (++outCombR.index >= outCombR.size)
            outCombR.index = 0;
        const float yOutL = flushabnormal (g2 * oL + lateL);
        const float yOutR = flushabnormal (lateR - g2 * oR);

        const float wL = wetDelayL.process (outLpfL.process (yOutL));
        const float wR = wetDelayR.process (outLpfR.process (yOutR));

        const float qL = dryDelayL.process (inL[i]);
        outL[i] = flushabnormal ((wR * wet2 + wL * wet1) + qL * dryLevel);
        const float qR = dryDelayR.process (inR[i]);
        outR[i] = flushabnormal ((wR * wet1 + wL * wet2) + qR * dryLevel);
    }
}
} // namespace fv3
