#pragma once

#include <cstddef>

// Watches the heap from the test executable: operator new, malloc, calloc and
// realloc are replaced, and exported, so the allocations of JUCE, the library
// and a loaded plug-in are all seen. Both scopes act on the calling thread only.
namespace allocations
{
// Counts the allocations made while alive.
class ScopedCount
{
public:
    ScopedCount();
    ~ScopedCount();
    int count() const;
};

// While alive, lets `skip` allocations of at least minBytes succeed, then
// makes exactly the next such one fail (new throws std::bad_alloc, the C
// functions return null).
class ScopedFailure
{
public:
    explicit ScopedFailure (int skip = 0, std::size_t minBytes = 1);
    ~ScopedFailure();
    bool failed() const;
};
} // namespace allocations
