#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

TEST (Shell, Placeholder) { VelmoraAudioProcessor p; EXPECT_EQ (p.getName(), "Velmora"); }
