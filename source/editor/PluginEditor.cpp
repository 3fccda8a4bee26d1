/*
 * Builds the plug-in window from skin images and three groups of parameter-bound controls, placed
 * from rectangles measured on the double-size skins. The constructor runs initializeControls,
 * which configures each slider, label and attachment from index-matched row tables. setSize then
 * triggers resized, which halves every rectangle. Page changes arrive through the page parameter,
 * whose attachment calls setPage; setPage moves the invisible page button and swaps control
 * visibility and the background skin. The controlsInitialised flag keeps resized from laying out
 * components before they are configured.
 */
#include "editor/PluginEditor.h"

#include "editor/ValueLabels.h"
#include "processor/ParameterIDs.h"
#include "processor/PluginProcessor.h"

#include <BinaryData.h>

#include <cmath>

namespace
{
// Positions are authored on the 1600 x 800 skins; the window is half that size.
struct SkinRect
{
    // Top-left corner, width and height, all in skin pixels.
    float x, y, w, h;
};

// Entry i of each rect table pairs with entry i of the matching row table and component array.
// Index 3 is the decay knob, the only one measured at 289.9 skin pixels.
constexpr std::array<SkinRect, 7> frontSliderRects { {
    { 200.8f, 294.5f, 106.8f, 106.8f }, { 200.8f, 481.4f, 106.8f, 106.8f }, { 502.4f, 481.4f, 106.8f, 106.8f },
    { 655.0f, 298.3f, 289.9f, 289.9f }, { 990.8f, 481.4f, 106.8f, 106.8f }, { 1291.8f, 294.5f, 106.8f, 106.8f },
    { 1291.8f, 481.4f, 106.8f, 106.8f } } };

constexpr std::array<SkinRect, 7> frontLabelRects { {
    { 154.1f, 412.2f, 200.0f, 33.0f }, { 154.1f, 599.2f, 200.0f, 33.0f }, { 455.8f, 599.2f, 200.0f, 33.0f },
    { 700.0f, 599.2f, 200.0f, 33.0f }, { 944.2f, 599.2f, 200.0f, 33.0f }, { 1245.2f, 412.2f, 200.0f, 33.0f },
    { 1245.2f, 599.2f, 200.0f, 33.0f } } };

// The IN, MIX and OUT tracks are 290 by 30 skin pixels, so 145 by 15 in the window.
constexpr std::array<SkinRect, 3> ioSliderRects { {
    { 189.4f, 707.0f, 290.0f, 30.0f }, { 652.7f, 707.0f, 290.0f, 30.0f }, { 1116.1f, 707.0f, 290.0f, 30.0f } } };

constexpr std::array<SkinRect, 3> ioLabelRects { {
    { 277.9f, 745.4f, 117.5f, 33.0f }, { 741.2f, 745.4f, 117.5f, 33.0f }, { 1204.6f, 745.4f, 117.5f, 33.0f } } };

constexpr SkinRect algorithmBoxRect { 550.0f, 187.8f, 500.0f, 80.0f };

constexpr std::array<SkinRect, 10> advancedSliderRects { {
    { 201.4f, 267.8f, 106.8f, 106.8f }, { 201.4f, 481.4f, 106.8f, 106.8f }, { 473.8f, 267.8f, 106.8f, 106.8f },
    { 473.8f, 481.4f, 106.8f, 106.8f }, { 746.6f, 267.8f, 106.8f, 106.8f }, { 746.6f, 481.4f, 106.8f, 106.8f },
    { 1019.2f, 267.8f, 106.8f, 106.8f }, { 1019.2f, 481.4f, 106.8f, 106.8f }, { 1291.8f, 267.8f, 106.8f, 106.8f },
    { 1291.8f, 481.4f, 106.8f, 106.8f } } };

constexpr std::array<SkinRect, 10> advancedLabelRects { {
    { 155.1f, 385.8f, 200.0f, 33.0f }, { 155.1f, 599.2f, 200.0f, 33.0f }, { 427.6f, 385.8f, 200.0f, 33.0f },
    { 427.6f, 599.2f, 200.0f, 33.0f }, { 700.0f, 385.8f, 200.0f, 33.0f }, { 700.0f, 599.2f, 200.0f, 33.0f },
    { 972.4f, 385.8f, 200.0f, 33.0f }, { 972.4f, 599.2f, 200.0f, 33.0f }, { 1244.9f, 385.8f, 200.0f, 33.0f },
    { 1244.9f, 599.2f, 200.0f, 33.0f } } };

// The range comes from the parameter itself; the step is the control's own.
struct ControlRow
{
    const char* parameterID;
    const char* displayName;
    const char* suffix;
    // The slider step in the parameter's own units, for example 1 Hz for the damping frequencies
    // and 0.01 for the multipliers.
    double interval;
};

// The order matches frontSliderRects and frontLabelRects. Decay must stay fourth because
// initializeControls gives index 3 the large knob look.
constexpr std::array<ControlRow, 7> frontRows { {
    { ID::focusStrength, "Strength", " %", 0.01 },
    { ID::focusRecovery, "Recovery", " ms", 1.0 },
    { ID::preDelay, "PreDelay", " ms", 0.1 },
    { ID::decay, "Decay", " s", 0.01 },
    { ID::diffusion, "Diffuse", " %", 0.01 },
    { ID::colorAir, "Air", " %", 0.01 },
    { ID::colorWarmth, "Warmth", " %", 0.01 } } };

constexpr std::array<ControlRow, 10> advancedRows { {
    { ID::roomSize, "Space Size", " %", 0.1 },
    { ID::width, "Space Width", " %", 0.1 },
    { ID::dampingHiFreq, "Freq", " Hz", 1.0 },
    { ID::dampingHiMult, "Mult", " x", 0.01 },
    { ID::dampingLoFreq, "Freq", " Hz", 1.0 },
    { ID::dampingLoMult, "Mult", " x", 0.01 },
    { ID::modRate, "Rate", " Hz", 0.01 },
    { ID::modDepth, "Depth", " %", 0.01 },
    { ID::eqHiCut, "HiCut", " Hz", 1.0 },
    { ID::eqLoCut, "LoCut", " Hz", 1.0 } } };

constexpr std::array<ControlRow, 3> ioRows { {
    { ID::inputGain, "IN", " dB", 0.01 },
    { ID::mix, "MIX", " %", 0.01 },
    { ID::outputGain, "OUT", " dB", 0.01 } } };

// ImageCache can hand back a recently decoded image, so switching pages need not decode the PNG
// again.
juce::Image pageSkin (int page)
{
    return page != 0 ? juce::ImageCache::getFromMemory (BinaryData::Velmora_Skin_Page_2_png, BinaryData::Velmora_Skin_Page_2_pngSize)
                     : juce::ImageCache::getFromMemory (BinaryData::Velmora_Skin_Page_1_png, BinaryData::Velmora_Skin_Page_1_pngSize);
}
} // namespace

VelmoraAudioProcessorEditor::VelmoraAudioProcessorEditor (VelmoraAudioProcessor& processor,
                                                          juce::AudioProcessorValueTreeState& state)
    : AudioProcessorEditor (processor), apvts (state)
{
    // Starts on the front skin; setPage at the end of initializeControls replaces it with the
    // saved page's skin.
    backgroundImage = pageSkin (0);
    initializeControls();
    // The first size change lays the controls out, so it comes after they exist.
    setSize (800, 400);
}

VelmoraAudioProcessorEditor::~VelmoraAudioProcessorEditor()
{
    // An open menu draws with whiteComboLookAndFeel: close it while that still exists.
    algorithmBox.hidePopup();

    // Every component given a custom look is reset here, so none is left pointing at a
    // look-and-feel member as those are destroyed.
    algorithmBox.setLookAndFeel (nullptr);
    for (auto& slider : frontSliders)
        slider.setLookAndFeel (nullptr);
    for (auto& slider : advancedSliders)
        slider.setLookAndFeel (nullptr);
    for (auto& slider : ioSliders)
        slider.setLookAndFeel (nullptr);
}

void VelmoraAudioProcessorEditor::paint (juce::Graphics& g)
{
    // Black shows wherever the skin image fails to load.
    g.fillAll (juce::Colours::black);

    if (backgroundImage.isValid())
        g.drawImage (backgroundImage, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}

void VelmoraAudioProcessorEditor::resized()
{
    // Skips layout until initializeControls has finished configuring every control.
    if (! controlsInitialised)
        return;

    // Walks the components and takes the rect with the same index. Each rect table has exactly as
    // many entries as its component array.
    const auto place = [this] (auto& components, const auto& rects)
    {
        for (size_t i = 0; i < components.size(); ++i)
            setScaledBounds (components[i], rects[i].x, rects[i].y, rects[i].w, rects[i].h);
    };

    place (frontSliders, frontSliderRects);
    place (frontLabels, frontLabelRects);
    place (ioSliders, ioSliderRects);
    place (ioLabels, ioLabelRects);
    setScaledBounds (algorithmBox, algorithmBoxRect.x, algorithmBoxRect.y, algorithmBoxRect.w, algorithmBoxRect.h);
    place (advancedSliders, advancedSliderRects);
    place (advancedLabels, advancedLabelRects);

    // Hidden pages are laid out too, so switching pages needs no new layout pass.
    updatePageButtonBounds();
}

void VelmoraAudioProcessorEditor::setPage (int page)
{
    // currentPage is set first because updatePageButtonBounds and updatePageVisibility both read
    // it.
    currentPage = page;
    updatePageButtonBounds();
    updatePageVisibility();
    backgroundImage = pageSkin (page);
    repaint();
}

void VelmoraAudioProcessorEditor::updatePageVisibility()
{
    // Any page other than 0 counts as the advanced page, here and in pageSkin.
    const bool front = currentPage == 0;

    for (auto& slider : frontSliders)
        slider.setVisible (front);
    for (auto& label : frontLabels)
        label.setVisible (front);
    for (auto& slider : ioSliders)
        slider.setVisible (front);
    for (auto& label : ioLabels)
        label.setVisible (front);
    algorithmBox.setVisible (front);

    for (auto& slider : advancedSliders)
        slider.setVisible (! front);
    for (auto& label : advancedLabels)
        label.setVisible (! front);
}

// These bounds are window pixels, not skin pixels, so they bypass setScaledBounds.
void VelmoraAudioProcessorEditor::updatePageButtonBounds()
{
    // Over the caption that leads to the other page.
    if (currentPage == 0)
        pageButton.setBounds (655, 13, 136, 29);
    else
        pageButton.setBounds (10, 13, 144, 29);
}

// Halves skin coordinates and rounds each one to whole pixels: the first front knob {200.8, 294.5,
// 106.8, 106.8} becomes (100, 147, 53, 53).
void VelmoraAudioProcessorEditor::setScaledBounds (juce::Component& component, float x, float y, float w, float h)
{
    component.setBounds (juce::roundToInt (x * 0.5f), juce::roundToInt (y * 0.5f),
                         juce::roundToInt (w * 0.5f), juce::roundToInt (h * 0.5f));
}

void VelmoraAudioProcessorEditor::initializeControls()
{
    // The label font comes from the embedded typeface data and is ready before setupControl hands
    // it to each label.
    labelFont = juce::Font (juce::Typeface::createSystemTypefaceFor (BinaryData::DMSansRegular_ttf,
                                                                     (size_t) BinaryData::DMSansRegular_ttfSize));
    labelFont.setHeight (18.0f);
    labelFont.setExtraKerningFactor (0.1f);

    // Both set-ups share everything but the look, the style and the value pop-up.
    const auto setupControl = [this] (juce::Slider& slider, juce::Label& label, std::unique_ptr<SliderAttachment>& attachment,
                                      const ControlRow& row, juce::LookAndFeel& lookAndFeel,
                                      juce::Slider::SliderStyle style, int decimals)
    {
        slider.setLookAndFeel (&lookAndFeel);
        slider.setSliderStyle (style);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        // The range is read once here. Its start and end also clamp values typed into the label.
        const auto& range = apvts.getParameter (row.parameterID)->getNormalisableRange();
        slider.setRange (range.start, range.end, row.interval);
        slider.setName (row.parameterID);
        slider.setTextValueSuffix (row.suffix);
        // Only knobs reach this call, which turns the drag pop-up off.
        if (style == juce::Slider::RotaryVerticalDrag)
            slider.setPopupDisplayEnabled (false, false, this, 2000);
        addAndMakeVisible (slider);

        label.setFont (labelFont);
        label.setJustificationType (juce::Justification::centred);
        // A single or double click opens the editor, and losing focus keeps the typed text for
        // commitLabelEntry to read.
        label.setEditable (true, true, false);
        label.setText (row.displayName, juce::dontSendNotification);
        addAndMakeVisible (label);

        // The callbacks are installed before the attachment exists. onValueChange ignores the
        // attachment's first value anyway unless a mouse button is down.
        installValueLabel (slider, label, apvts, row.parameterID, row.displayName,
                           range.start, range.end, row.suffix, decimals);

        // Created last, after the range and callbacks. Its array sits after the slider in the
        // class, so it is destroyed before the slider.
        attachment = std::make_unique<SliderAttachment> (apvts, row.parameterID, slider);
    };

    const auto setupKnob = [&] (juce::Slider& slider, juce::Label& label, std::unique_ptr<SliderAttachment>& attachment,
                                const ControlRow& row, int decimals = 2)
    {
        setupControl (slider, label, attachment, row, dotKnobLookAndFeel, juce::Slider::RotaryVerticalDrag, decimals);
    };

    const auto setupLinearSlider = [&] (juce::Slider& slider, juce::Label& label, std::unique_ptr<SliderAttachment>& attachment,
                                        const ControlRow& row, int decimals = 2)
    {
        setupControl (slider, label, attachment, row, horizontalSliderLookAndFeel, juce::Slider::LinearHorizontal, decimals);

        // These labels are 59 pixels wide, too narrow for "-20.00 dB" even squeezed as
        // far as fitted text goes by default: the value may take the whole width and
        // squeeze a little further. Centred names draw where they always did.
        label.setBorderSize ({ 1, 0, 1, 0 });
        label.setMinimumHorizontalScale (0.65f);
    };

    for (size_t i = 0; i < frontSliders.size(); ++i)
    {
        setupKnob (frontSliders[i], frontLabels[i], frontAttachments[i], frontRows[i]);

        // Decay's look is swapped after setupKnob so that every other setup step stays shared.
        if (i == 3)
            frontSliders[i].setLookAndFeel (&largeKnobLookAndFeel);
    }

    for (size_t i = 0; i < advancedSliders.size(); ++i)
        setupKnob (advancedSliders[i], advancedLabels[i], advancedAttachments[i], advancedRows[i]);

    for (size_t i = 0; i < ioSliders.size(); ++i)
        setupLinearSlider (ioSliders[i], ioLabels[i], ioAttachments[i], ioRows[i]);

    // The menu lists the algorithm parameter's own choices, so item index k is choice k.
    if (auto* algorithm = dynamic_cast<juce::AudioParameterChoice*> (apvts.getParameter (ID::verbAlgo)))
        algorithmBox.addItemList (algorithm->choices, 1);
    algorithmBox.setJustificationType (juce::Justification::centred);
    // Item IDs start at 1 because ComboBox reserves 0 for no selection. The attachment below then
    // sets the box from the parameter.
    algorithmBox.setSelectedId (1, juce::dontSendNotification);
    algorithmBox.setLookAndFeel (&whiteComboLookAndFeel);
    addAndMakeVisible (algorithmBox);
    algorithmAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (apvts, ID::verbAlgo, algorithmBox);

    // Added after the other controls and kept on top, so it stays clickable over anything laid out
    // beneath its caption.
    addAndMakeVisible (pageButton);
    pageButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    pageButton.setAlwaysOnTop (true);

    // The page is a parameter, so it is saved with the state and follows the host.
    if (auto* page = apvts.getParameter (ID::pageNum))
    {
        pageAttachment = std::make_unique<juce::ParameterAttachment> (*page, [this] (float value) { setPage ((int) value); });
        // No initial update is requested from the attachment, so the current value is read here
        // and applied by setPage below.
        currentPage = (int) page->getValue();

        pageButton.onClick = [page]
        {
            // Rounds the normalised value to 0 or 1, then XOR with 1 flips it: 0 becomes 1 and 1
            // becomes 0. The result is mapped back to 0..1 before the host is notified.
            const auto newPage = (int) std::roundf (page->getValue()) ^ 1;
            // The gesture makes a host record the click as one automation change.
            page->beginChangeGesture();
            page->setValueNotifyingHost (page->convertTo0to1 ((float) newPage));
            page->endChangeGesture();
        };
    }

    // Runs even without the page parameter, which leaves the front page showing.
    setPage (currentPage);
    // Set last, so the setSize call in the constructor lays out fully configured controls.
    controlsInitialised = true;
}
