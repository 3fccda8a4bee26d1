/*
 * Checks the fv3 helper routines. Prime tests and next-prime search are compared with a reference
 * trial division. Further tests cover flushing of subnormal, infinite and NaN samples, dB
 * conversions, aligned allocation, the slot sample buffer and the 15-bit random source. The slot
 * tests use an allocation-failure scope to make one chosen allocation fail. The flush test changes
 * the SSE control word and restores it before checking.
 */
#include "fv3/random.h"
#include "fv3/slot.h"
#include "fv3/utils.h"
#include "support/AllocationProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <xmmintrin.h>

TEST (Utils, IsPrimeFollowsOddTrialDivision)
{
    // Answers follow odd trial division with d·d ≤ n: 1 and INT_MAX count as prime, and so does
    // −9, because no divisor is tried for a negative number.
    const struct { int n; bool prime; } cases[] = {
        { 1, true }, { 2, true }, { 3, true }, { 4, false }, { 9, false }, { 25, false },
        { 29, true }, { 0, false }, { -4, false }, { -9, true }, { 7919, true }, { 7921, false },
        { std::numeric_limits<int>::min(), false }, { std::numeric_limits<int>::max(), true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (fv3::isprime (c.n), c.prime) << c.n;

    // The numbers it looks up, and past them, give the trial division's
    // answer; the next prime from any number is the first of them it takes.
    int next = std::numeric_limits<int>::max();
    // Counting down keeps next at the smallest prime at or above n; nextprime is checked only once
    // some prime has been seen, isprime only for positive odd n.
    for (int n = (1 << 17) + 1000; n >= -5; --n)
    {
        bool prime = n == 2 || (n % 2 != 0 && n > 0);
        for (int d = 3; d * d <= n && prime; d += 2)
            prime = n % d != 0;
        if (n > 0 && n % 2 != 0)
        {
            ASSERT_EQ (fv3::isprime (n), prime) << n;
        }
        if (n >= 1 && prime)
            next = n;
        if (n >= 1 && next < std::numeric_limits<int>::max())
        {
            ASSERT_EQ (fv3::nextprime (n), next) << n;
        }
    }
}

TEST (Utils, FlushAbnormalKeepsOnlyNormalsAndZero)
{
    const float inf = std::numeric_limits<float>::infinity();
    // −1e-40 lies below the smallest normal float, so it is subnormal and must flush too.
    for (float x : { std::numeric_limits<float>::denorm_min(), inf, -inf, std::numeric_limits<float>::quiet_NaN(), -1e-40f })
        EXPECT_EQ (fv3::flushabnormal (x), 0.0f) << x;
    for (float x : { 0.0f, 1.0f, 1e-30f, 1e30f, -2.5f })
        EXPECT_EQ (fv3::flushabnormal (x), x);
    EXPECT_TRUE (std::signbit (fv3::flushabnormal (-0.0f)));
}

TEST (Utils, FlushAbnormalClearsSubnormalBitsWhileDenormalsAreOff)
{
    // The engine runs the library with denormals treated as zero; a subnormal
    // sample must still leave as a true zero, not as its own bits.
    volatile std::uint32_t bits = 5; // out of the compiler's sight, so it cannot classify it itself
    // A bit pattern of 5 has a zero exponent, so the float is subnormal.
    const std::uint32_t in = bits;
    float subnormal;
    std::memcpy (&subnormal, &in, sizeof subnormal);

    const auto mode = _mm_getcsr();
    _mm_setcsr (mode | 0x8040); // flush to zero, denormals are zero
    const auto flushed = fv3::flushabnormal (subnormal);
    // The control word is restored before any check so later code runs in the default mode.
    _mm_setcsr (mode);

    std::uint32_t out;
    std::memcpy (&out, &flushed, sizeof out);
    // Only an all-zero bit pattern passes, so the result must be +0, not −0 or the input's own
    // bits.
    EXPECT_EQ (out, 0u);
}

TEST (Utils, LevelConversions)
{
    EXPECT_FLOAT_EQ (fv3::lintodb (10.0f), 20.0f);
    EXPECT_EQ (fv3::lintodb (1.0f), 0.0f);
    EXPECT_EQ (fv3::lintodb (0.0f), -std::numeric_limits<float>::infinity());
    EXPECT_FLOAT_EQ (fv3::lintodb (0.5f), -6.0206f);
    EXPECT_FLOAT_EQ (fv3::dbtolin (20.0f), 10.0f);
    EXPECT_EQ (fv3::dbtolin (0.0f), 1.0f);
    EXPECT_EQ (fv3::dbtolin (-6.0f), 0.5011872f);
}

TEST (Utils, AlignedMallocKeepsTheRawPointerBelowTheBlock)
{
    for (std::size_t bytes : { 1u, 4u, 100u, 131072u })
    {
        void* p = fv3::alignedmalloc (bytes);
        ASSERT_NE (p, nullptr);
        const auto addr = reinterpret_cast<std::uintptr_t> (p);
        EXPECT_EQ (addr % 32, 0u);
        // The pointer-sized word just below the block holds the raw allocation, which must lie 9
        // to 40 bytes below the 32-byte aligned address.
        std::uintptr_t raw;
        std::memcpy (&raw, static_cast<char*> (p) - sizeof (void*), sizeof raw);
        EXPECT_GE (addr, raw + 9);
        EXPECT_LE (addr, raw + 40);
        std::memset (p, 0xab, bytes); // the whole block is usable (ASan checks)
        fv3::alignedfree (p);
    }
    fv3::alignedfree (nullptr);
    // A near-maximum size must yield null rather than a block.
    EXPECT_EQ (fv3::alignedmalloc (std::numeric_limits<std::size_t>::max() - 8), nullptr);
}

TEST (Slot, AllocFreeMuteAndChannels)
{
    fv3::slot_f slot;
    // An empty slot returns null for any channel and can be muted and freed while empty.
    EXPECT_EQ (slot.getchannel (0), nullptr);
    slot.mute();
    slot.free();
    EXPECT_EQ (slot.size, 0);
    EXPECT_EQ (slot.channels, 0);

    slot.alloc (32768);
    ASSERT_NE (slot.L, nullptr);
    EXPECT_EQ (slot.L, slot.R);
    EXPECT_EQ (slot.size, 32768);
    EXPECT_EQ (slot.channels, 1);
    EXPECT_EQ (reinterpret_cast<std::uintptr_t> (slot.L) % 32, 0u);
    for (int i = 0; i < slot.size; ++i)
        ASSERT_EQ (slot.L[i], 0.0f);
    // With one channel, any index, even 5 or −1, returns L, and R aliases L.
    EXPECT_EQ (slot.getchannel (5), slot.L);
    EXPECT_EQ (slot.getchannel (-1), slot.L);

    slot.L[7] = 3.0f;
    for (int bad : { 0, -5 })
    {
        float* before = slot.L;
        // Non-positive sizes are ignored: buffer, size and contents stay.
        slot.alloc (bad);
        EXPECT_EQ (slot.L, before);
        EXPECT_EQ (slot.size, 32768);
        EXPECT_EQ (slot.L[7], 3.0f);
    }
    slot.mute();
    EXPECT_EQ (slot.L[7], 0.0f);
    EXPECT_EQ (slot.size, 32768);

    slot.L[3] = 1.0f;
    slot.alloc (32768);
    EXPECT_EQ (slot.L[3], 0.0f);

    slot.free();
    EXPECT_EQ (slot.L, nullptr);
    EXPECT_EQ (slot.R, nullptr);
    EXPECT_EQ (slot.data, nullptr);
    EXPECT_EQ (slot.size, 0);
}

TEST (Slot, FailedAllocLeavesItEmptyAndReports)
{
    fv3::slot_f slot;
    // The channel table (new) or the block (malloc) can fail.
    for (int skip : { 0, 1 })
    {
        // Each round starts from an allocated slot; skip 0 fails the first allocation inside alloc
        // and skip 1 the second, and either way the slot must end empty after bad_alloc and the
        // stderr report.
        slot.alloc (16);
        testing::internal::CaptureStderr();
        {
            allocations::ScopedFailure failure (skip);
            EXPECT_THROW (slot.alloc (4096), std::bad_alloc);
            EXPECT_TRUE (failure.failed());
        }
        EXPECT_EQ (testing::internal::GetCapturedStderr(), "slot::alloc(4096, 1) bad_alloc\n");
        EXPECT_EQ (slot.L, nullptr);
        EXPECT_EQ (slot.size, 0);
        EXPECT_EQ (slot.channels, 0);
    }
}

TEST (Random, FifteenBitsFromSeedOneAndSubstitutable)
{
    fv3::rand15_f random;
    // The classic 15-bit sequence that an unseeded C library generator gives.
    const int expected[] = { 41, 18467, 6334, 26500, 19169 };
    for (int e : expected)
        EXPECT_EQ (random.next(), e);
    for (int i = 0; i < 100000; ++i)
    {
        const int r = random.next();
        ASSERT_GE (r, 0);
        ASSERT_LE (r, 32767);
    }

    // A replacement source is global: existing and new generators both return 32767, and clearing
    // it makes a fresh generator start again at 41.
    const auto previous = fv3::setrand15source ([] { return 32767; });
    EXPECT_EQ (previous, nullptr);
    EXPECT_EQ (random.next(), 32767);
    EXPECT_EQ (fv3::rand15_f().next(), 32767);
    fv3::setrand15source (nullptr);
    EXPECT_EQ (fv3::rand15_f().next(), 41);
}
