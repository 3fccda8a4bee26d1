#pragma once

#include "lanes.h"
#include "utils.h"

namespace fv3
{
// Each filter's per-sample step is written once, over its lane type T: float
// for one filter, stereo for a left and a right one side by side (as join
// makes them). The classes below are the filters of one lane, with their designs.

// Second-order section; the coefficients are already divided by a0, and a1 and
// a2 are subtracted.
template <class T>
struct biquad
{
    T process (T x)
    {
        const T y = flushabnormal (output (x));
        shift (x, y);
        return y;
    }
    // The output before its flush, and the step to the next sample.
    T output (T x) const { return ((b1 * x1 + b2 * x2) + b0 * x) - (a2 * y2 + a1 * y1); }
    void shift (T x, T y)
    {
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
    }

    template <class S>
    static auto fields (S& b)
    {
        return std::tie (b.a1, b.a2, b.b0, b.b1, b.b2, b.x1, b.x2, b.y1, b.y2);
    }

    T a1 {}, a2 {};
    T b0 {}, b1 {}, b2 {};
    T x1 {}, x2 {};
    T y1 {}, y2 {};
};

// One-pole, one-zero DC blocker.
template <class T>
struct dccut
{
    T process (T x)
    {
        const T y = gain * y1 + (x - x1);
        x1 = x;
        y1 = y;
        return flushabnormal (y);
    }

    template <class S>
    static auto fields (S& b)
    {
        return std::tie (b.gain, b.x1, b.y1);
    }

    T gain = broadcast<T> (0.9999f);
    T x1 {};
    T y1 {}; // kept unflushed
};

// First-order section, transposed direct form II.
template <class T>
struct iir_1st
{
    T process (T x)
    {
        const T y = flushabnormal (output (x));
        s = flushabnormal (next (x, y));
        return y;
    }
    // The output and the next state before their flushes.
    T output (T x) const { return b0 * x + s; }
    T next (T x, T y) const { return a1 * y + b1 * x; }

    template <class S>
    static auto fields (S& b)
    {
        return std::tie (b.a1, b.b0, b.b1, b.s);
    }

    T a1 {};
    T b0 {};
    T b1 {};
    T s {};
};

// The cookbook's low-pass and all-pass designs (bandwidth in octaves).
// Outputs 0 until a design is set.
class biquad_f : public biquad<float>
{
public:
    void mute();
    void setlpf (float fc, float bw, float fs);
    void setapf (float fc, float bw, float fs);
    float calcalpha (float fc, float bw, float fs) const;

private:
    // The shared start of both designs: alpha, 1 / (1 + alpha) and cos w.
    void design (float fc, float bw, float fs, float& alpha, float& inv, float& cs) const;
};

class dccut_f : public dccut<float>
{
public:
    void mute();
    void setcutoff (float fc, float fs);
};

// Bilinear low-pass or high-pass; outputs 0 until a design is set.
class iir_1st_f : public iir_1st<float>
{
public:
    void mute();
    void setlpf (float fc, float fs);
    void sethpf (float fc, float fs);

private:
    static float prewarp (float fc, float fs);
};
} // namespace fv3
