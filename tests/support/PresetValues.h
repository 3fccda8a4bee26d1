#pragma once

#include "processor/Presets.h"

#include <cstring>
#include <stdexcept>

// The value a preset row gives the parameter `id`: the four fractions are set
// on their 0..100 parameters in single precision.
inline float presetValue (const AlgorithmPreset& row, const char* id)
{
    const auto is = [id] (const char* name) { return std::strcmp (id, name) == 0; };

    if (is ("roomSize")) return row.roomSize * 100.0f;
    if (is ("width")) return row.width * 100.0f;
    if (is ("diffusion")) return row.diffusion * 100.0f;
    if (is ("modDepth")) return row.modDepth * 100.0f;
    if (is ("decay")) return row.decay;
    if (is ("preDelay")) return row.preDelay;
    if (is ("modRate")) return row.modRate;
    if (is ("dampingHiMult")) return row.dampingHiMult;
    if (is ("dampingLoMult")) return row.dampingLoMult;
    if (is ("dampingLoFreq")) return row.dampingLoFreq;
    if (is ("dampingHiFreq")) return row.dampingHiFreq;
    if (is ("inHiCut")) return row.inHiCut;
    if (is ("inLoCut")) return row.inLoCut;
    if (is ("eqHiCut")) return row.eqHiCut;
    if (is ("eqLoCut")) return row.eqLoCut;
    if (is ("earlySend")) return row.earlySend;
    if (is ("earlyLvl")) return row.earlyLvl;
    if (is ("lateLvl")) return row.lateLvl;
    throw std::invalid_argument (id);
}

// The reverb knobs a host may move while the tail rings without the reverb
// being rebuilt (all but the cut-offs).
inline constexpr const char* movingReverbKnobs[] = { ID::decay, ID::diffusion, ID::dampingHiFreq, ID::dampingHiMult,
                                                     ID::dampingLoFreq, ID::dampingLoMult, ID::width, ID::modRate,
                                                     ID::modDepth, ID::earlySend, ID::earlyLvl, ID::lateLvl,
                                                     ID::roomSize, ID::preDelay };
