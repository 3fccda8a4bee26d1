#pragma once

#include "lanes.h"

#include <algorithm>

namespace fv3
{
// A length (or a gain that goes with lengths) on its way to a new value, as
// a tape's read head travels: at progress p (0 to 1, from its reverb's
// glideclock) it is start + distance × p. At rest its distance is 0 and it is
// its target.
template <class Value>
struct gliding
{
    float at (float progress) const { return start + distance * progress; }
    // Heads for v from where it is at progress, as the clock starts again;
    // returns how far that is.
    float to (Value v, float progress)
    {
        start = at (progress);
        distance = (float) v - start;
        target = v;
        return distance < 0.0f ? -distance : distance;
    }
    // Heads for v instead, arriving when the running clock does, from where
    // it is at progress (below 1).
    void retarget (Value v, float progress)
    {
        if (v == target)
            return;
        const float now = at (progress);
        distance = ((float) v - now) / (1.0f - progress);
        start = now - distance * progress;
        target = v;
    }
    // At v at once.
    void set (Value v)
    {
        start = (float) v;
        distance = 0.0f;
        target = v;
    }

    float start = 0.0f;
    float distance = 0.0f;
    Value target {};
};

using glide = gliding<int>;
using gainglide = gliding<float>;

// The pace a reverb's gliding lengths share, so that they arrive together.
// The glide takes at least minimum samples, and longer where a length would
// otherwise move more than maxPace samples per sample: a tape that bends the
// pitch, never one that runs backwards.
class glideclock
{
public:
    bool running() const { return elapsed < length; }
    // How far the lengths have come, `ahead` samples from now: 0 when they
    // set off, 1 when they arrive.
    float progress (int ahead = 0) const { return running() ? (float) (elapsed + ahead) / (float) length : 0.0f; }
    int left() const { return length - elapsed; }

    // One of its lengths set off `distance` samples away; once all have, start.
    void heading (float distance) { farthest = std::max (farthest, distance); }
    void start (float minimum, float maxPace)
    {
        elapsed = 0;
        const float samples = std::max (minimum, farthest / maxPace);
        length = farthest > 0.0f ? (int) samples + ((float) (int) samples < samples) : 0;
        farthest = 0.0f;
    }
    void advance (int n) { elapsed += n; }
    void stop() { elapsed = length = 0; }

private:
    int elapsed = 0;
    int length = 0;
    float farthest = 0.0f;
};

// Where a read `distance` slots back from slot `from` falls on a ring of
// `size` slots (distance within [0, size]): the slot there, the one before
// it, and how far toward that one the read lies.
struct backread
{
    int newer, older;
    float frac;
};

inline backread readback (int from, int size, float distance)
{
    const int k = (int) distance;
    int q = from - k;
    if (q < 0)
        q += size;
    return { q, q == 0 ? size - 1 : q - 1, distance - (float) k };
}

// Between two neighbouring samples, frac of the way to the older one.
template <class T>
T lerp (T newer, T older, T frac)
{
    return newer + (older - newer) * frac;
}

inline float readback (const float* buffer, int from, int size, float distance)
{
    const backread r = readback (from, size, distance);
    return lerp (buffer[r.newer], buffer[r.older], r.frac);
}

// Catmull-Rom through four neighbouring samples, newest first: frac of the
// way from y1 to y2. Flat much further up the band than the straight line,
// it suits the lines the sound goes round and round through, where the
// straight line's loss at every pass would dull a tail that keeps moving.
template <class T>
T cubic (T y0, T y1, T y2, T y3, T frac)
{
    const T half = broadcast<T> (0.5f);
    const T c1 = half * (y2 - y0);
    const T c2 = ((y0 - broadcast<T> (2.5f) * y1) + broadcast<T> (2.0f) * y2) - half * y3;
    const T c3 = half * (y3 - y0) + broadcast<T> (1.5f) * (y1 - y2);
    return ((c3 * frac + c2) * frac + c1) * frac + y1;
}

// The cubic read `distance` back from `from` (at least 1): the sample a
// slot newer than the read's is newest (the one about to go in, where the
// read is less than two back), and none older than the ring's oldest is
// taken. On a whole sample it is that sample (the others weigh nothing).
inline float readcubic (const float* buffer, int from, int size, float distance, float newest)
{
    const int k = (int) distance;
    if (k >= 2 && k + 2 < size)
    {
        // The four side by side, where they do not wrap.
        int q = from - (k + 2);
        q += q < 0 ? size : 0;
        if (q + 3 < size)
            return cubic (buffer[q + 3], buffer[q + 2], buffer[q + 1], buffer[q], distance - (float) k);
    }
    const auto at = [&] (int age)
    {
        const int q = from - (age < size ? age : size);
        return buffer[q < 0 ? q + size : q];
    };
    return cubic (k > 1 ? at (k - 1) : newest, at (k), at (k + 1), at (k + 2), distance - (float) k);
}

// The lines a glide reads across the ends of their ring keep two floats
// before it and one after it: while a glide runs they hold copies of its
// last two slots and its first, so that the four samples around any slot (or
// two) lie side by side.
namespace guards
{
constexpr int before = 2, after = 1;

// A zeroed ring of n; throws std::bad_alloc.
float* allocate (int n);
void release (float* ring);
// As growline, for a ring with guards.
void grow (float*& ring, int& capacity, int size, int n);

inline void refresh (float* ring, int size)
{
    if (size < 3)
        return;
    ring[-2] = ring[size - 2];
    ring[-1] = ring[size - 1];
    ring[size] = ring[0];
}

// x into slot q, and into the guard that copies it.
inline void write (float* ring, int size, int q, float x)
{
    ring[q] = x;
    // Slot 0, or one of the last two, in one test.
    if ((unsigned) (q - 1) >= (unsigned) (size - 3))
    {
        if (q == 0)
            ring[size] = x;
        if (q >= size - 2)
            ring[q - size] = x;
    }
}
} // namespace guards
} // namespace fv3
