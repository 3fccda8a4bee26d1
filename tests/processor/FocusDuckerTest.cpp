/*
 * Drives the focus ducker with steady and stepped key signals and reads the gain it applies to a
 * unit wet signal. It checks the static reduction curve, the detector's attack and release times
 * and the gain's glide. Tests set the public threshold fields, ratio and follower coefficients
 * directly before processing. They rely on the ducker keeping its envelope and gain state across
 * process calls.
 */
#include "StageSignals.h"
#include "processor/FocusDucker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace stagetest;

namespace
{
// Sets the threshold as the owner does and runs a steady wet signal of 1
// against a steady stereo key whose second channel is the louder one.
double steadyReductionDb (float thresholdDb, float ratio, float keyDb)
{
    FocusDucker ducker;
    ducker.prepare (48000.0, 480, 2);
    ducker.thresholdDb = thresholdDb;
    ducker.thresholdGain = juce::Decibels::decibelsToGain (thresholdDb);
    ducker.ratio = ratio;

    Buffer key (2, 48000);
    juce::FloatVectorOperations::fill (key.getWritePointer (0), juce::Decibels::decibelsToGain (keyDb - 10.0f), 48000);
    juce::FloatVectorOperations::fill (key.getWritePointer (1), juce::Decibels::decibelsToGain (keyDb), 48000);
    auto wet = makeConstant (2, 48000, 1.0f);
    // Runs one second in blocks of 480, the size given to prepare. The views below refer into wet
    // and key without copying, so process writes the ducked samples back into wet.
    for (int start = 0; start < 48000; start += 480)
    {
        Buffer wetView (wet.getArrayOfWritePointers(), 2, start, 480);
        const Buffer keyView (key.getArrayOfWritePointers(), 2, start, 480);
        ducker.process (wetView, keyView);
    }

    // Both wet channels must carry the same gain even though the key's first channel is 10 dB
    // quieter. The expected reductions follow the louder channel's level.
    EXPECT_EQ (wet.getSample (0, 47999), wet.getSample (1, 47999));
    // The wet signal is 1, so the last sample is the applied gain; negating its decibels gives the
    // reduction as a positive number.
    return -toDb (wet.getSample (0, 47999));
}
} // namespace

TEST (FocusDucker, SteadyKeyAboveTheThresholdGivesTheKneeAndRatioReduction)
{
    struct Case { float thresholdDb, ratio, keyDb; double reductionDb; };
    // The expected values depend only on how far the key sits above the threshold. 20 dB over
    // gives 12.75 at thresholds of both -20 and -60, 3 dB over gives 0.28125 at both -20 and 0,
    // and a key below the threshold gives 0.
    for (auto [thresholdDb, ratio, keyDb, reductionDb] : { Case { -20.0f, 4.0f, -30.0f, 0.0 },
                                                           Case { -20.0f, 4.0f, -17.0f, 0.28125 },
                                                           Case { -20.0f, 4.0f, -14.1f, 1.087875 },
                                                           Case { -20.0f, 4.0f, -13.9f, 2.325 },
                                                           Case { -20.0f, 4.0f, 0.0f, 12.75 },
                                                           Case { -20.0f, 2.0f, 0.0f, 8.5 },
                                                           Case { -60.0f, 4.0f, -40.0f, 12.75 },
                                                           Case { 0.0f, 4.0f, -0.1f, 0.0 },
                                                           Case { 0.0f, 4.0f, 3.0f, 0.28125 } })
    {
        SCOPED_TRACE (testing::Message() << "threshold " << thresholdDb << ", ratio " << ratio << ", key " << keyDb);
        EXPECT_NEAR (steadyReductionDb (thresholdDb, ratio, keyDb), reductionDb, 0.01);
    }
}

TEST (FocusDucker, EnvelopeAttacksInOneMillisecondAndReleasesInOneHundredFifty)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        FocusDucker ducker;
        ducker.prepare (rate, 512, 1);
        ducker.thresholdGain = 10.0f;

        // One time constant. At 44.1 kHz it rounds from 44.1 to 44 samples, and the 0.01 tolerance
        // absorbs that.
        const auto attackSamples = (int) std::lround (rate * 0.001);
        auto wet = makeConstant (1, attackSamples, 1.0f);
        ducker.process (wet, makeConstant (1, attackSamples, 1.0f));
        const auto peak = ducker.followers[0].envelope;
        EXPECT_NEAR (peak, 1.0 - std::exp (-1.0), 0.01);

        const auto releaseSamples = (int) std::lround (rate * 0.15);
        wet = makeConstant (1, releaseSamples, 1.0f);
        ducker.process (wet, makeConstant (1, releaseSamples, 0.0f));
        // Measured relative to the peak, 150 ms of release leaves e^-1 of it, whatever level the
        // attack reached.
        EXPECT_NEAR (ducker.followers[0].envelope / peak, std::exp (-1.0), 0.001);
    }
}

TEST (FocusDucker, GainGlidesWithATwoHundredSampleTimeConstantAtAnyRate)
{
    for (double rate : { 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        FocusDucker ducker;
        ducker.prepare (rate, 1024, 1);
        ducker.thresholdDb = -20.0f;
        ducker.thresholdGain = juce::Decibels::decibelsToGain (-20.0f);
        ducker.followers[0].attack = 0.0f; // an instant detector leaves only the gain's own glide
        ducker.followers[0].release = 0.0f;

        // 20 dB over with ratio 4 ducks by 12.75 dB, to 0.2304093.
        const auto ducked = 0.2304093;
        // Returns the 1-based index of the first sample within e^-1 of the remaining distance,
        // i.e. after one time constant, or -1 if that never happens in 2048 samples.
        auto samplesToReach = [&] (float keyLevel, double from, double to)
        {
            auto wet = makeConstant (1, 2048, 1.0f);
            ducker.process (wet, makeConstant (1, 2048, keyLevel));
            for (int i = 0; i < 2048; ++i)
                if (std::abs (wet.getSample (0, i) - to) <= std::exp (-1.0) * std::abs (from - to))
                    return i + 1;
            return -1;
        };

        EXPECT_NEAR (samplesToReach (1.0f, 1.0, ducked), 200, 1);
        // This must run after the call above, which leaves the gain at the ducked level. 200
        // samples at both 48 and 96 kHz shows the glide is set in samples, not seconds.
        EXPECT_NEAR (samplesToReach (0.0f, ducked, 1.0), 200, 1);
    }
}
