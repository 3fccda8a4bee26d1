/*
 * Checks how cut-off values travel from the parameters to the four smoothed filter ramps. A change
 * made from another thread is only recorded; the next processBlock moves the ramp targets, limited
 * to 20 to 20000. prepareToPlay starts every ramp at 20000, gliding to the parameters. Any
 * algorithm value a host could store either loads a preset row or only requests a clear.
 */
#include "ProcessorProbe.h"
#include "support/PresetValues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using Probe = VelmoraAudioProcessorProbe;
// Same order as the probe's ramps, so index i names the parameter behind ramp i.
constexpr const char* cutoffIds[] = { ID::inHiCut, ID::inLoCut, ID::eqHiCut, ID::eqLoCut };

std::array<float, 4> targets (const VelmoraAudioProcessor& p)
{
    std::array<float, 4> t {};
    for (size_t i = 0; i < 4; ++i)
        t[i] = Probe::cutoffs (p)[i]->getTargetValue();
    return t;
}

// What the four cut-off parameters hold now.
std::array<float, 4> parameterCutoffs (VelmoraAudioProcessor& p)
{
    return { valueOf (p, ID::inHiCut), valueOf (p, ID::inLoCut), valueOf (p, ID::eqHiCut), valueOf (p, ID::eqLoCut) };
}

std::array<float, 4> rowCutoffs (int row)
{
    // Indexes the preset table directly, so callers pass rows inside it.
    const auto& r = algorithmPresets[(size_t) row];
    return { r.inHiCut, r.inLoCut, r.eqHiCut, r.eqLoCut };
}

void processBlock (VelmoraAudioProcessor& p)
{
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}
} // namespace

TEST (HandOver, FreshInstanceHoldsRowOneCutoffs)
{
    VelmoraAudioProcessor p;
    EXPECT_EQ (targets (p), rowCutoffs (1));
    // An instance that was never prepared has no ramp still gliding.
    for (const auto* ramp : Probe::cutoffs (p))
        EXPECT_EQ (ramp->getCurrentValue(), ramp->getTargetValue());
}

TEST (HandOver, PresetCutoffsReachTheFiltersAtTheNextBlock)
{
    VelmoraAudioProcessor p;
    p.prepareToPlay (48000.0, 64);

    // From another thread than the audio thread: nothing moves until a block starts.
    const auto before = targets (p);
    setFromHost (p, ID::verbAlgo, 6.0f);
    // The targets stay put until processBlock, although the parameters already hold row 6.
    EXPECT_EQ (targets (p), before);

    processBlock (p);
    EXPECT_EQ (targets (p), rowCutoffs (6));
}

TEST (HandOver, CutoffParametersReachTheFiltersAtTheNextBlock)
{
    VelmoraAudioProcessor p;
    p.prepareToPlay (48000.0, 64);
    const auto before = targets (p);
    const std::array<float, 4> wanted { 5000.0f, 300.0f, 2500.0f, 900.0f };
    for (size_t i = 0; i < 4; ++i)
        setFromHost (p, cutoffIds[i], wanted[i]);
    EXPECT_EQ (targets (p), before);

    processBlock (p);
    // Compared first against the parameters as stored, then against the handed values within float
    // tolerance.
    EXPECT_EQ (targets (p), parameterCutoffs (p));
    for (size_t i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ (targets (p)[i], wanted[i]);
}

TEST (HandOver, CutoffTargetsAreLimitedAndFinite)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    const struct
    {
        float handed, target;
    } cases[] = { { 5.0f, 20.0f }, { 25000.0f, 20000.0f }, { -inf, 20.0f }, { inf, 20000.0f }, { 440.0f, 440.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.handed);
        VelmoraAudioProcessor p;
        p.prepareToPlay (48000.0, 64);
        for (const auto* id : cutoffIds)
            p.parameterChanged (id, c.handed);
        processBlock (p);
        for (const auto target : targets (p))
            EXPECT_EQ (target, c.target);
    }

    // A host's NaN leaves the parameter reading as its default.
    VelmoraAudioProcessor p;
    p.prepareToPlay (48000.0, 64);
    for (const auto* id : cutoffIds)
        p.apvts.getParameter (id)->setValueNotifyingHost (nan);
    processBlock (p);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR (targets (p)[i], rowCutoffs (defaultAlgorithm)[i], 0.01f) << cutoffIds[i];
}

TEST (HandOver, PrepareGlidesFromTheTopToTheParameters)
{
    VelmoraAudioProcessor p;
    setFromHost (p, ID::eqHiCut, 8000.0f);
    p.prepareToPlay (48000.0, 64);

    for (const auto* ramp : Probe::cutoffs (p))
        EXPECT_EQ (ramp->getCurrentValue(), 20000.0f);
    EXPECT_EQ (targets (p), parameterCutoffs (p));
    EXPECT_FLOAT_EQ (targets (p)[2], 8000.0f);
    EXPECT_TRUE (Probe::cutoffs (p)[2]->isSmoothing());
}

TEST (HandOver, AnyAlgorithmValueIsSafe)
{
    // Values a host could leave in the algorithm parameter: none may reach an
    // undefined cast, those outside the table only cut the tails.
    const struct
    {
        float value;
        int loadedRow; // -1: none
    } cases[] = { { 3.0f, 3 }, { 20.9f, 20 }, { -0.5f, 0 }, { 21.0f, -1 }, { -3.0f, -1 },
                  { std::numeric_limits<float>::infinity(), -1 }, { -std::numeric_limits<float>::infinity(), -1 },
                  { 1e30f, -1 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        VelmoraAudioProcessor p;
        // Both hand-overs are drained first, so only this call's requests are counted.
        Probe::takeCountRequests (p);
        Probe::takeClearRequest (p);
        p.parameterChanged (ID::verbAlgo, c.value);
        EXPECT_TRUE (Probe::takeClearRequest (p));
        // In-range values are truncated toward zero: 20.9 loads row 20 and -0.5 loads row 0. 21
        // and above, -1 and below, the infinities and 1e30 load nothing, yet every value requests
        // a clear.
        EXPECT_EQ (Probe::takeCountRequests (p), c.loadedRow < 0 ? 0u : 1u);
        if (c.loadedRow >= 0)
        {
            EXPECT_FLOAT_EQ (valueOf (p, ID::decay), algorithmPresets[(size_t) c.loadedRow].decay);
        }
    }
}
