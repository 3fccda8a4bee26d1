#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

// Stand-ins for the C library's transcendental functions, within a couple of
// float ulps of them; inline and branch-free, so that loops of them vectorise.
namespace fastmath
{
inline std::uint32_t bitsOf (float x)
{
    std::uint32_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

inline float fromBits (std::uint32_t b)
{
    float x;
    std::memcpy (&x, &b, sizeof x);
    return x;
}

// Both values computed, one kept by bit masks: a conditional expression would
// keep GCC (under the default trapping-math rules) from vectorising the loop.
inline float select (bool condition, float ifTrue, float ifFalse)
{
    const auto mask = condition ? ~0u : 0u;
    return fromBits ((bitsOf (ifTrue) & mask) | (bitsOf (ifFalse) & ~mask));
}

// tanh to within two ulps (and 1.2e-7 absolute), odd, exactly +-1 from |x| = 9.02
// on, NaN only for a NaN.
inline float tanh (float x)
{
    // Below 0.625: a - a^3 (315 + 14 a^2) / (945 + 420 a^2 + 15 a^4), a convergent of
    // tanh's continued fraction, good to 2e-10 there and written as a small
    // correction to a. Above: 1 - 2 / (e^2a + 1), with a capped at 10 (the result
    // is 1 from 9.02 on) so that e^2a stays finite. One division serves both.
    const auto a = std::abs (x);
    const auto small = a < 0.625f;
    const auto y = a * a;

    // e^2a = 2^k e^r, r = 2a - k ln 2 within +-0.35, ln 2 in two parts so that k ln2hi is exact.
    constexpr float shifter = 12582912.0f; // 1.5 * 2^23: adding it rounds to an integer in the low bits
    const auto twoA = 2.0f * select (a > 10.0f, 10.0f, a);
    const auto shifted = twoA * 1.44269504f + shifter;
    const auto k = shifted - shifter;
    const auto r = (twoA - k * 0.693145751953125f) - k * 1.42860677e-06f;
    const auto er = 1.0f + r * (1.0f + r * (0.5f + r * (1.0f / 6 + r * (1.0f / 24 + r * (1.0f / 120 + r * (1.0f / 720 + r * (1.0f / 5040)))))));
    const auto twoToK = fromBits ((bitsOf (shifted) - bitsOf (shifter) + 127u) << 23);
    const auto e = er * twoToK;

    const auto q = select (small, 315.0f + 14.0f * y, 2.0f) / select (small, 945.0f + y * (420.0f + 15.0f * y), e + 1.0f);
    const auto t = select (small, a - a * y * q, 1.0f - q);
    return std::copysign (t, x);
}
} // namespace fastmath
