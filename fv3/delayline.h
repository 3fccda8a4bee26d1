#pragma once

namespace fv3
{
// Circular line written backwards, read by its owner as taps: after a
// process, buffer[(index + t) mod size] holds the sample written t calls ago.
// The first `mirrored` slots repeat after the end, so that up to mirrored + 1
// reads going down from any slot need no wrap on a line at least that long.
class delayline_f
{
public:
    static constexpr int mirrored = 7;

    delayline_f() = default;
    virtual ~delayline_f();
    delayline_f (const delayline_f&) = delete;
    delayline_f& operator= (const delayline_f&) = delete;

    virtual void setfs (float rate);
    virtual float getfs() const;
    virtual void mute();
    virtual float process (float x);
    // n calls of process, their outputs dropped.
    void write (const float* x, int n);
    virtual void setprimemode (bool on);
    virtual bool getprimemode() const;
    virtual int mstosamples (float ms) const;

    void setsize (int n);
    // Keeps the latest samples at their taps in the memory it has, which grows
    // only past its capacity; n <= 0 changes nothing.
    void resize (int n);
    // While its owner's taps glide toward a length of n: the line runs on all
    // its memory (which must hold n), so that no sample a tap may reach on
    // the way is dropped; settle then gives it that length.
    void spread (int n);
    void settle() { resize (target); }
    void free();

    float* buffer = nullptr;
    float fs = 48000.0f;
    int size = 0;
    int index = 0;
    int capacity = 0; // floats held at buffer, the mirror's among them
    bool primeMode = false;
    int target = 0; // the length it settles at

private:
    // Memory for n, which grows only past its capacity.
    void hold (int n, const char* operation);
    // The ring laid out again as n slots.
    void relay (int n);
};

// Inline, so that the early reflections' per-sample writes need no call.
inline float delayline_f::process (float x)
{
    if (--index < 0)
        index += size;
    const int slot = index >= size ? index - size : index;
    const float out = buffer[slot];
    buffer[slot] = x;
    if (slot < mirrored)
        buffer[slot + size] = x;
    return out;
}

inline void delayline_f::write (const float* x, int n)
{
    if (index < n)
    {
        for (int j = 0; j < n; ++j)
            delayline_f::process (x[j]);
        return;
    }
    // No wrap: the samples go down from index - 1.
    float* p = buffer + index - 1;
    for (int j = 0; j < n; ++j)
        p[-j] = x[j];
    index -= n;
    for (int t = index; t < mirrored && t < index + n; ++t)
        buffer[t + size] = buffer[t];
}
} // namespace fv3
