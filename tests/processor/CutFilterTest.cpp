#include "StageSignals.h"
#include "processor/CutFilters.h"
#include "support/AllocationProbe.h"
#include "support/Buffers.h"

#include <gtest/gtest.h>

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace stagetest;

namespace
{
// Bilinear Butterworth responses, prewarped at the design frequency.
double butterworthGain (bool highPass, double f, double fc, double rate)
{
    const auto w = std::tan (pi * f / rate) / std::tan (pi * fc / rate);
    return (highPass ? w * w : 1.0) / std::hypot (1.0 - w * w, w / designQ);
}
} // namespace

TEST (CutFilter, MagnitudeFollowsTheButterworthDesignAroundTheCutoff)
{
    for (double rate : { 44100.0, 48000.0 })
        for (float fc : { 20.0f, 1000.0f, 8000.0f, 20000.0f })
            for (double f : { fc / 2.0, (double) fc, fc * 2.0 })
            {
                if (f >= rate / 2.0)
                    continue;

                LoCutFilter lo;
                lo.prepare (rate, 1);
                lo.cutoff.setTargetValue (fc);
                HiCutFilter hi;
                hi.prepare (rate, 1);
                hi.cutoff.setTargetValue (fc);

                // Single-precision coefficients put the 20 Hz designs a few hundredths of a dB off.
                const auto tolerance = fc < 100.0f ? 0.05 : 0.002;
                SCOPED_TRACE (testing::Message() << rate << " Hz, cut-off " << fc << ", at " << f);
                EXPECT_NEAR (toDb (measuredGain ([&] (Buffer& b) { lo.process (b); }, f, rate)),
                             toDb (butterworthGain (true, f, fc, rate)), tolerance);
                EXPECT_NEAR (toDb (measuredGain ([&] (Buffer& b) { hi.process (b); }, f, rate)),
                             toDb (butterworthGain (false, f, fc, rate)), tolerance);
            }
}

TEST (CutFilter, CutoffsAtHalfTheRateOrAboveStayStable)
{
    for (double rate : { 16000.0, 22050.0, 32000.0, 40000.0 })
    {
        SCOPED_TRACE (rate);
        HiCutFilter hi;
        hi.prepare (rate, 1);
        hi.cutoff.setTargetValue (20000.0f);
        EXPECT_NEAR (toDb (measuredGain ([&] (Buffer& b) { hi.process (b); }, 1000.0, rate)), 0.0, 0.1);

        LoCutFilter lo;
        lo.prepare (rate, 2);
        lo.cutoff.setTargetValue (20000.0f);
        auto noise = makeNoise ((int) rate, 1.0f);
        inBlocks (noise, 512, [&] (Buffer& b) { lo.process (b); });
        EXPECT_TRUE (allFinite (noise));
    }
}

TEST (CutFilter, GlideTakesTwoMillisecondsOfStepsWhateverTheChannels)
{
    struct Case { double rate; int steps; };
    for (auto [rate, steps] : { Case { 22050.0, 44 }, Case { 44100.0, 88 }, Case { 48000.0, 96 }, Case { 96000.0, 192 } })
        for (int channels : { 1, 2, 3 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, " << channels << " channels");
            HiCutFilter f;
            f.prepare (rate, channels);
            f.cutoff.setTargetValue (100.0f);

            auto first = makeNoise (steps - 1, 1.0f, 1, channels);
            f.process (first);
            EXPECT_TRUE (f.cutoff.isSmoothing());

            auto last = makeNoise (1, 1.0f, 1, channels);
            f.process (last);
            EXPECT_FALSE (f.cutoff.isSmoothing());
            EXPECT_EQ (f.cutoff.getCurrentValue(), 100.0f);
        }
}

TEST (CutFilter, EveryChannelGlidesAlikeAtAnyBlockSize)
{
    // The same signal on both channels comes out the same on both, through the
    // glide and after it, and blocks of any size give the same output.
    for (bool highPass : { true, false })
    {
        SCOPED_TRACE (highPass ? "lo-cut" : "hi-cut");
        auto input = makeNoise (1024, 1.0f);
        input.copyFrom (1, 0, input, 0, 0, 1024);

        const auto glide = [&] (int blockSize)
        {
            LoCutFilter lo;
            HiCutFilter hi;
            CutFilter& filter = highPass ? static_cast<CutFilter&> (lo) : hi;
            filter.prepare (48000.0, 2);
            filter.cutoff.setTargetValue (100.0f);
            auto output = input;
            inBlocks (output, blockSize, [&] (Buffer& b) { filter.process (b); });
            return output;
        };

        const auto whole = glide (1024);
        for (int i = 0; i < 1024; ++i)
            ASSERT_EQ (whole.getSample (1, i), whole.getSample (0, i)) << i;

        // Gliding at first; in the end as the filter at the target.
        juce::dsp::IIR::Filter<float> reference (highPass ? juce::dsp::IIR::Coefficients<float>::makeHighPass (48000.0, 100.0f, 0.7071f)
                                                          : juce::dsp::IIR::Coefficients<float>::makeLowPass (48000.0, 100.0f, 0.7071f));
        float gliding = 0.0f, settled = 0.0f;
        for (int i = 0; i < 1024; ++i)
        {
            const auto off = std::abs (whole.getSample (0, i) - reference.processSample (input.getSample (0, i)));
            if (i < 96)
                gliding = std::max (gliding, off);
            else if (i >= 768)
                settled = std::max (settled, off);
        }
        EXPECT_GT (gliding, 1e-2f);
        EXPECT_LT (settled, 0.01f * gliding);

        for (int blockSize : { 1, 37, 96, 500 })
        {
            const auto blocks = glide (blockSize);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 1024; ++i)
                    ASSERT_EQ (blocks.getSample (ch, i), whole.getSample (ch, i)) << "blocks of " << blockSize << ", channel " << ch << ", sample " << i;
        }
    }
}

namespace
{
using Coefficients = juce::dsp::IIR::Coefficients<float>;

Coefficients::Ptr cutDesign (bool highPass, double rate, float hz)
{
    hz = std::min (hz, 0.49f * (float) rate);
    return highPass ? Coefficients::makeHighPass (rate, hz, 0.7071f) : Coefficients::makeLowPass (rate, hz, 0.7071f);
}
} // namespace

TEST (CutFilter, MatchesJucesFilterToTheBitOnceSettled)
{
    // The glide after prepare, over silence, leaves nothing behind; from then on
    // every block, of any size, is JUCE's biquad at the target.
    constexpr double rate = 48000.0;
    for (bool highPass : { true, false })
        for (int channels : { 1, 2, 3 })
        {
            SCOPED_TRACE (testing::Message() << (highPass ? "lo-cut, " : "hi-cut, ") << channels << " channels");
            LoCutFilter lo;
            HiCutFilter hi;
            CutFilter& filter = highPass ? static_cast<CutFilter&> (lo) : hi;
            filter.prepare (rate, channels);
            filter.cutoff.setTargetValue (120.0f);
            auto silence = makeSilence (100, channels);
            filter.process (silence);
            ASSERT_FALSE (filter.cutoff.isSmoothing());

            std::vector<juce::dsp::IIR::Filter<float>> reference ((size_t) channels);
            for (auto& r : reference)
                r.coefficients = cutDesign (highPass, rate, 120.0f);

            for (int size : { 512, 64, 37, 1, 200, 3 })
            {
                const auto input = makeNoise (size, 1.0f, (unsigned) size, channels);
                auto output = input;
                filter.process (output);
                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < size; ++i)
                        ASSERT_EQ (output.getSample (ch, i), reference[(size_t) ch].processSample (input.getSample (ch, i)))
                            << "block of " << size << ", channel " << ch << ", sample " << i;
            }
        }
}

TEST (CutFilter, GlideTakesOverTheSignalAndHandsItBackWithoutAStep)
{
    // A glide by the smallest step a float has: the signal passes from the
    // biquad into the glide's form and back, each time with the same response,
    // so the output stays JUCE's filter at the cut-off but for rounding. A state
    // lost or misread at either hand-over would show at the signal's level.
    struct Case { double rate; float hz; };
    for (auto [rate, hz] : { Case { 22050.0, 20000.0f }, Case { 48000.0, 100.0f }, Case { 48000.0, 1000.0f }, Case { 192000.0, 5000.0f } })
        for (bool highPass : { true, false })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, " << (highPass ? "lo-cut at " : "hi-cut at ") << hz);
            LoCutFilter lo;
            HiCutFilter hi;
            CutFilter& filter = highPass ? static_cast<CutFilter&> (lo) : hi;
            filter.prepare (rate, 2);
            filter.cutoff.setTargetValue (hz);
            auto silence = makeSilence (512);
            filter.process (silence);

            // Steady for a few blocks, then the glide.
            const auto input = makeNoise (16 * 256, 1.0f);
            auto output = input;
            for (int start = 0; start < output.getNumSamples(); start += 256)
            {
                filter.cutoff.setTargetValue (start < 4 * 256 ? hz : std::nextafter (hz, 0.0f));
                Buffer block (output.getArrayOfWritePointers(), 2, start, 256);
                filter.process (block);
            }

            juce::dsp::IIR::Filter<float> reference (cutDesign (highPass, rate, hz));
            float off = 0.0f;
            for (int i = 0; i < input.getNumSamples(); ++i)
                off = std::max (off, std::abs (output.getSample (0, i) - reference.processSample (input.getSample (0, i))));
            EXPECT_LT (off, 1e-4f);
        }
}

TEST (CutFilter, InSeriesMatchesOneAfterTheOtherToTheBit)
{
    // Blocks where both, one or neither of the two filters glides.
    struct Block { int size; float lo, hi; };
    const Block blocks[] { { 512, 20000.0f, 20000.0f }, { 64, 120.0f, 20000.0f }, { 100, 120.0f, 20000.0f },
                           { 37, 120.0f, 9000.0f }, { 512, 120.0f, 9000.0f }, { 1, 300.0f, 2000.0f }, { 512, 300.0f, 2000.0f } };

    for (int channels : { 1, 2, 3 })
    {
        SCOPED_TRACE (testing::Message() << channels << " channels");
        LoCutFilter lo, loAlone;
        HiCutFilter hi, hiAlone;
        for (auto* f : std::initializer_list<CutFilter*> { &lo, &loAlone, &hi, &hiAlone })
            f->prepare (44100.0, channels);

        for (const auto [size, loTarget, hiTarget] : blocks)
        {
            lo.cutoff.setTargetValue (loTarget);
            loAlone.cutoff.setTargetValue (loTarget);
            hi.cutoff.setTargetValue (hiTarget);
            hiAlone.cutoff.setTargetValue (hiTarget);

            auto inSeries = makeNoise (size, 1.0f, 1, channels);
            auto alone = inSeries;
            CutFilter::processInSeries (lo, hi, inSeries);
            loAlone.process (alone);
            hiAlone.process (alone);

            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < size; ++i)
                    ASSERT_EQ (inSeries.getSample (ch, i), alone.getSample (ch, i)) << "block of " << size << ", channel " << ch << ", sample " << i;
        }
    }
}

namespace
{
struct CutSetting
{
    float lo, hi;
};

struct StagePeaks
{
    float lo = 0.0f, hi = 0.0f;
};

// A lo-cut and a hi-cut in series, as the input and the EQ run them, over
// full-scale noise in blocks, the targets set before each block. The peaks
// after each stage, past the glide from prepare and its settling.
StagePeaks peaksInSeries (double rate, int blockSize, int numBlocks, const std::function<CutSetting (int block)>& settingAt)
{
    LoCutFilter lo;
    HiCutFilter hi;
    lo.prepare (rate, 2);
    hi.prepare (rate, 2);
    auto noise = makeNoise (numBlocks * blockSize, 1.0f);
    const auto counted = (int) (0.2 * rate) / blockSize + 1;

    StagePeaks peaks;
    for (int k = 0; k < numBlocks; ++k)
    {
        const auto setting = settingAt (k);
        lo.cutoff.setTargetValue (setting.lo);
        hi.cutoff.setTargetValue (setting.hi);
        Buffer block (noise.getArrayOfWritePointers(), 2, k * blockSize, blockSize);
        lo.process (block);
        if (k >= counted)
            peaks.lo = std::max (peaks.lo, block.getMagnitude (0, blockSize));
        hi.process (block);
        if (k >= counted)
            peaks.hi = std::max (peaks.hi, block.getMagnitude (0, blockSize));
    }
    return peaks;
}

// The most any input within ±1 can reach through a setting is the sum of its
// impulse response's magnitudes; the largest over cut-offs from 20 Hz to 20 kHz.
double largestStaticGain (bool highPass, double rate)
{
    double largest = 0.0;
    for (int step = 0; step <= 40; ++step)
    {
        juce::dsp::IIR::Filter<float> f (cutDesign (highPass, rate, 20.0f * std::pow (1000.0f, (float) step / 40.0f)));
        double sum = std::abs (f.processSample (1.0f));
        for (int i = 1; i < (int) rate; ++i)
            sum += std::abs (f.processSample (0.0f));
        largest = std::max (largest, sum);
    }
    return largest;
}
} // namespace

TEST (CutFilter, FastMovesStayWithinTheLevelsOfTheSettingsTheyJoin)
{
    // The host's sequence over and over: Lo-Cut from its top to its bottom for
    // one block, then Lo-Cut about 110 Hz and Hi-Cut 1000 Hz, then back to the
    // start. The pairs differ in where Hi-Cut starts: the input's at 20 kHz,
    // the EQ's at 12 kHz.
    //
    // A glide passes through the settings in between, whose noise peaks differ
    // a little from those at its ends. A biquad redesigned at every step of the
    // glide went up to 13 times the louder setting's peak.
    constexpr float allowance = 1.1f;
    for (double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
        for (float hiStart : { 20000.0f, 12000.0f })
            for (int blockSize : { 64, 512 })
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, " << (hiStart > 12000.0f ? "input" : "EQ") << " pair, blocks of " << blockSize);
                const CutSetting top { 1000.0f, hiStart }, bottom { 20.0f, hiStart }, after { 110.0f, 1000.0f };
                const auto settle = (int) (0.25 * rate) / blockSize + 1;
                const auto numBlocks = settle + 4 * 13;
                const auto moving = peaksInSeries (rate, blockSize, numBlocks, [&] (int k)
                {
                    const auto step = std::max (0, k - settle) % 13;
                    return step < 6 ? top : step == 6 ? bottom : after;
                });

                StagePeaks level;
                for (const auto setting : { top, bottom, after })
                {
                    const auto p = peaksInSeries (rate, blockSize, numBlocks, [&] (int) { return setting; });
                    level.lo = std::max (level.lo, p.lo);
                    level.hi = std::max (level.hi, p.hi);
                }
                EXPECT_LE (moving.lo, allowance * level.lo) << "after the lo-cut";
                EXPECT_LE (moving.hi, allowance * level.hi) << "after the hi-cut";
            }
}

TEST (CutFilter, RandomAutomationStaysWithinWhatAnySettingCanReach)
{
    // A new cut-off anywhere in the range before every block of random length,
    // over full-scale noise: the output stays below what the loudest setting
    // could give the worst input. A biquad redesigned at every step of the
    // glide reached 19 to 133 here.
    for (double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
        for (bool highPass : { true, false })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, " << (highPass ? "lo-cut" : "hi-cut"));
            LoCutFilter lo;
            HiCutFilter hi;
            CutFilter& filter = highPass ? static_cast<CutFilter&> (lo) : hi;
            filter.prepare (rate, 2);

            std::mt19937 random (20);
            std::uniform_real_distribution<float> octaves (0.0f, std::log2 (1000.0f));
            std::uniform_int_distribution<int> length (1, 1024);
            float peak = 0.0f;
            for (int done = 0; done < 2 * (int) rate;)
            {
                filter.cutoff.setTargetValue (20.0f * std::exp2 (octaves (random)));
                auto block = makeNoise (length (random), 1.0f, random());
                filter.process (block);
                peak = std::max (peak, block.getMagnitude (0, block.getNumSamples()));
                done += block.getNumSamples();
            }
            EXPECT_LT (peak, largestStaticGain (highPass, rate));
        }
}

TEST (CutFilter, GlidesAllocateNothing)
{
    LoCutFilter lo;
    HiCutFilter hi;
    lo.prepare (48000.0, 2);
    hi.prepare (48000.0, 2);
    auto block = makeNoise (64, 1.0f);

    for (int k = 0; k < 40; ++k)
    {
        lo.cutoff.setTargetValue (k % 3 == 0 ? 1000.0f : 20.0f + (float) k);
        hi.cutoff.setTargetValue (k % 2 == 0 ? 1000.0f : 20000.0f - (float) k);
        allocations::ScopedCount heap;
        if (k % 2 == 0)
            CutFilter::processInSeries (lo, hi, block);
        else
        {
            lo.process (block);
            hi.process (block);
        }
        ASSERT_EQ (heap.count(), 0) << "block " << k;
    }
}
