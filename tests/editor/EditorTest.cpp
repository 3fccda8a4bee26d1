/*
 * Tests the plugin editor through OpenEditor. They cover the fixed layout of every control, how
 * each control is set up and bound to its parameter, the algorithm menu, and how the page follows
 * the page parameter whether it is set from the message thread, another thread or a click. They
 * also cover teardown while a popup menu is open and repeated opening and closing. Tests that need
 * a real window skip themselves when hasDisplay is false, and each one builds its own processor.
 */
#include "EditorSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
// The sliders of page 0; expectPage wants all of them and their labels visible only on that page.
const char* const frontIDs[] = { ID::focusStrength, ID::focusRecovery, ID::preDelay, ID::decay, ID::diffusion,
                                 ID::colorAir, ID::colorWarmth, ID::inputGain, ID::mix, ID::outputGain };
// The sliders of the other page, visible only when the page is not 0.
const char* const advancedIDs[] = { ID::roomSize, ID::width, ID::dampingHiFreq, ID::dampingHiMult, ID::dampingLoFreq,
                                    ID::dampingLoMult, ID::modRate, ID::modDepth, ID::eqHiCut, ID::eqLoCut };

void setPageParameter (OpenEditor& open, float page)
{
    auto& parameter = open.parameter (ID::pageNum);
    // The host-facing value is normalised, so the page number is converted through the parameter's
    // range first.
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (page));
}

// Checks every listed control, the menu, the page button and one skin pixel against the page
// given, which is 0 for the front and anything else for the back.
void expectPage (const OpenEditor& open, int page)
{
    const bool front = page == 0;
    for (auto* id : frontIDs)
    {
        EXPECT_EQ (open.slider (id).isVisible(), front) << id;
        EXPECT_EQ (open.label (id).isVisible(), front) << id;
    }
    for (auto* id : advancedIDs)
    {
        EXPECT_EQ (open.slider (id).isVisible(), ! front) << id;
        EXPECT_EQ (open.label (id).isVisible(), ! front) << id;
    }
    EXPECT_EQ (open.algorithmBox().isVisible(), front);
    EXPECT_TRUE (open.pageButton().isVisible());
    // The page button stays visible but moves between the two corners.
    EXPECT_EQ (open.pageButton().getBounds(), front ? juce::Rectangle<int> (655, 13, 136, 29)
                                                    : juce::Rectangle<int> (10, 13, 144, 29));

    // The skin behind the controls: dark blue in front, near-grey behind.
    const auto skin = open.editor->createComponentSnapshot ({ 20, 200, 1, 1 }).getPixelAt (0, 0);
    // On the front page blue must exceed red by more than 30; on the back they may differ by at
    // most 12.
    if (front)
        EXPECT_GT (skin.getBlue(), skin.getRed() + 30);
    else
        EXPECT_LE (std::abs (skin.getBlue() - skin.getRed()), 12);
}
} // namespace

TEST (Editor, EveryControlSitsAtItsHalvedSkinPosition)
{
    OpenEditor open;
    // The editor is a fixed 800 by 400.
    EXPECT_EQ (open.editor->getBounds(), juce::Rectangle<int> (0, 0, 800, 400));
    EXPECT_FALSE (open.editor->isResizable());

    const struct
    {
        const char* parameterID;
        juce::Rectangle<int> slider, label;
    } cases[] = {
        { ID::focusStrength, { 100, 147, 53, 53 }, { 77, 206, 100, 16 } },
        { ID::focusRecovery, { 100, 241, 53, 53 }, { 77, 300, 100, 16 } },
        { ID::preDelay, { 251, 241, 53, 53 }, { 228, 300, 100, 16 } },
        { ID::decay, { 328, 149, 145, 145 }, { 350, 300, 100, 16 } },
        { ID::diffusion, { 495, 241, 53, 53 }, { 472, 300, 100, 16 } },
        { ID::colorAir, { 646, 147, 53, 53 }, { 623, 206, 100, 16 } },
        { ID::colorWarmth, { 646, 241, 53, 53 }, { 623, 300, 100, 16 } },
        { ID::inputGain, { 95, 354, 145, 15 }, { 139, 373, 59, 16 } },
        { ID::mix, { 326, 354, 145, 15 }, { 371, 373, 59, 16 } },
        { ID::outputGain, { 558, 354, 145, 15 }, { 602, 373, 59, 16 } },
        { ID::roomSize, { 101, 134, 53, 53 }, { 78, 193, 100, 16 } },
        { ID::width, { 101, 241, 53, 53 }, { 78, 300, 100, 16 } },
        { ID::dampingHiFreq, { 237, 134, 53, 53 }, { 214, 193, 100, 16 } },
        { ID::dampingHiMult, { 237, 241, 53, 53 }, { 214, 300, 100, 16 } },
        { ID::dampingLoFreq, { 373, 134, 53, 53 }, { 350, 193, 100, 16 } },
        { ID::dampingLoMult, { 373, 241, 53, 53 }, { 350, 300, 100, 16 } },
        { ID::modRate, { 510, 134, 53, 53 }, { 486, 193, 100, 16 } },
        { ID::modDepth, { 510, 241, 53, 53 }, { 486, 300, 100, 16 } },
        { ID::eqHiCut, { 646, 134, 53, 53 }, { 622, 193, 100, 16 } },
        { ID::eqLoCut, { 646, 241, 53, 53 }, { 622, 300, 100, 16 } },
    };

    // Both slider and label bounds are checked, so a moved label fails even if its slider is in
    // place.
    for (const auto& c : cases)
    {
        EXPECT_EQ (open.slider (c.parameterID).getBounds(), c.slider) << c.parameterID;
        EXPECT_EQ (open.label (c.parameterID).getBounds(), c.label) << c.parameterID;
    }
    EXPECT_EQ (open.algorithmBox().getBounds(), juce::Rectangle<int> (275, 94, 250, 40));
    EXPECT_EQ (open.pageButton().getBounds(), juce::Rectangle<int> (655, 13, 136, 29));
}

TEST (Editor, ControlsAreSetUpAndBoundToTheirParameters)
{
    OpenEditor open;

    const struct
    {
        const char* parameterID;
        const char* labelText;
    } cases[] = {
        { ID::focusStrength, "Strength" }, { ID::focusRecovery, "Recovery" }, { ID::preDelay, "PreDelay" },
        { ID::decay, "Decay" }, { ID::diffusion, "Diffuse" }, { ID::colorAir, "Air" }, { ID::colorWarmth, "Warmth" },
        { ID::roomSize, "Space Size" }, { ID::width, "Space Width" }, { ID::dampingHiFreq, "Freq" },
        { ID::dampingHiMult, "Mult" }, { ID::dampingLoFreq, "Freq" }, { ID::dampingLoMult, "Mult" },
        { ID::modRate, "Rate" }, { ID::modDepth, "Depth" }, { ID::eqHiCut, "HiCut" }, { ID::eqLoCut, "LoCut" },
        { ID::inputGain, "IN" }, { ID::mix, "MIX" }, { ID::outputGain, "OUT" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.parameterID);
        auto& slider = open.slider (c.parameterID);
        const auto id = juce::String (c.parameterID);
        // Only the three gain-row controls are horizontal sliders; every other control is a rotary
        // knob.
        const bool linear = id == ID::inputGain || id == ID::mix || id == ID::outputGain;

        EXPECT_EQ (slider.getSliderStyle(), linear ? juce::Slider::LinearHorizontal : juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::NoTextBox);
        auto& lookAndFeel = slider.getLookAndFeel();
        // Decay alone uses the large knob look.
        if (linear)
            EXPECT_NE (dynamic_cast<HorizontalSliderLookAndFeel*> (&lookAndFeel), nullptr);
        else if (id == ID::decay)
            EXPECT_NE (dynamic_cast<LargeKnobLookAndFeel*> (&lookAndFeel), nullptr);
        else
            EXPECT_NE (dynamic_cast<DotKnobLookAndFeel*> (&lookAndFeel), nullptr);

        // The binding gives the slider the parameter's continuous range and default.
        const auto& range = open.parameter (c.parameterID).getNormalisableRange();
        EXPECT_EQ (slider.getMinimum(), range.start);
        EXPECT_EQ (slider.getMaximum(), range.end);
        // An interval of 0 means the slider is continuous.
        EXPECT_EQ (slider.getInterval(), 0.0);
        // The tolerance allows for float-to-double conversion of the parameter value.
        EXPECT_NEAR (slider.getValue(), open.value (c.parameterID), 1.0e-4);
        EXPECT_TRUE (slider.isDoubleClickReturnEnabled());

        auto& label = open.label (c.parameterID);
        EXPECT_EQ (label.getText(), c.labelText);
        EXPECT_EQ (label.getJustificationType(), juce::Justification::centred);
        EXPECT_TRUE (label.isEditableOnSingleClick());
        EXPECT_TRUE (label.isEditableOnDoubleClick());
        EXPECT_FALSE (label.doesLossOfFocusDiscardChanges());
        EXPECT_EQ (label.getFont().getTypefaceName(), "DM Sans");
        EXPECT_EQ (label.getFont().getTypefaceStyle(), "Regular");
        EXPECT_FLOAT_EQ (label.getFont().getHeight(), 18.0f);
        EXPECT_FLOAT_EQ (label.getFont().getExtraKerningFactor(), 0.1f);
    }

    // These parameters exist but have no slider, so slider() throws.
    for (auto* id : { ID::earlySend, ID::earlyLvl, ID::lateLvl, ID::inHiCut, ID::inLoCut })
        EXPECT_THROW (open.slider (id), std::out_of_range) << id;

    // The step of the set-up does not survive the binding; the default does.
    auto& recovery = open.parameter (ID::focusRecovery);
    // 150.5 is not a multiple of 1, yet the slider shows it unrounded, while double-click still
    // returns to the default of 150.
    recovery.setValueNotifyingHost (recovery.convertTo0to1 (150.5f));
    EXPECT_NEAR (open.slider (ID::focusRecovery).getValue(), 150.5, 1.0e-3);
    EXPECT_NEAR (open.slider (ID::focusRecovery).getDoubleClickReturnValue(), 150.0, 1.0e-3);
}

TEST (Editor, AlgorithmMenuFollowsAndWritesTheAlgorithm)
{
    OpenEditor open;
    auto& box = open.algorithmBox();
    // The menu items are compared with the parameter's own choice list, in the same order.
    const auto& choices = dynamic_cast<juce::AudioParameterChoice&> (open.parameter (ID::verbAlgo)).choices;

    // Item IDs run from 1 to 21 because a ComboBox reserves ID 0 for no selection.
    ASSERT_EQ (box.getNumItems(), 21);
    for (int i = 0; i < 21; ++i)
    {
        EXPECT_EQ (box.getItemId (i), i + 1);
        EXPECT_EQ (box.getItemText (i), choices[i]);
    }
    EXPECT_EQ (box.getItemText (0), "Classic Room S");
    EXPECT_EQ (box.getItemText (20), "Vocal Room L");
    EXPECT_EQ (box.getJustificationType(), juce::Justification::centred);
    EXPECT_NE (dynamic_cast<WhiteComboLAF*> (&box.getLookAndFeel()), nullptr);

    // The default algorithm, choice 1, shows rather than the first item.
    EXPECT_EQ (box.getSelectedId(), 2);
    EXPECT_EQ (box.getText(), "Classic Room M");

    // The spy is attached after the editor is built, so only the changes below are counted.
    HostSpy host (open.processor);
    auto& algorithm = open.parameter (ID::verbAlgo);
    // Choice 7 selects item ID 8.
    algorithm.setValueNotifyingHost (algorithm.convertTo0to1 (7.0f));
    EXPECT_EQ (box.getSelectedId(), 8);
    // The preset the change loads comes as a complete edit of each of its 18 values.
    EXPECT_EQ (host.gestures(), 18);
    // The box updates itself silently and starts no gesture on the algorithm parameter.
    EXPECT_EQ (host.begins[algorithm.getParameterIndex()], 0) << "following the host writes nothing back";

    // Index 20 is the last choice, so the normalised value becomes 1.0.
    box.setSelectedItemIndex (20, juce::sendNotificationSync);
    EXPECT_EQ (algorithm.getValue(), 1.0f);
    // 37 gestures: the 18 from before, one for the algorithm itself, and 18 more for the preset it
    // loads.
    EXPECT_EQ (host.gestures(), 18 + 1 + 18);
    EXPECT_EQ (host.begins[algorithm.getParameterIndex()], 1);
}

TEST (Editor, OpensOnThePageThatThePageParameterHolds)
{
    {
        // This editor closes at the end of the block, before the next processor is built.
        OpenEditor open;
        expectPage (open, 0);
    }

    VelmoraAudioProcessor processor;
    auto& page = *processor.apvts.getParameter (ID::pageNum);
    // A normalised value of 1.0 is the last page.
    page.setValueNotifyingHost (1.0f);
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    EXPECT_FALSE (editor->getChildren().isEmpty());
    for (auto* child : editor->getChildren())
    {
        if (child->getName() == ID::roomSize || child->getName() == ID::preDelay)
        {
            // Only these two controls are checked: roomSize is on the back page and must show,
            // preDelay is on the front and must hide.
            EXPECT_EQ (child->isVisible(), child->getName() == ID::roomSize);
        }
    }
    // Called before the unique_ptr deletes the editor at scope end.
    processor.editorBeingDeleted (editor.get());
}

TEST (Editor, HostPageChangesFlipThePage)
{
    OpenEditor open;
    // When set on the message thread, the page flips before the call returns.
    setPageParameter (open, 1.0f);
    expectPage (open, 1);
    setPageParameter (open, 0.0f);
    expectPage (open, 0);

    // From another thread the change arrives later, on the message thread.
    std::thread automation ([&] { setPageParameter (open, 1.0f); });
    automation.join();
    // After join the change is only posted, so the message loop must run before the page shows.
    pumpMessages();
    expectPage (open, 1);

    // The editor shows whatever the parameter holds, even the same page again.
    open.editor->setPage (1);
    expectPage (open, 1);
    // The parameter still holds 1, so asking for page 5 leaves page 1 showing.
    open.editor->setPage (5);
    expectPage (open, 1);
}

TEST (Editor, ClickOnThePageCaptionFlipsThePageAsOneGesture)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    OpenEditor open;
    open.showOnDesktop();
    auto& page = open.parameter (ID::pageNum);

    // Each click toggles the page, so the expected value alternates 1, 0, 1.
    for (int expected : { 1, 0, 1 })
    {
        // A new spy each pass means gestures() counts only this click.
        HostSpy host (open.processor);
        auto& button = open.pageButton();
        const auto centre = button.getLocalBounds().getCentre().toFloat();
        mouseDown (button, centre);
        mouseUp (button, centre);

        EXPECT_EQ (page.getValue(), (float) expected);
        EXPECT_EQ (host.gestures(), 1);
        expectPage (open, expected);
    }
    EXPECT_EQ (open.pageButton().getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    EXPECT_TRUE (open.pageButton().isAlwaysOnTop());
}

TEST (Editor, ClosingWithTheAlgorithmMenuOpenClosesTheMenuFirst)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    OpenEditor open;
    open.showOnDesktop();
    auto& box = open.algorithmBox();

    // A menu goes away at once when no window of the process has the keyboard
    // focus, which on a bare X server nothing hands out: take it first.
    open.editor->getPeer()->grabFocus();
    // Waits up to 100 rounds of pumping for the focus to arrive.
    for (int attempt = 0; attempt < 100 && ! open.editor->getPeer()->isFocused(); ++attempt)
        pumpMessages();
    box.showPopup();
    pumpMessages();

    // The menu is the top-level window that is not the editor.
    juce::Component* menu = nullptr;
    // If several windows qualify, the last one in desktop order is taken.
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* c = juce::Desktop::getInstance().getComponent (i); c != open.editor.get() && c->isVisible())
            menu = c;
    ASSERT_NE (menu, nullptr);
    // An opaque white background shows the menu uses the combo's look-and-feel.
    EXPECT_EQ (menu->findColour (juce::PopupMenu::backgroundColourId).getARGB(), 0xffffffffu);

    // Records whether the menu's look-and-feel still existed when the menu went away.
    struct Watch : juce::ComponentListener
    {
        // The weak reference becomes null once the look-and-feel object is destroyed.
        juce::WeakReference<juce::LookAndFeel> lookAndFeel;
        bool hiddenWhileLookAndFeelAlive = false;
        void componentVisibilityChanged (juce::Component& c) override
        {
            if (! c.isVisible())
                hiddenWhileLookAndFeelAlive = lookAndFeel != nullptr;
        }
    } watch;
    watch.lookAndFeel = &box.getLookAndFeel();
    juce::Component::SafePointer<juce::Component> menuAlive (menu);
    menu->addComponentListener (&watch);

    // Closing the editor this way is what must hide the menu before the editor's look-and-feel
    // goes.
    open.processor.editorBeingDeleted (open.editor.get());
    open.editor.reset();

    EXPECT_TRUE (watch.hiddenWhileLookAndFeelAlive);
    // The menu may already be deleted; SafePointer is null then, and no listener is left to
    // remove.
    if (menuAlive != nullptr)
        menuAlive->removeComponentListener (&watch);
    pumpMessages();
}

TEST (Editor, OpeningAndClosingRepeatedlyLeavesNothingBehind)
{
    VelmoraAudioProcessor processor;
    // Counts windows from earlier tests, so only windows added here are compared.
    const auto windowsBefore = juce::Desktop::getInstance().getNumComponents();

    for (int i = 0; i < 10; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        if (hasDisplay())
        {
            editor->addToDesktop (0);
            editor->setVisible (true);
        }
        // Automation from another thread is still on its way when the window closes.
        auto& page = *processor.apvts.getParameter (ID::pageNum);
        // The pages alternate between 1 and 0 across iterations, so each pass posts a real change
        // that arrives after the editor is gone.
        std::thread ([&page, i] { page.setValueNotifyingHost (i % 2 == 0 ? 1.0f : 0.0f); }).join();
        processor.editorBeingDeleted (editor.get());
        editor.reset();
        // Delivers the change posted above while no editor exists.
        pumpMessages();
    }

    EXPECT_EQ (processor.getActiveEditor(), nullptr);
    // Every window opened in the loop must be gone.
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), windowsBefore);
}
