#pragma once

#include "random.h"
#include "slot.h"

namespace fv3
{
// Fractal noise: a table of samples in [-1, 1] filled at once by midpoint
// displacement and handed out one per call, refilled when it runs out.
class noise_f
{
public:
    noise_f();

    float next();
    // Discards the rest of the table and starts the generator over: the next
    // call fills the table a new noise_f fills first.
    void mute();

    float power = 0.5f; // roughness: displacement shrinks by 2^power per halving
    int size = 32768;
    int counter = 0; // samples of the table not yet handed out
    slot_f table;
    rand15_f random;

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
} // namespace fv3
