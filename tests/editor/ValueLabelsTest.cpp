/*
 * Tests how a text label and a slider are tied to one parameter. Typed text is parsed, clamped and
 * committed to the parameter and the slider as one host gesture, and the typed text stays on the
 * label until the message loop turns, when the name comes back. Cancelled or interrupted edits
 * commit nothing. The label shows the value only while the slider is held, and every label must
 * paint its whole text at any value in its range. The helpers open and confirm a label's editor
 * and record each glyph a paint really draws, so the painted text can be checked against the font.
 */
#include "EditorSupport.h"
#include "editor/ValueLabels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// Opens the label's editor and hands it back. It throws rather than return a null reference, so a
// label that refuses to edit fails the test plainly instead of crashing it.
juce::TextEditor& openLabelEditor (juce::Label& label)
{
    label.showEditor();
    auto* textEditor = label.getCurrentTextEditor();
    if (textEditor == nullptr)
        throw std::logic_error ("the label did not open its editor");
    return *textEditor;
}

// Return and Escape reach the label through the editor's posted messages.
void pressKey (juce::Label& label, int keyCode)
{
    label.getCurrentTextEditor()->keyPressed (juce::KeyPress (keyCode));
    // Until the posted messages are delivered, the label has not yet acted on the key, so checks
    // made right after this call see the result.
    pumpMessages();
}

// A click outside the label confirms at once.
void clickElsewhere (juce::Label& label)
{
    // The call goes through the Component interface, and virtual dispatch still reaches the
    // label's own handling of a click outside it.
    static_cast<juce::Component&> (label).inputAttemptWhenModal();
}

void typeAndConfirm (juce::Label& label, const juce::String& text)
{
    // The text is put into the editor without a change message, so only the confirming click below
    // commits it.
    openLabelEditor (label).setText (text, false);
    clickElsewhere (label);
}

// What a paint really draws: each glyph with the font and place it is drawn at.
struct GlyphRecorder : juce::LowLevelGraphicsSoftwareRenderer
{
    using LowLevelGraphicsSoftwareRenderer::LowLevelGraphicsSoftwareRenderer;

    // Records the glyph number, then adds the outline's bounds to ink. The outline is scaled to
    // the font height (and its horizontal scale) and then placed by the glyph's own transform, so
    // ink ends up as the extent actually covered. The glyph is still drawn normally afterwards.
    void drawGlyph (int number, const juce::AffineTransform& at) override
    {
        numbers.push_back (number);
        juce::Path outline;
        getFont().getTypefacePtr()->getOutlineForGlyph (number, outline);
        const auto height = getFont().getHeight();
        ink = ink.getUnion (outline.getBoundsTransformed (
            juce::AffineTransform::scale (height * getFont().getHorizontalScale(), height).followedBy (at)));
        LowLevelGraphicsSoftwareRenderer::drawGlyph (number, at);
    }

    // Glyph numbers in the order the paint issued them.
    std::vector<int> numbers;
    // Union of every drawn glyph's bounds, in label coordinates.
    juce::Rectangle<float> ink;
};

// Paints the label as its window does: every glyph of its text must be drawn,
// none cut off or replaced by an ellipsis, and all of the ink inside the label.
void expectDrawnWhole (juce::Label& label)
{
    const auto text = label.getText();
    SCOPED_TRACE ("\"" + text + "\"");

    // The image is exactly the label's size, so it holds whatever the paint produces within the
    // label.
    juce::Image image (juce::Image::ARGB, label.getWidth(), label.getHeight(), true);
    GlyphRecorder recorder (image);
    {
        juce::Graphics g (recorder);
        // Passing false paints directly rather than from any cached image, so every glyph goes
        // through drawGlyph.
        label.paintEntireComponent (g, false);
    }

    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    // The expected list takes the font's glyph for each character index and skips whitespace. An
    // ellipsis, a dropped character or a substituted glyph all make the two lists differ.
    label.getFont().getGlyphPositions (text, glyphs, offsets);
    std::vector<int> expected;
    for (int i = 0; i < text.length(); ++i)
        if (! juce::CharacterFunctions::isWhitespace (text[i]))
            expected.push_back (glyphs[i]);

    EXPECT_EQ (recorder.numbers, expected);
    // Only the horizontal extent is checked: the ink must start at or after 0 and end within the
    // label's width.
    EXPECT_GE (recorder.ink.getX(), 0.0f);
    EXPECT_LE (recorder.ink.getRight(), (float) label.getWidth());
}

// The value of minimum..maximum whose text is widest in the font: each whole
// part with the widest two-digit ending, and every value next to the ends,
// where not every ending is in range.
double widestValue (const juce::Font& font, double minimum, double maximum, const juce::String& suffix)
{
    // Width of the text exactly as the label shows it, with two decimals and the suffix.
    const auto width = [&] (double v) { return font.getStringWidthFloat (valueText (v, 2, suffix)); };

    // Finds the two-digit ending drawn widest. A later ending replaces the current one only when
    // it is strictly wider, so ties keep the smaller ending.
    double ending = 0.0;
    for (int hundredths = 1; hundredths < 100; ++hundredths)
        if (width (hundredths / 100.0) > width (ending))
            ending = hundredths / 100.0;

    auto widest = minimum;
    const auto consider = [&] (double v)
    {
        if (v >= minimum && v <= maximum && width (v) > width (widest))
            widest = v;
    };
    // Tries each whole number from floor(minimum) to ceil(maximum), with the widest ending both
    // below and above it. consider drops any value outside the range.
    for (auto whole = std::floor (minimum); whole <= std::ceil (maximum); whole += 1.0)
    {
        consider (whole - ending);
        consider (whole + ending);
    }
    // Near each end the widest ending can fall outside the range, so every hundredth within one
    // unit of either end is also tried. With 0..250, for example, that covers 0.00 to 1.00 and
    // 249.00 to 250.00.
    for (int hundredths = 0; hundredths <= 100; ++hundredths)
    {
        consider (minimum + hundredths / 100.0);
        consider (maximum - hundredths / 100.0);
    }
    return widest;
}
} // namespace

TEST (ValueLabels, ValueTextHasTwoDecimalsAndTheSuffix)
{
    // Rounds to the given number of decimals: 12.3456 becomes "12.35", and whole values still get
    // ".00".
    EXPECT_EQ (valueText (12.3456, 2, " ms"), "12.35 ms");
    EXPECT_EQ (valueText (250.0, 2, " ms"), "250.00 ms");
    EXPECT_EQ (valueText (-6.0, 2, " dB"), "-6.00 dB");
    EXPECT_EQ (valueText (20000.0, 2, " Hz"), "20000.00 Hz");
    EXPECT_EQ (valueText (0.5, 2, " x"), "0.50 x");
}

TEST (ValueLabels, TypedEntriesCommitTheClampedNumber)
{
    // The expected values define the parse. A comma or letter between digits is passed over ("1,5"
    // gives 15, "1e3" gives 13). A second point or a later minus ends the number ("3.2.1" gives
    // 3.2, "5-3" gives 5). Text with no number gives 0. The result is then clamped to the range:
    // "300" becomes 250, "-30" becomes -24 and "8k" becomes 1000.
    const struct
    {
        const char* parameterID;
        juce::String typed;
        float committed;
    } cases[] = {
        { ID::preDelay, "12.5 ms", 12.5f },
        { ID::preDelay, "1,5", 15.0f },
        { ID::preDelay, "1e3", 13.0f },
        { ID::preDelay, "3.2.1", 3.2f },
        { ID::preDelay, "5-3", 5.0f },
        { ID::preDelay, "+7", 7.0f },
        { ID::preDelay, " 42 ", 42.0f },
        { ID::preDelay, "300", 250.0f },
        { ID::preDelay, "-4", 0.0f },
        { ID::preDelay, "abc", 0.0f },
        { ID::preDelay, "", 0.0f },
        { ID::preDelay, "1" + juce::String::repeatedString ("0", 60), 250.0f }, // beyond any float
        { ID::preDelay, "-" + juce::String::repeatedString ("9", 400), 0.0f },  // reads as -infinity
        { ID::inputGain, "-30", -24.0f },
        { ID::inputGain, "-6 dB", -6.0f },
        { ID::decay, "0.05", 0.1f },
        { ID::dampingHiFreq, "8k", 1000.0f },
        { ID::eqHiCut, "15000 Hz", 15000.0f },
        { ID::mix, "55.55 %", 55.55f },
    };

    OpenEditor open;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.parameterID) + " <- \"" + c.typed + "\"");
        // Start away from the expected value so that every commit is a change.
        auto& parameter = open.parameter (c.parameterID);
        // Starts at the end of the normalised range away from the target. For example, 12.5 ms of
        // 0..250 is 0.05, so the test starts from 1.0.
        parameter.setValueNotifyingHost (parameter.convertTo0to1 (c.committed) > 0.5f ? 0.0f : 1.0f);

        // The spy is made after the starting value is set, so that set is not among the gestures
        // it counts.
        HostSpy host (open.processor);
        auto& label = open.label (c.parameterID);
        // The label's resting text, before the editor opens, which it must show again after the
        // commit.
        const auto displayName = label.getText();
        typeAndConfirm (label, c.typed);

        // The tolerance scales with the range. For preDelay's 250 ms span it is 0.0025.
        const auto tolerance = 1.0e-5f * parameter.getNormalisableRange().getRange().getLength();
        EXPECT_NEAR (open.value (c.parameterID), c.committed, tolerance);
        EXPECT_NEAR (open.slider (c.parameterID).getValue(), c.committed, tolerance);
        // The commit must reach the host as exactly one gesture.
        EXPECT_EQ (host.gestures(), 1);

        // The confirmed text stays until the next turn of the message loop.
        EXPECT_EQ (label.getText(), c.typed);
        pumpMessages();
        // One turn of the message loop restores the name.
        EXPECT_EQ (label.getText(), displayName);
    }
}

TEST (ValueLabels, EditorOpensWithTheValueAllSelectedAndConfirmingItKeepsTheRoundedValue)
{
    OpenEditor open;
    auto& parameter = open.parameter (ID::preDelay);
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (12.3456f));

    auto& label = open.label (ID::preDelay);
    auto& textEditor = openLabelEditor (label);
    // The editor opens on the value rounded to two decimals with the suffix, not on the raw
    // 12.3456.
    EXPECT_EQ (textEditor.getText(), "12.35 ms");
    // All 8 characters of "12.35 ms" are selected, so typing replaces the whole value.
    EXPECT_EQ (textEditor.getHighlightedRegion(), juce::Range<int> (0, 8));
    // While the editor is open, the label's own text stays the name.
    EXPECT_EQ (label.getText(), "PreDelay");

    HostSpy host (open.processor);
    // Confirming unchanged text commits the rounded 12.35 as a real change, counted as one
    // gesture.
    pressKey (label, juce::KeyPress::returnKey);
    EXPECT_NEAR (open.value (ID::preDelay), 12.35f, 1.0e-4f);
    EXPECT_EQ (host.gestures(), 1);
    EXPECT_EQ (label.getText(), "PreDelay");
}

TEST (ValueLabels, CancelledOrInterruptedEntriesCommitNothing)
{
    OpenEditor open;
    auto& parameter = open.parameter (ID::decay);
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (2.5f));
    auto& label = open.label (ID::decay);

    // Four ways an edit ends without confirming: Escape; the label's text being set directly;
    // hideEditor with true, which discards the editor's contents; and the slider's drag ending.
    const std::function<void()> cancels[] = {
        [&] { pressKey (label, juce::KeyPress::escapeKey); },
        [&] { label.setText ("Decay", juce::dontSendNotification); },
        [&] { label.hideEditor (true); },
        [&] { open.slider (ID::decay).onDragEnd(); },
    };

    for (const auto& cancel : cancels)
    {
        HostSpy host (open.processor);
        // Each round types "4", which differs from 2.5, so any commit would show up in the value.
        openLabelEditor (label).setText ("4", false);
        cancel();

        EXPECT_EQ (label.getCurrentTextEditor(), nullptr);
        EXPECT_FLOAT_EQ (open.value (ID::decay), 2.5f);
        EXPECT_EQ (host.gestures(), 0);
        EXPECT_EQ (label.getText(), "Decay");
    }
}

TEST (ValueLabels, MissingParameterStillMovesTheSliderAndResetsTheLabel)
{
    OpenEditor open;
    HostSpy host (open.processor);
    juce::Slider slider;
    slider.setRange (0.0, 10.0);
    juce::Label label;
    label.setText ("Ghost", juce::dontSendNotification);
    // The parameter ID matches nothing in the tree, so only the slider and the 0..10 range passed
    // here can take the commit.
    installValueLabel (slider, label, open.processor.apvts, "noSuchParameter", "Ghost", 0.0, 10.0, " x", 2);

    typeAndConfirm (label, "12");
    // 12 is clamped by the range given to installValueLabel, not by the slider's own range.
    EXPECT_EQ (slider.getValue(), 10.0);
    // With no parameter found, nothing reaches the host.
    EXPECT_TRUE (host.begins.empty());
    EXPECT_TRUE (host.changes.empty());
    pumpMessages();
    EXPECT_EQ (label.getText(), "Ghost");
}

TEST (ValueLabels, ResetAfterACommitLeavesADestroyedLabelAlone)
{
    OpenEditor open;
    juce::Slider slider;
    auto label = std::make_unique<juce::Label>();
    label->setText ("Old", juce::dontSendNotification);
    installValueLabel (slider, *label, open.processor.apvts, ID::preDelay, "Old", 0.0, 250.0, " ms", 2);
    typeAndConfirm (*label, "10");

    // A new label most likely takes the freed one's place in memory.
    const auto* oldAddress = label.get();
    // The label is destroyed while its reset after the commit is still waiting in the message
    // queue.
    label.reset();
    auto successor = std::make_unique<juce::Label>();
    successor->setText ("Successor", juce::dontSendNotification);
    pumpMessages();
    // The queued reset must not write into the successor, whether or not it took the freed label's
    // address. The message only reports which case occurred.
    EXPECT_EQ (successor->getText(), "Successor") << (successor.get() == oldAddress ? "at the old address" : "elsewhere");
}

TEST (ValueLabels, ClosingTheWindowRightAfterACommitIsSafe)
{
    OpenEditor open;
    typeAndConfirm (open.label (ID::mix), "25");
    // The processor is told first, as a host closing the window would do, and then the editor is
    // destroyed before its queued reset can run.
    open.processor.editorBeingDeleted (open.editor.get());
    open.editor.reset();
    pumpMessages();
    // The commit made before the window closed still stands.
    EXPECT_NEAR (open.value (ID::mix), 25.0f, 1.0e-4f);
}

TEST (ValueLabels, LabelShowsTheValueOnlyWhileTheSliderIsDragged)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    OpenEditor open;
    open.showOnDesktop();
    auto& knob = open.slider (ID::preDelay);
    auto& label = open.label (ID::preDelay);
    const auto centre = knob.getLocalBounds().getCentre().toFloat();

    // A press and release without a move leaves the name.
    mouseDown (knob, centre);
    mouseUp (knob, centre);
    EXPECT_EQ (label.getText(), "PreDelay");

    mouseDown (knob, centre);
    mouseDrag (knob, centre.translated (0.0f, -20.0f));
    const auto firstText = label.getText();
    EXPECT_EQ (firstText, valueText (knob.getValue(), 2, " ms"));

    mouseDrag (knob, centre.translated (0.0f, -40.0f));
    EXPECT_EQ (label.getText(), valueText (knob.getValue(), 2, " ms"));
    // A further drag changes the text, so the label follows each value instead of keeping the
    // first one.
    EXPECT_NE (label.getText(), firstText);

    mouseUp (knob, centre.translated (0.0f, -40.0f));
    EXPECT_EQ (label.getText(), "PreDelay");

    // The host moves the knob; the label does not follow.
    auto& parameter = open.parameter (ID::preDelay);
    // A host change moves the knob but does not bring up the value on the label.
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (99.0f));
    EXPECT_NEAR (knob.getValue(), 99.0, 1.0e-3);
    EXPECT_EQ (label.getText(), "PreDelay");
}

TEST (ValueLabels, EveryLabelDrawsItsWholeTextOverTheWholeRange)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    const struct
    {
        int page;
        const char* parameterID;
    } controls[] = {
        { 0, ID::focusStrength }, { 0, ID::focusRecovery }, { 0, ID::preDelay }, { 0, ID::decay },
        { 0, ID::diffusion }, { 0, ID::colorAir }, { 0, ID::colorWarmth }, { 0, ID::inputGain },
        { 0, ID::mix }, { 0, ID::outputGain }, { 1, ID::roomSize }, { 1, ID::width },
        { 1, ID::dampingHiFreq }, { 1, ID::dampingHiMult }, { 1, ID::dampingLoFreq }, { 1, ID::dampingLoMult },
        { 1, ID::modRate }, { 1, ID::modDepth }, { 1, ID::eqHiCut }, { 1, ID::eqLoCut },
    };

    OpenEditor open;
    open.showOnDesktop();

    for (const auto& c : controls)
    {
        SCOPED_TRACE (c.parameterID);
        open.editor->setPage (c.page);
        auto& slider = open.slider (c.parameterID);
        auto& label = open.label (c.parameterID);
        const auto name = label.getText();
        const auto suffix = slider.getTextValueSuffix();
        const auto centre = slider.getLocalBounds().getCentre().toFloat();

        expectDrawnWhole (label);

        // Held down, the slider shows each value it is moved to; from the middle, each end is a move.
        slider.setValue ((slider.getMinimum() + slider.getMaximum()) / 2.0, juce::sendNotificationSync);
        mouseDown (slider, centre);
        // Checks both ends, and the value whose text is widest in the label's font, since a range
        // end need not be the widest string.
        for (auto v : { slider.getMinimum(), slider.getMaximum(),
                        widestValue (label.getFont(), slider.getMinimum(), slider.getMaximum(), suffix) })
        {
            slider.setValue (v, juce::sendNotificationSync);
            EXPECT_EQ (label.getText(), valueText (v, 2, suffix));
            expectDrawnWhole (label);
        }
        mouseUp (slider, centre);
        // Releasing the slider brings the name back.
        EXPECT_EQ (label.getText(), name);
    }
}
