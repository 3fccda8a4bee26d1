#pragma once

#include "FilterKernels.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

// Second-order Butterworth cut with a ramped cut-off, one step per sample,
// which all channels take alike.
//
// While the cut-off stands still each channel runs a biquad. While it glides
// (or jumps) a channel runs the same response as a state-variable filter,
// whose state keeps its meaning when the cut-off moves; a biquad's state is
// tied to its coefficients and, reread with new ones every sample, can throw
// the output far above full scale.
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
    // The same response as a state-variable filter with trapezoidal
    // integrators, held as its band and low outputs.
    struct StateVariable
    {
        void step (double previous, double x, double newG);
        void shrink (double newG);

        double band = 0.0, low = 0.0;
        double g = 0.0; // tan (pi f / rate) of the last step
    };

    struct Channel
    {
        Biquad::State biquad; // while steady, at lastCutoff
        StateVariable glide;  // while gliding
        float input = 0.0f;   // the last sample in, where a glide takes over
        bool gliding = false;
    };

    virtual Design design (double rate, float hz) const = 0;
    // The response from the state-variable filter's outputs.
    virtual double mix (double input, double band, double low) const = 0;
    // Whether band and low are what the filter takes away (a lo-cut) rather
    // than what it lets through. A lo-cut whose cut-off falls shrinks them with
    // it: held at their level they would go on taking away, for milliseconds,
    // a band the lower cut-off lets through, and lift the output's peaks.
    virtual bool removesBandAndLow() const = 0;

    bool isSteady() const;
    double integratorGain (float hz) const;
    void glide (float* const* channels, int numChannels, int numSamples);
    void startGlide (Channel& c, double g) const;
    void endGlide (Channel& c) const;
    std::array<double, 2> responseToSilence (StateVariable s, double input) const;

    float sampleRate = 44100.0f;
    float lastCutoff = 20000.0f;
    Biquad filter;
    std::vector<Channel> states;
};

// High-pass.
class LoCutFilter final : public CutFilter
{
    Design design (double rate, float hz) const override;
    double mix (double input, double band, double low) const override;
    bool removesBandAndLow() const override;
};

// Low-pass.
class HiCutFilter final : public CutFilter
{
    Design design (double rate, float hz) const override;
    double mix (double input, double band, double low) const override;
    bool removesBandAndLow() const override;
};
