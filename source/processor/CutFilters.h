#pragma once

#include <juce_dsp/juce_dsp.h>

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

    // Set by the owner, already limited to 20..20000 Hz.
    juce::SmoothedValue<float> cutoff;

protected:
    using Coefficients = juce::dsp::IIR::Coefficients<float>;

    ~CutFilter() = default;

private:
    virtual Coefficients::Ptr design (double rate, float hz) const = 0;

    float sampleRate = 44100.0f;
    float lastCutoff = 20000.0f;
    std::vector<juce::dsp::IIR::Filter<float>> filters;
};

// High-pass.
class LoCutFilter final : public CutFilter
{
    Coefficients::Ptr design (double rate, float hz) const override;
};

// Low-pass.
class HiCutFilter final : public CutFilter
{
    Coefficients::Ptr design (double rate, float hz) const override;
};
