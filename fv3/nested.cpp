#include "nested.h"

#include "utils.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <new>

namespace fv3
{
using namespace allpassdetail;

namespace
{
// A line whose read sets off `distance` toward a length of n runs on all its
// memory (see delay_f's glide), which must hold n.
void spread (float*& buffer, int& capacity, int& size, int& index, long n, float distance)
{
    // A zero distance means the line already sits at its target, so its memory and size stay as
    // they are.
    if (distance == 0.0f)
        return;
    guards::grow (buffer, capacity, size, (int) n);
    // The ring is moved onto the full capacity before size takes it, so the position keeps
    // pointing at the same stored samples.
    index = relayring (buffer, size, index, capacity);
    size = capacity;
}

// A silent line at its target length, with its position back inside it.
void gather (int& size, int& index, glide& reach)
{
    // A line that changes length restarts at 0. Its contents are silent anyway, and an old index
    // could lie past the new end.
    if (size != reach.target)
        index = 0;
    size = reach.target;
    reach.set (size);
}
} // namespace

allpass2_f::~allpass2_f()
{
    free();
}

void allpass2_f::setsize (int len1, int len2)
{
    // A non-positive length leaves the block as it was, lines included.
    if (len1 <= 0 || len2 <= 0)
        return;
    // Freeing comes first, so a failed allocation below leaves an empty block rather than the old
    // one.
    free();
    float* fresh1 = nullptr;
    float* fresh2 = nullptr;
    try
    {
        fresh1 = guards::allocate (len1);
        fresh2 = guards::allocate (len2);
    }
    catch (const std::bad_alloc&)
    {
        // The old lines are gone already; leave the block empty.
        guards::release (fresh1);
        std::fprintf (stderr, "allpass2::setsize(%ld,%ld) bad_alloc\n", (long) len1, (long) len2);
        throw;
    }
    buffer1 = fresh1;
    buffer2 = fresh2;
    size1 = capacity1 = len1;
    size2 = capacity2 = len2;
    index1 = index2 = 0;
    reach1.set (len1);
    reach2.set (len2);
}

void allpass2_f::resize (int len1, int len2)
{
    if (len1 <= 0 || len2 <= 0)
        return;
    try
    {
        // Both grows come before any relay, so a bad_alloc from either leaves the indexes and
        // glides untouched.
        guards::grow (buffer1, capacity1, size1, len1);
        guards::grow (buffer2, capacity2, size2, len2);
    }
    catch (const std::bad_alloc&)
    {
        std::fprintf (stderr, "allpass2::resize(%ld,%ld) bad_alloc\n", (long) len1, (long) len2);
        throw;
    }
    index1 = relayring (buffer1, size1, index1, len1);
    index2 = relayring (buffer2, size2, index2, len2);
    size1 = len1;
    size2 = len2;
    reach1.set (len1);
    reach2.set (len2);
}

float allpass2_f::glideto (int len1, int len2, float progress)
{
    if (len1 <= 0 || len2 <= 0)
        return 0.0f;
    // Each glide reports how far its line still is from len at this progress.
    const float distance1 = reach1.to (len1, progress), distance2 = reach2.to (len2, progress);
    try
    {
        spread (buffer1, capacity1, size1, index1, len1, distance1);
        spread (buffer2, capacity2, size2, index2, len2, distance2);
    }
    catch (const std::bad_alloc&)
    {
        std::fprintf (stderr, "allpass2::glideto(%ld,%ld) bad_alloc\n", (long) len1, (long) len2);
        throw;
    }
    // The caller learns how far the farther line still has to go; zero means neither line needed
    // spreading.
    return std::max (distance1, distance2);
}

void allpass2_f::mute()
{
    // A block without both lines has nothing to clear.
    if (buffer1 == nullptr || size1 == 0 || buffer2 == nullptr || size2 == 0)
        return;
    clearbuffer (buffer1, size1);
    clearbuffer (buffer2, size2);
    // Silent, they need no glide.
    gather (size1, index1, reach1);
    gather (size2, index2, reach2);
}

void allpass2_f::free()
{
    guards::release (buffer1);
    guards::release (buffer2);
    buffer1 = buffer2 = nullptr;
    size1 = index1 = size2 = index2 = 0;
    capacity1 = capacity2 = 0;
    reach1.set (0);
    reach2.set (0);
}

allpass3_f::~allpass3_f()
{
    free();
}

void allpass3_f::setsize (int len1, int newMod, int len2, int len3)
{
    if (len1 <= 0 || len2 <= 0 || len3 <= 0)
        return;
    const int m = clampmod (newMod, len1);
    const long length1 = (long) len1 + m;
    free();
    float* fresh1 = nullptr;
    float* fresh2 = nullptr;
    float* fresh3 = nullptr;
    try
    {
        // A sum past INT_MAX cannot be an int length, so it is reported as an allocation failure.
        if (length1 > INT_MAX)
            throw std::bad_alloc();
        fresh1 = guards::allocate ((int) length1);
        fresh2 = guards::allocate (len2);
        fresh3 = guards::allocate (len3);
    }
    catch (const std::bad_alloc&)
    {
        // The old lines are gone already; leave the block empty.
        guards::release (fresh1);
        guards::release (fresh2);
        std::fprintf (stderr, "allpass3::setsize(%ld,%ld,%ld) bad_alloc\n", (long) len1, (long) len2, (long) len3);
        throw;
    }
    buffer1 = fresh1;
    buffer2 = fresh2;
    buffer3 = fresh3;
    size1 = (int) length1;
    mod = m;
    depth = (float) m;
    // The read position starts mod samples from the write position, within a line of size1.
    readIndex1 = readahead (0, mod, size1);
    writeIndex1 = 0;
    size2 = len2;
    size3 = len3;
    index2 = index3 = 0;
    capacity1 = size1;
    capacity2 = len2;
    capacity3 = len3;
    reach1.set (len1);
    room.set (m);
    reach2.set (len2);
    reach3.set (len3);
}

void allpass3_f::resize (int len1, int newMod, int len2, int len3)
{
    if (len1 <= 0 || len2 <= 0 || len3 <= 0)
        return;
    const int m = clampmod (newMod, len1);
    const long length1 = (long) len1 + m;
    try
    {
        if (length1 > INT_MAX)
            throw std::bad_alloc();
        guards::grow (buffer1, capacity1, size1, (int) length1);
        guards::grow (buffer2, capacity2, size2, len2);
        guards::grow (buffer3, capacity3, size3, len3);
    }
    catch (const std::bad_alloc&)
    {
        std::fprintf (stderr, "allpass3::resize(%ld,%ld,%ld) bad_alloc\n", length1, (long) len2, (long) len3);
        throw;
    }
    // Only the write position is relayed; the read position is derived from it once the new size
    // and mod are in place.
    writeIndex1 = relayring (buffer1, size1, writeIndex1, (int) length1);
    size1 = (int) length1;
    mod = m;
    depth = (float) m;
    readIndex1 = readahead (writeIndex1, mod, size1);
    index2 = relayring (buffer2, size2, index2, len2);
    index3 = relayring (buffer3, size3, index3, len3);
    size2 = len2;
    size3 = len3;
    reach1.set (len1);
    room.set (m);
    reach2.set (len2);
    reach3.set (len3);
}

float allpass3_f::glideto (int len1, int newMod, int len2, int len3, float progress)
{
    if (len1 <= 0 || len2 <= 0 || len3 <= 0)
        return 0.0f;
    const int m = clampmod (newMod, len1);
    const float distance1 = std::max (reach1.to (len1, progress), room.to (m, progress));
    const float distance2 = reach2.to (len2, progress), distance3 = reach3.to (len3, progress);
    try
    {
        if (len1 + (long) m > INT_MAX)
            throw std::bad_alloc();
        spread (buffer1, capacity1, size1, writeIndex1, len1 + m, distance1);
        // spread may move writeIndex1, so the read position is derived again, still with the mod
        // in use.
        readIndex1 = readahead (writeIndex1, mod, size1);
        spread (buffer2, capacity2, size2, index2, len2, distance2);
        spread (buffer3, capacity3, size3, index3, len3, distance3);
    }
    catch (const std::bad_alloc&)
    {
        std::fprintf (stderr, "allpass3::glideto(%ld,%ld,%ld) bad_alloc\n", len1 + (long) m, (long) len2, (long) len3);
        throw;
    }
    return std::max ({ distance1, distance2, distance3 });
}

void allpass3_f::mute()
{
    if (buffer1 == nullptr || buffer2 == nullptr || buffer3 == nullptr || size1 == 0 || size2 == 0 || size3 == 0)
        return;
    clearbuffer (buffer1, size1);
    clearbuffer (buffer2, size2);
    clearbuffer (buffer3, size3);
    // Silent, they need no glide.
    size1 = reach1.target + room.target;
    mod = room.target;
    depth = (float) mod;
    reach1.set (reach1.target);
    room.set (mod);
    gather (size2, index2, reach2);
    gather (size3, index3, reach3);
    // The cleared line holds nothing, so both positions restart from 0, mod samples apart.
    writeIndex1 = 0;
    readIndex1 = readahead (0, mod, size1);
}

void allpass3_f::free()
{
    guards::release (buffer1);
    guards::release (buffer2);
    guards::release (buffer3);
    buffer1 = buffer2 = buffer3 = nullptr;
    size1 = readIndex1 = writeIndex1 = 0;
    size2 = index2 = 0;
    size3 = index3 = 0;
    capacity1 = capacity2 = capacity3 = 0;
    // Zeroed glides make a later setsize, resize or glideto measure from an empty block.
    reach1.set (0);
    room.set (0);
    reach2.set (0);
    reach3.set (0);
}
} // namespace fv3
