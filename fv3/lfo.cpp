#include "lfo.h"

#include <cmath>

namespace fv3
{
void lfo_f::mute()
{
    re = 1.0f;
    im = 0.0f;
    renormCount = 0;
}

void lfo_f::renormalise()
{
    renormCount = 0;
    const float m = flushabnormal (std::sqrt (re * re + im * im));
    if (m != 0.0f)
    {
        re /= m;
        im /= m;
    }
    else
    {
        // The phasor collapsed (a NaN step flushes it to 0): restart it
        // rather than divide by zero, so a later valid rate sounds again.
        re = 1.0f;
        im = 0.0f;
    }
}
} // namespace fv3
