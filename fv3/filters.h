#pragma once

#include "lanes.h"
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

// A filter of each kind for a left and a right lane, the same arithmetic in
// each; the state goes back into the two filters when the pair goes.
struct iir1pair
{
    iir1pair (iir_1st_f& l, iir_1st_f& r)
        : left (l), right (r), a1 (stereo::of (l.a1, r.a1)), b0 (stereo::of (l.b0, r.b0)), b1 (stereo::of (l.b1, r.b1)),
          s (stereo::of (l.s, r.s))
    {
    }
    ~iir1pair()
    {
        left.s = s.left();
        right.s = s.right();
    }
    stereo process (stereo x)
    {
        const stereo y = flushabnormal (output (x));
        s = flushabnormal (next (x, y));
        return y;
    }
    // The output and the next state before their flushes.
    stereo output (stereo x) const { return b0 * x + s; }
    stereo next (stereo x, stereo y) const { return a1 * y + b1 * x; }

    iir_1st_f &left, &right;
    const stereo a1, b0, b1;
    stereo s;
};

struct biquadpair
{
    biquadpair (biquad_f& l, biquad_f& r)
        : left (l), right (r), a1 (stereo::of (l.a1, r.a1)), a2 (stereo::of (l.a2, r.a2)), b0 (stereo::of (l.b0, r.b0)),
          b1 (stereo::of (l.b1, r.b1)), b2 (stereo::of (l.b2, r.b2)), x1 (stereo::of (l.x1, r.x1)),
          x2 (stereo::of (l.x2, r.x2)), y1 (stereo::of (l.y1, r.y1)), y2 (stereo::of (l.y2, r.y2))
    {
    }
    ~biquadpair()
    {
        left.x1 = x1.left();
        left.x2 = x2.left();
        left.y1 = y1.left();
        left.y2 = y2.left();
        right.x1 = x1.right();
        right.x2 = x2.right();
        right.y1 = y1.right();
        right.y2 = y2.right();
    }
    stereo process (stereo x)
    {
        const stereo y = flushabnormal (output (x));
        shift (x, y);
        return y;
    }
    // The output before its flush, and the step to the next sample.
    stereo output (stereo x) const { return ((b1 * x1 + b2 * x2) + b0 * x) - (a2 * y2 + a1 * y1); }
    void shift (stereo x, stereo y)
    {
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
    }

    biquad_f &left, &right;
    const stereo a1, a2, b0, b1, b2;
    stereo x1, x2, y1, y2;
};
} // namespace fv3
