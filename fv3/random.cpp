#include "random.h"

#include <atomic>
#include <cstdint>

namespace fv3
{
namespace
{
thread_local std::uint32_t state = 1;
std::atomic<rand15source> override { nullptr };
} // namespace

int rand15()
{
    if (const auto source = override.load (std::memory_order_relaxed))
        return source();
    state = state * 214013u + 2531011u;
    return (int) ((state >> 16) & 0x7fffu);
}

void rand15fill (float* out, int n, int stride)
{
    if (override.load (std::memory_order_relaxed))
    {
        for (int i = 0; i < n; ++i)
            out[i * stride] = (float) rand15();
        return;
    }
    // The thread's state in a register for the whole run.
    std::uint32_t s = state;
    for (int i = 0; i < n; ++i)
    {
        s = s * 214013u + 2531011u;
        out[i * stride] = (float) (int) ((s >> 16) & 0x7fffu);
    }
    state = s;
}

rand15source setrand15source (rand15source source)
{
    return override.exchange (source);
}

void resetrand15()
{
    state = 1;
}
} // namespace fv3
