#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fv3
{
// Subnormal, infinite and NaN samples become 0; normal values and zero pass.
// Inline and by the bits: it runs some seventy times per sample in the late
// reverb, and a classification by comparisons sees subnormals as zeros while
// denormals are off.
inline float flushabnormal (float x)
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    const auto exponent = bits & 0x7f800000u;
    const bool keep = exponent != 0x7f800000u && (exponent != 0 || (bits & 0x007fffffu) == 0);
    return keep ? x : 0.0f;
}

// Odd trial division; 1 and negative odd numbers count as prime.
bool isprime (int n);
// The least number from n on that isprime takes.
int nextprime (int n);

float lintodb (float x);
float dbtolin (float x);

// 32-byte aligned block; the C library's pointer is kept just below it.
void* alignedmalloc (std::size_t bytes);
void alignedfree (void* p);

void clearbuffer (float* buffer, int count);

// A ring line's memory grown to n floats when its capacity is less: zeroed,
// with the first `size` carried over to the same slots. Throws as new does.
void growline (float*& buffer, int& capacity, int size, int n);

// Lays the ring buffer[0, size) out again as one of n slots in the same
// memory, which must hold n: the newest min(size, n) samples keep their ages,
// and the slots a growth adds hold silence older than all of them. The ring's
// oldest sample is at `oldest` (its newest just before it); returns where the
// oldest now is.
int relayring (float* buffer, int size, int oldest, int n);
// The same for a ring written downwards: its newest sample at `newest`, older
// ones above it. Returns where the newest now is.
int relayringdown (float* buffer, int size, int newest, int n);
} // namespace fv3
