#include "noise.h"

#include "random.h"
#include "stereo.h"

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
            const int count = size / c, half = c / 2;
            // The level's draws first, parked where their midpoints go, so the
            // arithmetic below runs without a call between its samples.
            rand15fill (sample + half, count, c);
            const double scale = 2.0 * (double) d;
            int i = 0;
#if FV3_SSE2
            // Two midpoints at a time in double lanes, away from the wrap at the end.
            const __m128d offset = _mm_set1_pd (16383.5), scaled = _mm_set1_pd (scale);
            const __m128d range = _mm_set1_pd (32767.0), halve = _mm_set1_pd (0.5);
            for (; i + 2 < count; i += 2)
            {
                const float* at = sample + i * c;
                const __m128 ends = _mm_unpacklo_ps (_mm_load_ss (at), _mm_load_ss (at + c));
                const __m128 nextends = _mm_unpacklo_ps (_mm_load_ss (at + c), _mm_load_ss (at + 2 * c));
                const __m128 drawn = _mm_unpacklo_ps (_mm_load_ss (at + half), _mm_load_ss (at + c + half));
                const __m128d r = _mm_sub_pd (_mm_cvtps_pd (drawn), offset);
                const __m128d mid = _mm_mul_pd (halve, _mm_cvtps_pd (_mm_add_ps (nextends, ends)));
                __m128 v = _mm_cvtpd_ps (_mm_add_pd (_mm_div_pd (_mm_mul_pd (r, scaled), range), mid));
                // The scalar line's compares in its order, so a NaN passes as it does there.
                v = _mm_min_ps (_mm_set1_ps (1.0f), _mm_max_ps (_mm_set1_ps (-1.0f), v));
                _mm_store_ss (sample + i * c + half, v);
                _mm_store_ss (sample + i * c + c + half, _mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 1, 1, 1)));
            }
#endif
            for (; i < count; ++i)
            {
                const int left = i * c;
                // left + c runs up to size, which wraps to 0 (cheaper than a division).
                const int right = left + c < size ? left + c : 0;
                // 16383.5 is half of 32767: the displacement is uniform in [-d, d].
                const double r = (double) sample[left + half] - 16383.5;
                const float v = (float) (r * scale / 32767.0 + 0.5 * (double) (sample[right] + sample[left]));
                sample[left + half] = v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
            }
            d = d / q;
        }
    }
    counter = size;
}
} // namespace fv3
