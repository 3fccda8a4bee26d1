#include "LateReverbReference.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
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

int nominal (const fv3::allpassm_f& line)
{
    return line.size - line.mod;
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

} // namespace
