/*
 * Compares the parameters the processor exposes to a host with the expected table, one by one in
 * order: index, ID, name, range, default and type. Choice parameters must have the table's number
 * of choices, and float parameters must be continuous and linear. A second test checks the
 * algorithm and page choices and their defaults.
 */
#include "ProcessorProbe.h"
#include "support/ParameterTable.h"

#include <gtest/gtest.h>

TEST (ParameterLayout, HostSeesTheTableInOrder)
{
    VelmoraAudioProcessor p;
    const auto& parameters = p.getParameters();
    // Asserted rather than expected, so the loop below cannot index past either list.
    ASSERT_EQ (parameters.size(), (int) expectedParameters.size());

    for (size_t i = 0; i < expectedParameters.size(); ++i)
    {
        const auto& expected = expectedParameters[i];
        SCOPED_TRACE (expected.id);
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[(int) i]);
        ASSERT_NE (parameter, nullptr);

        EXPECT_EQ (parameter->getParameterIndex(), (int) i);
        EXPECT_EQ (parameter->paramID, expected.id);
        EXPECT_EQ (parameter->getVersionHint(), 1);
        EXPECT_EQ (parameter->getName (100), expected.name);
        EXPECT_EQ (parameter->getLabel(), "");
        EXPECT_TRUE (parameter->isAutomatable());
        // Only the first parameter is a meta parameter.
        EXPECT_EQ (parameter->isMetaParameter(), i == 0);
        EXPECT_FALSE (parameter->isOrientationInverted());
        EXPECT_EQ (parameter->getCategory(), juce::AudioProcessorParameter::genericParameter);

        const auto& range = parameter->getNormalisableRange();
        EXPECT_EQ (range.start, expected.start);
        EXPECT_EQ (range.end, expected.end);
        // The default is stored normalised; converting it back must give the plain value the table
        // lists.
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getDefaultValue()), expected.defaultValue);

        if (expected.choices > 0)
        {
            auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter);
            ASSERT_NE (choice, nullptr);
            EXPECT_EQ (choice->choices.size(), expected.choices);
        }
        else
        {
            ASSERT_NE (dynamic_cast<juce::AudioParameterFloat*> (parameter), nullptr);
            EXPECT_EQ (range.interval, 0.0f);
            EXPECT_EQ (range.skew, 1.0f);
            EXPECT_FALSE (range.symmetricSkew);

            // Continuous and linear: an arbitrary value survives unsnapped, the
            // middle of the range is the normalised 0.5.
            const auto odd = expected.start + (expected.end - expected.start) * 0.3719f;
            // An interval of 0 lets any value through unsnapped, and a skew of 1 maps the midpoint
            // to exactly 0.5.
            EXPECT_EQ (range.snapToLegalValue (odd), odd);
            EXPECT_FLOAT_EQ (range.convertTo0to1 ((expected.start + expected.end) * 0.5f), 0.5f);
        }
    }
}

TEST (ParameterLayout, ChoicesAndDefaults)
{
    VelmoraAudioProcessor p;

    auto* algorithm = dynamic_cast<juce::AudioParameterChoice*> (p.apvts.getParameter (ID::verbAlgo));
    ASSERT_NE (algorithm, nullptr);
    ASSERT_EQ (algorithm->choices.size(), (int) algorithmNames.size());
    for (size_t k = 0; k < algorithmNames.size(); ++k)
        EXPECT_EQ (algorithm->choices[(int) k], algorithmNames[k]);
    // A choice normalises its index over 0 to N-1; 0.05 is index 1 over 0 to 20, the row a fresh
    // instance holds.
    EXPECT_FLOAT_EQ (static_cast<juce::AudioProcessorParameter*> (algorithm)->getDefaultValue(), 0.05f);

    auto* page = dynamic_cast<juce::AudioParameterChoice*> (p.apvts.getParameter (ID::pageNum));
    ASSERT_NE (page, nullptr);
    EXPECT_EQ (page->choices, juce::StringArray ({ "Front", "Advanced" }));
    EXPECT_EQ (page->getIndex(), 0);
}
