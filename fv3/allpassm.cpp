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

// Positions j (the newer) and j1 (one sample older) of a read offset
// depth × (m + 1), and its fraction. m is held to [-1, 1] (NaN as -1) and the
// whole offset to 2 × mod, so both reads stay inside the buffer.
struct modread
{
    int j, j1;
    float frac;
};

modread locate (float depth, int mod, float m, int readIndex, int size)
{
    m = m > 1.0f ? 1.0f : (m >= -1.0f ? m : -1.0f);
    const float t = (float) ((double) depth * ((double) m + 1.0));
    const float f = std::floor (t);
    int k = (int) f;
    if (k > 2 * mod)
        k = 2 * mod;
    int j = readIndex - k;
    if (j < 0)
        j += size;
    int j1 = j - 1;
    if (j1 < 0)
        j1 += size;
    return { j, j1, t - f };
}

inline void advance (int& index, int size)
{
    if (++index >= size)
        index = 0;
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

float allpassm_f::process (float x, float m)
{
    float r;
    if (mod == 0)
    {
        // No modulation room: the interpolator's older neighbour would wrap
        // to the newest sample and ring; read the plain delay of size samples.
        r = buffer[readIndex];
    }
    else
    {
        const modread p = locate (depth, mod, m, readIndex, size);
        const float a = (float) (1.0 - (double) p.frac);
        r = a * (buffer[p.j] - interpState) + buffer[p.j1];
    }
    r = interpState = flushabnormal (r);
    advance (readIndex, size);

    buffer[writeIndex] = r * feedbackNow + x;
    const float y = decay * r - buffer[writeIndex] * feedbackNow;
    advance (writeIndex, size);
    return y;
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

float allpass2_f::process (float x)
{
    const float b2 = buffer2[index2];
    const float v = feedback2 * b2 + x;
    const float y = flushabnormal (decay2 * b2 - feedback2 * v);

    const float b1 = buffer1[index1];
    const float w = v + feedback1 * b1;
    buffer2[index2] = flushabnormal (decay1 * b1 - feedback1 * w);
    buffer1[index1] = w;

    advance (index1, size1);
    advance (index2, size2);
    return y;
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

float allpass3_f::process (float x, float m)
{
    const modread p = locate (depth, mod, m, readIndex1, size1);

    const float b3 = buffer3[index3];
    const float u3 = x + feedback3 * b3;
    const float y = flushabnormal (decay3 * b3 - feedback3 * u3);

    const float b2 = buffer2[index2];
    const float u2 = u3 + feedback2 * b2;
    buffer3[index3] = flushabnormal (decay2 * b2 - feedback2 * u2);

    const float r = (1.0f - p.frac) * buffer1[p.j] + p.frac * buffer1[p.j1];
    const float u1 = u2 + feedback1 * r;
    buffer2[index2] = flushabnormal (decay1 * r - feedback1 * u1);
    buffer1[writeIndex1] = u1;

    advance (writeIndex1, size1);
    advance (readIndex1, size1);
    advance (index2, size2);
    advance (index3, size3);
    return y;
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
} // namespace fv3
