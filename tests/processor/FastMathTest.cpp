#include "processor/FastMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// The distance to the exact value in units of the float spacing there.
double ulpsFromExact (float value, double exact)
{
    const auto rounded = std::abs ((float) exact);
    const auto spacing = (double) std::nextafter (rounded, 2.0f) - rounded;
    return std::abs (value - exact) / std::max (spacing, (double) std::numeric_limits<float>::denorm_min());
}
} // namespace

TEST (FastTanh, WithinTwoUlpsOfTheExactValueFromTinyToSaturated)
{
    // Geometric steps of 0.01 % cover every binade, both formulas and the switch between them.
    for (auto x = std::numeric_limits<float>::denorm_min(); x < 30.0f; x = std::max (x * 1.0001f, std::nextafter (x, 100.0f)))
        for (const auto v : { x, -x })
        {
            const auto exact = std::tanh ((double) v);
            const auto t = fastmath::tanh (v);
            ASSERT_LE (ulpsFromExact (t, exact), 2.0) << v;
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
        EXPECT_EQ (std::signbit (t), std::signbit (x)) << x;
    }

    EXPECT_TRUE (std::isnan (fastmath::tanh (std::numeric_limits<float>::quiet_NaN())));
}
