#pragma once

#include "allpassm.h"
#include "delay.h"
#include "filters.h"
#include "lfo.h"
#include "nested.h"
#include "noise.h"
#include "revbase.h"

namespace fv3
{
// Late reverb base: parameters, derived gains and the blocks of the
// figure-eight tank. The per-sample flow lives in progenitor2_f.
class progenitor_f : public revbase_f
{
public:
    progenitor_f();
    ~progenitor_f() override = default;

    void rescale() override;
    void mute() override;

    void updatedecay();

    void setrt60 (float value);
    void setdecay0 (float value);
    void setdecay1 (float value);
    void setdecay2 (float value);
    void setdecay3 (float value);
    void setdecayf (float value);

    void setdccutfreq (float value);
    float getdccutfreq() const { return dccutFreq; }
    void setinputdamp (float value);
    float getinputdamp() const { return inputDampFreq; }
    void setdamp (float value);
    float getdamp() const { return dampFreq; }
    void setbassfreq (float value);
    float getbassfreq() const { return bassFreq; }
    void setbassbw (float value);
    float getbassbw() const { return bassBw; }
    void setoutputlpf (float value);
    float getoutputlpf() const { return outputLpfFreq; }
    void setoutputlpfbw (float value);
    float getoutputlpfbw() const { return outputLpfBw; }

    void setdiffusion1 (float value);
    float getdiffusion1() const { return diffusion1; }
    void setdiffusion2 (float value);
    float getdiffusion2() const { return diffusion2; }
    void setdiffusion3 (float value);
    float getdiffusion3() const { return diffusion3; }
    void setdiffusion4 (float value);
    float getdiffusion4() const { return diffusion4; }

    void setlfo1freq (float value);
    float getlfo1freq() const { return lfo1Freq; }
    void setlfo1lpf (float value);
    float getlfo1lpf() const { return lfo1LpfFreq; }
    void setlfo1factor (float value);
    float getlfo1factor() const { return lfo1Factor; }
    void setlfo2freq (float value);
    float getlfo2freq() const { return lfo2Freq; }
    void setlfo2lpf (float value);
    float getlfo2lpf() const { return lfo2LpfFreq; }
    void setlfo2factor (float value);
    float getlfo2factor() const { return lfo2Factor; }
    void setoutcombdelay (float value);
    float getoutcombdelay() const { return outCombMs; }

    float rt60 = 2.0f;
    float decay0 = 0.237f;
    float dccutFreq = 5.0f;
    float inputDampFreq = 20000.0f;
    float dampFreq = 9000.0f;
    float bassFreq = 500.0f;
    float outputLpfFreq = 10000.0f;
    float outputLpfBw = 2.0f;
    float decay1 = 0.938f;
    float decay2 = 0.844f;
    float decay3 = 0.906f;
    float decayf = 1.0f;
    float diffusion1 = 0.375f;
    float diffusion2 = 0.312f;
    float diffusion3 = 0.406f;
    float diffusion4 = 0.25f;
    float lfo1Freq = 0.5f;
    float lfo1LpfFreq = 20.0f;
    float lfo1Factor = 0.5f;
    float lfo2Freq = 2.4f;
    float outCombMs = 22.0f;
    float lfo2LpfFreq = 12.0f;
    float lfo2Factor = 0.3f;
    float bassBw = 2.0f;
    float bassBoost = 0.1f;
    float loopGain = 0.0f;

    dccut_f dccutL, dccutR;
    iir_1st_f inputDampL, inputDampR;
    iir_1st_f dampL, dampR;
    biquad_f bassLpfL, bassLpfR;
    biquad_f outLpfL, outLpfR;
    delay_f delayL1, delayL2, delayL3, delayL4;
    delay_f delayR3, delayR1, delayR2, delayR4;
    allpassm_f apmL1, apmL2, apmR1, apmR2;
    allpass2_f ap2L, ap2R;
    allpass3_f ap3L, ap3R;
    lfo_f lfo1, lfo2;
    iir_1st_f lfo1Lpf, lfo2Lpf;
    comb_f outCombL, outCombR;
    int outputTaps[11] = {};
    // While the room glides, where the output taps read, on their way to outputTaps.
    glide outputReach[11];
    // While the room glides, loopGain and the blocks' decay gains g1, g2 and
    // g3 (see updatedecay), which the lengths' pace needs as they go.
    gainglide loopGainGlide, decayGlide[3];

protected:
    void settleroom() override;
    // The gains where their glides have got to, into the blocks.
    void gainsat (float progress);

private:
    void setlfofreq (lfo_f& lfo, float& stored, float value);
    void setgains (float loop, float g1, float g2, float g3);
    void settlegains();
};

// The late reverb: noise-modulated input chains with cross-fed tails in front
// of the progenitor_f tank, signed output taps and an output line mixed back
// in by LFO2.
//
// Its flow, and where each part lives (tests/fv3/LateReverbReference.cpp
// writes the same flow a sample at a time):
// - process cuts the input into runs of up to runLength samples, each ending
//   where a glide of the room or the initial delay arrives; processrun
//   (progenitor.cpp) takes a run while the room stands, glidepath
//   (glidepath.cpp) while it glides. Both start with front (progenitor.cpp):
//   the DC cuts and the run's noise and LFO1 values, which sweep the modulated
//   lines and move their feedback.
// - inputchains (progenitor.cpp): the ten modulated all-passes of each chain,
//   two stages of both chains at a time (allpassm_f's runs, allpassm.cpp),
//   then the tails (allpass_f's runs, delay.cpp).
// - tank (tank.cpp), a sub-run of up to tankRun samples at a time: the input
//   damping, each branch fed from the other's end through the diffuser and the
//   bass boost, then damping, modulated all-pass, delay, modulated all-pass,
//   delay, two-stage and three-stage nested all-passes (nested.h) with a delay
//   before each, and the end line. The blocks' steps are their own (filters.h,
//   allpassm.h, nested.h); tank.h reaches their lines through a stretch.
// - tankrun (tank.cpp): reads the output taps from the tank's lines, what they
//   held before the sub-run and what the tank wrote into them (tapsource and
//   tapread, tank.h), and hands them to the output stage.
// - outputstage (tank.cpp): sums the taps in four signed groups per side,
//   then the output line: a comb_f with no feedback, used as a plain delay,
//   whose output LFO2 (smoothed) scales before adding it back to the taps'
//   sum (LFO2 moves no read point); then the output low-pass, the wet and dry
//   delays (the initial delay, which glides on either path) and the mix.
class progenitor2_f : public progenitor_f
{
public:
    progenitor2_f();
    ~progenitor2_f() override = default;

    void rescale() override;
    void mute() override;
    void process (const float* inL, const float* inR, float* outL, float* outR, int n) override;

    void setchaindiffusion (float value);
    float getchaindiffusion() const { return chainDiffusion; }
    void setallpassfeedback (float value);
    float getallpassfeedback() const { return allpassFeedback; }
    void setnoisemod1 (float value) { noiseMod1 = value; }
    void setnoisemod2 (float value) { noiseMod2 = value; }
    void setcrossfeed (float value) { crossFeed = value; }
    void setdiffuser (float fc, float bw);

    float chainDiffusion = 0.78f;
    float noiseMod1 = 0.09f;
    float noiseMod2 = 0.06f;
    float allpassFeedback = 0.78f;
    float crossFeed = 0.4f;
    float diffuserFreq = 150.0f;
    float diffuserBw = 4.0f;
    biquad_f diffuserL, diffuserR;
    noise_f noise;
    allpassm_f chainL[10], chainR[10];
    allpass_f tailL[4], tailR[4];
    int extraTaps[20] = {};
    glide extraReach[20]; // as outputReach, for extraTaps

protected:
    void settleroom() override;

private:
    static constexpr int runLength = modsweep::maxRun;
    static constexpr int tankRun = 64;
    void processrun (const float* inL, const float* inR, float* outL, float* outR, int n);
    // A run's DC-cut input (left and right side by side into y) and, in sample
    // order, its noise and LFO1 drawn into the sweep g (gs, and gn = -gs) and
    // the feedback offset e (es, and en = -es).
    void front (const float* inL, const float* inR, int n, float* y, float* gs, float* gn, float* es, float* en);

    // What the tank takes from a run: the chains' ends, the tails, the noise's
    // feedback offsets and the located reads of the second modulated all-passes.
    struct tankfeed
    {
        const float *yL, *yR, *tL, *tR, *es, *en;
        const modsweep &l2, &r2;
    };
    // A run through the two input chains: y (left and right side by side) in
    // place, each stage's read moved by g and its feedback by e (both given with
    // either sign); the chains' ends into yL and yR, and their tails into t.
    struct chainrun
    {
        float *y, *yL, *yR, *tL, *tR;
        const float *gs, *gn, *es, *en;
    };
    void inputchains (const chainrun& r, int n);
    // Samples start .. start + m of a run, m no more than tankRun, through the
    // tank, its output taps and the output stage.
    void tankrun (const tankfeed& feed, int start, int m, const float* inL, const float* inR, float* outL, float* outR);
    struct tankwrites;
    // The tank's loop; what it writes into the lines that output taps read goes to w.
    void tank (const tankfeed& feed, int start, int m, tankwrites& w);
    // The sub-run's output taps, summed, through the output lines into the output.
    void outputstage (const float (*tapped)[tankRun], int start, int m, const float* inL, const float* inR, float* outL, float* outR);
    // n samples, no more than runLength, through the per-sample path a glide takes.
    void glidepath (const float* inL, const float* inR, float* outL, float* outR, int n);

    // False until a rescale has sized every line, and again while a rescale
    // that threw has left lengths and taps out of step: process then writes
    // silence instead of reading unsized or mismatched lines.
    bool ready = false;

    // Read positions of the current run for the modulated lines.
    modsweep chainUp, chainDown, spareL[2], spareR[2];
    modsweep tankL1, tankR1, tankL2own, tankR2own;
    modsweep nestedL, nestedR;
};
} // namespace fv3
