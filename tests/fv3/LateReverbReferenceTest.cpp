#include "LateReverbReference.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{
std::uint32_t bitsOf (float v)
{
    std::uint32_t bits;
    std::memcpy (&bits, &v, sizeof bits);
    return bits;
}

// Where the fast path first leaves the reference, or an empty string.
std::string firstDifference (const Stereo& fast, const Stereo& reference, int offset = 0)
{
    for (int i = 0; i < fast.size(); ++i)
        for (const auto* channel : { "left", "right" })
        {
            const bool left = channel[0] == 'l';
            const float f = (left ? fast.left : fast.right)[(size_t) i];
            const float r = (left ? reference.left : reference.right)[(size_t) i];
            if (bitsOf (f) != bitsOf (r))
            {
                char text[160];
                std::snprintf (text, sizeof text, "sample %d, %s channel: fast %.9g, reference %.9g", offset + i, channel,
                               (double) f, (double) r);
                return text;
            }
        }
    return {};
}

// Blocks of the given sizes in turn.
Stereo render (fv3::revbase_f& reverb, const Stereo& in, const std::vector<int>& blocks)
{
    Stereo out (in.size());
    for (int i = 0, k = 0; i < in.size(); ++k)
    {
        const int n = std::min (blocks[(size_t) k % blocks.size()], in.size() - i);
        reverb.process (in.left.data() + i, in.right.data() + i, out.left.data() + i, out.right.data() + i, n);
        i += n;
    }
    return out;
}

// The length a line has, or is gliding to.
int nominal (const fv3::allpassm_f& line)
{
    return line.reach.target;
}

// One case of the differential test: settings the engine sets, drawn at
// random, and changed between blocks of random sizes; both reverbs take every
// call. Some draws go past what the engine sets, to the ends of the
// modulated reads' sweep, and some give single modulated lines a room of
// their own (or none), which the fast path takes on other roads.
class Scenario
{
public:
    Scenario (unsigned seed, fv3::progenitor2_f& fast, fv3::progenitor2_f& reference)
        : random (seed), fast (fast), reference (reference)
    {
        setfs();
        // Reserved, as the engine has it: room changes then glide the lines to their new lengths.
        if (oneIn (2))
            call ("reserve (1.6, 20)", [] (fv3::progenitor2_f& r) { r.reserve (1.6f, 20.0f); });
        for (int kind = 0; kind < kinds; ++kind)
            change (kind);
        call ("mute", [] (fv3::progenitor2_f& r) { r.mute(); });
    }

    // Between blocks, now and then: one to three settings, each of a random kind.
    void betweenBlocks()
    {
        if (oneIn (3))
            for (int k = 1 + below (3); k > 0; --k)
                change (below (kinds));
    }

    int blockSize()
    {
        switch (below (4))
        {
            case 0: return 1 + below (8);
            case 1: return 9 + below (300);
            default: return 1 + below (3000);
        }
    }

    // Every call made so far, to reproduce a failure by hand.
    std::string log;

private:
    static constexpr int kinds = 12;

    int below (int n) { return std::uniform_int_distribution<int> (0, n - 1) (random); }
    float between (float a, float b) { return std::uniform_real_distribution<float> (a, b) (random); }
    bool oneIn (int n) { return below (n) == 0; }

    void call (const std::string& what, const std::function<void (fv3::progenitor2_f&)>& f)
    {
        f (fast);
        f (reference);
        log += what + "; ";
    }
    void set (const char* name, void (fv3::progenitor2_f::*setter) (float), float value)
    {
        call (std::string (name) + " (" + text (value) + ")", [=] (fv3::progenitor2_f& r) { (r.*setter) (value); });
    }
    // Every digit a float needs.
    static std::string text (float v)
    {
        char s[32];
        std::snprintf (s, sizeof s, "%.9g", (double) v);
        return s;
    }

    void setfs()
    {
        static const float rates[] = { 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000 };
        const float rate = oneIn (2) ? rates[below (8)] : (float) (22050 + below (192000 - 22050 + 1));
        call ("setfs (" + text (rate) + ")", [=] (fv3::progenitor2_f& r) { r.setfs (rate); });
    }

    void change (int kind)
    {
        using P = fv3::progenitor2_f;
        switch (kind)
        {
            case 0: set ("setroomfactor", &P::setroomfactor, between (0.2f, 1.6f)); break;
            case 1: set ("setrt60", &P::setrt60, between (0.1f, 10.0f)); break;
            case 2:
            {
                const float d = between (0.0f, 0.95f);
                set ("setchaindiffusion", &P::setchaindiffusion, d);
                set ("setallpassfeedback", &P::setallpassfeedback, d);
                break;
            }
            case 3:
            {
                // The engine sets up to 0.025; far more pins g at the ends of its range.
                const float amount = oneIn (4) ? between (0.5f, 50.0f) : between (0.0f, 0.025f);
                set ("setnoisemod1", &P::setnoisemod1, amount);
                break;
            }
            case 4: set ("setnoisemod2", &P::setnoisemod2, between (0.0f, 0.1f)); break;
            case 5: set ("setlfo1freq", &P::setlfo1freq, oneIn (4) ? between (5.0f, 40.0f) : between (0.05f, 5.0f)); break;
            case 6: set ("setlfo1factor", &P::setlfo1factor, oneIn (3) ? 1.0f : between (0.0f, 1.0f)); break;
            case 7: set ("setlfo2factor", &P::setlfo2factor, oneIn (3) ? 1.0f : between (0.0f, 1.0f)); break;
            case 8: set ("setcrossfeed", &P::setcrossfeed, between (0.0f, 1.0f)); break;
            case 9:
            {
                const float fc = between (50.0f, 2000.0f), bw = between (0.3f, 4.0f);
                call ("setdiffuser (" + text (fc) + ", " + text (bw) + ")",
                      [=] (fv3::progenitor2_f& r) { r.setdiffuser (fc, bw); });
                break;
            }
            case 10:
                // Negative: the dry path waits instead.
                set ("setinitialdelayms", &P::setinitialdelayms, oneIn (3) ? 0.0f : between (-20.0f, 20.0f));
                set ("setwet", &P::setwet, between (0.0f, 1.5f));
                set ("setdry", &P::setdry, between (0.0f, 1.0f));
                set ("setwidth", &P::setwidth, between (0.0f, 1.0f));
                break;
            default:
                if (oneIn (4))
                    setfs();
                else
                    reroom();
                break;
        }
    }

    // A modulated line of the chains or the tank with a room unlike the others' (none at times).
    void reroom()
    {
        const int which = below (24);
        const int mod = oneIn (3) ? 0 : below (30);
        static const char* const tankNames[] = { "apmL1", "apmL2", "apmR1", "apmR2" };
        const std::string name = which < 20 ? std::string (which < 10 ? "chainL[" : "chainR[") + std::to_string (which % 10) + "]"
                                            : tankNames[which - 20];
        call (name + " room " + std::to_string (mod), [=] (fv3::progenitor2_f& r) {
            fv3::allpassm_f* const tank[] = { &r.apmL1, &r.apmL2, &r.apmR1, &r.apmR2 };
            fv3::allpassm_f& line = which < 10 ? r.chainL[which] : which < 20 ? r.chainR[which - 10] : *tank[which - 20];
            line.setsize (nominal (line), mod);
        });
    }

    std::mt19937 random;
    fv3::progenitor2_f &fast, &reference;
};

class LateReverbAgainstReference : public ::testing::TestWithParam<unsigned>
{
};

TEST_P (LateReverbAgainstReference, FastPathGivesTheReferencesBits)
{
    fv3::progenitor2_f fast;
    LateReverbReference reference;
    Scenario scenario (GetParam(), fast, reference);

    const int total = 30000;
    const Stereo in = noise (total, 0.5f, GetParam());
    for (int start = 0; start < total;)
    {
        const int n = std::min (scenario.blockSize(), total - start);
        Stereo block (n);
        std::copy_n (in.left.begin() + start, n, block.left.begin());
        std::copy_n (in.right.begin() + start, n, block.right.begin());
        const std::string difference = firstDifference (render (fast, block, { n }), render (reference, block, { n }), start);
        ASSERT_TRUE (difference.empty()) << "seed " << GetParam() << ", first difference at " << difference << ", in a block of "
                                         << n << "; calls: " << scenario.log;
        start += n;
        scenario.betweenBlocks();
    }
}

INSTANTIATE_TEST_SUITE_P (Seeds, LateReverbAgainstReference, ::testing::Range (1u, 25u));

// FNV-1a over every output sample's bits, left and right in turn.
std::uint64_t checksum (const Stereo& s)
{
    std::uint64_t hash = 1469598103934665603ull;
    for (int i = 0; i < s.size(); ++i)
        for (float v : { s.left[(size_t) i], s.right[(size_t) i] })
            hash = (hash ^ bitsOf (v)) * 1099511628211ull;
    return hash;
}

TEST (LateReverbSound, IsPinned)
{
    // Saved sessions must render the same after an update. The differential
    // test holds the fast path to the reference; these hashes of the
    // reference's output catch a change that moves both.
    using P = fv3::progenitor2_f;
    struct Case
    {
        const char* name;
        float rate, room;
        std::function<void (P&)> setup;
        int length;
        unsigned seed;
        bool uneven; // blocks of 100 and 333 by turns, starting anywhere in the reverb's runs
    };
    const auto room = [] (fv3::allpassm_f& line, int mod) { line.setsize (nominal (line), mod); };
    const auto delay = [] (int samples) { return [=] (P& r) { r.setinitialdelay (samples); }; };
    const Case cases[] = {
        { "lines with rooms unlike the others'", 48000, 0.8f,
          [&] (P& r) {
              room (r.chainL[3], r.chainL[3].mod + 3);
              room (r.chainR[8], 0);
              room (r.apmL2, r.apmL2.mod - 5);
              room (r.apmR2, r.apmR2.mod + 4);
          },
          6000, 29, false },
        // The smallest room (a five-sample cross line), a room whose longest
        // tap reads its line at the full length, a large room at 96 kHz.
        { "44100 Hz, room 0.25", 44100, 0.25f, [] (P&) {}, 5000, 41, true },
        { "48000 Hz, room 0.716", 48000, 0.716f, [] (P& r) { EXPECT_EQ (r.outputTaps[10], r.delayL4.size); }, 5000, 41, true },
        { "96000 Hz, room 1.6", 96000, 1.6f, [] (P&) {}, 5000, 41, true },
        // A tank all-pass with no room reads its plain delay: one line, one of a pair, all four.
        { "apmL1 plain", 48000, 0.8f, [&] (P& r) { room (r.apmL1, 0); }, 4000, 47, true },
        { "apmR2 plain", 48000, 0.8f, [&] (P& r) { room (r.apmR2, 0); }, 4000, 47, true },
        { "tank all-passes plain", 48000, 0.8f,
          [&] (P& r) {
              for (auto* line : { &r.apmL1, &r.apmR1, &r.apmL2, &r.apmR2 })
                  room (*line, 0);
          },
          4000, 47, true },
        // Wet and dry lines shorter and longer than the output stage's stretches.
        { "initial delay 5", 48000, 0.8f, delay (5), 3000, 43, true },
        { "initial delay 150", 48000, 0.8f, delay (150), 3000, 43, true },
        { "initial delay -3", 48000, 0.8f, delay (-3), 3000, 43, true },
        { "initial delay -700", 48000, 0.8f, delay (-700), 3000, 43, true },
    };
    // To regenerate after a deliberate change of the sound, run the test with
    // VELMORA_PRINT_HASHES set: it prints this table in source form.
    const std::uint64_t hashes[] = {
        0x420adc4423065577ull, // lines with rooms unlike the others'
        0x586e2e5ce19fc80full, // 44100 Hz, room 0.25
        0x517cd164c911fa31ull, // 48000 Hz, room 0.716
        0x2ad72a84e0a6fbffull, // 96000 Hz, room 1.6
        0xf8b33fb0d19f272bull, // apmL1 plain
        0xa2fa8212a1b09711ull, // apmR2 plain
        0x0a42be2386ab7a4dull, // tank all-passes plain
        0x2b1290736cae01e1ull, // initial delay 5
        0x1fc520970a22813full, // initial delay 150
        0xa825030ff5d63aa7ull, // initial delay -3
        0x994c8e9595022826ull, // initial delay -700
    };
    static_assert (sizeof hashes / sizeof hashes[0] == sizeof cases / sizeof cases[0]);

    std::string table = "    const std::uint64_t hashes[] = {\n";
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k)
    {
        const Case& c = cases[k];
        SCOPED_TRACE (c.name);
        fv3::progenitor2_f fast;
        LateReverbReference reference;
        for (P* r : { &fast, static_cast<P*> (&reference) })
        {
            r->setfs (c.rate);
            r->setroomfactor (c.room);
            r->mute();
            c.setup (*r);
        }
        const Stereo in = noise (c.length, 0.5f, c.seed);
        const std::vector<int> blocks = c.uneven ? std::vector<int> { 100, 333 } : std::vector<int> { c.length };
        const Stereo expected = render (reference, in, blocks);
        const std::string difference = firstDifference (render (fast, in, blocks), expected);
        EXPECT_TRUE (difference.empty()) << "first difference at " << difference;
        EXPECT_EQ (checksum (expected), hashes[k]);

        char line[96];
        std::snprintf (line, sizeof line, "        0x%016llxull, // %s\n", (unsigned long long) checksum (expected), c.name);
        table += line;
    }
    if (std::getenv ("VELMORA_PRINT_HASHES") != nullptr)
        std::printf ("%s    };\n", table.c_str());
}
} // namespace
