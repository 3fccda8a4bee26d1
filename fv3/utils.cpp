#include "utils.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace fv3
{
bool isprime (int n)
{
    if (n == 2)
        return true;
    if (n % 2 == 0)
        return false;
    // Negative numbers have no real root; they try no divisor and pass.
    const int limit = n > 0 ? (int) std::sqrt ((double) n) + 1 : 0;
    for (int i = 3; i < limit; i += 2)
        if (n % i == 0)
            return false;
    return true;
}

float lintodb (float x)
{
    return (float) (20.0 * (double) std::log (x) / (double) std::log (10.0f));
}

float dbtolin (float x)
{
    return (float) std::pow (10.0, (double) x / 20.0);
}

void* alignedmalloc (std::size_t bytes)
{
    if (bytes > SIZE_MAX - 40)
        return nullptr;
    void* raw = std::malloc (bytes + 40);
    if (raw == nullptr)
        return nullptr;
    const auto base = reinterpret_cast<std::uintptr_t> (raw);
    const auto aligned = ((base + 8) & ~(std::uintptr_t) 31) + 32;
    void* p = reinterpret_cast<void*> (aligned);
    std::memcpy (static_cast<char*> (p) - sizeof (void*), &raw, sizeof (void*));
    return p;
}

void alignedfree (void* p)
{
    if (p == nullptr)
        return;
    void* raw;
    std::memcpy (&raw, static_cast<char*> (p) - sizeof (void*), sizeof (void*));
    std::free (raw);
}

void clearbuffer (float* buffer, int count)
{
    if (buffer != nullptr && count > 0)
        std::memset (buffer, 0, sizeof (float) * (std::size_t) count);
}
} // namespace fv3
