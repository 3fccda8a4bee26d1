#pragma once

#include <cstddef>

// Injects allocation failures into the library under test: operator new is
// replaced and malloc is wrapped at link time (-Wl,--wrap=malloc), so the
// library's own code runs unchanged.
namespace failing
{
// While alive, lets `skip` allocations of at least minBytes succeed, then
// makes exactly the next such one fail (malloc returns null, new throws).
class ScopedFailure
{
public:
    explicit ScopedFailure (int skip = 0, std::size_t minBytes = 1);
    ~ScopedFailure();
    bool failed() const; // whether the failure has happened yet
};
} // namespace failing
