/*
 * Checks the fast float tanh, log10 and exp10 against double-precision library results, measuring
 * error in units of the float spacing at the exact value through one shared helper. Sweeps cover
 * the normal float range in fine geometric or linear steps. Separate cases pin zeros, saturation,
 * overflow, underflow, infinities and NaN to exact results.
 */
#include "processor/FastMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// The distance to the exact value in units of the float spacing there.
double ulpsFromExact (float value, double exact)
{
    // The exact value is rounded to float, and the gap to the next float above its magnitude is
    // the unit. For an exact 1.0 that gap is 2^-23, about 1.19e-7, so an error of 2.4e-7 counts as
    // two. At a power of two this upward gap is the wider of the two neighbouring gaps.
    const auto rounded = std::abs ((float) exact);
    const auto spacing = (double) std::nextafter (rounded, std::numeric_limits<float>::infinity()) - rounded;
    return std::abs (value - exact) / std::max (spacing, (double) std::numeric_limits<float>::denorm_min());
}
} // namespace

TEST (FastTanh, WithinTwoUlpsOfTheExactValueFromTinyToSaturated)
{
    // Geometric steps of 0.01 % cover every binade, both formulas and the switch
    // between them; from the smallest normal float, as the audio thread flushes subnormals.
    for (auto x = std::numeric_limits<float>::min(); x < 30.0f; x *= 1.0001f)
        for (const auto v : { x, -x })
        {
            const auto exact = std::tanh ((double) v);
            const auto t = fastmath::tanh (v);
            ASSERT_LE (ulpsFromExact (t, exact), 2.0) << v;
            // Where the result rounds to ±1, the two-ulp bound would allow about 2.4e-7. This caps
            // the absolute error at about one float spacing at 1.
            ASSERT_LE (std::abs (t - exact), 1.2e-7) << v;
        }
}

TEST (FastTanh, SpecialInputs)
{
    constexpr auto inf = std::numeric_limits<float>::infinity();
    struct Case { float x, expected; };
    for (const auto [x, expected] : { Case { 0.0f, 0.0f }, Case { -0.0f, -0.0f }, Case { 9.02f, 1.0f }, Case { -9.02f, -1.0f },
                                      Case { 20.0f, 1.0f }, Case { 3.0e38f, 1.0f }, Case { -3.0e38f, -1.0f },
                                      Case { inf, 1.0f }, Case { -inf, -1.0f } })
    {
        const auto t = fastmath::tanh (x);
        EXPECT_EQ (t, expected) << x;
        // Comparing sign bits catches a -0 input returning +0, which EXPECT_EQ alone treats as
        // equal.
        EXPECT_EQ (std::signbit (t), std::signbit (x)) << x;
    }

    EXPECT_TRUE (std::isnan (fastmath::tanh (std::numeric_limits<float>::quiet_NaN())));
}

TEST (FastDecibelMath, Log10AndExp10WithinOneUlpOfTheExactValues)
{
    for (auto x = std::numeric_limits<float>::min(); x < 3.0e38f; x *= 1.0003f)
        ASSERT_LE (ulpsFromExact (fastmath::log10 (x), std::log10 ((double) x)), 1.0) << x;

    // The reference is computed from the same accumulated float x, so drift in x += 0.0007 does
    // not matter. 10^-37.9 ≈ 1.26e-38 and 10^38.5 ≈ 3.16e38, so every result is a normal finite
    // float.
    for (auto x = -37.9f; x < 38.5f; x += 0.0007f)
        ASSERT_LE (ulpsFromExact (fastmath::exp10 (x), std::pow (10.0, (double) x)), 1.0) << x;
}

TEST (FastDecibelMath, SpecialInputs)
{
    constexpr auto inf = std::numeric_limits<float>::infinity();
    struct Case { float result, expected; };
    for (const auto [result, expected] : { Case { fastmath::log10 (1.0f), 0.0f }, Case { fastmath::log10 (1000.0f), 3.0f },
                                           Case { fastmath::log10 (inf), inf }, Case { fastmath::exp10 (0.0f), 1.0f },
                                           Case { fastmath::exp10 (2.0f), 100.0f }, Case { fastmath::exp10 (39.0f), inf },
                                           Case { fastmath::exp10 (1.0e30f), inf }, Case { fastmath::exp10 (-50.0f), 0.0f },
                                           Case { fastmath::exp10 (-inf), 0.0f }, Case { fastmath::exp10 (inf), inf } })
        EXPECT_EQ (result, expected);

    EXPECT_TRUE (std::isnan (fastmath::exp10 (std::numeric_limits<float>::quiet_NaN())));
}
