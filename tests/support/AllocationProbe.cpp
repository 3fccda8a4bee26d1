#include "AllocationProbe.h"

#include <cstdlib>
#include <new>

namespace
{
struct ThreadState
{
    bool counting = false;
    int count = 0;
    bool armed = false;
    bool fired = false;
    int remaining = 0;
    std::size_t minBytes = 1;
};

thread_local ThreadState state;

// True when this allocation is to fail.
bool noteAllocation (std::size_t bytes)
{
    auto& s = state;
    if (s.counting)
        ++s.count;
    if (! s.armed || s.fired || bytes < s.minBytes || s.remaining-- > 0)
        return false;
    s.fired = true;
    return true;
}
} // namespace

extern "C"
{
void* __real_malloc (std::size_t);
void* __real_calloc (std::size_t, std::size_t);
void* __real_realloc (void*, std::size_t);

void* __wrap_malloc (std::size_t bytes)
{
    return noteAllocation (bytes) ? nullptr : __real_malloc (bytes);
}

void* __wrap_calloc (std::size_t n, std::size_t bytes)
{
    return noteAllocation (n * bytes) ? nullptr : __real_calloc (n, bytes);
}

void* __wrap_realloc (void* p, std::size_t bytes)
{
    return noteAllocation (bytes) ? nullptr : __real_realloc (p, bytes);
}
}

void* operator new (std::size_t bytes)
{
    if (noteAllocation (bytes))
        throw std::bad_alloc();
    // Straight to the real malloc, so one new counts once.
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

namespace allocations
{
ScopedCount::ScopedCount()
{
    state.count = 0;
    state.counting = true;
}

ScopedCount::~ScopedCount()
{
    state.counting = false;
}

int ScopedCount::count() const
{
    return state.count;
}

ScopedFailure::ScopedFailure (int skip, std::size_t minBytes)
{
    state.remaining = skip;
    state.minBytes = minBytes;
    state.fired = false;
    state.armed = true;
}

ScopedFailure::~ScopedFailure()
{
    state.armed = false;
}

bool ScopedFailure::failed() const
{
    return state.fired;
}
} // namespace allocations
