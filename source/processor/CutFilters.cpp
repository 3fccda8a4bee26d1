#include "CutFilters.h"

#include "DesignLimit.h"

namespace
{
constexpr float butterworthQ = 0.7071f;
constexpr float preparedCutoff = 20000.0f;
}

void CutFilter::prepare (double newSampleRate, int numChannels)
{
    sampleRate = (float) newSampleRate;
    filters.resize ((size_t) juce::jmax (1, numChannels));

    cutoff.reset (newSampleRate, 0.002);
    cutoff.setCurrentAndTargetValue (preparedCutoff);

    // Designing before the reset sizes each filter's state for a biquad here,
    // rather than on the audio thread at the first sample.
    setCutoff (preparedCutoff);

    for (auto& f : filters)
        f.reset();
}

void CutFilter::setCutoff (float hz)
{
    auto coefficients = design ((double) sampleRate, limitBelowNyquist (hz, sampleRate));

    for (auto& f : filters)
        f.coefficients = coefficients;
}

void CutFilter::process (juce::AudioBuffer<float>& buffer)
{
    const auto numSamples = buffer.getNumSamples();

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto* samples = buffer.getWritePointer (ch);
        auto& filter = filters[(size_t) ch];

        for (int i = 0; i < numSamples; ++i)
        {
            const auto v = cutoff.getNextValue();

            if (v != lastCutoff)
            {
                lastCutoff = v;
                setCutoff (v);
            }

            samples[i] = filter.processSample (samples[i]);
        }
    }
}

CutFilter::Coefficients::Ptr LoCutFilter::design (double rate, float hz) const
{
    return Coefficients::makeHighPass (rate, hz, butterworthQ);
}

CutFilter::Coefficients::Ptr HiCutFilter::design (double rate, float hz) const
{
    return Coefficients::makeLowPass (rate, hz, butterworthQ);
}
