#pragma once

#include "FilterKernels.h"
#include "fv3/earlyref.h"
#include "fv3/progenitor.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstdint>
#include <cstring>

// The reverb settings the processor hands to the engine once per block.
// A writer that wants the engine to apply them again raises changeCount.
struct ReverbSettings
{
    float earlySend = 1.0f;        // share of the early reflections sent into the late reverb, 0..1
    float earlyLvl = 1.0f;         // output level of the early reflections, linear 0..1
    float lateLvl = 1.0f;          // output level of the late reverb, linear 0..1
    float roomSize = 0.5f;         // 0..1
    float width = 1.0f;            // stereo width, 0..1
    float decay = 1.5f;            // seconds
    float diffusion = 0.6f;        // 0..0.95
    float preDelay = 0.0f;         // milliseconds
    float modRate = 0.2f;          // Hz
    float modDepth = 0.4f;         // 0..0.8, scales every modulation of the late reverb
    float dampingHiMult = 0.5f;    // attenuation of the upper damping band, 0..1
    float dampingLoMult = 0.25f;   // attenuation of the lower damping band, 0..1
    float dampingLoFreq = 200.0f;  // Hz, corner of the upper band's high-pass
    float dampingHiFreq = 6000.0f; // Hz, corner of the lower band's and the late input's low-pass
    std::uint32_t changeCount = 0;
};

static_assert (sizeof (ReverbSettings) == 15 * 4, "ReverbSettings must have no padding for bitwise comparison");

// Bitwise: a record equals its own copy even when it holds a NaN.
inline bool operator== (const ReverbSettings& a, const ReverbSettings& b) noexcept
{
    return std::memcmp (&a, &b, sizeof (ReverbSettings)) == 0;
}

inline bool operator!= (const ReverbSettings& a, const ReverbSettings& b) noexcept
{
    return ! (a == b);
}

// Turns the filtered input into the wet signal: the early reflections, sent
// into the late reverb through a low-pass, and the late reverb split into two
// damped bands, mixed with ramped levels and clipped. Stereo only.
class ReverbEngine
{
public:
    ReverbEngine();

    void prepare (double newSampleRate);
    // Reads and writes channels 0 and 1; inputs must not alias outputs.
    void process (const float* const* inputs, float* const* outputs, int numSamples);
    // Clears both reverbs' signal state and starts their modulation and the
    // ramps over, as after prepare: what follows renders as a fresh engine would.
    void reset();

    // Written by the owner between process calls.
    ReverbSettings settings;

private:
    friend struct ReverbEngineProbe;

    static constexpr int chunkSize = 1024;
    // The late reverb's own amounts of its two LFOs, which the depth scales.
    static constexpr float lfo1Amount = 0.5f, lfo2Amount = 0.3f;

    void applySettings();
    void updateDampingFilters();
    // Samples for which a reverb's input and output have stayed quiet, counted
    // in whole stretches; a second's worth puts it to sleep.
    struct Quiet
    {
        int samples = 0;
        bool loudInStretch = false;
    };

    void runOrSleep (fv3::revbase_f& reverb, Quiet& quiet, const float* inL, const float* inR, float* outL,
                     float* outR, int k, bool stretchEnds) const;
    static fv3::stereo clipSamples (fv3::stereo x);
    static float modulationScale (float depth);

    fv3::earlyref_f earlyReflections;
    fv3::progenitor2_f lateReverb;
    // One design for both channels; a state per channel.
    FirstOrderFilter preLate, lateHigh, lateLow;
    std::array<float, 2> preLateState {}, lateHighState {}, lateLowState {};
    float highGain = 1.0f, lowGain = 1.0f;
    float earlyBuffer[2][chunkSize] {};
    float lateBuffer[2][chunkSize] {};
    double sampleRate = 48000.0;
    ReverbSettings lastApplied;
    juce::SmoothedValue<float> earlySendRamp, earlyLevelRamp, lateLevelRamp, crossRamp, modRateRamp;

    // Until both reverbs are sized, and after a reallocation failed part-way,
    // their lengths and taps may disagree: they must not process then.
    bool reverbsSized = false;

    Quiet earlyQuiet, lateQuiet;

    // Where the current stretch of chunkSize samples has got to, counted since
    // prepare or reset. Chunks end where stretches do, and what steps once per
    // chunk steps there, so the host's block sizes do not show in the output.
    int stretchPosition = 0;
};
