#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The plug-in's 27 parameters, in host order.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
