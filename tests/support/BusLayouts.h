#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

// Bus layouts a host may offer, and whether the plug-in takes each: a stereo
// output behind a stereo or mono input, nothing else.
struct BusLayoutCase
{
    const char* name;
    juce::AudioChannelSet input, output;
    bool accepted;
};

inline std::array<BusLayoutCase, 8> busLayoutCases()
{
    using Set = juce::AudioChannelSet;
    return { {
        { "stereo in, stereo out", Set::stereo(), Set::stereo(), true },
        { "mono in, stereo out", Set::mono(), Set::stereo(), true },
        { "stereo in, mono out", Set::stereo(), Set::mono(), false },
        { "mono in, mono out", Set::mono(), Set::mono(), false },
        { "no input, stereo out", Set::disabled(), Set::stereo(), false },
        { "5.1 in, stereo out", Set::create5point1(), Set::stereo(), false },
        { "stereo in, 5.1 out", Set::stereo(), Set::create5point1(), false },
        { "LCR in, stereo out", Set::createLCR(), Set::stereo(), false },
    } };
}
