#pragma once

#include "ParameterIDs.h"

#include <array>

// One stored reverb algorithm. roomSize, width, diffusion and modDepth are
// fractions (their parameters run 0..100); the rest are in parameter units.
struct AlgorithmPreset
{
    const char* name;
    float roomSize, width, decay, diffusion, preDelay, modDepth, modRate;
    float dampingHiMult, dampingLoMult, dampingLoFreq, dampingHiFreq;
    float inHiCut, inLoCut, eqHiCut, eqLoCut;
    float earlySend, earlyLvl, lateLvl;
};

// Row k is choice k of ID::verbAlgo; the parameter layout takes its names from here.
extern const std::array<AlgorithmPreset, 21> algorithmPresets;

// The algorithm a fresh instance starts on ("Classic Room M").
inline constexpr int defaultAlgorithm = 1;

// The parameters a preset sets, in the order the preset loader sets them.
inline constexpr std::array<const char*, 18> presetParameterIds {
    ID::preDelay, ID::decay, ID::roomSize, ID::width, ID::diffusion, ID::modRate, ID::modDepth, ID::dampingHiMult, ID::dampingLoMult,
    ID::dampingLoFreq, ID::dampingHiFreq, ID::earlySend, ID::earlyLvl, ID::lateLvl, ID::inHiCut, ID::inLoCut, ID::eqHiCut, ID::eqLoCut
};

// A row's values for presetParameterIds, in each parameter's own units.
std::array<float, 18> presetParameterValues (const AlgorithmPreset& row);
