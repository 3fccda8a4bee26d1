#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// JUCE objects need the message manager and the framework's globals.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
