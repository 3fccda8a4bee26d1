/*
 * Pixel tests of the custom look-and-feels. Each test draws one control into an image and samples
 * single pixels at points worked out from the drawing geometry. Together they cover the colours
 * each constructor sets, where the dot goes on both knob styles, that knobs draw no arc and look
 * the same when disabled, the horizontal slider's track and thumb, and that the transparent button
 * paints nothing.
 */
#include "editor/LookAndFeels.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// The opaque colour of the knob disc.
constexpr juce::uint32 knobBlue = 0xff004aad;

// The start and end angles give a sweep of 2.8π − 1.2π = 1.6π, which is 288 degrees. The image
// starts cleared, so anything not drawn stays transparent.
juce::Image drawKnob (juce::LookAndFeel_V4& lookAndFeel, int size, float sliderPos, bool enabled = true)
{
    juce::Slider slider;
    slider.setLookAndFeel (&lookAndFeel);
    slider.setEnabled (enabled);
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    const auto pi = juce::MathConstants<float>::pi;
    lookAndFeel.drawRotarySlider (g, 0, 0, size, size, sliderPos, 1.2f * pi, 2.8f * pi, slider);
    // The slider is detached before it is destroyed at the end of the function.
    slider.setLookAndFeel (nullptr);
    return image;
}

juce::uint32 argbAt (const juce::Image& image, float x, float y)
{
    // Flooring picks the pixel that contains the point, so 26.5 samples pixel 26.
    return image.getPixelAt ((int) std::floor (x), (int) std::floor (y)).getARGB();
}

// Takes its size from a, so both images must be the same size.
bool sameImages (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}
} // namespace

TEST (LookAndFeels, ColoursSetByEachConstructor)
{
    HorizontalSliderLookAndFeel horizontal;
    DotKnobLookAndFeel dot;
    LargeKnobLookAndFeel large;
    WhiteComboLAF combo;

    const struct
    {
        juce::LookAndFeel& lookAndFeel;
        int colourId;
        juce::uint32 argb;
    } cases[] = {
        { horizontal, juce::Slider::thumbColourId, 0xffffffff },
        { horizontal, juce::Slider::backgroundColourId, 0xff8a8a8a },
        { horizontal, juce::Slider::trackColourId, 0xffffffff },
        { dot, juce::Slider::thumbColourId, 0xffffffff },
        { dot, juce::Slider::rotarySliderOutlineColourId, 0x00ffffff },
        { dot, juce::Slider::rotarySliderFillColourId, 0x00ffffff },
        { large, juce::Slider::thumbColourId, 0xffffffff },
        { large, juce::Slider::rotarySliderOutlineColourId, 0x00ffffff },
        { large, juce::Slider::rotarySliderFillColourId, 0x00ffffff },
        { combo, juce::ComboBox::backgroundColourId, 0xffffffff },
        { combo, juce::ComboBox::outlineColourId, 0x40000000 },
        { combo, juce::ComboBox::arrowColourId, 0xff000000 },
        { combo, juce::ComboBox::textColourId, 0xff000000 },
        { combo, juce::PopupMenu::backgroundColourId, 0xffffffff },
        { combo, juce::PopupMenu::textColourId, 0xff000000 },
        { combo, juce::PopupMenu::highlightedTextColourId, 0xffffffff },
        { combo, juce::PopupMenu::highlightedBackgroundColourId, 0x26000000 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.lookAndFeel.findColour (c.colourId).getARGB(), c.argb) << std::hex << c.colourId;

    // A component without colours of its own takes them from its look-and-feel.
    juce::ComboBox box;
    box.setLookAndFeel (&combo);
    // The box has no colour of its own set, so the colour comes from combo.
    EXPECT_EQ (box.findColour (juce::ComboBox::textColourId).getARGB(), 0xff000000u);
    box.setLookAndFeel (nullptr);
}

TEST (LookAndFeels, DotKnobPutsItsDotJustOutsideTheValueRadius)
{
    DotKnobLookAndFeel lookAndFeel;
    const juce::Point<float> centre (26.5f, 26.5f);
    const float distance = 14.2f; // R + 1 with R = 33 / 2.5

    // sliderPos 0, 0.5 and 1 with the default 288-degree sweep.
    const juce::Point<float> directions[] = { { -0.588f, 0.809f }, { 0.0f, -1.0f }, { 0.588f, 0.809f } };
    const float positions[] = { 0.0f, 0.5f, 1.0f };

    for (int i = 0; i < 3; ++i)
    {
        const auto image = drawKnob (lookAndFeel, 53, positions[i]);
        const auto dot = centre + directions[i] * distance;
        EXPECT_EQ (argbAt (image, dot.x, dot.y), 0xffffffffu) << "sliderPos " << positions[i];

        // The other positions show the plain disc.
        const auto other = centre + directions[(i + 1) % 3] * distance;
        EXPECT_EQ (argbAt (image, other.x, other.y), knobBlue) << "sliderPos " << positions[i];
        EXPECT_EQ (argbAt (image, centre.x, centre.y), knobBlue);
    }

    // Dot 10.6 across: 5 pixels from its centre is still dot, 7 is disc.
    const auto top = drawKnob (lookAndFeel, 53, 0.5f);
    // At position 0.5 the dot centre is at y = 26.5 − 14.2 = 12.3, and its radius is 5.3.
    EXPECT_EQ (argbAt (top, 26.5f, 12.3f + 4.5f), 0xffffffffu);
    EXPECT_EQ (argbAt (top, 26.5f, 12.3f + 7.0f), knobBlue);

    // The white ring on (1, 1, 51, 51) closes the disc.
    EXPECT_GT (juce::Colour (argbAt (top, 26.5f, 0.5f)).getAlpha(), 0);
    // The corner lies outside the ring and must stay untouched.
    EXPECT_EQ (argbAt (top, 0.5f, 0.5f), 0u);
}

TEST (LookAndFeels, LargeKnobPutsItsDotOnTheArcRadius)
{
    LargeKnobLookAndFeel lookAndFeel;
    // A 145-pixel image puts the centre at (72.5, 72.5).
    const auto image = drawKnob (lookAndFeel, 145, 0.5f);

    // R = 125 / 2.2, L = 8, A = R - 4 = 52.818; the dot is 16 across.
    EXPECT_EQ (argbAt (image, 72.5f, 72.5f - 52.818f), 0xffffffffu);
    // 7 below the dot centre is inside its radius of 8; 9.5 below is outside it.
    EXPECT_EQ (argbAt (image, 72.5f, 72.5f - 52.818f + 7.0f), 0xffffffffu);
    EXPECT_EQ (argbAt (image, 72.5f, 72.5f - 52.818f + 9.5f), knobBlue);
    EXPECT_EQ (argbAt (image, 72.5f, 72.5f), knobBlue);
}

TEST (LookAndFeels, KnobArcsAreInvisibleAndDisabledKnobsLookTheSame)
{
    DotKnobLookAndFeel dot;
    LargeKnobLookAndFeel large;

    // Both looks are drawn at three positions, enabled and disabled, and must match pixel for
    // pixel.
    for (auto* lookAndFeel : { static_cast<juce::LookAndFeel_V4*> (&dot), static_cast<juce::LookAndFeel_V4*> (&large) })
        for (float position : { 0.0f, 0.3f, 1.0f })
            EXPECT_TRUE (sameImages (drawKnob (*lookAndFeel, 60, position, true), drawKnob (*lookAndFeel, 60, position, false)));
}

TEST (LookAndFeels, HorizontalSliderDrawsThinTracksAndA15PixelDot)
{
    HorizontalSliderLookAndFeel lookAndFeel;
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setLookAndFeel (&lookAndFeel);
    slider.setRange (0.0, 1.0);
    slider.setBounds (0, 0, 145, 15);

    // The thumb radius narrows the slider area to x 15..130.
    EXPECT_EQ (lookAndFeel.getSliderLayout (slider).sliderBounds, juce::Rectangle<int> (15, 0, 115, 15));

    slider.setValue (0.0);
    auto image = slider.createComponentSnapshot (slider.getLocalBounds());
    // At value 0 the thumb is centred at x 15, so x 21 still falls inside the 15-pixel dot.
    EXPECT_EQ (argbAt (image, 15.0f, 7.0f), 0xffffffffu);
    EXPECT_EQ (argbAt (image, 21.0f, 7.0f), 0xffffffffu);
    // Right of the thumb the grey background track shows; rows 5 and 9 must stay empty.
    EXPECT_EQ (argbAt (image, 100.0f, 7.0f), 0xff8a8a8au);
    EXPECT_EQ (argbAt (image, 100.0f, 5.0f), 0u) << "the track is 2 pixels thick";
    EXPECT_EQ (argbAt (image, 100.0f, 9.0f), 0u);

    slider.setValue (1.0);
    image = slider.createComponentSnapshot (slider.getLocalBounds());
    // At value 1 the thumb sits at x 130, and the track to its left is drawn white.
    EXPECT_EQ (argbAt (image, 130.0f, 7.0f), 0xffffffffu);
    EXPECT_EQ (argbAt (image, 60.0f, 7.0f), 0xffffffffu) << "white value track";
    EXPECT_EQ (argbAt (image, 60.0f, 5.0f), 0u);

    juce::Slider tiny;
    tiny.setBounds (0, 0, 40, 8);
    // The radius stays 15 whatever the slider's size.
    EXPECT_EQ (lookAndFeel.getSliderThumbRadius (tiny), 15);
    slider.setLookAndFeel (nullptr);
}

TEST (LookAndFeels, TransparentButtonDrawsNothingInAnyState)
{
    TransparentButton button ("pageNav");
    EXPECT_EQ (button.getName(), "pageNav");
    button.setBounds (0, 0, 40, 20);
    button.setClickingTogglesState (true);

    // Three states times two toggle values give six snapshots.
    for (auto state : { juce::Button::buttonNormal, juce::Button::buttonOver, juce::Button::buttonDown })
    {
        for (bool toggled : { false, true })
        {
            button.setState (state);
            button.setToggleState (toggled, juce::dontSendNotification);
            const auto image = button.createComponentSnapshot (button.getLocalBounds());
            for (int y = 0; y < 20; ++y)
                for (int x = 0; x < 40; ++x)
                    ASSERT_EQ (image.getPixelAt (x, y).getARGB(), 0u);
        }
    }
}
