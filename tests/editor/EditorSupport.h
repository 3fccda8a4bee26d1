#pragma once

#include "editor/PluginEditor.h"
#include "processor/ParameterIDs.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <memory>

// A processor with its editor open, as the host has it while the window shows.
struct OpenEditor
{
    OpenEditor();
    ~OpenEditor();

    // Puts the window on the desktop at the top left, where mouse events can reach it.
    void showOnDesktop();

    juce::Slider& slider (const juce::String& parameterID) const;
    juce::Label& label (const juce::String& parameterID) const; // the label under that slider
    juce::ComboBox& algorithmBox() const;
    juce::Button& pageButton() const;

    juce::RangedAudioParameter& parameter (const juce::String& parameterID) const;
    float value (const juce::String& parameterID) const; // in the parameter's own units

    VelmoraAudioProcessor processor;
    std::unique_ptr<VelmoraAudioProcessorEditor> editor;
};

// What the host hears of one processor's parameters: gestures and value changes.
struct HostSpy : juce::AudioProcessorListener
{
    explicit HostSpy (juce::AudioProcessor& p);
    ~HostSpy() override;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++changes[index]; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++begins[index]; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++ends[index]; }

    int gestures() const; // complete gestures on any parameter; -1 if a begin has no end

    juce::AudioProcessor& processor;
    std::map<int, int> changes, begins, ends;
};

// True when windows can go on screen (the tests run under Xvfb).
bool hasDisplay();

// Runs the message loop long enough to deliver what is already posted.
void pumpMessages();

// The mouse as the window's peer reports it, at a point in the component.
void mouseDown (juce::Component&, juce::Point<float>);
void mouseDrag (juce::Component&, juce::Point<float>);
void mouseUp (juce::Component&, juce::Point<float>);
