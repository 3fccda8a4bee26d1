#pragma once

#include <juce_dsp/juce_dsp.h>

#include <memory>

// Soft saturation at twice the sample rate; bypassed completely at a drive of 0.1 or less.
class WarmthDrive
{
public:
    void prepare (double sampleRate, int samplesPerBlock, int numChannels);
    void setDrive (float amount);
    void process (juce::AudioBuffer<float>& buffer);

private:
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampling;
    // Starts at the gain of no drive, so the first activation glides up from unity.
    juce::SmoothedValue<float> gain { 1.0f };
    bool active = false;
    int maxBlockSize = 0;
};
