#include "allpassm.h"

#include "utils.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <new>

namespace fv3
{
namespace
{
int clampmod (int mod, int n)
{
    return mod < 0 ? 0 : (mod > n ? n : mod);
}

// The reference read position starts 2 × mod ahead of the write position;
// with mod equal to the nominal length that is the buffer's end, which is
// position 0 again.
int startread (int mod, int size)
{
    return 2 * mod < size ? 2 * mod : 2 * mod - size;
}

// Lengths and indices are ints: a longer line is refused like a failed allocation.
float* newzeroed (long n)
{
    if (n > INT_MAX)
        throw std::bad_alloc();
    return new float[(std::size_t) n]();
}
} // namespace

allpassm_f::~allpassm_f()
{
    free();
}

void allpassm_f::setsize (int n, int newMod)
{
    if (n <= 0)
        return;
    const int m = clampmod (newMod, n);
    const long length = (long) n + m;
    float* fresh;
    try
    {
        fresh = newzeroed (length);
    }
    catch (const std::bad_alloc&)
    {
        std::fprintf (stderr, "allpassm::setsize(%ld) bad_alloc\n", length);
        throw;
    }
    delete[] buffer;
    buffer = fresh;
    size = (int) length;
    mod = m;
    depth = (float) m;
    readIndex = startread (mod, size);
    writeIndex = 0;
    interpState = 0.0f;
}

void allpassm_f::mute()
{
    if (buffer == nullptr || size == 0)
        return;
    clearbuffer (buffer, size);
    writeIndex = 0;
    interpState = 0.0f;
    readIndex = startread (mod, size);
    feedbackNow = feedback;
}

void allpassm_f::free()
{
    if (buffer == nullptr || size == 0)
        return;
    delete[] buffer;
    buffer = nullptr;
    size = 0;
    writeIndex = 0;
    interpState = 0.0f;
}

allpass2_f::~allpass2_f()
{
    free();
}

void allpass2_f::setsize (int len1, int len2)
{
    if (len1 <= 0 || len2 <= 0)
        return;
    free();
    float* fresh1 = nullptr;
    float* fresh2 = nullptr;
    try
    {
        fresh1 = newzeroed (len1);
        fresh2 = newzeroed (len2);
    }
    catch (const std::bad_alloc&)
    {
        // The old lines are gone already; leave the block empty.
        delete[] fresh1;
        std::fprintf (stderr, "allpass2::setsize(%ld,%ld) bad_alloc\n", (long) len1, (long) len2);
        throw;
    }
    buffer1 = fresh1;
    buffer2 = fresh2;
    size1 = len1;
    size2 = len2;
    index1 = index2 = 0;
}

void allpass2_f::mute()
{
    if (buffer1 == nullptr || size1 == 0 || buffer2 == nullptr || size2 == 0)
        return;
    clearbuffer (buffer1, size1);
    clearbuffer (buffer2, size2);
}

void allpass2_f::free()
{
    if (buffer1 == nullptr || size1 == 0 || buffer2 == nullptr || size2 == 0)
        return;
    delete[] buffer1;
    delete[] buffer2;
    buffer1 = buffer2 = nullptr;
    size1 = index1 = size2 = index2 = 0;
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
        fresh1 = newzeroed (length1);
        fresh2 = newzeroed (len2);
        fresh3 = newzeroed (len3);
    }
    catch (const std::bad_alloc&)
    {
        // The old lines are gone already; leave the block empty.
        delete[] fresh1;
        delete[] fresh2;
        std::fprintf (stderr, "allpass3::setsize(%ld,%ld,%ld) bad_alloc\n", (long) len1, (long) len2, (long) len3);
        throw;
    }
    buffer1 = fresh1;
    buffer2 = fresh2;
    buffer3 = fresh3;
    size1 = (int) length1;
    mod = m;
    depth = (float) m;
    readIndex1 = startread (mod, size1);
    writeIndex1 = 0;
    size2 = len2;
    size3 = len3;
    index2 = index3 = 0;
}

void allpass3_f::mute()
{
    if (buffer1 == nullptr || buffer2 == nullptr || buffer3 == nullptr || size1 == 0 || size2 == 0 || size3 == 0)
        return;
    clearbuffer (buffer1, size1);
    clearbuffer (buffer2, size2);
    clearbuffer (buffer3, size3);
    writeIndex1 = 0;
    readIndex1 = startread (mod, size1);
}

void allpass3_f::free()
{
    if (buffer1 == nullptr || buffer2 == nullptr || buffer3 == nullptr || size1 == 0 || size2 == 0 || size3 == 0)
        return;
    delete[] buffer1;
    delete[] buffer2;
    delete[] buffer3;
    buffer1 = buffer2 = buffer3 = nullptr;
    size1 = readIndex1 = writeIndex1 = 0;
    size2 = index2 = 0;
    size3 = index3 = 0;
}

void allpassm_f::process (float* x, const modsweep& w, const float* feedbackOffset, int n)
{
    // The run keeps the state in locals: every store into the line could
    // otherwise alias the members and force them to be read again.
    struct
    {
        float* buffer;
        float interpState, feedbackNow, decay;
        int size, readIndex, writeIndex;
    } s { buffer, interpState, feedbackNow, decay, size, readIndex, writeIndex };
    const float base = feedback;
    const bool plain = mod == 0;

    for (int i = 0; i < n; ++i)
    {
        s.feedbackNow = base + feedbackOffset[i];
        float r;
        if (plain)
            r = s.buffer[s.readIndex];
        else
        {
            const allpassdetail::modread p = allpassdetail::position (w.offset[i], s.readIndex, s.size);
            r = w.weight[i] * (s.buffer[p.j] - s.interpState) + s.buffer[p.j1];
        }
        x[i] = write (s, r, x[i]);
    }

    interpState = s.interpState;
    feedbackNow = s.feedbackNow;
    readIndex = s.readIndex;
    writeIndex = s.writeIndex;
}
} // namespace fv3
