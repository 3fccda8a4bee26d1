#include "fv3/earlyref.h"
#include "support/AllocationProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{
class Probe : public fv3::earlyref_f
{
public:
    using earlyref_f::crossDelay;
    using earlyref_f::crossDelayL;
    using earlyref_f::delayL;
    using earlyref_f::delayR;
    using earlyref_f::diffuser1L;
    using earlyref_f::diffuser2R;
    using earlyref_f::gainL;
    using earlyref_f::gainR;
    using earlyref_f::hpfFreq;
    using earlyref_f::lpfFreq;
    using earlyref_f::outputHpfL;
    using earlyref_f::outputHpfR;
    using earlyref_f::outputLpfL;
    using earlyref_f::outputLpfR;
    using earlyref_f::tapCountL;
    using earlyref_f::tapCountR;
    using earlyref_f::tapLineL;
    using earlyref_f::tapLineR;
    using earlyref_f::wet1;
    using earlyref_f::wet2;
};

// The reflection table as the design lists it: time in s and gain, left then right.
const float table[18][4] = {
    { 0.0043f, 0.841f, 0.0053f, 0.842f }, { 0.0215f, 0.504f, 0.0225f, 0.506f }, { 0.0225f, 0.491f, 0.0235f, 0.489f },
    { 0.0268f, 0.379f, 0.0278f, 0.382f }, { 0.027f, 0.38f, 0.029f, 0.3f },      { 0.0298f, 0.346f, 0.0288f, 0.346f },
    { 0.0458f, 0.289f, 0.0468f, 0.29f },  { 0.0485f, 0.272f, 0.0475f, 0.271f }, { 0.0572f, 0.192f, 0.0582f, 0.193f },
    { 0.0587f, 0.193f, 0.0577f, 0.192f }, { 0.0595f, 0.217f, 0.0575f, 0.217f }, { 0.0612f, 0.181f, 0.0622f, 0.195f },
    { 0.0707f, 0.18f, 0.0697f, 0.192f },  { 0.0708f, 0.181f, 0.0718f, 0.166f }, { 0.0726f, 0.176f, 0.0736f, 0.186f },
    { 0.0741f, 0.142f, 0.0751f, 0.131f }, { 0.0753f, 0.167f, 0.0763f, 0.168f }, { 0.0797f, 0.134f, 0.0817f, 0.133f },
};

struct Stereo
{
    std::vector<float> L, R;
};

Stereo impulse (fv3::earlyref_f& e, bool left, int n)
{
    std::vector<float> inL ((std::size_t) n), inR ((std::size_t) n);
    (left ? inL : inR)[0] = 1.0f;
    Stereo out { std::vector<float> ((std::size_t) n), std::vector<float> ((std::size_t) n) };
    e.process (inL.data(), inR.data(), out.L.data(), out.R.data(), n);
    return out;
}

int firstNonZero (const std::vector<float>& v, int from)
{
    for (int i = from; i < (int) v.size(); ++i)
        if (v[(std::size_t) i] != 0.0f)
            return i;
    return -1;
}

// An impulse of height x entering a fresh output chain: the second diffuser,
// then the output high-pass and low-pass, all designed independently here.
float throughOutput (float x, float diffuserFs)
{
    fv3::biquad_f diffuser2;
    diffuser2.setapf (150, 4, diffuserFs);
    fv3::iir_1st_f hp, lp;
    hp.sethpf (4, 48000); // the output filters keep the constructor's design
    lp.setlpf (20000, 48000);
    return lp.process (hp.process (diffuser2.process (x)));
}

float crossValue (float diffuserFs)
{
    fv3::biquad_f diffuser1;
    diffuser1.setapf (750, 4, diffuserFs);
    return throughOutput (0.2f * diffuser1.process (1.0f), diffuserFs);
}
} // namespace

TEST (EarlyRef, ConstructedAt48kHz)
{
    Probe e;
    EXPECT_EQ (e.getfs(), 48000.0f);
    EXPECT_EQ (e.getdry(), 0.8f);
    EXPECT_EQ (e.getwet(), 0.5f);
    EXPECT_EQ (e.getwidth(), 0.2f);
    EXPECT_FLOAT_EQ (e.wet1, 0.3f);
    EXPECT_FLOAT_EQ (e.wet2, 0.2f);
    EXPECT_EQ (e.getinitialdelay(), 0);
    EXPECT_EQ (e.crossDelay, 14);
    EXPECT_EQ (e.crossDelayL.size, 14);
    EXPECT_EQ (e.lpfFreq, 20000.0f);
    EXPECT_EQ (e.hpfFreq, 4.0f);
    EXPECT_EQ (e.tapLineL.size, 3835);
    EXPECT_EQ (e.tapLineR.size, 3931);

    ASSERT_EQ (e.tapCountL, 18);
    ASSERT_EQ (e.tapCountR, 18);
    for (int k = 0; k < 18; ++k)
    {
        EXPECT_EQ (e.gainL[k], table[k][1]) << k;
        EXPECT_EQ (e.gainR[k], table[k][3]) << k;
        EXPECT_EQ (e.delayL[k], 48000.0f * table[k][0]) << k;
        EXPECT_EQ (e.delayR[k], 48000.0f * table[k][2]) << k;
    }
    EXPECT_EQ ((int) e.delayL[0], 206);
    EXPECT_EQ ((int) e.delayR[0], 254);

    fv3::biquad_f diffuser;
    diffuser.setapf (750, 4, 48000);
    EXPECT_EQ (e.diffuser1L.b0, diffuser.b0);
    EXPECT_EQ (e.diffuser1L.a1, diffuser.a1);
}

TEST (EarlyRef, FirstReflectionsOfAnImpulse)
{
    const struct
    {
        const char* name;
        std::function<void (fv3::earlyref_f&)> setup;
        bool left;       // which input gets the impulse
        int reflection;  // first reflection on the impulse's own side
        int cross;       // first sample on the other side
        float diffuserFs;
    } cases[] = {
        { "fresh", [] (fv3::earlyref_f&) {}, true, 206, 14, 48000 },
        { "fresh, right input", [] (fv3::earlyref_f&) {}, false, 254, 14, 48000 },
        { "after setfs 48000", [] (fv3::earlyref_f& e) { e.setfs (48000); }, true, 206, 9, 48000 },
        { "after setfs 44100", [] (fv3::earlyref_f& e) { e.setfs (44100); }, true, 189, 8, 44100 },
        { "after setfs 44100, right input", [] (fv3::earlyref_f& e) { e.setfs (44100); }, false, 233, 8, 44100 },
        // The initial delay holds back the reflections, not the input that
        // enters the cross path.
        { "initial delay 10 ms", [] (fv3::earlyref_f& e) { e.setinitialdelayms (10); }, true, 686, 14, 48000 },
        { "initial delay, then setfs", [] (fv3::earlyref_f& e) { e.setinitialdelayms (10); e.setfs (48000); }, true, 686, 9, 48000 },
        { "room factor 0.5", [] (fv3::earlyref_f& e) { e.setroomfactor (0.5f); }, true, 103, 9, 48000 },
        { "room factor 0.5, right input", [] (fv3::earlyref_f& e) { e.setroomfactor (0.5f); }, false, 127, 9, 48000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        fv3::earlyref_f e;
        c.setup (e);
        const Stereo out = impulse (e, c.left, 1000);
        const auto& own = c.left ? out.L : out.R;
        const auto& other = c.left ? out.R : out.L;
        const float gain0 = c.left ? table[0][1] : table[0][3];

        EXPECT_EQ (own[0], 0.8f); // the dry path, at once
        EXPECT_EQ (firstNonZero (own, 1), c.reflection);
        EXPECT_FLOAT_EQ (own[(std::size_t) c.reflection], throughOutput (0.3f * gain0, c.diffuserFs));
        EXPECT_EQ (firstNonZero (other, 0), c.cross);
        EXPECT_FLOAT_EQ (other[(std::size_t) c.cross], crossValue (c.diffuserFs));
    }
}

TEST (EarlyRef, RoomFactorScalesTheTaps)
{
    Probe e;
    e.setroomfactor (0.5f);
    EXPECT_EQ (e.tapLineL.size, 1922);
    EXPECT_EQ (e.tapLineR.size, 1970);
    EXPECT_EQ ((int) e.delayL[0], 103);
    EXPECT_EQ (e.crossDelay, 9); // follows the rate only

    for (float factor : { 0.12f, 1.0f, 0.3f })
    {
        e.setroomfactor (factor);
        for (int k = 0; k < 18; ++k)
        {
            ASSERT_LT ((int) e.delayL[k], e.tapLineL.size);
            ASSERT_LT ((int) e.delayR[k], e.tapLineR.size);
        }
    }
}

TEST (EarlyRef, RescaleKeepsTheOutputFiltersAndMuteClearsThem)
{
    Probe e;
    const float lpB0 = e.outputLpfL.b0, lpA1 = e.outputLpfL.a1;
    e.setfs (44100);
    EXPECT_EQ (e.crossDelay, 8);
    EXPECT_EQ (e.outputLpfL.b0, lpB0);
    EXPECT_EQ (e.outputLpfR.a1, lpA1);
    e.setfs (96000);
    EXPECT_EQ (e.crossDelay, 19);

    impulse (e, true, 600);
    const float lpState = e.outputLpfL.s, hpState = e.outputHpfL.s;
    ASSERT_NE (lpState, 0.0f);
    ASSERT_NE (hpState, 0.0f);
    e.mute();
    EXPECT_EQ (e.outputLpfL.s, 0.0f);
    EXPECT_EQ (e.outputHpfL.s, 0.0f);
    for (int t = 0; t < e.tapLineL.size; ++t)
        ASSERT_EQ (e.tapLineL.buffer[t], 0.0f);
    // Nothing of what came before sounds on: the first sample is the dry one alone.
    const Stereo after = impulse (e, true, 1);
    EXPECT_EQ (after.L[0], 0.8f);
}

TEST (EarlyRef, OutputFilterClampsAndSetters)
{
    Probe e;
    const struct { float requested, clamped; } cases[] = { { -5, 0 }, { 30000, 24000 }, { 1000, 1000 } };
    for (const auto& c : cases)
    {
        e.setoutputlpf (c.requested);
        EXPECT_EQ (e.lpfFreq, c.clamped);
        e.setoutputhpf (c.requested);
        EXPECT_EQ (e.hpfFreq, c.clamped);
    }
    // Designed at half the rate, the output filters stay stable.
    e.setoutputlpf (1e9f);
    EXPECT_LT (std::fabs (e.outputLpfL.a1), 1.0f);

    e.setlrdelay (1.0f);
    EXPECT_EQ (e.crossDelay, 48);
    EXPECT_EQ (e.crossDelayL.size, 48);
    e.setdiffuser1 (1000, 2);
    fv3::biquad_f diffuser;
    diffuser.setapf (1000, 2, 48000);
    EXPECT_EQ (e.diffuser1L.a2, diffuser.a2);
    e.setfs (48000); // redesigned from the stored settings
    EXPECT_EQ (e.diffuser1L.a2, diffuser.a2);
}

TEST (EarlyRef, WithoutATableItWritesSilence)
{
    Probe e;
    float in[4] = { 1, 1, 1, 1 }, outL[4] = { 7, 7, 7, 7 }, outR[4] = { 7, 7, 7, 7 };
    e.process (in, in, outL, outR, 0);
    EXPECT_EQ (outL[0], 7.0f);

    // A table with no taps on one side counts as none; loading another must
    // release it (the leak check of the sanitizer build sees it otherwise).
    const float times[] = { 0.001f }, gains[] = { 0.5f };
    e.loadReflection (times, gains, times, gains, 1, 0);
    EXPECT_EQ (e.tapCountL, 1);
    e.process (in, in, outL, outR, 4);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (outL[i], 0.0f);
        EXPECT_EQ (outR[i], 0.0f);
    }
    e.loadReflection (times, gains, times, gains, 1, 0);
    e.freetaps();
    EXPECT_EQ (e.tapCountL, 0);

    // Negative times read the newest sample rather than ahead of the line.
    const float early[] = { -0.01f };
    e.loadReflection (early, gains, early, gains, 1, 1);
    EXPECT_EQ (e.delayL[0], 0.0f);
    EXPECT_EQ (e.tapLineL.size, 10);

    e.loadpreset (0);
    EXPECT_EQ (e.tapCountR, 18);
    EXPECT_EQ (impulse (e, true, 1).L[0], 0.8f);
}

TEST (EarlyRef, FailedRescaleNeverLeavesTapsPastTheLines)
{
    // Fails each allocation of a growing rescale in turn: the cross lines,
    // the four tap arrays, then the two tap lines.
    std::vector<std::string> messages;
    for (int skip = 0;; ++skip)
    {
        SCOPED_TRACE (skip);
        Probe e;
        e.setroomfactor (0.5f);
        bool threw = false, failed = false;
        testing::internal::CaptureStderr();
        {
            allocations::ScopedFailure failure (skip);
            try
            {
                e.setroomfactor (1.0f);
            }
            catch (const std::bad_alloc&)
            {
                threw = true;
            }
            failed = failure.failed();
        }
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_EQ (threw, failed);
        if (! failed)
        {
            EXPECT_EQ (message, "");
            break;
        }
        if (messages.empty() || messages.back() != message)
            messages.push_back (message);

        if (message.rfind ("delay::", 0) != 0)
        {
            // The load itself failed: nothing of it stays installed.
            EXPECT_EQ (e.tapCountL, 0);
            EXPECT_EQ (e.tapCountR, 0);
            const Stereo out = impulse (e, true, 4000);
            EXPECT_EQ (firstNonZero (out.L, 0), -1);
            EXPECT_EQ (firstNonZero (out.R, 0), -1);
        }
        for (int k = 0; k < e.tapCountL; ++k)
            ASSERT_LT ((int) e.delayL[k], e.tapLineL.size);
        for (int k = 0; k < e.tapCountR; ++k)
            ASSERT_LT ((int) e.delayR[k], e.tapLineR.size);
        impulse (e, true, 4000);

        e.setroomfactor (1.0f);
        EXPECT_EQ (e.tapLineL.size, 3835);
        EXPECT_EQ (e.tapCountL, 18);
        EXPECT_EQ ((int) e.delayL[0], 206);
    }
    EXPECT_EQ (messages, (std::vector<std::string> { "delay::setsize(9) bad_alloc\n", "earlyref::loadReflection() bad_alloc\n",
                                                     "delayline::setsize(3835) bad_alloc\n",
                                                     "delayline::setsize(3931) bad_alloc\n" }));
}

TEST (EarlyRef, BlocksMatchSampleBySample)
{
    // Taps are summed a few samples at a time and the delays run a stretch at
    // a time; that must never read a sample written after the one summed, also
    // when a tap line is barely longer than its longest tap, nor depend on how
    // a block falls on the delays' wraps (an initial delay shorter and longer
    // than a stretch).
    std::minstd_rand rng (11);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const int n = 3000;
    std::vector<float> inL (n), inR (n);
    for (int i = 0; i < n; ++i)
    {
        inL[(std::size_t) i] = noise (rng);
        inR[(std::size_t) i] = noise (rng);
    }
    const struct { int spare; float initialDelayMs; } cases[] = { { 9, 0.0f }, { 3, 0.0f }, { 1, 0.0f }, { 9, 1.5f }, { 1, 10.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "spare " << c.spare << ", initial delay " << c.initialDelayMs);
        Probe whole, each, uneven;
        for (auto* e : { &whole, &each, &uneven })
        {
            e->setroomfactor (0.7f);
            e->setinitialdelayms (c.initialDelayMs);
            e->tapLineL.setsize ((int) e->delayL[17] + c.spare);
            e->mute();
        }
        Stereo a { std::vector<float> (n), std::vector<float> (n) }, b = a, u = a;
        whole.process (inL.data(), inR.data(), a.L.data(), a.R.data(), n);
        for (int i = 0; i < n; ++i)
            each.process (&inL[(std::size_t) i], &inR[(std::size_t) i], &b.L[(std::size_t) i], &b.R[(std::size_t) i], 1);
        for (int i = 0, k = 0; i < n; i += k)
        {
            k = std::min (n - i, 1 + (i * 7) % 301);
            const auto at = (std::size_t) i;
            uneven.process (&inL[at], &inR[at], &u.L[at], &u.R[at], k);
        }
        EXPECT_EQ (a.L, b.L);
        EXPECT_EQ (a.R, b.R);
        EXPECT_EQ (a.L, u.L);
        EXPECT_EQ (a.R, u.R);
    }
}

TEST (EarlyRef, ReservedRoomAndDelayMovesKeepTheReflections)
{
    // Reserved for the largest room and delay, a new room moves the taps and a
    // new delay resizes its lines in place: nothing is allocated or muted, so
    // what the lines hold rings on. Muted, the object then sounds exactly as
    // one sized plainly for that room and delay.
    std::minstd_rand rng (5);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const int n = 2000;
    std::vector<float> inL (n), inR (n), silence (n, 0.0f);
    for (int i = 0; i < n; ++i)
    {
        inL[(std::size_t) i] = noise (rng);
        inR[(std::size_t) i] = noise (rng);
    }
    const auto render = [&] (fv3::earlyref_f& e, const std::vector<float>& l, const std::vector<float>& r)
    {
        Stereo out { std::vector<float> (n), std::vector<float> (n) };
        e.process (l.data(), r.data(), out.L.data(), out.R.data(), n);
        return out;
    };
    const auto energy = [] (const Stereo& s)
    {
        double sum = 0.0;
        for (std::size_t i = 0; i < s.L.size(); ++i)
            sum += (double) s.L[i] * s.L[i] + (double) s.R[i] * s.R[i];
        return sum;
    };

    const struct
    {
        float room, delayMs;
    } moves[] = { { 0.8f, 5.0f }, { 0.3f, 5.0f }, { 0.3f, 30.0f }, { 1.0f, 2.0f } };
    for (const auto& m : moves)
    {
        SCOPED_TRACE (testing::Message() << "room " << m.room << ", delay " << m.delayMs);
        Probe still, moved, plain;
        for (auto* e : { &still, &moved, &plain })
        {
            e->setroomfactor (0.5f);
            e->setinitialdelayms (5.0f);
            if (e != &plain)
                e->reserve (1.0f, 40.0f);
            e->mute();
            render (*e, inL, inR);
        }
        {
            allocations::ScopedCount heap;
            moved.setroomfactor (m.room);
            moved.setinitialdelayms (m.delayMs);
            EXPECT_EQ (heap.count(), 0);
        }
        plain.setroomfactor (m.room);
        plain.setinitialdelayms (m.delayMs);
        EXPECT_GT (energy (render (moved, silence, silence)), 0.25 * energy (render (still, silence, silence)));

        moved.mute();
        plain.mute();
        const Stereo a = render (moved, inL, inR), b = render (plain, inL, inR);
        EXPECT_EQ (a.L, b.L);
        EXPECT_EQ (a.R, b.R);
    }
}

TEST (EarlyRef, NoiseForAMinuteStaysFinite)
{
    std::minstd_rand rng (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const int chunk = 1024;
    std::vector<float> inL (chunk), inR (chunk), outL (chunk), outR (chunk);
    for (float fs : { 22050.0f, 44100.0f, 96000.0f, 192000.0f })
    {
        SCOPED_TRACE (fs);
        fv3::earlyref_f e;
        e.setfs (fs);
        e.setinitialdelayms (20);
        e.mute();
        const int chunks = (int) (60 * fs) / chunk;
        float peak = 0;
        for (int c = 0; c < chunks; ++c)
        {
            // Sweeps the room factor over 0.12 to 1 with signal in flight.
            if (c % 32 == 0)
                e.setroomfactor (0.12f + 0.88f * (float) ((c / 32) % 12) / 11.0f);
            for (int i = 0; i < chunk; ++i)
            {
                inL[(std::size_t) i] = noise (rng);
                inR[(std::size_t) i] = noise (rng);
            }
            e.process (inL.data(), inR.data(), outL.data(), outR.data(), chunk);
            for (int i = 0; i < chunk; ++i)
            {
                ASSERT_TRUE (std::isfinite (outL[(std::size_t) i]) && std::isfinite (outR[(std::size_t) i]));
                peak = std::fmax (peak, std::fmax (std::fabs (outL[(std::size_t) i]), std::fabs (outR[(std::size_t) i])));
            }
        }
        EXPECT_GT (peak, 0.5f);
        EXPECT_LT (peak, 10.0f);
    }
}
