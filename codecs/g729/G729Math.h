#pragma once
// Power of two, base-2 logarithm and inverse square root of the coder, by
// table lookup with linear interpolation, in the standard's fixed point.
#include "codecs/g729/G729Basic.h"
#include "codecs/g729/G729Tables.h"

namespace g729 {

// 2^(exponent + fraction), fraction in Q15, as a 32-bit integer.
inline Word32 Pow2(Word16 exponent, Word16 fraction, Flag& ov)
{
    Word32 x = L_mult(fraction, 32, ov);
    Word16 i = extract_h(x);
    x = L_shr(x, 1, ov);
    Word16 a = static_cast<Word16>(extract_l(x) & 0x7fff);
    x = L_deposit_h(kPow2Table[i]);
    Word16 step = sub(kPow2Table[i], kPow2Table[i + 1], ov);
    x = L_msu(x, step, a, ov);
    return L_shr_r(x, sub(30, exponent, ov), ov);
}

// Linear interpolation in tab at a normalised x: bits 25..30 (less
// offset) pick the entry, bits 10..24 the position towards the next.
inline Word32 InterpolateTable(const Word16* tab, Word32 x, Word16 offset, Flag& ov)
{
    x = L_shr(x, 9, ov);
    Word16 i = extract_h(x);
    x = L_shr(x, 1, ov);
    Word16 a = static_cast<Word16>(extract_l(x) & 0x7fff);
    i = sub(i, offset, ov);
    Word32 y = L_deposit_h(tab[i]);
    Word16 step = sub(tab[i], tab[i + 1], ov);
    return L_msu(y, step, a, ov);
}

// log2(x) of a positive 32-bit x as an integer exponent and a Q15
// fraction; 0 and 0 for x <= 0.
inline void Log2(Word32 x, Word16& exponent, Word16& fraction, Flag& ov)
{
    if (x <= 0) {
        exponent = 0;
        fraction = 0;
        return;
    }
    Word16 e = norm_l(x);
    x = L_shl(x, e, ov);
    exponent = sub(30, e, ov);
    fraction = extract_h(InterpolateTable(kLog2Table, x, 32, ov));
}

// 1/sqrt(x) of a positive 32-bit x, in Q30 scale of the standard;
// 0x3fffffff (about 1.0) for x <= 0.
inline Word32 Inv_sqrt(Word32 x, Flag& ov)
{
    if (x <= 0)
        return 0x3fffffff;
    Word16 e = norm_l(x);
    x = L_shl(x, e, ov);
    e = sub(30, e, ov);
    if ((e & 1) == 0)
        x = L_shr(x, 1, ov);
    e = shr(e, 1, ov);
    e = add(e, 1, ov);
    return L_shr(InterpolateTable(kInvSqrtTable, x, 16, ov), e, ov);
}

} // namespace g729
