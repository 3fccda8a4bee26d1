/*
 * Tests the warmth stage and its half-band oversampler against JUCE's polyphase IIR oversampler.
 * The oversampler is checked bit for bit in both directions. The saturation curve is checked
 * through steady levels and through saturateSteady against fastmath::tanh. The stage itself is
 * checked for bypass at low drive, the start and glide of its drive, and output that does not
 * depend on block size. Every stage case runs prepare, then setDrive, then process.
 */
#include "StageSignals.h"
#include "processor/FastMath.h"
#include "processor/WarmthDrive.h"
#include "support/Buffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

using namespace stagetest;

namespace
{
// The oversampler alone, as a reference for the stage's filtering and delay.
Buffer oversampledRoundTrip (const Buffer& input)
{
    // One stage of 2x oversampling at maximum quality without integer latency, the same settings
    // as the bit-exact comparison below, so this round trip holds only the filter's response and
    // delay, with no saturation in between.
    juce::dsp::Oversampling<float> os ((size_t) input.getNumChannels(), 1,
                                       juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
    // Sized for the whole input, which then goes through as a single block.
    os.initProcessing ((size_t) input.getNumSamples());
    auto output = input;
    juce::dsp::AudioBlock<float> block (output);
    os.processSamplesUp (block);
    os.processSamplesDown (block);
    return output;
}
} // namespace

TEST (HalfBandOversampler, MatchesJucesOversamplerToTheBit)
{
    constexpr int maxSamples = 256;

    for (int channels : { 1, 2, 3 })
    {
        SCOPED_TRACE (testing::Message() << channels << " channels");
        // Built once per channel count, so its filter states carry across the blocks of the inner
        // loop, just as the oversampler's do.
        juce::dsp::Oversampling<float> reference ((size_t) channels, 1, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
        reference.initProcessing (maxSamples);
        HalfBandOversampler oversampler;
        oversampler.prepare (channels, maxSamples);

        // Noise, then a fade far below 1e-8, where both flush their states to
        // zero: JUCE's after each call, ours when asked, here after each pair.
        for (const auto& [size, level] : { std::pair { 256, 1.0f }, { 37, 0.5f }, { 1, 1.0f }, { 200, 1.0e-6f },
                                          { 256, 1.0e-9f }, { 256, 1.0e-12f }, { 100, 0.0f }, { 256, 0.3f } })
        {
            // Every block uses seed 1, so blocks of equal size start from the same noise and
            // differ only in level and in the states carried in.
            auto input = makeNoise (size, 1.0f, 1, channels);
            input.applyGain (level);
            auto expected = input, output = input;

            juce::dsp::AudioBlock<float> block (expected);
            // JUCE returns its own block at twice the rate, 2 * size samples per channel, which
            // the loop reads and then scales.
            auto up = reference.processSamplesUp (block);
            oversampler.processUp (output.getArrayOfWritePointers(), channels, 0, size);

            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < 2 * size; ++i)
                {
                    // ASSERT_EQ on floats compares exactly, so the upsampled signal must match to
                    // the last bit, not within a tolerance.
                    ASSERT_EQ (oversampler.getUpsampled (ch)[i], up.getSample (ch, i)) << "up, block of " << size << ", channel " << ch << ", sample " << i;
                    // Something between the two, as the stage does.
                    up.setSample (ch, i, up.getSample (ch, i) * 0.7f);
                    oversampler.getUpsampled (ch)[i] *= 0.7f;
                }

            // Both sides now filter the same scaled signal back down into their input-sized
            // buffers.
            reference.processSamplesDown (block);
            oversampler.processDown (output.getArrayOfWritePointers(), channels, 0, size);
            oversampler.flushNearZero();

            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < size; ++i)
                    ASSERT_EQ (output.getSample (ch, i), expected.getSample (ch, i)) << "down, block of " << size << ", channel " << ch << ", sample " << i;
        }
    }
}

TEST (WarmthDrive, DriveOfAtMostOneTenthLeavesTheBufferUntouched)
{
    // Drives of -5 and 0 are included, so every drive at or below 0.1 must bypass.
    for (float drive : { -5.0f, 0.0f, 0.05f, 0.1f })
    {
        SCOPED_TRACE (drive);
        WarmthDrive warmth;
        warmth.prepare (48000.0, 256, 2);
        auto block = makeNoise (256, 1.0f);
        // A full block at the top drive comes first, so the bypass must hold even with oversampler
        // and glide states already filled.
        warmth.setDrive (100.0f);
        warmth.process (block);

        warmth.setDrive (drive);
        // Only this later call is checked, against its own input, bit for bit.
        const auto input = makeNoise (256, 1.0f);
        auto output = input;
        warmth.process (output);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ (output.getSample (ch, i), input.getSample (ch, i));
    }
}

TEST (WarmthDrive, SteadyLevelsFollowTheSaturationCurve)
{
    // Small levels pass at 0.85 times the drive gain, large ones saturate towards 1.
    struct Case { float drive, input; double expected; };
    // The values follow tanh(s*b*b*0.15 + b*0.85), with b the input times a drive gain:
    // 0.0033862753 / (0.85 * 0.001) is about 3.98 at drive 100, and 0.0016965685 / 0.00085 is
    // about 2.0 at drive 50. Drive 150 gives the same value as 100, and a negated input gives a
    // negated output.
    for (auto [drive, input, expected] : { Case { 100.0f, 0.001f, 0.0033862753 },
                                           Case { 50.0f, -0.001f, -0.0016965685 },
                                           Case { 0.11f, 0.5f, 0.4327378924 },
                                           Case { 100.0f, 0.5f, 0.9795487633 },
                                           Case { 100.0f, -0.5f, -0.9795487633 },
                                           Case { 150.0f, 0.5f, 0.9795487633 },
                                           Case { 0.11f, 2.0f, 0.9802695236 },
                                           Case { 100.0f, 4.0f, 1.0 } })
    {
        SCOPED_TRACE (testing::Message() << "drive " << drive << ", input " << input);
        WarmthDrive warmth;
        warmth.prepare (44100.0, 512, 2);
        warmth.setDrive (drive);
        // 8192 samples in blocks of 512 let the glide and the filters settle. Only the last sample
        // is checked, within 0.1 % of the expected value.
        auto b = makeConstant (2, 8192, input);
        inBlocks (b, 512, [&] (Buffer& block) { warmth.process (block); });
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR (b.getSample (ch, 8191), expected, 1e-3 * std::abs (expected));
    }
}

TEST (WarmthDrive, SteadyCurveGivesTheBitsOfTheCurveSampleBySample)
{
    // Samples on both sides of tanh's split at 0.625, in every mix within a group
    // of four, and the values at the edges of the float range.
    const float edges[] = { 0.0f, -0.0f, 1e-40f, -1e-40f, 0.5f, -0.52f, 0.53f, 0.54f, 5.0f, -7.0f, 11.0f, 1e30f, -1e30f,
                            std::numeric_limits<float>::max(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN() };
    std::vector<float> input (edges, edges + std::size (edges));
    // For mix 5 (bits 0 and 2 set), the group is 0.9, -0.05, 1.1, 0.15: lane k takes 0.9 + 0.1k
    // when bit k is set and 0.1k - 0.15 otherwise.
    for (int mix = 0; mix < 16; ++mix)
        for (int k = 0; k < 4; ++k)
            input.push_back ((mix >> k & 1) != 0 ? 0.9f + 0.1f * (float) k : 0.1f * (float) k - 0.15f);
    // A fixed seed, so the 100000 random samples, with magnitudes spread over many powers of two,
    // repeat from run to run.
    juce::Random random (3);
    for (int i = 0; i < 100000; ++i)
        input.push_back ((random.nextFloat() * 2.0f - 1.0f) * std::exp2 ((float) random.nextInt ({ -30, 8 })));

    // Comparing raw bit patterns makes 0.0 and -0.0 differ, so the sign of zero must match too.
    const auto bits = [] (float x)
    {
        std::uint32_t u;
        std::memcpy (&u, &x, sizeof u);
        return u;
    };
    for (const float gain : { 1.0f, 1.9952623f, 3.9810717f })
    {
        SCOPED_TRACE (gain);
        auto output = input;
        // Works in place, over the copy's whole length.
        saturateSteady (output.data(), (int) output.size(), gain);
        for (size_t i = 0; i < input.size(); ++i)
        {
            const auto b = gain * input[i];
            // The sign s makes the squared term follow the input, so the curve is odd: -x gives
            // minus the output for x.
            const auto s = b >= 0.0f ? 1.0f : -1.0f;
            const auto expected = fastmath::tanh (s * b * b * 0.15f + b * 0.85f);
            // Which sign a NaN takes is the compiler's choice.
            if (std::isnan (expected))
                ASSERT_TRUE (std::isnan (output[i])) << "input " << input[i];
            else
                ASSERT_EQ (bits (output[i]), bits (expected)) << "input " << input[i];
        }
    }
}

TEST (WarmthDrive, FirstActivationAfterPrepareStartsAtUnityDrive)
{
    // A slight drive keeps the curve linear, so the output must track 0.85 times
    // the oversampler's own response from the first sample on.
    WarmthDrive warmth;
    // The tiny constant 0.001 keeps even the quadratic term negligible.
    warmth.prepare (48000.0, 256, 1);
    warmth.setDrive (0.11f);
    const auto input = makeConstant (1, 256, 0.001f);
    auto output = input;
    warmth.process (output);

    // The plain round trip gives the filter's own response and delay. The stage must follow it
    // times 0.85 from sample 0, which it could not do if the drive glided in from another value.
    const auto reference = oversampledRoundTrip (input);
    // 0.85e-3 * 0.003 is 0.3 % of the 0.00085 steady output.
    for (int i = 0; i < 256; ++i)
        ASSERT_NEAR (output.getSample (0, i), 0.85f * reference.getSample (0, i), 0.85e-3 * 0.003) << i;
}

TEST (WarmthDrive, DriveGlidesOverTwoMillisecondsOfStepsAtTheDoubledRate)
{
    // A small steady level, settled at a slight drive, then driven to 100.
    auto driveUp = [] (WarmthDrive& warmth, double rate, int blockSize)
    {
        // Settling at drive 0.11 first means the jump to 100 starts from an active stage rather
        // than from the first activation.
        warmth.prepare (rate, 512, 2);
        warmth.setDrive (0.11f);
        auto settle = makeConstant (2, 4096, 0.001f);
        inBlocks (settle, 512, [&] (Buffer& b) { warmth.process (b); });

        warmth.setDrive (100.0f);
        auto block = makeConstant (2, blockSize, 0.001f);
        warmth.process (block);
        return block;
    };

    struct Case { double rate; int steps; };
    // steps counts oversampled steps; at two per sample, 88 steps at 44100 Hz end about 44 samples
    // into the block.
    for (auto [rate, steps] : { Case { 44100.0, 88 }, Case { 48000.0, 96 } })
    {
        SCOPED_TRACE (rate);
        WarmthDrive warmth;
        const auto block = driveUp (warmth, rate, 256);

        // Two steps per sample, the same for both channels.
        for (int ch = 0; ch < 2; ++ch)
        {
            // The last sample stands for the settled level; glideEnd ends up one past the last
            // sample still more than 2 % away from it.
            const auto settled = block.getSample (ch, 255);
            int glideEnd = 0;
            for (int i = 0; i < 256; ++i)
                if (std::abs (block.getSample (ch, i) - settled) > 0.02f * settled)
                    glideEnd = i + 1;
            EXPECT_NEAR (glideEnd, steps / 2, 2) << "channel " << ch;
        }

        // Blocks shorter than the glide make no difference.
        WarmthDrive shortBlocks;
        // The same run in a 16-sample block must equal the first 16 samples of the 256-sample
        // block exactly.
        const auto shortBlock = driveUp (shortBlocks, rate, 16);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 16; ++i)
                EXPECT_EQ (shortBlock.getSample (ch, i), block.getSample (ch, i)) << ch << ", " << i;
    }
}

TEST (WarmthDrive, AnyBlockSizesGiveTheSameOutput)
{
    // A drive gliding up from the first activation, and noise fading far below
    // the level where the oversampler's states are flushed; blocks larger than
    // prepared too.
    auto input = makeNoise (4096, 1.0f);
    // The gain falls from 1 to 1e-14 across the buffer: 1e-14^(i / 4096) drops below 1e-8 at about
    // i = 2341, past which the flushing takes over.
    for (int i = 0; i < 4096; ++i)
        for (int ch = 0; ch < 2; ++ch)
            input.setSample (ch, i, input.getSample (ch, i) * std::pow (1e-14f, (float) i / 4096.0f));

    const auto render = [&] (int blockSize)
    {
        WarmthDrive warmth;
        // Prepared for 256 samples, so blocks of 512 and 1000 exceed the prepared size.
        warmth.prepare (32000.0, 256, 2);
        warmth.setDrive (60.0f);
        auto output = input;
        inBlocks (output, blockSize, [&] (Buffer& b) { warmth.process (b); });
        return output;
    };

    // Blocks of 256 give the reference; every other size must match it bit for bit.
    const auto expected = render (256);
    for (int blockSize : { 1, 100, 512, 1000 })
    {
        const auto output = render (blockSize);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 4096; ++i)
                ASSERT_EQ (output.getSample (ch, i), expected.getSample (ch, i))
                    << "blocks of " << blockSize << ", channel " << ch << ", sample " << i;
    }
}
