#pragma once

#include "slot.h"

#include <cstring>

namespace fv3
{
// Fractal noise: a table of samples in [-1, 1] filled at once by midpoint
// displacement and handed out one per call, refilled when it runs out.
class noise_f
{
public:
    noise_f();

    float next();
    // The values of n calls of next().
    void take (float* out, int n);
    // Discards the rest of the table; the next call fills a new one.
    void mute();

    float power = 0.5f; // roughness: displacement shrinks by 2^power per halving
    int size = 32768;
    int counter = 0; // samples of the table not yet handed out
    slot_f table;

private:
    void fill();
};

inline float noise_f::next()
{
    if (counter == 0)
        fill();
    const float sample = table.L[size - counter];
    --counter;
    return sample;
}

inline void noise_f::take (float* out, int n)
{
    while (n > 0)
    {
        if (counter == 0)
            fill();
        const int m = n < counter ? n : counter;
        std::memcpy (out, table.L + (size - counter), (std::size_t) m * sizeof (float));
        counter -= m;
        out += m;
        n -= m;
    }
}
} // namespace fv3
