/*
 * Checks that the fv3 lane types (quad, quadint, stereo) give, lane by lane, the same bits as
 * plain scalar float and int arithmetic. Small helpers turn floats into their bit patterns and
 * back, compare results with NaN allowed to differ, and unpack vectors into std::vector. overpairs
 * loads every pair from a fixed table of edge-case floats into quads and hands each check both the
 * vectors and the scalar values. Separate tests cover float ops, integer ops and conversions,
 * scaledsum's double arithmetic, moves and transposes between lanes, and the flushes at each
 * boundary between float classes.
 */
#include "fv3/lanes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

// Each lane type must give, lane by lane, the bits of the scalar arithmetic it
// stands for. These tests run against both builds of the library, so the SSE2
// types and their portable twins are held to the same expectations.
namespace
{
// memcpy reads the float's exact bit pattern without breaking aliasing rules; frombits does the
// reverse.
std::uint32_t bitsof (float x)
{
    std::uint32_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

float frombits (std::uint32_t b)
{
    float x;
    std::memcpy (&x, &b, sizeof x);
    return x;
}

// The same float, or NaN for NaN (whose payload the arithmetic may choose).
::testing::AssertionResult same (float got, float expected)
{
    // Comparing bits rather than values tells 0.0f and -0.0f apart, since 0x00000000 differs from
    // 0x80000000.
    if (bitsof (got) == bitsof (expected) || (std::isnan (got) && std::isnan (expected)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << std::hex << "got 0x" << bitsof (got) << ", expected 0x" << bitsof (expected);
}

// Stores the four lanes and returns them with lane 0 first, so the checks can index lanes as a
// vector.
std::vector<float> lanes (fv3::quad q)
{
    float v[4];
    q.store (v);
    return { v[0], v[1], v[2], v[3] };
}

std::vector<int> lanes (fv3::quadint q)
{
    int v[4];
    q.store (v);
    return { v[0], v[1], v[2], v[3] };
}

// denorm_min is the smallest positive subnormal, bit pattern 0x00000001 (checked below through
// bitsof).
const float inf = std::numeric_limits<float>::infinity();
const float qnan = std::numeric_limits<float>::quiet_NaN();
const float subnormal = std::numeric_limits<float>::denorm_min();

// Zeros of both signs, a subnormal, normals, the ends of int's range, infinities and NaN.
const float values[] = { 0.0f, -0.0f, subnormal, 1.0f, -2.5f, 0.75f, 3e9f, -2147483648.0f, 2147483520.0f, 2147483648.0f, inf, -inf, qnan };
// 13 entries, so the pairs number 169.
constexpr int count = sizeof values / sizeof values[0];

// f over every pair of values, four pairs at a time.
template <class F>
void overpairs (F f)
{
    std::vector<float> a, b;
    for (float x : values)
        for (float y : values)
        {
            a.push_back (x);
            b.push_back (y);
        }
    // 169 is not a multiple of 4: three pairs of 1.0f pad it to 172, giving 43 whole quads. Every
    // lane checked, padding included, compares 1.0 with 1.0.
    while (a.size() % 4 != 0)
    {
        a.push_back (1.0f);
        b.push_back (1.0f);
    }
    for (size_t i = 0; i < a.size(); i += 4)
        f (fv3::quad::load (&a[i]), fv3::quad::load (&b[i]), &a[i], &b[i]);
}

// All ones for true and zero for false, the lane masks that the comparisons give.
float mask (bool set)
{
    return frombits (set ? 0xffffffffu : 0u);
}
} // namespace

TEST (Lanes, FloatOperationsGiveTheScalarBits)
{
    using fv3::quad;
    using Lanewise = std::function<quad (quad, quad)>;
    using Scalar = std::function<float (float, float)>;
    // Used by the bitwise rows so their scalar side works on the raw patterns, NaN and -0.0
    // included.
    const auto b = [] (float x) { return bitsof (x); };
    const struct
    {
        const char* name;
        Lanewise lanewise;
        Scalar scalar;
    } ops[] = {
        { "+", [] (quad x, quad y) { return x + y; }, [] (float x, float y) { return x + y; } },
        { "-", [] (quad x, quad y) { return x - y; }, [] (float x, float y) { return x - y; } },
        { "*", [] (quad x, quad y) { return x * y; }, [] (float x, float y) { return x * y; } },
        { "/", [] (quad x, quad y) { return x / y; }, [] (float x, float y) { return x / y; } },
        // The second operand where either is NaN, and where both are zeros.
        { "min", [] (quad x, quad y) { return min (x, y); }, [] (float x, float y) { return x < y ? x : y; } },
        { "max", [] (quad x, quad y) { return max (x, y); }, [] (float x, float y) { return x > y ? x : y; } },
        { "<", [] (quad x, quad y) { return x < y; }, [] (float x, float y) { return mask (x < y); } },
        { ">", [] (quad x, quad y) { return x > y; }, [] (float x, float y) { return mask (x > y); } },
        { ">=", [] (quad x, quad y) { return x >= y; }, [] (float x, float y) { return mask (x >= y); } },
        { "&", [] (quad x, quad y) { return x & y; }, [b] (float x, float y) { return frombits (b (x) & b (y)); } },
        { "|", [] (quad x, quad y) { return x | y; }, [b] (float x, float y) { return frombits (b (x) | b (y)); } },
        { "andnot", [] (quad x, quad y) { return andnot (x, y); }, [b] (float x, float y) { return frombits (~b (x) & b (y)); } },
        { "select", [] (quad x, quad y) { return select (x < y, x, y); }, [] (float x, float y) { return x < y ? x : y; } },
    };
    // Each op runs over all 169 pairs; a failure names the operands and the op.
    for (const auto& op : ops)
        overpairs ([&] (quad x, quad y, const float* xs, const float* ys) {
            const auto got = lanes (op.lanewise (x, y));
            for (int k = 0; k < 4; ++k)
                EXPECT_TRUE (same (got[(size_t) k], op.scalar (xs[k], ys[k]))) << xs[k] << " " << op.name << " " << ys[k];
        });

    // The stereo type's, in each of its lanes.
    for (float x : values)
        for (float y : values)
        {
            // s holds (x, y) and t holds (y, x), so the right lanes compare y with x, and the
            // right lane of s * t + s - t is y * x + y - x, computed left to right.
            const fv3::stereo s = fv3::stereo::of (x, y), t = fv3::stereo::of (y, x);
            EXPECT_TRUE (same (min (s, t).left(), x < y ? x : y));
            EXPECT_TRUE (same (max (s, t).right(), y > x ? y : x));
            EXPECT_TRUE (same ((s * t + s - t).right(), y * x + y - x));
        }

    // all: every lane's top bit.
    EXPECT_TRUE (all (quad::of (mask (true), mask (true), mask (true), mask (true))));
    // Clearing any one lane must make all false, so each of the four lanes is shown to count.
    for (int k = 0; k < 4; ++k)
    {
        float m[4] = { mask (true), mask (true), mask (true), mask (true) };
        m[k] = 0.0f;
        EXPECT_FALSE (all (quad::load (m))) << k;
    }
    EXPECT_TRUE (all (fv3::stereo::of (mask (true), mask (true))));
    EXPECT_FALSE (all (fv3::stereo::of (mask (true), 0.0f)));
    EXPECT_FALSE (all (fv3::stereo::of (0.0f, mask (true))));
}

TEST (Lanes, IntegerOperationsAndConversions)
{
    using fv3::quadint;
    // INT32_MAX and INT32_MIN make addition and subtraction wrap; 0x00800000 << 23 pushes its only
    // set bit out, leaving 0.
    const int ints[] = { 0, 1, -1, 7, -8, 0x7fffffff, INT32_MIN, 0x00800000 };
    for (int x : ints)
        for (int y : ints)
        {
            const quadint a = quadint::of (x, y, 3, -3), b = quadint::of (y, x, -3, 3);
            // Sums are formed in uint32_t so they wrap instead of overflowing int: 0x7fffffff + 1
            // gives 0x80000000, read back as INT32_MIN.
            const auto wrap = [] (std::uint32_t v) { return (int) v; };
            const auto got = [] (quadint q) { return lanes (q)[0]; };
            EXPECT_EQ (got (a + b), wrap ((std::uint32_t) x + (std::uint32_t) y));
            EXPECT_EQ (got (a - b), wrap ((std::uint32_t) x - (std::uint32_t) y));
            EXPECT_EQ (got (a << 23), wrap ((std::uint32_t) x << 23));
            // A true comparison sets every bit in the lane, which reads as -1.
            EXPECT_EQ (got (a < b), x < y ? -1 : 0);
            EXPECT_EQ (got (a > b), x > y ? -1 : 0);
            EXPECT_EQ (got (a == b), x == y ? -1 : 0);
            EXPECT_EQ (got (a & b), x & y);
            EXPECT_EQ (got (a | b), x | y);
            EXPECT_EQ (got (andnot (a, b)), ~x & y);
            EXPECT_EQ (got (select (a < b, a, b)), x < y ? x : y);
            EXPECT_EQ (lanes (a), (std::vector<int> { x, y, 3, -3 }));
        }

    // Truncation toward zero; NaN and values out of int's range give INT32_MIN.
    float in[count + 3] = {};
    // in has three trailing zeros, so the load at i = 12 reads four floats although only one table
    // value remains.
    std::copy (values, values + count, in);
    for (int i = 0; i < count; i += 4)
    {
        const auto got = lanes (fv3::truncate (fv3::quad::load (in + i)));
        for (int k = 0; k < 4; ++k)
        {
            const float x = in[i + k];
            // 2147483520 is in range and converts exactly; 2147483648 and 3e9 are out of range,
            // and -2147483648 is exactly INT32_MIN.
            const int expected = std::isnan (x) || x < -2147483648.0f || x >= 2147483648.0f ? INT32_MIN : (int) x;
            EXPECT_EQ (got[(size_t) k], expected) << x;
        }
    }
    // Rounding to nearest, ties to even: -16777217 lies halfway between -16777216 and -16777218
    // and goes to the even one; 0x7fffffff rounds up to 2^31.
    const auto back = lanes (fv3::tofloat (quadint::of (3, -16777217, 0x7fffffff, INT32_MIN)));
    EXPECT_EQ (back, (std::vector<float> { 3.0f, -16777216.0f, 2147483648.0f, -2147483648.0f }));

    // The same bits seen as the other type.
    const auto bits = lanes (fv3::bitsof (fv3::quad::of (1.0f, -0.0f, inf, subnormal)));
    // The bit pattern of -0.0 is the sign bit alone, the same bits as INT32_MIN.
    EXPECT_EQ (bits, (std::vector<int> { 0x3f800000, INT32_MIN, 0x7f800000, 1 }));
    EXPECT_EQ (lanes (fv3::frombits (quadint::of (0x3f800000, 0, 0x7f800000, 1))), (std::vector<float> { 1.0f, 0.0f, inf, subnormal }));
}

TEST (Lanes, ScaledSumWorksInDouble)
{
    // Rounded once from double, where float arithmetic would round twice.
    const float xs[] = { -1.0f, 1e-30f, -0.999999940f, 0.3f, 1.0f, 0.5f, 0.123456789f, 2.0f };
    // Three (add, scale) pairs, one of them negative and one large, each applied to both quads of
    // xs.
    for (const auto& [add, scale] : { std::pair { 1.0, 47.0 }, std::pair { -1.0, -1.0 }, std::pair { 1.0, 3.0e7 } })
        for (int i = 0; i < 8; i += 4)
        {
            const auto got = lanes (fv3::scaledsum (fv3::quad::load (xs + i), add, scale));
            for (int k = 0; k < 4; ++k)
                EXPECT_TRUE (same (got[(size_t) k], (float) (scale * ((double) xs[i + k] + add)))) << xs[i + k];
        }
}

TEST (Lanes, MovesBetweenLanes)
{
    using fv3::quad;
    using fv3::stereo;
    const float p[] = { 1, 2, 3, 4, 5, 6, 7, 8 };
    // a, b, c and d hold (1,2), (3,4), (5,6) and (7,8).
    const stereo a = stereo::load (p), b = stereo::load (p + 2), c = stereo::load (p + 4), d = stereo::load (p + 6);
    EXPECT_EQ (a.swapped().left(), 2.0f);
    EXPECT_EQ (stereo::both (9.0f).right(), 9.0f);
    float out[4] = {};
    // The store writes two floats at out + 1, so out[0] and out[3] stay zero.
    c.store (out + 1);
    EXPECT_EQ (std::vector<float> (out, out + 4), (std::vector<float> { 0, 5, 6, 0 }));

    // a fills the low two lanes and d the high two.
    const quad q = quad::of (a, d);
    EXPECT_EQ (lanes (q), (std::vector<float> { 1, 2, 7, 8 }));
    EXPECT_EQ (q.lane<2>(), 7.0f);
    EXPECT_EQ (q.high().right(), 8.0f);
    // storehigh writes lanes 2 and 3 (7, 8) at out + 2, replacing the 6 left by the earlier store.
    q.storehigh (out + 2);
    EXPECT_EQ (std::vector<float> (out, out + 4), (std::vector<float> { 0, 5, 7, 8 }));
    EXPECT_EQ (q.low().right(), 2.0f);

    stereo lefts, rights;
    // lefts takes each input's left lane, (1, 3), and rights each right lane, (2, 4).
    transpose (a, b, lefts, rights);
    EXPECT_EQ (std::vector<float> ({ lefts.left(), lefts.right(), rights.left(), rights.right() }), (std::vector<float> { 1, 3, 2, 4 }));
    quad l4, r4;
    // Likewise across four pairs: l4 holds the lefts of a to d and r4 the rights.
    transpose (a, b, c, d, l4, r4);
    EXPECT_EQ (lanes (l4), (std::vector<float> { 1, 3, 5, 7 }));
    EXPECT_EQ (lanes (r4), (std::vector<float> { 2, 4, 6, 8 }));

    quad rows[] = { quad::of (1, 2, 3, 4), quad::of (5, 6, 7, 8), quad::of (9, 10, 11, 12), quad::of (13, 14, 15, 16) };
    // In place: after the call row k holds what was column k, so rows[1] becomes 2, 6, 10, 14.
    transpose (rows[0], rows[1], rows[2], rows[3]);
    EXPECT_EQ (lanes (rows[1]), (std::vector<float> { 2, 6, 10, 14 }));
    EXPECT_EQ (lanes (rows[3]), (std::vector<float> { 4, 8, 12, 16 }));
}

TEST (Lanes, FlushesMatchTheScalarOneAtEveryClassBoundary)
{
    // The lanes' flushes classify by integer arithmetic of their own; either
    // side of each edge between zero, subnormal, normal, infinity and NaN,
    // both signs, in every lane.
    const std::uint32_t edges[] = { 0x00000000u, 0x00000001u, 0x007fffffu, 0x00800000u, 0x00800001u, 0x3f800000u,
                                    0x7f7fffffu, 0x7f800000u, 0x7f800001u, 0x7fc00000u, 0x7fffffffu };
    // 11 patterns with both signs give 22 cases. Each is set in every lane position, so the
    // lane-wise classification is compared with the scalar flush, which is the reference.
    for (std::uint32_t edge : edges)
        for (std::uint32_t sign : { 0u, 0x80000000u })
        {
            const std::uint32_t b = edge | sign;
            const float x = frombits (b), scalar = fv3::flushabnormal (x);
            // needsflush has to report true exactly when the scalar flush would alter the bits.
            const bool changes = bitsof (scalar) != b;
            // x goes in the left lane and then the right, with 1.0f in the other lane.
            for (const auto pair : { fv3::stereo::of (x, 1.0f), fv3::stereo::of (1.0f, x) })
            {
                const fv3::stereo flushed = fv3::flushabnormal (pair);
                EXPECT_EQ (bitsof (flushed.left()), bitsof (fv3::flushabnormal (pair.left()))) << std::hex << b;
                EXPECT_EQ (bitsof (flushed.right()), bitsof (fv3::flushabnormal (pair.right()))) << std::hex << b;
                EXPECT_EQ (fv3::needsflush (pair), changes) << std::hex << b;
                // flushrare's left lane has to match flushabnormal's left lane.
                EXPECT_EQ (bitsof (fv3::flushrare (pair).left()), bitsof (flushed.left())) << std::hex << b;

                // second is the swapped pair, so flushboth sees x in opposite lanes of its two
                // arguments; it flushes both in place.
                fv3::stereo first = pair, second = pair.swapped();
                fv3::flushboth (first, second);
                // Each result is compared with the scalar flush of its own original lanes.
                for (const auto& [got, from] : { std::pair { first, pair }, std::pair { second, pair.swapped() } })
                {
                    EXPECT_EQ (bitsof (got.left()), bitsof (fv3::flushabnormal (from.left()))) << std::hex << b;
                    EXPECT_EQ (bitsof (got.right()), bitsof (fv3::flushabnormal (from.right()))) << std::hex << b;
                }
            }
            for (int k = 0; k < 4; ++k)
            {
                // The other lanes hold ordinary values, so needsflush on the quad reflects only
                // lane k's value.
                float v[4] = { 1.0f, -2.0f, 0.0f, 3.0f };
                v[k] = x;
                const fv3::quad q = fv3::quad::load (v);
                EXPECT_EQ (fv3::needsflush (q), changes) << std::hex << b << " in lane " << k;
                EXPECT_EQ (bitsof (lanes (fv3::flushabnormal (q))[(size_t) k]), bitsof (scalar)) << std::hex << b << " in lane " << k;
            }
        }
}
