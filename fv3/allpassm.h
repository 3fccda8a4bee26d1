#pragma once

#include "glide.h"
#include "lanes.h"
#include "utils.h"

namespace fv3
{
// Where a run of modulation values puts the reads of a modulated line: the
// same for every line of one depth and modulation room, so such lines share it.
struct modsweep
{
    static constexpr int maxRun = 256;

    // n <= maxRun.
    template <class Line>
    void locate (const Line& line, const float* m, int n);
    template <class Line>
    bool fits (const Line& line) const
    {
        return line.depth == depth && line.mod == mod;
    }

    float depth = 0.0f;
    int mod = 0;
    int offset[maxRun] = {};
    int back[maxRun] = {}; // i - offset[i]: where sample i reads, from a run's reference position (see readpoint)
    float frac[maxRun] = {};
    float weight[maxRun] = {}; // 1 - frac, through double as the all-pass interpolator takes it
};

// The modulated all-pass's step over its lane type T: float for one line,
// stereo or quad for lines side by side (as join makes them). Where a line is
// read and written is up to the caller: one line through its ring, or runs of
// lines at fixed distances.
template <class T>
struct allpassm
{
    // The interpolator's input: the read between the newer and the older of
    // two neighbouring samples (weight = 1 - frac), through its last value.
    T interpolate (T weight, T newer, T older) const { return weight * (newer - interpState) + older; }
    // One sample from the read r, interpolated or (with no modulation room)
    // the plain delay; in is what goes into the line.
    T step (T r, T x, T& in)
    {
        interpState = flushrare (r);
        in = interpState * feedbackNow + x;
        return decay * interpState - in * feedbackNow;
    }

    template <class S>
    static auto fields (S& b)
    {
        return std::tie (b.feedback, b.feedbackNow, b.interpState, b.decay);
    }

    T feedback {};
    T feedbackNow {}; // owners may modulate it before each sample
    T interpState {};
    T decay = broadcast<T> (1.0f);
};

// All-pass whose delay is read at a moving, fractional position: the read
// offset depth × (m + 1) sweeps the delay between n − mod and n + mod.
class allpassm_f : public allpassm<float>
{
public:
    allpassm_f() = default;
    ~allpassm_f();
    allpassm_f (const allpassm_f&) = delete;
    allpassm_f& operator= (const allpassm_f&) = delete;

    // m is the modulation value in [-1, 1].
    float process (float x, float m);
    // Sample i of a run located in w, which must fit this line.
    float process (float x, const modsweep& w, int i);
    // Runs of two lines, in place, their values side by side (left for a,
    // right for b): sample i of a run takes the modulation located in wa and
    // wb (each must fit its line) and feedbackNow = feedback + its feedbackOffset
    // (side by side too).
    struct pairrun
    {
        float* x;
        const modsweep &wa, &wb;
        const float* weight; // wa.weight and wb.weight side by side
        const float* feedbackOffset;
    };
    static void process (allpassm_f& a, allpassm_f& b, const pairrun& r, int n);
    // The pair a, b and then the pair c, d over the same x: as the two calls
    // one after the other, but the second pair follows the first a sample
    // behind, so that the four interpolators' waits overlap. The weights and
    // feedback offsets come also in fours: sample i of the first pair's, then
    // sample i - 1 of the second's (whatever at i = 0); so do the reads, placed
    // by placereads for the same sweeps.
    struct quadrun
    {
        const float* weight;
        const float* feedbackOffset;
        const int* reads;
    };
    // Where samples 0 .. n - 1 of lines swept by a, b (the first pair) and c, d
    // (the second) read, in fours as quadrun takes them.
    static void placereads (const modsweep& a, const modsweep& b, const modsweep& c, const modsweep& d, int n, int* out);
    // Samples 0 .. n - 1 of a and b (the first pair's) and of c and d in fours as quadrun takes them.
    static void infours (const float* a, const float* b, const float* c, const float* d, int n, float* out);
    static void process (allpassm_f& a, allpassm_f& b, allpassm_f& c, allpassm_f& d, const pairrun& first,
                         const pairrun& second, const quadrun& both, int n);

    // The step while the nominal length glides: the sweep of m around
    // reach.at (progress) instead of around n.
    float process (float x, float m, float progress);

    // Runs of two lines while their lengths glide, in place as pairrun: each
    // line's sample i reads between its slots older[i] and older[i] + 1 (-1
    // being the copy of its last), weighted as process (x, m, progress) takes
    // them, and with feedbackNow = feedback + its offset[i].
    struct gliderun
    {
        float* x;
        const int *olderA, *olderB;
        const float *weightA, *weightB;
        const float *offsetA, *offsetB;
    };
    static void process (allpassm_f& a, allpassm_f& b, const gliderun& r, int n);
    // The gliding pair a, b and then the pair c, d over the same x: as the two
    // calls one after the other, but the second pair a sample behind, as in the
    // four-lane run. offsets holds the runs' feedback offsets as infours lays
    // them out (first's two, then second's), which runs over the same offsets share.
    static void process (allpassm_f& a, allpassm_f& b, allpassm_f& c, allpassm_f& d, const gliderun& first, const gliderun& second,
                         const float* offsets, int n);

    // Starts from silence; n <= 0 changes nothing.
    void setsize (int n, int mod);
    // Keeps the latest samples with their ages, and the interpolator's state,
    // in the memory it has, which grows only past its capacity; n <= 0
    // changes nothing.
    void resize (int n, int mod);
    // As delay_f's, for the nominal length; a new room (which only a new rate
    // brings) takes effect at once, as resize.
    float glideto (int n, int mod, float progress);
    void settle() { resize (reach.target, mod); }
    void mute();
    void free();
    void setfeedback (float value) { feedback = feedbackNow = value; }
    void setdecay (float value) { decay = value; }

    // size slots; beyond them a copy of the first 2 × mod + 1 and before them
    // one of the last, so that runs read across the ends without wrapping.
    float* buffer = nullptr;
    float depth = 0.0f;
    int size = 0;
    int readIndex = 0;
    int writeIndex = 0;
    int mod = 0;
    int capacity = 0; // floats held from buffer - 1, the copies' among them
    glide reach;

private:
    // Memory for a line of `length` with room m, which grows only past its capacity.
    void hold (long length, int m, const char* operation);
    // The step on this line's ring: the read r, then the write and both positions on.
    float write (float r, float x);

    // Runs at fixed distances. The reads lie from writeIndex to 2 × mod ahead
    // of it; while writeIndex is in the first 2 × mod + 1 slots the copy beyond
    // the end is stale, so the reads must not reach it: they need 4 × mod < size.
    bool straight() const { return mod > 0 && 4 * mod < size; }
    // Samples left until writeIndex wraps or leaves the slots copied beyond the end.
    int room() const { return writeIndex <= 2 * mod ? 2 * mod + 1 - writeIndex : size - writeIndex; }
    // The copies as the ring holds them now.
    void refresh();
    void endstretch (int length);
    static void straightpair (allpassm_f& a, allpassm_f& b, const pairrun& r, int i, int length);
    static void straightquad (allpassm_f* const (&lines)[4], float* x, const quadrun& both, int i, int n);
};

// Where a modulated read lies; inline, so that the late reverb's loops take it in.
namespace allpassdetail
{
// The whole-sample part k of a read offset depth × (m + 1), and its fraction.
// m is held to [-1, 1] (NaN as -1). The read and its older neighbour (k + 1)
// must both lie in the line: at the top of the sweep, t = 2 × mod, the
// neighbour of k = 2 × mod would wrap round to the sample just written, and
// the stage's feedback would then meet itself a sample later, which with
// negative feedback grows without bound. So k stops at 2 × mod - 1, where
// frac 1 reads the oldest sample alone.
struct modoffset
{
    int k;
    float frac;
};

inline int topoffset (int mod)
{
    return mod > 0 ? 2 * mod - 1 : 0;
}

// The read offset t = depth × (m + 1), from 0 to 2 × depth.
inline float sweep (float depth, float m)
{
    m = m > 1.0f ? 1.0f : (m >= -1.0f ? m : -1.0f);
    return (float) ((double) depth * ((double) m + 1.0));
}

inline modoffset offset (float depth, int mod, float m)
{
    const float t = sweep (depth, m);
    // t is never negative, so truncation is its floor (and needs no libm call).
    const int top = topoffset (mod);
    const int k = (int) t > top ? top : (int) t;
    return { k, t - (float) k };
}

// Where a modulated line reads sample i of a run: the newer of the two
// samples its interpolator takes, from the reference position (2 x mod past
// where the line writes) that the run began at, sample `first`, plus the
// sweep's back = i - k; the older sample is the slot before. Counted without
// wrapping: a run reads across the ring's end from the copies beyond it, a
// single step wraps it round (position).
template <class I>
I readpoint (I reference, I first, I back)
{
    return reference - first + back;
}

// Positions j (k samples older than readIndex) and j1 (one older still).
struct modread
{
    int j, j1;
};

inline modread position (int k, int readIndex, int size)
{
    int j = readpoint (readIndex, 0, -k);
    if (j < 0)
        j += size;
    int j1 = j - 1;
    if (j1 < 0)
        j1 += size;
    return { j, j1 };
}

inline void advance (int& index, int size)
{
    if (++index >= size)
        index = 0;
}

// The slot a ring written at index holds its newest sample in.
inline int newest (int index, int size)
{
    return index == 0 ? size - 1 : index - 1;
}

// How far back a line of `size` slots whose nominal length glides reads at
// sweep offset t: nominal - mod + t, but no further than where its older
// neighbour is the oldest sample (beyond it, that neighbour would be the
// sample just written, as at the top of the plain sweep; see offset).
inline float glidingread (float nominal, int mod, float t, int size)
{
    const float distance = (nominal - (float) mod) + t, furthest = (float) (size - 1);
    return distance < furthest ? distance : furthest;
}

// For the lines' sizing: a modulation room held to [0, n].
inline int clampmod (int mod, int n)
{
    return mod < 0 ? 0 : (mod > n ? n : mod);
}

// The reference read position lies 2 × mod ahead of the write position;
// with mod equal to the nominal length that is a whole lap, the write
// position again.
inline int readahead (int writeIndex, int mod, int size)
{
    const int r = writeIndex + 2 * mod;
    return r < size ? r : r - size;
}

// A zeroed line. Lengths and indices are ints: a longer line is refused like
// a failed allocation.
float* newzeroed (long n);
} // namespace allpassdetail

template <class Line>
void modsweep::locate (const Line& line, const float* m, int n)
{
    depth = line.depth;
    mod = line.mod;
    int i = 0;
    // Four at a time, each by allpassdetail::offset's arithmetic (max gives
    // its second operand for a NaN, which holds a NaN at -1 as offset does).
    const quadint top = quadint::both (allpassdetail::topoffset (mod));
    for (quadint at = quadint::of (0, 1, 2, 3); i + 4 <= n; i += 4, at = at + quadint::both (4))
    {
        const quad t = scaledsum (min (max (quad::load (m + i), quad::both (-1.0f)), quad::both (1.0f)), 1.0, (double) depth);
        const quadint k = truncate (t);
        const quadint held = select (k > top, top, k);
        held.store (offset + i);
        allpassdetail::readpoint (at, quadint::both (0), quadint::both (0) - held).store (back + i);
        const quad f = t - tofloat (held);
        f.store (frac + i);
        // 1 - f as -(f - 1), which has the same bits: negation is exact.
        scaledsum (f, -1.0, -1.0).store (weight + i);
    }
    for (; i < n; ++i)
    {
        const allpassdetail::modoffset o = allpassdetail::offset (depth, mod, m[i]);
        offset[i] = o.k;
        back[i] = allpassdetail::readpoint (i, 0, -o.k);
        frac[i] = o.frac;
        weight[i] = (float) (1.0 - (double) o.frac);
    }
}

inline float allpassm_f::write (float r, float x)
{
    float in;
    const float y = step (r, x, in);
    buffer[writeIndex] = in;
    allpassdetail::advance (readIndex, size);
    allpassdetail::advance (writeIndex, size);
    return y;
}

inline float allpassm_f::process (float x, float m)
{
    using namespace allpassdetail;
    // No modulation room: the interpolator's older neighbour would wrap
    // to the newest sample and ring; read the plain delay of size samples.
    if (mod == 0)
        return write (buffer[readIndex], x);

    const modoffset o = offset (depth, mod, m);
    const modread p = position (o.k, readIndex, size);
    return write (interpolate ((float) (1.0 - (double) o.frac), buffer[p.j], buffer[p.j1]), x);
}

inline float allpassm_f::process (float x, float m, float progress)
{
    const float nominal = reach.at (progress);
    if (mod == 0)
        return write (readback (buffer, writeIndex, size, nominal), x);
    const backread r = readback (writeIndex, size, allpassdetail::glidingread (nominal, mod, allpassdetail::sweep (depth, m), size));
    return write (interpolate (1.0f - r.frac, buffer[r.newer], buffer[r.older]), x);
}

inline float allpassm_f::process (float x, const modsweep& w, int i)
{
    if (mod == 0)
        return write (buffer[readIndex], x);
    const allpassdetail::modread p = allpassdetail::position (w.offset[i], readIndex, size);
    return write (interpolate (w.weight[i], buffer[p.j], buffer[p.j1]), x);
}
} // namespace fv3
