#include "WarmthDrive.h"

#include "FastMath.h"
#include "fv3/lanes.h"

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

namespace
{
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

// A pair of channels' cascades in one register, each lane with Paths::run's arithmetic.
template <size_t Direct, size_t Delayed>
struct StereoPaths
{
    static constexpr size_t sections = Direct + Delayed;
    using State = std::array<fv3::stereo, sections>;

    explicit StereoPaths (const HalfBandOversampler::Paths<Direct, Delayed>& paths)
    {
        for (size_t n = 0; n < sections; ++n)
            alpha[n] = fv3::stereo::both (paths.alpha[n]);
    }

    static State join (const std::array<float, sections>& left, const std::array<float, sections>& right)
    {
        State s;
        for (size_t n = 0; n < sections; ++n)
            s[n] = fv3::stereo::of (left[n], right[n]);
        return s;
    }

    static void split (const State& s, std::array<float, sections>& left, std::array<float, sections>& right)
    {
        for (size_t n = 0; n < sections; ++n)
        {
            left[n] = s[n].left();
            right[n] = s[n].right();
        }
    }

    template <size_t From, size_t To>
    fv3::stereo run (State& s, fv3::stereo x) const
    {
        for (size_t n = From; n < To; ++n)
        {
            const auto out = alpha[n] * x + s[n];
            s[n] = x - alpha[n] * out;
            x = out;
        }
        return x;
    }

    fv3::stereo direct (State& s, fv3::stereo x) const { return run<0, Direct> (s, x); }
    fv3::stereo delayed (State& s, fv3::stereo x) const { return run<Direct, sections> (s, x); }

    State alpha;
};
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

// Two channels in one register: each cascade is bound by its own sample-to-sample latency.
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

    if constexpr (Count == 2)
    {
        const StereoPaths pair (paths);
        auto state = pair.join (s[0], s[1]);
        for (int i = 0; i < numSamples; ++i)
        {
            const auto x = fv3::stereo::of (input[0][start + i], input[1][start + i]);
            const auto direct = pair.direct (state, x);
            const auto delayed = pair.delayed (state, x);
            out[0][2 * i] = direct.left();
            out[1][2 * i] = direct.right();
            out[0][2 * i + 1] = delayed.left();
            out[1][2 * i + 1] = delayed.right();
        }
        pair.split (state, s[0], s[1]);
    }
    else
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const auto x = input[0][start + i];
            out[0][2 * i] = paths.direct (s[0], x);
            out[0][2 * i + 1] = paths.delayed (s[0], x);
        }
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

    if constexpr (Count == 2)
    {
        const StereoPaths pair (paths);
        auto state = pair.join (s[0], s[1]);
        auto delayed = fv3::stereo::of (delay[0], delay[1]);
        const auto half = fv3::stereo::both (0.5f);
        for (int i = 0; i < numSamples; ++i)
        {
            const auto directOut = pair.direct (state, fv3::stereo::of (in[0][2 * i], in[1][2 * i]));
            const auto y = (delayed + directOut) * half;
            output[0][start + i] = y.left();
            output[1][start + i] = y.right();
            delayed = pair.delayed (state, fv3::stereo::of (in[0][2 * i + 1], in[1][2 * i + 1]));
        }
        pair.split (state, s[0], s[1]);
        delay = { delayed.left(), delayed.right() };
    }
    else
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const auto directOut = paths.direct (s[0], in[0][2 * i]);
            output[0][start + i] = (delay[0] + directOut) * 0.5f;
            delay[0] = paths.delayed (s[0], in[0][2 * i + 1]);
        }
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
