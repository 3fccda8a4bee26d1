/*
 * Tests fv3::progenitor2_f, a stereo late reverb, and its lfo_f oscillator. Most tests build a
 * reverb with prepared (rate, then room factor, then mute), push noise or impulses from the
 * support helpers through process, and compare outputs bit for bit across objects, block splits
 * and in-place use. Other tests check the line lengths and gains derived from rate, room factor
 * and rt60, setter clamps, what mute clears and what it keeps, behaviour on non-finite input and
 * failed allocation, room changes into reserved space, and a finite output over a minute-long run
 * for each rate and room factor.
 */
#include "fv3/progenitor.h"
#include "support/AllocationProbe.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace
{
// With copying ruled out, the helpers hold reverbs by reference or unique_ptr.
static_assert (! std::is_copy_constructible_v<fv3::progenitor2_f>);

const float infinity = std::numeric_limits<float>::infinity();
const float notANumber = std::numeric_limits<float>::quiet_NaN();

// Renders the whole input in a single process call into an output of the same length.
Stereo run (fv3::progenitor2_f& reverb, const Stereo& in)
{
    Stereo out ((int) in.left.size());
    reverb.process (in.left.data(), in.right.data(), out.left.data(), out.right.data(), (int) in.left.size());
    return out;
}

// As run, but in blocks of 100 and 333 samples by turns, so that blocks start
// anywhere in the reverb's internal runs.
Stereo renderInUnevenBlocks (fv3::revbase_f& reverb, const Stereo& in)
{
    const int total = (int) in.left.size();
    Stereo out (total);
    for (int i = 0, k = 0; i < total; ++k)
    {
        // For 3000 samples the blocks are six pairs of 100 and 333 (2598 samples), then 100, then
        // the 302 that are left.
        const int n = std::min (k % 2 == 0 ? 100 : 333, total - i);
        reverb.process (in.left.data() + i, in.right.data() + i, out.left.data() + i, out.right.data() + i, n);
        i += n;
    }
    return out;
}

// Each reverb's noise has its generator of its own, from the same seed: two
// objects hear the same noise.
std::unique_ptr<fv3::progenitor2_f> prepared (float fs, float room = 1.0f)
{
    // Mute comes after sizing, so lines, noise and LFOs start from the same state; two reverbs
    // prepared with the same arguments then render identical output, which many tests compare.
    auto reverb = std::make_unique<fv3::progenitor2_f>();
    reverb->setfs (fs);
    reverb->setroomfactor (room);
    reverb->mute();
    return reverb;
}

// A modulated stage's buffer holds its nominal length plus the modulation room.
int nominal (const fv3::allpassm_f& stage)
{
    return stage.size - stage.mod;
}

// Nominal lengths of a ten-stage chain, in stage order, to match the expected lists.
std::vector<int> nominals (const fv3::allpassm_f (&stages)[10])
{
    std::vector<int> lengths;
    for (const auto& stage : stages)
        lengths.push_back (nominal (stage));
    return lengths;
}

template <int N>
std::vector<int> ints (const int (&a)[N])
{
    // Copies a fixed-size int array member into a vector so EXPECT_EQ can compare it with a list.
    return std::vector<int> (a, a + N);
}

} // namespace

TEST (LateReverbBase, ConstructedWithDefaultGainsAndEmptyTank)
{
    fv3::progenitor2_f reverb;
    EXPECT_EQ (reverb.getfs(), 48000.0f);
    EXPECT_EQ (reverb.getroomfactor(), 1.0f);

    EXPECT_NEAR (reverb.loopGain, 0.486826f, 1e-6f);
    const float g1 = 0.968504f, g2 = 0.918695f, g3 = 0.951840f;
    for (float got : { reverb.ap2L.decay1, reverb.ap2R.decay1, reverb.ap3L.decay1, reverb.ap3L.decay2, reverb.ap3R.decay2 })
        EXPECT_NEAR (got, g1, 1e-6f);
    for (float got : { reverb.apmL1.decay, reverb.apmR1.decay, reverb.ap2L.decay2, reverb.ap3L.decay3, reverb.ap3R.decay3 })
        EXPECT_NEAR (got, g2, 1e-6f);
    for (float got : { reverb.apmL2.decay, reverb.apmR2.decay })
        EXPECT_NEAR (got, g3, 1e-6f);

    // Only the output combs have their length at construction; the room's lines, allpasses and
    // chains stay at size 0 until setfs.
    EXPECT_EQ (reverb.outCombL.size, 1061);
    EXPECT_EQ (reverb.outCombR.size, 1061);
    EXPECT_EQ (reverb.delayL4.size, 0);
    EXPECT_EQ (reverb.apmL1.size, 0);
    EXPECT_EQ (reverb.ap3R.size1, 0);
    EXPECT_EQ (reverb.chainL[0].size, 0);
    EXPECT_EQ (reverb.tailR[3].size, 0);
    // Every chainR stage starts at -0.78, while the tail stage carries +0.78.
    for (const auto& stage : reverb.chainR)
        EXPECT_EQ (stage.feedbackNow, -0.78f);
    EXPECT_EQ (reverb.tailL[0].feedback, 0.78f);
}

TEST (LateReverbBase, LengthsAtUnitRoomFactor)
{
    struct Case
    {
        float fs;
        std::vector<int> apm; int apmMod;
        std::vector<int> ap2, ap3L, ap3R, delays, outputTaps;
        std::vector<int> chainL, chainR; int chainMod;
        std::vector<int> tailL, tailR, extraTaps;
        int outComb;
    };
    // The lists follow the order in which the checks below read the members; apm and chain entries
    // are nominal lengths, with the modulation room counted separately.
    const Case cases[] = {
        { 48000, { 337, 557, 293, 463 }, 47, { 2741, 863, 2861, 521 }, { 1709, 173, 1151, 1777 }, { 2053, 7, 967, 1889 },
          { 2, 1483, 487, 2213, 1, 2053, 709, 23 }, { 388, 658, 879, 438, 11, 33, 50, 56, 1, 270, 2211 },
          { 877, 757, 613, 491, 307, 227, 211, 173, 157, 107 }, { 853, 769, 587, 521, 331, 227, 197, 191, 157, 113 }, 17,
          { 607, 479, 373, 251 }, { 631, 457, 347, 269 },
          { 154, 1111, 2, 265, 170, 14, 675, 504, 144, 42, 36, 14, 1097, 153, 1687, 1842, 1097, 14, 436, 1125 }, 1061 },
        { 44100, { 311, 509, 269, 431 }, 41, { 2521, 797, 2633, 479 }, { 1567, 157, 1061, 1637 }, { 1877, 7, 907, 1733 },
          { 2, 1367, 449, 2039, 1, 1889, 647, 23 }, { 356, 604, 807, 403, 10, 31, 46, 51, 1, 248, 2031 },
          { 797, 691, 563, 449, 281, 211, 191, 157, 149, 97 }, { 787, 709, 541, 479, 307, 211, 181, 173, 149, 103 }, 13,
          { 557, 443, 347, 227 }, { 577, 419, 331, 251 },
          { 142, 1020, 2, 244, 156, 12, 620, 463, 133, 38, 33, 12, 1008, 140, 1550, 1692, 1008, 12, 400, 1033 }, 971 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fs);
        fv3::progenitor2_f r;
        r.setfs (c.fs);

        EXPECT_EQ ((std::vector<int> { nominal (r.apmL1), nominal (r.apmL2), nominal (r.apmR1), nominal (r.apmR2) }), c.apm);
        for (const auto* apm : { &r.apmL1, &r.apmL2, &r.apmR1, &r.apmR2 })
            EXPECT_EQ (apm->mod, c.apmMod);
        EXPECT_EQ ((std::vector<int> { r.ap2L.size1, r.ap2L.size2, r.ap2R.size1, r.ap2R.size2 }), c.ap2);
        // size1 of the nested block includes its modulation room, so the room is subtracted for
        // the nominal length and checked on its own.
        EXPECT_EQ ((std::vector<int> { r.ap3L.size1 - r.ap3L.mod, r.ap3L.mod, r.ap3L.size2, r.ap3L.size3 }), c.ap3L);
        EXPECT_EQ ((std::vector<int> { r.ap3R.size1 - r.ap3R.mod, r.ap3R.mod, r.ap3R.size2, r.ap3R.size3 }), c.ap3R);
        EXPECT_EQ ((std::vector<int> { r.delayL1.size, r.delayL2.size, r.delayL3.size, r.delayL4.size,
                                       r.delayR1.size, r.delayR2.size, r.delayR3.size, r.delayR4.size }),
                   c.delays);
        EXPECT_EQ (ints (r.outputTaps), c.outputTaps);

        EXPECT_EQ (nominals (r.chainL), c.chainL);
        EXPECT_EQ (nominals (r.chainR), c.chainR);
        for (const auto& stage : r.chainL)
            EXPECT_EQ (stage.mod, c.chainMod);
        EXPECT_EQ ((std::vector<int> { r.tailL[0].size, r.tailL[1].size, r.tailL[2].size, r.tailL[3].size }), c.tailL);
        EXPECT_EQ ((std::vector<int> { r.tailR[0].size, r.tailR[1].size, r.tailR[2].size, r.tailR[3].size }), c.tailR);
        EXPECT_EQ (ints (r.extraTaps), c.extraTaps);
        EXPECT_EQ (r.outCombL.size, c.outComb);
        EXPECT_EQ (r.outCombR.size, c.outComb);
    }
}

TEST (LateReverbBase, RoomFactorScalesRoomLengthsButNotModulationOrOutputLines)
{
    fv3::progenitor2_f r;
    r.setfs (48000);
    r.setroomfactor (2.0f);
    EXPECT_EQ (r.delayL2.size, 2969);        // 1055 x 96000 / 34125 = 2967.9, next prime
    EXPECT_EQ (r.outputTaps[10], 4422);      // truncated, not moved to a prime
    // The first chain stage goes from 877 at unit room to 1741, but its modulation room stays 17,
    // as the tank's apm room stays 47.
    EXPECT_EQ (nominal (r.chainL[0]), 1741);
    EXPECT_EQ (r.chainL[0].mod, 17);
    EXPECT_EQ (r.apmL1.mod, 47);
    EXPECT_EQ (r.ap3L.mod, 347);             // the nested block's room follows the room factor
    EXPECT_EQ (r.outCombL.size, 1061);

    // The output comb follows the rate and not the room: 1061 at 48 kHz becomes 2113 at 96 kHz.
    r.setfs (96000);
    EXPECT_EQ (r.outCombL.size, 2113);
}

TEST (LateReverbBase, DecayGainsFollowRt60AndRoomFactor)
{
    struct Case { float rt60, room; };
    for (const auto& c : { Case { 2, 1 }, Case { 0.1f, 1 }, Case { 10, 0.25f }, Case { 2, 2 }, Case { 0, 1 } })
    {
        SCOPED_TRACE (std::to_string (c.rt60) + " s, room " + std::to_string (c.room));
        fv3::progenitor2_f r;
        r.setfs (44100);
        const int delayBefore = r.delayL2.size;
        r.setrt60 (c.rt60);
        EXPECT_EQ (r.delayL2.size, delayBefore); // rt60 moves gains only
        // Room is set after rt60 and must still reach the gains, so setroomfactor recomputes them
        // as well.
        r.setroomfactor (c.room);

        // Each coefficient is raised to room / rt60; the loop gain stops where
        // the bass boost would lift the loop past unity (here at 10 s in the
        // smallest room).
        const double power = c.rt60 == 0 ? infinity : c.room / (double) c.rt60;
        // Room 0.25 at 10 s gives power 0.025 and 0.237^0.025 ≈ 0.965, above 1/1.1 ≈ 0.909, so the
        // cap applies; rt60 0 gives infinite power and every gain becomes 0.
        EXPECT_NEAR (r.loopGain, std::min (std::pow (0.237, power), 1.0 / 1.1), 2e-6);
        EXPECT_NEAR (r.ap2L.decay1, std::pow (0.938, power), 2e-6);
        EXPECT_NEAR (r.apmL1.decay, std::pow (0.844, power), 2e-6);
        EXPECT_NEAR (r.apmR2.decay, std::pow (0.906, power), 2e-6);
    }
}

TEST (LateReverbBase, SetterClampsAndTheirPersistence)
{
    using P = fv3::progenitor2_f;
    struct Case
    {
        const char* name;
        float fs;
        void (P::*set) (float);
        float (P::*get)() const;
        float value, expected;
    };
    const Case cases[] = {
        { "outputlpf", 48000, &P::setoutputlpf, &P::getoutputlpf, 30000, 19200 },
        { "outputlpf", 44100, &P::setoutputlpf, &P::getoutputlpf, 30000, 17640 },
        { "outputlpf", 48000, &P::setoutputlpf, &P::getoutputlpf, -10, 0 },
        { "outputlpfbw", 48000, &P::setoutputlpfbw, &P::getoutputlpfbw, -1, 0 },
        { "bassbw", 48000, &P::setbassbw, &P::getbassbw, 0, 1 },
        { "bassbw", 48000, &P::setbassbw, &P::getbassbw, -3, 1 },
        { "lfo1factor", 48000, &P::setlfo1factor, &P::getlfo1factor, 1.5f, 1 },
        { "lfo1factor", 48000, &P::setlfo1factor, &P::getlfo1factor, -0.5f, 0 },
        { "lfo2factor", 48000, &P::setlfo2factor, &P::getlfo2factor, 1.5f, 1 },
        { "lfo2factor", 48000, &P::setlfo2factor, &P::getlfo2factor, -0.5f, 0 },
        { "damp", 48000, &P::setdamp, &P::getdamp, 30000, 24000 },
        { "inputdamp", 32000, &P::setinputdamp, &P::getinputdamp, 20000, 16000 },
        { "dccutfreq", 48000, &P::setdccutfreq, &P::getdccutfreq, -5, 0 },
        { "bassfreq", 48000, &P::setbassfreq, &P::getbassfreq, 1e6f, 24000 },
        { "lfo1freq", 48000, &P::setlfo1freq, &P::getlfo1freq, -3, 0 },
        { "lfo2lpf", 44100, &P::setlfo2lpf, &P::getlfo2lpf, 1e5f, 22050 },
        { "outcombdelay", 48000, &P::setoutcombdelay, &P::getoutcombdelay, -5, 0 },
        { "diffusion1", 48000, &P::setdiffusion1, &P::getdiffusion1, 1.7f, 1.7f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.name) + " at " + std::to_string (c.fs));
        P r;
        r.setfs (c.fs);
        (r.*c.set) (c.value);
        // diffusion1 is the one case that passes its value through unclamped (1.7).
        EXPECT_EQ ((r.*c.get)(), c.expected);
    }

    P r;
    // A negative delay reads back as 0 and leaves each output comb one sample long.
    r.setoutcombdelay (-5);
    EXPECT_EQ (r.outCombL.size, 1);
    EXPECT_EQ (r.outCombR.size, 1);

    // A clamp that rescale makes at a lower rate sticks when the rate returns.
    r.setfs (48000);
    r.setoutputlpf (15000);
    EXPECT_EQ (r.getoutputlpf(), 15000);
    r.setfs (32000);
    // At 32 kHz the limit is 0.4 × 32000 = 12800; the clamped value is what gets stored, so
    // raising the rate again does not bring back 15000.
    EXPECT_EQ (r.getoutputlpf(), 12800);
    r.setfs (48000);
    EXPECT_EQ (r.getoutputlpf(), 12800);
    EXPECT_EQ (r.getdamp(), 9000); // within range all along
}

TEST (LateReverbBase, MuteClearsSignalAndStartsTheModulationOverButKeepsConfiguration)
{
    // Both get the same setup, but only r processes signal before mute, so any state that mute
    // fails to reset would show up as a difference below.
    auto r = prepared (44100, 0.6f), fresh = prepared (44100, 0.6f);
    for (auto* reverb : { r.get(), fresh.get() })
        reverb->setrt60 (3.5f);
    run (*r, noise (5000, 0.5f, 1));
    const float loopGain = r->loopGain;
    // Derived lengths and the LFO step are configuration; mute must keep them and reset only
    // signal and phase.
    const int taps10 = r->outputTaps[10], extra19 = r->extraTaps[19];
    const int chainSize = r->chainR[9].size, delaySize = r->delayR2.size;
    const float cosStep = r->lfo1.cosStep;

    r->mute();
    EXPECT_EQ (r->loopGain, loopGain);
    EXPECT_EQ (r->outputTaps[10], taps10);
    EXPECT_EQ (r->extraTaps[19], extra19);
    EXPECT_EQ (r->chainR[9].size, chainSize);
    EXPECT_EQ (r->delayR2.size, delaySize);
    EXPECT_EQ (r->lfo1.cosStep, cosStep);
    EXPECT_EQ (r->lfo1.im, 0.0f); // the phase starts over
    EXPECT_EQ (r->lfo2.im, 0.0f);

    // The noise too: from then on it renders as a new reverb, past its first noise table.
    const Stereo in = noise (40000, 0.5f, 2);
    // 40000 samples is longer than one 32768-sample noise table, so the match has to hold across a
    // refill.
    const Stereo out = run (*r, in), expected = run (*fresh, in);
    EXPECT_EQ (out.left, expected.left);
    EXPECT_EQ (out.right, expected.right);
}

TEST (Lfo, RotatesAsASineAndRenormalisesEvery10002Calls)
{
    fv3::progenitor2_f r;
    r.setlfo1freq (480); // 100 samples per turn at 48 kHz
    fv3::lfo_f& lfo = r.lfo1;
    int calls = 0;
    float worst = 0;
    // Compares each output with sin(2π·n/100) and keeps the worst error over every call so far.
    const auto runTo = [&] (int last) {
        for (; calls < last; ++calls)
            worst = std::max (worst, std::fabs (lfo.next() - (float) std::sin (calls * 6.283185307179586 / 100)));
    };

    // The first call returns the sine at phase 0.
    EXPECT_EQ (lfo.next(), 0.0f);
    calls = 1;
    runTo (10001);
    // After 10001 calls the count is 10001; the 10002nd call renormalises and resets it to 0.
    EXPECT_EQ (lfo.renormCount, 10001);
    runTo (10002);
    EXPECT_EQ (lfo.renormCount, 0);
    runTo (30000);
    EXPECT_LT (worst, 2e-3f);
    // Over 30000 calls, three renormalisations keep the phasor's length within 1e-4 of 1.
    EXPECT_NEAR (std::hypot (lfo.re, lfo.im), 1.0, 1e-4);
}

TEST (Lfo, CollapsedPhasorRestartsInsteadOfDividingByZero)
{
    // A NaN step (from a NaN rate) flushes the phasor to 0 at the first call.
    fv3::lfo_f lfo;
    lfo.cosStep = lfo.sinStep = notANumber;
    // 25000 calls span two renormalisation points, and none of them may return NaN.
    for (int k = 0; k < 25000; ++k)
        ASSERT_FALSE (std::isnan (lfo.next())) << k;

    fv3::progenitor2_f r;
    r.setlfo1freq (480);
    // Given a real step again, the same object must get back to almost full amplitude within 10100
    // calls, a span that includes one renormalisation.
    lfo.cosStep = r.lfo1.cosStep;
    lfo.sinStep = r.lfo1.sinStep;
    float peak = 0;
    for (int k = 0; k < 10100; ++k)
        peak = std::max (peak, std::fabs (lfo.next()));
    EXPECT_GT (peak, 0.99f);
}

TEST (Lfo, RunGivesTheBitsOfTheDocumentedStep)
{
    // Each step turns the phasor by cos re - sin im and re sin + cos im, each
    // flushed; a run holding the phasor apart from the members, in runs of any
    // length across renormalisations, must give those bits and hand the phasor
    // back. From a running phasor, a collapsed one (NaN step) and one whose
    // products overflow.
    struct Case
    {
        const char* name;
        float cosStep, sinStep;
    };
    fv3::progenitor2_f r;
    r.setlfo2freq (480);
    const Case cases[] = { { "480 Hz", r.lfo2.cosStep, r.lfo2.sinStep }, { "NaN step", notANumber, notANumber }, { "huge step", 3e38f, -3e38f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        fv3::lfo_f a, b;
        a.cosStep = b.cosStep = c.cosStep;
        a.sinStep = b.sinStep = c.sinStep;
        a.re = b.re = 0.6f;
        a.im = b.im = 0.8f;
        float re = 0.6f, im = 0.8f;
        float out[64];
        // Block sizes run 1, 8, 15, … 50, 7, 14, … 56, 13, …, since n % 50 + 7 never exceeds 56,
        // which fits out[64], and the blocks start at every offset relative to renormalisation.
        for (int done = 0, n = 1; done < 25000; done += n, n = n % 50 + 7)
        {
            // start copies the phasor out, next(run) advances the copy, and stop writes it back;
            // this must match stepping the members one call at a time.
            fv3::lfo_f::phasor run = b.start();
            for (int j = 0; j < n; ++j)
                out[j] = b.next (run);
            b.stop (run);
            for (int j = 0; j < n; ++j)
            {
                const float expected = a.next();
                // Compares bits, so signed zeros and NaN payloads count as well.
                ASSERT_EQ (std::memcmp (&out[j], &expected, sizeof expected), 0) << done + j;
                // Each output is the imaginary part before the step, clamped to [-1, 1].
                ASSERT_EQ (expected, std::clamp (im, -1.0f, 1.0f)) << done + j;
                const float newRe = fv3::flushabnormal (c.cosStep * re - c.sinStep * im);
                im = fv3::flushabnormal (re * c.sinStep + c.cosStep * im);
                re = newRe;
                // When the count has just reset, a renormalised phasor has replaced the plain
                // product, so the model takes its values from a.
                if (a.renormCount == 0)
                {
                    re = a.re;
                    im = a.im;
                }
                ASSERT_EQ (std::memcmp (&a.re, &re, sizeof re), 0) << done + j;
                ASSERT_EQ (std::memcmp (&a.im, &im, sizeof im), 0) << done + j;
            }
        }
        // After every block, b's members and count have to match a's exactly.
        EXPECT_EQ (std::memcmp (&a.re, &b.re, sizeof a.re), 0);
        EXPECT_EQ (std::memcmp (&a.im, &b.im, sizeof a.im), 0);
        EXPECT_EQ (a.renormCount, b.renormCount);
    }
}

TEST (LateReverb, ProcessWritesSilenceBeforeTheFirstRate)
{
    fv3::progenitor2_f r;
    Stereo in = noise (300, 0.5f, 2);
    Stereo out (300);
    // The 7s show that process really writes zeros and does not just leave the buffer alone.
    std::fill (out.left.begin(), out.left.end(), 7.0f);
    std::fill (out.right.begin(), out.right.end(), 7.0f);
    r.process (in.left.data(), in.right.data(), out.left.data(), out.right.data(), 300);
    for (int i = 0; i < 300; ++i)
    {
        ASSERT_EQ (out.left[i], 0.0f);
        ASSERT_EQ (out.right[i], 0.0f);
    }
}

TEST (LateReverb, NonPositiveCountChangesNothing)
{
    const Stereo first = noise (700, 0.5f, 3), second = noise (900, 0.5f, 4);

    auto a = prepared (48000);
    const Stereo firstA = run (*a, first);
    const Stereo secondA = run (*a, second);

    auto b = prepared (48000);
    const Stereo firstB = run (*b, first);
    Stereo untouched (4);
    untouched.left.assign (4, 5.0f);
    // Zero and negative counts must not write output (right stays at the zeros Stereo starts with)
    // or move internal state, since b's next run has to match a's.
    for (int n : { 0, -1, -1000 })
        b->process (second.left.data(), second.right.data(), untouched.left.data(), untouched.right.data(), n);
    EXPECT_EQ (untouched.left, std::vector<float> (4, 5.0f));
    EXPECT_EQ (untouched.right, std::vector<float> (4, 0.0f));
    const Stereo secondB = run (*b, second);

    EXPECT_EQ (firstA.left, firstB.left);
    EXPECT_EQ (secondA.left, secondB.left);
    EXPECT_EQ (secondA.right, secondB.right);
}

TEST (LateReverb, BlockSizesDoNotChangeTheOutput)
{
    const Stereo in = noise (3000, 0.5f, 31);
    auto a = prepared (48000, 0.8f);
    const Stereo whole = run (*a, in);

    // Sizes include single samples and sizes on either side of 256, so block edges fall at many
    // points inside the reverb's runs.
    for (int block : { 1, 100, 255, 256, 257, 1000 })
    {
        SCOPED_TRACE (block);
        auto b = prepared (48000, 0.8f);
        Stereo out (3000);
        for (int i = 0; i < 3000; i += block)
        {
            const int n = std::min (block, 3000 - i);
            b->process (in.left.data() + i, in.right.data() + i, out.left.data() + i, out.right.data() + i, n);
        }
        EXPECT_EQ (out.left, whole.left);
        EXPECT_EQ (out.right, whole.right);
    }
}

TEST (LateReverb, WithoutTheWetPathOnlyTheDryLineIsHeard)
{
    // A positive initial delay holds back the wet path, a negative one the dry
    // path, in lines shorter and longer than the stretches the output stage
    // takes at once, in blocks that start anywhere in a run.
    const Stereo in = noise (3000, 0.5f, 43);
    for (int delay : { 5, 150, -3, -700 })
    {
        SCOPED_TRACE (delay);
        auto r = prepared (48000, 0.8f);
        r->setinitialdelay (delay);
        r->setwet (0.0f);
        const Stereo out = renderInUnevenBlocks (*r, in);
        // Only a negative delay holds back the dry path: at -700 the first 700 samples are 0 and
        // after that out[i] = in[i-700]; at 5 or 150 the dry signal passes unchanged.
        const int lag = std::max (0, -delay);
        for (int i = 0; i < 3000; ++i)
        {
            ASSERT_EQ (out.left[(size_t) i], i < lag ? 0.0f : in.left[(size_t) (i - lag)]) << i;
            ASSERT_EQ (out.right[(size_t) i], i < lag ? 0.0f : in.right[(size_t) (i - lag)]) << i;
        }
    }
}

TEST (LateReverb, ProcessesInPlace)
{
    const Stereo in = noise (5000, 0.5f, 16);
    auto a = prepared (48000);
    const Stereo expected = run (*a, in);

    auto b = prepared (48000);
    Stereo buffer = in;
    // Input and output pointers are the same buffers.
    b->process (buffer.left.data(), buffer.right.data(), buffer.left.data(), buffer.right.data(), 5000);
    EXPECT_EQ (buffer.left, expected.left);
    EXPECT_EQ (buffer.right, expected.right);
}

TEST (LateReverb, SilenceAfterMuteIsExactlyZero)
{
    for (float fs : { 48000.0f, 32000.0f })
    {
        auto r = prepared (fs, 0.7f);
        run (*r, noise (20000, 0.5f, 5));
        r->mute();
        // Long enough for the noise table to refill and the LFOs to renormalise.
        const Stereo out = run (*r, Stereo (70000));
        for (size_t i = 0; i < out.left.size(); ++i)
        {
            ASSERT_EQ (out.left[i], 0.0f) << fs << " " << i;
            ASSERT_EQ (out.right[i], 0.0f) << fs << " " << i;
        }
    }
}

TEST (LateReverb, LeftImpulseReachesBothChannelsWhereTheLinesPutIt)
{
    // Left: straight through the chain, delayL1 and the one-sample tap on
    // delayL2. Right: through the tail cross-feed, delayR1 and the tap on
    // delayR2 at outputTaps[2].
    struct Case { float fs; int firstLeft, firstRight; };
    for (const auto& c : { Case { 48000, 2, 879 }, Case { 44100, 2, 807 } })
    {
        SCOPED_TRACE (c.fs);
        auto r = prepared (c.fs);
        // At 48 kHz delayL1 is 2 and outputTaps[8] is 1, giving 2; delayR1 is 1 and outputTaps[2]
        // is 879, giving 879.
        EXPECT_EQ (c.firstLeft, r->delayL1.size + r->outputTaps[8] - 1);
        EXPECT_EQ (c.firstRight, r->delayR1.size + r->outputTaps[2] - 1);

        Stereo in (3000);
        in.left[0] = 1.0f;
        const Stereo out = run (*r, in);
        EXPECT_EQ (out.left[0], 1.0f); // the dry sample, nothing late yet
        for (int i = 1; i < c.firstLeft; ++i)
            EXPECT_EQ (out.left[i], 0.0f) << i;
        EXPECT_NE (out.left[c.firstLeft], 0.0f);
        for (int i = 0; i < c.firstRight; ++i)
            ASSERT_EQ (out.right[i], 0.0f) << i;
        EXPECT_NE (out.right[c.firstRight], 0.0f);
    }
}

TEST (LateReverb, TailsMatterOnlyThroughTheCrossFeed)
{
    const Stereo in = noise (20000, 0.5f, 6);
    const auto render = [&] (float crossFeed, float tailFeedback) {
        auto r = prepared (44100, 0.8f);
        r->setcrossfeed (crossFeed);
        r->setallpassfeedback (tailFeedback);
        return run (*r, in);
    };

    // With no cross-feed the tail feedback must make no bitwise difference; with cross-feed 0.4 it
    // changes both channels.
    const Stereo a = render (0.0f, 0.78f), b = render (0.0f, -0.3f);
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);

    const Stereo c = render (0.4f, 0.78f), d = render (0.4f, -0.3f);
    EXPECT_NE (c.left, d.left);
    EXPECT_NE (c.right, d.right);
}

TEST (LateReverb, ModulatedFeedbackOffsetsFollowTheNoise)
{
    auto r = prepared (48000);
    // Chain diffusion 0.5 sets every chainL stage to -0.5 both as the base and as the current
    // value.
    r->setchaindiffusion (0.5f);
    for (const auto& stage : r->chainL)
    {
        EXPECT_EQ (stage.feedback, -0.5f);
        EXPECT_EQ (stage.feedbackNow, -0.5f);
    }

    run (*r, noise (1000, 0.5f, 7));
    const float up = r->chainL[0].feedbackNow - r->chainL[0].feedback;
    ASSERT_NE (up, 0.0f);
    // All chainL stages move by the same offset; chainR alternates its sign by stage index.
    for (int k = 0; k < 10; ++k)
    {
        SCOPED_TRACE (k);
        EXPECT_EQ (r->chainL[k].feedbackNow - r->chainL[k].feedback, up);
        // Either side of 0.5 rounds on a different grid.
        EXPECT_NEAR (r->chainR[k].feedbackNow - r->chainR[k].feedback, k % 2 == 0 ? -up : up, 1e-7f);
    }
    // The tank's stages sit near other coefficients; compare the signs only.
    EXPECT_GT ((r->apmL1.feedbackNow - r->apmL1.feedback) * up, 0.0f);
    EXPECT_LT ((r->apmL2.feedbackNow - r->apmL2.feedback) * up, 0.0f);
    EXPECT_LT ((r->apmR1.feedbackNow - r->apmR1.feedback) * up, 0.0f);
    EXPECT_GT ((r->apmR2.feedbackNow - r->apmR2.feedback) * up, 0.0f);

    // With noise modulation 2 at 0, every stage checked stays exactly at its base after each
    // one-sample call.
    r->setnoisemod2 (0.0f);
    const Stereo in = noise (2000, 0.5f, 8);
    for (int i = 0; i < 2000; ++i)
    {
        float l, rr;
        r->process (&in.left[i], &in.right[i], &l, &rr, 1);
        for (const auto* stage : { &r->chainL[0], &r->chainL[7], &r->chainR[4], &r->chainR[9],
                                   &r->apmL1, &r->apmL2, &r->apmR1, &r->apmR2 })
            ASSERT_EQ (stage->feedbackNow, stage->feedback) << i;
    }
}

TEST (LateReverb, DecayTimeShortensTheTail)
{
    const auto tailEnergy = [] (float rt60) {
        auto r = prepared (48000);
        r->setrt60 (rt60);
        Stereo in (96000);
        in.left[0] = in.right[0] = 1.0f;
        const Stereo out = run (*r, in);
        double energy = 0;
        for (int i = 48000; i < 96000; ++i)
            energy += (double) out.left[i] * out.left[i] + (double) out.right[i] * out.right[i];
        return energy;
    };
    // rt60 0.3 s against 5 s: the second second of the 0.3 s tail must carry less than a millionth
    // of the energy.
    const double shortTail = tailEnergy (0.3f), longTail = tailEnergy (5.0f);
    EXPECT_GT (longTail, 0.0);
    EXPECT_LT (shortTail, longTail * 1e-6);
}

TEST (LateReverb, LongestDecayInTheSmallestRoomDies)
{
    // Stretched by a small room, a long decay asks for more loop gain than the
    // bass boost leaves room for; with the diffuser the plug-in sets, the low
    // end then grew without end. It must die away, and stay gone.
    auto r = prepared (48000, 0.25f);
    r->setrt60 (6.0f);
    r->setdiffuser (200.0f, 0.7f);
    run (*r, noise (48000, 1.0f, 11));

    // lastSecond holds the peak of the final second and peak the largest peak of any second.
    float peak = 0.0f, lastSecond = 0.0f;
    for (int second = 0; second < 60; ++second)
    {
        const Stereo out = run (*r, Stereo (48000));
        lastSecond = 0.0f;
        for (size_t i = 0; i < out.left.size(); ++i)
            lastSecond = std::max ({ lastSecond, std::abs (out.left[i]), std::abs (out.right[i]) });
        peak = std::max (peak, lastSecond);
    }
    EXPECT_GT (peak, 0.1f);
    EXPECT_LT (lastSecond, peak * 1e-6f); // 120 dB down after a minute
}

TEST (LateReverb, InfiniteInputSilencesOnlyThatChannelsFeedUntilMute)
{
    const Stereo in = noise (8000, 0.5f, 9);
    Stereo poisoned = in;
    poisoned.left[0] = infinity;
    Stereo withoutLeft = in;
    std::fill (withoutLeft.left.begin(), withoutLeft.left.end(), 0.0f);

    auto a = prepared (48000);
    const Stereo outA = run (*a, poisoned);
    auto b = prepared (48000);
    const Stereo outB = run (*b, withoutLeft);

    ASSERT_TRUE (allFinite (outA));
    // The infinite sample comes out as 0 on the left; the right matches a run with no left input
    // at all, and every later left sample is that run plus the dry left input.
    EXPECT_EQ (outA.left[0], 0.0f);
    EXPECT_EQ (outA.right, outB.right);
    for (int i = 1; i < 8000; ++i)
        ASSERT_EQ (outA.left[i], outB.left[i] + in.left[i]) << i; // the dry path recovers at once

    a->mute();
    Stereo impulse (10);
    impulse.left[0] = 1.0f;
    // After mute, an impulse reaches left[2] again at 48 kHz, so the left feed into the wet path
    // is back.
    EXPECT_NE (run (*a, impulse).left[2], 0.0f);
}

TEST (LateReverb, ModulatedReadsStayInsideTheirLines)
{
    // g would reach 1.09 with the default noise amount at full LFO depth, and
    // far more with a large noise amount or a smoother at the Nyquist rate.
    struct Case { float noiseMod1, lfoLpf; };
    for (const auto& c : { Case { 0.09f, 20 }, Case { 0.09f, 24000 }, Case { 50, 20 }, Case { 50, 24000 }, Case { notANumber, 20 } })
    {
        SCOPED_TRACE (std::to_string (c.noiseMod1) + " " + std::to_string (c.lfoLpf));
        auto r = prepared (48000, 0.25f);
        r->setlfo1factor (1.0f);
        r->setnoisemod1 (c.noiseMod1);
        r->setlfo1lpf (c.lfoLpf);
        r->setlfo1freq (5.0f);
        // A NaN noise amount must also keep all output finite.
        EXPECT_TRUE (allFinite (run (*r, noise (100000, 0.5f, 10))));
    }
}

TEST (LateReverb, FailedRescaleFallsSilentUntilTheNextOneSucceeds)
{
    Stereo impulse (100);
    impulse.left[0] = 1.0f;
    int failures = 0;
    for (int skip = 0;; ++skip)
    {
        auto r = prepared (48000);
        run (*r, noise (3000, 0.5f, 11));
        bool threw = false;
        {
            // Each pass arms the probe with a larger skip; the loop ends at the first skip for
            // which setroomfactor completes, and at least one earlier pass must have thrown.
            allocations::ScopedFailure failure (skip);
            try
            {
                r->setroomfactor (0.4f);
            }
            catch (const std::bad_alloc&)
            {
                threw = true;
            }
        }
        if (! threw)
            break;
        ++failures;
        SCOPED_TRACE (skip);
        const Stereo silent = run (*r, noise (3000, 0.5f, 12));
        for (int i = 0; i < 3000; ++i)
        {
            ASSERT_EQ (silent.left[i], 0.0f);
            ASSERT_EQ (silent.right[i], 0.0f);
        }

        // A successful resize followed by mute brings back sound, with the impulse at left[2].
        r->setroomfactor (0.4f);
        r->mute();
        EXPECT_NE (run (*r, impulse).left[2], 0.0f);
    }
    EXPECT_GT (failures, 0);
}

TEST (LateReverb, ReservedRoomMovesKeepTheTail)
{
    // Reserved for the largest room, a new room resizes every line in place:
    // nothing is allocated and the tail rings on. Muted, the reverb then sounds
    // exactly as one sized plainly for that room.
    struct Result
    {
        Stereo tail, response;
        int allocations;
    };
    const auto render = [] (bool reserve, float room)
    {
        auto r = prepared (48000, 0.5f);
        if (reserve)
            r->reserve (1.0f, 0.0f);
        r->mute();
        run (*r, noise (4800, 0.5f, 3));
        Result result;
        {
            // Counts heap allocations made during setroomfactor alone.
            allocations::ScopedCount heap;
            r->setroomfactor (room);
            result.allocations = heap.count();
        }
        result.tail = run (*r, Stereo (9600));
        r->mute();
        result.response = run (*r, impulse (9600));
        return result;
    };

    const auto still = render (true, 0.5f);
    for (const float room : { 0.7f, 0.3f, 1.0f })
    {
        SCOPED_TRACE (room);
        const auto moved = render (true, room), plain = render (false, room);
        EXPECT_EQ (moved.allocations, 0);
        EXPECT_GT (plain.allocations, 0);
        // The tail after the move must keep more than a quarter of the energy that an unmoved
        // reverb keeps over the same 4800 samples.
        EXPECT_GT (energy (moved.tail, 0, 4800), 0.25 * energy (still.tail, 0, 4800));
        // After mute, the reserved reverb and one sized plainly for the room must give
        // bit-identical impulse responses.
        EXPECT_EQ (moved.response.left, plain.response.left);
        EXPECT_EQ (moved.response.right, plain.response.right);
    }
}

TEST (LateReverb, ExtremeInputsStayFinite)
{
    Stereo huge (48000);
    for (int i = 0; i < 48000; ++i)
    {
        // Alternating ±1e30 in different patterns per channel, then noise with ±infinity every 997
        // samples and a single NaN.
        huge.left[i] = (i % 3 == 0) ? -1e30f : 1e30f;
        huge.right[i] = (i % 2 == 0) ? 1e30f : -1e30f;
    }
    Stereo infinite = noise (48000, 0.5f, 13);
    for (int i = 0; i < 48000; i += 997)
    {
        infinite.left[i] = infinity;
        infinite.right[i + 5] = -infinity;
    }
    infinite.right[100] = notANumber;

    for (const Stereo* in : { &huge, &infinite })
    {
        auto r = prepared (48000);
        EXPECT_TRUE (allFinite (run (*r, *in)));
        // The noise that follows must come out finite too, so extreme input cannot leave the state
        // broken.
        EXPECT_TRUE (allFinite (run (*r, noise (48000, 0.5f, 14))));
    }
}

// A minute of noise per rate and room factor; the sanitizer build checks
// every read and write on the way.
class LateReverbMinute : public ::testing::TestWithParam<std::tuple<float, float>>
{
};

TEST_P (LateReverbMinute, StaysFinite)
{
    const auto [fs, room] = GetParam();
    auto r = prepared (fs, room);
    const int block = 1024;
    const Stereo in = noise (block * 64, 1.0f, 15);
    // fs·60 samples in 1024-sample blocks, with the input cycling through its 64 blocks; at 192
    // kHz that is 11,520,000 samples, or 11250 blocks.
    const long total = (long) fs * 60;
    Stereo out (block);
    for (long done = 0; done < total; done += block)
    {
        const int offset = (int) ((done / block) % 64) * block;
        r->process (in.left.data() + offset, in.right.data() + offset, out.left.data(), out.right.data(), block);
        ASSERT_TRUE (allFinite (out)) << done;
    }
}

// Four rates by four room factors give 16 runs.
INSTANTIATE_TEST_SUITE_P (RatesAndRooms, LateReverbMinute,
                          ::testing::Combine (::testing::Values (32000.0f, 44100.0f, 96000.0f, 192000.0f),
                                              ::testing::Values (0.2f, 0.7f, 1.3f, 2.0f)));
