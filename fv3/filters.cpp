/*
 * Computes coefficients for the float filters in filters.h, and mute clears only their sample
 * history, never the coefficients. The biquad designs share design's alpha, 1 / (1 + alpha) and
 * cos w, worked in double and then narrowed; the first-order designs share prewarp.
 */
#include "filters.h"

#include "utils.h"

#include <cmath>

namespace fv3
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double halfLn2 = 0.34657359027997264;
constexpr double sqrt3 = 1.7320508075688772;
} // namespace

void biquad_f::mute()
{
    x1 = x2 = y1 = y2 = 0.0f;
}

void biquad_f::design (float fc, float bw, float fs, float& alpha, float& inv, float& cs) const
{
    // w is the centre or cutoff in radians per sample, and alpha turns the bandwidth in octaves
    // into the cookbook's width term.
    const float w = (float) ((double) fc * 2.0 * pi / (double) fs);
    const float sn = std::sin (w);
    alpha = (float) (std::sinh (halfLn2 * (double) bw * (double) w / (double) sn) * (double) sn);
    inv = (float) (1.0 / (1.0 + (double) alpha));
    cs = std::cos (w);
}

float biquad_f::calcalpha (float fc, float bw, float fs) const
{
    float alpha, inv, cs;
    design (fc, bw, fs, alpha, inv, cs);
    return alpha;
}

void biquad_f::setlpf (float fc, float bw, float fs)
{
    float alpha, inv, cs;
    design (fc, bw, fs, alpha, inv, cs);
    b1 = (float) ((1.0 - (double) cs) * (double) inv);
    // With b0 = b2 = b1 / 2, the gain at DC is 2(1 - cs)inv over 1 + a1 + a2 = 2(1 - cs)inv, which
    // is exactly 1.
    b0 = b2 = b1 / 2.0f;
    a1 = (float) (-2.0 * (double) cs * (double) inv);
    a2 = (float) ((1.0 - (double) alpha) * (double) inv);
}

void biquad_f::setapf (float fc, float bw, float fs)
{
    float alpha, inv, cs;
    design (fc, bw, fs, alpha, inv, cs);
    // The numerator is the denominator reversed (b2 works out to exactly 1), so the gain is 1 at
    // every frequency and only the phase turns.
    b0 = a2 = (float) ((1.0 - (double) alpha) * (double) inv);
    b1 = a1 = (float) (-2.0 * (double) cs * (double) inv);
    b2 = (float) ((1.0 + (double) alpha) * (double) inv);
}

void dccut_f::mute()
{
    x1 = y1 = 0.0f;
}

void dccut_f::setcutoff (float fc, float fs)
{
    const float r = (fc + fc) / fs;
    const double w = (double) r * pi;
    // The pole used by process: as fc nears 0, gain nears sqrt3 / sqrt3 = 1.
    gain = (float) ((sqrt3 - 2.0 * std::sin (w)) / (sqrt3 * std::cos (w) + std::sin (w)));
}

void iir_1st_f::mute()
{
    s = 0.0f;
}

float iir_1st_f::prewarp (float fc, float fs)
{
    // At half the rate the angle rounds to just above pi/2 in float, where the
    // tangent turns huge and negative and the pole leaves the unit circle;
    // the last float below pi/2 keeps the design stable.
    static const float maxAngle = std::nextafter ((float) (pi / 2.0), 0.0f);
    const float angle = (float) ((double) fc * pi / (double) fs);
    return std::tan (angle > maxAngle ? maxAngle : angle);
}

void iir_1st_f::setlpf (float fc, float fs)
{
    const float t = prewarp (fc, fs);
    // At fc = fs/4, t = tan(pi/4) = 1, so b0 = b1 = 0.5 and a1 = 0.
    b0 = b1 = t / (1.0f + t);
    a1 = (1.0f - t) / (1.0f + t);
}

void iir_1st_f::sethpf (float fc, float fs)
{
    const float t = prewarp (fc, fs);
    b0 = 1.0f / (1.0f + t);
    // b1 = -b0 puts the zero at DC.
    b1 = -b0;
    a1 = (1.0f - t) / (1.0f + t);
}
} // namespace fv3
