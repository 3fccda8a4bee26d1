#include "WarmthDrive.h"

#include "FastMath.h"
#include "fv3/lanes.h"

#include <cstdint>

namespace
{
using fv3::quad;
using fv3::quadint;

float saturate (float b)
{
    const auto s = b >= 0.0f ? 1.0f : -1.0f;
    return fastmath::tanh (s * b * b * 0.15f + b * 0.85f);
}

// fastmath::tanh's arithmetic in each lane: its branches for |x| below 0.625 and
// above, and their blend.
struct TanhLanes
{
    quad x, a, y;

    explicit TanhLanes (quad v) : x (v), a (v & fv3::frombits (quadint::both (0x7fffffff))), y (a * a) {}

    quad smallNumerator() const { return quad::both (315.0f) + quad::both (14.0f) * y; }
    quad smallDenominator() const { return quad::both (945.0f) + y * (quad::both (420.0f) + quad::both (15.0f) * y); }
    quad smallResult (quad q) const { return a - (a * y) * q; }

    // e^2a, with a capped at 10.
    quad exponential() const
    {
        const auto twoA = quad::both (2.0f) * fv3::select (a > quad::both (10.0f), quad::both (10.0f), a);
        const auto shifter = quad::both (12582912.0f);
        const auto shifted = twoA * quad::both (1.44269504f) + shifter;
        const auto k = shifted - shifter;
        const auto r = (twoA - k * quad::both (0.693145751953125f)) - k * quad::both (1.42860677e-06f);
        auto er = quad::both (1.0f / 5040);
        for (const float c : { 1.0f / 720, 1.0f / 120, 1.0f / 24, 1.0f / 6, 0.5f, 1.0f, 1.0f })
            er = quad::both (c) + r * er;
        const auto twoToK = (fv3::bitsof (shifted) - fv3::bitsof (shifter) + quadint::both (127)) << 23;
        return er * fv3::frombits (twoToK);
    }
    quad largeDenominator() const { return exponential() + quad::both (1.0f); }
    static quad largeResult (quad q) { return quad::both (1.0f) - q; }

    quad withSign (quad t) const
    {
        const auto sign = fv3::frombits (quadint::both (INT32_MIN));
        return fv3::andnot (sign, t) | (sign & x);
    }
};
} // namespace

void saturateSteady (float* samples, int numSamples, float gain)
{
    // Sixteen samples at a time, each with saturate's arithmetic. Where all of
    // them stay below tanh's split (a wet signal seldom leaves it) only that
    // side is worked out; otherwise both, blended lane by lane.
    constexpr int group = 16, vectors = group / 4;
    const auto g = quad::both (gain);
    int i = 0;
    for (; i + group <= numSamples; i += group)
    {
        quad z[vectors], small[vectors];
        auto allSmall = fv3::frombits (quadint::both (-1));
        for (int k = 0; k < vectors; ++k)
        {
            const auto b = g * quad::load (samples + i + 4 * k);
            const auto s = fv3::select (b >= quad::both (0.0f), quad::both (1.0f), quad::both (-1.0f));
            z[k] = ((s * b) * b) * quad::both (0.15f) + b * quad::both (0.85f);
            small[k] = TanhLanes (z[k]).a < quad::both (0.625f);
            allSmall = allSmall & small[k];
        }

        if (fv3::all (allSmall))
            for (int k = 0; k < vectors; ++k)
            {
                const TanhLanes l (z[k]);
                l.withSign (l.smallResult (l.smallNumerator() / l.smallDenominator())).store (samples + i + 4 * k);
            }
        else
            for (int k = 0; k < vectors; ++k)
            {
                const TanhLanes l (z[k]);
                const auto q = fv3::select (small[k], l.smallNumerator(), quad::both (2.0f))
                               / fv3::select (small[k], l.smallDenominator(), l.largeDenominator());
                l.withSign (fv3::select (small[k], l.smallResult (q), TanhLanes::largeResult (q))).store (samples + i + 4 * k);
            }
    }
    for (; i < numSamples; ++i)
        samples[i] = saturate (gain * samples[i]);
}

void WarmthDrive::prepare (double sampleRate, int samplesPerBlock, int numChannels)
{
    maxBlockSize = juce::jmax (1, samplesPerBlock);
    oversampler.prepare (numChannels, maxBlockSize);

    // At the gain of no drive, so the first activation glides up from unity.
    gain.reset (sampleRate, 0.002);
    gain.setCurrentAndTargetValue (1.0f);
    setDrive (0.0f);
    flushPosition = 0;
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
    for (int start = 0, n = 0; start < numSamples; start += n)
    {
        n = juce::jmin (maxBlockSize, numSamples - start, flushLength - flushPosition);
        oversampler.processUp (channels, numChannels, start, n);

        // Every prepared channel is saturated, as with JUCE's oversampler, whose
        // buffer holds them all; each takes the same gain at the same sample.
        if (gain.isSmoothing())
        {
            constexpr int stretch = 64;
            float gains[stretch];
            for (int i = 0; i < 2 * n; i += stretch)
            {
                const auto m = juce::jmin (stretch, 2 * n - i);
                for (int j = 0; j < m; ++j)
                    gains[j] = gain.getNextValue();

                for (int ch = 0; ch < oversampler.getNumChannels(); ++ch)
                {
                    auto* samples = oversampler.getUpsampled (ch) + i;
                    for (int j = 0; j < m; ++j)
                        samples[j] = saturate (gains[j] * samples[j]);
                }
            }
        }
        else
        {
            // A steady gain takes the curve sixteen samples at a time.
            for (int ch = 0; ch < oversampler.getNumChannels(); ++ch)
                saturateSteady (oversampler.getUpsampled (ch), 2 * n, gain.getTargetValue());
        }

        oversampler.processDown (channels, numChannels, start, n);

        flushPosition += n;
        if (flushPosition == flushLength)
        {
            oversampler.flushNearZero();
            flushPosition = 0;
        }
    }
}
