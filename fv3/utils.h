#pragma once

#include <cstddef>

namespace fv3
{
// Subnormal, infinite and NaN samples become 0; normal values and zero pass.
float flushabnormal (float x);

// Odd trial division; 1 and negative odd numbers count as prime.
bool isprime (int n);

float lintodb (float x);
float dbtolin (float x);

// 32-byte aligned block; the C library's pointer is kept just below it.
void* alignedmalloc (std::size_t bytes);
void alignedfree (void* p);

void clearbuffer (float* buffer, int count);
} // namespace fv3
