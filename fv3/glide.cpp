/*
 * Rings here keep `before` zeroed floats ahead of the pointer handed out and `after` floats past
 * its end, so release must step back before deleting.
 */
#include "glide.h"

#include <algorithm>
#include <climits>
#include <new>

namespace fv3::guards
{
float* allocate (int n)
{
    if (n > INT_MAX - before - after)
        throw std::bad_alloc();
    return new float[(std::size_t) n + before + after]() + before;
}

void release (float* ring)
{
    if (ring != nullptr)
        delete[] (ring - before);
}

void grow (float*& ring, int& capacity, int size, int n)
{
    if (n <= capacity)
        return;
    float* fresh = allocate (n);
    // Only the live slots are kept; the rest, guards included, start zeroed.
    if (ring != nullptr)
        std::copy_n (ring, size, fresh);
    release (ring);
    ring = fresh;
    capacity = n;
}
} // namespace fv3::guards
