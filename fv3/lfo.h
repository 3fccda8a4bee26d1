#pragma once

#include "lanes.h"
#include "utils.h"

#include <algorithm>

namespace fv3
{
// Sine oscillator held as a rotating unit phasor: four multiplies per sample
// instead of a sine, with a renormalisation now and then against drift.
class lfo_f
{
public:
    // The phasor's parts side by side with the turn that advances it, which
    // the step works on. A run holds them in registers: start() takes them
    // from the members, next (s) steps them, and stop (s) hands them back.
    struct phasor
    {
        stereo p, turn, cross;
    };

    void mute();
    // The current sine value, clamped to [-1, 1]; then advances one sample.
    float next();
    float next (phasor& s);
    phasor start() const;
    void stop (const phasor& s);
    void renormalise();

    float re = 1.0f;
    float im = 0.0f;
    float cosStep = 1.0f;
    float sinStep = 0.0f;
    int renormPeriod = 10000;
    int renormCount = 0;
};

inline lfo_f::phasor lfo_f::start() const
{
    return { stereo::of (re, im), stereo::both (cosStep), stereo::of (-sinStep, sinStep) };
}

inline void lfo_f::stop (const phasor& s)
{
    re = s.p.left();
    im = s.p.right();
}

// (re, im) takes (cos, cos) (re, im) + (-sin, sin) (im, re): cos re - sin im
// as the sum with a negated product, which has the same bits.
inline float lfo_f::next (phasor& s)
{
    const float v = std::clamp (s.p.right(), -1.0f, 1.0f);
    s.p = flushabnormal (s.turn * s.p + s.cross * s.p.swapped());
    if (renormCount++ > renormPeriod)
    {
        stop (s);
        renormalise();
        s = start();
    }
    return v;
}

inline float lfo_f::next()
{
    phasor s = start();
    const float v = next (s);
    stop (s);
    return v;
}
} // namespace fv3
