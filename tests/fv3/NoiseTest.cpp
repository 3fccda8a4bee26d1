/*
 * Tests fv3::noise_f, which hands out samples from a 32768-entry float table through next() and
 * fills that table from the global source set by fv3::setrand15source. The fixture swaps in
 * constant or counting sources, so table values and draw counts are exact, and restores the
 * default source after each test. The cases cover the state after construction, table contents for
 * given power values and draws, when refills happen and how many draws each takes, how mute
 * restarts both the table and the default generator, and how a failed table allocation is
 * reported.
 */
#include "fv3/noise.h"
#include "fv3/random.h"
#include "support/AllocationProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{
class Noise : public testing::Test
{
protected:
    void TearDown() override
    {
        // The source is global, so a constant or counting source left in place would carry over
        // into whatever test runs next.
        fv3::setrand15source (nullptr);
    }

    // Makes 32768 calls, one full table; starting from counter 0 this reads exactly one fill.
    static std::vector<float> table (fv3::noise_f& noise)
    {
        std::vector<float> out;
        for (int i = 0; i < 32768; ++i)
            out.push_back (noise.next());
        return out;
    }

    // Static and shared across tests, so each test that installs counting() zeroes it first.
    static inline int draws = 0;
    static int counting()
    {
        ++draws;
        // A constant draw keeps the table's contents fixed while draws records how many values a
        // fill took.
        return 12345;
    }
};
} // namespace

TEST_F (Noise, ConstructedSilentAndUnfilled)
{
    fv3::noise_f noise;
    EXPECT_EQ (noise.power, 0.5f);
    EXPECT_EQ (noise.size, 32768);
    EXPECT_EQ (noise.counter, 0);
    // The table is allocated at construction but stays all zero until the first next() fills it.
    ASSERT_EQ (noise.table.size, 32768);
    EXPECT_TRUE (std::all_of (noise.table.L, noise.table.L + 32768, [] (float s) { return s == 0.0f; }));
}

TEST_F (Noise, TableFromConstantGenerators)
{
    // Each case fixes the power and a constant draw (0 or 32767), then gives the expected samples
    // at indices 16384, 8192 and 1, and how many samples sit exactly on the limit of -1 or +1.
    struct Case { float power; int draw; float s16384, s8192, s1; int clamped; };
    const Case cases[] = {
        { 0.5f, 0, -0.8f, -0.9656855f, -0.021220956f, 28006 },
        { 0.5f, 32767, 0.8f, 0.9656855f, 0.021220956f, 28006 },
        { 0.25f, 0, -0.425f, -0.56988096f, -0.092624486f, 28010 },
        { 0.25f, 32767, 0.425f, 0.56988096f, 0.092624486f, 28010 },
    };
    for (const auto& c : cases)
    {
        // Unary plus turns each captureless lambda into a plain function pointer, so both arms of
        // the conditional have the same type.
        fv3::setrand15source (c.draw == 0 ? +[] { return 0; } : +[] { return 32767; });
        fv3::noise_f noise;
        noise.power = c.power;
        const auto t = table (noise);
        const float limit = c.draw == 0 ? -1.0f : 1.0f;
        // Sample 0 is 0 in every case, and the checks that follow expect index 24576 to match 8192
        // and 32767 to match 1, so the table is symmetric about its midpoint.
        EXPECT_EQ (t[0], 0.0f);
        EXPECT_EQ (t[16384], c.s16384) << c.power << " " << c.draw;
        EXPECT_EQ (t[8192], c.s8192) << c.power << " " << c.draw;
        EXPECT_EQ (t[24576], c.s8192) << c.power << " " << c.draw;
        EXPECT_EQ (t[1], c.s1) << c.power << " " << c.draw;
        EXPECT_EQ (t[32767], c.s1) << c.power << " " << c.draw;
        EXPECT_EQ (std::count (t.begin(), t.end(), limit), c.clamped) << c.power << " " << c.draw;
    }

    // The two extremes mirror each other sample for sample.
    fv3::setrand15source ([] { return 0; });
    fv3::noise_f low;
    const auto lowTable = table (low);
    fv3::setrand15source ([] { return 32767; });
    fv3::noise_f high;
    const auto highTable = table (high);
    // At the default power, each sample drawn from all-0 values is the exact negation of the one
    // drawn from all-32767 values.
    for (int i = 0; i < 32768; ++i)
        ASSERT_EQ (lowTable[(size_t) i], -highTable[(size_t) i]) << i;
}

TEST_F (Noise, OneFillPerTableFromTheContinuingSequence)
{
    draws = 0;
    fv3::setrand15source (&Noise::counting);
    fv3::noise_f noise;
    // The first call triggers a fill that takes 32767 draws, one fewer than the table size, and
    // returns sample 0.
    EXPECT_EQ (noise.next(), 0.0f);
    EXPECT_EQ (draws, 32767);
    EXPECT_EQ (noise.counter, 32767);
    // Calls 2 to 32768 read the same table and take no draws; after the 32768th call counter is
    // back at 0.
    for (int i = 1; i < 32768; ++i)
        noise.next();
    EXPECT_EQ (draws, 32767);
    EXPECT_EQ (noise.counter, 0);
    // Call 32769 starts a second fill, taking another 32767 draws.
    EXPECT_EQ (noise.next(), 0.0f);
    EXPECT_EQ (draws, 2 * 32767);

    // The default generator: each object's own, repeatable, in range, every
    // 32768th sample 0, and each table a fresh one.
    fv3::setrand15source (nullptr);
    fv3::noise_f first;
    const auto a1 = table (first);
    const auto a2 = table (first);
    fv3::noise_f second;
    EXPECT_EQ (table (second), a1);
    EXPECT_NE (a1, a2);
    for (const auto* t : { &a1, &a2 })
    {
        EXPECT_EQ ((*t)[0], 0.0f);
        EXPECT_TRUE (std::all_of (t->begin(), t->end(), [] (float s) { return s >= -1.0f && s <= 1.0f; }));
        // More than 32000 nonzero samples out of 32768 rules out a table that is mostly silent.
        EXPECT_GT (std::count_if (t->begin(), t->end(), [] (float s) { return s != 0.0f; }), 32000);
    }
}

TEST_F (Noise, MuteStartsTheNoiseOver)
{
    draws = 0;
    fv3::setrand15source (&Noise::counting);
    fv3::noise_f noise;
    for (int i = 0; i < 100; ++i)
        noise.next();
    // Mutes partway through the first table, after 100 samples have been read.
    noise.mute();
    EXPECT_EQ (noise.counter, 0);
    EXPECT_EQ (noise.table.size, 32768);
    EXPECT_TRUE (std::all_of (noise.table.L, noise.table.L + 32768, [] (float s) { return s == 0.0f; }));
    EXPECT_EQ (noise.next(), 0.0f);
    // Mute takes no draws itself; the total of two fills comes from the first call and the call
    // after mute.
    EXPECT_EQ (draws, 2 * 32767);
    EXPECT_EQ (noise.counter, 32767);

    // The default generator starts over as well: the tables of a new object follow.
    fv3::setrand15source (nullptr);
    fv3::noise_f fresh, muted;
    // "muted" uses up two tables and one more sample before mute, yet its next two tables must
    // match a fresh object's first two, so mute also rewinds the default generator.
    table (muted);
    table (muted);
    muted.next();
    muted.mute();
    EXPECT_EQ (table (muted), table (fresh));
    EXPECT_EQ (table (muted), table (fresh));
}

TEST_F (Noise, FailedTableAllocationReports)
{
    testing::internal::CaptureStderr();
    {
        // Arms the support probe with an allocation the size of the table; the constructor must
        // let std::bad_alloc escape after writing the single stderr line checked below.
        allocations::ScopedFailure failure (0, 32768 * sizeof (float));
        EXPECT_THROW (fv3::noise_f noise, std::bad_alloc);
        EXPECT_TRUE (failure.failed());
    }
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "slot::alloc(32768, 1) bad_alloc\n");
}
