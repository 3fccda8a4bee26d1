#pragma once

namespace juce
{
class AudioProcessor;
}

// Restores a saved state into the plug-in, as its setStateInformation does, and
// tells whether the plug-in took the state. JUCE's VST3 client (corrected at
// configure time) calls it, so that what the client keeps beside our state, the
// bypass flag, changes only with a state the plug-in took.
bool restorePluginState (juce::AudioProcessor& plugin, const void* data, int sizeInBytes);
