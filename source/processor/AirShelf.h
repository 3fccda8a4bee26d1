#pragma once

#include "FilterKernels.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// High shelf at 10 kHz whose gain in dB glides one ramp step per stretch of
// stepLength samples, counted since prepare: about a second per glide at any
// rate, and the same whatever blocks the host sends.
class AirShelf
{
public:
    void prepare (double sampleRate, int numChannels);
    void setGainDb (float dB);
    void process (juce::AudioBuffer<float>& buffer);

    // Set by the owner once per block, 0..12 dB.
    juce::SmoothedValue<float> gainDb;

private:
    static constexpr int stepLength = 512;

    int stepPosition = 0; // samples into the current stretch
    float sampleRate = 44100.0f;
    float lastGainDb = 0.0f;
    Biquad filter;
    std::vector<Biquad::State> states;
};
