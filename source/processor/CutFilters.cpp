#include "CutFilters.h"

#include "DesignLimit.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace
{
constexpr float butterworthQ = 0.7071f;
constexpr double damping = 1.0 / (double) butterworthQ;
constexpr float preparedCutoff = 20000.0f;
using Designs = juce::dsp::IIR::ArrayCoefficients<float>;
}

// Unlike a biquad's state, which holds past inputs and outputs mixed by the
// coefficients of the moment, band and low mean the same at every cut-off.
// The slope the sample before carries into the step is weighed at the smaller
// of the two g, so a cut-off that falls or rises at once does not throw the
// state along that slope. With no input each step is then a contraction of
// band² + low² (a mean of the trapezoidal and the backward Euler step at the
// new g), however fast g moves; with g unchanged it is the trapezoidal step.
void CutFilter::StateVariable::step (double previous, double x, double newG)
{
    const auto carried = std::min (g, newG);
    const auto memoryBand = band + carried * (previous - damping * band - low);
    const auto memoryLow = low + carried * band;
    g = newG;
    band = (memoryBand + g * (x - memoryLow)) / (1.0 + g * (g + damping));
    low = memoryLow + g * band;
}

// Band and low as integrators with their gain after them would hold them when
// g falls: band by the ratio of the two g, low by its square. Only ever by less
// than 1, so the step stays a contraction.
void CutFilter::StateVariable::shrink (double newG)
{
    const auto ratio = newG / g;
    band *= ratio;
    low *= ratio * ratio;
}

void CutFilter::prepare (double newSampleRate, int numChannels)
{
    sampleRate = (float) newSampleRate;
    states.assign ((size_t) juce::jmax (1, numChannels), {});

    cutoff.reset (newSampleRate, 0.002);
    cutoff.setCurrentAndTargetValue (preparedCutoff);
    lastCutoff = preparedCutoff;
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

    if (! isSteady())
    {
        glide (channels, numChannels, numSamples);
        return;
    }

    for (int ch = 0; ch < numChannels; ++ch)
        states[(size_t) ch].input = channels[ch][numSamples - 1];

    int ch = 0;
    for (; ch + 1 < numChannels; ch += 2)
        filter.process (states[(size_t) ch].biquad, states[(size_t) ch + 1].biquad, channels[ch], channels[ch + 1], numSamples);
    for (; ch < numChannels; ++ch)
        filter.process (states[(size_t) ch].biquad, channels[ch], numSamples);
}

void CutFilter::processInSeries (CutFilter& first, CutFilter& second, juce::AudioBuffer<float>& buffer)
{
    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();
    auto* const* channels = buffer.getArrayOfWritePointers();

    if (numSamples == 0 || ! first.isSteady() || ! second.isSteady())
    {
        first.process (buffer);
        second.process (buffer);
        return;
    }

    const auto f1 = first.filter, f2 = second.filter;
    const auto last = (size_t) numSamples - 1;

    int ch = 0;
    for (; ch + 1 < numChannels; ch += 2)
    {
        auto* left = channels[ch];
        auto* right = channels[ch + 1];
        auto& l1 = first.states[(size_t) ch];
        auto& r1 = first.states[(size_t) ch + 1];
        auto& l2 = second.states[(size_t) ch];
        auto& r2 = second.states[(size_t) ch + 1];
        l1.input = left[last];
        r1.input = right[last];

        Biquad::StereoState s1 (l1.biquad, r1.biquad);
        Biquad::StereoState s2 (l2.biquad, r2.biquad);
        auto between = fv3::stereo::both (0.0f);

        for (int i = 0; i < numSamples; ++i)
        {
            between = f1.process (s1, fv3::stereo::of (left[i], right[i]));
            const auto y = f2.process (s2, between);
            left[i] = y.left();
            right[i] = y.right();
        }

        s1.split (l1.biquad, r1.biquad);
        s2.split (l2.biquad, r2.biquad);
        l2.input = between.left();
        r2.input = between.right();
    }

    for (; ch < numChannels; ++ch)
    {
        auto* samples = channels[ch];
        auto& c1 = first.states[(size_t) ch];
        auto& c2 = second.states[(size_t) ch];
        c1.input = samples[last];

        auto s1 = c1.biquad, s2 = c2.biquad;
        auto between = 0.0f;

        for (int i = 0; i < numSamples; ++i)
        {
            between = f1.process (s1, samples[i]);
            samples[i] = f2.process (s2, between);
        }

        c1.biquad = s1;
        c2.biquad = s2;
        c2.input = between;
    }
}

// Every channel runs the biquad at the target for the whole block.
bool CutFilter::isSteady() const
{
    if (cutoff.isSmoothing() || cutoff.getTargetValue() != lastCutoff)
        return false;

    for (const auto& c : states)
        if (c.gliding)
            return false;

    return true;
}

double CutFilter::integratorGain (float hz) const
{
    return std::tan (juce::MathConstants<double>::pi * limitBelowNyquist (hz, sampleRate) / sampleRate);
}

// Every channel follows the ramp in the state-variable form, all at the same
// cut-off at each sample, until the ramp has reached its target; then they
// return to the biquad, designed at the target.
void CutFilter::glide (float* const* channels, int numChannels, int numSamples)
{
    // Channels still on the biquad are at lastCutoff: take them over before the design moves.
    const auto steadyG = integratorGain (lastCutoff);
    for (int ch = 0; ch < numChannels; ++ch)
        if (! states[(size_t) ch].gliding)
            startGlide (states[(size_t) ch], steadyG);

    // The ramp's steps a stretch at a time, which every channel then takes.
    constexpr int stretch = 64;
    double gains[stretch];

    for (int start = 0, n = 0; start < numSamples; start += n)
    {
        auto arrived = false;
        for (n = 0; n < stretch && start + n < numSamples && ! arrived; ++n)
        {
            gains[n] = integratorGain (cutoff.getNextValue());
            arrived = ! cutoff.isSmoothing();
        }

        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto* samples = channels[ch] + start;
            auto& c = states[(size_t) ch];

            for (int i = 0; i < n; ++i)
            {
                const auto x = samples[i];
                if (gains[i] < c.glide.g && removesBandAndLow())
                    c.glide.shrink (gains[i]);
                c.glide.step (c.input, x, gains[i]);
                c.input = x;
                samples[i] = (float) mix (x, c.glide.band, c.glide.low);
            }
        }

        if (arrived)
        {
            if (const auto v = cutoff.getCurrentValue(); v != lastCutoff)
            {
                lastCutoff = v;
                setCutoff (v);
            }

            const auto rest = numSamples - start - n;
            for (int ch = 0; ch < numChannels; ++ch)
            {
                auto& c = states[(size_t) ch];
                endGlide (c);
                if (rest > 0)
                {
                    c.input = channels[ch][numSamples - 1];
                    filter.process (c.biquad, channels[ch] + start + n, rest);
                }
            }
            return;
        }
    }
}

// The biquad's state is its output for silence from here on: s1 is the next
// output, s2 the one after plus a1 times s1. The band and low that give the
// same two outputs carry the signal on unchanged.
void CutFilter::startGlide (Channel& c, double g) const
{
    const auto a1 = (double) filter.c[3];
    const auto fromInput = responseToSilence ({ 0.0, 0.0, g }, c.input);
    const auto perBand = responseToSilence ({ 1.0, 0.0, g }, 0.0);
    const auto perLow = responseToSilence ({ 0.0, 1.0, g }, 0.0);

    const auto r0 = c.biquad.s1 - fromInput[0];
    const auto r1 = c.biquad.s2 - a1 * c.biquad.s1 - fromInput[1];
    const auto det = perBand[0] * perLow[1] - perLow[0] * perBand[1];
    c.glide = { (r0 * perLow[1] - perLow[0] * r1) / det, (perBand[0] * r1 - r0 * perBand[1]) / det, g };
    c.gliding = true;
}

void CutFilter::endGlide (Channel& c) const
{
    const auto y = responseToSilence (c.glide, c.input);
    c.biquad = { (float) y[0], (float) (y[1] + (double) filter.c[3] * y[0]) };
    c.gliding = false;
}

// The next two outputs if the input falls silent, the cut-off staying where it is.
std::array<double, 2> CutFilter::responseToSilence (StateVariable s, double input) const
{
    s.step (input, 0.0, s.g);
    const auto first = mix (0.0, s.band, s.low);
    s.step (0.0, 0.0, s.g);
    return { first, mix (0.0, s.band, s.low) };
}

CutFilter::Design LoCutFilter::design (double rate, float hz) const
{
    return Designs::makeHighPass (rate, hz, butterworthQ);
}

double LoCutFilter::mix (double input, double band, double low) const
{
    return input - damping * band - low;
}

bool LoCutFilter::removesBandAndLow() const { return true; }

CutFilter::Design HiCutFilter::design (double rate, float hz) const
{
    return Designs::makeLowPass (rate, hz, butterworthQ);
}

double HiCutFilter::mix (double, double, double low) const
{
    return low;
}

bool HiCutFilter::removesBandAndLow() const { return false; }
