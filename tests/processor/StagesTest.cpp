#include "processor/AirShelf.h"
#include "processor/CutFilters.h"
#include "processor/FastMath.h"
#include "processor/FocusDucker.h"
#include "processor/WarmthDrive.h"
#include "support/AllocationProbe.h"
#include "support/Buffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;
constexpr double designQ = 0.7071f;

using Buffer = juce::AudioBuffer<float>;
using Process = std::function<void (Buffer&)>;

Buffer makeSine (int channels, int numSamples, double freq, double rate)
{
    Buffer b (channels, numSamples);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            b.setSample (ch, i, (float) std::sin (2.0 * pi * freq * i / rate));
    return b;
}

Buffer makeConstant (int channels, int numSamples, float value)
{
    Buffer b (channels, numSamples);
    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::fill (b.getWritePointer (ch), value, numSamples);
    return b;
}

void inBlocks (Buffer& buffer, int blockSize, const Process& process)
{
    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        Buffer view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start,
                     juce::jmin (blockSize, buffer.getNumSamples() - start));
        process (view);
    }
}

// Steady-state gain at freq: two seconds of sine, measured over the last one,
// which holds whole cycles of any integer frequency.
double measuredGain (const Process& process, double freq, double rate)
{
    auto b = makeSine (1, 2 * (int) rate, freq, rate);
    inBlocks (b, 512, process);

    const auto n = (int) rate;
    const auto start = b.getNumSamples() - n;
    double s = 0.0, c = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const auto phase = 2.0 * pi * freq * (start + i) / rate;
        s += b.getSample (0, start + i) * std::sin (phase);
        c += b.getSample (0, start + i) * std::cos (phase);
    }
    return 2.0 * std::hypot (s, c) / n;
}

double toDb (double gain) { return 20.0 * std::log10 (gain); }

// Bilinear Butterworth responses, prewarped at the design frequency.
double butterworthGain (bool highPass, double f, double fc, double rate)
{
    const auto w = std::tan (pi * f / rate) / std::tan (pi * fc / rate);
    return (highPass ? w * w : 1.0) / std::hypot (1.0 - w * w, w / designQ);
}

double highShelfGain (double f, double gainDb, double rate)
{
    const auto a = std::pow (10.0, gainDb / 40.0);
    const auto w = std::tan (pi * f / rate) / std::tan (pi * 10000.0 / rate);
    const auto damping = std::sqrt (a) * w / designQ;
    return a * std::hypot (1.0 - a * w * w, damping) / std::hypot (a - w * w, damping);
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

TEST (CutFilter, GlideTakesTwoMillisecondsOfStepsConsumedChannelAfterChannel)
{
    struct Case { double rate; int steps; };
    for (auto [rate, steps] : { Case { 22050.0, 44 }, Case { 44100.0, 88 }, Case { 48000.0, 96 }, Case { 96000.0, 192 } })
        for (int channels : { 1, 2 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, " << channels << " channels");
            HiCutFilter f;
            f.prepare (rate, channels);
            f.cutoff.setTargetValue (100.0f);

            auto first = makeNoise (steps / channels - 1, 1.0f, 1, channels);
            f.process (first);
            EXPECT_TRUE (f.cutoff.isSmoothing());

            auto last = makeNoise (1, 1.0f, 1, channels);
            f.process (last);
            EXPECT_FALSE (f.cutoff.isSmoothing());
            EXPECT_EQ (f.cutoff.getCurrentValue(), 100.0f);
        }
}

TEST (CutFilter, SecondChannelRunsAtTheTargetOnceTheFirstHasUsedTheGlide)
{
    LoCutFilter f;
    f.prepare (48000.0, 2);
    f.cutoff.setTargetValue (100.0f);
    auto input = makeNoise (512, 1.0f);
    input.copyFrom (0, 0, input, 1, 0, 512);
    auto output = input;
    f.process (output);

    // Both channels carry the same signal; only channel 0 shows the glide.
    // Channel 1 takes the target at its first sample, from silence: JUCE's
    // filter but for the rounding of that one step.
    juce::dsp::IIR::Filter<float> reference (juce::dsp::IIR::Coefficients<float>::makeHighPass (48000.0, 100.0f, 0.7071f));
    float channel0Off = 0.0f, channel1Off = 0.0f;
    for (int i = 0; i < 512; ++i)
    {
        const auto expected = reference.processSample (input.getSample (1, i));
        channel0Off = std::max (channel0Off, std::abs (output.getSample (0, i) - expected));
        channel1Off = std::max (channel1Off, std::abs (output.getSample (1, i) - expected));
    }
    EXPECT_LT (channel1Off, 1e-6f);
    EXPECT_GT (channel0Off, 0.1f);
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

TEST (AirShelf, MatchesJucesFilterToTheBitWhileGlidingAndSteady)
{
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
        ramp.reset (rate, 0.002);
        ramp.setTargetValue (9.0f);

        // Past the glide's 88 steps, one per block.
        for (int block = 0; block < 100; ++block)
        {
            const auto gain = juce::Decibels::decibelsToGain (ramp.getNextValue());
            for (auto& r : reference)
                r.coefficients = Coefficients::makeHighShelf (rate, 10000.0f, 0.7071f, gain);

            const auto input = makeNoise (1 + block % 7 * 50, 1.0f, 1, channels);
            auto output = input;
            air.process (output);
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < input.getNumSamples(); ++i)
                    ASSERT_EQ (output.getSample (ch, i), reference[(size_t) ch].processSample (input.getSample (ch, i)))
                        << "block " << block << ", channel " << ch << ", sample " << i;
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

TEST (AirShelf, GainMovesOneRampStepPerBlockEvenWithoutSamples)
{
    struct Case { double rate; int steps; };
    for (auto [rate, steps] : { Case { 44100.0, 88 }, Case { 48000.0, 96 } })
    {
        SCOPED_TRACE (rate);
        AirShelf air;
        air.prepare (rate, 2);
        air.gainDb.setTargetValue (12.0f);

        auto block = makeNoise (64, 1.0f);
        for (int call = 1; call < steps; ++call)
            air.process (block);
        EXPECT_TRUE (air.gainDb.isSmoothing());

        Buffer empty (2, 0);
        air.process (empty);
        EXPECT_FALSE (air.gainDb.isSmoothing());

        EXPECT_NEAR (toDb (measuredGain ([&] (Buffer& b) { air.process (b); }, 15000.0, rate)),
                     toDb (highShelfGain (15000.0, 12.0, rate)), 0.02);
    }
}

TEST (AirShelf, ShelfAtHalfTheRateOrAboveStaysStable)
{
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

namespace
{
// The oversampler alone, as a reference for the stage's filtering and delay.
Buffer oversampledRoundTrip (const Buffer& input)
{
    juce::dsp::Oversampling<float> os ((size_t) input.getNumChannels(), 1,
                                       juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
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
        juce::dsp::Oversampling<float> reference ((size_t) channels, 1, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
        reference.initProcessing (maxSamples);
        HalfBandOversampler oversampler;
        oversampler.prepare (channels, maxSamples);

        // Noise, then a fade far below 1e-8, where both flush their states to zero after each call.
        for (const auto& [size, level] : { std::pair { 256, 1.0f }, { 37, 0.5f }, { 1, 1.0f }, { 200, 1.0e-6f },
                                          { 256, 1.0e-9f }, { 256, 1.0e-12f }, { 100, 0.0f }, { 256, 0.3f } })
        {
            auto input = makeNoise (size, 1.0f, 1, channels);
            input.applyGain (level);
            auto expected = input, output = input;

            juce::dsp::AudioBlock<float> block (expected);
            auto up = reference.processSamplesUp (block);
            oversampler.processUp (output.getArrayOfWritePointers(), channels, 0, size);

            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < 2 * size; ++i)
                {
                    ASSERT_EQ (oversampler.getUpsampled (ch)[i], up.getSample (ch, i)) << "up, block of " << size << ", channel " << ch << ", sample " << i;
                    // Something between the two, as the stage does.
                    up.setSample (ch, i, up.getSample (ch, i) * 0.7f);
                    oversampler.getUpsampled (ch)[i] *= 0.7f;
                }

            reference.processSamplesDown (block);
            oversampler.processDown (output.getArrayOfWritePointers(), channels, 0, size);

            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < size; ++i)
                    ASSERT_EQ (output.getSample (ch, i), expected.getSample (ch, i)) << "down, block of " << size << ", channel " << ch << ", sample " << i;
        }
    }
}

TEST (WarmthDrive, DriveOfAtMostOneTenthLeavesTheBufferUntouched)
{
    for (float drive : { -5.0f, 0.0f, 0.05f, 0.1f })
    {
        SCOPED_TRACE (drive);
        WarmthDrive warmth;
        warmth.prepare (48000.0, 256, 2);
        auto block = makeNoise (256, 1.0f);
        warmth.setDrive (100.0f);
        warmth.process (block);

        warmth.setDrive (drive);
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
    for (int mix = 0; mix < 16; ++mix)
        for (int k = 0; k < 4; ++k)
            input.push_back ((mix >> k & 1) != 0 ? 0.9f + 0.1f * (float) k : 0.1f * (float) k - 0.15f);
    juce::Random random (3);
    for (int i = 0; i < 100000; ++i)
        input.push_back ((random.nextFloat() * 2.0f - 1.0f) * std::exp2 ((float) random.nextInt ({ -30, 8 })));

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
        saturateSteady (output.data(), (int) output.size(), gain);
        for (size_t i = 0; i < input.size(); ++i)
        {
            const auto b = gain * input[i];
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
    warmth.prepare (48000.0, 256, 1);
    warmth.setDrive (0.11f);
    const auto input = makeConstant (1, 256, 0.001f);
    auto output = input;
    warmth.process (output);

    const auto reference = oversampledRoundTrip (input);
    for (int i = 0; i < 256; ++i)
        ASSERT_NEAR (output.getSample (0, i), 0.85f * reference.getSample (0, i), 0.85e-3 * 0.003) << i;
}

TEST (WarmthDrive, DriveGlidesOverTwoMillisecondsOfStepsAtTheDoubledRate)
{
    // A small steady level, settled at a slight drive, then driven to 100.
    auto driveUp = [] (WarmthDrive& warmth, double rate, int blockSize)
    {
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
    for (auto [rate, steps] : { Case { 44100.0, 88 }, Case { 48000.0, 96 } })
    {
        SCOPED_TRACE (rate);
        WarmthDrive warmth;
        const auto block = driveUp (warmth, rate, 256);

        // Channel 0 takes two steps per sample; channel 1 gets the steps after
        // channel 0's, so it shows only the oversampler's few samples of settling.
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto settled = block.getSample (ch, 255);
            int glideEnd = 0;
            for (int i = 0; i < 256; ++i)
                if (std::abs (block.getSample (ch, i) - settled) > 0.02f * settled)
                    glideEnd = i + 1;

            if (ch == 0)
                EXPECT_NEAR (glideEnd, steps / 2, 2);
            else
                EXPECT_LT (glideEnd, 12);
        }

        // In a block shorter than the glide, channel 1 runs ahead of channel 0.
        WarmthDrive shortBlocks;
        const auto shortBlock = driveUp (shortBlocks, rate, 16);
        for (int i = 8; i < 16; ++i)
            EXPECT_GT (shortBlock.getSample (1, i), 1.2f * shortBlock.getSample (0, i)) << i;
    }
}

TEST (WarmthDrive, BlocksLargerThanPreparedMatchPreparedSizeBlocks)
{
    const auto input = makeNoise (1024, 1.0f);
    WarmthDrive whole, pieces;
    for (auto* w : { &whole, &pieces })
    {
        w->prepare (32000.0, 256, 2);
        w->setDrive (60.0f);
    }

    auto wholeOut = input;
    inBlocks (wholeOut, 512, [&] (Buffer& b) { whole.process (b); });
    auto piecesOut = input;
    inBlocks (piecesOut, 256, [&] (Buffer& b) { pieces.process (b); });

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 1024; ++i)
            ASSERT_EQ (wholeOut.getSample (ch, i), piecesOut.getSample (ch, i)) << ch << ", " << i;
}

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
    for (int start = 0; start < 48000; start += 480)
    {
        Buffer wetView (wet.getArrayOfWritePointers(), 2, start, 480);
        const Buffer keyView (key.getArrayOfWritePointers(), 2, start, 480);
        ducker.process (wetView, keyView);
    }

    EXPECT_EQ (wet.getSample (0, 47999), wet.getSample (1, 47999));
    return -toDb (wet.getSample (0, 47999));
}
} // namespace

TEST (FocusDucker, SteadyKeyAboveTheThresholdGivesTheKneeAndRatioReduction)
{
    struct Case { float thresholdDb, ratio, keyDb; double reductionDb; };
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

        const auto attackSamples = (int) std::lround (rate * 0.001);
        auto wet = makeConstant (1, attackSamples, 1.0f);
        ducker.process (wet, makeConstant (1, attackSamples, 1.0f));
        const auto peak = ducker.followers[0].envelope;
        EXPECT_NEAR (peak, 1.0 - std::exp (-1.0), 0.01);

        const auto releaseSamples = (int) std::lround (rate * 0.15);
        wet = makeConstant (1, releaseSamples, 1.0f);
        ducker.process (wet, makeConstant (1, releaseSamples, 0.0f));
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
        EXPECT_NEAR (samplesToReach (0.0f, ducked, 1.0), 200, 1);
    }
}

TEST (Stages, LowRatesAndBlocksTwiceThePreparedSizeGiveFiniteOutput)
{
    for (double rate : { 22050.0, 32000.0, 40000.0 })
    {
        SCOPED_TRACE (rate);
        LoCutFilter loCut;
        HiCutFilter hiCut;
        AirShelf air;
        WarmthDrive warmth;
        FocusDucker ducker;
        for (auto* f : std::initializer_list<CutFilter*> { &loCut, &hiCut })
        {
            f->prepare (rate, 2);
            f->cutoff.setTargetValue (20000.0f);
        }
        air.prepare (rate, 2);
        air.gainDb.setTargetValue (12.0f);
        warmth.prepare (rate, 256, 2);
        warmth.setDrive (100.0f);
        ducker.prepare (rate, 256, 2);

        auto key = makeNoise (2 * (int) rate, 1.0f);
        auto wet = key;
        for (int start = 0; start < wet.getNumSamples(); start += 512)
        {
            const auto length = std::min (512, wet.getNumSamples() - start);
            Buffer view (wet.getArrayOfWritePointers(), 2, start, length);
            const Buffer keyView (key.getArrayOfWritePointers(), 2, start, length);
            hiCut.process (view);
            loCut.process (view);
            ducker.process (view, keyView);
            air.process (view);
            warmth.process (view);
        }
        EXPECT_TRUE (allFinite (wet));
    }
}

TEST (Stages, PreparingForNoChannelsStillProcessesOne)
{
    LoCutFilter cut;
    cut.prepare (48000.0, 0);
    AirShelf air;
    air.prepare (48000.0, 0);
    FocusDucker ducker;
    ducker.prepare (48000.0, 64, 0);

    auto b = makeNoise (64, 1.0f, 1, 1);
    cut.process (b);
    air.process (b);
    ducker.process (b, b);
    EXPECT_TRUE (allFinite (b));
}
