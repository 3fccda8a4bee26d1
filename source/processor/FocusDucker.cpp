#include "FocusDucker.h"

#include <cmath>

void FocusDucker::prepare (double newSampleRate, int, int numChannels)
{
    sampleRate = (float) newSampleRate;
    followers.resize ((size_t) juce::jmax (1, numChannels));

    for (auto& f : followers)
    {
        f.sampleRate = sampleRate;
        f.attack = std::exp (-1.0f / (sampleRate * 0.001f));
        f.release = std::exp (-1.0f / (sampleRate * 0.15f));
        f.envelope = 0.0f;
    }

    // The envelopes and the gain decay towards zero; keep them out of denormals for good.
    juce::FloatVectorOperations::disableDenormalisedNumberSupport();

    gain = 1.0f;
}

void FocusDucker::process (juce::AudioBuffer<float>& wet, const juce::AudioBuffer<float>& key)
{
    constexpr float smoothing = 0.995f;

    const auto numChannels = wet.getNumChannels();
    const auto numSamples = wet.getNumSamples();
    auto* const* wetChannels = wet.getArrayOfWritePointers();
    const auto* const* keyChannels = key.getArrayOfReadPointers();

    for (int i = 0; i < numSamples; ++i)
    {
        // The loudest key channel drives one gain for all wet channels.
        auto m = 0.0f;

        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto& f = followers[(size_t) ch];
            const auto x = std::abs (keyChannels[ch][i]);
            const auto c = x > f.envelope ? f.attack : f.release;
            f.envelope = (1.0f - c) * x + c * f.envelope;
            m = juce::jmax (m, f.envelope);
        }

        auto target = 1.0f;

        if (m > thresholdGain)
        {
            const auto over = juce::Decibels::gainToDecibels (m) - thresholdDb;
            // The quadratic part ends at 1.5 dB and the straight part starts at 3 dB;
            // the gain smoothing below turns that step into a glide.
            const auto k = over < 6.0f ? over * over / 24.0f : over - 3.0f;
            target = juce::Decibels::decibelsToGain (-k * (1.0f - 1.0f / ratio));
        }

        gain = target * (1.0f - smoothing) + gain * smoothing;

        for (int ch = 0; ch < numChannels; ++ch)
            wetChannels[ch][i] *= gain;
    }
}
