/*
 * Exercises the fv3 reverb base class through Probe. Probe is a subclass that exposes the four
 * delay lines and two wet gains and counts rescale calls. It sends the left input through a wet
 * line and the right input through a dry line, so each output shows one path's delay. Tests drive
 * the public setters and read back getters, derived gains and line sizes. Changing the rate or
 * room factor rescales, and rescaling must keep the initial delay that was asked for.
 */
#include "fv3/revbase.h"

#include <gtest/gtest.h>

#include <climits>
#include <limits>

namespace
{
// The smallest reverb: wet lines on the left, dry lines on the right.
class Probe : public fv3::revbase_f
{
public:
    using revbase_f::dryDelayL;
    using revbase_f::dryDelayR;
    using revbase_f::wet1;
    using revbase_f::wet2;
    using revbase_f::wetDelayL;
    using revbase_f::wetDelayR;

    // Counts each call before deferring to the base, so tests can tell which setters rescale and
    // that construction does not.
    void rescale() override
    {
        ++rescales;
        revbase_f::rescale();
    }

    // The left output is the left input through a wet line, the right output the right input
    // through a dry line; a line of size 0 passes samples straight through.
    void process (const float* inL, const float* inR, float* outL, float* outR, int n) override
    {
        for (int i = 0; i < n; ++i)
        {
            outL[i] = wetDelayL.process (inL[i]);
            outR[i] = dryDelayR.process (inR[i]);
        }
    }

    // True only when both dry lines hold expectedDry samples and both wet lines expectedWet.
    bool sizes (int expectedDry, int expectedWet) const
    {
        return dryDelayL.size == expectedDry && dryDelayR.size == expectedDry && wetDelayL.size == expectedWet
               && wetDelayR.size == expectedWet;
    }

    int rescales = 0;
};
} // namespace

TEST (RevBase, Defaults)
{
    Probe r;
    EXPECT_EQ (r.getfs(), 48000.0f);
    EXPECT_EQ (r.getprocessfs(), 48000.0f);
    EXPECT_EQ (r.getroomfactor(), 1.0f);
    EXPECT_EQ (r.getscaledfs(), 48000.0f);
    EXPECT_EQ (r.getinitialdelay(), 0);
    EXPECT_EQ (r.getinitialdelayms(), 0.0f);
    EXPECT_EQ (r.getwet(), 1.0f);
    EXPECT_EQ (r.getwetdb(), 0.0f);
    EXPECT_EQ (r.getdry(), 1.0f);
    EXPECT_EQ (r.getdrydb(), 0.0f);
    EXPECT_EQ (r.getwidth(), 1.0f);
    EXPECT_EQ (r.wet1, 1.0f);
    EXPECT_EQ (r.wet2, 0.0f);
    EXPECT_TRUE (r.getprimemode());
    EXPECT_FALSE (r.getmuteonchange());
    EXPECT_EQ (r.getmode(), 0);
    EXPECT_EQ (r.getzero(), 0);
    EXPECT_EQ (r.rescales, 0);
    EXPECT_TRUE (r.sizes (0, 0));

    const float in[] = { 1, 2, 3 };
    float outL[3], outR[3];
    r.process (in, in, outL, outR, 3);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (outL[i], in[i]);
        EXPECT_EQ (outR[i], in[i]);
    }

    r.setmode (3);
    EXPECT_EQ (r.getmode(), 3);
    r.setprimemode (false);
    EXPECT_FALSE (r.getprimemode());
}

TEST (RevBase, LevelsAndWidth)
{
    Probe r;
    r.setwet (0.5f);
    EXPECT_NEAR (r.getwetdb(), -6.0206f, 1e-4);
    r.setdrydb (-6.0f);
    // −6 dB converts to 10^(−6/20) ≈ 0.5011872, and the dB getter returns −6 exactly as set.
    EXPECT_EQ (r.getdry(), 0.5011872f);
    EXPECT_EQ (r.getdrydb(), -6.0f);
    r.setdry (0.5f);
    EXPECT_NEAR (r.getdrydb(), -6.0206f, 1e-4);
    r.setdry (0.0f);
    // A zero level reads back as 2.0 dB rather than minus infinity.
    EXPECT_EQ (r.getdrydb(), 2.0f);
    r.setwet (0.0f);
    EXPECT_EQ (r.getwetdb(), 2.0f);
    EXPECT_EQ (r.wet1, 0.0f);
    EXPECT_EQ (r.wet2, 0.0f);
    r.setwetdb (20.0f);
    EXPECT_FLOAT_EQ (r.getwet(), 10.0f);
    EXPECT_FLOAT_EQ (r.wet1, 10.0f); // the dB setter derives the gains too

    // Each row fits wet1 = level × (1 + width) / 2 and wet2 = level × (1 − width) / 2; width 0.2
    // at level 0.5 gives 0.3 and 0.2.
    const struct { float width, level, wet1, wet2; } widths[] = {
        { 1.0f, 1.0f, 1.0f, 0.0f }, { 0.0f, 1.0f, 0.5f, 0.5f }, { 0.2f, 0.5f, 0.3f, 0.2f },
    };
    for (const auto& w : widths)
    {
        r.setwet (w.level);
        r.setwidth (w.width);
        EXPECT_EQ (r.getwidth(), w.width);
        EXPECT_FLOAT_EQ (r.wet1, w.wet1) << w.width;
        EXPECT_FLOAT_EQ (r.wet2, w.wet2) << w.width;
    }
    r.setdry (0.25f); // the dry level leaves the wet gains alone
    EXPECT_FLOAT_EQ (r.wet1, 0.3f);
}

TEST (RevBase, InitialDelayAt48kHz)
{
    Probe r;
    r.setinitialdelayms (10.0f);
    // 10 ms at 48 kHz is 480 samples, all on the wet lines because the delay is positive.
    EXPECT_EQ (r.getinitialdelay(), 480);
    EXPECT_EQ (r.getinitialdelayms(), 10.0f);
    EXPECT_TRUE (r.sizes (0, 480));

    r.setinitialdelayms (7.3f);
    // 7.3 ms is 350.4 samples, truncated to 350; reading back gives 350 / 48 = 7.2916665 ms, not
    // the 7.3 asked.
    EXPECT_EQ (r.getinitialdelay(), 350);
    EXPECT_EQ (r.getinitialdelayms(), 7.2916665f);
    EXPECT_TRUE (r.sizes (0, 350));

    r.setinitialdelay (-240);
    EXPECT_EQ (r.getinitialdelayms(), -5.0f);
    // A negative count moves the delay to the dry lines: −240 samples reads as −5 ms and sizes the
    // dry lines to 240.
    EXPECT_TRUE (r.sizes (240, 0));

    r.setinitialdelay (480);
    r.setinitialdelay (0);
    EXPECT_TRUE (r.sizes (0, 0));

    // The wet path is delayed by the count, the dry one by its negation.
    r.setinitialdelay (2);
    float in[] = { 1, 2, 3, 4 }, outL[4], outR[4];
    r.process (in, in, outL, outR, 4);
    // With 2 samples of wet delay the first input appears at outL[2] while the empty dry lines
    // pass it at outR[0]; after −1 the roles swap.
    EXPECT_EQ (outL[2], 1.0f);
    EXPECT_EQ (outR[0], 1.0f);
    r.setinitialdelay (-1);
    r.process (in, in, outL, outR, 4);
    EXPECT_EQ (outL[0], 1.0f);
    EXPECT_EQ (outR[1], 1.0f);

    // Out-of-range requests stay defined.
    r.setinitialdelayms (std::numeric_limits<float>::quiet_NaN());
    // NaN milliseconds become a zero count.
    EXPECT_EQ (r.getinitialdelay(), 0);
}

TEST (RevBase, RateAndRoomFactorRescaleEveryTime)
{
    Probe r;
    for (float bad : { 0.0f, -44100.0f })
    {
        r.setfs (bad);
        r.setroomfactor (bad);
    }
    // Zero and negative values are refused without a rescale; valid values rescale even when equal
    // to the current ones.
    EXPECT_EQ (r.rescales, 0);
    EXPECT_EQ (r.getfs(), 48000.0f);
    EXPECT_EQ (r.getroomfactor(), 1.0f);

    r.setfs (48000.0f);
    r.setroomfactor (1.0f);
    EXPECT_EQ (r.rescales, 2);
    r.setfs (44100.0f);
    r.setroomfactor (0.5f);
    // The scaled rate is rate × room factor, 44100 × 0.5 = 22050, while the process rate stays
    // 44100.
    EXPECT_EQ (r.getscaledfs(), 22050.0f);
    EXPECT_EQ (r.getprocessfs(), 44100.0f);
    EXPECT_EQ (r.rescales, 4);

    r.setinitialdelayms (10.0f);
    r.setfs (96000.0f);
    // The delay was set in milliseconds, so at 96 kHz the same 10 ms becomes 960 samples.
    EXPECT_EQ (r.getinitialdelay(), 960);
    EXPECT_TRUE (r.sizes (0, 960));
}

TEST (RevBase, RescalingKeepsTheRequestedDelay)
{
    // Cases where a round trip through milliseconds truncates to one sample
    // less than asked.
    const struct { float fs; bool inMs; float request; int samples; } cases[] = {
        { 44100, true, 0.57f, 25 }, { 44100, false, 25, 25 }, { 44100, false, 100, 100 },
        { 48000, true, 7.3f, 350 }, { 48000, true, 10.0f, 480 }, { 48000, false, -240, -240 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.request);
        Probe r;
        r.setfs (c.fs);
        if (c.inMs)
            r.setinitialdelayms (c.request);
        else
            r.setinitialdelay ((int) c.request);
        ASSERT_EQ (r.getinitialdelay(), c.samples);
        const float ms = r.getinitialdelayms();
        for (int i = 0; i < 20; ++i)
            r.setroomfactor (0.5f + 0.025f * (float) i);
        EXPECT_EQ (r.getinitialdelay(), c.samples);
        EXPECT_EQ (r.getinitialdelayms(), ms);
        for (float other : { 22050.0f, 96000.0f, 192000.0f, 32000.0f })
        {
            r.setfs (other);
            r.setfs (c.fs);
        }
        EXPECT_EQ (r.getinitialdelay(), c.samples);
    }

    // A rate change re-derives from what was asked, not from the count.
    Probe r;
    r.setinitialdelayms (7.3f);
    r.setfs (44100.0f);
    // 7.3 ms at 44.1 kHz is 321.93 samples, truncated to 321.
    EXPECT_EQ (r.getinitialdelay(), 321);
}

TEST (RevBase, MuteOnChange)
{
    for (bool muteOnChange : { false, true })
    {
        Probe r;
        r.setmuteonchange (muteOnChange);
        EXPECT_EQ (r.getmuteonchange(), muteOnChange);
        r.setinitialdelay (3);
        float in[] = { 1, 2, 3 }, out[3], dry[3];
        r.process (in, in, out, dry, 3);
        // Setting the same rate still rescales; with mute on change that clears the lines,
        // otherwise the three buffered samples come out as zeros are fed in.
        r.setfs (48000.0f);
        const float zeros[] = { 0, 0, 0 };
        r.process (zeros, zeros, out, dry, 3);
        EXPECT_EQ (out[0], muteOnChange ? 0.0f : 1.0f);
        EXPECT_EQ (out[2], muteOnChange ? 0.0f : 3.0f);

        r.process (in, in, out, dry, 3);
        // An explicit mute clears the lines in either mode but keeps the delay count.
        r.mute();
        r.process (zeros, zeros, out, dry, 3);
        EXPECT_EQ (out[0], 0.0f);
        EXPECT_EQ (r.getinitialdelay(), 3);
    }
}

TEST (RevBase, LengthScaling)
{
    Probe r;
    // Lengths round up to a prime: 9 → 11, 24 → 29, 14 → 17; anything below 1 or NaN gives 1, and
    // a value past the int range gives INT_MAX.
    const struct { float length, factor; int prime; } primes[] = {
        { 9, 1, 11 }, { 24, 1, 29 }, { 14, 1, 17 }, { 1, 1, 1 }, { 2, 1, 2 }, { 0.4f, 1, 1 }, { 0, 1, 1 },
        { -7, 1, 1 }, { 1e12f, 1, INT_MAX }, { std::numeric_limits<float>::quiet_NaN(), 1, 1 },
    };
    for (const auto& p : primes)
        EXPECT_EQ (r.primelength (p.length, p.factor), p.prime) << p.length;
    EXPECT_EQ (r.primelength (24, 1.0f), 29); // the int overloads
    // 617 × 48000 / 34125 ≈ 867.9, truncated to 867; 0.9 is raised to 1.
    EXPECT_EQ (r.scaledlength (617, 48000.0f / 34125.0f), 867);
    EXPECT_EQ (r.scaledlength (0.9f, 1.0f), 1);
    EXPECT_EQ (r.scaledlength (1e12f, 1.0f), INT_MAX);
    r.setprimemode (false);
    EXPECT_EQ (r.primelength (24, 1.0f), 24);

    // Frequencies are clamped to 0 … fs/2, which is 24000 at the default 48 kHz.
    EXPECT_EQ (r.limitnyquist (30000), 24000.0f);
    EXPECT_EQ (r.limitnyquist (-5), 0.0f);
    EXPECT_EQ (r.limitnyquist (1000), 1000.0f);
}

TEST (RevBase, PrintConfig)
{
    Probe r;
    r.setwet (0.5f);
    r.setdry (0.8f);
    r.setwidth (0.2f);
    r.setfs (44100.0f);
    testing::internal::CaptureStderr();
    r.printconfig();
    // The config goes to stderr with six decimals per value.
    EXPECT_EQ (testing::internal::GetCapturedStderr(),
               "*** revbase config ***\nFs = 44100.000000[Hz]\nWet 0.500000 Dry 0.800000 Width 0.200000\n");
}
