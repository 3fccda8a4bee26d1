/*
 * Tests fv3::delayline_f, a circular buffer that writes backwards: each process stores its input
 * at index and returns the sample written size calls earlier. A mirrored tail past size repeats
 * the first slots. The helpers read taps the way an owner does and check that mirror after every
 * change. The tests cover setsize, which restarts at index 0 and ignores sizes below one, and
 * resize, which keeps samples at their taps and allocates only past reserved memory. They also
 * cover block writes against per-sample processing, failed allocations that throw and leave the
 * line intact, and millisecond-to-sample conversion.
 */
#include "fv3/delayline.h"
#include "support/AllocationProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <limits>
#include <type_traits>
#include <vector>

// Checked at compile time, so making delayline_f copyable breaks the build.
static_assert (! std::is_copy_constructible_v<fv3::delayline_f> && ! std::is_copy_assignable_v<fv3::delayline_f>,
               "a copy would free the same buffer twice");

namespace
{
// How an owner reads tap t after a process.
float tap (const fv3::delayline_f& line, int t)
{
    // index stays in [0, size) and t is below size, so p is below 2 * size and one subtraction
    // wraps it.
    const int p = line.index + t;
    return line.buffer[p >= line.size ? p - line.size : p];
}

// The slots past the end repeat the first ones.
void expectMirrored (const fv3::delayline_f& line)
{
    // A line shorter than mirrored has only size slots to repeat, hence the second bound.
    for (int t = 0; t < fv3::delayline_f::mirrored && t < line.size; ++t)
        EXPECT_EQ (line.buffer[line.size + t], line.buffer[t]) << t;
}

// A line of size 4 that holds 5, 4, 3, 2 at taps 0 to 3.
void fillFour (fv3::delayline_f& line)
{
    line.setsize (4);
    for (float x : { 1.0f, 2.0f, 3.0f, 4.0f, 5.0f })
        line.process (x);
}
} // namespace

TEST (DelayLine, WritesBackwardsAndReadsTaps)
{
    fv3::delayline_f line;
    EXPECT_EQ (line.buffer, nullptr);
    EXPECT_EQ (line.getfs(), 48000.0f);
    line.setsize (4);
    std::vector<float> out;
    for (float x : { 1.0f, 2.0f, 3.0f, 4.0f, 5.0f })
        out.push_back (line.process (x));
    // The zeroed buffer yields four silent outputs; the fifth call returns the 1 written four
    // calls earlier.
    EXPECT_EQ (out, (std::vector<float> { 0, 0, 0, 0, 1 }));
    EXPECT_EQ (tap (line, 0), 5.0f);
    EXPECT_EQ (tap (line, 1), 4.0f);
    EXPECT_EQ (tap (line, 3), 2.0f);
    expectMirrored (line);

    // mute clears the contents and the mirror but leaves the write position alone.
    const int index = line.index;
    line.mute();
    EXPECT_EQ (line.index, index);
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ (tap (line, t), 0.0f);
    expectMirrored (line);
}

TEST (DelayLine, ResizeWithSignalInFlight)
{
    // setsize keeps the newest samples but lines them up so the oldest comes out next. Growing 5,
    // 4, 3, 2 to 6 puts two silent slots between the new 9 and the kept 5, 4, 3, so 2 is returned
    // first.
    const struct
    {
        int newSize;
        float returned;              // what the next process of 9 returns
        std::vector<float> taps;     // taps 0.. afterwards
    } cases[] = {
        { 2, 4, { 9, 5 } },
        { 4, 2, { 9, 5, 4, 3 } },
        { 6, 2, { 9, 0, 0, 5, 4, 3 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.newSize);
        fv3::delayline_f line;
        fillFour (line);
        line.setsize (c.newSize);
        EXPECT_EQ (line.size, c.newSize);
        EXPECT_EQ (line.index, 0);
        EXPECT_EQ (line.process (9.0f), c.returned);
        for (int t = 0; t < c.newSize; ++t)
            EXPECT_EQ (tap (line, t), c.taps[(std::size_t) t]) << t;
        expectMirrored (line);
    }

    fv3::delayline_f line;
    fillFour (line);
    const float* buffer = line.buffer;
    // Sizes below one are ignored: memory, length and contents stay as they were.
    for (int bad : { 0, -1 })
    {
        line.setsize (bad);
        EXPECT_EQ (line.buffer, buffer);
        EXPECT_EQ (line.size, 4);
        EXPECT_EQ (tap (line, 0), 5.0f);
    }
}

TEST (DelayLine, ResizeKeepsEveryTapItCan)
{
    // Unlike setsize, resize keeps each kept sample at its tap: what tap t read
    // before, it reads after, and older taps read silence. Within reserved
    // memory nothing is allocated; past it the line grows, the taps kept.
    const struct
    {
        int oldSize, newSize, fed;
    } cases[] = { { 4, 9, 6 }, { 9, 4, 6 }, { 9, 4, 12 }, { 9, 4, 16 }, { 6, 6, 8 }, { 3, 12, 2 }, { 12, 2, 13 } };
    // With reserved set, the line is first sized to the larger length and then resized down, so a
    // later growth fits memory it already owns.
    for (const bool reserved : { true, false })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << c.oldSize << " -> " << c.newSize << " after " << c.fed << (reserved ? ", reserved" : ""));
            fv3::delayline_f line;
            line.setsize (reserved ? std::max (c.oldSize, c.newSize) : c.oldSize);
            line.resize (c.oldSize);
            std::vector<float> written;
            for (int k = 0; k < c.fed; ++k)
            {
                written.push_back ((float) (k + 1));
                line.process (written.back());
            }
            std::vector<float> taps;
            for (int t = 0; t < c.oldSize; ++t)
                taps.push_back (tap (line, t));

            const float* memory = line.buffer;
            int allocated = 0;
            {
                allocations::ScopedCount heap;
                line.resize (c.newSize);
                allocated = heap.count();
            }
            // Only growth past owned memory allocates. For example, 4 to 9 without reservation
            // allocates once and moves the buffer.
            const bool fits = reserved || c.newSize <= c.oldSize;
            EXPECT_EQ (allocated, fits ? 0 : 1);
            EXPECT_EQ (line.buffer == memory, fits);
            EXPECT_EQ (line.size, c.newSize);
            for (int t = 0; t < c.newSize; ++t)
                EXPECT_EQ (tap (line, t), t < c.oldSize ? taps[(std::size_t) t] : 0.0f) << t;
            expectMirrored (line);

            // Writing on, each sample comes back from the far end a line's length later.
            for (int k = 0; k < 2 * c.newSize; ++k)
            {
                // The returned sample's age when the line was resized (negative: written since).
                const int age = c.newSize - 1 - k;
                // A sample survives only if it was both fed and within the old length. In case 9
                // -> 4 after 16, k = 0 gives age 3 and expects written[12], which is 13.
                const float expected = age < std::min (c.oldSize, c.fed) ? written[(std::size_t) (c.fed - 1 - age)] : 0.0f;
                written.push_back ((float) (100 + k));
                ASSERT_EQ (line.process (written.back()), expected) << k;
            }
            expectMirrored (line);
        }
}

TEST (DelayLine, WriteMatchesProcessOnEveryWrap)
{
    // Runs that end at, start at, straddle and avoid the wrap and the mirror.
    for (int size : { 8, 20 })
        for (int before : { 0, 1, 5, 9, 13, 19 })
            for (int n : { 1, 3, 8 })
            {
                SCOPED_TRACE (testing::Message() << "size " << size << ", after " << before << ", run of " << n);
                fv3::delayline_f written, processed;
                float x = 1.0f;
                // Both lines get the same history, and x is reset each time so the run continues
                // from before + 1 for either.
                for (auto* line : { &written, &processed })
                {
                    line->setsize (size);
                    x = 1.0f;
                    for (int i = 0; i < before; ++i)
                        line->process (x++);
                }
                std::vector<float> run ((std::size_t) n);
                for (auto& v : run)
                    v = x++;
                // One write of n samples must leave index, taps and mirror exactly as n process
                // calls do, even when the run crosses the wrap.
                written.write (run.data(), n);
                for (float v : run)
                    processed.process (v);
                EXPECT_EQ (written.index, processed.index);
                for (int t = 0; t < size; ++t)
                    EXPECT_EQ (tap (written, t), tap (processed, t)) << t;
                expectMirrored (written);
            }
}

TEST (DelayLine, FailedGrowthReportsAndKeepsTheLine)
{
    // The pointer to member lets one body test both sizing methods.
    for (const auto sizing : { &fv3::delayline_f::setsize, &fv3::delayline_f::resize })
    {
        fv3::delayline_f line;
        fillFour (line);
        const float* buffer = line.buffer;
        const int index = line.index;
        testing::internal::CaptureStderr();
        {
            // ScopedFailure makes the allocation fail. The sizing call must print its message to
            // stderr, throw, and leave buffer, size and index untouched.
            allocations::ScopedFailure failure;
            EXPECT_THROW ((line.*sizing) (4000), std::bad_alloc);
            EXPECT_TRUE (failure.failed());
        }
        EXPECT_EQ (testing::internal::GetCapturedStderr(),
                   sizing == &fv3::delayline_f::setsize ? "delayline::setsize(4000) bad_alloc\n" : "delayline::resize(4000) bad_alloc\n");
        EXPECT_EQ (line.buffer, buffer);
        EXPECT_EQ (line.size, 4);
        EXPECT_EQ (line.index, index);
        // Returning 2, the oldest sample from fillFour, shows the old contents survived.
        EXPECT_EQ (line.process (0.0f), 2.0f);
    }
}

TEST (DelayLine, MillisecondsToSamples)
{
    // The conversion uses the line's rate, 48000 by default, so 10 ms is 480 and 7.3 ms is 350.
    // Prime mode moves the count to a prime: 480 becomes 487 and 0 becomes 1.
    const struct { float ms; bool prime; int samples; } cases[] = {
        { 10, false, 480 }, { 10, true, 487 }, { 0.01f, false, 0 }, { 0.01f, true, 1 },
        { 0, true, 1 }, { 7.3f, false, 350 },
        // Out of range or negative: defined values instead of a bad conversion.
        { -10, false, -480 }, { -10, true, -479 }, { 1e30f, false, INT_MAX }, { 1e30f, true, INT_MAX },
        { -1e30f, false, INT_MIN }, { std::numeric_limits<float>::quiet_NaN(), false, 0 },
    };
    fv3::delayline_f line;
    for (const auto& c : cases)
    {
        line.setprimemode (c.prime);
        EXPECT_EQ (line.getprimemode(), c.prime);
        EXPECT_EQ (line.mstosamples (c.ms), c.samples) << c.ms << (c.prime ? " prime" : "");
    }

    line.setprimemode (false);
    line.setsize (16);
    // setfs changes only later conversions; the current length stays 16.
    line.setfs (96000);
    EXPECT_EQ (line.getfs(), 96000.0f);
    EXPECT_EQ (line.mstosamples (10), 960);
    EXPECT_EQ (line.size, 16);
}
