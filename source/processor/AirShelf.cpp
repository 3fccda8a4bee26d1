#include "AirShelf.h"

#include "DesignLimit.h"

namespace
{
constexpr float shelfFrequency = 10000.0f;
constexpr float shelfQ = 0.7071f;
}

void AirShelf::prepare (double newSampleRate, int numChannels)
{
    sampleRate = (float) newSampleRate;
    filters.resize ((size_t) juce::jmax (1, numChannels));

    gainDb.reset (newSampleRate, 0.002);
    gainDb.setCurrentAndTargetValue (0.0f);

    // Designing before the reset sizes each filter's state for a biquad here,
    // rather than on the audio thread at the first sample.
    setGainDb (0.0f);

    for (auto& f : filters)
        f.reset();
}

void AirShelf::setGainDb (float dB)
{
    using Coefficients = juce::dsp::IIR::Coefficients<float>;

    const auto frequency = limitBelowNyquist (shelfFrequency, sampleRate);
    const auto shelf = Coefficients::makeHighShelf ((double) sampleRate, frequency, shelfQ,
                                                    juce::Decibels::decibelsToGain (dB));

    for (auto& f : filters)
        *f.coefficients = *shelf;
}

void AirShelf::process (juce::AudioBuffer<float>& buffer)
{
    // One step per block, so a change of the control glides over many blocks.
    const auto v = gainDb.getNextValue();

    if (v != lastGainDb)
    {
        lastGainDb = v;
        setGainDb (v);
    }

    const auto numSamples = buffer.getNumSamples();

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto* samples = buffer.getWritePointer (ch);
        auto& filter = filters[(size_t) ch];

        for (int i = 0; i < numSamples; ++i)
            samples[i] = filter.processSample (samples[i]);
    }
}
