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
    // The oversampler's states are flushed near zero once per stretch of this
    // many samples, counted while the stage is active, whatever blocks the host sends.
    static constexpr int flushLength = 512;

    HalfBandOversampler oversampler;
    juce::SmoothedValue<float> gain;
    bool active = false;
    int maxBlockSize = 0;
    int flushPosition = 0; // samples into the current stretch
};
