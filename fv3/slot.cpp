/*
 * Owns one aligned float channel: alloc replaces any old buffer with a zeroed one of newSize
 * samples, free releases it, and getchannel falls back to channel 0 for an out-of-range index.
 */
#include "slot.h"

#include "utils.h"

#include <cstdio>
#include <new>

namespace fv3
{
slot_f::~slot_f()
{
    free();
}

void slot_f::alloc (int newSize)
{
    // A non-positive size leaves the current buffer untouched.
    if (newSize <= 0)
        return;
    free();

    const auto fail = [newSize] {
        std::fprintf (stderr, "slot::alloc(%ld, %ld) bad_alloc\n", (long) newSize, 1L);
    };

    // The old buffer is already freed, so on either failure the slot stays empty and bad_alloc
    // propagates.
    float** table = nullptr;
    try
    {
        table = new float*[1];
    }
    catch (const std::bad_alloc&)
    {
        fail();
        throw;
    }

    table[0] = static_cast<float*> (alignedmalloc (sizeof (float) * (std::size_t) newSize));
    if (table[0] == nullptr)
    {
        delete[] table;
        fail();
        throw std::bad_alloc();
    }

    data = table;
    size = newSize;
    channels = 1;
    L = R = table[0];
    clearbuffer (L, size);
}

void slot_f::free()
{
    // L and R alias the one buffer, so only data's entries are freed.
    if (size > 0 && channels > 0 && data != nullptr)
    {
        for (int c = 0; c < channels; ++c)
            alignedfree (data[c]);
        delete[] data;
    }
    L = R = nullptr;
    data = nullptr;
    size = channels = 0;
}

void slot_f::mute()
{
    if (channels == 0 || size == 0 || data == nullptr)
        return;
    for (int c = 0; c < channels; ++c)
        clearbuffer (data[c], size);
}

float* slot_f::getchannel (int index) const
{
    if (channels == 0 || size == 0 || data == nullptr)
        return nullptr;
    return (index >= 0 && index < channels) ? data[index] : data[0];
}
} // namespace fv3
