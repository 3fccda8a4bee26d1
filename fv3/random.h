#pragma once

#include <cstdint>

namespace fv3
{
// The reverb's noise wants the C library's classic generator: integers
// 0..32767 from seed 1. glibc's rand has a 31-bit range and takes a lock, so we
// carry our own linear congruential sequence. Each owner keeps its own state,
// so that instances never hear each other, whatever thread runs them.
class rand15_f
{
public:
    int next();

    std::uint32_t state = 1;
};

// Tests substitute a constant or scripted source for every generator; nullptr
// restores their own sequences. Returns the source that was in place.
using rand15source = int (*)();
rand15source setrand15source (rand15source source);
} // namespace fv3
