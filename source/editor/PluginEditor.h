#pragma once

#include "editor/LookAndFeels.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

class VelmoraAudioProcessor;

// The plug-in window: two pages of controls over full-window background images.
// Members are destroyed in reverse order, so each attachment sits after its
// control and each look-and-feel after the components that use it.
class VelmoraAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    VelmoraAudioProcessorEditor (VelmoraAudioProcessor&, juce::AudioProcessorValueTreeState&);
    ~VelmoraAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // 0 shows the front page, anything else the advanced page.
    void setPage (int page);

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    void initializeControls();
    void updatePageVisibility();
    void updatePageButtonBounds();
    void setScaledBounds (juce::Component&, float x, float y, float w, float h);

    juce::AudioProcessorValueTreeState& apvts;
    juce::Image backgroundImage;

    std::array<juce::Slider, 7> frontSliders;
    std::array<std::unique_ptr<SliderAttachment>, 7> frontAttachments;
    std::array<juce::Label, 7> frontLabels;

    std::array<juce::Slider, 3> ioSliders;
    std::array<std::unique_ptr<SliderAttachment>, 3> ioAttachments;
    std::array<juce::Label, 3> ioLabels;

    juce::ComboBox algorithmBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> algorithmAttachment;

    std::array<juce::Slider, 10> advancedSliders;
    std::array<std::unique_ptr<SliderAttachment>, 10> advancedAttachments;
    std::array<juce::Label, 10> advancedLabels;

    juce::Font labelFont;

    HorizontalSliderLookAndFeel horizontalSliderLookAndFeel;
    DotKnobLookAndFeel dotKnobLookAndFeel;
    LargeKnobLookAndFeel largeKnobLookAndFeel;

    TransparentButton pageButton { "pageNav" };
    std::unique_ptr<juce::ParameterAttachment> pageAttachment;
    int currentPage = 0;

    WhiteComboLAF whiteComboLookAndFeel;
    bool controlsInitialised = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoraAudioProcessorEditor)
};
