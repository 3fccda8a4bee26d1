/*
 * Applies a 10 kHz high shelf to every channel. Coefficients are recomputed only at the start of
 * each 512-sample stretch, and only when the smoothed gain has moved.
 */
#include "AirShelf.h"

#include "DesignLimit.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>

namespace
{
constexpr float shelfFrequency = 10000.0f;
constexpr float shelfQ = 0.7071f;
}

void AirShelf::prepare (double newSampleRate, int numChannels)
{
    sampleRate = (float) newSampleRate;
    // Keeps at least one state even for zero channels; each channel has its own filter memory.
    states.assign ((size_t) juce::jmax (1, numChannels), {});

    // A 0.002 s ramp is 88 steps at 44.1 kHz. At one step per 512 samples that is about 45,000
    // samples, roughly a second.
    gainDb.reset (newSampleRate, 0.002);
    gainDb.setCurrentAndTargetValue (0.0f);
    setGainDb (0.0f);
    stepPosition = 0;
}

void AirShelf::setGainDb (float dB)
{
    const auto frequency = limitBelowNyquist (shelfFrequency, sampleRate);
    filter.c = normaliseDesign (juce::dsp::IIR::ArrayCoefficients<float>::makeHighShelf (
        (double) sampleRate, frequency, shelfQ, juce::Decibels::decibelsToGain (dB)));
}

void AirShelf::process (juce::AudioBuffer<float>& buffer)
{
    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();
    auto* const* channels = buffer.getArrayOfWritePointers();

    for (int start = 0, n = 0; start < numSamples; start += n)
    {
        if (stepPosition == 0)
        {
            const auto v = gainDb.getNextValue();
            if (v != lastGainDb)
            {
                lastGainDb = v;
                setGainDb (v);
            }
        }

        // Ends each chunk at a stretch boundary, so gain changes land at the same sample positions
        // whatever the block size.
        n = std::min (numSamples - start, stepLength - stepPosition);
        int ch = 0;
        // Channels go through the two-channel overload in pairs, and an odd last channel runs
        // alone.
        for (; ch + 1 < numChannels; ch += 2)
            filter.process (states[(size_t) ch], states[(size_t) ch + 1], channels[ch] + start, channels[ch + 1] + start, n);
        for (; ch < numChannels; ++ch)
            filter.process (states[(size_t) ch], channels[ch] + start, n);

        stepPosition = (stepPosition + n) % stepLength;
    }
}
