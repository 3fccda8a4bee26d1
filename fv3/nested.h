#pragma once

#include "allpassm.h"
#include "lanes.h"
#include "utils.h"

namespace fv3
{
// The nested all-passes' steps over their lane type T: float for one block,
// stereo for a left and a right one side by side (as join makes them). The
// lines' outputs come in and what goes into them comes out; where the lines
// are read and written is up to the caller.

// Two stages: the inner one (line 2) sits in the outer one's delay path (line 1).
template <class T>
struct allpass2
{
    // b1 and b2 are the lines' outputs; w and d go into lines 1 and 2.
    T step (T x, T b1, T b2, T& w, T& d) const
    {
        const T v = feedback2 * b2 + x;
        T y = decay2 * b2 - feedback2 * v;
        w = v + feedback1 * b1;
        d = decay1 * b1 - feedback1 * w;
        flushboth (y, d);
        return y;
    }

    template <class S>
    static auto fields (S& b)
    {
        return std::tie (b.feedback1, b.feedback2, b.decay1, b.decay2);
    }

    T feedback1 {};
    T feedback2 {};
    T decay1 = broadcast<T> (1.0f);
    T decay2 = broadcast<T> (1.0f);
};

// Three stages, from the outside in on lines 3, 2 and 1; line 1 is read at a
// moving position with linear interpolation.
template <class T>
struct allpass3
{
    // Line 1's read between two neighbouring samples.
    static T interpolate (T frac, T newer, T older) { return (broadcast<T> (1.0f) - frac) * newer + frac * older; }
    // b3 and b2 are lines 3 and 2's outputs and r line 1's read; to3, to2 and
    // u1 go into lines 3, 2 and 1.
    T step (T x, T b3, T b2, T r, T& to3, T& to2, T& u1) const
    {
        const T u3 = x + feedback3 * b3;
        T y = decay3 * b3 - feedback3 * u3;
        const T u2 = u3 + feedback2 * b2;
        to3 = decay2 * b2 - feedback2 * u2;
        flushboth (y, to3);
        u1 = u2 + feedback1 * r;
        to2 = flushabnormal (decay1 * r - feedback1 * u1);
        return y;
    }

    template <class S>
    static auto fields (S& b)
    {
        return std::tie (b.feedback1, b.feedback2, b.feedback3, b.decay1, b.decay2, b.decay3);
    }

    T feedback1 {};
    T feedback2 {};
    T feedback3 {};
    T decay1 = broadcast<T> (1.0f);
    T decay2 = broadcast<T> (1.0f);
    T decay3 = broadcast<T> (1.0f);
};

class allpass2_f : public allpass2<float>
{
public:
    allpass2_f() = default;
    ~allpass2_f();
    allpass2_f (const allpass2_f&) = delete;
    allpass2_f& operator= (const allpass2_f&) = delete;

    float process (float x);
    // The step while the lines' lengths glide (see delay_f's; nothing newer
    // than a line's newest sample).
    float process (float x, float progress);

    // Starts from silence; a length <= 0 changes nothing.
    void setsize (int len1, int len2);
    // As allpassm_f::resize, for both lines.
    void resize (int len1, int len2);
    // As delay_f's, for both lines.
    float glideto (int len1, int len2, float progress);
    void settle() { resize (reach1.target, reach2.target); }
    void mute();
    void free();
    void setfeedback1 (float value) { feedback1 = value; }
    void setfeedback2 (float value) { feedback2 = value; }
    void setdecay1 (float value) { decay1 = value; }
    void setdecay2 (float value) { decay2 = value; }

    float* buffer1 = nullptr;
    float* buffer2 = nullptr;
    int size1 = 0;
    int index1 = 0;
    int size2 = 0;
    int index2 = 0;
    int capacity1 = 0, capacity2 = 0;
    glide reach1, reach2;
};

class allpass3_f : public allpass3<float>
{
public:
    allpass3_f() = default;
    ~allpass3_f();
    allpass3_f (const allpass3_f&) = delete;
    allpass3_f& operator= (const allpass3_f&) = delete;

    // m is the modulation value in [-1, 1].
    float process (float x, float m);
    // Sample i of a run located in w, which must fit this line.
    float process (float x, const modsweep& w, int i);
    // The step while the lines' lengths and line 1's room glide: line 1 read
    // as the sweep of m around its gliding nominal length, with the gliding
    // room as its depth.
    float process (float x, float m, float progress);

    // Starts from silence; a length <= 0 changes nothing.
    void setsize (int len1, int mod, int len2, int len3);
    // As allpassm_f::resize, for the three lines.
    void resize (int len1, int mod, int len2, int len3);
    // As delay_f's, for the three lines and line 1's room.
    float glideto (int len1, int mod, int len2, int len3, float progress);
    void settle() { resize (reach1.target, room.target, reach2.target, reach3.target); }
    void mute();
    void free();
    void setfeedback1 (float value) { feedback1 = value; }
    void setfeedback2 (float value) { feedback2 = value; }
    void setfeedback3 (float value) { feedback3 = value; }
    void setdecay1 (float value) { decay1 = value; }
    void setdecay2 (float value) { decay2 = value; }
    void setdecay3 (float value) { decay3 = value; }

    float* buffer1 = nullptr;
    float* buffer2 = nullptr;
    float* buffer3 = nullptr;
    float depth = 0.0f;
    int size1 = 0;
    int readIndex1 = 0;
    int writeIndex1 = 0;
    int size2 = 0;
    int index2 = 0;
    int size3 = 0;
    int index3 = 0;
    int mod = 0;
    int capacity1 = 0, capacity2 = 0, capacity3 = 0;
    glide reach1, room, reach2, reach3; // line 1's nominal length and its room, lines 2 and 3

private:
    // The step on this block's lines, given line 1's read.
    float write (float x, float read1, float b2, float b3);
};

inline float allpass2_f::process (float x)
{
    float w, d;
    const float y = step (x, buffer1[index1], buffer2[index2], w, d);
    buffer1[index1] = w;
    buffer2[index2] = d;
    allpassdetail::advance (index1, size1);
    allpassdetail::advance (index2, size2);
    return y;
}

inline float allpass2_f::process (float x, float progress)
{
    float w, d;
    const float b1 = buffer1[allpassdetail::newest (index1, size1)], b2 = buffer2[allpassdetail::newest (index2, size2)];
    const float y = step (x, readcubic (buffer1, index1, size1, reach1.at (progress), b1), readcubic (buffer2, index2, size2, reach2.at (progress), b2), w, d);
    buffer1[index1] = w;
    buffer2[index2] = d;
    allpassdetail::advance (index1, size1);
    allpassdetail::advance (index2, size2);
    return y;
}

inline float allpass3_f::process (float x, float m)
{
    using namespace allpassdetail;
    const modoffset o = offset (depth, mod, m);
    const modread p = position (o.k, readIndex1, size1);
    return write (x, interpolate (o.frac, buffer1[p.j], buffer1[p.j1]), buffer2[index2], buffer3[index3]);
}

inline float allpass3_f::process (float x, const modsweep& w, int i)
{
    using namespace allpassdetail;
    const modread p = position (w.offset[i], readIndex1, size1);
    return write (x, interpolate (w.frac[i], buffer1[p.j], buffer1[p.j1]), buffer2[index2], buffer3[index3]);
}

inline float allpass3_f::process (float x, float m, float progress)
{
    // The read lies nominal - room + t back from where line 1 writes.
    const float depthNow = room.at (progress);
    const backread r = readback (writeIndex1, size1, (reach1.at (progress) - depthNow) + allpassdetail::sweep (depthNow, m));
    using allpassdetail::newest;
    return write (x, interpolate (r.frac, buffer1[r.newer], buffer1[r.older]),
                  readcubic (buffer2, index2, size2, reach2.at (progress), buffer2[newest (index2, size2)]),
                  readcubic (buffer3, index3, size3, reach3.at (progress), buffer3[newest (index3, size3)]));
}

inline float allpass3_f::write (float x, float read1, float b2, float b3)
{
    using namespace allpassdetail;
    float to3, to2, u1;
    const float y = step (x, b3, b2, read1, to3, to2, u1);
    buffer3[index3] = to3;
    buffer2[index2] = to2;
    buffer1[writeIndex1] = u1;
    advance (writeIndex1, size1);
    advance (readIndex1, size1);
    advance (index2, size2);
    advance (index3, size3);
    return y;
}
} // namespace fv3
