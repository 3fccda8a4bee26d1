#pragma once

#include "utils.h"

#include <cstdint>
#include <cstring>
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
    // x in lanes 0 and 1; lanes 2 and 3 unspecified.
    static quad lanesof (stereo x) { return { x.v }; }
    static quad load (const float* p) { return { _mm_loadu_ps (p) }; }
    void store (float* p) const { _mm_storeu_ps (p, v); }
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
inline stereo flushabnormal (stereo x) { return flushabnormal (quad::lanesof (x)).low(); }

// Whether flushabnormal would change a lane; the test can then take a branch
// that a recurrence need not wait for, where the flush itself would sit in its path.
inline bool needsflush (quad x) { return ! all (keepmask (x)); }
inline bool needsflush (stereo x) { return ! all (keepmask (quad::lanesof (x)).low()); }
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
    static quad lanesof (stereo x) { return { { x.l, x.r, x.l, x.r } }; }
    static quad load (const float* p) { return { { p[0], p[1], p[2], p[3] } }; }
    void store (float* p) const { std::memcpy (p, v, sizeof v); }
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
inline std::uint32_t bits (float x)
{
    std::uint32_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

inline float floatof (std::uint32_t b)
{
    float x;
    std::memcpy (&x, &b, sizeof x);
    return x;
}

inline float mask (bool set)
{
    return floatof (set ? ~0u : 0u);
}

template <class Lanes, class F>
Lanes each (Lanes a, Lanes b, F f)
{
    Lanes r;
    for (int k = 0; k < 4; ++k)
        r.v[k] = f (a.v[k], b.v[k]);
    return r;
}

// Integer lanes wrap round as the vector unit's do.
template <class F>
quadint wrapping (quadint a, quadint b, F f)
{
    return each (a, b, [f] (std::int32_t x, std::int32_t y) { return (std::int32_t) f ((std::uint32_t) x, (std::uint32_t) y); });
}

inline std::int32_t truncate (float x)
{
    return x >= -2147483648.0f && x < 2147483648.0f ? (std::int32_t) x : INT32_MIN;
}
} // namespace lanedetail

inline stereo operator+ (stereo a, stereo b) { return { a.l + b.l, a.r + b.r }; }
inline stereo operator- (stereo a, stereo b) { return { a.l - b.l, a.r - b.r }; }
inline stereo operator* (stereo a, stereo b) { return { a.l * b.l, a.r * b.r }; }
inline stereo min (stereo a, stereo b) { return { a.l < b.l ? a.l : b.l, a.r < b.r ? a.r : b.r }; }
inline stereo max (stereo a, stereo b) { return { a.l > b.l ? a.l : b.l, a.r > b.r ? a.r : b.r }; }

inline quad operator+ (quad a, quad b) { return lanedetail::each (a, b, [] (float x, float y) { return x + y; }); }
inline quad operator- (quad a, quad b) { return lanedetail::each (a, b, [] (float x, float y) { return x - y; }); }
inline quad operator* (quad a, quad b) { return lanedetail::each (a, b, [] (float x, float y) { return x * y; }); }
inline quad operator/ (quad a, quad b) { return lanedetail::each (a, b, [] (float x, float y) { return x / y; }); }
inline quad min (quad a, quad b) { return lanedetail::each (a, b, [] (float x, float y) { return x < y ? x : y; }); }
inline quad max (quad a, quad b) { return lanedetail::each (a, b, [] (float x, float y) { return x > y ? x : y; }); }
inline quad operator< (quad a, quad b) { return lanedetail::each (a, b, [] (float x, float y) { return lanedetail::mask (x < y); }); }
inline quad operator> (quad a, quad b) { return lanedetail::each (a, b, [] (float x, float y) { return lanedetail::mask (x > y); }); }
inline quad operator>= (quad a, quad b) { return lanedetail::each (a, b, [] (float x, float y) { return lanedetail::mask (x >= y); }); }
inline quad operator& (quad a, quad b)
{
    using namespace lanedetail;
    return each (a, b, [] (float x, float y) { return floatof (bits (x) & bits (y)); });
}
inline quad operator| (quad a, quad b)
{
    using namespace lanedetail;
    return each (a, b, [] (float x, float y) { return floatof (bits (x) | bits (y)); });
}
inline quad andnot (quad a, quad b)
{
    using namespace lanedetail;
    return each (a, b, [] (float x, float y) { return floatof (~bits (x) & bits (y)); });
}
inline bool all (quad mask)
{
    return (lanedetail::bits (mask.v[0]) & lanedetail::bits (mask.v[1]) & lanedetail::bits (mask.v[2]) & lanedetail::bits (mask.v[3])) >> 31 != 0;
}
inline bool all (stereo mask)
{
    return (lanedetail::bits (mask.l) & lanedetail::bits (mask.r)) >> 31 != 0;
}

inline quadint operator+ (quadint a, quadint b) { return lanedetail::wrapping (a, b, [] (std::uint32_t x, std::uint32_t y) { return x + y; }); }
inline quadint operator- (quadint a, quadint b) { return lanedetail::wrapping (a, b, [] (std::uint32_t x, std::uint32_t y) { return x - y; }); }
inline quadint operator<< (quadint a, int n)
{
    return lanedetail::wrapping (a, a, [n] (std::uint32_t x, std::uint32_t) { return n < 32 ? x << n : 0u; });
}
inline quadint operator< (quadint a, quadint b) { return lanedetail::each (a, b, [] (std::int32_t x, std::int32_t y) { return x < y ? -1 : 0; }); }
inline quadint operator> (quadint a, quadint b) { return lanedetail::each (a, b, [] (std::int32_t x, std::int32_t y) { return x > y ? -1 : 0; }); }
inline quadint operator== (quadint a, quadint b) { return lanedetail::each (a, b, [] (std::int32_t x, std::int32_t y) { return x == y ? -1 : 0; }); }
inline quadint operator& (quadint a, quadint b) { return lanedetail::each (a, b, [] (std::int32_t x, std::int32_t y) { return x & y; }); }
inline quadint operator| (quadint a, quadint b) { return lanedetail::each (a, b, [] (std::int32_t x, std::int32_t y) { return x | y; }); }
inline quadint andnot (quadint a, quadint b) { return lanedetail::each (a, b, [] (std::int32_t x, std::int32_t y) { return ~x & y; }); }

inline quadint bitsof (quad x)
{
    quadint b;
    std::memcpy (b.v, x.v, sizeof b.v);
    return b;
}
inline quad frombits (quadint x)
{
    quad f;
    std::memcpy (f.v, x.v, sizeof f.v);
    return f;
}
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

inline bool needsflush (float x)
{
    return lanedetail::bits (flushabnormal (x)) != lanedetail::bits (x);
}
inline bool needsflush (quad x) { return needsflush (x.v[0]) || needsflush (x.v[1]) || needsflush (x.v[2]) || needsflush (x.v[3]); }
inline bool needsflush (stereo x) { return needsflush (x.l) || needsflush (x.r); }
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
void zip (F f, std::index_sequence<k...>, const Tuples&... t)
{
    const auto one = [&] (auto index) { f (std::get<decltype (index)::value> (t)...); };
    (one (std::integral_constant<std::size_t, k> {}), ...);
}

template <template <class> class Lanes>
constexpr void checkfields()
{
    using fields = decltype (Lanes<float>::fields (std::declval<Lanes<float>&>()));
    static_assert (sizeof (Lanes<float>) == std::tuple_size_v<fields> * sizeof (float), "fields() must list every member");
}
} // namespace lanedetail

template <template <class> class Lanes>
Lanes<stereo> join (const Lanes<float>& l, const Lanes<float>& r)
{
    lanedetail::checkfields<Lanes>();
    Lanes<stereo> s;
    auto to = Lanes<stereo>::fields (s);
    lanedetail::zip ([] (stereo& v, float a, float b) { v = stereo::of (a, b); }, std::make_index_sequence<std::tuple_size_v<decltype (to)>>(),
                     to, Lanes<float>::fields (l), Lanes<float>::fields (r));
    return s;
}

template <template <class> class Lanes>
void split (const Lanes<stereo>& s, Lanes<float>& l, Lanes<float>& r)
{
    const auto from = Lanes<stereo>::fields (s);
    lanedetail::zip (
        [] (const stereo& v, float& a, float& b) {
            a = v.left();
            b = v.right();
        },
        std::make_index_sequence<std::tuple_size_v<decltype (from)>>(), from, Lanes<float>::fields (l), Lanes<float>::fields (r));
}

template <template <class> class Lanes>
Lanes<quad> join (const Lanes<float>& a, const Lanes<float>& b, const Lanes<float>& c, const Lanes<float>& d)
{
    lanedetail::checkfields<Lanes>();
    Lanes<quad> s;
    auto to = Lanes<quad>::fields (s);
    lanedetail::zip ([] (quad& v, float w, float x, float y, float z) { v = quad::of (w, x, y, z); },
                     std::make_index_sequence<std::tuple_size_v<decltype (to)>>(), to, Lanes<float>::fields (a),
                     Lanes<float>::fields (b), Lanes<float>::fields (c), Lanes<float>::fields (d));
    return s;
}

template <template <class> class Lanes>
void split (const Lanes<quad>& s, Lanes<float>& a, Lanes<float>& b, Lanes<float>& c, Lanes<float>& d)
{
    const auto from = Lanes<quad>::fields (s);
    lanedetail::zip (
        [] (const quad& v, float& w, float& x, float& y, float& z) {
            w = v.template lane<0>();
            x = v.template lane<1>();
            y = v.template lane<2>();
            z = v.template lane<3>();
        },
        std::make_index_sequence<std::tuple_size_v<decltype (from)>>(), from, Lanes<float>::fields (a), Lanes<float>::fields (b),
        Lanes<float>::fields (c), Lanes<float>::fields (d));
}
} // namespace fv3
