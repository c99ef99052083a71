#pragma once
// Saturating 16/32-bit fixed-point arithmetic of the G.729 coder.
//
// Bit-exact coding needs the very rounding, saturation and overflow
// behaviour of the standard's operators, and every coder routine is built
// from them, so they are inline: a call per multiply-accumulate would cost
// more than the arithmetic. The overflow flag is not global: each coder
// instance holds its own and passes it by reference, so instances on
// different threads cannot disturb each other's overflow tests.
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace g729 {

using Word16 = int16_t;
using Word32 = int32_t;
using Flag = int;

inline constexpr Word16 kMax16 = 0x7fff;
inline constexpr Word16 kMin16 = -0x8000;
inline constexpr Word32 kMax32 = 0x7fffffff;
inline constexpr Word32 kMin32 = -0x7fffffff - 1;

// Ends every 16-bit add, subtract and multiply: the flag tells whether this
// result saturated, so it is cleared when the result fits.
inline Word16 Saturate(Word32 v, Flag& ov)
{
    if (v > kMax16) {
        ov = 1;
        return kMax16;
    }
    if (v < kMin16) {
        ov = 1;
        return kMin16;
    }
    ov = 0;
    return static_cast<Word16>(v);
}

inline Word16 add(Word16 a, Word16 b, Flag& ov) { return Saturate(Word32{a} + b, ov); }
inline Word16 sub(Word16 a, Word16 b, Flag& ov) { return Saturate(Word32{a} - b, ov); }

inline Word16 abs_s(Word16 a)
{
    if (a == kMin16)
        return kMax16;
    return static_cast<Word16>(a < 0 ? -a : a);
}

inline Word16 negate(Word16 a)
{
    return a == kMin16 ? kMax16 : static_cast<Word16>(-a);
}

inline Word16 extract_h(Word32 v) { return static_cast<Word16>(v >> 16); }
inline Word16 extract_l(Word32 v) { return static_cast<Word16>(v); }
inline Word32 L_deposit_h(Word16 a) { return static_cast<Word32>(static_cast<uint32_t>(static_cast<uint16_t>(a)) << 16); }
inline Word32 L_deposit_l(Word16 a) { return a; }

inline Word16 shl(Word16 a, Word16 n, Flag& ov);

// Arithmetic right shift; a negative count shifts left.
inline Word16 shr(Word16 a, Word16 n, Flag& ov)
{
    if (n < 0)
        return shl(a, static_cast<Word16>(-n), ov);
    if (n >= 15)
        return a < 0 ? Word16{-1} : Word16{0};
    return static_cast<Word16>(a >> n);
}

// Left shift with saturation; a negative count shifts right.
inline Word16 shl(Word16 a, Word16 n, Flag& ov)
{
    if (n < 0)
        return shr(a, static_cast<Word16>(-n), ov);
    if (n > 15) {
        if (a == 0)
            return 0;
        ov = 1;
        return a > 0 ? kMax16 : kMin16;
    }
    Word32 r = Word32{a} * (Word32{1} << n);
    if (r != static_cast<Word16>(r)) {
        ov = 1;
        return a > 0 ? kMax16 : kMin16;
    }
    return static_cast<Word16>(r);
}

inline Word16 mult(Word16 a, Word16 b, Flag& ov)
{
    return Saturate((Word32{a} * b) >> 15, ov);
}

inline Word16 mult_r(Word16 a, Word16 b, Flag& ov)
{
    return Saturate((Word32{a} * b + 0x4000) >> 15, ov);
}

inline Word32 L_mult(Word16 a, Word16 b, Flag& ov)
{
    Word32 p = Word32{a} * b;
    if (p == 0x40000000) {
        ov = 1;
        return kMax32;
    }
    return p * 2;
}

inline Word32 L_add(Word32 a, Word32 b, Flag& ov)
{
    Word32 s;
    if (__builtin_add_overflow(a, b, &s)) {
        ov = 1;
        return a < 0 ? kMin32 : kMax32;
    }
    return s;
}

inline Word32 L_sub(Word32 a, Word32 b, Flag& ov)
{
    Word32 s;
    if (__builtin_sub_overflow(a, b, &s)) {
        ov = 1;
        return a < 0 ? kMin32 : kMax32;
    }
    return s;
}

inline Word32 L_mac(Word32 acc, Word16 a, Word16 b, Flag& ov) { return L_add(acc, L_mult(a, b, ov), ov); }
inline Word32 L_msu(Word32 acc, Word16 a, Word16 b, Flag& ov) { return L_sub(acc, L_mult(a, b, ov), ov); }

inline Word32 L_negate(Word32 v) { return v == kMin32 ? kMax32 : -v; }
inline Word32 L_abs(Word32 v)
{
    if (v == kMin32)
        return kMax32;
    return v < 0 ? -v : v;
}

inline Word16 round16(Word32 v, Flag& ov) { return extract_h(L_add(v, 0x8000, ov)); }

inline Word32 L_shl(Word32 v, Word16 n, Flag& ov);

inline Word32 L_shr(Word32 v, Word16 n, Flag& ov)
{
    if (n < 0)
        return L_shl(v, static_cast<Word16>(-n), ov);
    if (n >= 31)
        return v < 0 ? -1 : 0;
    return v >> n;
}

// Left shift with saturation: saturates exactly when v * 2^n leaves 32 bits.
inline Word32 L_shl(Word32 v, Word16 n, Flag& ov)
{
    if (n <= 0)
        return L_shr(v, static_cast<Word16>(-n), ov);
    if (v == 0)
        return 0;
    if (n < 32) {
        int64_t r = static_cast<int64_t>(v) * (int64_t{1} << n);
        if (r == static_cast<Word32>(r))
            return static_cast<Word32>(r);
    }
    ov = 1;
    return v > 0 ? kMax32 : kMin32;
}

// Right shifts that round the last bit shifted out.
inline Word16 shr_r(Word16 a, Word16 n, Flag& ov)
{
    if (n > 15)
        return 0;
    Word16 r = shr(a, n, ov);
    if (n > 0 && (a & (1 << (n - 1))) != 0)
        r = static_cast<Word16>(r + 1);
    return r;
}

inline Word32 L_shr_r(Word32 v, Word16 n, Flag& ov)
{
    if (n > 31)
        return 0;
    Word32 r = L_shr(v, n, ov);
    if (n > 0 && (v & (Word32{1} << (n - 1))) != 0)
        r += 1;
    return r;
}

// Left shifts that bring a non-zero value to the top of its word
// (0 for 0, 15 or 31 for -1).
inline Word16 norm_s(Word16 a)
{
    if (a == 0)
        return 0;
    if (a == -1)
        return 15;
    uint32_t m = static_cast<uint32_t>(a < 0 ? ~a : a);
    return static_cast<Word16>(__builtin_clz(m) - 17);
}

inline Word16 norm_l(Word32 v)
{
    if (v == 0)
        return 0;
    if (v == -1)
        return 31;
    uint32_t m = static_cast<uint32_t>(v < 0 ? ~v : v);
    return static_cast<Word16>(__builtin_clz(m) - 1);
}

// Fractional division num/den for 0 <= num <= den: 15 steps of restoring
// division. Operands outside that range (a numerator above the denominator,
// a negative numerator, a denominator of zero or below) give 0 so that
// coding goes on without a message.
inline Word16 div_s(Word16 num, Word16 den)
{
    if (num > den || num < 0 || den <= 0)
        return 0;
    if (num == 0)
        return 0;
    if (num == den)
        return kMax16;
    Word32 n = num;
    Word32 d = den;
    Word16 out = 0;
    for (int i = 0; i < 15; i++) {
        out = static_cast<Word16>(out << 1);
        n <<= 1;
        if (n >= d) {
            n -= d;
            out = static_cast<Word16>(out + 1);
        }
    }
    return out;
}

// Double precision: a 32-bit value as hi * 2^16 + lo * 2, with lo in 0..32767.
inline void L_Extract(Word32 v, Word16& hi, Word16& lo)
{
    hi = extract_h(v);
    lo = static_cast<Word16>((v >> 1) - (Word32{hi} << 15));
}

inline Word32 L_Comp(Word16 hi, Word16 lo, Flag& ov)
{
    return L_mac(L_deposit_h(hi), lo, 1, ov);
}

inline Word32 Mpy_32(Word16 hi1, Word16 lo1, Word16 hi2, Word16 lo2, Flag& ov)
{
    Word32 r = L_mult(hi1, hi2, ov);
    r = L_mac(r, mult(hi1, lo2, ov), 1, ov);
    return L_mac(r, mult(lo1, hi2, ov), 1, ov);
}

inline Word32 Mpy_32_16(Word16 hi, Word16 lo, Word16 n, Flag& ov)
{
    Word32 r = L_mult(hi, n, ov);
    return L_mac(r, mult(lo, n, ov), 1, ov);
}

// num / den in Q31 for 0 <= num < den, den normalised (den_hi >= 16384):
// Newton step on an approximation of 1/den, then the product with num.
inline Word32 Div_32(Word32 num, Word16 den_hi, Word16 den_lo, Flag& ov)
{
    Word16 approx = div_s(0x3fff, den_hi);
    Word32 t = Mpy_32_16(den_hi, den_lo, approx, ov);
    t = L_sub(kMax32, t, ov);
    Word16 hi, lo;
    L_Extract(t, hi, lo);
    t = Mpy_32_16(hi, lo, approx, ov);
    L_Extract(t, hi, lo);
    Word16 n_hi, n_lo;
    L_Extract(num, n_hi, n_lo);
    t = Mpy_32(n_hi, n_lo, hi, lo, ov);
    return L_shl(t, 2, ov);
}

// Fast path of multiply-accumulate chains. A chain acc = L_mac(acc, a[i],
// b[i]) (or L_msu) over i saturates nowhere when |acc| + 2 * sum |a[i] b[i]|
// fits in 32 bits; its result is then the plain sum, whatever the order of
// the terms, and the overflow flag stays as it was. The callers bound the
// sum by the largest magnitudes of a loop's operands, once per loop, and run
// the chain term by term, in the standard's order, only when the bound
// fails.
inline bool ChainFits(Word32 acc, int64_t magnitude)
{
    const int64_t room = int64_t{kMax32} - (acc < 0 ? -int64_t{acc} : int64_t{acc});
    return 2 * magnitude <= room;
}

// Largest |x[i]| over n samples (32768 for -32768).
inline int32_t MaxAbs(const Word16* x, int n)
{
    int32_t hi = 0, lo = 0;
    int i = 0;
#if defined(__SSE2__)
    if (n >= 8) {
        __m128i vhi = _mm_setzero_si128(), vlo = _mm_setzero_si128();
        for (; i + 8 <= n; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
            vhi = _mm_max_epi16(vhi, v);
            vlo = _mm_min_epi16(vlo, v);
        }
        alignas(16) Word16 h[8], l[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(h), vhi);
        _mm_store_si128(reinterpret_cast<__m128i*>(l), vlo);
        for (int k = 0; k < 8; k++) {
            hi = h[k] > hi ? h[k] : hi;
            lo = l[k] < lo ? l[k] : lo;
        }
    }
#endif
    for (; i < n; i++) {
        hi = x[i] > hi ? x[i] : hi;
        lo = x[i] < lo ? x[i] : lo;
    }
    return hi > -lo ? hi : -lo;
}

// sum a[i] * b[i] in plain 32-bit arithmetic, for callers that have bounded
// it (ChainFits): no product or partial sum can then wrap.
template <int N>
inline int32_t DotPlain(const Word16* a, const Word16* b)
{
    int i = 0;
    int32_t sum = 0;
#if defined(__SSE2__)
    if constexpr (N >= 8) {
        __m128i acc = _mm_setzero_si128();
        for (; i + 8 <= N; i += 8)
            acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i))));
        if constexpr (N % 8 >= 4) {
            acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + i)),
                                                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + i))));
            i += 4;
        }
        acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0x4e));
        acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0xb1));
        sum = _mm_cvtsi128_si32(acc);
    }
#endif
    for (; i < N; i++)
        sum += int32_t{a[i]} * b[i];
    return sum;
}

// Sum of |x[i]| over n values.
inline int64_t SumAbs(const Word16* x, int n)
{
    int64_t m = 0;
    for (int i = 0; i < n; i++)
        m += x[i] < 0 ? -int64_t{x[i]} : int64_t{x[i]};
    return m;
}

} // namespace g729
