/*
 * Each rand15_f steps its own state unless one process-wide source, while set, answers for every
 * generator.
 */
#include "random.h"

#include <atomic>

namespace fv3
{
namespace
{
std::atomic<rand15source> override { nullptr };
} // namespace

int rand15_f::next()
{
    if (const auto source = override.load (std::memory_order_relaxed))
        return source();
    state = state * 214013u + 2531011u;
    // Keeps bits 16 to 30, so values run 0..32767.
    return (int) ((state >> 16) & 0x7fffu);
}

rand15source setrand15source (rand15source source)
{
    return override.exchange (source);
}
} // namespace fv3
