#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Thin grey track, white value track and a white dot for the IN, MIX and OUT sliders.
class HorizontalSliderLookAndFeel : public juce::LookAndFeel_V4
{
public:
    HorizontalSliderLookAndFeel();

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPos, float minSliderPos, float maxSliderPos,
                           juce::Slider::SliderStyle, juce::Slider&) override;
    int getSliderThumbRadius (juce::Slider&) override;
};

// Blue disc, white dot just outside the value radius and a thin white ring.
class DotKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    DotKnobLookAndFeel();

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPos, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider&) override;

private:
    const juce::Colour knobColour;
    const float outlineThickness;
    const float arcInsetFactor;
    const float thumbSizeFactor;
};

// The decay knob: the same disc and ring around LookAndFeel_V4's dot, a little smaller.
class LargeKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    LargeKnobLookAndFeel();

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPos, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider&) override;
};

// White combo box and pop-up menu with black text.
class WhiteComboLAF : public juce::LookAndFeel_V4
{
public:
    WhiteComboLAF();
};

// A click area over a caption that the background image already shows.
class TransparentButton : public juce::Button
{
public:
    explicit TransparentButton (const juce::String& name) : juce::Button (name) {}

    void paintButton (juce::Graphics&, bool, bool) override {}
};
