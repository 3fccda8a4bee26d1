#include "processor/ReverbEngine.h"
#include "support/AllocationProbe.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

struct ReverbEngineProbe
{
    static float earlyRoomFactor (ReverbEngine& e) { return e.earlyReflections.getroomfactor(); }
    static float lateRoomFactor (ReverbEngine& e) { return e.lateReverb.getroomfactor(); }
    static float preDelayMs (ReverbEngine& e) { return e.earlyReflections.getinitialdelayms(); }
    static float lfoRate (ReverbEngine& e) { return e.lateReverb.getlfo1freq(); }
    static float crossFeed (ReverbEngine& e) { return e.lateReverb.crossFeed; }
    // Clears the reverbs alone, with the ramps and the stretches left as they are.
    static void muteReverbs (ReverbEngine& e)
    {
        e.earlyReflections.mute();
        e.lateReverb.mute();
    }
    static bool applied (const ReverbEngine& e) { return e.lastApplied == e.settings; }
    static bool asleep (const ReverbEngine& e)
    {
        const auto second = (int) e.sampleRate;
        return e.earlyQuiet.samples >= second && e.lateQuiet.samples >= second;
    }
};

namespace
{
using Probe = ReverbEngineProbe;

// Runs the whole signal through in host-sized blocks.
Stereo render (ReverbEngine& engine, Stereo& input, int blockSize = 512)
{
    Stereo output ((int) input.left.size());
    const auto n = (int) input.left.size();

    for (int start = 0; start < n; start += blockSize)
    {
        const auto k = std::min (blockSize, n - start);
        const float* in[2] = { input.left.data() + start, input.right.data() + start };
        float* out[2] = { output.left.data() + start, output.right.data() + start };
        engine.process (in, out, k);
    }

    return output;
}

// A prepared engine whose first settings have been applied and whose ramps have settled.
void prepareSettled (ReverbEngine& engine, double rate = 48000.0)
{
    engine.prepare (rate);
    ++engine.settings.changeCount;
    Stereo silence ((int) rate / 10);
    render (engine, silence);
}
} // namespace

TEST (ReverbEngine, SilenceGivesExactZeros)
{
    ReverbEngine engine;
    engine.prepare (48000.0);
    ++engine.settings.changeCount;

    Stereo silence (48000);
    const auto out = render (engine, silence);
    EXPECT_TRUE (std::all_of (out.left.begin(), out.left.end(), [] (float x) { return x == 0.0f; }));
    EXPECT_TRUE (std::all_of (out.right.begin(), out.right.end(), [] (float x) { return x == 0.0f; }));
}

TEST (ReverbEngine, ImpulseGivesADecayingTailOnBothChannels)
{
    ReverbEngine engine;
    prepareSettled (engine);

    auto in = impulse (3 * 48000);
    const auto out = render (engine, in);

    ASSERT_TRUE (allFinite (out));
    double right = 0.0;
    for (auto x : out.right)
        right += (double) x * x;
    EXPECT_GT (right, 1e-4);

    const auto early = energy (out, 4800, 28800);
    const auto late = energy (out, 2 * 48000, 3 * 48000);
    EXPECT_GT (early, 1e-3f);
    EXPECT_LT (late, early * 1e-3f);
}

TEST (ReverbEngine, EveryPrepareAndResetStartsOverAsAFreshEngine)
{
    // After prepare, and after reset (a preset load asks for one), the levels
    // rise from 0 over 10 ms and the modulation starts from its beginning: an
    // engine that has run, also at another rate, then renders as a fresh one.
    const auto deep = [] (ReverbEngine& e)
    {
        e.settings.modDepth = 0.8f;
        e.settings.modRate = 2.0f;
    };
    auto burst = noise (14400, 0.5f, 1);
    std::fill (burst.left.begin() + 4800, burst.left.end(), 0.0f);
    std::fill (burst.right.begin() + 4800, burst.right.end(), 0.0f);

    ReverbEngine fresh, prepared, reset, atTargets;
    for (auto* e : { &fresh, &prepared, &reset, &atTargets })
        deep (*e);
    fresh.prepare (48000.0);
    ++fresh.settings.changeCount;
    const auto expected = render (fresh, burst);

    prepared.prepare (44100.0);
    ++prepared.settings.changeCount;
    render (prepared, burst, 1000);
    prepared.prepare (48000.0);
    prepareSettled (reset);
    render (reset, burst, 100);
    reset.reset();
    for (auto* e : { &prepared, &reset })
    {
        const auto out = render (*e, burst);
        EXPECT_EQ (out.left, expected.left);
        EXPECT_EQ (out.right, expected.right);
    }

    // The first 2 ms pass at most a fifth of the level of an engine whose
    // levels are at their targets.
    prepareSettled (atTargets);
    Probe::muteReverbs (atTargets);
    const auto start = energy (expected, 0, 96), fullStart = energy (render (atTargets, burst), 0, 96);
    EXPECT_GT (start, 0.0f);
    EXPECT_LT (start, fullStart * 0.04f);
}

TEST (ReverbEngine, ClipsAtPlusMinusOnePointOne)
{
    ReverbEngine engine;
    prepareSettled (engine);

    auto in = noise (48000, 20.0f, 1);
    const auto out = render (engine, in);
    const auto [low, high] = std::minmax_element (out.left.begin(), out.left.end());
    EXPECT_EQ (*low, -1.1f);
    EXPECT_EQ (*high, 1.1f);
}

TEST (ReverbEngine, SettingsReachTheReverbsWithinTheirLimits)
{
    const struct
    {
        const char* name;
        float ReverbSettings::*field;
        float value;
        float earlyRoom, lateRoom, preDelayMs, lfoRate;
    } cases[] = {
        { "smallest room", &ReverbSettings::roomSize, 0.0f, 0.12f, 0.25f, 0.0f, 0.2f },
        { "largest room", &ReverbSettings::roomSize, 1.0f, 1.0f, 0.95f, 0.0f, 0.2f },
        { "pre-delay above range", &ReverbSettings::preDelay, 300.0f, 0.56f, 0.6f, 250.0f, 0.2f },
        { "negative pre-delay", &ReverbSettings::preDelay, -5.0f, 0.56f, 0.6f, 0.0f, 0.2f },
        { "rate below range", &ReverbSettings::modRate, 0.02f, 0.56f, 0.6f, 0.0f, 0.05f },
        { "rate above range", &ReverbSettings::modRate, 9.0f, 0.56f, 0.6f, 0.0f, 5.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ReverbEngine engine;
        engine.prepare (48000.0);
        engine.settings.*c.field = c.value;
        ++engine.settings.changeCount;

        // The rate glides over 960 samples at 48 kHz.
        Stereo glide (960);
        render (engine, glide);

        EXPECT_FLOAT_EQ (Probe::earlyRoomFactor (engine), c.earlyRoom);
        EXPECT_FLOAT_EQ (Probe::lateRoomFactor (engine), c.lateRoom);
        EXPECT_FLOAT_EQ (Probe::preDelayMs (engine), c.preDelayMs);
        EXPECT_FLOAT_EQ (Probe::lfoRate (engine), c.lfoRate);
    }
}

TEST (ReverbEngine, WorksInChunksOfAtMost1024Samples)
{
    ReverbEngine engine;
    engine.prepare (192000.0);
    ++engine.settings.changeCount;

    // 1025 samples reach into a second stretch of 1024; the rate ramp (3840
    // steps) has taken the steps of both, each at its start.
    auto in = noise (1025, 0.5f, 1);
    const auto out = render (engine, in, 1025);
    EXPECT_FLOAT_EQ (Probe::lfoRate (engine), 2048.0f * 0.2f / 3840.0f);
    EXPECT_TRUE (allFinite (out));

    // No samples: nothing is written, but a changed record is applied.
    engine.settings.roomSize = 1.0f;
    float left = 7.0f, right = 7.0f;
    float* out0[2] = { &left, &right };
    const float* in0[2] = { &left, &right };
    engine.process (in0, out0, 0);
    EXPECT_EQ (left, 7.0f);
    EXPECT_EQ (right, 7.0f);
    EXPECT_FLOAT_EQ (Probe::lateRoomFactor (engine), 0.95f);
}

TEST (ReverbEngine, WidthAndRateArriveInTheirRampTimesAtAnyBlockSize)
{
    for (const int block : { 64, 512, 2048 })
    {
        SCOPED_TRACE (block);
        ReverbEngine engine;
        prepareSettled (engine);
        engine.settings.width = 0.0f;
        engine.settings.modRate = 5.0f;
        ++engine.settings.changeCount;

        // 10 ms for the cross-feed, 20 ms for the rate, whatever the host's block.
        int crossArrived = -1, rateArrived = -1;
        Stereo in (block);
        for (int done = block; done <= 4096 + block; done += block)
        {
            render (engine, in, block);
            if (crossArrived < 0 && Probe::crossFeed (engine) == 1.0f)
                crossArrived = done;
            if (rateArrived < 0 && Probe::lfoRate (engine) == 5.0f)
                rateArrived = done;
        }
        EXPECT_GT (crossArrived, 0);
        EXPECT_LE (crossArrived, 480 + block);
        EXPECT_GT (rateArrived, 0);
        EXPECT_LE (rateArrived, 960 + block);
    }
}

TEST (ReverbEngine, NoSettingChangeAllocates)
{
    // Only the room and the pre-delay change line lengths, within the memory
    // prepare reserved; everything else reaches the reverbs through their
    // setters, with the lines left as they are.
    const struct
    {
        const char* name;
        void (*change) (ReverbSettings&);
    } changes[] = {
        { "counter only", [] (ReverbSettings& s) { ++s.changeCount; } },
        { "decay", [] (ReverbSettings& s) { s.decay += 0.1f; } },
        { "diffusion", [] (ReverbSettings& s) { s.diffusion -= 0.05f; } },
        { "width", [] (ReverbSettings& s) { s.width -= 0.1f; } },
        { "rate", [] (ReverbSettings& s) { s.modRate += 0.1f; } },
        { "depth", [] (ReverbSettings& s) { s.modDepth += 0.1f; } },
        { "damping", [] (ReverbSettings& s) { s.dampingHiFreq = 9000.0f; s.dampingLoMult = 0.6f; } },
        { "levels", [] (ReverbSettings& s) { s.earlySend = 0.3f; s.earlyLvl = 0.5f; s.lateLvl = 0.7f; } },
        { "room size", [] (ReverbSettings& s) { s.roomSize += 0.1f; } },
        { "largest room", [] (ReverbSettings& s) { s.roomSize = 1.0f; } },
        { "smallest room", [] (ReverbSettings& s) { s.roomSize = 0.0f; } },
        { "pre-delay", [] (ReverbSettings& s) { s.preDelay += 20.0f; } },
        { "longest pre-delay", [] (ReverbSettings& s) { s.preDelay = 250.0f; } },
    };

    for (const auto rate : { 44100.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        ReverbEngine engine;
        prepareSettled (engine, rate);
        auto in = noise (512, 0.5f, 1);
        Stereo out (512);

        for (const auto& c : changes)
        {
            SCOPED_TRACE (c.name);
            c.change (engine.settings);
            allocations::ScopedCount heap;
            engine.process (in.read(), out.write(), 512);
            EXPECT_EQ (heap.count(), 0);
            EXPECT_TRUE (Probe::applied (engine));
        }
    }
}

TEST (ReverbEngine, ResetCutsTheTail)
{
    ReverbEngine cut, kept;
    prepareSettled (cut);
    prepareSettled (kept);

    auto burst = noise (4800, 0.5f, 1);
    render (cut, burst);
    render (kept, burst);
    cut.reset();

    Stereo silence (48000);
    const auto afterCut = render (cut, silence);
    const auto afterKept = render (kept, silence);
    // Only the early reflections' output filters still hold a little.
    EXPECT_LT (energy (afterCut, 0, 48000), energy (afterKept, 0, 48000) * 1e-2f);
}

TEST (ReverbEngine, QuietReverbsSleepAndWakeAsIfCleared)
{
    // The shortest tail falls 600 dB within some four seconds; a second later
    // both reverbs sleep. One kept awake by a faint input, then cleared by
    // hand, must answer a click the same way as the one that slept, which
    // wakes at the click's own sample, inside a block.
    ReverbEngine slept, awake;
    for (auto* e : { &slept, &awake })
    {
        e->settings.decay = 0.1f;
        prepareSettled (*e);
    }
    auto burst = noise (12000, 0.5f, 1);
    render (slept, burst);
    render (awake, burst);

    Stereo silence (6 * 48000), faint (6 * 48000, 1e-25f);
    const auto tail = render (slept, silence);
    render (awake, faint);
    EXPECT_TRUE (Probe::asleep (slept));
    EXPECT_FALSE (Probe::asleep (awake));
    EXPECT_TRUE (std::all_of (tail.left.end() - 48000, tail.left.end(), [] (float x) { return x == 0.0f; }));
    EXPECT_TRUE (std::all_of (tail.right.end() - 48000, tail.right.end(), [] (float x) { return x == 0.0f; }));

    constexpr int at = 100;
    Stereo lead (at);
    render (awake, lead);
    Probe::muteReverbs (awake);
    auto click = impulse (48000, 0.7f);
    Stereo delayedClick (at + 48000);
    delayedClick.left[at] = 0.7f;
    const auto woken = render (slept, delayedClick);
    const auto expected = render (awake, click);
    EXPECT_FALSE (Probe::asleep (slept));
    EXPECT_GT (energy (expected, 0, 48000), 1e-3f);
    EXPECT_TRUE (std::all_of (woken.left.begin(), woken.left.begin() + at, [] (float x) { return x == 0.0f; }));
    // But for what the faint input left in the engine's own filters.
    for (size_t i = 0; i < 48000; ++i)
    {
        ASSERT_NEAR (woken.left[at + i], expected.left[i], 1e-12f) << i;
        ASSERT_NEAR (woken.right[at + i], expected.right[i], 1e-12f) << i;
    }
}

TEST (ReverbEngine, SleepAndWakeFallOnTheSameSamplesAtAnyBlockSize)
{
    // A burst, silence until both reverbs sleep, then a click inside a block.
    constexpr int rate = 48000, burst = rate / 4, clickAt = burst + 6 * rate + 77;
    auto in = noise (clickAt + rate / 2, 0.5f, 1);
    std::fill (in.left.begin() + burst, in.left.end(), 0.0f);
    std::fill (in.right.begin() + burst, in.right.end(), 0.0f);
    in.left[clickAt] = 0.7f;

    const auto render = [&in] (int blockSize)
    {
        ReverbEngine engine;
        engine.settings.decay = 0.1f;
        engine.settings.modRate = 5.0f;
        engine.settings.modDepth = 0.8f;
        engine.prepare (rate);
        ++engine.settings.changeCount;
        Stereo out (in.size());
        for (int start = 0; start < in.size(); start += blockSize)
        {
            const auto k = std::min (blockSize, in.size() - start);
            const float* i[2] = { in.left.data() + start, in.right.data() + start };
            float* o[2] = { out.left.data() + start, out.right.data() + start };
            engine.process (i, o, k);
            if (start <= clickAt - rate / 2 && clickAt - rate / 2 < start + k)
            {
                EXPECT_TRUE (Probe::asleep (engine)) << "blocks of " << blockSize;
            }
        }
        return out;
    };

    const auto expected = render (4096);
    EXPECT_GT (energy (expected, clickAt, in.size()), 1e-3f);
    for (const int blockSize : { 64, 1000 })
    {
        const auto out = render (blockSize);
        EXPECT_EQ (out.left, expected.left) << "blocks of " << blockSize;
        EXPECT_EQ (out.right, expected.right) << "blocks of " << blockSize;
    }
}

TEST (ReverbEngine, SleepNeverCutsSoundStillOnItsWay)
{
    // With the longest pre-delay and a long decay, an impulse stays inside for
    // a quarter of a second before anything comes out.
    ReverbEngine engine;
    engine.settings.preDelay = 250.0f;
    engine.settings.decay = 10.0f;
    prepareSettled (engine);
    Stereo silence (2 * 48000);
    render (engine, silence);
    ASSERT_TRUE (Probe::asleep (engine));

    auto click = impulse (3 * 48000);
    const auto out = render (engine, click);
    EXPECT_GT (energy (out, 12000, 24000), 1e-4f);
    EXPECT_GT (energy (out, 2 * 48000, 3 * 48000), 1e-6f);
    EXPECT_FALSE (Probe::asleep (engine));
}

TEST (ReverbEngine, DampingStaysStableAtLowSampleRates)
{
    for (const auto rate : { 22050.0, 32000.0, 40000.0, 44100.0 })
    {
        SCOPED_TRACE (rate);
        ReverbEngine engine;
        engine.settings.dampingHiFreq = 20000.0f;
        engine.settings.dampingLoFreq = 1000.0f;
        prepareSettled (engine, rate);

        const auto n = (int) rate * 3;
        auto in = impulse (n);
        const auto out = render (engine, in);
        ASSERT_TRUE (allFinite (out));

        // An unstable filter would run into the clip and stay there.
        const auto last = (int) rate / 10;
        EXPECT_LT (energy (out, n - last, n), 1e-6f);
    }
}

TEST (ReverbEngine, FailedAllocationInPrepareSilencesTheReverbUntilABlockSizesIt)
{
    auto in = noise (512, 0.5f, 1);
    Stereo out (512);

    // With its first allocation refused, prepare sizes nothing; a block that
    // cannot size the reverbs either writes silence.
    {
        ReverbEngine engine;
        {
            allocations::ScopedFailure failure;
            EXPECT_NO_THROW (engine.prepare (48000.0));
        }
        std::fill (out.left.begin(), out.left.end(), 1.0f);
        allocations::ScopedFailure failure;
        engine.process (in.read(), out.write(), 512);
        EXPECT_TRUE (failure.failed());
        EXPECT_EQ (energy (out, 0, 512), 0.0f);
    }

    int allocationsPerPrepare = 0;
    {
        ReverbEngine engine;
        allocations::ScopedCount heap;
        engine.prepare (48000.0);
        allocationsPerPrepare = heap.count();
    }
    ASSERT_GT (allocationsPerPrepare, 10);

    // Failure points spread over both reverbs' sizing and reservations: the
    // next block sizes them and plays.
    for (int skip = 0; skip < allocationsPerPrepare; skip += allocationsPerPrepare / 10)
    {
        SCOPED_TRACE (skip);
        ReverbEngine engine;
        engine.settings.roomSize = 0.8f;
        {
            allocations::ScopedFailure failure (skip);
            EXPECT_NO_THROW (engine.prepare (48000.0));
            EXPECT_TRUE (failure.failed());
        }

        engine.process (in.read(), out.write(), 512);
        EXPECT_TRUE (allFinite (out));
        EXPECT_GT (energy (out, 0, 512), 0.0f);
        EXPECT_FLOAT_EQ (Probe::lateRoomFactor (engine), 0.8f * 0.7f + 0.25f);
    }
}

TEST (ReverbEngine, DepthScalesEveryModulation)
{
    // A steady sine through a reverb that does not move comes out as that sine
    // alone; modulation spreads some of it into sidebands around it.
    const auto sidebandShare = [] (float depth)
    {
        ReverbEngine engine;
        engine.settings.decay = 0.3f;
        engine.settings.modRate = 1.0f;
        engine.settings.modDepth = depth;
        prepareSettled (engine);

        constexpr int rate = 48000, length = 5 * rate, window = 2 * rate; // whole periods of both
        constexpr double cycles = 1000.0 / rate, twoPi = juce::MathConstants<double>::twoPi;
        Stereo in (length);
        for (int i = 0; i < length; ++i)
            in.left[(size_t) i] = in.right[(size_t) i] = (float) (0.5 * std::sin (twoPi * cycles * i));
        const auto out = render (engine, in);

        // The last two seconds, less its best fit by a 1 kHz sine, per channel.
        double total = 0.0, residual = 0.0;
        for (const auto* channel : { &out.left, &out.right })
        {
            double s = 0.0, c = 0.0, e = 0.0;
            for (int i = length - window; i < length; ++i)
            {
                const auto x = (double) (*channel)[(size_t) i];
                s += x * std::sin (twoPi * cycles * i);
                c += x * std::cos (twoPi * cycles * i);
                e += x * x;
            }
            total += e;
            residual += e - 2.0 * (s * s + c * c) / window;
        }
        return residual / total;
    };

    // None at depth 0; more with every step up to the deepest.
    auto previous = sidebandShare (0.0f);
    EXPECT_LT (previous, 1e-9);
    for (const auto depth : { 0.05f, 0.32f, 0.8f })
    {
        const auto share = sidebandShare (depth);
        EXPECT_GT (share, std::max (previous * 1.5, 1e-3)) << "depth " << depth;
        previous = share;
    }
}
