#pragma once

#include <cstdint>
#include <cstring>

// The reverb settings the processor hands to the engine once per block.
// A writer that wants the engine to apply them again raises changeCount.
struct ReverbSettings
{
    float earlySend = 1.0f;
    float earlyLvl = 1.0f;
    float lateLvl = 1.0f;
    float roomSize = 0.5f;
    float width = 1.0f;
    float decay = 1.5f;
    float diffusion = 0.6f;
    float preDelay = 0.0f;
    float modRate = 0.2f;
    float modDepth = 0.4f;
    float dampingHiMult = 0.5f;
    float dampingLoMult = 0.25f;
    float dampingLoFreq = 200.0f;
    float dampingHiFreq = 6000.0f;
    std::uint32_t changeCount = 0;
};

static_assert (sizeof (ReverbSettings) == 15 * 4, "ReverbSettings must have no padding for bitwise comparison");

// Bitwise: a record equals its own copy even when it holds a NaN.
inline bool operator== (const ReverbSettings& a, const ReverbSettings& b) noexcept
{
    return std::memcmp (&a, &b, sizeof (ReverbSettings)) == 0;
}

inline bool operator!= (const ReverbSettings& a, const ReverbSettings& b) noexcept
{
    return ! (a == b);
}
