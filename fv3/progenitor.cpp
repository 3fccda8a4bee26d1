/*
 * Runs a stereo reverb: progenitor_f scales its line lengths from sample counts at a fixed base
 * rate, derives per-pass decay gains from rt60, and clamps filter settings before passing them to
 * matching left and right filters, while progenitor2_f adds ten-stage input chains, four-stage
 * tails and extra output taps. Every setter stores its value and recomputes coefficients, so
 * rescale re-runs them after a rate change; when rerooming is set, only lengths and gains move.
 * process cuts each block into runs that take either the glide path or processrun. processrun
 * calls front for the DC cut and the modulation values, then inputchains, then the tank in chunks
 * of tankRun. The ready flag keeps process silent while rescale is resizing the lines.
 */
#include "progenitor.h"

#include "lanes.h"
#include "tank.h"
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
// setlfofreq uses this to turn a frequency per sample into a phase step in radians.
constexpr double twoPi = 6.283185307179586;

// The eleven output tap lengths at baseRate; rescale places outputTaps[0..10] from them in the
// same order.
constexpr int outputTapLengths[11] = { 276, 468, 625, 312, 8, 24, 36, 40, 1, 192, 1572 };

// One length per chain stage at baseRate; stage k of each chain gets entry k.
constexpr int chainLengthsL[10] = { 617, 535, 434, 347, 218, 162, 144, 122, 109, 74 };
constexpr int chainLengthsR[10] = { 603, 547, 416, 364, 236, 162, 140, 131, 111, 79 };
// The modulation room shared by every chain stage; it scales with the processing rate, not the
// scaled one.
constexpr int chainModLength = 10;
// The four tail stages on each side, sized in the same order.
constexpr int tailLengthsL[4] = { 430, 341, 264, 174 };
constexpr int tailLengthsR[4] = { 447, 324, 247, 191 };
// The twenty extra taps, placed in order by progenitor2_f::rescale.
constexpr int extraTapLengths[20] = { 110, 790, 2, 189, 121, 10, 480, 359, 103, 30,
                                      26, 10, 780, 109, 1200, 1310, 780, 10, 310, 800 };
} // namespace

// Each setter both stores a field and pushes coefficients into the filters, so passing the
// defaults through them makes the filters agree with the fields from the start.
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
    // The initial delay is kept in milliseconds, so setting it again converts it to samples at the
    // current rate.
    setinitialdelayms (getinitialdelayms());

    // c follows the scaled rate (the room's size) and d the processing rate; a scaled rate of
    // 68250 gives c = 2, so the first line becomes primelength (239, 2).
    const float c = getscaledfs() / baseRate;
    const float d = getprocessfs() / baseRate;

    // The modulation room follows the processing rate only, so scaling the room leaves the depth
    // of the sweep unchanged in time.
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
        placetap (outputTaps[i], outputReach[i], scaledlength (outputTapLengths[i], c));

    // Runs before the early return, so the gains follow a new room even while rerooming.
    updatedecay();
    // A new room in a reverb with sound in it changes nothing else: the rest
    // follows the rate, which has not moved.
    if (rerooming)
        return;
    // These coefficients depend on the processing rate, so they are computed again from the stored
    // values.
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

// Ends every glide at once: each line jumps to its target length, each output tap to its target
// reach, and the gains follow.
void progenitor_f::settleroom()
{
    for (auto* line : { &delayL1, &delayL2, &delayL3, &delayL4, &delayR3, &delayR1, &delayR2, &delayR4 })
        line->settle();
    for (auto* line : { &apmL1, &apmL2, &apmR1, &apmR2 })
        line->settle();
    ap2L.settle();
    ap2R.settle();
    ap3L.settle();
    ap3R.settle();
    for (auto& reach : outputReach)
        reach.set (reach.target);
    // Comes last, so the gains match the lengths just settled.
    settlegains();
}

// Snaps each gain glide to its target and applies the targets directly, skipping the rerooming and
// roomGlide check in updatedecay.
void progenitor_f::settlegains()
{
    for (auto* gain : { &loopGainGlide, &decayGlide[0], &decayGlide[1], &decayGlide[2] })
        gain->set (gain->target);
    setgains (loopGainGlide.target, decayGlide[0].target, decayGlide[1].target, decayGlide[2].target);
}

void progenitor_f::mute()
{
    // The taps and gains snap to their targets before the state is cleared, so no glide is left
    // halfway once the reverb restarts from silence.
    revbase_f::mute();
    for (auto& reach : outputReach)
        reach.set (reach.target);
    settlegains();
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
    // t0 and t1 are decay times per room factor; t1 stretches rt60 by decayf for the three
    // diffuser gains.
    const float t0 = flushabnormal (rt60 / getroomfactor());
    const float t1 = flushabnormal ((rt60 * decayf) / getroomfactor());
    // 10^(log10 (c) / t) is c to the power 1/t: with c = 0.001 and t = 2 it gives 10^-1.5, about
    // 0.032; c = 1 gives 1 for any t.
    const auto gain = [] (float coefficient, float t) {
        return std::pow (10.0f, std::log10 (coefficient) / t);
    };

    // Each branch adds bassBoost of its low-passed input back in. Past a gain
    // of 1 / (1 + bassBoost) the low end would come round louder on every pass
    // (long decays in small rooms) and never die; the bass low-pass and the
    // diffuser never lift a frequency, so this bound keeps every one below unity.
    const float loop = std::min (gain (decay0, t0), 1.0f / (1.0f + std::abs (bassBoost)));
    // g1, g2 and g3 all use t1; only the loop gain uses t0 and the bassBoost bound (with bassBoost
    // 0.1, at most 1 / 1.1, about 0.909).
    const float g1 = gain (decay1, t1);
    const float g2 = gain (decay2, t1);
    const float g3 = gain (decay3, t1);

    // In a room that glides, each pass round the loop takes the gain of the
    // lengths it has now; the glide path sets them as it goes.
    placegain (loopGainGlide, loop);
    placegain (decayGlide[0], g1);
    placegain (decayGlide[1], g2);
    placegain (decayGlide[2], g3);
    // While rerooming or gliding, only the glide targets move; gainsat or settlegains applies them
    // later.
    if (! rerooming && ! roomGlide.running())
        setgains (loop, g1, g2, g3);
}

void progenitor_f::setgains (float loop, float g1, float g2, float g3)
{
    loopGain = loop;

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

void progenitor_f::gainsat (float progress)
{
    // Reads each gain glide at the same progress as the lengths, so each pass takes the gain of
    // the room it is in at that moment.
    setgains (loopGainGlide.at (progress), decayGlide[0].at (progress), decayGlide[1].at (progress), decayGlide[2].at (progress));
}

// This setter and the five after it each store one input and derive all four gains again.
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
    // The clamped value is the one stored, so rescale passes the clamped frequency, not the one
    // first asked for.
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
    // A bandwidth of zero or less becomes 1.
    bassBw = value <= 0.0f ? 1.0f : value;
    bassLpfL.setlpf (bassFreq, bassBw, getprocessfs());
    bassLpfR.setlpf (bassFreq, bassBw, getprocessfs());
}

void progenitor_f::setoutputlpf (float value)
{
    // A cap stricter than Nyquist: at 48000 Hz the cutoff is held to 19200 Hz before limitnyquist
    // applies.
    const double limit = (double) getprocessfs() / 2.5;
    if ((double) value > limit)
        value = (float) limit;
    outputLpfFreq = limitnyquist (value);
    outLpfL.setlpf (outputLpfFreq, outputLpfBw, getprocessfs());
    outLpfR.setlpf (outputLpfFreq, outputLpfBw, getprocessfs());
}

void progenitor_f::setoutputlpfbw (float value)
{
    // A negative bandwidth becomes 0.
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
    // Each LFO turns by the angle w per sample: 1 Hz at 48000 Hz gives w = 2π / 48000, about
    // 1.31e-4 rad.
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
    // Clamped to [0, 1]; lfo2Factor below is clamped the same way.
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
    // Milliseconds to samples: at 48000 Hz, perMs is 48, so 10 ms becomes primelength (10, 48).
    const float perMs = (float) ((double) getprocessfs() * 0.001);
    const int length = primelength (outCombMs, perMs);
    // The output lines follow the rate only: they never glide.
    keepline (outCombL, length);
    keepline (outCombR, length);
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
    // process writes silence while ready is false, so no run reads lines that are being resized.
    ready = false;
    progenitor_f::rescale();

    // b follows the scaled rate and c the processing rate, as c and d do in the base rescale.
    const float b = getscaledfs() / baseRate;
    const float c = getprocessfs() / baseRate;

    const int mod = primelength (chainModLength, c);
    for (int k = 0; k < 10; ++k)
    {
        sizeline (chainL[k], primelength (chainLengthsL[k], b), mod);
        sizeline (chainR[k], primelength (chainLengthsR[k], b), mod);
    }
    for (int k = 0; k < 20; ++k)
        placetap (extraTaps[k], extraReach[k], scaledlength (extraTapLengths[k], b));
    for (int j = 0; j < 4; ++j)
    {
        sizeline (tailL[j], primelength (tailLengthsL[j], b));
        sizeline (tailR[j], primelength (tailLengthsR[j], b));
    }
    // A new room leaves the feedback and diffuser settings as they are: they do not depend on the
    // room.
    if (rerooming)
    {
        ready = true;
        return;
    }

    setchaindiffusion (chainDiffusion);
    setallpassfeedback (allpassFeedback);
    // The diffuser's all-pass coefficients depend on the processing rate.
    setdiffuser (diffuserFreq, diffuserBw);
    ready = true;
}

void progenitor2_f::settleroom()
{
    progenitor_f::settleroom();
    for (auto* chain : { chainL, chainR })
        for (int k = 0; k < 10; ++k)
            chain[k].settle();
    for (auto* tail : { tailL, tailR })
        for (int j = 0; j < 4; ++j)
            tail[j].settle();
    for (auto& reach : extraReach)
        reach.set (reach.target);
}

void progenitor2_f::mute()
{
    progenitor_f::mute();
    for (auto& reach : extraReach)
        reach.set (reach.target);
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

// The chain stages take the negated diffusion, while the tails take allpassFeedback unchanged.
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
    // An empty block does nothing; an unready reverb writes zeros without touching its state.
    if (n <= 0)
        return;
    if (! ready)
    {
        std::fill (outL, outL + n, 0.0f);
        std::fill (outR, outR + n, 0.0f);
        return;
    }

    silent = false;
    for (int offset = 0; offset < n;)
    {
        // A room that glides takes its own path up to where it, or the
        // initial delay, arrives; the output stage takes the initial delay's
        // glide on either path.
        const int m = glidespan (std::min (runLength, n - offset));
        if (roomGlide.running())
            glidepath (inL + offset, inR + offset, outL + offset, outR + offset, m);
        else
            processrun (inL + offset, inR + offset, outL + offset, outR + offset, m);
        // Moves the running glides on by the m samples just produced.
        glided (m);
        offset += m;
    }
}

void progenitor2_f::front (const float* inL, const float* inR, int n, float* y, float* gs, float* gn, float* es, float* en)
{
    // Copies in locals, as the stores below could otherwise alias their state;
    // the DC cuts side by side.
    auto cut = join (dccutL, dccutR);
    // The LFO phase and smoother are worked on as copies and written back after the loop.
    lfo_f::phasor lfo = lfo1.start();
    iir_1st_f smoother = lfo1Lpf;
    const float mod1 = noiseMod1, mod2 = noiseMod2, factor = lfo1Factor;
    // A run has at least one sample (which the compiler cannot see for itself).
    for (int i = 0;;)
    {
        cut.process (stereo::of (inL[i], inR[i])).store (y + 2 * i);

        // One noise sample per output sample drives both the line modulation g (scaled by mod1)
        // and the offset e (scaled by mod2).
        const float z = noise.next();
        const float v = lfo1.next (lfo);
        // The modulated lines read inside their buffers only for |g| <= 1;
        // the noise term or a fast smoother could carry g past that.
        gs[i] = std::clamp (smoother.process ((v + z * mod1) * factor), -1.0f, 1.0f);
        // The mirrored sides take the opposite sign, so the two sides are modulated against each
        // other.
        gn[i] = -gs[i];
        es[i] = z * mod2;
        en[i] = -es[i];
        if (++i == n)
            break;
    }
    // Writes the DC cuts' state back, so the next run continues where this one stopped.
    split (cut, dccutL, dccutR);
    lfo1.stop (lfo);
    lfo1Lpf = smoother;
}

void progenitor2_f::processrun (const float* inL, const float* inR, float* outL, float* outR, int n)
{
    // The input chains and tails only feed forward, so each stage takes the
    // whole run in turn; the modulation values are drawn first, in sample order.
    float y[2 * runLength];
    float gs[runLength], gn[runLength], es[runLength], en[runLength];
    front (inL, inR, n, y, gs, gn, es, en);

    float yL[runLength], yR[runLength], tL[runLength], tR[runLength];
    inputchains ({ y, yL, yR, tL, tR, gs, gn, es, en }, n);

    tankL1.locate (apmL1, gs, n);
    tankR1.locate (apmR1, gn, n);
    // apmL2 is modulated by gn like apmR1, so it reuses tankR1's run when that fits; tankR2 reuses
    // tankL1's gs run in the same way.
    const auto& tankL2 = tankR1.fits (apmL2) ? tankR1 : (tankL2own.locate (apmL2, gn, n), tankL2own);
    const auto& tankR2 = tankL1.fits (apmR2) ? tankL1 : (tankR2own.locate (apmR2, gs, n), tankR2own);
    nestedL.locate (ap3L, gs, n);
    nestedR.locate (ap3R, gn, n);

    for (int start = 0; start < n;)
    {
        // The tank feeds back on itself, so it moves in chunks of at most tankRun samples.
        const int m = std::min (n - start, tankRun);
        tankrun ({ yL, yR, tL, tR, es, en, tankL2, tankR2 }, start, m, inL, inR, outL, outR);
        start += m;
    }
}

void progenitor2_f::inputchains (const chainrun& r, int n)
{
    const float *gs = r.gs, *gn = r.gn, *es = r.es, *en = r.en;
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
    // Left and right weights and offsets are interleaved per sample, matching y's layout of one
    // stereo pair per sample.
    tank::interleave (chainUp.weight, chainUp.weight, upUp, n);
    tank::interleave (chainDown.weight, chainUp.weight, downUp, n);
    tank::interleave (es, es, esEs, n);
    tank::interleave (es, en, esEn, n);
    const auto stage = [&] (int k) -> allpassm_f::pairrun
    {
        const bool odd = k % 2 != 0;
        const modsweep& shared = odd ? chainUp : chainDown;
        // Spares are indexed by k % 2, so the even and odd stages of one pair, both built before
        // either runs, never overwrite each other's run.
        const modsweep& wl = located (chainL[k], shared, odd ? gs : gn, spareL[k % 2]);
        const modsweep& wr = located (chainR[k], chainUp, gs, spareR[k % 2]);
        const float* weight = odd ? upUp : downUp;
        // When either side is off the shared run, its weights are interleaved again into the spare
        // array for this parity.
        if (&wl != &shared || &wr != &chainUp)
        {
            tank::interleave (wl.weight, wr.weight, spareWeights[k % 2], n);
            weight = spareWeights[k % 2];
        }
        return { r.y, wl, wr, weight, odd ? esEs : esEn };
    };
    // Each even stage with the odd one after it, their arrays in fours.
    float weights[4 * runLength], spareWeightQuad[4 * runLength], offsets[4 * runLength];
    int reads[4 * runLength], spareReads[4 * runLength];
    // These quad arrays assume the shared runs: chainDown and chainUp for an even stage, chainUp
    // on both sides for an odd one.
    allpassm_f::infours (chainDown.weight, chainUp.weight, chainUp.weight, chainUp.weight, n, weights);
    allpassm_f::placereads (chainDown, chainUp, chainUp, chainUp, n, reads);
    // Offsets in the same order: es and en for an even stage, es and es for an odd one, matching
    // esEn and esEs.
    allpassm_f::infours (es, en, es, es, n, offsets);
    for (int k = 0; k < 10; k += 2)
    {
        const allpassm_f::pairrun even = stage (k), odd = stage (k + 1);
        allpassm_f::quadrun quad { weights, offsets, reads };
        // If any of the four lines sits on a spare run, the weights and read positions are rebuilt
        // for this pair only.
        if (&even.wa != &chainDown || &even.wb != &chainUp || &odd.wa != &chainUp || &odd.wb != &chainUp)
        {
            allpassm_f::infours (even.wa.weight, even.wb.weight, odd.wa.weight, odd.wb.weight, n, spareWeightQuad);
            allpassm_f::placereads (even.wa, even.wb, odd.wa, odd.wb, n, spareReads);
            quad = { spareWeightQuad, offsets, spareReads };
        }
        // Runs stages k and k + 1 of both chains together over the whole run.
        allpassm_f::process (chainL[k], chainR[k], chainL[k + 1], chainR[k + 1], even, odd, quad, n);
    }

    // The tails take a copy of each chain's end; only the cross-feed hears them.
    for (int i = 0; i < n; ++i)
    {
        // yL and yR keep the chains' output for what follows, while tL and tR are copies that the
        // tails process in place.
        r.yL[i] = r.tL[i] = r.y[2 * i];
        r.yR[i] = r.tR[i] = r.y[2 * i + 1];
    }
    allpass_f* const left[] = { &tailL[0], &tailL[1], &tailL[2], &tailL[3] };
    allpass_f* const right[] = { &tailR[0], &tailR[1], &tailR[2], &tailR[3] };
    // All four tail stages on each side run over the whole run in one call.
    allpass_f::process (left, r.tL, n);
    allpass_f::process (right, r.tR, n);
}

} // namespace fv3
