/*
 * Checks the processor's fixed answers to a host, its editor, its one stereo input and output bus,
 * and the bus-layout rule from a shared case table. It also checks that readParameter turns any
 * normalised value a host sends into a finite value inside each parameter's range.
 */
#include "ProcessorProbe.h"
#include "support/BusLayouts.h"
#include "support/ParameterTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

TEST (Shell, FixedAnswersToTheHost)
{
    VelmoraAudioProcessor p;
    EXPECT_EQ (p.getName(), "Velmora");
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Default");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_EQ (p.getTailLengthSeconds(), 40.0);
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());
    EXPECT_EQ (p.getBypassParameter(), nullptr);

    // With a single program, switching to index 3 and renaming program 0 must both be ignored,
    // leaving program 0 as the current one and still named "Default".
    p.setCurrentProgram (3);
    p.changeProgramName (0, "x");
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Default");
}

TEST (Shell, CreatesAnEditor)
{
    VelmoraAudioProcessor p;
    ASSERT_TRUE (p.hasEditor());
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (&editor->processor, &p);
    // The processor is told the editor is going away here, and the unique_ptr then deletes the
    // editor when the test ends.
    p.editorBeingDeleted (editor.get());
}

TEST (Shell, DeclaresStereoBuses)
{
    VelmoraAudioProcessor p;
    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (true, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (p.getBus (false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (p.getBus (true, 0)->isEnabledByDefault());
    EXPECT_TRUE (p.getBus (false, 0)->isEnabledByDefault());
}

TEST (Shell, BusRule)
{
    for (const auto& c : busLayoutCases())
    {
        SCOPED_TRACE (c.name);
        // A fresh processor per case, so a layout accepted by an earlier setBusesLayout cannot
        // affect the next case.
        VelmoraAudioProcessor p;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        // Both calls get the same expectation: checkBusesLayoutSupported only answers, while
        // setBusesLayout must also refuse any layout the check rejects.
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.accepted);
        EXPECT_EQ (p.setBusesLayout (layout), c.accepted);
    }
}

TEST (Shell, ReadParameterIsAlwaysFiniteAndInRange)
{
    // A host may send anything as a normalised value.
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    for (const auto& expected : expectedParameters)
    {
        SCOPED_TRACE (expected.id);
        VelmoraAudioProcessor p;
        auto* parameter = p.apvts.getParameter (expected.id);

        // NaN, both infinities, and values above 1 and below 0 all lie outside the normalised
        // range; 0.25 is an ordinary value kept as a control.
        for (const auto normalised : { nan, inf, -inf, 7.5f, -2.0f, 0.25f })
        {
            parameter->setValueNotifyingHost (normalised);
            const auto value = p.readParameter (expected.id);
            EXPECT_TRUE (std::isfinite (value)) << normalised;
            EXPECT_GE (value, expected.start) << normalised;
            EXPECT_LE (value, expected.end) << normalised;
        }

        // A float parameter left holding a NaN reads as its default.
        parameter->setValueNotifyingHost (nan);
        // Choice parameters (choices > 0) are skipped here, so for them only the range checks
        // above apply.
        if (expected.choices == 0)
        {
            EXPECT_FLOAT_EQ (p.readParameter (expected.id), expected.defaultValue);
        }
    }
}
