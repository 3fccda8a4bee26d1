/*
 * Tests three delay-line blocks: allpassm_f, a modulated all-pass with an interpolated read, and
 * allpass2_f and allpass3_f, which nest stages and where allpass3_f's first line is modulated.
 * Impulse responses are checked against tables of exact samples, along with how setsize, mute,
 * free and resize set sizes, indices and buffers. Resizes must keep the newest samples and leave a
 * line that behaves like one freshly sized. The paired and four-line processing of allpassm_f must
 * match its per-sample process bit for bit. The tests also check what is left after a refused
 * allocation, and how out-of-range values and modulation are handled. Allocation counting and
 * refused allocations come from the allocation probe, and stderr is captured to check the
 * messages.
 */
#include "fv3/allpassm.h"
#include "fv3/nested.h"
#include "support/AllocationProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace
{
// Each block must refuse copying and copy assignment. Checking at compile time means the build
// itself fails if copying becomes possible.
static_assert (! std::is_copy_constructible_v<fv3::allpassm_f> && ! std::is_copy_assignable_v<fv3::allpassm_f>);
static_assert (! std::is_copy_constructible_v<fv3::allpass2_f> && ! std::is_copy_assignable_v<fv3::allpass2_f>);
static_assert (! std::is_copy_constructible_v<fv3::allpass3_f> && ! std::is_copy_assignable_v<fv3::allpass3_f>);

const float denormal = std::numeric_limits<float>::denorm_min();
const float inf = std::numeric_limits<float>::infinity();
const float qnan = std::numeric_limits<float>::quiet_NaN();

// A single 1 followed by zeros. The length must be at least 1.
std::vector<float> impulse (int length)
{
    std::vector<float> x ((size_t) length, 0.0f);
    x[0] = 1.0f;
    return x;
}

// Feeds every sample with the same modulation value m held throughout.
std::vector<float> run (fv3::allpassm_f& block, const std::vector<float>& in, float m)
{
    std::vector<float> out;
    for (float x : in)
        out.push_back (block.process (x, m));
    return out;
}

// allpass2_f takes no modulation, so this overload has no m.
std::vector<float> run (fv3::allpass2_f& block, const std::vector<float>& in)
{
    std::vector<float> out;
    for (float x : in)
        out.push_back (block.process (x));
    return out;
}

std::vector<float> run (fv3::allpass3_f& block, const std::vector<float>& in, float m)
{
    std::vector<float> out;
    for (float x : in)
        out.push_back (block.process (x, m));
    return out;
}

// A repeatable test signal with no silence in it.
std::vector<float> signal (int length)
{
    std::vector<float> x;
    for (int i = 0; i < length; ++i)
        x.push_back (std::sin (0.7f * (float) i) + 0.25f);
    return x;
}

// The three kinds alike for the resize tests: their lengths as setsize takes
// them, one step with a modulation value, and their rings.
struct ring
{
    float* buffer;
    // oldest is the block's next write position, whose slot holds the sample about to be
    // overwritten.
    int size, oldest;
};

// Adapters that let the template treat all three kinds alike. n holds two lengths for allpassm_f
// and allpass2_f and four for allpass3_f.
void setsize (fv3::allpassm_f& b, const std::vector<int>& n) { b.setsize (n[0], n[1]); }
void setsize (fv3::allpass2_f& b, const std::vector<int>& n) { b.setsize (n[0], n[1]); }
void setsize (fv3::allpass3_f& b, const std::vector<int>& n) { b.setsize (n[0], n[1], n[2], n[3]); }
void resize (fv3::allpassm_f& b, const std::vector<int>& n) { b.resize (n[0], n[1]); }
void resize (fv3::allpass2_f& b, const std::vector<int>& n) { b.resize (n[0], n[1]); }
void resize (fv3::allpass3_f& b, const std::vector<int>& n) { b.resize (n[0], n[1], n[2], n[3]); }
float step (fv3::allpassm_f& b, float x, float m) { return b.process (x, m); }
// The modulation value is ignored, since allpass2_f has none.
float step (fv3::allpass2_f& b, float x, float) { return b.process (x); }
float step (fv3::allpass3_f& b, float x, float m) { return b.process (x, m); }
std::vector<ring> rings (fv3::allpassm_f& b) { return { { b.buffer, b.size, b.writeIndex } }; }
std::vector<ring> rings (fv3::allpass2_f& b) { return { { b.buffer1, b.size1, b.index1 }, { b.buffer2, b.size2, b.index2 } }; }
std::vector<ring> rings (fv3::allpass3_f& b)
{
    // allpass3_f's first ring is the modulated one, so its position is writeIndex1; the other two
    // use plain indices.
    return { { b.buffer1, b.size1, b.writeIndex1 }, { b.buffer2, b.size2, b.index2 }, { b.buffer3, b.size3, b.index3 } };
}
// Non-zero feedback makes each ring's contents depend on the history fed in, so a resize that
// reorders or loses samples changes what comes out.
void configure (fv3::allpassm_f& b)
{
    b.setfeedback (0.6f);
    b.setdecay (0.9f);
}
void configure (fv3::allpass2_f& b)
{
    b.setfeedback1 (0.6f);
    b.setfeedback2 (-0.4f);
    b.setdecay1 (0.9f);
}
void configure (fv3::allpass3_f& b)
{
    b.setfeedback1 (0.6f);
    b.setfeedback2 (-0.4f);
    b.setfeedback3 (0.3f);
    b.setdecay2 (0.9f);
}

// Unrolls each ring starting at its oldest slot. For example, size 4 with oldest 2 reads slots 2,
// 3, 0, 1.
std::vector<std::vector<float>> oldestFirst (const std::vector<ring>& rs)
{
    std::vector<std::vector<float>> all;
    for (const auto& r : rs)
    {
        all.emplace_back();
        for (int i = 0; i < r.size; ++i)
            all.back().push_back (r.buffer[(r.oldest + i) % r.size]);
    }
    return all;
}

// A modulation value that changes every sample and stays within [-1, 1].
float modulation (int i)
{
    return std::sin (0.31f * (float) i);
}

// A resize keeps each ring's newest samples in order, older slots silent, and
// the line goes on as a line freshly sized to the new lengths that holds them;
// within memory reserved beforehand it allocates nothing. A growth that fails
// leaves the line as it was.
template <class Block>
void checkResizeKeepsTheRings (const std::vector<std::pair<std::vector<int>, std::vector<int>>>& cases)
{
    for (const auto& [from, to] : cases)
        for (const bool reserved : { true, false })
            for (const int fed : { 5, 23 })
            {
                SCOPED_TRACE (testing::Message() << "from " << testing::PrintToString (from) << " to " << testing::PrintToString (to)
                                                 << " after " << fed << (reserved ? ", reserved" : ""));
                Block line;
                configure (line);
                // Sizing to the element-wise larger of from and to, then shrinking to from, leaves
                // enough memory reserved for the resize to `to` without a new allocation.
                if (reserved)
                {
                    std::vector<int> largest;
                    for (size_t k = 0; k < from.size(); ++k)
                        largest.push_back (std::max (from[k], to[k]));
                    setsize (line, largest);
                    resize (line, from);
                }
                else
                    setsize (line, from);
                const auto x = signal (fed + 60);
                for (int i = 0; i < fed; ++i)
                    step (line, x[(size_t) i], modulation (i));

                const auto before = oldestFirst (rings (line));
                int allocated = 0;
                {
                    // Counts only the allocations made by the resize itself.
                    allocations::ScopedCount heap;
                    resize (line, to);
                    allocated = heap.count();
                }
                if (reserved)
                {
                    EXPECT_EQ (allocated, 0);
                }
                const auto after = oldestFirst (rings (line));
                for (size_t r = 0; r < after.size(); ++r)
                {
                    // Expected contents: silence for any new older slots, then the newest `kept`
                    // samples in order. Growing from 11 to 16, for example, gives 5 zeros followed
                    // by all 11 samples. Shrinking from 16 to 11 keeps the newest 11.
                    const auto kept = std::min (before[r].size(), after[r].size());
                    std::vector<float> expected (after[r].size() - kept, 0.0f);
                    expected.insert (expected.end(), before[r].end() - (long) kept, before[r].end());
                    EXPECT_EQ (after[r], expected) << "ring " << r;
                }
                if constexpr (std::is_same_v<Block, fv3::allpassm_f>)
                {
                    // The copies around the ring that runs read across its ends.
                    EXPECT_EQ (line.buffer[-1], line.buffer[line.size - 1]);
                    // Also checks the 2·mod + 1 slots past the end, which must mirror the start,
                    // just as buffer[-1] mirrors the last slot.
                    for (int i = 0; i <= 2 * line.mod; ++i)
                        EXPECT_EQ (line.buffer[line.size + i], line.buffer[i]) << i;
                }

                Block fresh;
                configure (fresh);
                // A fresh line has its write position at 0, so copying the oldest-first contents
                // from slot 0 up gives it the same history.
                setsize (fresh, to);
                const auto freshRings = rings (fresh);
                for (size_t r = 0; r < after.size(); ++r)
                    std::copy (after[r].begin(), after[r].end(), freshRings[r].buffer);
                if constexpr (std::is_same_v<Block, fv3::allpassm_f>)
                    fresh.interpState = line.interpState;
                for (int i = fed; i < fed + 60; ++i)
                    ASSERT_EQ (step (line, x[(size_t) i], modulation (i)), step (fresh, x[(size_t) i], modulation (i))) << i;

                // Grown past its memory with each ring's allocation refused in turn.
                std::vector<int> longer;
                // Adding 50 to each length outgrows any reserved memory, so the resize has to
                // allocate.
                for (const int n : to)
                    longer.push_back (n + 50);
                for (int skip = 0; skip < (int) after.size(); ++skip)
                {
                    Block grown;
                    configure (grown);
                    setsize (grown, to);
                    for (int i = 0; i < fed; ++i)
                        step (grown, x[(size_t) i], modulation (i));
                    const auto held = oldestFirst (rings (grown));
                    testing::internal::CaptureStderr();
                    {
                        // skip selects which ring's allocation is refused, one per ring in turn.
                        allocations::ScopedFailure failure (skip);
                        EXPECT_THROW (resize (grown, longer), std::bad_alloc);
                    }
                    // The refusal is reported on stderr with the block's resize named.
                    EXPECT_NE (testing::internal::GetCapturedStderr().find ("::resize("), std::string::npos);
                    // A refused growth leaves every ring's contents and order as they were.
                    EXPECT_EQ (oldestFirst (rings (grown)), held) << skip;
                }
            }
}
} // namespace

TEST (ModulatedAllpass, SequenceTable)
{
    struct Case { int n, mod; float feedback, decay, m; std::vector<float> expected; };
    // With whole-sample m the delay is n + mod·m. For 4/2 at m = 0.5 that is 4 + 1 = 5, so the 1
    // appears at index 5. For 3/1 at m = 1 it is 4.
    const Case cases[] = {
        // Whole-sample offsets give the plain delay of n - mod + k samples.
        { 3, 1, 0.0f, 1.0f, 0.0f, { 0, 0, 0, 1, 0, 0, 0 } },
        { 3, 1, 0.0f, 0.5f, 0.0f, { 0, 0, 0, 0.5f, 0, 0, 0 } },
        { 4, 2, 0.0f, 1.0f, -1.0f, { 0, 0, 1, 0, 0, 0, 0 } },
        { 4, 2, 0.0f, 1.0f, 0.5f, { 0, 0, 0, 0, 0, 1, 0 } },
        // Half a sample: the interpolating all-pass rings around 2.5 samples.
        { 3, 1, 0.0f, 1.0f, -0.5f, { 0, 0, 0.5f, 0.75f, -0.375f, 0.1875f, -0.09375f } },
        // Feedback: the impulse itself comes out at -g, the echo at 1 - g^2.
        { 3, 1, 0.5f, 1.0f, 0.0f, { -0.5f, 0, 0, 0.75f, 0, 0, 0.375f } },
        // No modulation room: a plain delay of n, not a ringing interpolator.
        { 4, 0, 0.0f, 1.0f, 0.0f, { 0, 0, 0, 0, 1, 0, 0, 0, 0, 0 } },
        { 4, -3, 0.0f, 1.0f, 0.7f, { 0, 0, 0, 0, 1, 0, 0, 0, 0, 0 } },
        { 2, 0, 0.5f, 1.0f, 0.0f, { -0.5f, 0, 0.75f, 0, 0.375f, 0, 0.1875f } },
        // The top of the sweep reads the oldest sample alone (n + mod samples
        // back), never its neighbour round the ring, the sample just written.
        { 3, 1, 0.0f, 1.0f, 1.0f, { 0, 0, 0, 0, 1, 0, 0 } },
        { 4, 2, 0.0f, 1.0f, 1.0f, { 0, 0, 0, 0, 0, 0, 1, 0 } },
        // Modulation room as long as the line: the read starts at position 0.
        { 2, 2, 0.0f, 1.0f, 0.0f, { 0, 0, 1, 0, 0, 0, 0 } },
        { 2, 5, 0.0f, 1.0f, -0.5f, { 0, 1, 0, 0, 0, 0, 0 } },
    };
    for (const auto& c : cases)
    {
        fv3::allpassm_f block;
        block.setfeedback (c.feedback);
        block.setdecay (c.decay);
        block.setsize (c.n, c.mod);
        EXPECT_EQ (run (block, impulse ((int) c.expected.size()), c.m), c.expected)
            << c.n << "/" << c.mod << " g " << c.feedback << " d " << c.decay << " m " << c.m;
    }
}

TEST (ModulatedBlocks, StableAtTheTopOfTheSweep)
{
    // Held at the top of its sweep, or swept through it, a stage with strong
    // feedback of either sign rings down like any all-pass.
    const float sweeps[][4] = { { 1.0f, 1.0f, 1.0f, 1.0f }, { 1.0f, 0.97f, 0.5f, 0.97f } };
    // Feedback of both signs is held at 0.95 in magnitude. The second sweep steps through 1, 0.97,
    // 0.5, 0.97, each held for 7 samples.
    for (const float g : { -0.95f, 0.95f })
        for (const auto& sweep : sweeps)
        {
            fv3::allpassm_f a;
            fv3::allpass3_f b;
            a.setfeedback (g);
            a.setsize (20, 5);
            b.setfeedback1 (g);
            b.setsize (20, 5, 3, 4);
            float late = 0.0f;
            for (int i = 0; i < 20000; ++i)
            {
                const float x = i == 0 ? 1.0f : 0.0f, m = sweep[(i / 7) % 4];
                const float y = std::max (std::abs (a.process (x, m)), std::abs (b.process (x, m)));
                // The output must stay bounded throughout, not only decay by the end.
                ASSERT_LE (y, 2.0f) << "sample " << i << ", feedback " << g;
                if (i >= 19000)
                    late = std::max (late, y);
            }
            // Over the last 1000 of 20000 samples, the response must have fallen below 1e-6.
            EXPECT_LT (late, 1e-6f) << "feedback " << g;
        }
}

TEST (ModulatedAllpass, SetsizeAndMute)
{
    fv3::allpassm_f block;
    block.setfeedback (0.3f);
    block.setdecay (0.9f);

    struct Case { int n, mod, size, readIndex; float depth; };
    // size is n plus mod, with mod cut to between 0 and n. readIndex starts 2·mod slots ahead of
    // the write at 0, wrapped into the ring: 100/7 gives 14, while 5/9 (mod cut to 5, size 10)
    // wraps 10 to 0. depth is mod as a float.
    for (const auto& c : { Case { 100, -4, 100, 0, 0 }, Case { 100, 7, 107, 14, 7 }, Case { 5, 9, 10, 0, 5 },
                           Case { 6, 6, 12, 0, 6 }, Case { 1, 0, 1, 0, 0 } })
    {
        block.setsize (c.n, c.mod);
        EXPECT_EQ (block.size, c.size) << c.n << "/" << c.mod;
        EXPECT_EQ (block.readIndex, c.readIndex) << c.n << "/" << c.mod;
        EXPECT_EQ (block.depth, c.depth) << c.n << "/" << c.mod;
        EXPECT_EQ (block.mod, (int) c.depth);
        EXPECT_EQ (block.writeIndex, 0);
        EXPECT_EQ (block.interpState, 0.0f);
        // setsize keeps the feedback and decay set earlier.
        EXPECT_EQ (block.feedback, 0.3f);
        EXPECT_EQ (block.decay, 0.9f);
    }

    // A length of 0 or below is refused: the buffer and the size from the earlier 1/0 call stay as
    // they were.
    for (int n : { 0, -2 })
    {
        float* buffer = block.buffer;
        block.setsize (n, 3);
        EXPECT_EQ (block.buffer, buffer);
        EXPECT_EQ (block.size, 1);
    }

    // A resize starts from silence.
    block.setsize (3, 1);
    run (block, signal (5), 0.2f);
    block.setsize (4, 1);
    // A size change clears the buffer, so no earlier input leaks into the output.
    EXPECT_EQ (run (block, std::vector<float> (12, 0.0f), 0.2f), std::vector<float> (12, 0.0f));

    run (block, signal (6), 0.2f);
    // feedbackNow is moved away from feedback first, so the check after mute shows that mute
    // resets it.
    block.feedbackNow = -0.8f;
    block.mute();
    EXPECT_EQ (block.feedbackNow, 0.3f);
    // mute restores the starting positions: a read 2·mod = 2 ahead of a write at 0.
    EXPECT_EQ (block.readIndex, 2);
    EXPECT_EQ (block.writeIndex, 0);
    EXPECT_EQ (block.interpState, 0.0f);
    EXPECT_EQ (std::vector<float> (block.buffer, block.buffer + block.size), std::vector<float> (5, 0.0f));

    block.free();
    EXPECT_EQ (block.buffer, nullptr);
    EXPECT_EQ (block.size, 0);
    // A second free, and a mute with no buffer, are both accepted.
    block.free();
    block.mute();
}

TEST (ModulatedAllpass, FeedbackNowDrivesTheStage)
{
    fv3::allpassm_f block;
    block.setfeedback (0.5f);
    block.setsize (2, 0);
    block.feedbackNow = -0.5f;
    // With no modulation room the stage passes -g·x straight through. The result 0.5 shows that
    // feedbackNow (-0.5) is the g used, not feedback (0.5, which would give -0.5).
    EXPECT_EQ (block.process (1.0f, 0.0f), 0.5f);
    EXPECT_EQ (block.feedback, 0.5f);
}

TEST (ModulatedAllpass, RunsMatchSampleBySample)
{
    // Two lines run together, or a located sample at a time, must be the
    // per-sample process with feedbackNow = feedback + offset: every value and
    // the state left. A run of 250 samples takes the longer lines round twice.
    const int length = 250;
    const auto x = signal (length);
    std::vector<float> mixed, offsets;
    for (int i = 0; i < length; ++i)
    {
        // Every third modulation value is out of range, NaN or infinite, so the located sweep is
        // held to the same limits as the per-sample process.
        const float wild[] = { 0.3f, -0.8f, 1.0f, -1.0f, 2.5f, qnan, 0.999f, -inf };
        mixed.push_back (i % 3 == 0 ? wild[(i / 3) % 8] : std::sin (0.3f * (float) i));
        offsets.push_back (0.05f * std::cos (0.9f * (float) i));
    }
    // The oldest sample a read can reach, all the time.
    std::vector<float> farthest ((size_t) length, 1.0f);
    // The pairs cover equal lines, unequal ones, mod equal to n, no modulation and the shortest
    // line.
    const std::pair<int, int> pairs[][2] = { { { 100, 4 }, { 100, 4 } }, { { 97, 3 }, { 110, 6 } }, { { 7, 3 }, { 5, 5 } },
                                             { { 3, 0 }, { 60, 2 } },    { { 1, 1 }, { 2, 0 } } };
    for (const auto& pair : pairs)
    for (const auto* modulation : { &mixed, &farthest })
    {
        const auto& m = *modulation;
        SCOPED_TRACE (std::to_string (pair[0].first) + "/" + std::to_string (pair[0].second) + " with "
                      + std::to_string (pair[1].first) + "/" + std::to_string (pair[1].second));
        fv3::allpassm_f reference[2], each[2];
        fv3::modsweep w[2];
        std::vector<float> expected[2], one[2];
        for (int l = 0; l < 2; ++l)
        {
            for (auto* line : { &reference[l], &each[l] })
            {
                line->setfeedback (0.6f);
                line->setdecay (0.9f);
                line->setsize (pair[l].first, pair[l].second);
            }
            // Locates the modulation for the line's current state and all 250 samples. fits
            // confirms the sweep matches that line's geometry.
            w[l].locate (each[l], m.data(), length);
            EXPECT_TRUE (w[l].fits (each[l]));
            for (int i = 0; i < length; ++i)
            {
                // Both single-line paths get the same per-sample feedback offset that the pair
                // calls receive through their offset arrays.
                reference[l].feedbackNow = reference[l].feedback + offsets[(size_t) i];
                expected[l].push_back (reference[l].process (x[(size_t) i], m[(size_t) i]));
                each[l].feedbackNow = each[l].feedback + offsets[(size_t) i];
                one[l].push_back (each[l].process (x[(size_t) i], w[l], i));
            }
        }
        // The pair runs side by side, whole or in pieces after some samples one
        // at a time (the runs must take the lines as those left them).
        struct Schedule { int alone; std::vector<int> pieces; };
        // In the second schedule the pieces 37 + 1 + 192 add up to the 230 samples left after 20
        // single ones.
        for (const auto& schedule : { Schedule { 0, { length } }, Schedule { 20, { 37, 1, 192 } } })
        {
            fv3::allpassm_f together[2];
            std::vector<float> side ((size_t) (2 * length)), both[2];
            for (int l = 0; l < 2; ++l)
            {
                together[l].setfeedback (0.6f);
                together[l].setdecay (0.9f);
                together[l].setsize (pair[l].first, pair[l].second);
                for (int i = 0; i < schedule.alone; ++i)
                {
                    together[l].feedbackNow = together[l].feedback + offsets[(size_t) i];
                    together[l].process (x[(size_t) i], m[(size_t) i]);
                }
            }
            for (int i = 0; i < 2 * length; ++i)
                side[(size_t) i] = x[(size_t) (i / 2)];
            for (int start = schedule.alone, piece = 0; start < length; start += schedule.pieces[(size_t) piece++])
            {
                const int count = schedule.pieces[(size_t) piece];
                fv3::modsweep at[2];
                std::vector<float> weights, offsetPairs;
                for (int l = 0; l < 2; ++l)
                    at[l].locate (together[l], m.data() + start, count);
                for (int i = 0; i < count; ++i)
                {
                    weights.insert (weights.end(), { at[0].weight[i], at[1].weight[i] });
                    offsetPairs.insert (offsetPairs.end(), 2, offsets[(size_t) (start + i)]);
                }
                // The run gives the interleaved data, both sweeps, the interleaved weights and the
                // offsets, all starting at this piece.
                fv3::allpassm_f::process (together[0], together[1],
                                          { side.data() + 2 * start, at[0], at[1], weights.data(), offsetPairs.data() }, count);
            }
            for (int l = 0; l < 2; ++l)
            {
                for (int i = schedule.alone; i < length; ++i)
                    both[l].push_back (side[(size_t) (2 * i + l)]);
                EXPECT_EQ (both[l], std::vector<float> (expected[l].begin() + schedule.alone, expected[l].end()));
                // Besides the outputs, the state left must match, so a later call continues
                // exactly as the per-sample path would.
                EXPECT_EQ (together[l].interpState, reference[l].interpState);
                EXPECT_EQ (together[l].feedbackNow, reference[l].feedbackNow);
                EXPECT_EQ (together[l].readIndex, reference[l].readIndex);
                EXPECT_EQ (together[l].writeIndex, reference[l].writeIndex);
            }
        }

        for (int l = 0; l < 2; ++l)
        {
            EXPECT_EQ (one[l], expected[l]);
            EXPECT_EQ (each[l].interpState, reference[l].interpState);
            EXPECT_EQ (each[l].feedbackNow, reference[l].feedbackNow);
            EXPECT_EQ (each[l].readIndex, reference[l].readIndex);
            EXPECT_EQ (each[l].writeIndex, reference[l].writeIndex);
        }
    }

    // A sweep located for a 7/2 line does not fit a 7/3 line.
    fv3::allpassm_f wider;
    wider.setsize (7, 2);
    fv3::modsweep w;
    w.locate (wider, mixed.data(), 1);
    fv3::allpassm_f other;
    other.setsize (7, 3);
    EXPECT_FALSE (w.fits (other));
}

TEST (ModulatedAllpass, TwoPairsMatchTheirCallsInTurn)
{
    // Two pairs over the same samples, the second a sample behind the first,
    // must be the pair calls one after the other: every value and the state
    // left, for runs that take the short lines round more than once, in pieces
    // down to a single sample, and with a line too short for the wrap-free reads.
    const int length = 250;
    const auto x = signal (length);
    std::vector<float> m, offsets;
    for (int i = 0; i < length; ++i)
    {
        // Every seventh value sits at the top of the sweep.
        m.push_back (i % 7 == 0 ? 1.0f : std::sin (0.2f * (float) i));
        offsets.push_back (0.05f * std::cos (0.7f * (float) i));
    }
    struct Case { std::pair<int, int> lines[4]; std::vector<int> pieces; };
    const Case cases[] = {
        { { { 60, 3 }, { 97, 4 }, { 41, 3 }, { 73, 5 } }, { length } },
        { { { 60, 3 }, { 97, 4 }, { 41, 3 }, { 73, 5 } }, { 1, 2, 57, 1, 189 } },
        { { { 100, 4 }, { 100, 4 }, { 13, 6 }, { 30, 2 } }, { 120, 130 } },
    };
    for (const auto& c : cases)
    {
        fv3::allpassm_f together[4], inTurn[4];
        for (int l = 0; l < 4; ++l)
            for (auto* line : { &together[l], &inTurn[l] })
            {
                // Each line gets a different feedback (0.6, 0.5, 0.4, 0.3), so a mix-up between
                // lines changes the output.
                line->setfeedback (0.6f - 0.1f * (float) l);
                line->setdecay (0.9f);
                line->setsize (c.lines[l].first, c.lines[l].second);
            }
        std::vector<float> both ((size_t) (2 * length)), expected;
        for (int i = 0; i < 2 * length; ++i)
            both[(size_t) i] = x[(size_t) (i / 2)] * (i % 2 == 0 ? 1.0f : -0.5f);
        expected = both;
        for (int start = 0, piece = 0; start < length; start += c.pieces[(size_t) piece++])
        {
            const int count = c.pieces[(size_t) piece];
            fv3::modsweep at[4];
            std::vector<float> weights[2], offsetPairs;
            for (int l = 0; l < 4; ++l)
                at[l].locate (together[l], m.data() + start, count);
            for (int i = 0; i < count; ++i)
            {
                for (int p = 0; p < 2; ++p)
                    weights[p].insert (weights[p].end(), { at[2 * p].weight[i], at[2 * p + 1].weight[i] });
                // Lane 0 gets +offset and lane 1 gets -offset.
                offsetPairs.insert (offsetPairs.end(), { offsets[(size_t) (start + i)], -offsets[(size_t) (start + i)] });
            }
            const auto run = [&] (std::vector<float>& v, int p) -> fv3::allpassm_f::pairrun
            { return { v.data() + 2 * start, at[2 * p], at[2 * p + 1], weights[p].data(), offsetPairs.data() }; };
            // In fours: the first pair's sample i, the second's i - 1.
            std::vector<float> quadWeights ((size_t) (4 * count), 0.0f), quadOffsets ((size_t) (4 * count), 0.0f);
            for (int i = 0; i < 4 * count; ++i)
            {
                // With count 3, slots 0–1 hold the first pair's sample 0 and slots 2–3 the second
                // pair's sample -1, which does not exist and stays zero. Slots 4–5 then hold the
                // first pair's sample 1 and slots 6–7 the second pair's sample 0, and so on.
                const int sample = i % 4 < 2 ? i / 4 : i / 4 - 1, lane = i % 2;
                if (sample >= 0)
                {
                    quadWeights[(size_t) i] = weights[(i % 4) / 2][(size_t) (2 * sample + lane)];
                    quadOffsets[(size_t) i] = offsetPairs[(size_t) (2 * sample + lane)];
                }
            }
            std::vector<int> reads ((size_t) (4 * count));
            // Fills the 4·count read positions from the four sweeps. The four-line call then uses
            // them alongside the quad weights and offsets.
            fv3::allpassm_f::placereads (at[0], at[1], at[2], at[3], count, reads.data());
            fv3::allpassm_f::process (together[0], together[1], together[2], together[3], run (both, 0), run (both, 1),
                                      { quadWeights.data(), quadOffsets.data(), reads.data() }, count);
            // The reference: the same pieces, run as two pair calls one after the other on the
            // copy.
            fv3::allpassm_f::process (inTurn[0], inTurn[1], run (expected, 0), count);
            fv3::allpassm_f::process (inTurn[2], inTurn[3], run (expected, 1), count);
        }
        EXPECT_EQ (both, expected) << c.lines[2].first << "/" << c.lines[2].second;
        for (int l = 0; l < 4; ++l)
        {
            EXPECT_EQ (together[l].interpState, inTurn[l].interpState) << l;
            EXPECT_EQ (together[l].feedbackNow, inTurn[l].feedbackNow) << l;
            EXPECT_EQ (together[l].readIndex, inTurn[l].readIndex) << l;
            EXPECT_EQ (together[l].writeIndex, inTurn[l].writeIndex) << l;
        }
    }
}

TEST (ModulatedAllpass, FailedResizeKeepsTheOldLine)
{
    fv3::allpassm_f block, twin;
    for (auto* b : { &block, &twin })
    {
        b->setfeedback (0.4f);
        b->setsize (5, 2);
        run (*b, signal (4), 0.3f);
    }
    struct Case { int n, mod; const char* message; };
    // The reported size is n plus the cut mod: 9/3 gives 12, and 9/20 gives 9 + 9 = 18.
    for (const auto& c : { Case { 9, 3, "allpassm::setsize(12) bad_alloc\n" },
                           Case { 9, 20, "allpassm::setsize(18) bad_alloc\n" },
                           // Longer than an int can index: refused like a failed allocation.
                           Case { INT_MAX, 5, "allpassm::setsize(2147483652) bad_alloc\n" } })
    {
        testing::internal::CaptureStderr();
        {
            allocations::ScopedFailure failure;
            EXPECT_THROW (block.setsize (c.n, c.mod), std::bad_alloc);
        }
        EXPECT_EQ (testing::internal::GetCapturedStderr(), c.message);
        // The line sized by 5/2 keeps its size 7 and mod 2.
        EXPECT_EQ (block.size, 7);
        EXPECT_EQ (block.mod, 2);
    }
    const auto more = signal (20);
    // The block keeps running exactly like its twin, so its contents and indices also survived the
    // refusals.
    EXPECT_EQ (run (block, more, -0.3f), run (twin, more, -0.3f));
}

TEST (NestedAllpass2, SequenceTable)
{
    struct Case { int len1, len2; float feedback1, feedback2, decay1, decay2; std::vector<float> expected; };
    const Case cases[] = {
        { 2, 3, 0, 0, 1, 1, { 0, 0, 0, 0, 0, 1, 0, 0 } },
        { 2, 3, 0, 0.5f, 1, 1, { -0.5f, 0, 0, 0, 0, 0.75f, 0, 0 } },
        { 1, 1, 0.5f, 0.5f, 1, 1, { -0.5f, -0.375f, 0.65625f, -0.0234375f } },
        { 1, 1, 0, 0, 0.5f, 0.25f, { 0, 0, 0.125f, 0 } },
    };
    for (const auto& c : cases)
    {
        fv3::allpass2_f block;
        block.setfeedback1 (c.feedback1);
        block.setfeedback2 (c.feedback2);
        block.setdecay1 (c.decay1);
        block.setdecay2 (c.decay2);
        block.setsize (c.len1, c.len2);
        EXPECT_EQ (run (block, impulse ((int) c.expected.size())), c.expected) << c.len1 << "/" << c.len2;
    }
}

TEST (NestedAllpass3, SequenceTable)
{
    struct Case { int len1, mod, len2, len3; float feedback3, m; std::vector<float> expected; };
    const Case cases[] = {
        { 2, 0, 3, 4, 0, 0.0f, { 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0 } },
        { 2, -1, 1, 1, 0, 0.9f, { 0, 0, 0, 0, 1, 0 } },
        // Inner delay n - mod + k, linearly interpolated.
        { 2, 1, 1, 1, 0, 0.0f, { 0, 0, 0, 0, 1, 0, 0 } },
        { 2, 1, 1, 1, 0, -0.5f, { 0, 0, 0, 0.5f, 0.5f, 0, 0 } },
        { 2, 1, 1, 1, 0, 0.25f, { 0, 0, 0, 0, 0.75f, 0.25f, 0 } },
        { 2, 1, 1, 1, 0.5f, 0.0f, { -0.5f, 0, 0, 0, 0.75f, 0, 0 } },
        // Modulation room as long as the inner line: the read starts at 0.
        { 2, 2, 1, 1, 0, 0.0f, { 0, 0, 0, 0, 1, 0, 0 } },
        { 2, 7, 1, 1, 0, -1.0f, { 0, 0, 0, 0, 0, 0, 1 } },
    };
    for (const auto& c : cases)
    {
        fv3::allpass3_f block;
        block.setfeedback3 (c.feedback3);
        block.setsize (c.len1, c.mod, c.len2, c.len3);
        EXPECT_EQ (run (block, impulse ((int) c.expected.size()), c.m), c.expected)
            << c.len1 << "/" << c.mod << "/" << c.len2 << "/" << c.len3 << " m " << c.m;
    }

    // Each stage's coefficient and decay: outer first, then the middle and inner
    // ones in the outer stage's delay path.
    fv3::allpass3_f block;
    block.setfeedback1 (0.5f);
    block.setfeedback2 (0.25f);
    block.setdecay1 (0.5f);
    block.setdecay2 (0.5f);
    block.setdecay3 (0.5f);
    block.setsize (1, 0, 1, 1);
    EXPECT_EQ (run (block, impulse (4), 0.0f), (std::vector<float> { 0, -0.125f, -0.109375f, 0.068359375f }));
}

TEST (NestedAllpass, SetsizeMuteAndFree)
{
    fv3::allpass2_f two;
    two.setfeedback1 (0.5f);
    two.setdecay2 (0.7f);
    two.setsize (3, 4);
    // A first length of 0 or a second of -1 is refused, with buffers and sizes kept.
    for (auto [len1, len2] : { std::pair { 0, 5 }, std::pair { 5, -1 } })
    {
        float* buffer = two.buffer1;
        two.setsize (len1, len2);
        EXPECT_EQ (two.buffer1, buffer);
        EXPECT_EQ (two.size1, 3);
        EXPECT_EQ (two.size2, 4);
    }
    run (two, signal (5));
    two.mute();
    // mute zeroes the buffers but keeps the positions. After 5 samples these are 5 mod 3 = 2 and 5
    // mod 4 = 1.
    EXPECT_EQ (two.index1, 2);
    EXPECT_EQ (two.index2, 1);
    EXPECT_EQ (std::vector<float> (two.buffer1, two.buffer1 + 3), std::vector<float> (3, 0.0f));
    EXPECT_EQ (std::vector<float> (two.buffer2, two.buffer2 + 4), std::vector<float> (4, 0.0f));
    run (two, signal (5));
    two.setsize (3, 2);
    // setsize, unlike mute, puts both positions back to 0.
    EXPECT_EQ (two.index1, 0);
    EXPECT_EQ (two.index2, 0);
    EXPECT_EQ (run (two, std::vector<float> (8, 0.0f)), std::vector<float> (8, 0.0f));
    EXPECT_EQ (two.feedback1, 0.5f);
    EXPECT_EQ (two.decay2, 0.7f);
    two.free();
    EXPECT_EQ (two.buffer1, nullptr);
    EXPECT_EQ (two.buffer2, nullptr);
    // free leaves every size and position at 0.
    EXPECT_EQ (two.size1 + two.size2 + two.index1 + two.index2, 0);
    two.mute();
    two.free();

    fv3::allpass3_f three;
    three.setfeedback2 (0.5f);
    three.setsize (4, 2, 3, 5);
    // The modulated line holds len1 plus mod, 4 + 2 = 6, with its read starting 2·2 = 4 ahead.
    EXPECT_EQ (three.size1, 6);
    EXPECT_EQ (three.readIndex1, 4);
    EXPECT_EQ (three.depth, 2.0f);
    // A length of 0 or below in any of the three places is refused, and the 6-slot first line
    // stays.
    for (auto [len1, len2, len3] : { std::tuple { 0, 1, 1 }, std::tuple { 1, -1, 1 }, std::tuple { 1, 1, 0 } })
    {
        float* buffer = three.buffer1;
        three.setsize (len1, 1, len2, len3);
        EXPECT_EQ (three.buffer1, buffer);
        EXPECT_EQ (three.size1, 6);
    }
    run (three, signal (7), 0.3f);
    three.mute();
    // After 7 samples, mute returns the modulated line to its starting positions (write 0, read
    // 4). The plain lines keep theirs: 7 mod 3 = 1 and 7 mod 5 = 2.
    EXPECT_EQ (three.writeIndex1, 0);
    EXPECT_EQ (three.readIndex1, 4);
    EXPECT_EQ (three.index2, 1);
    EXPECT_EQ (three.index3, 2);
    EXPECT_EQ (std::vector<float> (three.buffer1, three.buffer1 + 6), std::vector<float> (6, 0.0f));
    EXPECT_EQ (std::vector<float> (three.buffer2, three.buffer2 + 3), std::vector<float> (3, 0.0f));
    EXPECT_EQ (std::vector<float> (three.buffer3, three.buffer3 + 5), std::vector<float> (5, 0.0f));
    run (three, signal (7), 0.3f);
    three.setsize (3, 1, 2, 2);
    EXPECT_EQ (run (three, std::vector<float> (10, 0.0f), -0.4f), std::vector<float> (10, 0.0f));
    EXPECT_EQ (three.feedback2, 0.5f);
    three.free();
    EXPECT_EQ (three.buffer1, nullptr);
    EXPECT_EQ (three.size1 + three.readIndex1 + three.writeIndex1 + three.size2 + three.index2 + three.size3 + three.index3, 0);
    // free clears the sizes and positions but leaves mod as the last setsize set it.
    EXPECT_EQ (three.mod, 1);
    three.mute();
    three.free();
}

TEST (ModulatedBlocks, ResizeKeepsTheRings)
{
    // Growing and shrinking, the modulation room kept or moved (up to the
    // whole length, where the copies beyond the end pass a whole lap).
    checkResizeKeepsTheRings<fv3::allpassm_f> ({ { { 9, 2 }, { 14, 2 } },
                                                 { { 14, 2 }, { 9, 2 } },
                                                 { { 9, 2 }, { 9, 3 } },
                                                 { { 12, 3 }, { 7, 1 } },
                                                 { { 5, 5 }, { 6, 6 } },
                                                 { { 8, 0 }, { 5, 0 } } });
    // One length grows while the other shrinks, and the last case resizes to the same lengths.
    checkResizeKeepsTheRings<fv3::allpass2_f> ({ { { 7, 5 }, { 11, 3 } }, { { 11, 6 }, { 4, 9 } }, { { 3, 3 }, { 3, 3 } } });
    // The last case keeps every length, with no modulation room.
    checkResizeKeepsTheRings<fv3::allpass3_f> ({ { { 9, 2, 5, 6 }, { 13, 3, 7, 4 } },
                                                 { { 13, 3, 7, 8 }, { 6, 1, 4, 8 } },
                                                 { { 6, 0, 3, 3 }, { 6, 0, 3, 3 } } });
}

TEST (NestedAllpass, FailedResizeLeavesThemEmpty)
{
    // Fail each of the block's allocations in turn: the block is left empty
    // and nothing is released twice later.
    for (int skip : { 0, 1 })
    {
        fv3::allpass2_f two;
        two.setsize (3, 4);
        testing::internal::CaptureStderr();
        {
            allocations::ScopedFailure failure (skip);
            EXPECT_THROW (two.setsize (10, 20), std::bad_alloc);
            EXPECT_TRUE (failure.failed());
        }
        // A failed setsize empties an allpass2_f, whereas a failed setsize of allpassm_f keeps its
        // line.
        EXPECT_EQ (testing::internal::GetCapturedStderr(), "allpass2::setsize(10,20) bad_alloc\n");
        EXPECT_EQ (two.buffer1, nullptr);
        EXPECT_EQ (two.buffer2, nullptr);
        EXPECT_EQ (two.size1 + two.size2 + two.index1 + two.index2, 0);
        two.mute();
        two.free();
        two.setsize (2, 3);
        // After the failure the block can be sized again and works: 2 + 3 puts the impulse at
        // index 5.
        EXPECT_EQ (run (two, impulse (6)), (std::vector<float> { 0, 0, 0, 0, 0, 1 }));
    }
    for (int skip : { 0, 1, 2 })
    {
        fv3::allpass3_f three;
        three.setsize (3, 1, 4, 5);
        testing::internal::CaptureStderr();
        {
            allocations::ScopedFailure failure (skip);
            EXPECT_THROW (three.setsize (10, 3, 20, 30), std::bad_alloc);
            EXPECT_TRUE (failure.failed());
        }
        // The message lists the three lengths but not mod.
        EXPECT_EQ (testing::internal::GetCapturedStderr(), "allpass3::setsize(10,20,30) bad_alloc\n");
        EXPECT_EQ (three.buffer1, nullptr);
        EXPECT_EQ (three.buffer2, nullptr);
        EXPECT_EQ (three.buffer3, nullptr);
        EXPECT_EQ (three.size1 + three.readIndex1 + three.writeIndex1 + three.size2 + three.index2 + three.size3 + three.index3, 0);
        three.mute();
        three.free();
    }

    fv3::allpass3_f three;
    testing::internal::CaptureStderr();
    // INT_MAX as the first length fails without any injected failure, and the message prints it as
    // given.
    EXPECT_THROW (three.setsize (INT_MAX, 2, 1, 1), std::bad_alloc);
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "allpass3::setsize(2147483647,1,1) bad_alloc\n");
    EXPECT_EQ (three.buffer1, nullptr);
}

TEST (ModulatedBlocks, AbnormalValues)
{
    for (float bad : { denormal, inf, -inf, qnan })
    {
        // Stage results are flushed...
        fv3::allpassm_f m;
        m.setsize (2, 0);
        // A value already in the line reaches the output only through the stage, so the result,
        // and what it writes back, must be 0.
        m.buffer[0] = bad;
        EXPECT_EQ (m.process (0.0f, 0.0f), 0.0f) << bad;
        // The interpolation state is flushed as well.
        EXPECT_EQ (m.interpState, 0.0f);

        fv3::allpass2_f two;
        two.setsize (1, 1);
        two.buffer2[0] = bad;
        two.buffer1[0] = bad;
        EXPECT_EQ (two.process (0.0f), 0.0f) << bad;
        EXPECT_EQ (two.buffer2[0], 0.0f) << bad;

        fv3::allpass3_f three;
        three.setsize (1, 0, 1, 1);
        three.buffer3[0] = bad;
        three.buffer2[0] = bad;
        three.buffer1[0] = bad;
        EXPECT_EQ (three.process (0.0f, 0.0f), 0.0f) << bad;
        EXPECT_EQ (three.buffer3[0], 0.0f) << bad;
        EXPECT_EQ (three.buffer2[0], 0.0f) << bad;
    }

    // ...what enters the first delay path is stored as it is.
    fv3::allpassm_f m;
    m.setsize (2, 0);
    m.process (denormal, 0.0f);
    EXPECT_EQ (m.buffer[0], denormal);
    fv3::allpass2_f two;
    two.setsize (2, 2);
    two.process (denormal);
    EXPECT_EQ (two.buffer1[0], denormal);
    fv3::allpass3_f three;
    three.setsize (2, 0, 2, 2);
    three.process (denormal, 0.0f);
    EXPECT_EQ (three.buffer1[0], denormal);
}

TEST (ModulatedBlocks, ReadsStayInsideTheLineForAnyModulation)
{
    // m is held to [-1, 1] (NaN counts as -1): the sanitizer build checks
    // every read, and out-of-range values sound like the nearest end.
    const float ms[] = { -1.0f, 1.0f, -0.999f, 0.999f, 0.0f };
    const float wild[][2] = { { 2.0f, 1.0f }, { inf, 1.0f }, { -3.0f, -1.0f }, { -inf, -1.0f }, { qnan, -1.0f } };
    const auto x = signal (40);
    // The sizes cover modulation room below n, equal to n, zero, and a one-sample line with full
    // room.
    for (auto [n, mod] : { std::pair { 5, 2 }, std::pair { 5, 5 }, std::pair { 3, 0 }, std::pair { 1, 1 } })
    {
        fv3::allpassm_f a, b;
        fv3::allpass3_f c, d;
        for (auto* block : { &a, &b })
        {
            block->setfeedback (0.6f);
            block->setsize (n, mod);
        }
        for (auto* block : { &c, &d })
        {
            block->setfeedback1 (0.6f);
            block->setfeedback2 (0.3f);
            block->setfeedback3 (0.4f);
            block->setsize (n, mod, 2, 3);
        }
        for (size_t i = 0; i < x.size(); ++i)
        {
            const float m = ms[i % 5];
            const float ya = a.process (x[i], m);
            // a and b get the same in-range values, so they must agree, and the output must stay
            // finite.
            ASSERT_EQ (ya, b.process (x[i], m));
            ASSERT_TRUE (std::isfinite (ya));
            ASSERT_EQ (c.process (x[i], m), d.process (x[i], m));
        }
        for (size_t i = 0; i < x.size(); ++i)
        {
            const auto& [m, held] = wild[i % 5];
            // One block gets the wild value and its twin gets the end it must be clamped to: above
            // 1 or +inf acts as 1, while below -1, -inf or NaN acts as -1. The outputs must be
            // identical.
            ASSERT_EQ (a.process (x[i], m), b.process (x[i], held)) << n << "/" << mod << " m " << m;
            ASSERT_EQ (c.process (x[i], m), d.process (x[i], held)) << n << "/" << mod << " m " << m;
        }
    }
}
