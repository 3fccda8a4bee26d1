/*
 * Supplies the editor's slider, knob and combo-box looks as juce::LookAndFeel_V4 subclasses. The
 * two rotary looks share the helpers in the anonymous namespace. Each knob paints in layers: a
 * filled disc across the whole component, the value arcs, a dot at the value angle and a white
 * ring on top, so later layers cover earlier ones. The constructors only set colours. The draw
 * overrides read those colours back through the slider's findColour, so a colour set on one slider
 * wins over the look's own.
 */
#include "editor/LookAndFeels.h"

namespace
{
void setKnobColours (juce::LookAndFeel& lookAndFeel)
{
    // The arcs are still stroked, but invisible: the dot alone shows the value.
    lookAndFeel.setColour (juce::Slider::thumbColourId, juce::Colours::white);
    lookAndFeel.setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colour (0x00ffffff));
    lookAndFeel.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (0x00ffffff));
}

// Inset by one pixel on each side so the disc stays inside the component's edge and under the ring
// drawn last. It uses the component's own origin, not the x and y the slider passes in.
void fillDisc (juce::Graphics& g, juce::Colour colour, float width, float height)
{
    g.setColour (colour);
    g.fillEllipse (1.0f, 1.0f, width - 2.0f, height - 2.0f);
}

// Uses the same one-pixel inset as fillDisc, so the ring outlines the disc exactly.
void drawRing (juce::Graphics& g, float width, float height, float thickness)
{
    g.setColour (juce::Colours::white);
    g.drawEllipse (1.0f, 1.0f, width - 2.0f, height - 2.0f, thickness);
}

void strokeArcs (juce::Graphics& g, juce::Slider& slider, juce::Point<float> centre, float arcRadius,
                 float lineWidth, float startAngle, float endAngle, float valueAngle)
{
    // Both arcs share one stroke so the value arc lies exactly over the background arc.
    const juce::PathStrokeType stroke (lineWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path background;
    background.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, startAngle, endAngle, true);
    g.setColour (slider.findColour (juce::Slider::rotarySliderOutlineColourId));
    g.strokePath (background, stroke);

    // A disabled slider shows only the background arc.
    if (slider.isEnabled())
    {
        juce::Path value;
        value.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, startAngle, valueAngle, true);
        g.setColour (slider.findColour (juce::Slider::rotarySliderFillColourId));
        g.strokePath (value, stroke);
    }
}

void fillDot (juce::Graphics& g, juce::Slider& slider, juce::Point<float> centre, float distance,
              float angle, float diameter)
{
    // Slider angles are radians clockwise from twelve o'clock, while cos and sin start at three
    // o'clock. Subtracting a quarter turn lines them up, so angle 0 puts the dot straight above
    // the centre, because y grows downward.
    const auto direction = angle - juce::MathConstants<float>::halfPi;
    const juce::Point<float> at (centre.x + distance * std::cos (direction), centre.y + distance * std::sin (direction));
    g.setColour (slider.findColour (juce::Slider::thumbColourId));
    g.fillEllipse (juce::Rectangle<float> (diameter, diameter).withCentre (at));
}
} // namespace

// A grey background track sits under a white value track and a white dot.
HorizontalSliderLookAndFeel::HorizontalSliderLookAndFeel()
{
    setColour (juce::Slider::thumbColourId, juce::Colours::white);
    setColour (juce::Slider::backgroundColourId, juce::Colour::fromString ("FF8a8a8a"));
    setColour (juce::Slider::trackColourId, juce::Colours::white);
}

void HorizontalSliderLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                                    float sliderPos, float minSliderPos, float maxSliderPos,
                                                    juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // Bar styles keep the stock drawing untouched.
    if (slider.isBar())
    {
        LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }

    // LookAndFeel_V4's drawing with a fixed 2-pixel track and without the min/max pointers.
    const bool horizontal = slider.isHorizontal();
    const bool isTwoVal = style == juce::Slider::TwoValueVertical || style == juce::Slider::TwoValueHorizontal;
    const bool isThreeVal = style == juce::Slider::ThreeValueVertical || style == juce::Slider::ThreeValueHorizontal;
    const juce::PathStrokeType stroke (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    // The horizontal style runs the track across the full width at mid-height. An IO slider 145 by
    // 15 pixels gets a line from x to x + 145 at y + 7.5.
    const juce::Point<float> startPoint (horizontal ? (float) x : (float) x + (float) width * 0.5f,
                                         horizontal ? (float) y + (float) height * 0.5f : (float) (height + y));
    const juce::Point<float> endPoint (horizontal ? (float) (width + x) : startPoint.x,
                                       horizontal ? startPoint.y : (float) y);

    juce::Path backgroundTrack;
    backgroundTrack.startNewSubPath (startPoint);
    backgroundTrack.lineTo (endPoint);
    g.setColour (slider.findColour (juce::Slider::backgroundColourId));
    g.strokePath (backgroundTrack, stroke);

    juce::Point<float> minPoint, maxPoint, thumbPoint;

    // Two- and three-value styles draw between their min and max (or min and thumb) positions.
    // Single-value styles draw from the track start to sliderPos.
    if (isTwoVal || isThreeVal)
    {
        minPoint = { horizontal ? minSliderPos : (float) width * 0.5f, horizontal ? (float) height * 0.5f : minSliderPos };
        thumbPoint = { horizontal ? sliderPos : (float) width * 0.5f, horizontal ? (float) height * 0.5f : sliderPos };
        maxPoint = { horizontal ? maxSliderPos : (float) width * 0.5f, horizontal ? (float) height * 0.5f : maxSliderPos };
    }
    else
    {
        minPoint = startPoint;
        maxPoint = { horizontal ? sliderPos : (float) x + (float) width * 0.5f,
                     horizontal ? (float) y + (float) height * 0.5f : sliderPos };
    }

    juce::Path valueTrack;
    valueTrack.startNewSubPath (minPoint);
    valueTrack.lineTo (isThreeVal ? thumbPoint : maxPoint);
    g.setColour (slider.findColour (juce::Slider::trackColourId));
    g.strokePath (valueTrack, stroke);

    // Two-value sliders get no dot. Three-value ones put it at the thumb, and all others at the
    // end of the value track.
    if (! isTwoVal)
    {
        const auto thumbWidth = (float) getSliderThumbRadius (slider);
        g.setColour (slider.findColour (juce::Slider::thumbColourId));
        g.fillEllipse (juce::Rectangle<float> (thumbWidth, thumbWidth).withCentre (isThreeVal ? thumbPoint : maxPoint));
    }
}

// This 15 is used above as the dot's full width, not as a radius.
int HorizontalSliderLookAndFeel::getSliderThumbRadius (juce::Slider&)
{
    return 15;
}

// The factors scale with the component width: at 53 pixels the arc sits 5.3 pixels further in and
// the dot is 10.6 pixels wide.
DotKnobLookAndFeel::DotKnobLookAndFeel()
    : knobColour (juce::Colour::fromString ("FF004aad")),
      outlineThickness (1.0f),
      arcInsetFactor (0.1f),
      thumbSizeFactor (0.2f)
{
    setKnobColours (*this);
}

void DotKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                           float sliderPos, float rotaryStartAngle, float rotaryEndAngle,
                                           juce::Slider& slider)
{
    const auto w = (float) width;
    const auto h = (float) height;
    fillDisc (g, knobColour, w, h);

    // Arcs and dot use bounds 10 pixels in from each edge. For a 53-pixel knob with x = y = 0 this
    // gives bounds 33 square, centre 26.5, radius 13.2, line width 6.6 and arc radius 13.2 - 5.3 =
    // 7.9, with the dot 14.2 from the centre.
    const auto bounds = juce::Rectangle<int> (x, y, width, height).toFloat().reduced (10.0f);
    const auto centre = bounds.getCentre();
    const auto radius = juce::jmin (bounds.getWidth(), bounds.getHeight()) / 2.5f;
    // sliderPos is the 0..1 proportion, so 0.5 lands halfway between the start and end angles.
    const auto toAngle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    const auto lineWidth = juce::jmin (radius * 0.5f, 8.0f);
    // The arc is inset by a fraction of the full width rather than the line width, which keeps it
    // apart from the dot drawn at radius + 1.
    const auto arcRadius = radius - w * arcInsetFactor;

    strokeArcs (g, slider, centre, arcRadius, lineWidth, rotaryStartAngle, rotaryEndAngle, toAngle);
    fillDot (g, slider, centre, radius + 1.0f, toAngle, w * thumbSizeFactor);
    drawRing (g, w, h, outlineThickness);
}

LargeKnobLookAndFeel::LargeKnobLookAndFeel()
{
    setKnobColours (*this);
}

void LargeKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                             float sliderPos, float rotaryStartAngle, float rotaryEndAngle,
                                             juce::Slider& slider)
{
    const auto w = (float) width;
    const auto h = (float) height;
    // Same layering as DotKnobLookAndFeel, but with a larger radius, arcs centred on their own
    // line and the dot riding on the arc.
    fillDisc (g, juce::Colour::fromString ("FF004aad"), w, h);

    const auto bounds = juce::Rectangle<int> (x, y, width, height).toFloat().reduced (10.0f);
    const auto centre = bounds.getCentre();
    // For the 145-pixel decay knob: bounds 125, radius about 56.8, line width capped at 8, arc
    // radius about 52.8, and a dot 16 pixels wide.
    const auto radius = juce::jmin (bounds.getWidth(), bounds.getHeight()) / 2.2f;
    const auto toAngle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    const auto lineWidth = juce::jmin (radius * 0.5f, 8.0f);
    const auto arcRadius = radius - lineWidth * 0.5f;

    strokeArcs (g, slider, centre, arcRadius, lineWidth, rotaryStartAngle, rotaryEndAngle, toAngle);
    fillDot (g, slider, centre, arcRadius, toAngle, lineWidth * 2.0f);
    drawRing (g, w, h, 1.0f);
}

// The outline and the highlighted-item background are translucent black, so they darken the white
// rather than replace it. Highlighted text turns white on that darker row.
WhiteComboLAF::WhiteComboLAF()
{
    setColour (juce::ComboBox::backgroundColourId, juce::Colours::white);
    setColour (juce::ComboBox::outlineColourId, juce::Colour (0x40000000));
    setColour (juce::ComboBox::arrowColourId, juce::Colours::black);
    setColour (juce::ComboBox::textColourId, juce::Colours::black);
    setColour (juce::PopupMenu::backgroundColourId, juce::Colours::white);
    setColour (juce::PopupMenu::textColourId, juce::Colours::black);
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colours::white);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0x26000000));
}
