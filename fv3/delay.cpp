#include "delay.h"

#include "stereo.h"
#include "utils.h"

#include <algorithm>
#include <cstdio>
#include <new>

namespace fv3
{
namespace
{
float* newline (int n, const char* block)
{
    try
    {
        return new float[(std::size_t) n]();
    }
    catch (const std::bad_alloc&)
    {
        std::fprintf (stderr, "%s::setsize(%ld) bad_alloc\n", block, (long) n);
        throw;
    }
}

// Runs the old line out with silence, oldest sample first, so every carried
// sample keeps its age in the new line.
template <typename Block>
void carryover (Block& block, float* fresh, int n)
{
    const int s = block.size;
    if (s <= 0)
        return;
    if (s <= n)
    {
        for (int i = n - s; i < n; ++i)
            fresh[i] = block.process (0.0f);
        return;
    }
    for (int i = 0; i < s - n; ++i)
        block.process (0.0f);
    for (int i = 0; i < n; ++i)
        fresh[i] = block.process (0.0f);
}

template <typename Block>
void resize (Block& block, int n, const char* name)
{
    float* fresh = newline (n, name);
    carryover (block, fresh, n);
    delete[] block.buffer;
    block.buffer = fresh;
    block.size = n;
    block.index = 0;
}
} // namespace

delay_f::~delay_f()
{
    free();
}

void delay_f::setsize (int n)
{
    if (n < 1)
    {
        delete[] buffer;
        buffer = nullptr;
        size = index = 0;
        return;
    }
    resize (*this, n, "delay");
}

void delay_f::mute()
{
    if (buffer == nullptr || size == 0)
        return;
    clearbuffer (buffer, size);
    index = 0;
}

void delay_f::free()
{
    if (buffer == nullptr || size == 0)
        return;
    delete[] buffer;
    buffer = nullptr;
    size = index = 0;
}

allpass_f::~allpass_f()
{
    free();
}

void allpass_f::process (float* x, int n)
{
    // Locals, as the line's stores could otherwise alias the members; and
    // stretches up to the buffer's end, so the index needs no wrap check.
    const float fb = feedback;
    for (int i = 0; i < n;)
    {
        const int stretch = std::min (n - i, size - index);
        float* const line = buffer + index;
        int t = 0;
#if FV3_SSE2
        // Within a stretch no sample reads what another wrote: four at a time.
        const __m128 f = _mm_set1_ps (fb);
        for (; t + 4 <= stretch; t += 4, i += 4)
        {
            const __m128 b = _mm_loadu_ps (line + t);
            const __m128 w = _mm_add_ps (_mm_loadu_ps (x + i), _mm_mul_ps (b, f));
            _mm_storeu_ps (line + t, w);
            _mm_storeu_ps (x + i, flushabnormal (stereo { _mm_sub_ps (b, _mm_mul_ps (w, f)) }).v);
        }
#endif
        for (; t < stretch; ++t, ++i)
            x[i] = step (line[t], fb, x[i]);
        index += stretch;
        if (index == size)
            index = 0;
    }
}

void allpass_f::setsize (int n)
{
    if (n < 1)
        return;
    resize (*this, n, "allpass");
}

void allpass_f::mute()
{
    if (buffer == nullptr || size == 0)
        return;
    clearbuffer (buffer, size);
    index = 0;
}

void allpass_f::free()
{
    if (buffer == nullptr || size == 0)
        return;
    delete[] buffer;
    buffer = nullptr;
    size = index = 0;
}

comb_f::~comb_f()
{
    free();
}

void comb_f::setsize (int n)
{
    if (n < 1)
        return;
    resize (*this, n, "comb");
    filterStore = 0.0f;
}

void comb_f::mute()
{
    if (buffer == nullptr || size == 0)
        return;
    clearbuffer (buffer, size);
    index = 0;
    filterStore = 0.0f;
}

void comb_f::free()
{
    if (buffer == nullptr || size == 0)
        return;
    delete[] buffer;
    buffer = nullptr;
    size = index = 0;
    filterStore = 0.0f;
}
} // namespace fv3
