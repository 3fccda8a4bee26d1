/*
 * Tests AirShelf against JUCE's IIR high shelf at 10 kHz, sample by sample while its gain glides
 * and when it is steady. It also checks the analytic shelf response, the pace of the gain ramp,
 * and stability when the shelf frequency nears or passes half the rate. Gains are measured with
 * the shared stage signal helpers and compared in dB.
 */
#include "StageSignals.h"
#include "support/Buffers.h"
#include "processor/AirShelf.h"

#include <gtest/gtest.h>

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <vector>

using namespace stagetest;

namespace
{
// Analytic shelf magnitude with A = 10^(dB/40) and frequency warped against 10 kHz; at f = 10 kHz
// w = 1, both hypot terms are equal and the result is A, half the shelf gain in dB, so 6 dB gives
// 3 dB there.
double highShelfGain (double f, double gainDb, double rate)
{
    const auto a = std::pow (10.0, gainDb / 40.0);
    const auto w = std::tan (pi * f / rate) / std::tan (pi * 10000.0 / rate);
    const auto damping = std::sqrt (a) * w / designQ;
    return a * std::hypot (1.0 - a * w * w, damping) / std::hypot (a - w * w, damping);
}
} // namespace

TEST (AirShelf, MatchesJucesFilterToTheBitWhileGlidingAndSteady)
{
    // One ramp step every 512 samples counted since prepare, whatever the blocks.
    using Coefficients = juce::dsp::IIR::Coefficients<float>;
    constexpr double rate = 44100.0;

    for (int channels : { 1, 2, 3 })
    {
        SCOPED_TRACE (testing::Message() << channels << " channels");
        AirShelf air;
        air.prepare (rate, channels);
        air.gainDb.setTargetValue (9.0f);

        std::vector<juce::dsp::IIR::Filter<float>> reference ((size_t) channels);
        juce::SmoothedValue<float> ramp;
        // 0.002 s at 44.1 kHz gives 88 ramp steps; stepping once per 512 samples stretches that to
        // about a second.
        ramp.reset (rate, 0.002);
        ramp.setTargetValue (9.0f);

        // Past the glide's 88 steps.
        for (int block = 0, position = 0; position < 100 * 512; ++block)
        {
            // Block sizes cycle through 1, 151 … 901 samples, so 512-sample boundaries fall inside
            // blocks.
            const auto input = makeNoise (1 + block % 7 * 150, 1.0f, 1, channels);
            auto output = input;
            air.process (output);
            for (int i = 0; i < input.getNumSamples(); ++i, ++position)
            {
                // The reference steps its ramp and rebuilds coefficients at the same absolute
                // sample positions AirShelf must use.
                if (position % 512 == 0)
                {
                    const auto gain = juce::Decibels::decibelsToGain (ramp.getNextValue());
                    for (auto& r : reference)
                        r.coefficients = Coefficients::makeHighShelf (rate, 10000.0f, 0.7071f, gain);
                }
                for (int ch = 0; ch < channels; ++ch)
                    ASSERT_EQ (output.getSample (ch, i), reference[(size_t) ch].processSample (input.getSample (ch, i)))
                        << "block " << block << ", channel " << ch << ", sample " << i;
            }
        }
    }
}

TEST (AirShelf, GainFollowsTheTenKilohertzShelfDesign)
{
    for (double rate : { 44100.0, 48000.0 })
        for (float gainDb : { 0.0f, 3.0f, 6.0f, 12.0f })
            for (double f : { 1000.0, 5000.0, 10000.0, 15000.0, 20000.0 })
            {
                AirShelf air;
                air.prepare (rate, 1);
                air.gainDb.setCurrentAndTargetValue (gainDb);

                SCOPED_TRACE (testing::Message() << rate << " Hz, " << gainDb << " dB, at " << f);
                EXPECT_NEAR (toDb (measuredGain ([&] (Buffer& b) { air.process (b); }, f, rate)),
                             toDb (highShelfGain (f, gainDb, rate)), 0.02);
            }
}

TEST (AirShelf, GainMovesOneRampStepPer512Samples)
{
    // About a second per glide at any rate; a block without samples moves nothing.
    struct Case { double rate; int steps; };
    // 0.002 s gives 88 steps at 44.1 kHz and 384 at 192 kHz; steps fall at samples 0, 512, …, so
    // (steps − 1) × 512 samples take all but the last, which the next single sample takes.
    for (auto [rate, steps] : { Case { 44100.0, 88 }, Case { 192000.0, 384 } })
    {
        SCOPED_TRACE (rate);
        AirShelf air;
        air.prepare (rate, 2);
        air.gainDb.setTargetValue (12.0f);

        auto all = makeNoise ((steps - 1) * 512, 1.0f);
        inBlocks (all, 100, [&] (Buffer& b) { air.process (b); });
        Buffer empty (2, 0);
        air.process (empty);
        EXPECT_TRUE (air.gainDb.isSmoothing());

        auto one = makeNoise (1, 1.0f);
        air.process (one);
        EXPECT_FALSE (air.gainDb.isSmoothing());

        EXPECT_NEAR (toDb (measuredGain ([&] (Buffer& b) { air.process (b); }, 15000.0, rate)),
                     toDb (highShelfGain (15000.0, 12.0, rate)), 0.02);
    }
}

TEST (AirShelf, ShelfAtHalfTheRateOrAboveStaysStable)
{
    // At 16 and 20 kHz the 10 kHz shelf sits at or above Nyquist, at 22.05 kHz just below; output
    // must stay finite and 200 Hz within 0.05 dB of unity.
    for (double rate : { 16000.0, 20000.0, 22050.0 })
    {
        SCOPED_TRACE (rate);
        AirShelf air;
        air.prepare (rate, 2);
        air.gainDb.setCurrentAndTargetValue (12.0f);
        auto noise = makeNoise ((int) rate, 1.0f);
        inBlocks (noise, 512, [&] (Buffer& b) { air.process (b); });
        EXPECT_TRUE (allFinite (noise));
        EXPECT_NEAR (toDb (measuredGain ([&] (Buffer& b) { air.process (b); }, 200.0, rate)), 0.0, 0.05);
    }
}
