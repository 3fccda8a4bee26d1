#pragma once

#include "utils.h"

#if defined(__SSE2__) && ! defined(FV3_SCALAR)
#include <emmintrin.h>
#define FV3_SSE2 1
#else
#define FV3_SSE2 0
#endif

namespace fv3
{
// A left and a right value that take the same arithmetic, step by step. With
// SSE2 (always there on x86-64) both sit in one register; elsewhere, or built
// with FV3_SCALAR, they are two floats. Either way each lane's result has the
// bits the scalar arithmetic gives.
#if FV3_SSE2
struct stereo
{
    static stereo of (float l, float r) { return { _mm_unpacklo_ps (_mm_set_ss (l), _mm_set_ss (r)) }; }
    static stereo both (float x) { return { _mm_set1_ps (x) }; }
    // From and to a left/right pair stored side by side.
    static stereo load (const float* p) { return { _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (p)) }; }
    void store (float* p) const { _mm_storel_pi (reinterpret_cast<__m64*> (p), v); }
    float left() const { return _mm_cvtss_f32 (v); }
    float right() const { return _mm_cvtss_f32 (_mm_shuffle_ps (v, v, _MM_SHUFFLE (3, 2, 0, 1))); }
    // Left and right exchanged.
    stereo swapped() const { return { _mm_shuffle_ps (v, v, _MM_SHUFFLE (3, 2, 0, 1)) }; }

    __m128 v;
};

inline stereo operator+ (stereo a, stereo b) { return { _mm_add_ps (a.v, b.v) }; }
inline stereo operator- (stereo a, stereo b) { return { _mm_sub_ps (a.v, b.v) }; }
inline stereo operator* (stereo a, stereo b) { return { _mm_mul_ps (a.v, b.v) }; }

// All ones in a lane that holds zero or a normal number.
inline __m128i keepmask (stereo x)
{
    const __m128i bits = _mm_castps_si128 (x.v);
    const __m128i magnitude = _mm_and_si128 (bits, _mm_set1_epi32 (0x7fffffff));
    // Normal when magnitude - 2^23 lies below 0x7f000000 as an unsigned number;
    // SSE2 compares signed, so both sides are shifted by 2^31 (in one add with the 2^23).
    const __m128i shifted = _mm_add_epi32 (magnitude, _mm_set1_epi32 ((int) (0x80000000u - 0x00800000u)));
    const __m128i normal = _mm_cmplt_epi32 (shifted, _mm_set1_epi32 ((int) (0x7f000000u ^ 0x80000000u)));
    return _mm_or_si128 (normal, _mm_cmpeq_epi32 (magnitude, _mm_setzero_si128()));
}

// flushabnormal in each lane, by the bits as well: zero or normal passes.
inline stereo flushabnormal (stereo x)
{
    return { _mm_and_ps (x.v, _mm_castsi128_ps (keepmask (x))) };
}

// Whether flushabnormal would change a lane; the test can then take a branch
// that a recurrence need not wait for, where the flush itself would sit in its path.
inline bool needsflush (stereo x)
{
    return (_mm_movemask_ps (_mm_castsi128_ps (keepmask (x))) & 3) != 3;
}
#else
struct stereo
{
    static stereo of (float l, float r) { return { l, r }; }
    static stereo both (float x) { return { x, x }; }
    static stereo load (const float* p) { return { p[0], p[1] }; }
    void store (float* p) const
    {
        p[0] = l;
        p[1] = r;
    }
    float left() const { return l; }
    float right() const { return r; }
    stereo swapped() const { return { r, l }; }

    float l, r;
};

inline stereo operator+ (stereo a, stereo b) { return { a.l + b.l, a.r + b.r }; }
inline stereo operator- (stereo a, stereo b) { return { a.l - b.l, a.r - b.r }; }
inline stereo operator* (stereo a, stereo b) { return { a.l * b.l, a.r * b.r }; }

inline stereo flushabnormal (stereo x)
{
    return { flushabnormal (x.l), flushabnormal (x.r) };
}

inline bool needsflush (stereo x)
{
    const auto changes = [] (float v)
    {
        const float f = flushabnormal (v);
        return std::memcmp (&f, &v, sizeof f) != 0;
    };
    return changes (x.l) || changes (x.r);
}

#endif
} // namespace fv3
