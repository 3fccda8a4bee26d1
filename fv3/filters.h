#pragma once

#include "utils.h"

namespace fv3
{
// Second-order section with the cookbook's low-pass and all-pass designs
// (bandwidth in octaves). Outputs 0 until a design is set.
class biquad_f
{
public:
    void mute();
    float process (float x);
    void setlpf (float fc, float bw, float fs);
    void setapf (float fc, float bw, float fs);
    float calcalpha (float fc, float bw, float fs) const;

    // Coefficients are already divided by a0; a1 and a2 are subtracted.
    float a1 = 0.0f, a2 = 0.0f;
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
    float x1 = 0.0f, x2 = 0.0f;
    float y1 = 0.0f, y2 = 0.0f;

private:
    // The shared start of both designs: alpha, 1 / (1 + alpha) and cos w.
    void design (float fc, float bw, float fs, float& alpha, float& inv, float& cs) const;
};

// One-pole, one-zero DC blocker.
class dccut_f
{
public:
    void mute();
    float process (float x);
    void setcutoff (float fc, float fs);

    float gain = 0.9999f;
    float x1 = 0.0f;
    float y1 = 0.0f; // kept unflushed
};

// First-order bilinear low-pass or high-pass, transposed direct form II.
class iir_1st_f
{
public:
    void mute();
    float process (float x);
    void setlpf (float fc, float fs);
    void sethpf (float fc, float fs);

    // Outputs 0 until a design is set.
    float a1 = 0.0f;
    float b0 = 0.0f;
    float b1 = 0.0f;
    float s = 0.0f;

private:
    static float prewarp (float fc, float fs);
};
inline float biquad_f::process (float x)
{
    const float y = flushabnormal (((b1 * x1 + b2 * x2) + b0 * x) - (a2 * y2 + a1 * y1));
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
}

inline float dccut_f::process (float x)
{
    const float y = gain * y1 + (x - x1);
    x1 = x;
    y1 = y;
    return flushabnormal (y);
}

inline float iir_1st_f::process (float x)
{
    const float y = flushabnormal (b0 * x + s);
    s = flushabnormal (a1 * y + b1 * x);
    return y;
}
} // namespace fv3
