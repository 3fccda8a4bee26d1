#pragma once

#include "fv3/lanes.h"

#include <array>
#include <cstddef>

// The arithmetic of juce::dsp::IIR::Filter::processSample (transposed direct
// form II), operation for operation, so results match it to the bit. Holding
// the coefficients by value lets the compiler keep them and the state in
// registers, where JUCE's filter reads both through pointers at every sample.

// Normalised as juce::dsp::IIR::Coefficients does it: everything times 1 / a0,
// a0 dropped. A design is { b0 .. bN, a0 .. aN }.
template <size_t N>
std::array<float, N - 1> normaliseDesign (const std::array<float, N>& design)
{
    constexpr auto a0Index = N / 2;
    const auto a0 = design[a0Index];
    const auto a0Inv = a0 != 0.0f ? 1.0f / a0 : 0.0f;

    std::array<float, N - 1> c {};
    for (size_t i = 0, j = 0; i < N; ++i)
        if (i != a0Index)
            c[j++] = design[i] * a0Inv;
    return c;
}

struct Biquad
{
    // b0, b1, b2, a1, a2; passes the signal until set.
    std::array<float, 5> c { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f };

    struct State
    {
        float s1 = 0.0f, s2 = 0.0f;
    };

    float process (State& s, float x) const
    {
        const auto y = c[0] * x + s.s1;
        s.s1 = c[1] * x - c[3] * y + s.s2;
        s.s2 = c[2] * x - c[4] * y;
        return y;
    }

    void process (State& state, float* samples, int numSamples) const
    {
        const auto f = *this;
        auto s = state;
        for (int i = 0; i < numSamples; ++i)
            samples[i] = f.process (s, samples[i]);
        state = s;
    }

    // Two channels' states side by side, one in each lane.
    struct StereoState
    {
        StereoState (const State& l, const State& r) : s1 (fv3::stereo::of (l.s1, r.s1)), s2 (fv3::stereo::of (l.s2, r.s2)) {}
        void split (State& l, State& r) const
        {
            l = { s1.left(), s2.left() };
            r = { s1.right(), s2.right() };
        }

        fv3::stereo s1, s2;
    };

    // The same arithmetic on both lanes.
    fv3::stereo process (StereoState& s, fv3::stereo x) const
    {
        using fv3::stereo;
        const auto y = stereo::both (c[0]) * x + s.s1;
        s.s1 = stereo::both (c[1]) * x - stereo::both (c[3]) * y + s.s2;
        s.s2 = stereo::both (c[2]) * x - stereo::both (c[4]) * y;
        return y;
    }

    // A biquad is bound by its own sample-to-sample latency: two channels in
    // one register run in about the time of one.
    void process (State& leftState, State& rightState, float* left, float* right, int numSamples) const
    {
        const auto f = *this;
        StereoState s (leftState, rightState);
        for (int i = 0; i < numSamples; ++i)
        {
            const auto y = f.process (s, fv3::stereo::of (left[i], right[i]));
            left[i] = y.left();
            right[i] = y.right();
        }
        s.split (leftState, rightState);
    }
};

struct FirstOrderFilter
{
    // b0, b1, a1; passes the signal until set.
    std::array<float, 3> c { 1.0f, 0.0f, 0.0f };

    float process (float& state, float x) const
    {
        const auto y = c[0] * x + state;
        state = c[1] * x - c[2] * y;
        return y;
    }

    // The same arithmetic on both lanes.
    fv3::stereo process (fv3::stereo& state, fv3::stereo x) const
    {
        using fv3::stereo;
        const auto y = stereo::both (c[0]) * x + state;
        state = stereo::both (c[1]) * x - stereo::both (c[2]) * y;
        return y;
    }
};
