#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// A slider's value as its label shows it: fixed decimals, then the unit suffix.
juce::String valueText (double value, int decimals, const juce::String& suffix);

// Makes the label under a slider show the value while the slider is dragged
// and accept a typed value for the slider's parameter.
void installValueLabel (juce::Slider& slider, juce::Label& label, juce::AudioProcessorValueTreeState& apvts,
                        const juce::String& parameterID, const juce::String& displayName,
                        double minimum, double maximum, const juce::String& suffix, int decimals);

// Writes the number confirmed in the label to the parameter as one gesture,
// clamped to minimum..maximum, then lets the label fall back to its display name.
void commitLabelEntry (juce::Label& label, juce::Slider& slider, juce::AudioProcessorValueTreeState& apvts,
                       const juce::String& parameterID, double minimum, double maximum,
                       const juce::String& displayName);
