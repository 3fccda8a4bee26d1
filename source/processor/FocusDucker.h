#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// Peak level detector of one key channel; the owner derives the coefficients
// from time constants by exp (-1 / (ms * 0.001 * sampleRate)).
struct EnvelopeFollower
{
    float sampleRate = 44100.0f;
    float attack = 0.0f;
    float release = 0.0f;
    float envelope = 0.0f;
};

// Lowers the wet signal while the key (the dry input) is above the threshold.
class FocusDucker
{
public:
    void prepare (double sampleRate, int samplesPerBlock, int numChannels);
    void process (juce::AudioBuffer<float>& wet, const juce::AudioBuffer<float>& key);

    // Written by the owner before each process call.
    std::vector<EnvelopeFollower> followers;
    float thresholdDb = 0.0f;
    float thresholdGain = 1.0f;
    float ratio = 4.0f;
    float attackMs = 1.0f;

private:
    float sampleRate = 44100.0f;
    float gain = 1.0f;
};
