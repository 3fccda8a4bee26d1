#pragma once

#include "processor/ParameterIDs.h"
#include "processor/PluginProcessor.h"

#include <array>

// Reaches the processor's private hand-overs, as the audio thread sees them.
struct VelmoraAudioProcessorProbe
{
    static bool takeClearRequest (VelmoraAudioProcessor& p) { return p.engineClearRequested.exchange (false); }
    static std::uint32_t takeCountRequests (VelmoraAudioProcessor& p) { return p.engineCountRequests.exchange (0); }
    static ReverbSettings& engineSettings (VelmoraAudioProcessor& p) { return p.engine.settings; }

    // The four cut-off ramps, in the order inputHiCut, inputLoCut, eqHiCut, eqLoCut.
    static std::array<const juce::SmoothedValue<float>*, 4> cutoffs (const VelmoraAudioProcessor& p)
    {
        return { &p.inputHiCut.cutoff, &p.inputLoCut.cutoff, &p.eqHiCut.cutoff, &p.eqLoCut.cutoff };
    }
};

// Helpers for tests that talk to the processor as a host would.
inline float valueOf (VelmoraAudioProcessor& p, const char* id)
{
    return p.apvts.getRawParameterValue (id)->load();
}

inline void setFromHost (VelmoraAudioProcessor& p, const char* id, float value)
{
    auto* parameter = p.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}
