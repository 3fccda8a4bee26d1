/*
 * Checks what loading an algorithm preset does to the parameters and to the engine hand-overs. A
 * fresh instance holds row 1. Choosing a row sets exactly the parameters marked as set by presets
 * and leaves the rest, here the ownSettings values, alone. Every load flags a tail clear and
 * counts one re-apply; an index outside the table only flags the clear.
 */
#include "ProcessorProbe.h"
#include "support/ParameterTable.h"
#include "support/PresetValues.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
// Values away from every default and every preset, for the parameters presets leave alone.
const std::map<juce::String, float> ownSettings { { ID::focusStrength, 33.0f }, { ID::focusRecovery, 444.0f },
                                                  { ID::colorAir, 12.5f },      { ID::colorWarmth, 71.0f },
                                                  { ID::inputGain, -7.25f },    { ID::mix, 38.0f },
                                                  { ID::outputGain, 3.5f },     { ID::pageNum, 1.0f } };
} // namespace

TEST (Presets, FreshInstanceHoldsRowOne)
{
    VelmoraAudioProcessor p;
    EXPECT_EQ (valueOf (p, ID::verbAlgo), 1.0f);

    // Row 1 ("Classic Room M"), not the layout defaults.
    const std::map<const char*, float> rowOne { { ID::roomSize, 45.0f }, { ID::width, 65.0f }, { ID::decay, 1.2f },
                                                { ID::diffusion, 65.0f }, { ID::preDelay, 25.0f }, { ID::modRate, 0.18f },
                                                { ID::modDepth, 35.0f }, { ID::dampingHiMult, 0.6f }, { ID::dampingLoMult, 0.0f },
                                                { ID::dampingLoFreq, 200.0f }, { ID::dampingHiFreq, 3000.0f }, { ID::earlySend, 1.0f },
                                                { ID::earlyLvl, 1.0f }, { ID::lateLvl, 1.0f }, { ID::inHiCut, 17500.0f },
                                                { ID::inLoCut, 40.0f }, { ID::eqHiCut, 16000.0f }, { ID::eqLoCut, 80.0f } };
    for (const auto& [id, value] : rowOne)
        EXPECT_FLOAT_EQ (valueOf (p, id), value) << id;

    for (const auto& expected : expectedParameters)
    {
        // The algorithm itself is left out here, having been checked above.
        if (! expected.setByPresets && juce::String (expected.id) != ID::verbAlgo)
        {
            // Exact equality: parameters that presets leave alone must hold their layout default
            // untouched.
            EXPECT_EQ (valueOf (p, expected.id), expected.defaultValue) << expected.id;
        }
    }
}

TEST (Presets, ChoosingAnAlgorithmSetsItsRowAndNothingElse)
{
    for (int k = 0; k < (int) algorithmPresets.size(); ++k)
    {
        SCOPED_TRACE (algorithmPresets[(size_t) k].name);
        VelmoraAudioProcessor p;
        // Set before the algorithm, so a load that reached beyond its row would show up as a
        // changed value.
        for (const auto& [id, value] : ownSettings)
            setFromHost (p, id.toRawUTF8(), value);

        setFromHost (p, ID::verbAlgo, (float) k);

        EXPECT_EQ (valueOf (p, ID::verbAlgo), (float) k);
        for (const auto& expected : expectedParameters)
        {
            if (expected.setByPresets)
            {
                EXPECT_FLOAT_EQ (valueOf (p, expected.id), presetValue (algorithmPresets[(size_t) k], expected.id)) << expected.id;
            }
            else if (ownSettings.count (expected.id) > 0)
            {
                EXPECT_EQ (valueOf (p, expected.id), ownSettings.at (expected.id)) << expected.id;
            }
        }
    }
}

TEST (Presets, ProductsAreTakenInSinglePrecision)
{
    VelmoraAudioProcessor p;
    setFromHost (p, ID::verbAlgo, 6.0f); // "Dark Room S"
    // The width is the preset's fraction times 100, computed in float. That product is not the
    // float nearest 30, as the next check shows.
    EXPECT_EQ (valueOf (p, ID::width), 0.3f * 100.0f);
    EXPECT_NE (valueOf (p, ID::width), 30.0f);
    EXPECT_FLOAT_EQ (valueOf (p, ID::diffusion), 55.0f);
    EXPECT_EQ (valueOf (p, ID::eqHiCut), 6500.0f);
}

TEST (Presets, EveryLoadRequestsAClearAndOneReapply)
{
    VelmoraAudioProcessor p;
    // The constructor's own load reaches the engine at once.
    EXPECT_FALSE (VelmoraAudioProcessorProbe::takeClearRequest (p));
    EXPECT_EQ (VelmoraAudioProcessorProbe::takeCountRequests (p), 0u);
    EXPECT_EQ (VelmoraAudioProcessorProbe::engineSettings (p).changeCount, 1u);

    // Loading the row the parameters already hold changes no parameter but still
    // cuts the tails and re-applies, every time.
    setFromHost (p, ID::decay, 2.5f);
    p.loadAlgorithmPreset (1);
    p.loadAlgorithmPreset (1);
    EXPECT_TRUE (VelmoraAudioProcessorProbe::takeClearRequest (p));
    // The clear request is a single flag, while re-apply requests add up, so two loads give 2.
    EXPECT_EQ (VelmoraAudioProcessorProbe::takeCountRequests (p), 2u);
    EXPECT_FLOAT_EQ (valueOf (p, ID::decay), 1.2f);
}

TEST (Presets, IndexOutsideTheTableOnlyClears)
{
    for (const int index : { -1, 21, 1000 })
    {
        SCOPED_TRACE (index);
        VelmoraAudioProcessor p;
        // Drains whatever the constructor left, so only this load is checked.
        VelmoraAudioProcessorProbe::takeClearRequest (p);
        VelmoraAudioProcessorProbe::takeCountRequests (p);
        setFromHost (p, ID::decay, 2.5f);

        p.loadAlgorithmPreset (index);

        EXPECT_TRUE (VelmoraAudioProcessorProbe::takeClearRequest (p));
        EXPECT_EQ (VelmoraAudioProcessorProbe::takeCountRequests (p), 0u);
        // Neither the parameters nor the algorithm choice move; the choice stays at row 1.
        EXPECT_EQ (valueOf (p, ID::decay), 2.5f);
        EXPECT_EQ (valueOf (p, ID::verbAlgo), 1.0f);
    }
}
