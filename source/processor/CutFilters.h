#pragma once

#include "FilterKernels.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

// Second-order Butterworth cut with a ramped cut-off. One ramp serves all
// channels in turn: in a block of N samples channel 0 takes the next N ramp
// values and channel 1 the N after those.
class CutFilter
{
public:
    void prepare (double sampleRate, int numChannels);
    void setCutoff (float hz);
    void process (juce::AudioBuffer<float>& buffer);
    // first.process (buffer), then second.process (buffer); while neither glides,
    // in one loop, where the two filters' recurrences run side by side.
    static void processInSeries (CutFilter& first, CutFilter& second, juce::AudioBuffer<float>& buffer);

    // Set by the owner, already limited to 20..20000 Hz.
    juce::SmoothedValue<float> cutoff;

protected:
    using Design = std::array<float, 6>;

    ~CutFilter() = default;

private:
    virtual Design design (double rate, float hz) const = 0;
    bool takeSteadyTarget();

    float sampleRate = 44100.0f;
    float lastCutoff = 20000.0f;
    Biquad filter;
    std::vector<Biquad::State> states;
};

// High-pass.
class LoCutFilter final : public CutFilter
{
    Design design (double rate, float hz) const override;
};

// Low-pass.
class HiCutFilter final : public CutFilter
{
    Design design (double rate, float hz) const override;
};
