#include "Parameters.h"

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
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "verbAlgo", 1 }, "Algorithm", algorithmNames, 1,
                                                              juce::AudioParameterChoiceAttributes().withMeta (true)));

    addFloatParameter ("focusStrength", "Strength", 0.0f, 100.0f, 0.0f);
    addFloatParameter ("focusRecovery", "Recovery", 10.0f, 1200.0f, 150.0f);
    addFloatParameter ("preDelay", "PreDelay", 0.0f, 250.0f, 0.0f);
    addFloatParameter ("decay", "Decay", 0.1f, 6.0f, 1.5f);
    addFloatParameter ("diffusion", "Diffuse", 0.0f, 100.0f, 60.0f);
    addFloatParameter ("colorAir", "Air", 0.0f, 100.0f, 0.0f);
    addFloatParameter ("colorWarmth", "Warmth", 0.0f, 100.0f, 0.0f);
    addFloatParameter ("roomSize", "Space Size", 0.0f, 100.0f, 50.0f);
    addFloatParameter ("width", "Space Width", 0.0f, 100.0f, 100.0f);
    addFloatParameter ("dampingHiFreq", "Freq", 1000.0f, 20000.0f, 6000.0f);
    addFloatParameter ("dampingHiMult", "Mult", 0.0f, 1.0f, 0.5f);
    addFloatParameter ("dampingLoFreq", "Freq", 20.0f, 1000.0f, 200.0f);
    addFloatParameter ("dampingLoMult", "Mult", 0.0f, 1.0f, 0.3f);
    addFloatParameter ("modRate", "Rate", 0.02f, 5.0f, 0.2f);
    addFloatParameter ("modDepth", "Depth", 0.0f, 100.0f, 40.0f);
    addFloatParameter ("eqHiCut", "HiCut", 1000.0f, 20000.0f, 12000.0f);
    addFloatParameter ("eqLoCut", "LoCut", 20.0f, 1000.0f, 100.0f);
    addFloatParameter ("earlySend", "ER Send", 0.0f, 1.0f, 0.7f);
    addFloatParameter ("earlyLvl", "ER Lvl", 0.0f, 1.0f, 0.7f);
    addFloatParameter ("lateLvl", "Late Lvl", 0.0f, 1.0f, 0.9f);
    addFloatParameter ("inHiCut", "In Hi-Cut", 1000.0f, 20000.0f, 20000.0f);
    addFloatParameter ("inLoCut", "In Lo-Cut", 20.0f, 1000.0f, 20.0f);
    addFloatParameter ("inputGain", "IN", -24.0f, 24.0f, 0.0f);
    addFloatParameter ("mix", "MIX", 0.0f, 100.0f, 100.0f);
    addFloatParameter ("outputGain", "OUT", -24.0f, 24.0f, 0.0f);

    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "pageNum", 1 }, "Page",
                                                              juce::StringArray { "Front", "Advanced" }, 0));
    return layout;
}
