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

// The C allocation functions below are called by the C library and the loader
// too, before a sanitizer's runtime has started: they are left uninstrumented.
#define VELMORA_UNINSTRUMENTED __attribute__ ((no_sanitize ("address", "thread")))

// True when this allocation is to fail.
VELMORA_UNINSTRUMENTED bool noteAllocation (std::size_t bytes)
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

// What these stand in front of: a sanitizer's allocator, or else the C library's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMORA_NEXT(name) __interceptor_##name
#else
#define VELMORA_NEXT(name) __libc_##name
#endif

// Defined here rather than wrapped at link time, so that a plug-in the test
// loads (its calls bind to the executable's exported definitions) is seen too.
extern "C"
{
void* VELMORA_NEXT (malloc) (std::size_t);
void* VELMORA_NEXT (calloc) (std::size_t, std::size_t);
void* VELMORA_NEXT (realloc) (void*, std::size_t);

VELMORA_UNINSTRUMENTED void* malloc (std::size_t bytes)
{
    return noteAllocation (bytes) ? nullptr : VELMORA_NEXT (malloc) (bytes);
}

VELMORA_UNINSTRUMENTED void* calloc (std::size_t n, std::size_t bytes)
{
    return noteAllocation (n * bytes) ? nullptr : VELMORA_NEXT (calloc) (n, bytes);
}

VELMORA_UNINSTRUMENTED void* realloc (void* p, std::size_t bytes)
{
    return noteAllocation (bytes) ? nullptr : VELMORA_NEXT (realloc) (p, bytes);
}
}

void* operator new (std::size_t bytes)
{
    if (noteAllocation (bytes))
        throw std::bad_alloc();
    // Straight to the real malloc, so one new counts once.
    if (void* p = VELMORA_NEXT (malloc) (bytes == 0 ? 1 : bytes))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t bytes)
{
    return operator new (bytes);
}

// Every form that pairs with the deletes below, or a sanitizer's own would
// allocate what these free.
void* operator new (std::size_t bytes, const std::nothrow_t&) noexcept
{
    try
    {
        return operator new (bytes);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

void* operator new[] (std::size_t bytes, const std::nothrow_t& nothrow) noexcept
{
    return operator new (bytes, nothrow);
}

void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }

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
