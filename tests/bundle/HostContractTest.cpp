// The plug-in at the edges of what a VST3 host may do, talked to through the
// format's own interfaces, as a host does.

#include "DirectHost.h"
#include "support/ParameterTable.h"
#include "support/PresetValues.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <thread>

namespace
{
using direct::Instance;
using direct::ParameterChanges;
using Steinberg::kResultFalse;
using Steinberg::kResultOk;
using namespace std::chrono_literals;

const ExpectedParameter& parameter (const char* id)
{
    for (const auto& p : expectedParameters)
        if (std::string (p.id) == id)
            return p;
    throw std::invalid_argument (id);
}

double normalised (const char* id, double value)
{
    const auto& p = parameter (id);
    return (value - p.start) / (p.end - p.start);
}

// Two channels of audio a host hands over.
struct Channels
{
    explicit Channels (int n) : left ((size_t) n), right ((size_t) n) {}

    float* const* at (int offset)
    {
        pointers = { left.data() + offset, right.data() + offset };
        return pointers.data();
    }

    std::vector<float> left, right;
    std::array<float*, 2> pointers {};
};

Channels noise (int n, unsigned seed)
{
    Channels c (n);
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> level (-0.5f, 0.5f);
    for (int i = 0; i < n; ++i)
    {
        c.left[(size_t) i] = level (random);
        c.right[(size_t) i] = level (random);
    }
    return c;
}
} // namespace

TEST (HostContract, CallsLongerThanTheAnnouncedBlockRunAsBlocksOfIt)
{
    // Prepared for 64 samples, the plug-in gets calls of 2, 8 and 64 times that,
    // with a host edit well inside each, in separate and in shared buffers. Its
    // output must be what the same input gives in calls of 64 samples, the edit
    // taking effect from the block that holds it.
    constexpr int prepared = 64, calls = 3;
    for (const bool inPlace : { false, true })
        for (const int multiple : { 2, 8, 64 })
        {
            SCOPED_TRACE ((inPlace ? "in place, " : "separate buffers, ") + std::to_string (multiple) + " times the block");
            const int length = prepared * multiple, total = length * calls;
            auto input = noise (total, 3);
            Channels longOut (total), blockOut (total);
            Instance longCalls (prepared), blockCalls (prepared);

            // Mix moves at a third of each call, Decay in its last block.
            const auto mixId = Instance::idOf ("mix"), decayId = Instance::idOf ("decay");
            const auto editsAt = [&] (int call) -> std::vector<ParameterChanges::Point> {
                return { { mixId, length / 3 + 5, 0.2 + 0.3 * call }, { decayId, length - 7, 0.1 * (call + 1) } };
            };

            for (int call = 0; call < calls; ++call)
            {
                const int start = call * length;
                ParameterChanges changes (editsAt (call));
                if (inPlace)
                {
                    std::copy_n (input.left.begin() + start, length, longOut.left.begin() + start);
                    std::copy_n (input.right.begin() + start, length, longOut.right.begin() + start);
                    ASSERT_EQ (longCalls.process (longOut.at (start), longOut.at (start), length, &changes), kResultOk);
                }
                else
                {
                    ASSERT_EQ (longCalls.process (input.at (start), longOut.at (start), length, &changes), kResultOk);
                }

                for (int block = 0; block < multiple; ++block)
                {
                    std::vector<ParameterChanges::Point> inBlock;
                    for (const auto& edit : editsAt (call))
                        if (edit.offset / prepared == block)
                            inBlock.push_back ({ edit.id, edit.offset % prepared, edit.value });
                    ParameterChanges blockChanges (inBlock);
                    const int at = start + block * prepared;
                    ASSERT_EQ (blockCalls.process (input.at (at), blockOut.at (at), prepared, &blockChanges), kResultOk);
                }
            }

            EXPECT_TRUE (std::all_of (longOut.left.begin(), longOut.left.end(), [] (float x) { return std::isfinite (x); }));
            EXPECT_EQ (longOut.left, blockOut.left);
            EXPECT_EQ (longOut.right, blockOut.right);

            // And it works on in calls of its size.
            Channels after (prepared), afterReference (prepared);
            ASSERT_EQ (longCalls.process (input.at (0), after.at (0), prepared), kResultOk);
            ASSERT_EQ (blockCalls.process (input.at (0), afterReference.at (0), prepared), kResultOk);
            EXPECT_EQ (after.left, afterReference.left);
        }
}

TEST (HostContract, BlockSizesNoHostMeans)
{
    // Announced sizes that would ask for nothing or for gigabytes: the plug-in
    // prepares for what a block can use and runs any call in pieces of it.
    for (const int announced : { 0, -5, 1 << 30 })
    {
        SCOPED_TRACE (announced);
        Instance instance (512);
        ASSERT_NO_THROW (instance.prepare (announced));
        auto input = noise (4096, 5);
        Channels output (4096);
        ASSERT_EQ (instance.process (input.at (0), output.at (0), 4096), kResultOk);
        EXPECT_TRUE (std::all_of (output.left.begin(), output.left.end(), [] (float x) { return std::isfinite (x); }));
        EXPECT_GT (std::abs (output.left[4000]), 0.0f);
    }

    Instance instance (512);
    Channels buffer (16);
    EXPECT_NE (instance.process (buffer.at (0), buffer.at (0), -16), kResultOk);
}

TEST (HostContract, SetStateSaysWhetherItTookTheState)
{
    // A state of another algorithm, with bypass on.
    Instance source;
    Channels silence (512);
    ParameterChanges changes ({ { Instance::idOf ("verbAlgo"), 0, 6.0 / 20.0 },
                                { Instance::idOf ("mix"), 0, 0.3 },
                                { source.bypassId(), 0, 1.0 } });
    source.process (silence.at (0), silence.at (0), 512, &changes);
    const auto valid = source.state();
    ASSERT_GT (valid.size(), 100u);

    std::vector<char> randomBytes (valid.size());
    std::mt19937 random (11);
    for (auto& b : randomBytes)
        b = (char) (random() & 0xff);

    auto badUtf8 = valid;
    const auto at = std::string (valid.begin(), valid.end()).find ("value=\"30");
    ASSERT_NE (at, std::string::npos);
    badUtf8[at + 8] = (char) 0xc0; // an overlong form of '0'
    badUtf8[at + 9] = (char) 0xb0;

    auto damagedTrailer = valid;
    damagedTrailer[valid.size() - 30] ^= 0x5a;

    const struct
    {
        const char* name;
        std::vector<char> bytes;
    } refused[] = {
        { "nothing", {} },
        { "random bytes", randomBytes },
        { "a valid state cut in half", { valid.begin(), valid.begin() + (long) valid.size() / 2 } },
        { "bad UTF-8", badUtf8 },
        { "a damaged trailer", damagedTrailer },
    };

    for (const auto& c : refused)
    {
        SCOPED_TRACE (c.name);
        Instance target;
        const auto before = target.state();
        EXPECT_EQ (target.setState (c.bytes), kResultFalse);
        EXPECT_EQ (target.state(), before); // parameters and bypass alike
    }

    Instance target;
    EXPECT_EQ (target.setState (valid), kResultOk);
    EXPECT_EQ (target.state(), valid);
}

TEST (HostContract, TheAudioThreadNeverWaitsForTheHost)
{
    // The host sets Algorithm on the edit controller while process() calls set it
    // too. The preset's values reach the host as edits; a host whose performEdit
    // takes long, or takes a mutex it also holds around process(), must not stall
    // the audio thread or deadlock with it.
    const auto algorithm = Instance::idOf ("verbAlgo");

    for (const bool hostMutex : { false, true })
    {
        SCOPED_TRACE (hostMutex ? "a host mutex in performEdit and around process()" : "a slow performEdit");
        Instance instance;
        std::timed_mutex hostLock;
        std::atomic<int> processCalls { 0 }, processStarts { 0 };
        std::atomic<bool> stop { false }, stuck { false };
        std::atomic<double> longestCallMs { 0.0 };

        // Waits until `counter` has risen by `by`; false after two seconds.
        const auto awaitRise = [] (std::atomic<int>& counter, int by)
        {
            const auto target = counter + by;
            const auto deadline = std::chrono::steady_clock::now() + 2s;
            while (counter < target && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for (100us);
            return counter >= target;
        };

        instance.handler.duringPerformEdit = [&]
        {
            if (stuck)
                return;
            if (hostMutex)
            {
                // The audio thread is inside process(), holding the host's mutex.
                awaitRise (processStarts, 1);
                std::unique_lock<std::timed_mutex> lock (hostLock, std::defer_lock);
                stuck = ! lock.try_lock_for (2s);
                return;
            }
            // Returns once the audio thread has finished a call begun since.
            stuck = ! awaitRise (processCalls, 2);
        };

        std::thread audio ([&]
        {
            Channels buffer (512);
            for (int call = 0; ! stop; ++call)
            {
                ParameterChanges changes ({ { algorithm, 0, (call % 2 == 0 ? 3.0 : 9.0) / 20.0 } });
                {
                    std::unique_lock<std::timed_mutex> lock (hostLock, std::defer_lock);
                    if (hostMutex)
                        lock.lock();
                    ++processStarts;
                    const auto start = std::chrono::steady_clock::now();
                    instance.process (buffer.at (0), buffer.at (0), 512, &changes, nullptr, false);
                    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
                    if (took.count() > longestCallMs)
                        longestCallMs = took.count();
                }
                ++processCalls;
                std::this_thread::sleep_for (200us);
            }
        });

        // Choices the process() calls never set, each unlike the one before.
        const int choices[] = { 2, 5, 12, 17 };
        for (int race = 0; race < 40 && ! stuck; ++race)
        {
            instance.handler.clear();
            const auto callsBefore = processCalls.load();
            instance.controller().setParamNormalized (algorithm, choices[race % 4] / 20.0);
            // The preset's values reached the host within its own call.
            EXPECT_EQ (instance.handler.performed().size(), presetParameterIds.size());
            while (processCalls == callsBefore)
                std::this_thread::sleep_for (100us);
        }

        stop = true;
        audio.join();
        EXPECT_FALSE (stuck);
        std::printf ("longest process() call in the races: %.2f ms\n", longestCallMs.load());
    }
}

TEST (HostContract, AHostEditInTheCallOfAnAlgorithmChangeWins)
{
    // The host's Decay and an algorithm change in one process() call, in either
    // order of the queues, or in consecutive calls: the plug-in runs and saves the
    // host's Decay with the preset's other values, and its output changes say so.
    const int k = 6;
    const auto& row = algorithmPresets[(size_t) k];
    const auto algorithm = Instance::idOf ("verbAlgo"), decay = Instance::idOf ("decay");
    const ParameterChanges::Point algorithmChange { algorithm, 0, k / 20.0 }, decayEdit { decay, 100, 0.75 };
    const auto hostDecay = parameter ("decay").start + 0.75 * (parameter ("decay").end - parameter ("decay").start);

    const struct
    {
        const char* name;
        std::vector<std::vector<ParameterChanges::Point>> calls;
    } cases[] = {
        { "the algorithm's queue first", { { algorithmChange, decayEdit } } },
        { "the decay's queue first", { { decayEdit, algorithmChange } } },
        { "in consecutive calls", { { algorithmChange }, { decayEdit } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Instance instance;
        Channels buffer (512);
        std::map<Steinberg::Vst::ParamID, double> reported;
        for (const auto& points : c.calls)
        {
            ParameterChanges in (points), out;
            ASSERT_EQ (instance.process (buffer.at (0), buffer.at (0), 512, &in, &out), kResultOk);
            for (const auto& [id, value] : out.lastValues())
                reported[id] = value;
        }

        const auto saved = instance.savedValues();
        EXPECT_EQ (saved.at ("verbAlgo"), k);
        EXPECT_NEAR (saved.at ("decay"), hostDecay, 1e-5);
        EXPECT_EQ (reported.count (algorithm), 0u) << "the host's own change echoed";
        for (const auto* id : presetParameterIds)
        {
            SCOPED_TRACE (id);
            const auto runs = std::string (id) == "decay" ? hostDecay : (double) presetValue (row, id);
            EXPECT_NEAR (saved.at (id), runs, 1e-5 * (parameter (id).end - parameter (id).start));
            // What the host last heard of each value is what runs.
            const auto heard = reported.find (Instance::idOf (id));
            if (std::string (id) == "decay" && c.calls.size() == 2)
                EXPECT_NEAR (heard->second, normalised (id, presetValue (row, id)), 1e-6) << "the first call reports the preset's";
            else
                EXPECT_NEAR (heard != reported.end() ? heard->second : -1.0, normalised (id, runs), 1e-6);
        }
    }
}

TEST (HostContract, ANaNFromTheHostMeansTheDefault)
{
    // Wherever the host hands over a normalised value, a NaN is taken as the
    // parameter's default: controller, processor and saved state agree on it.
    const auto algorithm = Instance::idOf ("verbAlgo"), decay = Instance::idOf ("decay");
    const auto nan = std::numeric_limits<double>::quiet_NaN();

    for (const bool throughProcess : { false, true })
    {
        SCOPED_TRACE (throughProcess ? "in process()" : "through the edit controller");
        Instance instance;
        Channels buffer (512);
        const auto set = [&] (Steinberg::Vst::ParamID id, double value)
        {
            if (! throughProcess)
                instance.controller().setParamNormalized (id, value);
            ParameterChanges in ({ { id, 0, value } }), out;
            instance.process (buffer.at (0), buffer.at (0), 512, throughProcess ? &in : nullptr, &out, false);
            for (const auto& [_, v] : out.lastValues())
                EXPECT_TRUE (v >= 0.0 && v <= 1.0) << v;
        };

        set (algorithm, 6.0 / 20.0);
        set (algorithm, nan);
        set (decay, nan);

        const auto saved = instance.savedValues();
        EXPECT_EQ (saved.at ("verbAlgo"), defaultAlgorithm);
        EXPECT_FLOAT_EQ ((float) saved.at ("decay"), parameter ("decay").defaultValue);
        for (const auto* id : presetParameterIds)
            EXPECT_NEAR (saved.at (id), presetValue (algorithmPresets[(size_t) defaultAlgorithm], id), 1e-6 * parameter (id).end) << id;
        for (const auto& edit : instance.handler.edits())
            EXPECT_TRUE (edit.value >= 0.0 && edit.value <= 1.0) << edit.value;
        if (! throughProcess)
        {
            for (const auto& p : expectedParameters)
                EXPECT_NEAR (instance.controller().getParamNormalized (Instance::idOf (p.id)), normalised (p.id, saved.at (p.id)), 1e-6) << p.id;
        }
    }
}

TEST (HostContract, AFreshInstanceHoldsTheDefaultsItDeclares)
{
    Instance fresh;
    auto& controller = fresh.controller();
    for (Steinberg::int32 i = 0; i < controller.getParameterCount(); ++i)
    {
        Steinberg::Vst::ParameterInfo info {};
        ASSERT_EQ (controller.getParameterInfo (i, info), kResultOk);
        EXPECT_EQ (controller.getParamNormalized (info.id), info.defaultNormalizedValue) << info.id;
    }

    // A host that restores the state, then sets every parameter it never saw
    // change to its declared default, gets the saved instance back.
    const auto saved = fresh.state();
    Instance restored;
    ASSERT_EQ (restored.setState (saved), kResultOk);
    direct::MemoryStream stream (saved);
    restored.controller().setComponentState (&stream);

    std::vector<ParameterChanges::Point> defaults;
    for (Steinberg::int32 i = 0; i < restored.controller().getParameterCount(); ++i)
    {
        Steinberg::Vst::ParameterInfo info {};
        ASSERT_EQ (restored.controller().getParameterInfo (i, info), kResultOk);
        restored.controller().setParamNormalized (info.id, info.defaultNormalizedValue);
        defaults.push_back ({ info.id, 0, info.defaultNormalizedValue });
    }
    Channels buffer (512);
    ParameterChanges in (defaults);
    restored.process (buffer.at (0), buffer.at (0), 512, &in);

    EXPECT_EQ (restored.savedValues(), fresh.savedValues());
    EXPECT_EQ (restored.state(), saved);
}
