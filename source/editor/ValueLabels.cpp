#include "editor/ValueLabels.h"

juce::String valueText (double value, int decimals, const juce::String& suffix)
{
    return juce::String (value, decimals) + suffix;
}

void installValueLabel (juce::Slider& slider, juce::Label& label, juce::AudioProcessorValueTreeState& apvts,
                        const juce::String& parameterID, const juce::String& displayName,
                        double minimum, double maximum, const juce::String& suffix, int decimals)
{
    // Host and automation changes leave the label alone: only a held mouse shows the value.
    slider.onValueChange = [suffix, decimals, &slider, &label]
    {
        if (slider.isMouseButtonDown())
            label.setText (valueText (slider.getValue(), decimals, suffix), juce::dontSendNotification);
    };

    slider.onDragEnd = [displayName, &label] { label.setText (displayName, juce::dontSendNotification); };

    label.onEditorShow = [suffix, decimals, &label, &slider]
    {
        if (auto* editor = label.getCurrentTextEditor())
        {
            editor->setText (valueText (slider.getValue(), decimals, suffix), false);
            editor->selectAll();
        }
    };

    label.onEditorHide = [parameterID, minimum, maximum, displayName, &label, &apvts, &slider]
    {
        commitLabelEntry (label, slider, apvts, parameterID, minimum, maximum, displayName);
    };
}

void commitLabelEntry (juce::Label& label, juce::Slider& slider, juce::AudioProcessorValueTreeState& apvts,
                       const juce::String& parameterID, double minimum, double maximum,
                       const juce::String& displayName)
{
    // Return, a click outside and focus loss copy the entry into the label before
    // the editor goes. Escape and programmatic text changes do not, so the label
    // still holds its display name and there is nothing to commit.
    const auto entry = label.getText();

    if (entry == displayName)
        return;

    // Clamp while still in double: a huge entry does not fit a float.
    const auto typed = entry.retainCharacters ("0123456789.-").getDoubleValue();
    const auto value = (float) (typed > minimum ? juce::jmin (typed, maximum) : minimum);

    if (auto* parameter = apvts.getParameter (parameterID))
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        parameter->endChangeGesture();
    }

    slider.setValue (value, juce::dontSendNotification);

    // The label shows the confirmed entry until the event that confirmed it is done.
    juce::MessageManager::callAsync ([safeLabel = juce::Component::SafePointer<juce::Label> (&label), displayName]
    {
        if (safeLabel != nullptr)
            safeLabel->setText (displayName, juce::dontSendNotification);
    });
}
