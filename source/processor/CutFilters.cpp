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

    if (takeSteadyTarget())
    {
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

void CutFilter::processInSeries (CutFilter& first, CutFilter& second, juce::AudioBuffer<float>& buffer)
{
    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();
    auto* const* channels = buffer.getArrayOfWritePointers();

    if (numSamples == 0 || first.cutoff.isSmoothing() || second.cutoff.isSmoothing())
    {
        first.process (buffer);
        second.process (buffer);
        return;
    }

    first.takeSteadyTarget();
    second.takeSteadyTarget();
    const auto f1 = first.filter, f2 = second.filter;

    int ch = 0;
    for (; ch + 1 < numChannels; ch += 2)
    {
        auto* left = channels[ch];
        auto* right = channels[ch + 1];
        Biquad::StereoState s1 (first.states[(size_t) ch], first.states[(size_t) ch + 1]);
        Biquad::StereoState s2 (second.states[(size_t) ch], second.states[(size_t) ch + 1]);

        for (int i = 0; i < numSamples; ++i)
        {
            const auto y = f2.process (s2, f1.process (s1, fv3::stereo::of (left[i], right[i])));
            left[i] = y.left();
            right[i] = y.right();
        }

        s1.split (first.states[(size_t) ch], first.states[(size_t) ch + 1]);
        s2.split (second.states[(size_t) ch], second.states[(size_t) ch + 1]);
    }

    for (; ch < numChannels; ++ch)
    {
        auto* samples = channels[ch];
        auto s1 = first.states[(size_t) ch], s2 = second.states[(size_t) ch];

        for (int i = 0; i < numSamples; ++i)
            samples[i] = f2.process (s2, f1.process (s1, samples[i]));

        first.states[(size_t) ch] = s1;
        second.states[(size_t) ch] = s2;
    }
}

// Not gliding: every sample of every channel would take the target, so it is designed for once.
bool CutFilter::takeSteadyTarget()
{
    if (cutoff.isSmoothing())
        return false;

    const auto v = cutoff.getTargetValue();

    if (v != lastCutoff)
    {
        lastCutoff = v;
        setCutoff (v);
    }

    return true;
}

CutFilter::Design LoCutFilter::design (double rate, float hz) const
{
    return Designs::makeHighPass (rate, hz, butterworthQ);
}

CutFilter::Design HiCutFilter::design (double rate, float hz) const
{
    return Designs::makeLowPass (rate, hz, butterworthQ);
}
