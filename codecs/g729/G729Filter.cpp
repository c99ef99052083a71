#include "codecs/g729/G729Shared.h"
#include "codecs/g729/G729Tables.h"

namespace g729 {

void SynthesisFilter(const Word16* a, const Word16* x, Word16* y, int lg, Word16* mem, bool update, Flag& ov)
{
    // The outputs go to a scratch line behind the memory first: the
    // post-filter filters an impulse response in place, so y may be x.
    Word16 tmp[kOrder + 2 * kSubframe + kFrame];
    for (int i = 0; i < kOrder; i++)
        tmp[i] = mem[i];
    Word16* yy = tmp + kOrder;
    // While no term can saturate, plain 32-bit sums give the chain's result.
    const int64_t coefSum = SumAbs(a, kOrder1);
    int32_t peak = MaxAbs(mem, kOrder);
    // Coefficients reversed, so that the taps run forward over the outputs.
    Word16 ar[kOrder];
    for (int k = 0; k < kOrder; k++)
        ar[k] = a[kOrder - k];
    for (int i = 0; i < lg; i++) {
        const int32_t xa = x[i] < 0 ? -int32_t{x[i]} : int32_t{x[i]};
        peak = xa > peak ? xa : peak;
        Word32 s;
        if (ChainFits(0, coefSum * peak)) {
            s = (int32_t{x[i]} * a[0] - DotPlain<kOrder>(ar, &yy[i - kOrder])) * 2;
        } else {
            s = L_mult(x[i], a[0], ov);
            for (int j = 1; j <= kOrder; j++)
                s = L_msu(s, a[j], yy[i - j], ov);
        }
        s = L_shl(s, 3, ov);
        yy[i] = round16(s, ov);
        const int32_t ya = yy[i] < 0 ? -int32_t{yy[i]} : int32_t{yy[i]};
        peak = ya > peak ? ya : peak;
    }
    for (int i = 0; i < lg; i++)
        y[i] = yy[i];
    if (update)
        for (int i = 0; i < kOrder; i++)
            mem[i] = y[lg - kOrder + i];
}

void Residual(const Word16* a, const Word16* x, Word16* y, int lg, Flag& ov)
{
    if (ChainFits(0, SumAbs(a, kOrder1) * MaxAbs(x - kOrder, lg + kOrder))) {
        // All 11 taps reversed over x[i-10..i].
        Word16 ar[kOrder1];
        for (int k = 0; k <= kOrder; k++)
            ar[k] = a[kOrder - k];
        for (int i = 0; i < lg; i++)
            y[i] = round16(L_shl(DotPlain<kOrder1>(ar, &x[i - kOrder]) * 2, 3, ov), ov);
        return;
    }
    for (int i = 0; i < lg; i++) {
        Word32 s = L_mult(x[i], a[0], ov);
        for (int j = 1; j <= kOrder; j++)
            s = L_mac(s, a[j], x[i - j], ov);
        s = L_shl(s, 3, ov);
        y[i] = round16(s, ov);
    }
}

void WeightAz(const Word16* a, Word16 gamma, Word16* ap, Flag& ov)
{
    ap[0] = a[0];
    Word16 fac = gamma;
    for (int i = 1; i < kOrder; i++) {
        ap[i] = round16(L_mult(a[i], fac, ov), ov);
        fac = round16(L_mult(fac, gamma, ov), ov);
    }
    ap[kOrder] = round16(L_mult(a[kOrder], fac, ov), ov);
}

void PredLt3(Word16* exc, Word16 t0, Word16 frac, int n, Flag& ov)
{
    const Word16* x0 = &exc[-t0];
    frac = negate(frac);
    if (frac < 0) {
        frac = add(frac, kUpSamp, ov);
        x0--;
    }
    const Word16* c1 = &kInter3[frac];
    const Word16* c2 = &kInter3[kUpSamp - frac];
    // The filter reads x0[-9 .. n+9]. With a delay below the subframe
    // some of that is the output of this very loop, so the peak of what it
    // may read grows with every output; the chain cannot saturate while
    // taps * peak stays in range.
    int64_t taps = 0;
    for (int i = 0; i < kInter10; i++)
        taps += SumAbs(&c1[kUpSamp * i], 1) + SumAbs(&c2[kUpSamp * i], 1);
    int32_t peak = MaxAbs(x0 - (kInter10 - 1), n + 2 * kInter10 - 1);
    // Both halves as one filter over x0[j-9 .. j+10].
    Word16 h[2 * kInter10];
    for (int i = 0; i < kInter10; i++) {
        h[kInter10 - 1 - i] = c1[kUpSamp * i];
        h[kInter10 + i] = c2[kUpSamp * i];
    }
    for (int j = 0; j < n; j++) {
        const Word16* x1 = x0++;
        const Word16* x2 = x0;
        Word32 s = 0;
        if (ChainFits(0, taps * peak)) {
            s = DotPlain<2 * kInter10>(h, x1 - (kInter10 - 1)) * 2;
        } else {
            for (int i = 0, k = 0; i < kInter10; i++, k += kUpSamp) {
                s = L_mac(s, x1[-i], c1[k], ov);
                s = L_mac(s, x2[i], c2[k], ov);
            }
        }
        exc[j] = round16(s, ov);
        const int32_t e = exc[j] < 0 ? -int32_t{exc[j]} : int32_t{exc[j]};
        peak = e > peak ? e : peak;
    }
}

} // namespace g729
