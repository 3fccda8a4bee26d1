/*
 * Tests of VelmoraAudioProcessor's whole chain. Each test builds a processor, sets parameters with
 * setFromHost, prepares it and pushes a generated buffer through render in fixed-size blocks. It
 * then checks the result against an exact copy, a gain product, an energy ratio, a finite-value
 * scan or a heap-allocation count. Parameters set before prepareToPlay take effect from the first
 * block, and ones set between renders take effect from the next block. Two tests call processBlock
 * on a second thread, one to run under the default floating-point mode and one while parameters
 * change concurrently. Probe reads the engine's settings snapshot and cut-off smoothers.
 */
#include "ProcessorProbe.h"
#include "support/AllocationProbe.h"
#include "support/Buffers.h"
#include "support/PresetValues.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>

namespace
{
using Probe = VelmoraAudioProcessorProbe;

// Runs `signal` through the processor in blocks, in place.
void render (VelmoraAudioProcessor& p, juce::AudioBuffer<float>& signal, int blockSize)
{
    // Stays empty; the chain is driven by audio alone.
    juce::MidiBuffer midi;
    // Allocated once at the full block size, so the shorter last block only shrinks it: setSize
    // with avoidReallocating true keeps the memory. For 48000 samples in blocks of 512 that is 93
    // full blocks and a last one of 384.
    juce::AudioBuffer<float> block (signal.getNumChannels(), blockSize);

    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
    {
        const auto n = std::min (blockSize, signal.getNumSamples() - start);
        block.setSize (signal.getNumChannels(), n, false, false, true);
        for (int ch = 0; ch < signal.getNumChannels(); ++ch)
            block.copyFrom (ch, 0, signal, ch, start, n);
        // processBlock works in place on block, and the result is copied back over the same range,
        // so signal ends up holding the output.
        p.processBlock (block, midi);
        for (int ch = 0; ch < signal.getNumChannels(); ++ch)
            signal.copyFrom (ch, start, block, ch, 0, n);
    }
}

void expectIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // ASSERT stops at the first mismatch, and every comparison is exact float equality, with no
    // tolerance.
    ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << "channel " << ch << ", sample " << i;
}

// The colour stages and the ducker switched on, so that every stage does work.
void everyStageOn (VelmoraAudioProcessor& p)
{
    setFromHost (p, ID::colorAir, 60.0f);
    setFromHost (p, ID::colorWarmth, 50.0f);
    setFromHost (p, ID::focusStrength, 50.0f);
}
} // namespace

TEST (Chain, SilenceInGivesExactZerosOut)
{
    // Silence must come out exactly silent both with default settings and with every stage
    // working.
    for (const bool stagesOn : { false, true })
    {
        SCOPED_TRACE (stagesOn);
        VelmoraAudioProcessor p;
        if (stagesOn)
            everyStageOn (p);
        p.prepareToPlay (48000.0, 512);

        // Noise at level 0.0, so every input sample is zero.
        auto signal = makeNoise (48000, 0.0f);
        render (p, signal, 512);
        // getMagnitude is the peak absolute value, so only exact zeros pass; any residue or
        // subnormal tail fails.
        EXPECT_EQ (signal.getMagnitude (0, signal.getNumSamples()), 0.0f);
    }
}

TEST (Chain, MixOfZeroAtUnityGainsPassesTheInputUnchanged)
{
    VelmoraAudioProcessor p;
    everyStageOn (p);
    // At mix 0 the output must equal the input bit for bit even with the stages on, so nothing
    // from the wet path may leak into the dry one.
    setFromHost (p, ID::mix, 0.0f);
    p.prepareToPlay (44100.0, 256);

    const auto input = makeNoise (44100, 0.8f);
    auto output = input;
    render (p, output, 256);
    expectIdentical (output, input);
}

TEST (Chain, InputAndOutputGainsAndTheMix)
{
    // Mix 0: input times both gains; mix 100: the wet signal only, times the output gain.
    const auto run = [] (float inputDb, float outputDb, float mix)
    {
        VelmoraAudioProcessor p;
        setFromHost (p, ID::inputGain, inputDb);
        setFromHost (p, ID::outputGain, outputDb);
        setFromHost (p, ID::mix, mix);
        p.prepareToPlay (48000.0, 512);
        // The input rebuilt outside with the same arguments must hold the same samples for the
        // comparison to mean anything.
        auto signal = makeNoise (24000, 0.1f);
        render (p, signal, 512);
        return signal;
    };

    const auto input = makeNoise (24000, 0.1f);
    const auto dry = run (-24.0f, 6.0f, 0.0f);
    // -24 dB is about 0.0631 and +6 dB about 1.995, so the product is about 0.126, i.e. -18 dB.
    const auto gain = juce::Decibels::decibelsToGain (-24.0f) * juce::Decibels::decibelsToGain (6.0f);
    // Checks every 997th sample, 25 points from 0 to 23928. EXPECT_FLOAT_EQ allows 4 ULPs.
    for (int i = 0; i < 24000; i += 997)
        EXPECT_FLOAT_EQ (dry.getSample (0, i), input.getSample (0, i) * gain);

    const auto wet = run (0.0f, 0.0f, 100.0f);
    // 12 dB is a factor of about 3.98, applied after the wet signal.
    const auto louderWet = run (0.0f, 12.0f, 100.0f);
    for (int i = 0; i < 24000; i += 997)
        EXPECT_FLOAT_EQ (louderWet.getSample (1, i), wet.getSample (1, i) * juce::Decibels::decibelsToGain (12.0f));
}

TEST (Chain, ImpulseTailGrowsWithDecay)
{
    const auto rate = 48000;
    double previous = 0.0;

    // Decays in rising order. Each tail's energy must exceed 1.5 times the previous one; previous
    // starts at 0, so the first needs only some energy.
    for (const auto decay : { 0.3f, 1.2f, 3.0f, 6.0f })
    {
        SCOPED_TRACE (decay);
        VelmoraAudioProcessor p;
        setFromHost (p, ID::decay, decay);
        p.prepareToPlay (rate, 512);

        auto signal = makeImpulse (3 * rate);
        render (p, signal, 512);
        ASSERT_TRUE (allFinite (signal));

        // Energy from 0.5 s to 3 s (samples 24000 to 144000), past the early reflections.
        const auto tail = energy (signal, rate / 2, 3 * rate);
        EXPECT_GT (tail, previous * 1.5);
        previous = tail;
    }
}

TEST (Chain, ChoosingAnAlgorithmCutsTheTail)
{
    const auto rate = 48000;
    const auto run = [rate] (bool choose)
    {
        VelmoraAudioProcessor p;
        // 480 samples is 10 ms at 48 kHz.
        p.prepareToPlay (rate, 480);
        // The impulse once the levels have risen from the first block's silence.
        auto before = makeSilence (rate / 2);
        // The impulse sits at sample 4800, the eleventh block.
        before.setSample (0, rate / 10, 1.0f);
        render (p, before, 480);
        // The algorithm changes only after the first half-second has rung.
        if (choose)
            setFromHost (p, ID::verbAlgo, 2.0f);
        auto after = makeSilence (rate / 2);
        render (p, after, 480);
        // Skips the first 50 ms (2400 samples) after the change and sums up to 24000.
        return energy (after, rate / 20, rate / 2);
    };

    const auto kept = run (false);
    EXPECT_GT (kept, 1e-5);
    const auto cut = run (true);
    // The cut tail must be at least 20 dB below the kept one.
    EXPECT_LT (cut, kept * 1e-2) << cut;
}

TEST (Chain, SnapshotCountsChanges)
{
    VelmoraAudioProcessor p;
    p.prepareToPlay (48000.0, 64);
    // Each call renders one 64-sample block of silence and reads changeCount afterwards, since
    // parameter changes are taken up during processBlock.
    const auto block = [&p]
    {
        auto b = makeSilence (64);
        render (p, b, 64);
        return Probe::engineSettings (p).changeCount;
    };

    const auto first = block();
    EXPECT_EQ (block(), first) << "no change";

    setFromHost (p, ID::modDepth, 10.0f);
    EXPECT_EQ (block(), first + 1) << "depth alone";

    setFromHost (p, ID::pageNum, 1.0f);
    // A page change leaves the count alone.
    EXPECT_EQ (block(), first + 1) << "page";

    // Beyond (1 - diffusion) / rate the depth is held there: no change.
    setFromHost (p, ID::diffusion, 100.0f);
    setFromHost (p, ID::modRate, 5.0f);
    setFromHost (p, ID::modDepth, 50.0f);
    // This block's count includes whatever diffusion, rate and depth caused; only the next depth
    // move is checked.
    const auto limited = block();
    setFromHost (p, ID::modDepth, 60.0f);
    EXPECT_EQ (block(), limited) << "limited depth";

    // The loader's raise and the snapshot's own.
    setFromHost (p, ID::verbAlgo, 4.0f);
    EXPECT_EQ (block(), limited + 2) << "algorithm";
    // Index 4 matches the verbAlgo value 4.0 just set.
    EXPECT_FLOAT_EQ (Probe::engineSettings (p).decay, algorithmPresets[4].decay);
    EXPECT_FLOAT_EQ (Probe::engineSettings (p).roomSize, algorithmPresets[4].roomSize);

    // Written directly through the probe. One change gives 99998, and the next gives 1, not 99999.
    Probe::engineSettings (p).changeCount = 99997;
    setFromHost (p, ID::decay, 2.0f);
    EXPECT_EQ (block(), 99998u);
    setFromHost (p, ID::decay, 2.5f);
    EXPECT_EQ (block(), 1u) << "wraps";
}

TEST (Chain, NonFiniteInputActsAsSilence)
{
    const auto inf = std::numeric_limits<float>::infinity();
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    // Dry only, a blend, and wet only, so faults are checked on each path.
    for (const auto mix : { 0.0f, 50.0f, 100.0f })
    {
        SCOPED_TRACE (mix);
        VelmoraAudioProcessor bad, clean;
        for (auto* p : { &bad, &clean })
        {
            everyStageOn (*p);
            setFromHost (*p, ID::mix, mix);
            p->prepareToPlay (48000.0, 512);
        }

        auto withFaults = makeNoise (48000, 0.5f);
        auto withZeros = withFaults;
        // Channel, sample index and value. The same positions become 0 in the reference copy.
        for (const auto& [ch, i, value] : { std::tuple { 0, 100, nan }, { 1, 5000, inf }, { 0, 20000, -inf }, { 1, 20001, nan } })
        {
            withFaults.setSample (ch, i, value);
            withZeros.setSample (ch, i, 0.0f);
        }

        render (bad, withFaults, 512);
        render (clean, withZeros, 512);
        ASSERT_TRUE (allFinite (withFaults));
        // Exact equality means each non-finite sample is replaced by exactly zero before any stage
        // or the dry path uses it.
        expectIdentical (withFaults, withZeros);
    }
}

TEST (Chain, AbsurdInputLeavesTheReverbWorking)
{
    // One finite sample near the float range's end, at any input gain: the
    // output stays finite, and an impulse 3.5 s later sounds as it does in an
    // instance that never heard it.
    const auto rate = 48000, impulseAt = rate / 2 + 7 * rate / 2;
    const auto max = std::numeric_limits<float>::max();
    // 24 dB is about ×15.8, so scaling any of these values by it passes the float maximum of about
    // 3.4e38.
    for (const auto gain : { 0.0f, 24.0f })
        for (const auto value : { 3e38f, -3e38f, max, -max })
        {
            SCOPED_TRACE (juce::String (value) + " at " + juce::String (gain) + " dB");
            VelmoraAudioProcessor bad, clean;
            for (auto* p : { &bad, &clean })
            {
                setFromHost (*p, ID::inputGain, gain);
                setFromHost (*p, ID::mix, 50.0f);
                p->prepareToPlay (rate, 512);
            }

            auto withAbsurd = makeNoise (impulseAt + rate, 0.1f);
            for (int ch = 0; ch < 2; ++ch)
            {
                // Noise only in the first 0.5 s, silence up to the impulse and in the last second,
                // then a 0.5 impulse on both channels.
                withAbsurd.clear (ch, rate / 2, impulseAt - rate / 2);
                withAbsurd.clear (ch, impulseAt, rate);
                withAbsurd.setSample (ch, impulseAt, 0.5f);
            }
            auto without = withAbsurd;
            // Only the instance that hears it gets the absurd sample, on channel 0.
            withAbsurd.setSample (0, rate / 4, value);

            render (bad, withAbsurd, 512);
            render (clean, without, 512);
            ASSERT_TRUE (allFinite (withAbsurd));
            const auto response = [&] (const juce::AudioBuffer<float>& b) { return energy (b, impulseAt + 1, impulseAt + rate / 2); };
            // The two responses' energies must agree within ±0.5 dB.
            EXPECT_NEAR (10.0 * std::log10 (response (withAbsurd) / response (without)), 0.0, 0.5);
        }
}

TEST (Chain, MonoInputFeedsBothChannels)
{
    VelmoraAudioProcessor p;
    // The processor must accept a mono input with a stereo output.
    ASSERT_TRUE (p.setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::stereo() } }));
    ASSERT_EQ (p.getTotalNumInputChannels(), 1);
    p.prepareToPlay (48000.0, 512);

    // What the framework hands over: the input in channel 0, channel 1 silent.
    auto signal = makeNoise (48000, 0.5f);
    signal.clear (1, 0, signal.getNumSamples());
    render (p, signal, 512);

    const auto left = signal.getRMSLevel (0, 0, signal.getNumSamples());
    const auto right = signal.getRMSLevel (1, 0, signal.getNumSamples());
    EXPECT_GT (left, 0.01f);
    // Right within 25% of left, so the mono input reaches both sides of the reverb.
    EXPECT_NEAR (right / left, 1.0f, 0.25f);

    // With no reverb in the mix both channels carry the input itself.
    setFromHost (p, ID::mix, 0.0f);
    const auto input = makeNoise (4800, 0.5f);
    auto dry = input;
    dry.clear (1, 0, dry.getNumSamples());
    render (p, dry, 512);
    for (int i = 0; i < dry.getNumSamples(); ++i)
    {
        // Both channels must be the input's channel 0 exactly.
        ASSERT_EQ (dry.getSample (0, i), input.getSample (0, i));
        ASSERT_EQ (dry.getSample (1, i), input.getSample (0, i));
    }
}

TEST (Chain, NoSubnormalsLeaveTheChainOnAnyThread)
{
    for (const auto mix : { 0.0f, 100.0f })
    {
        SCOPED_TRACE (mix);
        VelmoraAudioProcessor p;
        everyStageOn (p);
        setFromHost (p, ID::mix, mix);
        p.prepareToPlay (48000.0, 512);

        // A burst, then an input that has faded into subnormals (made from their
        // bits: arithmetic on this thread would flush them).
        auto signal = makeNoise (2 * 48000, 0.5f);
        // From 0.1 s to the end, on both channels.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 4800; i < signal.getNumSamples(); ++i)
            {
                // Values 1 to 1000 leave the exponent bits zero and the mantissa nonzero: positive
                // subnormals.
                const auto bits = (std::uint32_t) (i % 1000 + 1);
                float subnormal;
                std::memcpy (&subnormal, &bits, sizeof subnormal);
                signal.setSample (ch, i, subnormal);
            }

        // The host's audio thread, in the default floating-point mode (a new
        // thread inherits this one's, which preparing switched).
        std::thread audio ([&]
        {
            // Passing false turns denormal support back on for this thread only.
            juce::FloatVectorOperations::disableDenormalisedNumberSupport (false);
            render (p, signal, 512);
        });
        audio.join();

        // By the bits: with denormals off on this thread a comparison sees zero.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < signal.getNumSamples(); ++i)
            {
                std::uint32_t bits;
                const auto x = signal.getSample (ch, i);
                std::memcpy (&bits, &x, sizeof bits);
                // Zero exponent with a nonzero mantissa is a subnormal; exact zeros still pass.
                ASSERT_FALSE ((bits & 0x7f800000u) == 0 && (bits & 0x007fffffu) != 0) << ch << ", " << i;
            }
    }
}

TEST (Chain, AllocatesNothingWhileSettingsStayUnchangedOrTheHostMovesReverbKnobs)
{
    VelmoraAudioProcessor p;
    everyStageOn (p);
    p.prepareToPlay (48000.0, 512);

    // Past the first apply and the glides that prepare starts.
    auto warmUp = makeNoise (48000 * 2, 0.5f);
    // Two seconds at 48 kHz.
    render (p, warmUp, 512);

    // Allocated here, outside any counted scope.
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    const auto input = makeNoise (512, 0.5f);
    const auto allocationsPerBlock = [&]
    {
        // makeCopyOf with avoidReallocating true refreshes the block without allocating, and it is
        // outside the counted scope anyway.
        block.makeCopyOf (input, true);
        // Only processBlock runs while the count is open.
        allocations::ScopedCount heap;
        p.processBlock (block, midi);
        return heap.count();
    };

    for (int i = 0; i < 200; ++i)
        ASSERT_EQ (allocationsPerBlock(), 0) << "block " << i;

    // Automation moves one knob a little before every block.
    for (const auto* id : movingReverbKnobs)
        for (int i = 0; i < 20; ++i)
        {
            // Normalised values from 0.30 to 0.49 in steps of 0.01, one new value per block.
            p.apvts.getParameter (id)->setValueNotifyingHost (0.3f + 0.01f * (float) i);
            ASSERT_EQ (allocationsPerBlock(), 0) << id << ", block " << i;
        }
}

TEST (Chain, AnyRateAndBlockSizeGivesFiniteOutput)
{
    // Some blocks are larger than the prepared size (64 then 8192, 512 then 1000), and some are 1
    // or 7 samples.
    const struct
    {
        double rate;
        int prepared, block;
    } cases[] = { { 22050.0, 512, 512 }, { 32000.0, 64, 1 },     { 44100.0, 1, 1 },       { 48000.0, 64, 8192 },
                  { 88200.0, 8192, 7 },  { 96000.0, 512, 1000 }, { 192000.0, 512, 512 }, { 192000.0, 256, 8192 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, prepared " + juce::String (c.prepared) + ", blocks of " + juce::String (c.block));
        VelmoraAudioProcessor p;
        everyStageOn (p);
        setFromHost (p, ID::mix, 70.0f);
        // 20 kHz is above half the rate at 22050 and 32000 Hz, so the damping design must cope
        // with that too.
        setFromHost (p, ID::dampingHiFreq, 20000.0f);
        p.prepareToPlay (c.rate, c.prepared);

        // Half a second; at 22050 Hz n is 11025.
        const auto n = (int) c.rate / 2;
        auto signal = makeNoise (n, 0.9f);
        // Noise only in the first quarter. The tail is measured in the second half, and the last
        // eighth's peak must be below 0.5.
        signal.clear (0, n / 4, n - n / 4);
        signal.clear (1, n / 4, n - n / 4);
        render (p, signal, c.block);

        ASSERT_TRUE (allFinite (signal));
        EXPECT_GT (energy (signal, n / 2, n), 0.0) << "a tail";
        EXPECT_LT (signal.getMagnitude (n - n / 8, n / 8), 0.5f) << "decaying";
    }
}

TEST (Chain, ParameterChangesFromAnotherThreadWhileAudioRuns)
{
    VelmoraAudioProcessor p;
    p.prepareToPlay (48000.0, 256);

    std::atomic<bool> running { true };
    // Written only by the audio thread and read after join, which orders the accesses.
    bool finite = true;

    std::thread audio ([&]
    {
        auto input = makeNoise (256, 0.5f);
        juce::AudioBuffer<float> block (2, 256);
        juce::MidiBuffer midi;
        while (running)
        {
            block.makeCopyOf (input, true);
            p.processBlock (block, midi);
            finite = finite && allFinite (block);
        }
    });

    // What an editor or a host's automation does meanwhile.
    const char* ids[] = { ID::verbAlgo, ID::decay, ID::roomSize, ID::inHiCut, ID::eqLoCut, ID::dampingHiFreq, ID::mix, ID::colorWarmth };
    // Fixed seed, so every run makes the same 300 changes.
    std::mt19937 random (11);
    for (int i = 0; i < 300; ++i)
    {
        // Cycles through the eight ids in order, with a pause of at least 200 µs after each
        // change.
        auto* parameter = p.apvts.getParameter (ids[(size_t) i % std::size (ids)]);
        parameter->setValueNotifyingHost (std::uniform_real_distribution<float> (0.0f, 1.0f) (random));
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }

    running = false;
    audio.join();
    EXPECT_TRUE (finite);

    // The last choice holds once the audio side has taken it.
    setFromHost (p, ID::verbAlgo, 9.0f);
    auto b = makeSilence (256);
    render (p, b, 256);
    EXPECT_FLOAT_EQ (Probe::engineSettings (p).decay, algorithmPresets[9].decay);
    EXPECT_FLOAT_EQ (Probe::cutoffs (p)[0]->getTargetValue(), algorithmPresets[9].inHiCut);
}
