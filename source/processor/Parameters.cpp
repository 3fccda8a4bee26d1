/*
 * Builds the layout that the processor's value tree state is made from: one algorithm choice, 25
 * linear float ranges and a page choice, registered in the order of the calls. The 18 parameters
 * an algorithm preset sets take their defaults from the default algorithm's preset through
 * freshValue. The focus, colour, gain and mix parameters carry fixed defaults instead. The
 * choice's names come from the preset table, so each row appears as one choice.
 */
#include "Parameters.h"

#include "ParameterIDs.h"
#include "Presets.h"

#include <cstring>

namespace
{
// A fresh instance loads the default algorithm's preset, so the parameters the
// presets set declare that preset's values as their defaults: hosts take the
// defaults for the values of an instance they never saw change.
float freshValue (const char* id)
{
    // A linear search of presetParameterIds, paired by position with the array
    // presetParameterValues returns, so the two orders must match. The array is rebuilt on each of
    // the 18 calls made while the layout is built.
    const auto values = presetParameterValues (algorithmPresets[defaultAlgorithm]);
    for (size_t i = 0; i < presetParameterIds.size(); ++i)
        if (std::strcmp (presetParameterIds[i], id) == 0)
            return values[i];
    // An id the presets do not set trips the debug assertion; release builds fall back to 0.
    jassertfalse;
    return 0.0f;
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // Every float range is continuous (interval 0), linear (skew 1, not symmetric), and registered
    // at version 1 of its ParameterID.
    auto addFloatParameter = [&layout] (const char* id, const char* name, float start, float end, float defaultValue)
    {
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name,
                                                                 juce::NormalisableRange<float> (start, end, 0.0f, 1.0f, false),
                                                                 defaultValue));
    };

    // Names are added in table order, so choice index i is preset row i. That is the index
    // loadAlgorithmPreset receives, and defaultAlgorithm picks both the default choice and
    // freshValue's row.
    juce::StringArray algorithmNames;
    for (const auto& preset : algorithmPresets)
        algorithmNames.add (preset.name);

    // Choosing an algorithm rewrites other parameters, so hosts must treat it as meta.
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { ID::verbAlgo, 1 }, "Algorithm", algorithmNames, defaultAlgorithm,
                                                              juce::AudioParameterChoiceAttributes().withMeta (true)));

    addFloatParameter (ID::focusStrength, "Strength", 0.0f, 100.0f, 0.0f);
    addFloatParameter (ID::focusRecovery, "Recovery", 10.0f, 1200.0f, 150.0f);
    addFloatParameter (ID::preDelay, "PreDelay", 0.0f, 250.0f, freshValue (ID::preDelay));
    addFloatParameter (ID::decay, "Decay", 0.1f, 6.0f, freshValue (ID::decay));
    addFloatParameter (ID::diffusion, "Diffuse", 0.0f, 100.0f, freshValue (ID::diffusion));
    addFloatParameter (ID::colorAir, "Air", 0.0f, 100.0f, 0.0f);
    addFloatParameter (ID::colorWarmth, "Warmth", 0.0f, 100.0f, 0.0f);
    addFloatParameter (ID::roomSize, "Space Size", 0.0f, 100.0f, freshValue (ID::roomSize));
    addFloatParameter (ID::width, "Space Width", 0.0f, 100.0f, freshValue (ID::width));
    addFloatParameter (ID::dampingHiFreq, "Freq", 1000.0f, 20000.0f, freshValue (ID::dampingHiFreq));
    addFloatParameter (ID::dampingHiMult, "Mult", 0.0f, 1.0f, freshValue (ID::dampingHiMult));
    addFloatParameter (ID::dampingLoFreq, "Freq", 20.0f, 1000.0f, freshValue (ID::dampingLoFreq));
    addFloatParameter (ID::dampingLoMult, "Mult", 0.0f, 1.0f, freshValue (ID::dampingLoMult));
    addFloatParameter (ID::modRate, "Rate", 0.02f, 5.0f, freshValue (ID::modRate));
    addFloatParameter (ID::modDepth, "Depth", 0.0f, 100.0f, freshValue (ID::modDepth));
    addFloatParameter (ID::eqHiCut, "HiCut", 1000.0f, 20000.0f, freshValue (ID::eqHiCut));
    addFloatParameter (ID::eqLoCut, "LoCut", 20.0f, 1000.0f, freshValue (ID::eqLoCut));
    addFloatParameter (ID::earlySend, "ER Send", 0.0f, 1.0f, freshValue (ID::earlySend));
    addFloatParameter (ID::earlyLvl, "ER Lvl", 0.0f, 1.0f, freshValue (ID::earlyLvl));
    addFloatParameter (ID::lateLvl, "Late Lvl", 0.0f, 1.0f, freshValue (ID::lateLvl));
    addFloatParameter (ID::inHiCut, "In Hi-Cut", 1000.0f, 20000.0f, freshValue (ID::inHiCut));
    addFloatParameter (ID::inLoCut, "In Lo-Cut", 20.0f, 1000.0f, freshValue (ID::inLoCut));
    addFloatParameter (ID::inputGain, "IN", -24.0f, 24.0f, 0.0f);
    addFloatParameter (ID::mix, "MIX", 0.0f, 100.0f, 100.0f);
    addFloatParameter (ID::outputGain, "OUT", -24.0f, 24.0f, 0.0f);

    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { ID::pageNum, 1 }, "Page",
                                                              juce::StringArray { "Front", "Advanced" }, 0));
    return layout;
}
