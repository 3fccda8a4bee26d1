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

rand15source setrand15source (rand15source source)
{
    return override.exchange (source);
}

void resetrand15()
{
    state = 1;
}
} // namespace fv3
