/*
 * Tests three filter types from fv3/filters.h: coefficient designs against expected values at 48
 * kHz, their difference equations, mute clearing state but keeping coefficients, and how NaN,
 * infinity and subnormal inputs are handled. The typed suite runs two filters joined as one stereo
 * pair through fv3::join, process and fv3::split in runs of changing length, and compares each
 * output and the split-back state bit for bit with two filters run alone. The state comparison
 * relies on each filter type providing a static fields() that returns its step values as a tuple.
 */
#include "fv3/filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <tuple>
#include <vector>

namespace
{
const float qnan = std::numeric_limits<float>::quiet_NaN();
const float infinity = std::numeric_limits<float>::infinity();

// Comparing raw bits tells +0 from -0 and lets a NaN equal itself, which float equality would not.
std::uint32_t bitsof (float x)
{
    std::uint32_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

// The bits of every value the filter's step takes; any NaN as one (the
// arithmetic may pick either operand's).
template <class Filter>
std::vector<std::uint32_t> state (const Filter& f)
{
    std::vector<std::uint32_t> bits;
    // std::apply needs fields() to be tuple-like; the fold pushes the values in tuple order, so
    // both sides must come from the same type.
    std::apply ([&] (const auto&... v) { (bits.push_back (std::isnan (v) ? 0x7fc00000u : bitsof (v)), ...); }, Filter::fields (f));
    return bits;
}

// Index 0 and 1 give the two lanes different designs and rates, so swapped lanes would show in the
// output.
void design (fv3::biquad_f& f, int k)
{
    if (k == 0)
        f.setlpf (500, 2, 48000);
    else
        f.setapf (750, 4, 44100);
}

void design (fv3::dccut_f& f, int k)
{
    f.setcutoff (k == 0 ? 5.0f : 40.0f, 48000);
}

void design (fv3::iir_1st_f& f, int k)
{
    if (k == 0)
        f.setlpf (1000, 48000);
    else
        f.sethpf (200, 44100);
}

// A signal with a subnormal, infinities and a NaN late in it.
float input (int i)
{
    switch (i)
    {
        case 100: return std::numeric_limits<float>::denorm_min();
        case 200: return infinity;
        case 300: return -infinity;
        case 500: return qnan;
        // Each block of 25 samples alternates between amplitude 1 and amplitude 1e-36: i = 30
        // gives 30 % 50 = 30, so that sample is scaled to 1e-36 and the filter's products can fall
        // into the subnormal range.
        default: return std::sin (0.37f * (float) i) * (i % 50 < 25 ? 1.0f : 1e-36f);
    }
}

// An empty fixture; TYPED_TEST needs a class template to bind each type in FilterKinds to.
template <class Filter>
class FilterPair : public ::testing::Test
{
};
using FilterKinds = ::testing::Types<fv3::biquad_f, fv3::dccut_f, fv3::iir_1st_f>;
TYPED_TEST_SUITE (FilterPair, FilterKinds);
} // namespace

TYPED_TEST (FilterPair, SideBySideGivesEachFiltersBits)
{
    // The reverbs run their filters as left/right pairs in one register: the
    // pair must give each filter's own bits, and split must hand back every
    // value as the filter alone leaves it, run after run.
    TypeParam alone[2], paired[2];
    for (int k = 0; k < 2; ++k)
    {
        design (alone[k], k);
        design (paired[k], k);
    }
    // run steps 1, 4, 7 … 40, then wraps to 40 % 40 + 3 = 3, so join/split boundaries fall at many
    // offsets, including across the abnormal samples.
    for (int i = 0, run = 1; i < 600; i += run, run = run % 40 + 3)
    {
        // Joining reloads both filters' state at each run, so anything split fails to hand back
        // shows up in the next run.
        auto lanes = fv3::join (paired[0], paired[1]);
        for (int j = i; j < i + run; ++j)
        {
            // The right lane is fed 7 samples ahead: at j = 193, r is input(200), infinity, while
            // l is still an ordinary sample.
            const float l = input (j), r = input (j + 7);
            const fv3::stereo y = lanes.process (fv3::stereo::of (l, r));
            ASSERT_EQ (bitsof (y.left()), bitsof (alone[0].process (l))) << j;
            ASSERT_EQ (bitsof (y.right()), bitsof (alone[1].process (r))) << j;
        }
        fv3::split (lanes, paired[0], paired[1]);
        ASSERT_EQ (state (paired[0]), state (alone[0])) << i;
        ASSERT_EQ (state (paired[1]), state (alone[1])) << i;
    }
}

TEST (Biquad, DesignsAt48kHz)
{
    // The four designs the reverbs use, worked out independently.
    const struct
    {
        bool allpass;
        float fc, bw;
        float b0, b1, b2, a1, a2, alpha;
    } cases[] = {
        { true, 750, 4, 0.688836932f, -1.68070471f, 1.0f, -1.68070471f, 0.688836932f, 0.184246957f },
        { true, 150, 4, 0.928980947f, -1.92860913f, 1.0f, -1.92860913f, 0.928980947f, 0.0368168913f },
        { false, 500, 2, 0.00102043326f, 0.00204086653f, 0.00102043326f, -1.9023273f, 0.906409025f, 0.049092833f },
        { false, 10000, 2, 0.181061178f, 0.362122357f, 0.181061178f, -0.252904981f, -0.0228502862f, 1.04676926f },
    };
    for (const auto& c : cases)
    {
        fv3::biquad_f f;
        // Preset state values show that designing changes only the coefficients.
        f.x1 = 1.0f;
        f.y2 = 2.0f;
        if (c.allpass)
            f.setapf (c.fc, c.bw, 48000.0f);
        else
            f.setlpf (c.fc, c.bw, 48000.0f);
        SCOPED_TRACE (c.fc);
        EXPECT_NEAR (f.b0, c.b0, 1e-6);
        EXPECT_NEAR (f.b1, c.b1, 1e-6);
        EXPECT_NEAR (f.b2, c.b2, 1e-6);
        EXPECT_NEAR (f.a1, c.a1, 1e-6);
        EXPECT_NEAR (f.a2, c.a2, 1e-6);
        EXPECT_NEAR (f.calcalpha (c.fc, c.bw, 48000.0f), c.alpha, 1e-6);
        EXPECT_EQ (f.x1, 1.0f); // designs leave the state alone
        EXPECT_EQ (f.y2, 2.0f);
    }
}

TEST (Biquad, ProcessesTheDifferenceEquation)
{
    fv3::biquad_f fresh;
    for (float x : { 1.0f, -3.0f, 0.5f })
        EXPECT_EQ (fresh.process (x), 0.0f);

    fv3::biquad_f lp;
    lp.setlpf (500, 2, 48000);
    // With zero state, the first output of an impulse is b0; the second is b1 − a1·b0, which fixes
    // the sign convention y = b0x + b1x1 + b2x2 − a1y1 − a2y2.
    EXPECT_FLOAT_EQ (lp.process (1.0f), lp.b0);
    EXPECT_FLOAT_EQ (lp.process (0.0f), lp.b1 - lp.a1 * lp.b0);

    // An all-pass keeps the energy of an impulse: catches a sign slip in
    // either feedback term.
    fv3::biquad_f ap;
    ap.setapf (750, 4, 48000);
    // An all-pass has unit gain at every frequency, so the impulse response's energy sums to 1;
    // 48000 samples give it time to decay.
    double energy = 0;
    for (int i = 0; i < 48000; ++i)
    {
        const double y = ap.process (i == 0 ? 1.0f : 0.0f);
        energy += y * y;
    }
    EXPECT_NEAR (energy, 1.0, 1e-4);

    const float a1 = ap.a1, b2 = ap.b2;
    ap.mute();
    EXPECT_EQ (ap.x1, 0.0f);
    EXPECT_EQ (ap.x2, 0.0f);
    EXPECT_EQ (ap.y1, 0.0f);
    EXPECT_EQ (ap.y2, 0.0f);
    EXPECT_EQ (ap.a1, a1);
    EXPECT_EQ (ap.b2, b2);
}

TEST (Biquad, AbnormalValuesNeverReachTheFeedback)
{
    // fc 0 makes every coefficient NaN: all outputs are flushed.
    fv3::biquad_f zero;
    zero.setlpf (0, 2, 48000);
    EXPECT_TRUE (std::isnan (zero.b0));
    EXPECT_TRUE (std::isnan (zero.a2));
    zero.setapf (0, 4, 48000);
    EXPECT_TRUE (std::isnan (zero.b2));
    for (float x : { 1.0f, 0.0f, -1.0f })
        EXPECT_EQ (zero.process (x), 0.0f);

    for (float bad : { qnan, infinity })
    {
        fv3::biquad_f f;
        f.setlpf (500, 2, 48000);
        // Zero while the bad input sits in x, x1 and x2; clean afterwards.
        EXPECT_EQ (f.process (bad), 0.0f);
        EXPECT_EQ (f.process (0.0f), 0.0f);
        EXPECT_EQ (f.process (0.0f), 0.0f);
        EXPECT_EQ (f.y1, 0.0f);
        EXPECT_FLOAT_EQ (f.process (1.0f), f.b0);
    }
}

TEST (DcCut, GainDesignAndStepResponse)
{
    const struct { float fs, gain; } designs[] = { { 44100, 0.998767f }, { 48000, 0.998867f }, { 96000, 0.999433f } };
    for (const auto& d : designs)
    {
        fv3::dccut_f f;
        f.setcutoff (5, d.fs);
        EXPECT_NEAR (f.gain, d.gain, 1e-6) << d.fs;
    }

    fv3::dccut_f f;
    // Before setcutoff the gain is 0.9999.
    EXPECT_EQ (f.gain, 0.9999f);
    f.setcutoff (5, 48000);
    // A unit step gives 1, gain, gain², …: y = x − x1 + gain·y1 gives 1 − 1 + gain·1 on the second
    // sample.
    float expected = 1.0f;
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_FLOAT_EQ (f.process (1.0f), expected);
        expected *= f.gain;
    }

    fv3::dccut_f pass;
    // Gain 1 makes the filter pass input unchanged: 0.25, then −1 − 0.25 + 0.25 = −1.
    pass.setcutoff (0, 48000);
    EXPECT_EQ (pass.gain, 1.0f);
    for (float x : { 0.25f, -1.0f, 3.0f })
        EXPECT_EQ (pass.process (x), x);

    const float gain = f.gain;
    f.mute();
    EXPECT_EQ (f.x1, 0.0f);
    EXPECT_EQ (f.y1, 0.0f);
    EXPECT_EQ (f.gain, gain);
}

TEST (DcCut, NanSticksUntilMute)
{
    fv3::dccut_f f;
    f.setcutoff (5, 48000);
    // Unlike the biquad, a NaN here keeps the output at 0 on every later sample until mute clears
    // it.
    EXPECT_EQ (f.process (qnan), 0.0f);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (f.process (1.0f), 0.0f);
    f.mute();
    EXPECT_EQ (f.process (1.0f), 1.0f);
}

TEST (FirstOrder, DesignsAt48kHz)
{
    const struct
    {
        bool highpass;
        float fc;
        float b0, b1, a1;
    } cases[] = {
        { false, 20000, 0.788675129f, 0.788675129f, -0.577350259f },
        { false, 1000, 0.0615117736f, 0.0615117736f, 0.87697649f },
        { true, 4, 0.999738276f, -0.999738276f, 0.999476552f },
    };
    for (const auto& c : cases)
    {
        fv3::iir_1st_f f;
        // The preset s checks that the design leaves the state alone.
        f.s = 0.5f;
        if (c.highpass)
            f.sethpf (c.fc, 48000);
        else
            f.setlpf (c.fc, 48000);
        SCOPED_TRACE (c.fc);
        EXPECT_NEAR (f.b0, c.b0, 1e-6);
        EXPECT_NEAR (f.b1, c.b1, 1e-6);
        EXPECT_NEAR (f.a1, c.a1, 1e-6);
        EXPECT_EQ (f.s, 0.5f);
    }
}

TEST (FirstOrder, ProcessZeroCutoffAndMute)
{
    fv3::iir_1st_f fresh;
    EXPECT_EQ (fresh.process (1.0f), 0.0f);

    fv3::iir_1st_f lp;
    lp.setlpf (1000, 48000);
    const float y0 = lp.process (1.0f);
    EXPECT_FLOAT_EQ (y0, lp.b0);
    // The second output is a1·y0 + b1, which shows the form y = b0x + s, s = b1x + a1y; here a1
    // enters with a plus sign, unlike the biquad.
    EXPECT_FLOAT_EQ (lp.process (0.0f), lp.a1 * y0 + lp.b1);

    fv3::iir_1st_f silent, pass;
    // A cutoff of 0 silences the low-pass and turns the high-pass into a plain pass-through.
    silent.setlpf (0, 48000);
    pass.sethpf (0, 48000);
    for (float x : { 1.0f, -0.5f, 2.0f, 0.0f })
    {
        EXPECT_EQ (silent.process (x), 0.0f);
        EXPECT_EQ (pass.process (x), x);
    }

    const float a1 = lp.a1, b0 = lp.b0;
    lp.mute();
    EXPECT_EQ (lp.s, 0.0f);
    EXPECT_EQ (lp.a1, a1);
    EXPECT_EQ (lp.b0, b0);
}

TEST (FirstOrder, NanGivesOneZeroSample)
{
    fv3::iir_1st_f f;
    f.setlpf (1000, 48000);
    f.process (1.0f);
    // A NaN input costs one zero sample and resets s, so the next impulse starts clean at b0.
    EXPECT_EQ (f.process (qnan), 0.0f);
    EXPECT_EQ (f.s, 0.0f);
    EXPECT_FLOAT_EQ (f.process (1.0f), f.b0);
}

TEST (FirstOrder, StableAtHalfTheRate)
{
    // At exactly half the rate the angle is pi/2, whose float lies just past
    // the tangent's pole.
    for (float fs : { 22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f })
    {
        SCOPED_TRACE (fs);
        fv3::iir_1st_f lp, hp;
        lp.setlpf (fs / 2, fs);
        hp.sethpf (fs / 2, fs);
        for (const auto* f : { &lp, &hp })
        {
            EXPECT_LT (std::fabs (f->a1), 1.0f);
            EXPECT_TRUE (std::isfinite (f->b0));
            EXPECT_TRUE (std::isfinite (f->b1));
        }
        // The low-pass at half the rate passes everything.
        EXPECT_NEAR ((lp.b0 + lp.b1) / (1.0f - lp.a1), 1.0f, 1e-3);
        EXPECT_NEAR (hp.b0 + hp.b1, 0.0f, 1e-7);

        float peak = 0;
        for (int i = 0; i < 200000; ++i)
        {
            // Alternating ±1 is a tone at exactly half the rate; over 200000 samples a pole on or
            // outside the unit circle would push the peak past 2.5.
            const float x = (i & 1) ? 1.0f : -1.0f;
            peak = std::fmax (peak, std::fabs (lp.process (x)));
            peak = std::fmax (peak, std::fabs (hp.process (x)));
        }
        EXPECT_LT (peak, 2.5f);
    }
}
