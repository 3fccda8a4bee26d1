#pragma once

// Test signals in JUCE's audio buffers, the shape the processor and its stages take.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <random>

// Uniform noise within ±level, one channel after the other.
inline juce::AudioBuffer<float> makeNoise (int numSamples, float level, unsigned seed = 1, int channels = 2)
{
    juce::AudioBuffer<float> b (channels, numSamples);
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> dist (-level, level);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            b.setSample (ch, i, dist (random));
    return b;
}

inline juce::AudioBuffer<float> makeSilence (int numSamples, int channels = 2)
{
    juce::AudioBuffer<float> b (channels, numSamples);
    b.clear();
    return b;
}

// A full-scale click at `at` on both channels.
inline juce::AudioBuffer<float> makeImpulse (int numSamples, int at = 0)
{
    auto b = makeSilence (numSamples);
    b.setSample (0, at, 1.0f);
    b.setSample (1, at, 1.0f);
    return b;
}

inline double energy (const juce::AudioBuffer<float>& b, int from, int to)
{
    double sum = 0.0;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = from; i < to; ++i)
            sum += (double) b.getSample (ch, i) * b.getSample (ch, i);
    return sum;
}

inline bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (ch, i)))
                return false;
    return true;
}
