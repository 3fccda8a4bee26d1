#include "WarmthDrive.h"

#include "FastMath.h"

namespace
{
float saturate (float b)
{
    const auto s = b >= 0.0f ? 1.0f : -1.0f;
    return fastmath::tanh (s * b * b * 0.15f + b * 0.85f);
}
} // namespace

void WarmthDrive::prepare (double sampleRate, int samplesPerBlock, int numChannels)
{
    maxBlockSize = juce::jmax (1, samplesPerBlock);

    oversampling = std::make_unique<juce::dsp::Oversampling<float>> (
        (size_t) numChannels, 1, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
    oversampling->initProcessing ((size_t) maxBlockSize);

    gain.reset (sampleRate, 0.002);
    setDrive (0.0f);
}

void WarmthDrive::setDrive (float amount)
{
    const auto a = juce::jlimit (0.0f, 100.0f, amount);
    gain.setTargetValue (juce::Decibels::decibelsToGain (a * 12.0f / 100.0f));
    active = a > 0.1f;
}

void WarmthDrive::process (juce::AudioBuffer<float>& buffer)
{
    if (! active)
        return;

    const juce::dsp::AudioBlock<float> block (buffer);
    const auto numSamples = block.getNumSamples();
    const auto pieceSize = (size_t) maxBlockSize;

    // The oversampler's buffers hold only the prepared block size.
    for (size_t start = 0; start < numSamples; start += pieceSize)
    {
        auto piece = block.getSubBlock (start, juce::jmin (pieceSize, numSamples - start));
        auto up = oversampling->processSamplesUp (piece);

        for (size_t ch = 0; ch < up.getNumChannels(); ++ch)
        {
            auto* samples = up.getChannelPointer (ch);
            const auto n = up.getNumSamples();

            // A steady gain lets the loop vectorise.
            if (gain.isSmoothing())
            {
                for (size_t i = 0; i < n; ++i)
                    samples[i] = saturate (gain.getNextValue() * samples[i]);
            }
            else
            {
                const auto g = gain.getTargetValue();
                for (size_t i = 0; i < n; ++i)
                    samples[i] = saturate (g * samples[i]);
            }
        }

        oversampling->processSamplesDown (piece);
    }
}
