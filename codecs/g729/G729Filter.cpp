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
    for (int i = 0; i < lg; i++) {
        Word32 s = L_mult(x[i], a[0], ov);
        for (int j = 1; j <= kOrder; j++)
            s = L_msu(s, a[j], yy[i - j], ov);
        s = L_shl(s, 3, ov);
        yy[i] = round16(s, ov);
    }
    for (int i = 0; i < lg; i++)
        y[i] = yy[i];
    if (update)
        for (int i = 0; i < kOrder; i++)
            mem[i] = y[lg - kOrder + i];
}

void Residual(const Word16* a, const Word16* x, Word16* y, int lg, Flag& ov)
{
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
    for (int j = 0; j < n; j++) {
        const Word16* x1 = x0++;
        const Word16* x2 = x0;
        Word32 s = 0;
        for (int i = 0, k = 0; i < kInter10; i++, k += kUpSamp) {
            s = L_mac(s, x1[-i], c1[k], ov);
            s = L_mac(s, x2[i], c2[k], ov);
        }
        exc[j] = round16(s, ov);
    }
}

} // namespace g729
