/*
 * Replaces global new and delete and wraps malloc so a test can make one chosen allocation fail.
 * ScopedFailure sets the shared atomics. shouldFail, used by both new and the malloc wrapper, lets
 * the first skip allocations of at least threshold bytes through, fails the next one, and stays
 * off afterwards through fired. Memory from new comes from the real malloc, so every delete form
 * releases it with free.
 */
#include "FailingAllocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
std::atomic<bool> armed { false };
std::atomic<bool> fired { false };
std::atomic<int> remaining { 0 };
std::atomic<std::size_t> threshold { 1 };

bool shouldFail (std::size_t bytes)
{
    if (! armed.load() || fired.load() || bytes < threshold.load())
        return false;
    // fetch_sub returns the old count: with skip 1 the first call sees 1 and passes, the second
    // sees 0 and fails.
    if (remaining.fetch_sub (1) > 0)
        return false;
    fired = true;
    return true;
}
} // namespace

extern "C" void* __real_malloc (std::size_t);

extern "C" void* __wrap_malloc (std::size_t bytes)
{
    return shouldFail (bytes) ? nullptr : __real_malloc (bytes);
}

void* operator new (std::size_t bytes)
{
    if (shouldFail (bytes))
        throw std::bad_alloc();
    // Straight to the real malloc, so one new counts as one allocation.
    if (void* p = __real_malloc (bytes == 0 ? 1 : bytes))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t bytes)
{
    return operator new (bytes);
}

void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

namespace failing
{
ScopedFailure::ScopedFailure (int skip, std::size_t minBytes)
{
    remaining = skip;
    threshold = minBytes;
    fired = false;
    armed = true;
}

ScopedFailure::~ScopedFailure()
{
    armed = false;
}

bool ScopedFailure::failed() const
{
    return fired.load();
}
} // namespace failing
