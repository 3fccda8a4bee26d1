#pragma once

// Test signals in plain arrays, the shape the reverbs and the engine take.

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

struct Stereo
{
    explicit Stereo (int n = 0, float value = 0.0f) : left ((size_t) n, value), right ((size_t) n, value) {}

    int size() const { return (int) left.size(); }

    // Both channels' pointers, as the engine takes them.
    const float* const* read() { return (pointers = { left.data(), right.data() }).data(); }
    float* const* write() { return (pointers = { left.data(), right.data() }).data(); }

    std::vector<float> left, right;
    std::array<float*, 2> pointers {};
};

// Uniform noise within ±level, left and right drawn in turn.
inline Stereo noise (int n, float level, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> dist (-level, level);
    Stereo s (n);
    for (size_t i = 0; i < (size_t) n; ++i)
    {
        s.left[i] = dist (random);
        s.right[i] = dist (random);
    }
    return s;
}

// `level` at the left channel's first sample, silence elsewhere.
inline Stereo impulse (int n, float level = 1.0f)
{
    Stereo s (n);
    s.left[0] = level;
    return s;
}

inline double energy (const Stereo& s, int from, int to)
{
    double sum = 0.0;
    for (auto i = (size_t) from; i < (size_t) to; ++i)
        sum += (double) s.left[i] * s.left[i] + (double) s.right[i] * s.right[i];
    return sum;
}

inline bool allFinite (const Stereo& s)
{
    const auto finite = [] (float x) { return std::isfinite (x); };
    return std::all_of (s.left.begin(), s.left.end(), finite) && std::all_of (s.right.begin(), s.right.end(), finite);
}
