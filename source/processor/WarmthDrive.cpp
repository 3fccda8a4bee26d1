#include "WarmthDrive.h"

#include "FastMath.h"

namespace
{
float saturate (float b)
{
    const auto s = b >= 0.0f ? 1.0f : -1.0f;
    return fastmath::tanh (s * b * b * 0.15f + b * 0.85f);
}

// As juce::dsp::Oversampling takes a path's coefficients from its design.
template <typename Paths>
void takeDesign (Paths& paths, float transitionWidth, float stopbandDb)
{
    const auto design = juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod (transitionWidth, stopbandDb);
    size_t n = 0;

    for (int i = 0; i < design.directPath.size(); ++i)
        paths.alpha[n++] = design.directPath.getObjectPointer (i)->coefficients[0];
    // The delayed path's first section is the bare delay.
    for (int i = 1; i < design.delayedPath.size(); ++i)
        paths.alpha[n++] = design.delayedPath.getObjectPointer (i)->coefficients[0];

    jassert (n == paths.alpha.size());
}

template <size_t Size>
void flushNearZero (std::array<float, Size>& state)
{
    for (auto& s : state)
        juce::dsp::util::snapToZero (s);
}
} // namespace

void HalfBandOversampler::prepare (int numChannels, int newMaxSamples)
{
    // The first of juce::dsp::Oversampling's stages at maximum quality.
    takeDesign (up, 0.10f * 0.5f, -90.0f);
    takeDesign (down, 0.12f * 0.5f, -75.0f);

    maxSamples = newMaxSamples;
    upStates.assign ((size_t) numChannels, {});
    downStates.assign ((size_t) numChannels, {});
    delays.assign ((size_t) numChannels, 0.0f);
    upsampled.assign ((size_t) (numChannels * 2 * maxSamples), 0.0f);
}

float* HalfBandOversampler::getUpsampled (int channel)
{
    return upsampled.data() + channel * 2 * maxSamples;
}

// Two channels per loop: each cascade is bound by its own sample-to-sample latency.
void HalfBandOversampler::processUp (const float* const* input, int numChannels, int start, int numSamples)
{
    int ch = 0;
    for (; ch + 1 < numChannels; ch += 2)
        upChannels<2> (input + ch, ch, start, numSamples);
    for (; ch < numChannels; ++ch)
        upChannels<1> (input + ch, ch, start, numSamples);
}

void HalfBandOversampler::processDown (float* const* output, int numChannels, int start, int numSamples)
{
    int ch = 0;
    for (; ch + 1 < numChannels; ch += 2)
        downChannels<2> (output + ch, ch, start, numSamples);
    for (; ch < numChannels; ++ch)
        downChannels<1> (output + ch, ch, start, numSamples);
}

template <size_t Count>
void HalfBandOversampler::upChannels (const float* const* input, int first, int start, int numSamples)
{
    const auto paths = up;
    std::array<Paths<4, 3>::State, Count> s;
    std::array<float*, Count> out;
    for (size_t c = 0; c < Count; ++c)
    {
        s[c] = upStates[(size_t) first + c];
        out[c] = getUpsampled (first + (int) c);
    }

    for (int i = 0; i < numSamples; ++i)
        for (size_t c = 0; c < Count; ++c)
        {
            const auto x = input[c][start + i];
            out[c][2 * i] = paths.direct (s[c], x);
            out[c][2 * i + 1] = paths.delayed (s[c], x);
        }

    for (size_t c = 0; c < Count; ++c)
    {
        flushNearZero (s[c]);
        upStates[(size_t) first + c] = s[c];
    }
}

template <size_t Count>
void HalfBandOversampler::downChannels (float* const* output, int first, int start, int numSamples)
{
    const auto paths = down;
    std::array<Paths<3, 3>::State, Count> s;
    std::array<float, Count> delay;
    std::array<const float*, Count> in;
    for (size_t c = 0; c < Count; ++c)
    {
        s[c] = downStates[(size_t) first + c];
        delay[c] = delays[(size_t) first + c];
        in[c] = getUpsampled (first + (int) c);
    }

    for (int i = 0; i < numSamples; ++i)
        for (size_t c = 0; c < Count; ++c)
        {
            const auto directOut = paths.direct (s[c], in[c][2 * i]);
            output[c][start + i] = (delay[c] + directOut) * 0.5f;
            delay[c] = paths.delayed (s[c], in[c][2 * i + 1]);
        }

    for (size_t c = 0; c < Count; ++c)
    {
        flushNearZero (s[c]);
        downStates[(size_t) first + c] = s[c];
        delays[(size_t) first + c] = delay[c];
    }
}

void WarmthDrive::prepare (double sampleRate, int samplesPerBlock, int numChannels)
{
    maxBlockSize = juce::jmax (1, samplesPerBlock);
    oversampler.prepare (numChannels, maxBlockSize);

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

    const auto numChannels = juce::jmin (buffer.getNumChannels(), oversampler.getNumChannels());
    const auto numSamples = buffer.getNumSamples();
    auto* const* channels = buffer.getArrayOfWritePointers();

    // The oversampler's buffers hold only the prepared block size.
    for (int start = 0; start < numSamples; start += maxBlockSize)
    {
        const auto n = juce::jmin (maxBlockSize, numSamples - start);
        oversampler.processUp (channels, numChannels, start, n);

        // Every prepared channel takes its share of the gain ramp, as with JUCE's
        // oversampler, whose buffer holds them all.
        for (int ch = 0; ch < oversampler.getNumChannels(); ++ch)
        {
            auto* samples = oversampler.getUpsampled (ch);

            // A steady gain lets the loop vectorise.
            if (gain.isSmoothing())
            {
                for (int i = 0; i < 2 * n; ++i)
                    samples[i] = saturate (gain.getNextValue() * samples[i]);
            }
            else
            {
                const auto g = gain.getTargetValue();
                for (int i = 0; i < 2 * n; ++i)
                    samples[i] = saturate (g * samples[i]);
            }
        }

        oversampler.processDown (channels, numChannels, start, n);
    }
}
