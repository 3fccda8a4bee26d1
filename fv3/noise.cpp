#include "noise.h"

#include <cmath>

namespace fv3
{
noise_f::noise_f()
{
    table.alloc (size);
}

void noise_f::mute()
{
    table.mute();
    counter = 0;
    random = {};
}

void noise_f::fill()
{
    float* sample = table.L;
    sample[0] = 0.0f;
    float d = (float) (2.0 * (double) (power * power) + 0.3);
    if (size > 1)
    {
        const float q = std::pow (2.0f, power);
        for (int c = size; c > 1; c >>= 1)
        {
            for (int i = 0; i < size / c; ++i)
            {
                const int left = i * c;
                // left + c runs up to size, which wraps to 0 (cheaper than a division).
                const int right = left + c < size ? left + c : 0;
                // 16383.5 is half of 32767: the displacement is uniform in [-d, d].
                const double r = (double) (float) random.next() - 16383.5;
                const float v = (float) (r * (2.0 * (double) d) / 32767.0 + 0.5 * (double) (sample[right] + sample[left]));
                sample[left + c / 2] = v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
            }
            d = d / q;
        }
    }
    counter = size;
}
} // namespace fv3
