#include "delayline.h"

#include "utils.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace fv3
{
delayline_f::~delayline_f()
{
    free();
}

void delayline_f::setfs (float rate)
{
    fs = rate;
}

float delayline_f::getfs() const
{
    return fs;
}

void delayline_f::mute()
{
    if (buffer == nullptr || size == 0)
        return;
    clearbuffer (buffer, size + mirrored);
    // Silent, it needs no glide.
    if (size != target)
    {
        size = target;
        index = 0;
    }
}

void delayline_f::setprimemode (bool on)
{
    primeMode = on;
}

bool delayline_f::getprimemode() const
{
    return primeMode;
}

int delayline_f::mstosamples (float ms) const
{
    const double samples = (double) (ms * fs) * 0.001;
    // Saturate instead of converting an out-of-range or NaN value to int.
    int n = 0;
    if (samples >= (double) INT_MAX)
        n = INT_MAX;
    else if (samples <= (double) INT_MIN)
        n = INT_MIN;
    else if (! std::isnan (samples))
        n = (int) samples;

    // INT_MAX is prime, so the search never passes it; a negative odd count
    // passes isprime as it stands.
    if (primeMode)
        while (! isprime (n))
            ++n;
    return n;
}

void delayline_f::setsize (int n)
{
    if (n <= 0)
        return;

    float* fresh = nullptr;
    try
    {
        fresh = new float[(std::size_t) n + mirrored]();
    }
    catch (const std::bad_alloc&)
    {
        std::fprintf (stderr, "delayline::setsize(%ld) bad_alloc\n", (long) n);
        throw;
    }

    // Newest sample first: a shrink keeps the n newest, a growth puts the
    // old history at the far end of the new line.
    const int s = size;
    if (s > 0)
    {
        const int count = s <= n ? s : n;
        const int offset = s <= n ? n - s : 0;
        for (int i = 0; i < count; ++i)
        {
            const int p = index + i;
            fresh[offset + i] = buffer[p >= s ? p - s : p];
        }
    }
    for (int i = 0; i < mirrored && i < n; ++i)
        fresh[n + i] = fresh[i];

    free();
    buffer = fresh;
    size = target = n;
    index = 0;
    capacity = n + mirrored;
}

void delayline_f::hold (int n, const char* operation)
{
    try
    {
        if (n > INT_MAX - mirrored)
            throw std::bad_alloc();
        growline (buffer, capacity, size + (size > 0 ? mirrored : 0), n + mirrored);
    }
    catch (const std::bad_alloc&)
    {
        std::fprintf (stderr, "delayline::%s(%ld) bad_alloc\n", operation, (long) n);
        throw;
    }
}

void delayline_f::relay (int n)
{
    index = relayringdown (buffer, size, index >= size ? index - size : index, n);
    size = n;
    for (int i = 0; i < mirrored && i < n; ++i)
        buffer[n + i] = buffer[i];
}

void delayline_f::resize (int n)
{
    if (n <= 0)
        return;
    hold (n, "resize");
    relay (n);
    target = n;
}

void delayline_f::spread (int n)
{
    if (n <= 0)
        return;
    hold (n, "spread");
    relay (capacity - mirrored);
    target = n;
}

void delayline_f::free()
{
    if (buffer == nullptr)
        return;
    delete[] buffer;
    buffer = nullptr;
    size = 0;
    index = 0;
    capacity = 0;
    target = 0;
}
} // namespace fv3
