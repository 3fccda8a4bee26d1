#include "ProcessorProbe.h"
#include "support/ParameterTable.h"
#include "support/PresetValues.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
// Values away from every default and every preset, for the parameters presets leave alone.
const std::map<juce::String, float> ownSettings { { "focusStrength", 33.0f }, { "focusRecovery", 444.0f },
                                                  { "colorAir", 12.5f },      { "colorWarmth", 71.0f },
                                                  { "inputGain", -7.25f },    { "mix", 38.0f },
                                                  { "outputGain", 3.5f },     { "pageNum", 1.0f } };
} // namespace

TEST (Presets, FreshInstanceHoldsRowOne)
{
    VelmoraAudioProcessor p;
    EXPECT_EQ (valueOf (p, "verbAlgo"), 1.0f);

    // Row 1 ("Classic Room M"), not the layout defaults.
    const std::map<const char*, float> rowOne { { "roomSize", 45.0f }, { "width", 65.0f }, { "decay", 1.2f },
                                                { "diffusion", 65.0f }, { "preDelay", 25.0f }, { "modRate", 0.18f },
                                                { "modDepth", 35.0f }, { "dampingHiMult", 0.6f }, { "dampingLoMult", 0.0f },
                                                { "dampingLoFreq", 200.0f }, { "dampingHiFreq", 3000.0f }, { "earlySend", 1.0f },
                                                { "earlyLvl", 1.0f }, { "lateLvl", 1.0f }, { "inHiCut", 17500.0f },
                                                { "inLoCut", 40.0f }, { "eqHiCut", 16000.0f }, { "eqLoCut", 80.0f } };
    for (const auto& [id, value] : rowOne)
        EXPECT_FLOAT_EQ (valueOf (p, id), value) << id;

    for (const auto& expected : expectedParameters)
    {
        if (! expected.setByPresets && juce::String (expected.id) != "verbAlgo")
        {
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
        for (const auto& [id, value] : ownSettings)
            setFromHost (p, id.toRawUTF8(), value);

        setFromHost (p, "verbAlgo", (float) k);

        EXPECT_EQ (valueOf (p, "verbAlgo"), (float) k);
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
    setFromHost (p, "verbAlgo", 6.0f); // "Dark Room S"
    EXPECT_EQ (valueOf (p, "width"), 0.3f * 100.0f);
    EXPECT_NE (valueOf (p, "width"), 30.0f);
    EXPECT_FLOAT_EQ (valueOf (p, "diffusion"), 55.0f);
    EXPECT_EQ (valueOf (p, "eqHiCut"), 6500.0f);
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
    setFromHost (p, "decay", 2.5f);
    p.loadAlgorithmPreset (1);
    p.loadAlgorithmPreset (1);
    EXPECT_TRUE (VelmoraAudioProcessorProbe::takeClearRequest (p));
    EXPECT_EQ (VelmoraAudioProcessorProbe::takeCountRequests (p), 2u);
    EXPECT_FLOAT_EQ (valueOf (p, "decay"), 1.2f);
}

TEST (Presets, IndexOutsideTheTableOnlyClears)
{
    for (const int index : { -1, 21, 1000 })
    {
        SCOPED_TRACE (index);
        VelmoraAudioProcessor p;
        VelmoraAudioProcessorProbe::takeClearRequest (p);
        VelmoraAudioProcessorProbe::takeCountRequests (p);
        setFromHost (p, "decay", 2.5f);

        p.loadAlgorithmPreset (index);

        EXPECT_TRUE (VelmoraAudioProcessorProbe::takeClearRequest (p));
        EXPECT_EQ (VelmoraAudioProcessorProbe::takeCountRequests (p), 0u);
        EXPECT_EQ (valueOf (p, "decay"), 2.5f);
        EXPECT_EQ (valueOf (p, "verbAlgo"), 1.0f);
    }
}
