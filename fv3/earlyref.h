#pragma once

#include "delay.h"
#include "delayline.h"
#include "filters.h"
#include "revbase.h"

#include <memory>

namespace fv3
{
// Early reflections: 18 taps per channel from a multi-tap line, plus a cross
// path that sends each channel, delayed and diffused, into the other.
class earlyref_f : public revbase_f
{
public:
    static constexpr int tableTaps = 18;

    earlyref_f();
    ~earlyref_f() override;

    void rescale() override;
    void mute() override;
    // Writes silence while no reflection table is installed.
    void process (const float* inL, const float* inR, float* outL, float* outR, int n) override;

    // Tap times in seconds, linear gains.
    void loadReflection (const float* timesL, const float* gainsL, const float* timesR, const float* gainsR, int nL, int nR);
    void loadpreset (int number);
    void freetaps();
    void setdiffuser1 (float fc, float bw);
    void setdiffuser2 (float fc, float bw);
    void setlrdelay (float ms);
    void setoutputlpf (float hz);
    void setoutputhpf (float hz);

protected:
    delayline_f tapLineL, tapLineR;
    delay_f crossDelayL, crossDelayR;
    biquad_f diffuser1L, diffuser2L, diffuser1R, diffuser2R;
    iir_1st_f outputLpfL, outputLpfR;
    iir_1st_f outputHpfL, outputHpfR;
    int preset = 0;
    int tapCountL = 0, tapCountR = 0;
    int crossDelay = 0;
    float diffuser1Freq = 0.0f, diffuser1Bw = 0.0f;
    float diffuser2Freq = 0.0f, diffuser2Bw = 0.0f;
    float lpfFreq = 0.0f;
    float hpfFreq = 0.0f;
    std::unique_ptr<float[]> gainL, gainR;
    std::unique_ptr<float[]> delayL, delayR; // tap distances in samples, truncated when read
    // While the room glides, where the preset's taps read (fractional), on
    // their way to delayL and delayR truncated.
    glide reachL[tableTaps], reachR[tableTaps];

private:
    void setcrossdelay (int samples);
    // Once reserved: the preset's taps moved to the current room within the
    // tables and lines there are, with nothing allocated or muted, so the
    // reflections ring on (and glide there, in a reverb with sound in it).
    void movetaps();
    void settleroom() override;
};
} // namespace fv3
