#include "Parameters.h"

#include "ParameterIDs.h"
#include "Presets.h"

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    auto addFloatParameter = [&layout] (const char* id, const char* name, float start, float end, float defaultValue)
    {
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name,
                                                                 juce::NormalisableRange<float> (start, end, 0.0f, 1.0f, false),
                                                                 defaultValue));
    };

    juce::StringArray algorithmNames;
    for (const auto& preset : algorithmPresets)
        algorithmNames.add (preset.name);

    // Choosing an algorithm rewrites other parameters, so hosts must treat it as meta.
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { ID::verbAlgo, 1 }, "Algorithm", algorithmNames, 1,
                                                              juce::AudioParameterChoiceAttributes().withMeta (true)));

    addFloatParameter (ID::focusStrength, "Strength", 0.0f, 100.0f, 0.0f);
    addFloatParameter (ID::focusRecovery, "Recovery", 10.0f, 1200.0f, 150.0f);
    addFloatParameter (ID::preDelay, "PreDelay", 0.0f, 250.0f, 0.0f);
    addFloatParameter (ID::decay, "Decay", 0.1f, 6.0f, 1.5f);
    addFloatParameter (ID::diffusion, "Diffuse", 0.0f, 100.0f, 60.0f);
    addFloatParameter (ID::colorAir, "Air", 0.0f, 100.0f, 0.0f);
    addFloatParameter (ID::colorWarmth, "Warmth", 0.0f, 100.0f, 0.0f);
    addFloatParameter (ID::roomSize, "Space Size", 0.0f, 100.0f, 50.0f);
    addFloatParameter (ID::width, "Space Width", 0.0f, 100.0f, 100.0f);
    addFloatParameter (ID::dampingHiFreq, "Freq", 1000.0f, 20000.0f, 6000.0f);
    addFloatParameter (ID::dampingHiMult, "Mult", 0.0f, 1.0f, 0.5f);
    addFloatParameter (ID::dampingLoFreq, "Freq", 20.0f, 1000.0f, 200.0f);
    addFloatParameter (ID::dampingLoMult, "Mult", 0.0f, 1.0f, 0.3f);
    addFloatParameter (ID::modRate, "Rate", 0.02f, 5.0f, 0.2f);
    addFloatParameter (ID::modDepth, "Depth", 0.0f, 100.0f, 40.0f);
    addFloatParameter (ID::eqHiCut, "HiCut", 1000.0f, 20000.0f, 12000.0f);
    addFloatParameter (ID::eqLoCut, "LoCut", 20.0f, 1000.0f, 100.0f);
    addFloatParameter (ID::earlySend, "ER Send", 0.0f, 1.0f, 0.7f);
    addFloatParameter (ID::earlyLvl, "ER Lvl", 0.0f, 1.0f, 0.7f);
    addFloatParameter (ID::lateLvl, "Late Lvl", 0.0f, 1.0f, 0.9f);
    addFloatParameter (ID::inHiCut, "In Hi-Cut", 1000.0f, 20000.0f, 20000.0f);
    addFloatParameter (ID::inLoCut, "In Lo-Cut", 20.0f, 1000.0f, 20.0f);
    addFloatParameter (ID::inputGain, "IN", -24.0f, 24.0f, 0.0f);
    addFloatParameter (ID::mix, "MIX", 0.0f, 100.0f, 100.0f);
    addFloatParameter (ID::outputGain, "OUT", -24.0f, 24.0f, 0.0f);

    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { ID::pageNum, 1 }, "Page",
                                                              juce::StringArray { "Front", "Advanced" }, 0));
    return layout;
}
