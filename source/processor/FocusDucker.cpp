#include "FocusDucker.h"

#include "FastMath.h"

#include <algorithm>
#include <cmath>

namespace
{
using fastmath::select;

// juce::Decibels' conversions, -100 dB standing for silence, with our own log10
// and 10^x; written with select so that a loop of them vectorises.
float gainToDecibels (float gain)
{
    const auto dB = fastmath::log10 (gain) * 20.0f;
    return select (gain > 0.0f, select (-100.0f < dB, dB, -100.0f), -100.0f);
}

float decibelsToGain (float dB)
{
    return select (dB > -100.0f, fastmath::exp10 (dB * 0.05f), 0.0f);
}

// One step of a follower whose envelope is held in a local.
float follow (const EnvelopeFollower& f, float& envelope, float x)
{
    const auto a = std::abs (x);
    const auto c = a > envelope ? f.attack : f.release;
    envelope = (1.0f - c) * a + c * envelope;
    return envelope;
}
} // namespace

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
    constexpr int chunkSize = 256;

    const auto numChannels = wet.getNumChannels();
    const auto numSamples = wet.getNumSamples();
    auto* const* wetChannels = wet.getArrayOfWritePointers();
    const auto* const* keyChannels = key.getArrayOfReadPointers();

    // In three passes per chunk, each sample's arithmetic as in a single one: the
    // gain targets between the two recurrences form a loop that vectorises.
    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const auto n = std::min (chunkSize, numSamples - start);

        // The loudest key channel drives one gain for all wet channels.
        float level[chunkSize];
        std::fill_n (level, n, 0.0f);

        // Two channels per loop: each envelope is bound by its own sample-to-sample latency.
        int ch = 0;
        for (; ch + 1 < numChannels; ch += 2)
        {
            auto& f0 = followers[(size_t) ch];
            auto& f1 = followers[(size_t) ch + 1];
            const auto* x0 = keyChannels[ch] + start;
            const auto* x1 = keyChannels[ch + 1] + start;
            auto e0 = f0.envelope, e1 = f1.envelope;

            for (int i = 0; i < n; ++i)
                level[i] = juce::jmax (juce::jmax (level[i], follow (f0, e0, x0[i])), follow (f1, e1, x1[i]));

            f0.envelope = e0;
            f1.envelope = e1;
        }

        for (; ch < numChannels; ++ch)
        {
            auto& f = followers[(size_t) ch];
            const auto* x = keyChannels[ch] + start;
            auto e = f.envelope;

            for (int i = 0; i < n; ++i)
                level[i] = juce::jmax (level[i], follow (f, e, x[i]));

            f.envelope = e;
        }

        float target[chunkSize];

        // At or below the threshold the target is 1 whatever the level: a chunk
        // that stays there (always, with no strength) skips the curve.
        bool anyAbove = false;
        for (int i = 0; i < n; ++i)
            anyAbove |= level[i] > thresholdGain;

        // With the gain at 1 and every target 1, each step gives exactly 1 again
        // (1 - 0.995 is exact, and so is its sum with 0.995): the wet signal
        // stays as it is.
        if (! anyAbove && gain == 1.0f)
            continue;

        if (! anyAbove)
            std::fill_n (target, n, 1.0f);
        else
            for (int i = 0; i < n; ++i)
            {
                const auto over = gainToDecibels (level[i]) - thresholdDb;
                // The quadratic part ends at 1.5 dB and the straight part starts at 3 dB;
                // the gain smoothing below turns that step into a glide.
                const auto k = select (over < 6.0f, over * over / 24.0f, over - 3.0f);
                target[i] = select (level[i] > thresholdGain, decibelsToGain (-k * (1.0f - 1.0f / ratio)), 1.0f);
            }

        // In a local, as the stores to the wet channels could otherwise reach it.
        auto g = gain;

        // The gains first, then each channel times them in a vectorised loop.
        for (int i = 0; i < n; ++i)
        {
            g = target[i] * (1.0f - smoothing) + g * smoothing;
            target[i] = g;
        }

        for (int ch = 0; ch < numChannels; ++ch)
            juce::FloatVectorOperations::multiply (wetChannels[ch] + start, target, n);

        gain = g;
    }
}
