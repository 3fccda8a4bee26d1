/*
 * Doubles a signal's sample rate and halves it again with two half-band lowpasses, each a
 * polyphase pair of first-order allpass cascades taken from JUCE's design. processUp runs each
 * input sample through the up filter's direct and delayed cascades and interleaves the two outputs
 * into a per-channel buffer of 2 * maxSamples floats. processDown sends that buffer's even samples
 * through the down filter's direct cascade and its odd samples through the delayed one, averaging
 * each direct output with the previous delayed output. Cascade states and the pending delayed
 * output persist between calls in upStates, downStates and delays. Channels go in pairs through
 * one register, with an odd last channel run alone.
 */
#include "HalfBandOversampler.h"

#include "fv3/lanes.h"

#include <juce_dsp/juce_dsp.h>

namespace
{
// As juce::dsp::Oversampling takes a path's coefficients from its design.
template <typename Paths>
void takeDesign (Paths& paths, float transitionWidth, float stopbandDb)
{
    // The alphas are stored in order, direct-path sections first and then the delayed path's, so
    // that run's index ranges [0, Direct) and [Direct, Direct + Delayed) pick the two cascades
    // apart.
    const auto design = juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod (transitionWidth, stopbandDb);
    size_t n = 0;

    for (int i = 0; i < design.directPath.size(); ++i)
        paths.alpha[n++] = design.directPath.getObjectPointer (i)->coefficients[0];
    // The delayed path's first section is the bare delay.
    for (int i = 1; i < design.delayedPath.size(); ++i)
        paths.alpha[n++] = design.delayedPath.getObjectPointer (i)->coefficients[0];

    // Fires when the design's section count differs from the size of the Paths alpha array, for
    // example 4 + 3 for up.
    jassert (n == paths.alpha.size());
}

template <size_t Size>
void snapToZero (std::array<float, Size>& state)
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
            // Each section is a first-order allpass: its single state becomes x - alpha * out for
            // the next sample, and its output is the input of the next section.
            const auto out = alpha[n] * x + s[n];
            s[n] = x - alpha[n] * out;
            x = out;
        }
        return x;
    }

    fv3::stereo direct (State& s, fv3::stereo x) const { return run<0, Direct> (s, x); }
    fv3::stereo delayed (State& s, fv3::stereo x) const { return run<Direct, sections> (s, x); }

    // Each alpha is broadcast to both lanes, held in the State type because that type has one
    // element per section.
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
    // Each channel owns 2 * maxSamples floats, so one call may take at most maxSamples input
    // samples; 2 channels at 512 samples use 2048 floats.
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
    // Coefficients and states are copied into locals and written back at the end, so stores to out
    // cannot reach them and the loop can keep them in registers.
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
            // Writing starts at index 0 whatever start is: upsampled samples 2i and 2i + 1 belong
            // to input sample start + i, with the direct output at the even index and the delayed
            // output at the odd one.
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
        upStates[(size_t) first + c] = s[c];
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
            // The direct output is averaged with the delayed-path output of the previous pair,
            // which gives the delayed path a one-sample lag; the last delayed output carries into
            // the next call through delays.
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
        downStates[(size_t) first + c] = s[c];
        delays[(size_t) first + c] = delay[c];
    }
}

void HalfBandOversampler::flushNearZero()
{
    for (auto& s : upStates)
        snapToZero (s);
    for (auto& s : downStates)
        snapToZero (s);
}
