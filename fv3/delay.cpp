#include "delay.h"

#include "lanes.h"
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
        return guards::allocate (n);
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
void reallocate (Block& block, int n, const char* name)
{
    float* fresh = newline (n, name);
    carryover (block, fresh, n);
    guards::release (block.buffer);
    block.buffer = fresh;
    block.size = n;
    block.index = 0;
    block.capacity = n;
}

// Memory for n; a line that has to grow keeps its old memory should that fail.
template <typename Block>
void hold (Block& block, int n, const char* name, const char* operation)
{
    try
    {
        guards::grow (block.buffer, block.capacity, block.size, n);
    }
    catch (const std::bad_alloc&)
    {
        std::fprintf (stderr, "%s::%s(%ld) bad_alloc\n", name, operation, (long) n);
        throw;
    }
}

// In place where the memory holds n.
template <typename Block>
void relay (Block& block, int n, const char* name)
{
    hold (block, n, name, "resize");
    block.index = relayring (block.buffer, block.size, block.index, n);
    block.size = n;
}

// While its read travels, the line runs on all its memory, so that no sample
// the read may reach is dropped on the way: a growth adds silence older than
// everything it holds, a shrink keeps the oldest until it settles.
template <typename Block>
float headfor (Block& block, int n, float progress, const char* name)
{
    const float distance = block.reach.to (n, progress);
    if (distance > 0.0f)
    {
        hold (block, n, name, "glideto");
        block.index = relayring (block.buffer, block.size, block.index, block.capacity);
        block.size = block.capacity;
    }
    return distance;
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
        free();
        return;
    }
    reallocate (*this, n, "delay");
    reach.set (n);
}

void delay_f::resize (int n)
{
    relay (*this, n < 1 ? 0 : n, "delay");
    reach.set (size);
}

float delay_f::glideto (int n, float progress)
{
    return headfor (*this, n < 1 ? 0 : n, progress, "delay");
}

void delay_f::mute()
{
    if (buffer == nullptr || size == 0)
        return;
    clearbuffer (buffer, size);
    index = 0;
    // Silent, it needs no glide.
    size = reach.target;
    reach.set (size);
}

void delay_f::free()
{
    if (buffer == nullptr)
        return;
    guards::release (buffer);
    buffer = nullptr;
    size = index = capacity = 0;
    reach.set (0);
}

allpass_f::~allpass_f()
{
    free();
}

void allpass_f::process (float* x, int n)
{
    allpass_f* const alone[] = { this };
    process (alone, x, n);
}

template <int N>
void allpass_f::process (allpass_f* const (&stages)[N], float* x, int n)
{
    // Locals, as the lines' stores could otherwise alias the members; and
    // stretches up to the nearest end of a buffer, so no index needs a wrap check.
    // Each sample goes through every stage before the next, in registers.
    float fb[N];
    for (int j = 0; j < N; ++j)
        fb[j] = stages[j]->feedback;
    for (int i = 0; i < n;)
    {
        int stretch = n - i;
        float* line[N];
        for (int j = 0; j < N; ++j)
        {
            stretch = std::min (stretch, stages[j]->size - stages[j]->index);
            line[j] = stages[j]->buffer + stages[j]->index;
        }
        int t = 0;
        // Within a stretch no sample reads what another wrote: four at a time.
        quad f[N];
        for (int j = 0; j < N; ++j)
            f[j] = quad::both (fb[j]);
        for (; t + 4 <= stretch; t += 4, i += 4)
        {
            quad v = quad::load (x + i);
            for (int j = 0; j < N; ++j)
            {
                quad w;
                v = step (quad::load (line[j] + t), f[j], v, w);
                w.store (line[j] + t);
            }
            v.store (x + i);
        }
        for (; t < stretch; ++t, ++i)
        {
            float v = x[i];
            for (int j = 0; j < N; ++j)
                v = step (line[j][t], fb[j], v, line[j][t]);
            x[i] = v;
        }
        for (auto* stage : stages)
        {
            stage->index += stretch;
            if (stage->index == stage->size)
                stage->index = 0;
        }
    }
}

template void allpass_f::process<4> (allpass_f* const (&)[4], float*, int);

void allpass_f::setsize (int n)
{
    if (n < 1)
        return;
    reallocate (*this, n, "allpass");
    reach.set (n);
}

void allpass_f::resize (int n)
{
    if (n < 1)
        return;
    relay (*this, n, "allpass");
    reach.set (n);
}

float allpass_f::glideto (int n, float progress)
{
    return n >= 1 ? headfor (*this, n, progress, "allpass") : 0.0f;
}

void allpass_f::mute()
{
    if (buffer == nullptr || size == 0)
        return;
    clearbuffer (buffer, size);
    index = 0;
    size = reach.target;
    reach.set (size);
}

void allpass_f::free()
{
    if (buffer == nullptr)
        return;
    guards::release (buffer);
    buffer = nullptr;
    size = index = capacity = 0;
    reach.set (0);
}

comb_f::~comb_f()
{
    free();
}

void comb_f::setsize (int n)
{
    if (n < 1)
        return;
    reallocate (*this, n, "comb");
    filterStore = 0.0f;
}

void comb_f::resize (int n)
{
    if (n >= 1)
        relay (*this, n, "comb");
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
    if (buffer == nullptr)
        return;
    guards::release (buffer);
    buffer = nullptr;
    size = index = capacity = 0;
    filterStore = 0.0f;
}
} // namespace fv3
