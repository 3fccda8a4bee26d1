#pragma once

#include "utils.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <tuple>
#include <type_traits>
#include <utility>

// The one switch between SSE2 (always there on x86-64) and the portable twins
// of the lane types below; FV3_SCALAR asks for the twins, so that the tests can
// hold both to the same bits.
#if defined(__SSE2__) && ! defined(FV3_SCALAR)
#include <emmintrin.h>
#define FV3_SSE2 1
#else
#define FV3_SSE2 0
#endif

namespace fv3
{
// Values that take the same arithmetic side by side: stereo holds a left and a
// right float, quad four floats, quadint four 32-bit integers. Each lane's
// result has the bits the scalar arithmetic gives. Comparisons give a mask per
// lane, all ones or all zeros, which &, |, andnot and select take.
#if FV3_SSE2
struct stereo
{
    static stereo of (float l, float r) { return { _mm_unpacklo_ps (_mm_set_ss (l), _mm_set_ss (r)) }; }
    static stereo both (float x) { return { _mm_set1_ps (x) }; }
    // From and to a left/right pair stored side by side.
    static stereo load (const float* p) { return { _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (p)) }; }
    void store (float* p) const { _mm_storel_pi (reinterpret_cast<__m64*> (p), v); }
    float left() const { return _mm_cvtss_f32 (v); }
    float right() const { return _mm_cvtss_f32 (swapped().v); }
    // Left and right exchanged.
    stereo swapped() const { return { _mm_shuffle_ps (v, v, _MM_SHUFFLE (3, 2, 0, 1)) }; }

    __m128 v; // the upper two lanes take no part
};

struct quad
{
    static quad of (float a, float b, float c, float d) { return { _mm_setr_ps (a, b, c, d) }; }
    // Lanes 0 and 1 from low, 2 and 3 from high.
    static quad of (stereo low, stereo high) { return { _mm_movelh_ps (low.v, high.v) }; }
    static quad both (float x) { return { _mm_set1_ps (x) }; }
    static quad load (const float* p) { return { _mm_loadu_ps (p) }; }
    void store (float* p) const { _mm_storeu_ps (p, v); }
    // Lanes 2 and 3 stored side by side.
    void storehigh (float* p) const { _mm_storeh_pi (reinterpret_cast<__m64*> (p), v); }
    stereo low() const { return { v }; }
    stereo high() const { return { _mm_movehl_ps (v, v) }; }
    template <int k>
    float lane() const
    {
        if constexpr (k == 0)
            return _mm_cvtss_f32 (v);
        else
            return _mm_cvtss_f32 (_mm_castsi128_ps (_mm_shuffle_epi32 (_mm_castps_si128 (v), k)));
    }

    __m128 v;
};

struct quadint
{
    static quadint of (int a, int b, int c, int d) { return { _mm_setr_epi32 (a, b, c, d) }; }
    static quadint both (int x) { return { _mm_set1_epi32 (x) }; }
    static quadint load (const int* p) { return { _mm_loadu_si128 (reinterpret_cast<const __m128i*> (p)) }; }
    void store (int* p) const { _mm_storeu_si128 (reinterpret_cast<__m128i*> (p), v); }

    __m128i v;
};

inline stereo operator+ (stereo a, stereo b) { return { _mm_add_ps (a.v, b.v) }; }
inline stereo operator- (stereo a, stereo b) { return { _mm_sub_ps (a.v, b.v) }; }
inline stereo operator* (stereo a, stereo b) { return { _mm_mul_ps (a.v, b.v) }; }
// As MINPS and MAXPS: b where a lane is NaN.
inline stereo min (stereo a, stereo b) { return { _mm_min_ps (a.v, b.v) }; }
inline stereo max (stereo a, stereo b) { return { _mm_max_ps (a.v, b.v) }; }

inline quad operator+ (quad a, quad b) { return { _mm_add_ps (a.v, b.v) }; }
inline quad operator- (quad a, quad b) { return { _mm_sub_ps (a.v, b.v) }; }
inline quad operator* (quad a, quad b) { return { _mm_mul_ps (a.v, b.v) }; }
inline quad operator/ (quad a, quad b) { return { _mm_div_ps (a.v, b.v) }; }
inline quad min (quad a, quad b) { return { _mm_min_ps (a.v, b.v) }; }
inline quad max (quad a, quad b) { return { _mm_max_ps (a.v, b.v) }; }
inline quad operator< (quad a, quad b) { return { _mm_cmplt_ps (a.v, b.v) }; }
inline quad operator> (quad a, quad b) { return { _mm_cmpgt_ps (a.v, b.v) }; }
inline quad operator>= (quad a, quad b) { return { _mm_cmpge_ps (a.v, b.v) }; }
inline quad operator& (quad a, quad b) { return { _mm_and_ps (a.v, b.v) }; }
inline quad operator| (quad a, quad b) { return { _mm_or_ps (a.v, b.v) }; }
// ~a & b.
inline quad andnot (quad a, quad b) { return { _mm_andnot_ps (a.v, b.v) }; }
// Whether every lane of a mask is set.
inline bool all (quad mask) { return _mm_movemask_ps (mask.v) == 15; }
inline bool all (stereo mask) { return (_mm_movemask_ps (mask.v) & 3) == 3; }

inline quadint operator+ (quadint a, quadint b) { return { _mm_add_epi32 (a.v, b.v) }; }
inline quadint operator- (quadint a, quadint b) { return { _mm_sub_epi32 (a.v, b.v) }; }
inline quadint operator<< (quadint a, int n) { return { _mm_slli_epi32 (a.v, n) }; }
inline quadint operator< (quadint a, quadint b) { return { _mm_cmplt_epi32 (a.v, b.v) }; }
inline quadint operator> (quadint a, quadint b) { return { _mm_cmpgt_epi32 (a.v, b.v) }; }
inline quadint operator== (quadint a, quadint b) { return { _mm_cmpeq_epi32 (a.v, b.v) }; }
inline quadint operator& (quadint a, quadint b) { return { _mm_and_si128 (a.v, b.v) }; }
inline quadint operator| (quadint a, quadint b) { return { _mm_or_si128 (a.v, b.v) }; }
inline quadint andnot (quadint a, quadint b) { return { _mm_andnot_si128 (a.v, b.v) }; }

// The same bits seen as the other type.
inline quadint bitsof (quad x) { return { _mm_castps_si128 (x.v) }; }
inline quad frombits (quadint x) { return { _mm_castsi128_ps (x.v) }; }
// Toward zero, as CVTTPS2DQ: 0x80000000 where a lane is NaN or out of range.
inline quadint truncate (quad x) { return { _mm_cvttps_epi32 (x.v) }; }
inline quad tofloat (quadint x) { return { _mm_cvtepi32_ps (x.v) }; }

// (float) (scale * ((double) x + add)) in each lane, as the scalar arithmetic works it out in double.
inline quad scaledsum (quad x, double add, double scale)
{
    const __m128d a = _mm_set1_pd (add), s = _mm_set1_pd (scale);
    const auto half = [&] (__m128 h) { return _mm_cvtpd_ps (_mm_mul_pd (s, _mm_add_pd (_mm_cvtps_pd (h), a))); };
    return { _mm_movelh_ps (half (x.v), half (_mm_movehl_ps (x.v, x.v))) };
}

// Pairs turned into lanes: the left values of a and b (of a, b, c and d) side
// by side, and their right values.
inline void transpose (stereo a, stereo b, stereo& lefts, stereo& rights)
{
    lefts = { _mm_unpacklo_ps (a.v, b.v) };
    rights = { _mm_movehl_ps (lefts.v, lefts.v) };
}

inline void transpose (stereo a, stereo b, stereo c, stereo d, quad& lefts, quad& rights)
{
    const __m128 ab = _mm_unpacklo_ps (a.v, b.v), cd = _mm_unpacklo_ps (c.v, d.v);
    lefts = { _mm_movelh_ps (ab, cd) };
    rights = { _mm_movehl_ps (cd, ab) };
}

// Rows into columns.
inline void transpose (quad& a, quad& b, quad& c, quad& d)
{
    _MM_TRANSPOSE4_PS (a.v, b.v, c.v, d.v);
}

// All ones in a lane that holds zero or a normal number.
inline quad keepmask (quad x)
{
    // The magnitude plus 2^23 as a signed number: zero lands on 2^23, a
    // subnormal just above it, a normal number above 2^24 - 1, and infinity
    // or NaN below zero.
    const quadint t = (bitsof (x) & quadint::both (0x7fffffff)) + quadint::both (0x00800000);
    return frombits ((t > quadint::both (0x00ffffff)) | (t == quadint::both (0x00800000)));
}

// flushabnormal in each lane, by the bits as well: zero or normal passes.
inline quad flushabnormal (quad x) { return x & keepmask (x); }
inline stereo flushabnormal (stereo x) { return flushabnormal (quad { x.v }).low(); }

// Whether flushabnormal would change a lane; the test can then take a branch
// that a recurrence need not wait for, where the flush itself would sit in its path.
inline bool needsflush (quad x) { return ! all (keepmask (x)); }
inline bool needsflush (stereo x) { return ! all (keepmask (quad { x.v }).low()); }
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

struct quad
{
    static quad of (float a, float b, float c, float d) { return { { a, b, c, d } }; }
    static quad of (stereo low, stereo high) { return { { low.l, low.r, high.l, high.r } }; }
    static quad both (float x) { return { { x, x, x, x } }; }
    static quad load (const float* p) { return { { p[0], p[1], p[2], p[3] } }; }
    void store (float* p) const { std::memcpy (p, v, sizeof v); }
    void storehigh (float* p) const { std::memcpy (p, v + 2, 2 * sizeof (float)); }
    stereo low() const { return { v[0], v[1] }; }
    stereo high() const { return { v[2], v[3] }; }
    template <int k>
    float lane() const
    {
        return v[k];
    }

    float v[4];
};

struct quadint
{
    static quadint of (int a, int b, int c, int d) { return { { a, b, c, d } }; }
    static quadint both (int x) { return { { x, x, x, x } }; }
    static quadint load (const int* p) { return { { p[0], p[1], p[2], p[3] } }; }
    void store (int* p) const { std::memcpy (p, v, sizeof v); }

    std::int32_t v[4];
};

namespace lanedetail
{
template <class To, class From>
To bitcast (From x)
{
    To to;
    std::memcpy (&to, &x, sizeof to);
    return to;
}

// f of each lane of a and b.
template <class Lanes, class F>
Lanes each (Lanes a, Lanes b, F f)
{
    Lanes r;
    for (size_t k = 0; k < sizeof a.v / sizeof a.v[0]; ++k)
        r.v[k] = f (a.v[k], b.v[k]);
    return r;
}

// f of the lanes' bits; integer lanes wrap round as the vector unit's do.
template <class Lanes, class F>
Lanes bitwise (Lanes a, Lanes b, F f)
{
    using T = std::remove_reference_t<decltype (a.v[0])>;
    return each (a, b, [f] (T x, T y) { return bitcast<T> (f (bitcast<std::uint32_t> (x), bitcast<std::uint32_t> (y))); });
}

inline float mask (bool set)
{
    return bitcast<float> (set ? ~0u : 0u);
}

inline std::int32_t imask (bool set)
{
    return set ? -1 : 0;
}

// Every lane's top bit set.
template <class Lanes>
bool all (Lanes mask)
{
    return std::all_of (mask.v, std::end (mask.v), [] (float m) { return bitcast<std::uint32_t> (m) >> 31 != 0; });
}

inline std::int32_t truncate (float x)
{
    return x >= -2147483648.0f && x < 2147483648.0f ? (std::int32_t) x : INT32_MIN;
}

inline float min (float x, float y)
{
    return x < y ? x : y;
}

inline float max (float x, float y)
{
    return x > y ? x : y;
}
} // namespace lanedetail

inline stereo operator+ (stereo a, stereo b) { return { a.l + b.l, a.r + b.r }; }
inline stereo operator- (stereo a, stereo b) { return { a.l - b.l, a.r - b.r }; }
inline stereo operator* (stereo a, stereo b) { return { a.l * b.l, a.r * b.r }; }
inline stereo min (stereo a, stereo b) { return { lanedetail::min (a.l, b.l), lanedetail::min (a.r, b.r) }; }
inline stereo max (stereo a, stereo b) { return { lanedetail::max (a.l, b.l), lanedetail::max (a.r, b.r) }; }

inline quad operator+ (quad a, quad b) { return lanedetail::each (a, b, std::plus<>()); }
inline quad operator- (quad a, quad b) { return lanedetail::each (a, b, std::minus<>()); }
inline quad operator* (quad a, quad b) { return lanedetail::each (a, b, std::multiplies<>()); }
inline quad operator/ (quad a, quad b) { return lanedetail::each (a, b, std::divides<>()); }
inline quad min (quad a, quad b) { return lanedetail::each (a, b, lanedetail::min); }
inline quad max (quad a, quad b) { return lanedetail::each (a, b, lanedetail::max); }
inline quad operator< (quad a, quad b) { return lanedetail::each (a, b, [] (float x, float y) { return lanedetail::mask (x < y); }); }
inline quad operator> (quad a, quad b) { return lanedetail::each (a, b, [] (float x, float y) { return lanedetail::mask (x > y); }); }
inline quad operator>= (quad a, quad b) { return lanedetail::each (a, b, [] (float x, float y) { return lanedetail::mask (x >= y); }); }
inline quad operator& (quad a, quad b) { return lanedetail::bitwise (a, b, std::bit_and<>()); }
inline quad operator| (quad a, quad b) { return lanedetail::bitwise (a, b, std::bit_or<>()); }
inline quad andnot (quad a, quad b) { return lanedetail::bitwise (a, b, [] (std::uint32_t x, std::uint32_t y) { return ~x & y; }); }
inline bool all (quad mask) { return lanedetail::all (mask); }
inline bool all (stereo mask) { return lanedetail::all (quad::of (mask, mask)); }

inline quadint operator+ (quadint a, quadint b) { return lanedetail::bitwise (a, b, std::plus<>()); }
inline quadint operator- (quadint a, quadint b) { return lanedetail::bitwise (a, b, std::minus<>()); }
inline quadint operator<< (quadint a, int n) { return lanedetail::bitwise (a, a, [n] (std::uint32_t x, std::uint32_t) { return n < 32 ? x << n : 0u; }); }
inline quadint operator< (quadint a, quadint b) { return lanedetail::each (a, b, [] (int x, int y) { return lanedetail::imask (x < y); }); }
inline quadint operator> (quadint a, quadint b) { return lanedetail::each (a, b, [] (int x, int y) { return lanedetail::imask (x > y); }); }
inline quadint operator== (quadint a, quadint b) { return lanedetail::each (a, b, [] (int x, int y) { return lanedetail::imask (x == y); }); }
inline quadint operator& (quadint a, quadint b) { return lanedetail::each (a, b, std::bit_and<>()); }
inline quadint operator| (quadint a, quadint b) { return lanedetail::each (a, b, std::bit_or<>()); }
inline quadint andnot (quadint a, quadint b) { return lanedetail::each (a, b, [] (int x, int y) { return ~x & y; }); }

inline quadint bitsof (quad x) { return lanedetail::bitcast<quadint> (x); }
inline quad frombits (quadint x) { return lanedetail::bitcast<quad> (x); }
inline quadint truncate (quad x)
{
    using lanedetail::truncate;
    return { { truncate (x.v[0]), truncate (x.v[1]), truncate (x.v[2]), truncate (x.v[3]) } };
}
inline quad tofloat (quadint x) { return { { (float) x.v[0], (float) x.v[1], (float) x.v[2], (float) x.v[3] } }; }

inline quad scaledsum (quad x, double add, double scale)
{
    const auto one = [=] (float v) { return (float) (scale * ((double) v + add)); };
    return { { one (x.v[0]), one (x.v[1]), one (x.v[2]), one (x.v[3]) } };
}

inline void transpose (stereo a, stereo b, stereo& lefts, stereo& rights)
{
    lefts = { a.l, b.l };
    rights = { a.r, b.r };
}

inline void transpose (stereo a, stereo b, stereo c, stereo d, quad& lefts, quad& rights)
{
    lefts = { { a.l, b.l, c.l, d.l } };
    rights = { { a.r, b.r, c.r, d.r } };
}

inline void transpose (quad& a, quad& b, quad& c, quad& d)
{
    const quad rows[] = { a, b, c, d };
    const auto column = [&rows] (int k) { return quad::of (rows[0].v[k], rows[1].v[k], rows[2].v[k], rows[3].v[k]); };
    a = column (0);
    b = column (1);
    c = column (2);
    d = column (3);
}

inline quad flushabnormal (quad x)
{
    return { { flushabnormal (x.v[0]), flushabnormal (x.v[1]), flushabnormal (x.v[2]), flushabnormal (x.v[3]) } };
}
inline stereo flushabnormal (stereo x) { return { flushabnormal (x.l), flushabnormal (x.r) }; }

inline bool needsflush (quad x)
{
    const quad flushed = flushabnormal (x);
    return std::memcmp (flushed.v, x.v, sizeof x.v) != 0;
}
inline bool needsflush (stereo x) { return needsflush (quad::of (x, x)); }
#endif

// mask ? a : b, lane by lane.
inline quad select (quad mask, quad a, quad b)
{
    return (mask & a) | andnot (mask, b);
}

inline quadint select (quadint mask, quadint a, quadint b)
{
    return (mask & a) | andnot (mask, b);
}

// flushabnormal of two values at once; two stereo values share one register.
inline void flushboth (float& a, float& b)
{
    a = flushabnormal (a);
    b = flushabnormal (b);
}

inline void flushboth (stereo& a, stereo& b)
{
    const quad both = flushabnormal (quad::of (a, b));
    a = both.low();
    b = both.high();
}

// flushabnormal for a value a recurrence waits on: the rare flush is a branch
// off the recurrence's path. (One float flushes with no test.)
inline float flushrare (float x)
{
    return flushabnormal (x);
}

template <class T>
T flushrare (T x)
{
    if (needsflush (x))
        x = flushabnormal (x);
    return x;
}

// x in every lane of T.
template <class T>
T broadcast (float x)
{
    if constexpr (std::is_same_v<T, float>)
        return x;
    else
        return T::both (x);
}

// A block whose per-sample step is written over its lane type T keeps the
// values the step takes in a struct Lanes<T>, which lists them all in
// fields(). join puts two (or four) such blocks side by side, each lane with
// its own block's values, and split hands them back: a run holds its blocks
// so in registers, where the stores into its lines would otherwise make it
// read their members again every sample.
namespace lanedetail
{
// f of the k-th element of every tuple, for each k.
template <class F, class... Tuples, std::size_t... k>
inline void zip (F f, std::index_sequence<k...>, const Tuples&... t)
{
    const auto one = [&] (auto index) { f (std::get<decltype (index)::value> (t)...); };
    (one (std::integral_constant<std::size_t, k> {}), ...);
}

inline void unpack (stereo v, float& a, float& b)
{
    a = v.left();
    b = v.right();
}

inline void unpack (quad v, float& a, float& b, float& c, float& d)
{
    a = v.lane<0>();
    b = v.lane<1>();
    c = v.lane<2>();
    d = v.lane<3>();
}
} // namespace lanedetail

template <template <class> class Lanes, class... More>
inline auto join (const Lanes<float>& first, const More&... more)
{
    static_assert (sizeof... (More) == 1 || sizeof... (More) == 3);
    using T = std::conditional_t<sizeof... (More) == 1, stereo, quad>;
    using fields = decltype (Lanes<float>::fields (first));
    static_assert (sizeof (Lanes<float>) == std::tuple_size_v<fields> * sizeof (float), "fields() must list every member");
    Lanes<T> lanes;
    lanedetail::zip ([] (T& v, auto... x) { v = T::of (x...); }, std::make_index_sequence<std::tuple_size_v<fields>>(),
                     Lanes<T>::fields (lanes), Lanes<float>::fields (first),
                     Lanes<float>::fields (static_cast<const Lanes<float>&> (more))...);
    return lanes;
}

template <template <class> class Lanes, class T, class... Blocks>
inline void split (const Lanes<T>& lanes, Blocks&... blocks)
{
    using fields = decltype (Lanes<T>::fields (lanes));
    lanedetail::zip ([] (T v, auto&... x) { lanedetail::unpack (v, x...); }, std::make_index_sequence<std::tuple_size_v<fields>>(),
                     Lanes<T>::fields (lanes), Lanes<float>::fields (static_cast<Lanes<float>&> (blocks))...);
}
} // namespace fv3
