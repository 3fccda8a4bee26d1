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
namespace
{
int clampmod (int mod, int n)
{
    return mod < 0 ? 0 : (mod > n ? n : mod);
}

// The reference read position lies 2 × mod ahead of the write position;
// with mod equal to the nominal length that is a whole lap, the write
// position again.
int readahead (int writeIndex, int mod, int size)
{
    const int r = writeIndex + 2 * mod;
    return r < size ? r : r - size;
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
        fresh = newzeroed (length + 2 * m + 2) + 1;
    }
    catch (const std::bad_alloc&)
    {
        std::fprintf (stderr, "allpassm::setsize(%ld) bad_alloc\n", length);
        throw;
    }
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
}

void allpassm_f::resize (int n, int newMod)
{
    if (n <= 0)
        return;
    const int m = clampmod (newMod, n);
    const long length = (long) n + m;
    if (length + 2 * m + 2 > capacity)
    {
        float* fresh;
        try
        {
            fresh = newzeroed (length + 2 * m + 2) + 1;
        }
        catch (const std::bad_alloc&)
        {
            std::fprintf (stderr, "allpassm::resize(%ld) bad_alloc\n", length);
            throw;
        }
        if (buffer != nullptr)
        {
            std::copy_n (buffer, size, fresh);
            delete[] (buffer - 1);
        }
        buffer = fresh;
        capacity = (int) length + 2 * m + 2;
    }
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

void allpassm_f::mute()
{
    if (buffer == nullptr || size == 0)
        return;
    clearbuffer (buffer - 1, size + 2 * mod + 2);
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
    size1 = capacity1 = len1;
    size2 = capacity2 = len2;
    index1 = index2 = 0;
}

void allpass2_f::resize (int len1, int len2)
{
    if (len1 <= 0 || len2 <= 0)
        return;
    try
    {
        growline (buffer1, capacity1, size1, len1);
        growline (buffer2, capacity2, size2, len2);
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
    delete[] buffer1;
    delete[] buffer2;
    buffer1 = buffer2 = nullptr;
    size1 = index1 = size2 = index2 = 0;
    capacity1 = capacity2 = 0;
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
    readIndex1 = readahead (0, mod, size1);
    writeIndex1 = 0;
    size2 = len2;
    size3 = len3;
    index2 = index3 = 0;
    capacity1 = size1;
    capacity2 = len2;
    capacity3 = len3;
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
        growline (buffer1, capacity1, size1, (int) length1);
        growline (buffer2, capacity2, size2, len2);
        growline (buffer3, capacity3, size3, len3);
    }
    catch (const std::bad_alloc&)
    {
        std::fprintf (stderr, "allpass3::resize(%ld,%ld,%ld) bad_alloc\n", length1, (long) len2, (long) len3);
        throw;
    }
    writeIndex1 = relayring (buffer1, size1, writeIndex1, (int) length1);
    size1 = (int) length1;
    mod = m;
    depth = (float) m;
    readIndex1 = readahead (writeIndex1, mod, size1);
    index2 = relayring (buffer2, size2, index2, len2);
    index3 = relayring (buffer3, size3, index3, len3);
    size2 = len2;
    size3 = len3;
}

void allpass3_f::mute()
{
    if (buffer1 == nullptr || buffer2 == nullptr || buffer3 == nullptr || size1 == 0 || size2 == 0 || size3 == 0)
        return;
    clearbuffer (buffer1, size1);
    clearbuffer (buffer2, size2);
    clearbuffer (buffer3, size3);
    writeIndex1 = 0;
    readIndex1 = readahead (0, mod, size1);
}

void allpass3_f::free()
{
    delete[] buffer1;
    delete[] buffer2;
    delete[] buffer3;
    buffer1 = buffer2 = buffer3 = nullptr;
    size1 = readIndex1 = writeIndex1 = 0;
    size2 = index2 = 0;
    size3 = index3 = 0;
    capacity1 = capacity2 = capacity3 = 0;
}

// A line's state held in locals for a run: every store into a line could
// otherwise alias the members and force them to be read again.
struct allpassm_f::runstate
{
    runstate (allpassm_f& owner, const modsweep& w, int lane)
        : line (owner), w (w), lane (lane), buffer (owner.buffer), interpState (owner.interpState),
          feedbackNow (owner.feedbackNow), decay (owner.decay), base (owner.feedback), size (owner.size),
          readIndex (owner.readIndex), writeIndex (owner.writeIndex), ahead (2 * owner.mod)
    {
    }

    ~runstate()
    {
        line.interpState = interpState;
        line.feedbackNow = feedbackNow;
        line.readIndex = readIndex;
        line.writeIndex = writeIndex;
    }

    // The reads lie from writeIndex to 2 × mod ahead of it. While
    // writeIndex is in the first 2 × mod + 1 slots the copy beyond the end
    // is stale, so the reads must not reach it: the line needs 4 × mod < size.
    bool straight() const { return ahead > 0 && 2 * ahead < size; }
    // Samples left until writeIndex wraps or leaves the slots that are copied beyond the end.
    int room() const { return writeIndex <= ahead ? ahead + 1 - writeIndex : size - writeIndex; }

    // The copies as the ring holds them now.
    void refresh()
    {
        buffer[-1] = buffer[size - 1];
        mirror();
    }
    // The first 2 × mod + 1 slots beyond the end (which they cannot overlap).
    void mirror() { std::memcpy (buffer + size, buffer, sizeof (float) * (size_t) (ahead + 1)); }

    void endstretch (int length)
    {
        writeIndex += length;
        if (writeIndex == ahead + 1)
            mirror();
        else if (writeIndex == size)
        {
            buffer[-1] = buffer[size - 1];
            writeIndex = 0;
        }
        readIndex = writeIndex + ahead < size ? writeIndex + ahead : writeIndex + ahead - size;
    }

    void step (const pairrun& r, int i)
    {
        feedbackNow = base + r.feedbackOffset[2 * i + lane];
        float& x = r.x[2 * i + lane];
        x = write (*this, sweptread (*this, ahead == 0, w, i), x);
    }

    allpassm_f& line;
    const modsweep& w;
    const int lane;
    float* const buffer;
    float interpState, feedbackNow;
    const float decay, base;
    const int size;
    int readIndex, writeIndex;
    const int ahead;
};

namespace
{
// Sample j and the one before it (older) of two lines, one line in each lane.
inline stereo adjacent (const float* a, const float* b, stereo& older)
{
    stereo newer;
    transpose (stereo::load (a - 1), stereo::load (b - 1), older, newer);
    return newer;
}
} // namespace

// Samples i .. i + length of a stretch of two lines in which no index wraps,
// one line in each lane: every sample reads and writes at a fixed distance
// from where the stretch began.
void allpassm_f::straightpair (runstate& a, runstate& b, const pairrun& r, int i, int length)
{
    // Read k samples older than readIndex: writeIndex + 2 × mod - k, beyond the end where that passes it.
    const float* const ra = a.buffer + a.writeIndex + a.ahead - i;
    const float* const rb = b.buffer + b.writeIndex + b.ahead - i;
    float* const wa = a.buffer + a.writeIndex - i;
    float* const wb = b.buffer + b.writeIndex - i;
    const int* const ka = a.w.back;
    const int* const kb = b.w.back;
    // Locals, as the lines' stores could otherwise alias the run's pointers.
    float* const x = r.x;
    const float* const weight = r.weight;
    const float* const offset = r.feedbackOffset;
    const stereo base = stereo::of (a.base, b.base), decay = stereo::of (a.decay, b.decay);
    stereo state = stereo::of (a.interpState, b.interpState);
    stereo feedback = stereo::of (a.feedbackNow, b.feedbackNow);

    for (const int end = i + length; i < end; ++i)
    {
        stereo older;
        const stereo newer = adjacent (ra + ka[i], rb + kb[i], older);
        state = stereo::load (weight + 2 * i) * (newer - state) + older;
        // The interpolator waits on its last value: the rare flush is kept off that path.
        if (needsflush (state))
            state = flushabnormal (state);

        feedback = base + stereo::load (offset + 2 * i);
        const stereo in = state * feedback + stereo::load (x + 2 * i);
        wa[i] = in.left();
        wb[i] = in.right();
        (decay * state - in * feedback).store (x + 2 * i);
    }

    a.interpState = state.left();
    b.interpState = state.right();
    a.feedbackNow = feedback.left();
    b.feedbackNow = feedback.right();
}

void allpassm_f::process (allpassm_f& a, allpassm_f& b, const pairrun& r, int n)
{
    // Each line's interpolator makes every sample wait for the one before:
    // two lines in one loop overlap those waits.
    runstate sa (a, r.wa, 0), sb (b, r.wb, 1);
    if (! sa.straight() || ! sb.straight())
    {
        for (int i = 0; i < n; ++i)
        {
            sa.step (r, i);
            sb.step (r, i);
        }
        return;
    }

    // Other paths write the ring alone.
    sa.refresh();
    sb.refresh();
    for (int i = 0; i < n;)
    {
        const int stretch = std::min ({ n - i, sa.room(), sb.room() });
        straightpair (sa, sb, r, i, stretch);
        sa.endstretch (stretch);
        sb.endstretch (stretch);
        i += stretch;
    }
}

namespace
{
// Sample i of a and b, then sample i - 1 of c and d (0 at i = 0), each plus its
// shift; floats take none, and move as bits.
template <class T>
void transpose (const T* a, const T* b, const T* c, const T* d, const int (&shift)[4], int n, T* out)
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
    // Bits, moved four rows at a time.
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

void allpassm_f::placereads (const modsweep& a, const modsweep& b, const modsweep& c, const modsweep& d, int n, int* out)
{
    // Counted from where each lane writes sample i (lanes 2 and 3 write sample
    // i - 1 there): the older of the two neighbours, 2 × mod - k - 1 samples on.
    transpose (a.back, b.back, c.back, d.back, { 2 * a.mod - 1, 2 * b.mod - 1, 2 * c.mod, 2 * d.mod }, n, out);
}

void allpassm_f::infours (const float* a, const float* b, const float* c, const float* d, int n, float* out)
{
    transpose (a, b, c, d, {}, n, out);
}

// Samples i .. n - 1 of the first pair (lanes 0 and 1) and i - 1 .. n - 2 of
// the second (lanes 2 and 3), in stretches where no index wraps. The second
// pair takes x[i - 1] as the first made it, the sample before: from a register,
// as reading it back from memory stalled the loop on the store.
void allpassm_f::straightquad (runstate (&s)[4], float* const x, const quadrun& both, int i, int n)
{
    const float *const weight = both.weight, *const offset = both.feedbackOffset;
    const int* const reads = both.reads;
    const auto lanes = [&s] (auto member) { return quad::of (s[0].*member, s[1].*member, s[2].*member, s[3].*member); };
    const quad base = lanes (&runstate::base), decay = lanes (&runstate::decay);
    quad state = lanes (&runstate::interpState), feedback = lanes (&runstate::feedbackNow);
    // The first pair's output of the sample before, in the low half.
    stereo previous = stereo::load (x + 2 * i - 2);

    // The lanes stay in registers from stretch to stretch.
    while (i < n)
    {
        const int length = std::min ({ n - i, s[0].room(), s[1].room(), s[2].room(), s[3].room() });
        // One pointer per lane, which its reads and writes count from: few enough
        // pointers that the loop keeps them all in registers.
        float* const at0 = s[0].buffer + s[0].writeIndex - i;
        float* const at1 = s[1].buffer + s[1].writeIndex - i;
        float* const at2 = s[2].buffer + s[2].writeIndex - i;
        float* const at3 = s[3].buffer + s[3].writeIndex - i;
        for (int k = i; k < i + length; ++k)
        {
            const int* const r = reads + 4 * k;
            quad older, newer;
            transpose (stereo::load (at0 + r[0]), stereo::load (at1 + r[1]), stereo::load (at2 + r[2]), stereo::load (at3 + r[3]), older,
                       newer);
            state = quad::load (weight + 4 * k) * (newer - state) + older;
            // As straightpair: the flush kept off the interpolator's path.
            if (needsflush (state))
                state = flushabnormal (state);

            feedback = base + quad::load (offset + 4 * k);
            const quad in = state * feedback + quad::of (stereo::load (x + 2 * k), previous);
            at0[k] = in.lane<0>();
            at1[k] = in.lane<1>();
            at2[k] = in.lane<2>();
            at3[k] = in.lane<3>();
            const quad y = decay * state - in * feedback;
            y.low().store (x + 2 * k);
            previous = y.low();
            y.high().store (x + 2 * k - 2);
        }
        for (auto& line : s)
            line.endstretch (length);
        i += length;
    }

    float lastState[4], lastFeedback[4];
    state.store (lastState);
    feedback.store (lastFeedback);
    for (int l = 0; l < 4; ++l)
    {
        s[l].interpState = lastState[l];
        s[l].feedbackNow = lastFeedback[l];
    }
}

void allpassm_f::process (allpassm_f& a, allpassm_f& b, allpassm_f& c, allpassm_f& d, const pairrun& first,
                          const pairrun& second, const quadrun& both, int n)
{
    {
        runstate s[4] = { { a, first.wa, 0 }, { b, first.wb, 1 }, { c, second.wa, 0 }, { d, second.wb, 1 } };
        if (n >= 2 && s[0].straight() && s[1].straight() && s[2].straight() && s[3].straight())
        {
            for (auto& line : s)
                line.refresh();
            const auto alone = [&s] (int l, const pairrun& r, int i)
            {
                straightpair (s[l], s[l + 1], r, i, 1);
                s[l].endstretch (1);
                s[l + 1].endstretch (1);
            };
            alone (0, first, 0);
            straightquad (s, first.x, both, 1, n);
            alone (2, second, n - 1);
            return;
        }
    }
    process (a, b, first, n);
    process (c, d, second, n);
}
} // namespace fv3
