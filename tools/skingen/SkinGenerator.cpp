// Draws the editor's page backgrounds, 1600 x 800 (twice the window), as opaque PNGs.
// Panels and captions sit where the editor places its controls; the areas under
// knobs, sliders and labels stay plain.

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
using juce::Colour;
using juce::Rectangle;

struct Palette
{
    Colour top, bottom, glow, panelFill, line, caption, subtitle;
};

const Palette frontPalette { Colour (0xff06305e), Colour (0xff021d3d), Colour (0xff0c4687),
                             Colour (0x2a000000), Colour (0xf0ffffff), Colour (0xffffffff), Colour (0xffb8cbe4) };

const Palette advancedPalette { Colour (0xff282a2d), Colour (0xff191a1c), Colour (0xff35373b),
                                Colour (0x2a000000), Colour (0xf0ffffff), Colour (0xffffffff), Colour (0xffc4c6ca) };

struct Panel
{
    Rectangle<float> bounds;
    juce::String caption;
};

// The text is laid out at the origin and turned into outline geometry. Callers can then scale it
// to any box instead of choosing a font size.
juce::Path textPath (const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    juce::Path path;
    glyphs.createPath (path);
    return path;
}

// Scales the ink of a text to the area's height (or width, if that binds first).
juce::Path fittedText (const juce::Font& font, float kerning, const juce::String& text,
                       Rectangle<float> area, juce::Justification justification)
{
    auto path = textPath (font.withExtraKerningFactor (kerning), text);
    // Because proportions are preserved, the ink is scaled uniformly until it meets the box's
    // height or width, whichever limits first. The justification then places it in the remaining
    // space.
    path.applyTransform (path.getTransformToScaleToFit (area, true, justification));
    return path;
}

void drawBackground (juce::Graphics& g, const Palette& palette)
{
    // Both pages fill the same 1600 x 800 area with three layers: a vertical gradient, then a
    // glow, then a darkening. Each layer covers the whole image.
    const Rectangle<float> area (0.0f, 0.0f, 1600.0f, 800.0f);
    g.setGradientFill ({ palette.top, 0.0f, 0.0f, palette.bottom, 0.0f, 800.0f, false });
    g.fillRect (area);

    const juce::Point<float> centre (800.0f, 430.0f);
    // The glow is a radial gradient centred at (800, 430). It goes from 55% glow colour at the
    // centre to fully transparent at a radius of 620 px.
    g.setGradientFill ({ palette.glow.withAlpha (0.55f), centre, palette.glow.withAlpha (0.0f), centre.translated (620.0f, 0.0f), true });
    g.fillRect (area);

    // This vignette is transparent at the centre and reaches the darkest colour at (-120, -140),
    // about 1082 px away. The corners therefore darken most, but none reaches full strength: the
    // top-left corner is about 908 px from the centre.
    g.setGradientFill ({ Colour (0x00000000), centre, Colour (0x66000000), { -120.0f, -140.0f }, true });
    g.fillRect (area);
}

// The caller passes captionTop because the two pages put their panel captions at different
// heights.
void drawPanel (juce::Graphics& g, const juce::Font& font, const Palette& palette, const Panel& panel, float captionTop)
{
    g.setColour (palette.panelFill);
    g.fillRoundedRectangle (panel.bounds, 18.0f);
    g.setColour (palette.line);
    // Insetting by 1.5 px with a 3 px stroke puts the stroke's outer edge exactly on the panel
    // bounds, so the outline stays inside the fill.
    g.drawRoundedRectangle (panel.bounds.reduced (1.5f), 18.0f, 3.0f);

    // The caption box is inset 20 px on each side and is 20 px tall. For a 238-wide panel that
    // gives 198 x 20.
    const Rectangle<float> captionArea (panel.bounds.getX() + 20.0f, captionTop, panel.bounds.getWidth() - 40.0f, 20.0f);
    g.setColour (palette.caption);
    g.fillPath (fittedText (font, 0.22f, panel.caption, captionArea, juce::Justification::centred));
}

void drawTitle (juce::Graphics& g, const juce::Font& font, const Palette& palette,
                Rectangle<float> titleArea, Rectangle<float> subtitleArea)
{
    g.setColour (palette.line);
    // The title is stroked as an outline, not filled, and uses mitered corners.
    g.strokePath (fittedText (font, 0.14f, "VELMORA", titleArea, juce::Justification::centred),
                  juce::PathStrokeType (2.5f, juce::PathStrokeType::mitered));

    g.setColour (palette.subtitle);
    g.fillPath (fittedText (font, 0.45f, "ROOM REVERB", subtitleArea, juce::Justification::centred));
}

// Caption of the page button: text plus a triangle pointing to the other page.
void drawPageCaption (juce::Graphics& g, const juce::Font& font, const Palette& palette,
                      const juce::String& text, Rectangle<float> area, bool pointsRight)
{
    const float triangleWidth = 22.0f;
    const float gap = 14.0f;
    auto textArea = area;
    // removeFromRight and removeFromLeft shrink textArea and return the strip they cut off. The
    // second call then trims the gap. For the 245-wide front caption this leaves 22 px of
    // triangle, 14 px of gap and 209 px of text.
    const auto triangleArea = pointsRight ? textArea.removeFromRight (triangleWidth) : textArea.removeFromLeft (triangleWidth);
    pointsRight ? textArea.removeFromRight (gap) : textArea.removeFromLeft (gap);

    juce::Path triangle;
    // A 2 px vertical inset makes a 26 px tall area give a 22 px tall triangle.
    const auto t = triangleArea.reduced (0.0f, 2.0f);
    if (pointsRight)
        triangle.addTriangle (t.getTopLeft(), t.getBottomLeft(), { t.getRight(), t.getCentreY() });
    else
        triangle.addTriangle (t.getTopRight(), t.getBottomRight(), { t.getX(), t.getCentreY() });

    g.setColour (palette.caption);
    g.fillPath (triangle);
    // The text is justified toward the triangle's side, so the words sit right next to it.
    g.fillPath (fittedText (font, 0.06f, text, textArea,
                            pointsRight ? juce::Justification::centredRight : juce::Justification::centredLeft));
}

// Scale marks around the decay knob, over the knobs' default 288-degree sweep.
void drawDecayScale (juce::Graphics& g, const Palette& palette)
{
    // The centre is the top-left corner plus half of a 289.9 px square, which gives (799.95,
    // 443.25).
    const juce::Point<float> centre (655.0f + 289.9f * 0.5f, 298.3f + 289.9f * 0.5f);
    const auto pi = juce::MathConstants<float>::pi;
    g.setColour (palette.line.withAlpha (0.35f));

    for (int i = 0; i <= 10; ++i)
    {
        // Angles run clockwise from twelve o'clock. They start at 1.2π (216°) and step 0.16π
        // eleven times, for 1.6π in total, ending at 2.8π (144°). The 72° gap is therefore centred
        // at the bottom.
        const auto angle = 1.2f * pi + (float) i * 0.16f * pi;
        const auto inner = centre.getPointOnCircumference (160.0f, angle);
        // Ticks 0, 5 and 10 reach radius 176 and the others reach 169, so the two ends and the
        // middle stand out.
        const auto outer = centre.getPointOnCircumference (i % 5 == 0 ? 176.0f : 169.0f, angle);
        g.drawLine ({ inner, outer }, 2.0f);
    }
}

juce::Image frontPage (const juce::Font& font)
{
    // The image starts cleared. drawBackground then covers it entirely, so any transparency in the
    // result comes only from the palette's colours.
    juce::Image image (juce::Image::ARGB, 1600, 800, true);
    juce::Graphics g (image);
    const auto& palette = frontPalette;
    drawBackground (g, palette);

    // Brand mark: a ring and the maker's name.
    g.setColour (palette.subtitle);
    // The ring and the dot share the centre (42, 54).
    g.drawEllipse (31.5f, 43.5f, 21.0f, 21.0f, 3.0f);
    g.fillEllipse (38.0f, 50.0f, 8.0f, 8.0f);
    g.fillPath (fittedText (font, 0.3f, "TARNWICK", { 66.0f, 42.0f, 218.0f, 24.0f }, juce::Justification::centredLeft));

    drawTitle (g, font, palette, { 484.0f, 32.0f, 631.0f, 66.0f }, { 600.0f, 112.0f, 400.0f, 17.0f });
    drawPageCaption (g, font, palette, "Advanced", { 1326.0f, 41.0f, 245.0f, 26.0f }, true);

    for (const auto& panel : { Panel { { 136.0f, 188.0f, 238.0f, 479.0f }, "FOCUS" },
                               Panel { { 1226.0f, 188.0f, 238.0f, 479.0f }, "COLOR" } })
        drawPanel (g, font, palette, panel, 212.0f);

    // The scale is drawn last, so it sits on top of the background glow.
    drawDecayScale (g, palette);
    return image;
}

juce::Image advancedPage (const juce::Font& font)
{
    juce::Image image (juce::Image::ARGB, 1600, 800, true);
    juce::Graphics g (image);
    const auto& palette = advancedPalette;
    drawBackground (g, palette);

    drawPageCaption (g, font, palette, "Dashboard", { 28.0f, 41.0f, 261.0f, 26.0f }, false);
    drawTitle (g, font, palette, { 560.0f, 30.0f, 480.0f, 46.0f }, { 660.0f, 88.0f, 280.0f, 12.0f });

    // The five panels are spaced about 272 px apart, and their captions sit at y = 150.
    for (const auto& panel : { Panel { { 135.0f, 119.0f, 238.0f, 600.0f }, "SPACE" },
                               Panel { { 408.0f, 119.0f, 238.0f, 600.0f }, "HI DAMP" },
                               Panel { { 680.0f, 119.0f, 238.0f, 600.0f }, "LO DAMP" },
                               Panel { { 952.0f, 119.0f, 239.0f, 600.0f }, "MOD" },
                               Panel { { 1225.0f, 119.0f, 238.0f, 600.0f }, "EQ" } })
        drawPanel (g, font, palette, panel, 150.0f);

    return image;
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    // A JUCE FileOutputStream appends to an existing file. Deleting first stops an older, longer
    // PNG from leaving extra bytes or having the new image added after it.
    file.deleteFile();
    juce::FileOutputStream out (file);
    // If the stream fails to open, nothing is encoded and the function returns false.
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}
} // namespace

int main (int argc, char** argv)
{
    // Exactly one argument, the resources folder, is accepted. Anything else exits with code 2.
    if (argc != 2)
    {
        std::cerr << "usage: velmora_skingen <resources folder>\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    // A relative argument is resolved against the working directory, while an absolute path is
    // used as given.
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));

    juce::MemoryBlock fontData;
    if (! folder.getChildFile ("DMSans-Regular.ttf").loadFileAsData (fontData))
    {
        std::cerr << "cannot read DMSans-Regular.ttf in " << folder.getFullPathName() << "\n";
        return 1;
    }

    // The 100 px height set below only picks the outline's starting size. fittedText rescales
    // every string to its box.
    const juce::Font font (juce::Typeface::createSystemTypefaceFor (fontData.getData(), fontData.getSize()));

    // The || short-circuits, so if page 1 fails, page 2 is not written.
    if (! writePng (frontPage (font.withHeight (100.0f)), folder.getChildFile ("Velmora Skin Page 1.png"))
        || ! writePng (advancedPage (font.withHeight (100.0f)), folder.getChildFile ("Velmora Skin Page 2.png")))
    {
        std::cerr << "cannot write the skins to " << folder.getFullPathName() << "\n";
        return 1;
    }

    return 0;
}
