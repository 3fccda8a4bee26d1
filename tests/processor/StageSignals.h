/*
 * Builds test signals, either a phase-zero sine on every channel or a constant, and runs a
 * processing callback over a buffer in fixed-size blocks. It measures steady-state gain at one
 * frequency by correlating the output with a sine and a cosine at that frequency.
 */
#pragma once

// Signals and measurements the stage tests share.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <functional>

namespace stagetest
{
inline constexpr double pi = juce::MathConstants<double>::pi;
inline constexpr double designQ = 0.7071f;

using Buffer = juce::AudioBuffer<float>;
using Process = std::function<void (Buffer&)>;

inline Buffer makeSine (int channels, int numSamples, double freq, double rate)
{
    Buffer b (channels, numSamples);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            b.setSample (ch, i, (float) std::sin (2.0 * pi * freq * i / rate));
    return b;
}

inline Buffer makeConstant (int channels, int numSamples, float value)
{
    Buffer b (channels, numSamples);
    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::fill (b.getWritePointer (ch), value, numSamples);
    return b;
}

inline void inBlocks (Buffer& buffer, int blockSize, const Process& process)
{
    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        Buffer view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start,
                     juce::jmin (blockSize, buffer.getNumSamples() - start));
        process (view);
    }
}

// Steady-state gain at freq: two seconds of sine, measured over the last one,
// which holds whole cycles of any integer frequency.
inline double measuredGain (const Process& process, double freq, double rate)
{
    auto b = makeSine (1, 2 * (int) rate, freq, rate);
    inBlocks (b, 512, process);

    const auto n = (int) rate;
    const auto start = b.getNumSamples() - n;
    double s = 0.0, c = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const auto phase = 2.0 * pi * freq * (start + i) / rate;
        s += b.getSample (0, start + i) * std::sin (phase);
        c += b.getSample (0, start + i) * std::cos (phase);
    }
    // s and c are the in-phase and quadrature sums. For a unit sine passed unchanged, s is about
    // n/2 and c about 0, giving 2*(n/2)/n = 1.
    return 2.0 * std::hypot (s, c) / n;
}

inline double toDb (double gain) { return 20.0 * std::log10 (gain); }
} // namespace stagetest
