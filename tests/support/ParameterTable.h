/*
 * Gives the 27 parameters a host should see, in order, each with its id, displayed name, range,
 * default and whether presets set it, together with the labels of the 21 algorithm choices. Both
 * are constexpr arrays, so they can be read at compile time or at run time.
 */
#pragma once

#include <array>

// The plug-in's parameters as a host must see them, in host order. Those the
// presets set default to the values of the algorithm a fresh instance loads.
struct ExpectedParameter
{
    const char* id;
    const char* name;
    int choices; // 0 for a continuous parameter
    // For a choice parameter, the range runs over the choice indices: verbAlgo's 21 choices span 0
    // to 20, and pageNum's two span 0 to 1.
    float start, end, defaultValue;
    // True for 18 of the 27 rows. It is false for the algorithm, the two focus controls, Air and
    // Warmth, the input, mix and output controls, and the page.
    bool setByPresets;
};

// verbAlgo defaults to 1, which in algorithmNames is Classic Room M. Names such as Freq and Mult
// appear twice, so only the id tells those rows apart.
inline constexpr std::array<ExpectedParameter, 27> expectedParameters { {
    { "verbAlgo", "Algorithm", 21, 0.0f, 20.0f, 1.0f, false },
    { "focusStrength", "Strength", 0, 0.0f, 100.0f, 0.0f, false },
    { "focusRecovery", "Recovery", 0, 10.0f, 1200.0f, 150.0f, false },
    { "preDelay", "PreDelay", 0, 0.0f, 250.0f, 25.0f, true },
    { "decay", "Decay", 0, 0.1f, 6.0f, 1.2f, true },
    { "diffusion", "Diffuse", 0, 0.0f, 100.0f, 65.0f, true },
    { "colorAir", "Air", 0, 0.0f, 100.0f, 0.0f, false },
    { "colorWarmth", "Warmth", 0, 0.0f, 100.0f, 0.0f, false },
    { "roomSize", "Space Size", 0, 0.0f, 100.0f, 45.0f, true },
    { "width", "Space Width", 0, 0.0f, 100.0f, 65.0f, true },
    { "dampingHiFreq", "Freq", 0, 1000.0f, 20000.0f, 3000.0f, true },
    { "dampingHiMult", "Mult", 0, 0.0f, 1.0f, 0.6f, true },
    { "dampingLoFreq", "Freq", 0, 20.0f, 1000.0f, 200.0f, true },
    { "dampingLoMult", "Mult", 0, 0.0f, 1.0f, 0.0f, true },
    { "modRate", "Rate", 0, 0.02f, 5.0f, 0.18f, true },
    { "modDepth", "Depth", 0, 0.0f, 100.0f, 35.0f, true },
    { "eqHiCut", "HiCut", 0, 1000.0f, 20000.0f, 16000.0f, true },
    { "eqLoCut", "LoCut", 0, 20.0f, 1000.0f, 80.0f, true },
    { "earlySend", "ER Send", 0, 0.0f, 1.0f, 1.0f, true },
    { "earlyLvl", "ER Lvl", 0, 0.0f, 1.0f, 1.0f, true },
    { "lateLvl", "Late Lvl", 0, 0.0f, 1.0f, 1.0f, true },
    { "inHiCut", "In Hi-Cut", 0, 1000.0f, 20000.0f, 17500.0f, true },
    { "inLoCut", "In Lo-Cut", 0, 20.0f, 1000.0f, 40.0f, true },
    { "inputGain", "IN", 0, -24.0f, 24.0f, 0.0f, false },
    { "mix", "MIX", 0, 0.0f, 100.0f, 100.0f, false },
    { "outputGain", "OUT", 0, -24.0f, 24.0f, 0.0f, false },
    { "pageNum", "Page", 2, 0.0f, 1.0f, 0.0f, false },
} };

// The names of the 21 algorithms, in choice order.
inline constexpr std::array<const char*, 21> algorithmNames { {
    "Classic Room S", "Classic Room M", "Classic Room L", "Bright Room S", "Bright Room M", "Bright Room L",
    "Dark Room S", "Dark Room M", "Dark Room L", "Clear Chamber S", "Clear Chamber M", "Clear Chamber L",
    "Dark Chamber S", "Dark Chamber M", "Dark Chamber L", "Dense Room S", "Dense Room M", "Dense Room L",
    "Vocal Room S", "Vocal Room M", "Vocal Room L",
} };
