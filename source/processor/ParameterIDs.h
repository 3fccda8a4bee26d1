/*
 * Gives each parameter one string constant: the key Parameters.cpp registers it under at version
 * 1, the key readParameter and ParameterReader look it up by, and the id attribute restoreState
 * matches against each saved child. Each string spells its constant's own name, so a saved state
 * can be read without this table.
 */
#pragma once

// The parameters' identifiers, in host order: hosts, saved states and the
// editor know the parameters by these, so they never change.
namespace ID
{
inline constexpr const char* verbAlgo = "verbAlgo";
inline constexpr const char* focusStrength = "focusStrength";
inline constexpr const char* focusRecovery = "focusRecovery";
inline constexpr const char* preDelay = "preDelay";
inline constexpr const char* decay = "decay";
inline constexpr const char* diffusion = "diffusion";
inline constexpr const char* colorAir = "colorAir";
inline constexpr const char* colorWarmth = "colorWarmth";
inline constexpr const char* roomSize = "roomSize";
inline constexpr const char* width = "width";
inline constexpr const char* dampingHiFreq = "dampingHiFreq";
inline constexpr const char* dampingHiMult = "dampingHiMult";
inline constexpr const char* dampingLoFreq = "dampingLoFreq";
inline constexpr const char* dampingLoMult = "dampingLoMult";
inline constexpr const char* modRate = "modRate";
inline constexpr const char* modDepth = "modDepth";
inline constexpr const char* eqHiCut = "eqHiCut";
inline constexpr const char* eqLoCut = "eqLoCut";
inline constexpr const char* earlySend = "earlySend";
inline constexpr const char* earlyLvl = "earlyLvl";
inline constexpr const char* lateLvl = "lateLvl";
inline constexpr const char* inHiCut = "inHiCut";
inline constexpr const char* inLoCut = "inLoCut";
inline constexpr const char* inputGain = "inputGain";
inline constexpr const char* mix = "mix";
inline constexpr const char* outputGain = "outputGain";
// The editor's Front/Advanced page choice. It is saved and restored with the rest, but no
// ChainParameters reader reads it.
inline constexpr const char* pageNum = "pageNum";
} // namespace ID
