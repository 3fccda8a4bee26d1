#include "allpassm.h"

#include "stereo.h"
#include "utils.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <new>
#include <utility>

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

// A line's state held in locals for a run: every store into a line could
// otherwise alias the members and force them to be read again.
struct allpassm_f::runstate
{
    runstate (allpassm_f& owner, const run& r)
        : line (owner), x (r.x), w (r.w), feedbackOffset (r.feedbackOffset), buffer (owner.buffer),
          interpState (owner.interpState), feedbackNow (owner.feedbackNow), decay (owner.decay),
          base (owner.feedback), size (owner.size), readIndex (owner.readIndex), writeIndex (owner.writeIndex),
          reach (owner.mod == 0 ? -1 : 2 * owner.mod + 1)
    {
    }

    ~runstate()
    {
        line.interpState = interpState;
        line.feedbackNow = feedbackNow;
        line.readIndex = readIndex;
        line.writeIndex = writeIndex;
    }

    // Samples left before either index wraps.
    int room() const { return std::min (size - readIndex, size - writeIndex); }
    // No read of a stretch from here reaches behind the buffer's start (the
    // oldest lies 2 × mod + 1 behind readIndex).
    bool straight() const { return reach >= 0 && readIndex >= reach; }
    bool modulated() const { return reach >= 0; }

    void step (int i)
    {
        feedbackNow = base + feedbackOffset[i];
        x[i] = write (*this, sweptread (*this, reach < 0, w, i), x[i]);
    }


    void endstretch (int length)
    {
        readIndex += length;
        writeIndex += length;
        if (readIndex == size)
            readIndex = 0;
        if (writeIndex == size)
            writeIndex = 0;
    }

    allpassm_f& line;
    float* const x;
    const modsweep& w;
    const float* const feedbackOffset;
    float* const buffer;
    float interpState, feedbackNow;
    const float decay, base;
    const int size;
    int readIndex, writeIndex;
    const int reach;
};

// Samples i .. i + length of a stretch of two lines in which no index wraps,
// one line in each lane: every sample reads and writes at a fixed distance
// from where the stretch began.
template <bool wrappingReads>
void allpassm_f::straightpair (runstate& a, runstate& b, int i, int length)
{
    const int ra = a.readIndex - i, rb = b.readIndex - i;
    const int wa = a.writeIndex - i, wb = b.writeIndex - i;
    // The interpolator's two reads, newer first; near the buffer's start they
    // may reach behind it and wrap to its end, as allpassdetail::position has it.
    const auto reads = [] (const runstate& s, int r, int k)
    {
        int j = r + k - s.w.offset[k];
        if (wrappingReads && j < 0)
            j += s.size;
        int j1 = j - 1;
        if (wrappingReads && j1 < 0)
            j1 += s.size;
        return std::pair { s.buffer[j], s.buffer[j1] };
    };
    const stereo base = stereo::of (a.base, b.base), decay = stereo::of (a.decay, b.decay);
    stereo state = stereo::of (a.interpState, b.interpState);
    stereo feedback = stereo::of (a.feedbackNow, b.feedbackNow);

    for (const int end = i + length; i < end; ++i)
    {
        const auto [pa, pa1] = reads (a, ra, i);
        const auto [pb, pb1] = reads (b, rb, i);
        state = stereo::of (a.w.weight[i], b.w.weight[i]) * (stereo::of (pa, pb) - state) + stereo::of (pa1, pb1);
        // The interpolator waits on its last value: the rare flush is kept off that path.
        if (needsflush (state))
            state = flushabnormal (state);

        feedback = base + stereo::of (a.feedbackOffset[i], b.feedbackOffset[i]);
        const stereo in = state * feedback + stereo::of (a.x[i], b.x[i]);
        a.buffer[wa + i] = in.left();
        b.buffer[wb + i] = in.right();
        const stereo y = decay * state - in * feedback;
        a.x[i] = y.left();
        b.x[i] = y.right();
    }

    a.interpState = state.left();
    b.interpState = state.right();
    a.feedbackNow = feedback.left();
    b.feedbackNow = feedback.right();
}

void allpassm_f::process (allpassm_f& a, allpassm_f& b, const run& ra, const run& rb, int n)
{
    // Each line's interpolator makes every sample wait for the one before:
    // two lines in one loop overlap those waits.
    runstate sa (a, ra), sb (b, rb);
    for (int i = 0; i < n;)
    {
        // In a stretch where no index wraps and no read reaches behind the
        // start, the lines need no wrap checks.
        int stretch = std::min ({ n - i, sa.room(), sb.room() });
        if (stretch > 1 && sa.modulated() && sb.modulated())
        {
            // Reads that may wrap only until both lines' read positions have
            // moved far enough from the start.
            if (sa.straight() && sb.straight())
                straightpair<false> (sa, sb, i, stretch);
            else
            {
                stretch = std::min (stretch, std::max (sa.reach - sa.readIndex, sb.reach - sb.readIndex));
                straightpair<true> (sa, sb, i, stretch);
            }
            sa.endstretch (stretch);
            sb.endstretch (stretch);
            i += stretch;
        }
        else
        {
            sa.step (i);
            sb.step (i);
            ++i;
        }
    }
}
} // namespace fv3
