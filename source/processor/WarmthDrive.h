#pragma once

#include "HalfBandOversampler.h"

#include <juce_dsp/juce_dsp.h>

// The warmth curve at a steady gain, in place: tanh (0.15 |b| b + 0.85 b) of
// b = gain times each sample, with fastmath::tanh's bits.
void saturateSteady (float* samples, int numSamples, float gain);

// Soft saturation at twice the sample rate; bypassed completely at a drive of 0.1 or less.
class WarmthDrive
{
public:
    void prepare (double sampleRate, int samplesPerBlock, int numChannels);
    void setDrive (float amount);
    void process (juce::AudioBuffer<float>& buffer);

private:
    HalfBandOversampler oversampler;
    // Starts at the gain of no drive, so the first activation glides up from unity.
    juce::SmoothedValue<float> gain { 1.0f };
    bool active = false;
    int maxBlockSize = 0;
};
