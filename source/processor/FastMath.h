#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

// Stand-ins for the C library's transcendental functions, within a couple of
// float ulps of them; inline and branch-free, so that loops of them vectorise.
namespace fastmath
{
// The same bits read as a type of the same size.
template <typename To, typename From>
To bitCast (From x)
{
    static_assert (sizeof (To) == sizeof (From));
    To y;
    std::memcpy (&y, &x, sizeof y);
    return y;
}

inline std::uint32_t bitsOf (float x) { return bitCast<std::uint32_t> (x); }
inline std::uint64_t bitsOf (double x) { return bitCast<std::uint64_t> (x); }
inline float fromBits (std::uint32_t b) { return bitCast<float> (b); }
inline double fromBits (std::uint64_t b) { return bitCast<double> (b); }

// Both values computed, one kept by bit masks. Under the default trapping-math
// rules GCC turns a conditional expression (std::min included) into a branch,
// which keeps it from vectorising the loop.
template <typename T>
T select (bool condition, T ifTrue, T ifFalse)
{
    using Bits = decltype (bitsOf (ifTrue));
    const auto mask = Bits {} - (Bits) condition;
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

// log10 of a positive normal float or infinity, worked out in double so that the
// rounded result is almost always the correctly rounded one.
inline float log10 (float x)
{
    // x = 2^e m with m within [sqrt 0.5, sqrt 2); ln m = 2 atanh z with z = (m - 1) / (m + 1),
    // |z| <= 0.172, whose series to z^11 is good to 2e-11.
    const auto bits = bitsOf (x);
    const auto high = (std::uint32_t) ((bits & 0x7fffffu) > 0x3504f3u);
    const auto m = (double) fromBits ((bits & 0x7fffffu) | (0x3f800000u - (high << 23)));
    const auto e = (double) ((int) (bits >> 23) - 127 + (int) high);
    const auto z = (m - 1.0) / (m + 1.0);
    const auto z2 = z * z;
    const auto lnM = 2.0 * z * (1.0 + z2 * (1.0 / 3 + z2 * (1.0 / 5 + z2 * (1.0 / 7 + z2 * (1.0 / 9 + z2 / 11)))));
    const auto result = (float) ((e * 0.69314718055994530942 + lnM) * 0.43429448190325182765);
    return select (bits >= 0x7f800000u, x, result);
}

// 10^x, worked out in double like log10; above 38.5 it overflows to infinity as
// the library's does.
inline float exp10 (float x)
{
    // 10^x = 2^t = 2^k 2^r with k = round (t), |r| <= 0.5, and 2^r = e^u, u = r ln 2,
    // by its series to u^8, good to 2e-10. Beyond +-300, x only needs to keep its sign.
    const auto clamped = select (x < -300.0f, -300.0f, select (x > 300.0f, 300.0f, x));
    const auto t = (double) clamped * 3.32192809488736234787;
    constexpr double shifter = 6755399441055744.0; // 1.5 * 2^52: adding it rounds to an integer in the low bits
    const auto shifted = t + shifter;
    const auto u = (t - (shifted - shifter)) * 0.69314718055994530942;
    const auto p = 1.0 + u * (1.0 + u * (1.0 / 2 + u * (1.0 / 6 + u * (1.0 / 24 + u * (1.0 / 120 + u * (1.0 / 720 + u * (1.0 / 5040 + u / 40320)))))));
    const auto twoToK = fromBits ((bitsOf (shifted) - bitsOf (shifter) + 1023u) << 52);
    return (float) (p * twoToK);
}
} // namespace fastmath
