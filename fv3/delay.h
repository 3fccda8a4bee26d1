#pragma once

#include "glide.h"
#include "lanes.h"
#include "utils.h"

#include <algorithm>

namespace fv3
{
// Pure delay; with no buffer (size 0) it passes its input through.
class delay_f
{
public:
    delay_f() = default;
    ~delay_f();
    delay_f (const delay_f&) = delete;
    delay_f& operator= (const delay_f&) = delete;

    float process (float x)
    {
        if (size == 0)
            return x;
        const float out = buffer[index];
        buffer[index] = x;
        if (++index >= size)
            index = 0;
        return out;
    }

    // The step while the length glides: the read lies reach.at (progress)
    // back, between samples by the cubic.
    float process (float x, float progress);
    // What that step would hand out, before x is known: for a line the read
    // of which never comes within two samples of the write.
    float front (float progress) const { return readcubic (buffer, index, size, reach.at (progress), 0.0f); }

    // Keeps the latest samples; n < 1 drops the buffer (pass-through).
    void setsize (int n);
    // Keeps the latest samples with their ages in the memory it has, which
    // grows only past its capacity; n < 1 passes through and keeps the memory.
    void resize (int n);
    // Sets the read off toward n from where it is at progress (see glide);
    // until settle the line runs on all its memory. Returns how far it goes.
    float glideto (int n, float progress);
    // Arrived: the line takes its new length.
    void settle() { resize (reach.target); }
    void mute();
    void free();

    float* buffer = nullptr;
    int size = 0;
    int index = 0;
    int capacity = 0; // floats held at buffer
    glide reach;
};

// Schroeder all-pass; must be sized before it is processed.
class allpass_f
{
public:
    allpass_f() = default;
    ~allpass_f();
    allpass_f (const allpass_f&) = delete;
    allpass_f& operator= (const allpass_f&) = delete;

    float process (float x)
    {
        float w;
        const float y = step (buffer[index], feedback, x, w);
        buffer[index] = w;
        if (++index >= size)
            index = 0;
        return y;
    }
    // One sample over lane type T (a sample, or several samples of a run
    // that reads nothing it writes): b is the line's output and w what goes in.
    template <class T>
    static T step (T b, T feedback, T x, T& w)
    {
        w = x + b * feedback;
        return flushabnormal (b - w * feedback);
    }
    // A run in place.
    void process (float* x, int n);
    // A run in place through the stages one after another, as each taking it in turn.
    template <int N>
    static void process (allpass_f* const (&stages)[N], float* x, int n);

    // As delay_f's, between samples by the straight line (the tails are heard once).
    float process (float x, float progress);

    // Keeps the latest samples; n < 1 changes nothing.
    void setsize (int n);
    // As delay_f::resize, but n < 1 changes nothing.
    void resize (int n);
    // As delay_f's; n < 1 changes nothing.
    float glideto (int n, float progress);
    void settle() { resize (reach.target); }
    void mute();
    void free();
    void setfeedback (float value) { feedback = value; }

    float feedback = 0.0f;
    float* buffer = nullptr;
    int size = 0;
    int index = 0;
    int capacity = 0;
    glide reach;
};

// Feedback comb with a one-pole damping filter in the loop.
class comb_f
{
public:
    comb_f() = default;
    ~comb_f();
    comb_f (const comb_f&) = delete;
    comb_f& operator= (const comb_f&) = delete;

    float process (float x)
    {
        if (size == 0)
            return x;
        const float out = flushabnormal (buffer[index]);
        filterStore = damp1 * filterStore + damp2 * out;
        buffer[index] = filterStore * feedback + x;
        if (++index >= size)
            index = 0;
        return out;
    }

    // Keeps the latest samples; n < 1 changes nothing.
    void setsize (int n);
    // As delay_f::resize, but n < 1 changes nothing; the damping keeps its state.
    void resize (int n);
    void mute();
    void free();
    void setdamp (float d)
    {
        damp1 = d;
        damp2 = 1.0f - d;
    }

    float* buffer = nullptr;
    float feedback = 0.0f;
    float filterStore = 0.0f;
    float damp1 = 0.0f;
    float damp2 = 1.0f;
    int size = 0;
    int index = 0;
    int capacity = 0;
};
inline float delay_f::process (float x, float progress)
{
    if (size == 0)
        return x;
    // Less than a sample back, the read lies between x itself and the newest.
    const float distance = reach.at (progress);
    const float out = distance < 1.0f ? lerp (x, buffer[index == 0 ? size - 1 : index - 1], distance) : readcubic (buffer, index, size, distance, x);
    buffer[index] = x;
    if (++index >= size)
        index = 0;
    return out;
}

inline float allpass_f::process (float x, float progress)
{
    float w;
    const float y = step (readback (buffer, index, size, reach.at (progress)), feedback, x, w);
    buffer[index] = w;
    if (++index >= size)
        index = 0;
    return y;
}

// A pure delay (or a comb used as such) through n samples at once, in
// stretches that end where its position wraps; with no buffer it passes x.
template <class Line>
void delayrun (Line& line, const float* x, float* y, int n)
{
    if (line.size == 0)
    {
        std::copy_n (x, n, y);
        return;
    }
    for (int j = 0; j < n;)
    {
        const int stretch = std::min (n - j, line.size - line.index);
        float* const p = line.buffer + line.index;
        for (int t = 0; t < stretch; ++t)
        {
            y[j + t] = p[t];
            p[t] = x[j + t];
        }
        line.index += stretch;
        if (line.index >= line.size)
            line.index = 0;
        j += stretch;
    }
}
} // namespace fv3
