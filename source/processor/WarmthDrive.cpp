#include "WarmthDrive.h"

#include "FastMath.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
float saturate (float b)
{
    const auto s = b >= 0.0f ? 1.0f : -1.0f;
    return fastmath::tanh (s * b * b * 0.15f + b * 0.85f);
}

#if defined(__SSE2__)
// fastmath::tanh's arithmetic in each lane: its branches for |x| below 0.625 and
// above, and their blend.
struct TanhLanes
{
    __m128 x, a, y;

    explicit TanhLanes (__m128 v) : x (v), a (_mm_and_ps (v, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)))), y (_mm_mul_ps (a, a)) {}

    __m128 smallNumerator() const { return _mm_add_ps (_mm_set1_ps (315.0f), _mm_mul_ps (_mm_set1_ps (14.0f), y)); }
    __m128 smallDenominator() const
    {
        return _mm_add_ps (_mm_set1_ps (945.0f), _mm_mul_ps (y, _mm_add_ps (_mm_set1_ps (420.0f), _mm_mul_ps (_mm_set1_ps (15.0f), y))));
    }
    __m128 smallResult (__m128 q) const { return _mm_sub_ps (a, _mm_mul_ps (_mm_mul_ps (a, y), q)); }

    // e^2a, with a capped at 10.
    __m128 exponential() const
    {
        const auto over = _mm_cmpgt_ps (a, _mm_set1_ps (10.0f));
        const auto twoA = _mm_mul_ps (_mm_set1_ps (2.0f), _mm_or_ps (_mm_and_ps (over, _mm_set1_ps (10.0f)), _mm_andnot_ps (over, a)));
        const auto shifter = _mm_set1_ps (12582912.0f);
        const auto shifted = _mm_add_ps (_mm_mul_ps (twoA, _mm_set1_ps (1.44269504f)), shifter);
        const auto k = _mm_sub_ps (shifted, shifter);
        const auto r = _mm_sub_ps (_mm_sub_ps (twoA, _mm_mul_ps (k, _mm_set1_ps (0.693145751953125f))), _mm_mul_ps (k, _mm_set1_ps (1.42860677e-06f)));
        auto er = _mm_set1_ps (1.0f / 5040);
        for (const float c : { 1.0f / 720, 1.0f / 120, 1.0f / 24, 1.0f / 6, 0.5f, 1.0f, 1.0f })
            er = _mm_add_ps (_mm_set1_ps (c), _mm_mul_ps (r, er));
        const auto twoToK = _mm_slli_epi32 (_mm_add_epi32 (_mm_sub_epi32 (_mm_castps_si128 (shifted), _mm_castps_si128 (shifter)), _mm_set1_epi32 (127)), 23);
        return _mm_mul_ps (er, _mm_castsi128_ps (twoToK));
    }
    __m128 largeDenominator() const { return _mm_add_ps (exponential(), _mm_set1_ps (1.0f)); }
    static __m128 largeResult (__m128 q) { return _mm_sub_ps (_mm_set1_ps (1.0f), q); }

    __m128 withSign (__m128 t) const
    {
        const auto sign = _mm_castsi128_ps (_mm_set1_epi32 (INT32_MIN));
        return _mm_or_ps (_mm_andnot_ps (sign, t), _mm_and_ps (sign, x));
    }
};

__m128 blend (__m128 mask, __m128 ifTrue, __m128 ifFalse)
{
    return _mm_or_ps (_mm_and_ps (mask, ifTrue), _mm_andnot_ps (mask, ifFalse));
}
#endif
} // namespace

void saturateSteady (float* samples, int numSamples, float gain)
{
    int i = 0;
#if defined(__SSE2__)
    // Sixteen samples at a time, each with saturate's arithmetic. Where all of
    // them stay below tanh's split (a wet signal seldom leaves it) only that
    // side is worked out; otherwise both, blended lane by lane.
    constexpr int group = 16, vectors = group / 4;
    const auto g = _mm_set1_ps (gain);
    for (; i + group <= numSamples; i += group)
    {
        __m128 z[vectors], small[vectors];
        auto allSmall = _mm_castsi128_ps (_mm_set1_epi32 (-1));
        for (int k = 0; k < vectors; ++k)
        {
            const auto b = _mm_mul_ps (g, _mm_loadu_ps (samples + i + 4 * k));
            const auto s = blend (_mm_cmpge_ps (b, _mm_setzero_ps()), _mm_set1_ps (1.0f), _mm_set1_ps (-1.0f));
            z[k] = _mm_add_ps (_mm_mul_ps (_mm_mul_ps (_mm_mul_ps (s, b), b), _mm_set1_ps (0.15f)), _mm_mul_ps (b, _mm_set1_ps (0.85f)));
            small[k] = _mm_cmplt_ps (TanhLanes (z[k]).a, _mm_set1_ps (0.625f));
            allSmall = _mm_and_ps (allSmall, small[k]);
        }

        if (_mm_movemask_ps (allSmall) == 15)
            for (int k = 0; k < vectors; ++k)
            {
                const TanhLanes l (z[k]);
                _mm_storeu_ps (samples + i + 4 * k, l.withSign (l.smallResult (_mm_div_ps (l.smallNumerator(), l.smallDenominator()))));
            }
        else
            for (int k = 0; k < vectors; ++k)
            {
                const TanhLanes l (z[k]);
                const auto q = _mm_div_ps (blend (small[k], l.smallNumerator(), _mm_set1_ps (2.0f)),
                                           blend (small[k], l.smallDenominator(), l.largeDenominator()));
                _mm_storeu_ps (samples + i + 4 * k, l.withSign (blend (small[k], l.smallResult (q), TanhLanes::largeResult (q))));
            }
    }
#endif
    for (; i < numSamples; ++i)
        samples[i] = saturate (gain * samples[i]);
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

            // A steady gain takes the curve sixteen samples at a time.
            if (gain.isSmoothing())
            {
                for (int i = 0; i < 2 * n; ++i)
                    samples[i] = saturate (gain.getNextValue() * samples[i]);
            }
            else
            {
                saturateSteady (samples, 2 * n, gain.getTargetValue());
            }
        }

        oversampler.processDown (channels, numChannels, start, n);
    }
}
