#include "fv3/delay.h"
#include "support/AllocationProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <type_traits>
#include <vector>

namespace
{
// Buffer owners must not be copied: a copy would free the same line twice.
static_assert (! std::is_copy_constructible_v<fv3::delay_f> && ! std::is_copy_assignable_v<fv3::delay_f>);
static_assert (! std::is_copy_constructible_v<fv3::allpass_f> && ! std::is_copy_assignable_v<fv3::allpass_f>);
static_assert (! std::is_copy_constructible_v<fv3::comb_f> && ! std::is_copy_assignable_v<fv3::comb_f>);

template <typename Block>
std::vector<float> run (Block& block, const std::vector<float>& in)
{
    std::vector<float> out;
    for (float x : in)
        out.push_back (block.process (x));
    return out;
}

template <typename Block>
std::vector<float> contents (const Block& block)
{
    return std::vector<float> (block.buffer, block.buffer + block.size);
}

const float denormal = std::numeric_limits<float>::denorm_min();
const float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();
} // namespace

TEST (DelayBlocks, SequenceTables)
{
    const std::vector<float> impulse { 1, 0, 0, 0, 0 };

    fv3::delay_f fresh;
    EXPECT_EQ (run (fresh, { 1.5f, -2, 3 }), (std::vector<float> { 1.5f, -2, 3 }));

    fv3::delay_f delay;
    delay.setsize (3);
    EXPECT_EQ (run (delay, { 1, 2, 3, 4, 5, 6 }), (std::vector<float> { 0, 0, 0, 1, 2, 3 }));

    struct AllpassCase { int size; float feedback; std::vector<float> expected; };
    for (const auto& c : { AllpassCase { 1, 0.5f, { -0.5f, 0.75f, 0.375f, 0.1875f, 0.09375f } },
                           AllpassCase { 2, 0.5f, { -0.5f, 0, 0.75f, 0, 0.375f } },
                           AllpassCase { 2, 0.0f, { 0, 0, 1, 0, 0 } },
                           AllpassCase { 1, -0.5f, { 0.5f, 0.75f, -0.375f, 0.1875f, -0.09375f } } })
    {
        fv3::allpass_f allpass;
        allpass.setfeedback (c.feedback);
        allpass.setsize (c.size);
        EXPECT_EQ (run (allpass, impulse), c.expected) << c.size << " " << c.feedback;
    }

    struct CombCase { int size; float feedback, damp; std::vector<float> expected; };
    for (const auto& c : { CombCase { 2, 0.5f, 0.0f, { 0, 0, 1, 0, 0.5f } },
                           CombCase { 1, 0.5f, 0.5f, { 0, 1, 0.25f, 0.1875f, 0.140625f } },
                           CombCase { 1, -1.0f, 0.0f, { 0, 1, -1, 1, -1 } } })
    {
        fv3::comb_f comb;
        comb.feedback = c.feedback;
        comb.setdamp (c.damp);
        EXPECT_EQ (comb.damp2, 1.0f - c.damp);
        comb.setsize (c.size);
        EXPECT_EQ (run (comb, impulse), c.expected) << c.size << " " << c.feedback << " " << c.damp;
    }

    fv3::comb_f emptyComb;
    EXPECT_EQ (run (emptyComb, { 4, 5 }), (std::vector<float> { 4, 5 }));
}

// How a test sizes a line anew: by setsize; by resize on a line that setsize
// sized (a growth needs new memory); or by resize within memory reserved
// beforehand.
enum class Sizing
{
    setsize,
    resize,
    reserved
};

// With feedback 0 each block is a plain delay line; a resize with signal in
// flight must behave as if the line had always had the new length, with
// silence for history older than the old length.
template <typename Block>
void checkResizeKeepsAges (const char* name, Sizing sizing)
{
    struct Case { int oldSize, newSize, fed; };
    for (const auto& c : { Case { 3, 5, 3 }, Case { 5, 3, 5 }, Case { 4, 4, 6 }, Case { 7, 2, 10 }, Case { 2, 9, 5 },
                           Case { 6, 6, 0 }, Case { 1, 1, 3 }, Case { 8, 3, 4 }, Case { 6, 4, 7 }, Case { 5, 3, 3 } })
    {
        Block block;
        block.setsize (sizing == Sizing::reserved ? std::max (c.oldSize, c.newSize) : c.oldSize);
        if (sizing == Sizing::reserved)
            block.resize (c.oldSize);
        std::vector<float> x;
        for (int k = 0; k < c.fed + 2 * c.newSize; ++k)
            x.push_back ((float) (k + 1));
        for (int k = 0; k < c.fed; ++k)
            block.process (x[(size_t) k]);

        const float* memory = block.buffer;
        int allocated = 0;
        {
            allocations::ScopedCount heap;
            if (sizing == Sizing::setsize)
                block.setsize (c.newSize);
            else
                block.resize (c.newSize);
            allocated = heap.count();
        }
        ASSERT_EQ (block.size, c.newSize);
        if (sizing == Sizing::setsize)
            EXPECT_EQ (block.index, 0);
        else
        {
            const bool fits = sizing == Sizing::reserved || c.newSize <= c.oldSize;
            EXPECT_EQ (allocated, fits ? 0 : 1) << name << " " << c.oldSize << "->" << c.newSize;
            EXPECT_EQ (block.buffer == memory, fits);
        }
        for (int k = c.fed; k < (int) x.size(); ++k)
        {
            const int t = k - c.newSize;
            const float expected = (t >= 0 && t >= c.fed - c.oldSize) ? x[(size_t) t] : 0.0f;
            ASSERT_EQ (block.process (x[(size_t) k]), expected)
                << name << " " << c.oldSize << "->" << c.newSize << " after " << c.fed << ", sample " << k;
        }
    }
}

// A line's slots from its oldest sample to its newest.
template <typename Block>
std::vector<float> oldestFirst (const Block& block)
{
    std::vector<float> v;
    for (int i = 0; i < block.size; ++i)
        v.push_back (block.buffer[(block.index + i) % block.size]);
    return v;
}

TEST (DelayBlocks, AllpassRunMatchesSampleBySample)
{
    // Runs of 1, 7 and 40 samples across several laps of a 7-sample line.
    std::vector<float> in;
    for (int i = 0; i < 120; ++i)
        in.push_back ((float) ((i * 37) % 11) - 5.0f);
    fv3::allpass_f each, runs;
    for (auto* a : { &each, &runs })
    {
        a->setsize (7);
        a->setfeedback (0.6f);
    }
    const auto expected = run (each, in);
    auto out = in;
    const int lengths[] = { 1, 7, 40 };
    for (int start = 0, k = 0; start < 120; ++k)
    {
        const int n = std::min (lengths[k % 3], 120 - start);
        runs.process (out.data() + start, n);
        start += n;
    }
    EXPECT_EQ (out, expected);
    EXPECT_EQ (runs.index, each.index);
    EXPECT_EQ (contents (runs), contents (each));

    // Four stages in one run, as the late reverb's tails take them, against
    // each stage's own calls in turn; lines shorter and longer than four samples.
    fv3::allpass_f alone[4], chained[4];
    const int sizes[] = { 7, 3, 13, 5 };
    for (int j = 0; j < 4; ++j)
        for (auto* a : { &alone[j], &chained[j] })
        {
            a->setsize (sizes[j]);
            a->setfeedback (0.2f * (float) j - 0.3f);
        }
    auto chainedOut = in, aloneOut = in;
    for (auto& a : alone)
        aloneOut = run (a, aloneOut);
    fv3::allpass_f* const stages[] = { &chained[0], &chained[1], &chained[2], &chained[3] };
    for (int start = 0, k = 0; start < 120; ++k)
    {
        const int n = std::min (lengths[k % 3], 120 - start);
        fv3::allpass_f::process (stages, chainedOut.data() + start, n);
        start += n;
    }
    EXPECT_EQ (chainedOut, aloneOut);
    for (int j = 0; j < 4; ++j)
        EXPECT_EQ (contents (chained[j]), contents (alone[j])) << j;
}

TEST (DelayBlocks, ResizeKeepsSignalInFlight)
{
    for (const auto sizing : { Sizing::setsize, Sizing::resize, Sizing::reserved })
    {
        checkResizeKeepsAges<fv3::delay_f> ("delay", sizing);
        checkResizeKeepsAges<fv3::allpass_f> ("allpass", sizing);
        checkResizeKeepsAges<fv3::comb_f> ("comb", sizing);
    }

    // The cases named for the delay line, with the new inputs following.
    fv3::delay_f grow;
    grow.setsize (3);
    run (grow, { 1, 2, 3 });
    grow.setsize (5);
    EXPECT_EQ (run (grow, { 6, 7, 8, 9, 10, 11 }), (std::vector<float> { 0, 0, 1, 2, 3, 6 }));
    fv3::delay_f shrink;
    shrink.setsize (5);
    run (shrink, { 1, 2, 3, 4, 5 });
    shrink.setsize (3);
    EXPECT_EQ (run (shrink, { 6, 7, 8, 9 }), (std::vector<float> { 3, 4, 5, 6 }));
}

TEST (DelayBlocks, GlideReadsWhereTheReadHasGotTo)
{
    // A ramp in: a read d back hands out the input less d, between samples
    // too (the cubic follows a straight line), so the output shows where the
    // read is, wherever the four samples it takes are ones the line holds.
    // Shrinking and growing, then the new length exactly once settled, and at
    // once after a mute.
    for (const auto& [from, to] : { std::pair { 100, 60 }, std::pair { 60, 140 } })
    {
        fv3::delay_f line;
        line.setsize (from);
        float x = 0.0f;
        for (int i = 0; i < 300; ++i)
            line.process (x++);
        EXPECT_EQ (line.glideto (to, 0.0f), (float) std::abs (to - from));
        const int length = 200;
        for (int i = 0; i < length; ++i, ++x)
        {
            const float progress = (float) i / (float) length;
            const float back = (float) from + (float) (to - from) * progress;
            const float y = line.process (x, progress);
            // It holds the latest `from` samples from before the glide and all
            // it took since, on all its memory.
            if (back + 2.0f <= (float) std::min (line.size, from + i))
            {
                ASSERT_NEAR (y, x - back, 1e-3f) << from << " -> " << to << ", sample " << i;
            }
        }
        line.settle();
        EXPECT_EQ (line.size, to);
        for (int i = 0; i < 10; ++i, ++x)
            EXPECT_EQ (line.process (x), x - (float) to);

        line.glideto (from, 0.0f);
        line.mute();
        EXPECT_EQ (line.size, from);
        EXPECT_EQ (run (line, std::vector<float> ((size_t) from + 1, 1.0f)).back(), 1.0f);
    }
}

TEST (DelayBlocks, ResizeCarriesWhatTheLineReturnsForSilence)
{
    // The all-pass carries b - (b * g) * g of each stored b, flushed.
    fv3::allpass_f allpass;
    allpass.setfeedback (0.5f);
    allpass.setsize (3);
    allpass.buffer[0] = 4;
    allpass.buffer[1] = denormal * 4;
    allpass.buffer[2] = 8;
    allpass.index = 1;
    allpass.setsize (4);
    EXPECT_EQ (contents (allpass), (std::vector<float> { 0, 0, 6, 3 }));
    EXPECT_EQ (allpass.feedback, 0.5f);
    allpass.setsize (1);
    EXPECT_EQ (contents (allpass), (std::vector<float> { 2.25f }));

    // The comb carries its stored values (flushed) and restarts its filter.
    fv3::comb_f comb;
    comb.feedback = 0.9f;
    comb.setdamp (0.3f);
    comb.setsize (3);
    comb.buffer[0] = 1;
    comb.buffer[1] = inf;
    comb.buffer[2] = 3;
    comb.index = 2;
    comb.filterStore = 0.7f;
    comb.setsize (2);
    EXPECT_EQ (contents (comb), (std::vector<float> { 1, 0 }));
    EXPECT_EQ (comb.filterStore, 0.0f);
    EXPECT_EQ (comb.feedback, 0.9f);
    EXPECT_EQ (comb.damp1, 0.3f);
}

TEST (DelayBlocks, ResizeKeepsWhatTheLineHolds)
{
    // Unlike setsize, resize carries the stored values as they are, and the
    // comb's filter goes on.
    fv3::allpass_f allpass;
    allpass.setfeedback (0.5f);
    allpass.setsize (4);
    allpass.resize (3);
    run (allpass, { 4, 6, 8, 5, 2 });
    const auto held = oldestFirst (allpass);
    allpass.resize (4);
    EXPECT_EQ (oldestFirst (allpass), (std::vector<float> { 0, held[0], held[1], held[2] }));
    allpass.resize (2);
    EXPECT_EQ (oldestFirst (allpass), (std::vector<float> { held[1], held[2] }));

    fv3::comb_f comb;
    comb.feedback = 0.9f;
    comb.setdamp (0.3f);
    comb.setsize (3);
    run (comb, { 1, 2, 3, 4 });
    const float filterStore = comb.filterStore;
    comb.resize (2);
    EXPECT_EQ (comb.filterStore, filterStore);
    EXPECT_NE (filterStore, 0.0f);

    // Below one sample the delay passes its input through and keeps its
    // memory for a later length; free still gives it back.
    fv3::delay_f delay;
    delay.setsize (5);
    run (delay, { 1, 2, 3 });
    const float* memory = delay.buffer;
    const auto resizeCounted = [&delay] (int n)
    {
        allocations::ScopedCount heap;
        delay.resize (n);
        return heap.count();
    };
    EXPECT_EQ (resizeCounted (0), 0);
    EXPECT_EQ (run (delay, { 7, 8 }), (std::vector<float> { 7, 8 }));
    EXPECT_EQ (resizeCounted (2), 0);
    EXPECT_EQ (run (delay, { 9, 10, 11 }), (std::vector<float> { 0, 0, 9 }));
    EXPECT_EQ (delay.buffer, memory);
    delay.free();
    EXPECT_EQ (delay.buffer, nullptr);
    EXPECT_EQ (delay.capacity, 0);
}

TEST (DelayBlocks, ResizeBelowOne)
{
    for (int n : { 0, -3 })
    {
        fv3::delay_f delay;
        delay.setsize (5);
        run (delay, { 1, 2, 3 });
        delay.setsize (n);
        EXPECT_EQ (delay.buffer, nullptr);
        EXPECT_EQ (delay.size, 0);
        EXPECT_EQ (delay.index, 0);
        EXPECT_EQ (run (delay, { 7, 8 }), (std::vector<float> { 7, 8 }));

        fv3::allpass_f allpass;
        allpass.setsize (3);
        run (allpass, { 1, 2 });
        float* buffer = allpass.buffer;
        allpass.setsize (n);
        EXPECT_EQ (allpass.buffer, buffer);
        EXPECT_EQ (allpass.size, 3);
        EXPECT_EQ (allpass.index, 2);
        EXPECT_EQ (contents (allpass), (std::vector<float> { 1, 2, 0 }));

        fv3::comb_f comb;
        comb.setsize (3);
        run (comb, { 1, 2 });
        comb.filterStore = 0.25f;
        buffer = comb.buffer;
        comb.setsize (n);
        EXPECT_EQ (comb.buffer, buffer);
        EXPECT_EQ (comb.size, 3);
        EXPECT_EQ (comb.index, 2);
        EXPECT_EQ (comb.filterStore, 0.25f);
        EXPECT_EQ (contents (comb), (std::vector<float> { 1, 2, 0 }));
    }
}

TEST (DelayBlocks, AbnormalStoredValuesComeOutAsZero)
{
    for (float bad : { denormal, -denormal, inf, -inf, nan })
    {
        fv3::allpass_f allpass;
        allpass.setsize (1);
        allpass.buffer[0] = bad;
        EXPECT_EQ (allpass.process (0.0f), 0.0f) << bad;

        fv3::comb_f comb;
        comb.setsize (1);
        comb.feedback = 0.5f;
        comb.buffer[0] = bad;
        EXPECT_EQ (comb.process (0.0f), 0.0f) << bad;
        EXPECT_EQ (comb.filterStore, 0.0f) << bad;
    }

    // What goes into the line is stored as it is.
    fv3::allpass_f allpass;
    allpass.setsize (2);
    allpass.process (denormal);
    EXPECT_EQ (allpass.buffer[0], denormal);
    fv3::comb_f comb;
    comb.setsize (2);
    comb.process (denormal);
    EXPECT_EQ (comb.buffer[0], denormal);
}

TEST (DelayBlocks, MuteAndFree)
{
    fv3::delay_f delay;
    delay.mute();
    delay.free();
    delay.setsize (3);
    run (delay, { 1, 2 });
    delay.mute();
    EXPECT_EQ (delay.index, 0);
    EXPECT_EQ (contents (delay), (std::vector<float> { 0, 0, 0 }));
    delay.free();
    EXPECT_EQ (delay.buffer, nullptr);
    EXPECT_EQ (delay.size, 0);
    EXPECT_EQ (run (delay, { 5 }), (std::vector<float> { 5 }));

    fv3::allpass_f allpass;
    allpass.mute();
    allpass.free();
    allpass.setfeedback (0.6f);
    allpass.setsize (3);
    run (allpass, { 1, 2 });
    allpass.mute();
    EXPECT_EQ (allpass.index, 0);
    EXPECT_EQ (allpass.feedback, 0.6f);
    EXPECT_EQ (contents (allpass), (std::vector<float> { 0, 0, 0 }));
    allpass.free();
    EXPECT_EQ (allpass.buffer, nullptr);
    EXPECT_EQ (allpass.size, 0);
    EXPECT_EQ (allpass.index, 0);

    fv3::comb_f comb;
    comb.mute();
    comb.free();
    comb.feedback = 0.5f;
    comb.setdamp (0.2f);
    comb.setsize (2);
    run (comb, { 1, 2, 3 });
    comb.mute();
    EXPECT_EQ (comb.index, 0);
    EXPECT_EQ (comb.filterStore, 0.0f);
    EXPECT_EQ (comb.feedback, 0.5f);
    EXPECT_EQ (comb.damp1, 0.2f);
    EXPECT_EQ (contents (comb), (std::vector<float> { 0, 0 }));
    run (comb, { 1, 2, 3 });
    comb.free();
    EXPECT_EQ (comb.buffer, nullptr);
    EXPECT_EQ (comb.size, 0);
    EXPECT_EQ (comb.index, 0);
    EXPECT_EQ (comb.filterStore, 0.0f);
}

// A failed resize reports itself and leaves the block sounding exactly as a
// twin that was never resized.
template <typename Block>
void checkFailedResize (void (Block::*sizing) (int), const char* message)
{
    Block block, twin;
    for (Block* b : { &block, &twin })
    {
        if constexpr (! std::is_same_v<Block, fv3::delay_f>)
            b->feedback = 0.5f;
        b->setsize (7);
        run (*b, { 1, -2, 3 });
    }
    float* buffer = block.buffer;
    testing::internal::CaptureStderr();
    {
        allocations::ScopedFailure failure;
        EXPECT_THROW ((block.*sizing) (9), std::bad_alloc);
        EXPECT_TRUE (failure.failed());
    }
    EXPECT_EQ (testing::internal::GetCapturedStderr(), message);
    EXPECT_EQ (block.buffer, buffer);
    EXPECT_EQ (block.size, 7);
    EXPECT_EQ (block.index, 3);
    const std::vector<float> more { 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    EXPECT_EQ (run (block, more), run (twin, more));
}

TEST (DelayBlocks, FailedResizeKeepsTheOldLine)
{
    checkFailedResize (&fv3::delay_f::setsize, "delay::setsize(9) bad_alloc\n");
    checkFailedResize (&fv3::allpass_f::setsize, "allpass::setsize(9) bad_alloc\n");
    checkFailedResize (&fv3::comb_f::setsize, "comb::setsize(9) bad_alloc\n");
    checkFailedResize (&fv3::delay_f::resize, "delay::resize(9) bad_alloc\n");
    checkFailedResize (&fv3::allpass_f::resize, "allpass::resize(9) bad_alloc\n");
    checkFailedResize (&fv3::comb_f::resize, "comb::resize(9) bad_alloc\n");
}
