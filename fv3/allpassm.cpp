#include "allpassm.h"

#include "lanes.h"
#include "utils.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace fv3
{
using namespace allpassdetail;

float* allpassdetail::newzeroed (long n)
{
    if (n > INT_MAX)
        throw std::bad_alloc();
    return new float[(std::size_t) n]();
}

namespace
{
// A zeroed line of `length` with room for the copies around the ring: one
// slot before it and 2 × mod + 1 after it.
float* newline (long length, int mod, const char* operation)
{
    try
    {
        return newzeroed (length + 2 * mod + 2) + 1;
    }
    catch (const std::bad_alloc&)
    {
        std::fprintf (stderr, "allpassm::%s(%ld) bad_alloc\n", operation, length);
        throw;
    }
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
    float* const fresh = newline (length, m, "setsize");
    if (buffer != nullptr)
        delete[] (buffer - 1);
    buffer = fresh;
    size = (int) length;
    mod = m;
    depth = (float) m;
    readIndex = readahead (0, mod, size);
    writeIndex = 0;
    interpState = 0.0f;
    capacity = (int) length + 2 * m + 2;
    reach.set (n);
}

void allpassm_f::hold (long length, int m, const char* operation)
{
    if (length + 2 * m + 2 <= capacity)
        return;
    float* const fresh = newline (length, m, operation);
    if (buffer != nullptr)
    {
        std::copy_n (buffer, size, fresh);
        delete[] (buffer - 1);
    }
    buffer = fresh;
    capacity = (int) length + 2 * m + 2;
}

void allpassm_f::resize (int n, int newMod)
{
    if (n <= 0)
        return;
    const int m = clampmod (newMod, n);
    const long length = (long) n + m;
    hold (length, m, "resize");
    reach.set (n);
    writeIndex = relayring (buffer, size, writeIndex, (int) length);
    size = (int) length;
    mod = m;
    depth = (float) m;
    readIndex = readahead (writeIndex, mod, size);
    // The copies around the ring, as a run lays them (with mod equal to n
    // they reach past a whole lap, so slot by slot).
    buffer[-1] = buffer[size - 1];
    for (int i = 0; i <= 2 * mod; ++i)
        buffer[size + i] = buffer[i];
}

float allpassm_f::glideto (int n, int newMod, float progress)
{
    if (n <= 0)
        return 0.0f;
    if (buffer == nullptr || clampmod (newMod, n) != mod)
    {
        resize (n, newMod);
        return 0.0f;
    }
    const float distance = reach.to (n, progress);
    if (distance > 0.0f)
    {
        // The whole memory, as delay_f's glide takes it; the copies around
        // the ring wait until it settles.
        hold ((long) n + mod, mod, "glideto");
        const int ring = capacity - 2 * mod - 2;
        writeIndex = relayring (buffer, size, writeIndex, ring);
        size = ring;
        readIndex = readahead (writeIndex, mod, size);
    }
    return distance;
}

void allpassm_f::mute()
{
    if (buffer == nullptr || size == 0)
        return;
    clearbuffer (buffer - 1, size + 2 * mod + 2);
    // Silent, it needs no glide.
    size = reach.target + mod;
    reach.set (reach.target);
    writeIndex = 0;
    interpState = 0.0f;
    readIndex = readahead (0, mod, size);
    feedbackNow = feedback;
}

void allpassm_f::free()
{
    if (buffer == nullptr || size == 0)
        return;
    delete[] (buffer - 1);
    buffer = nullptr;
    size = 0;
    writeIndex = 0;
    interpState = 0.0f;
    capacity = 0;
    reach.set (0);
}

void allpassm_f::refresh()
{
    buffer[-1] = buffer[size - 1];
    std::memcpy (buffer + size, buffer, sizeof (float) * (size_t) (2 * mod + 1));
}

void allpassm_f::endstretch (int length)
{
    writeIndex += length;
    // Past the slots copied beyond the end, or round to the start: the copies
    // are whole again.
    if (writeIndex == 2 * mod + 1)
        std::memcpy (buffer + size, buffer, sizeof (float) * (size_t) (2 * mod + 1));
    else if (writeIndex == size)
    {
        buffer[-1] = buffer[size - 1];
        writeIndex = 0;
    }
    readIndex = writeIndex + 2 * mod < size ? writeIndex + 2 * mod : writeIndex + 2 * mod - size;
}

// Samples i .. i + length of a stretch of two lines in which no index wraps,
// one line in each lane: every sample reads and writes at a fixed distance
// from where the stretch began.
void allpassm_f::straightpair (allpassm_f& a, allpassm_f& b, const pairrun& r, int i, int length)
{
    // Read k samples older than readIndex, beyond the end where that passes it.
    const float* const ra = a.buffer + readpoint (a.writeIndex + 2 * a.mod, i, 0);
    const float* const rb = b.buffer + readpoint (b.writeIndex + 2 * b.mod, i, 0);
    float* const wa = a.buffer + a.writeIndex - i;
    float* const wb = b.buffer + b.writeIndex - i;
    const int* const ka = r.wa.back;
    const int* const kb = r.wb.back;
    // Locals, as the lines' stores could otherwise alias the run's pointers and the lanes.
    float* const x = r.x;
    const float* const weight = r.weight;
    const float* const offset = r.feedbackOffset;
    auto s = join (a, b);
    for (const int end = i + length; i < end; ++i)
    {
        stereo older, newer;
        transpose (stereo::load (ra + ka[i] - 1), stereo::load (rb + kb[i] - 1), older, newer);
        s.feedbackNow = s.feedback + stereo::load (offset + 2 * i);
        stereo in;
        s.step (s.interpolate (stereo::load (weight + 2 * i), newer, older), stereo::load (x + 2 * i), in).store (x + 2 * i);
        wa[i] = in.left();
        wb[i] = in.right();
    }
    split (s, a, b);
}

void allpassm_f::process (allpassm_f& a, allpassm_f& b, const pairrun& r, int n)
{
    if (! a.straight() || ! b.straight())
    {
        // Each line by its own step.
        for (int i = 0; i < n; ++i)
        {
            a.feedbackNow = a.feedback + r.feedbackOffset[2 * i];
            r.x[2 * i] = a.process (r.x[2 * i], r.wa, i);
            b.feedbackNow = b.feedback + r.feedbackOffset[2 * i + 1];
            r.x[2 * i + 1] = b.process (r.x[2 * i + 1], r.wb, i);
        }
        return;
    }

    // Each line's interpolator makes every sample wait for the one before:
    // two lines in one loop overlap those waits. Other paths write the ring
    // alone, so the copies are laid first.
    a.refresh();
    b.refresh();
    for (int i = 0; i < n;)
    {
        const int stretch = std::min ({ n - i, a.room(), b.room() });
        straightpair (a, b, r, i, stretch);
        a.endstretch (stretch);
        b.endstretch (stretch);
        i += stretch;
    }
}

void allpassm_f::process (allpassm_f& a, allpassm_f& b, const gliderun& r, int n)
{
    a.buffer[-1] = a.buffer[a.size - 1];
    b.buffer[-1] = b.buffer[b.size - 1];
    auto s = join (a, b);
    // Locals, as the lines' stores could otherwise alias the run's pointers and the lanes.
    float* const x = r.x;
    const int *const olderA = r.olderA, *const olderB = r.olderB;
    const float *const weightA = r.weightA, *const weightB = r.weightB, *const offsetA = r.offsetA, *const offsetB = r.offsetB;
    // In stretches up to where either line's write position wraps, which
    // renews the copy of its last slot.
    for (int i = 0; i < n;)
    {
        const int stretch = std::min ({ n - i, a.size - a.writeIndex, b.size - b.writeIndex });
        float* const wa = a.buffer + a.writeIndex - i;
        float* const wb = b.buffer + b.writeIndex - i;
        for (const int end = i + stretch; i < end; ++i)
        {
            stereo older, newer;
            transpose (stereo::load (a.buffer + olderA[i]), stereo::load (b.buffer + olderB[i]), older, newer);
            s.feedbackNow = s.feedback + stereo::of (offsetA[i], offsetB[i]);
            stereo in;
            s.step (s.interpolate (stereo::of (weightA[i], weightB[i]), newer, older), stereo::load (x + 2 * i), in).store (x + 2 * i);
            wa[i] = in.left();
            wb[i] = in.right();
        }
        for (auto* line : { &a, &b })
        {
            line->writeIndex += stretch;
            if (line->writeIndex == line->size)
            {
                line->writeIndex = 0;
                line->buffer[-1] = line->buffer[line->size - 1];
            }
            line->readIndex = readahead (line->writeIndex, line->mod, line->size);
        }
    }
    split (s, a, b);
}

namespace
{
// Sample i of a and b, then sample i - 1 of c and d (0 at i = 0), each plus its
// shift; floats take none, and move as bits.
template <class T>
void fours (const T* a, const T* b, const T* c, const T* d, const int (&shift)[4], int n, T* out)
{
    const auto plus = [] (T v, int by)
    {
        if constexpr (std::is_integral_v<T>)
            return v + by;
        else
            return v;
    };
    const auto one = [&] (int i)
    {
        out[4 * i] = plus (a[i], shift[0]);
        out[4 * i + 1] = plus (b[i], shift[1]);
        out[4 * i + 2] = i > 0 ? plus (c[i - 1], shift[2]) : T {};
        out[4 * i + 3] = i > 0 ? plus (d[i - 1], shift[3]) : T {};
    };
    int i = 0;
    for (; i < std::min (n, 4); ++i)
        one (i);
    // Four rows at a time.
    const quadint add = quadint::load (shift);
    const auto load = [] (const T* p)
    {
        if constexpr (std::is_integral_v<T>)
            return frombits (quadint::load (p));
        else
            return quad::load (p);
    };
    const auto store = [&add] (T* p, quad v)
    {
        if constexpr (std::is_integral_v<T>)
            (bitsof (v) + add).store (p);
        else
            v.store (p);
    };
    for (; i + 4 <= n; i += 4)
    {
        quad r0 = load (a + i), r1 = load (b + i), r2 = load (c + i - 1), r3 = load (d + i - 1);
        transpose (r0, r1, r2, r3);
        T* const o = out + 4 * i;
        store (o, r0);
        store (o + 4, r1);
        store (o + 8, r2);
        store (o + 12, r3);
    }
    for (; i < n; ++i)
        one (i);
}
} // namespace

void allpassm_f::process (allpassm_f& a, allpassm_f& b, allpassm_f& c, allpassm_f& d, const gliderun& first, const gliderun& second,
                          const float* offset, int n)
{
    if (n < 2)
    {
        process (a, b, first, n);
        process (c, d, second, n);
        return;
    }
    // The first pair's first sample and the second's last on their own; the
    // rest in fours, the second pair's a sample behind.
    process (a, b, first, 1);
    c.buffer[-1] = c.buffer[c.size - 1];
    d.buffer[-1] = d.buffer[d.size - 1];
    allpassm_f* const lines[] = { &a, &b, &c, &d };
    float* const x = first.x;
    float weight[4 * modsweep::maxRun];
    fours (first.weightA, first.weightB, second.weightA, second.weightB, {}, n, weight);
    auto s = join (a, b, c, d);
    // The first pair's output of the sample before.
    stereo previous = stereo::load (x);
    // In stretches up to where any line's write position wraps, which renews
    // the copy of its last slot.
    for (int i = 1; i < n;)
    {
        const int length = std::min ({ n - i, a.size - a.writeIndex, b.size - b.writeIndex, c.size - c.writeIndex, d.size - d.writeIndex });
        float* const at0 = a.buffer + a.writeIndex - i;
        float* const at1 = b.buffer + b.writeIndex - i;
        float* const at2 = c.buffer + c.writeIndex - i;
        float* const at3 = d.buffer + d.writeIndex - i;
        for (int k = i; k < i + length; ++k)
        {
            quad o, nw;
            transpose (stereo::load (a.buffer + first.olderA[k]), stereo::load (b.buffer + first.olderB[k]),
                       stereo::load (c.buffer + second.olderA[k - 1]), stereo::load (d.buffer + second.olderB[k - 1]), o, nw);
            s.feedbackNow = s.feedback + quad::load (offset + 4 * k);
            quad in;
            const quad y = s.step (s.interpolate (quad::load (weight + 4 * k), nw, o), quad::of (stereo::load (x + 2 * k), previous), in);
            at0[k] = in.lane<0>();
            at1[k] = in.lane<1>();
            at2[k] = in.lane<2>();
            at3[k] = in.lane<3>();
            y.low().store (x + 2 * k);
            previous = y.low();
            y.storehigh (x + 2 * k - 2);
        }
        for (auto* line : lines)
        {
            line->writeIndex += length;
            if (line->writeIndex == line->size)
            {
                line->writeIndex = 0;
                line->buffer[-1] = line->buffer[line->size - 1];
            }
            line->readIndex = readahead (line->writeIndex, line->mod, line->size);
        }
        i += length;
    }
    split (s, a, b, c, d);
    const int last = n - 1;
    process (c, d, { second.x + 2 * last, second.olderA + last, second.olderB + last, second.weightA + last, second.weightB + last,
                     second.offsetA + last, second.offsetB + last }, 1);
}

void allpassm_f::placereads (const modsweep& a, const modsweep& b, const modsweep& c, const modsweep& d, int n, int* out)
{
    // Counted from where each lane writes sample i (lanes 2 and 3 write sample
    // i - 1 there): the older of the two samples, a slot before the read point.
    const auto older = [] (const modsweep& w, int behind) { return readpoint (2 * w.mod, -behind, 0) - 1; };
    fours (a.back, b.back, c.back, d.back, { older (a, 0), older (b, 0), older (c, 1), older (d, 1) }, n, out);
}

void allpassm_f::infours (const float* a, const float* b, const float* c, const float* d, int n, float* out)
{
    fours (a, b, c, d, {}, n, out);
}

// Samples i .. n - 1 of the first pair (lanes 0 and 1) and i - 1 .. n - 2 of
// the second (lanes 2 and 3), in stretches where no index wraps. The second
// pair takes x[i - 1] as the first made it, the sample before: from a register,
// as reading it back from memory stalled the loop on the store.
void allpassm_f::straightquad (allpassm_f* const (&lines)[4], float* const x, const quadrun& both, int i, int n)
{
    const float *const weight = both.weight, *const offset = both.feedbackOffset;
    const int* const reads = both.reads;
    // The lanes stay in registers from stretch to stretch.
    auto s = join (*lines[0], *lines[1], *lines[2], *lines[3]);
    // The first pair's output of the sample before.
    stereo previous = stereo::load (x + 2 * i - 2);
    while (i < n)
    {
        const int length = std::min ({ n - i, lines[0]->room(), lines[1]->room(), lines[2]->room(), lines[3]->room() });
        // One pointer per lane, which its reads and writes count from: few enough
        // pointers that the loop keeps them all in registers.
        float* const at0 = lines[0]->buffer + lines[0]->writeIndex - i;
        float* const at1 = lines[1]->buffer + lines[1]->writeIndex - i;
        float* const at2 = lines[2]->buffer + lines[2]->writeIndex - i;
        float* const at3 = lines[3]->buffer + lines[3]->writeIndex - i;
        for (int k = i; k < i + length; ++k)
        {
            const int* const r = reads + 4 * k;
            quad older, newer;
            transpose (stereo::load (at0 + r[0]), stereo::load (at1 + r[1]), stereo::load (at2 + r[2]), stereo::load (at3 + r[3]), older,
                       newer);
            s.feedbackNow = s.feedback + quad::load (offset + 4 * k);
            quad in;
            const quad y = s.step (s.interpolate (quad::load (weight + 4 * k), newer, older), quad::of (stereo::load (x + 2 * k), previous), in);
            at0[k] = in.lane<0>();
            at1[k] = in.lane<1>();
            at2[k] = in.lane<2>();
            at3[k] = in.lane<3>();
            y.low().store (x + 2 * k);
            previous = y.low();
            y.storehigh (x + 2 * k - 2);
        }
        for (auto* line : lines)
            line->endstretch (length);
        i += length;
    }
    split (s, *lines[0], *lines[1], *lines[2], *lines[3]);
}

void allpassm_f::process (allpassm_f& a, allpassm_f& b, allpassm_f& c, allpassm_f& d, const pairrun& first,
                          const pairrun& second, const quadrun& both, int n)
{
    allpassm_f* const lines[] = { &a, &b, &c, &d };
    if (n < 2 || ! a.straight() || ! b.straight() || ! c.straight() || ! d.straight())
    {
        process (a, b, first, n);
        process (c, d, second, n);
        return;
    }
    for (auto* line : lines)
        line->refresh();
    // The first pair's first sample and the second's last on their own.
    straightpair (a, b, first, 0, 1);
    a.endstretch (1);
    b.endstretch (1);
    straightquad (lines, first.x, both, 1, n);
    straightpair (c, d, second, n - 1, 1);
    c.endstretch (1);
    d.endstretch (1);
}
} // namespace fv3
