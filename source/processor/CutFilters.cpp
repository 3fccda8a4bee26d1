#include "CutFilters.h"

#include "DesignLimit.h"

#include <juce_dsp/juce_dsp.h>

namespace
{
constexpr float butterworthQ = 0.7071f;
constexpr float preparedCutoff = 20000.0f;
using Designs = juce::dsp::IIR::ArrayCoefficients<float>;
}

void CutFilter::prepare (double newSampleRate, int numChannels)
{
    sampleRate = (float) newSampleRate;
    states.assign ((size_t) juce::jmax (1, numChannels), {});

    cutoff.reset (newSampleRate, 0.002);
    cutoff.setCurrentAndTargetValue (preparedCutoff);
    setCutoff (preparedCutoff);
}

void CutFilter::setCutoff (float hz)
{
    filter.c = normaliseDesign (design ((double) sampleRate, limitBelowNyquist (hz, sampleRate)));
}

void CutFilter::process (juce::AudioBuffer<float>& buffer)
{
    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();
    auto* const* channels = buffer.getArrayOfWritePointers();

    if (numSamples == 0)
        return;

    // Not gliding: every sample of every channel would take the target.
    if (! cutoff.isSmoothing())
    {
        const auto v = cutoff.getTargetValue();

        if (v != lastCutoff)
        {
            lastCutoff = v;
            setCutoff (v);
        }

        int ch = 0;
        for (; ch + 1 < numChannels; ch += 2)
            filter.process (states[(size_t) ch], states[(size_t) ch + 1], channels[ch], channels[ch + 1], numSamples);
        for (; ch < numChannels; ++ch)
            filter.process (states[(size_t) ch], channels[ch], numSamples);
        return;
    }

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* samples = channels[ch];
        auto& state = states[(size_t) ch];

        for (int i = 0; i < numSamples; ++i)
        {
            const auto v = cutoff.getNextValue();

            if (v != lastCutoff)
            {
                lastCutoff = v;
                setCutoff (v);
            }

            samples[i] = filter.process (state, samples[i]);
        }
    }
}

CutFilter::Design LoCutFilter::design (double rate, float hz) const
{
    return Designs::makeHighPass (rate, hz, butterworthQ);
}

CutFilter::Design HiCutFilter::design (double rate, float hz) const
{
    return Designs::makeLowPass (rate, hz, butterworthQ);
}
