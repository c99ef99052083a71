// Pitch analysis of the encoder: the open-loop estimate on the weighted
// speech and the closed-loop fractional search of each subframe.
#include "codecs/g729/G729Encoder.h"
#include "codecs/g729/G729Math.h"
#include "codecs/g729/G729Tables.h"

namespace g729 {

namespace {

// Correlation of the even samples of the frame with those lag samples back;
// inRange when the energies bound every partial sum below 2^31.
Word32 EvenCorrelation(const Word16* sig, int lag, bool inRange, Flag& ov)
{
    if (inRange)
        return SumProductsInRange(sig, sig - lag, kFrame, 2);
    Word32 sum = 0;
    const Word16* p = sig;
    const Word16* p1 = sig - lag;
    for (int j = 0; j < kFrame; j += 2, p += 2, p1 += 2)
        sum = L_mac(sum, *p, *p1, ov);
    return sum;
}

// Best correlation over lags [from, to) by step, strictly larger wins.
Word16 BestLag(const Word16* sig, int from, int to, int step, bool inRange, Word32& max, Flag& ov)
{
    max = kMin32;
    Word16 best = static_cast<Word16>(from);
    for (int i = from; i < to; i += step) {
        Word32 sum = EvenCorrelation(sig, i, inRange, ov);
        if (L_sub(sum, max, ov) > 0) {
            max = sum;
            best = static_cast<Word16>(i);
        }
    }
    return best;
}

// The correlation max normalised by the energy of the lagged even samples.
Word16 NormalisedMax(const Word16* sig, Word16 lag, Word32 max, Flag& ov)
{
    bool saturated;
    Word32 sum = SumSquares(sig - lag, kFrame, 2, 1, saturated);  // from 1: never a zero energy
    sum = Inv_sqrt(sum, ov);
    Word16 maxH, maxL, enH, enL;
    L_Extract(max, maxH, maxL);
    L_Extract(sum, enH, enL);
    sum = Mpy_32(maxH, maxL, enH, enL, ov);
    return extract_l(sum);
}

Word32 Dot(const Word16* x, const Word16* y, int n, Flag& ov)
{
    Word32 s = 0;
    for (int i = 0; i < n; i++)
        s = L_mac(s, x[i], y[i], ov);
    return s;
}

} // namespace

// Correlations of the target with the impulse response, scaled so that the
// largest magnitude fits 13 bits.
void CorrelateTarget(const Word16* h, const Word16* x, Word16* d, Flag& ov)
{
    Word32 y32[kSubframe];
    Word32 max = 0;
    // No partial sum can pass 2 max|h| sum|x|; below 2^31 the plain sum is
    // the saturating one.
    bool inRange = 2 * MaxAbs(h, kSubframe) * SumAbs(x, kSubframe) <= kMax32;
    for (int i = 0; i < kSubframe; i++) {
        Word32 s = 0;
        if (inRange) {
            s = SumProductsInRange(x + i, h, kSubframe - i);
        } else {
            for (int j = i; j < kSubframe; j++)
                s = L_mac(s, x[j], h[j - i], ov);
        }
        y32[i] = s;
        s = L_abs(s);
        if (L_sub(s, max, ov) > 0)
            max = s;
    }
    Word16 j = norm_l(max);
    if (sub(j, 16, ov) > 0)
        j = 16;
    j = sub(18, j, ov);
    for (int i = 0; i < kSubframe; i++)
        d[i] = extract_l(L_shr(y32[i], j, ov));
}

Word16 OpenLoopPitch(EncoderState& st, const Word16* wsp)
{
    Flag& ov = st.overflow;
    Word16 scaled[kFrame + kPitMax];
    Word16* sig = &scaled[kPitMax];

    // The energy decides the scaling: down by 8 when it saturates, up by 8
    // when it is small, so that the correlations keep their precision.
    bool saturated;
    Word32 sum = SumSquares(wsp - kPitMax, kFrame + kPitMax, 2, 0, saturated);
    ov = saturated ? 1 : 0;
    if (ov == 1) {
        for (int i = -kPitMax; i < kFrame; i++)
            sig[i] = shr(wsp[i], 3, ov);
    } else if (L_sub(sum, 1048576, ov) < 0) {
        for (int i = -kPitMax; i < kFrame; i++)
            sig[i] = shl(wsp[i], 3, ov);
    } else {
        for (int i = -kPitMax; i < kFrame; i++)
            sig[i] = wsp[i];
    }

    // 2|a b| <= a^2 + b^2: with the energies of the even and odd samples,
    // no correlation of the even frame samples can pass 2^31.
    int64_t energy[2] = {0, 0};
    for (int i = -kPitMax; i < kFrame; i++)
        energy[(i + kPitMax + 1) & 1] += Word32{sig[i]} * sig[i];  // one entry per parity of i
    int64_t frameEven = 0;
    for (int i = 0; i < kFrame; i += 2)
        frameEven += Word32{sig[i]} * sig[i];
    bool inRange = frameEven + (energy[0] > energy[1] ? energy[0] : energy[1]) <= kMax32;

    // One maximum in each of three lag ranges; the last range takes even
    // lags first, then the two neighbours of the best.
    Word32 max;
    Word16 t1 = BestLag(sig, 20, 40, 1, inRange, max, ov);
    Word16 max1 = NormalisedMax(sig, t1, max, ov);

    Word16 t2 = BestLag(sig, 40, 80, 1, inRange, max, ov);
    Word16 max2 = NormalisedMax(sig, t2, max, ov);

    Word16 t3 = BestLag(sig, 80, 143, 2, inRange, max, ov);
    Word16 i3 = t3;
    Word32 s = EvenCorrelation(sig, i3 + 1, inRange, ov);
    if (L_sub(s, max, ov) > 0) {
        max = s;
        t3 = static_cast<Word16>(i3 + 1);
    }
    s = EvenCorrelation(sig, i3 - 1, inRange, ov);
    if (L_sub(s, max, ov) > 0) {
        max = s;
        t3 = static_cast<Word16>(i3 - 1);
    }
    Word16 max3 = NormalisedMax(sig, t3, max, ov);

    // A shorter lag near a submultiple of a longer one gets the longer
    // one's score added in part, which keeps pitch doubling out.
    Word16 i = sub(shl(t2, 1, ov), t3, ov);
    if (sub(abs_s(i), 5, ov) < 0)
        max2 = add(max2, shr(max3, 2, ov), ov);
    i = add(i, t2, ov);
    if (sub(abs_s(i), 7, ov) < 0)
        max2 = add(max2, shr(max3, 2, ov), ov);
    i = sub(shl(t1, 1, ov), t2, ov);
    if (sub(abs_s(i), 5, ov) < 0)
        max1 = add(max1, mult(max2, 6554, ov), ov);
    i = add(i, t1, ov);
    if (sub(abs_s(i), 7, ov) < 0)
        max1 = add(max1, mult(max2, 6554, ov), ov);

    if (sub(max1, max2, ov) < 0) {
        max1 = max2;
        t1 = t2;
    }
    if (sub(max1, max3, ov) < 0)
        t1 = t3;
    return t1;
}

Word16 ClosedLoopPitch(EncoderState& st, Word16* exc, const Word16* xn, const Word16* h,
                       Word16 t0Min, Word16 t0Max, bool firstSubframe, Word16& frac)
{
    Flag& ov = st.overflow;
    Word16 dn[kSubframe];
    Word16 excTmp[kSubframe];
    CorrelateTarget(h, xn, dn, ov);

    // Only the correlation with the backward-filtered target is maximised.
    Word32 max = kMin32;
    Word16 t0 = t0Min;
    bool inRange = 2 * SumAbs(dn, kSubframe) * MaxAbs(&exc[-t0Max], t0Max - t0Min + kSubframe) <= kMax32;
    for (Word16 t = t0Min; t <= t0Max; t++) {
        Word32 corr = inRange ? DotPlain<kSubframe>(dn, &exc[-t]) * 2 : Dot(dn, &exc[-t], kSubframe, ov);
        if (L_sub(corr, max, ov) > 0) {
            max = corr;
            t0 = t;
        }
    }

    PredLt3(exc, t0, 0, kSubframe, ov);
    max = Dot(dn, exc, kSubframe, ov);
    frac = 0;
    if (firstSubframe && sub(t0, 84, ov) > 0)
        return t0;

    for (int i = 0; i < kSubframe; i++)
        excTmp[i] = exc[i];
    PredLt3(exc, t0, -1, kSubframe, ov);
    Word32 corr = Dot(dn, exc, kSubframe, ov);
    if (L_sub(corr, max, ov) > 0) {
        max = corr;
        frac = -1;
        for (int i = 0; i < kSubframe; i++)
            excTmp[i] = exc[i];
    }
    PredLt3(exc, t0, 1, kSubframe, ov);
    corr = Dot(dn, exc, kSubframe, ov);
    if (L_sub(corr, max, ov) > 0) {
        frac = 1;
    } else {
        for (int i = 0; i < kSubframe; i++)
            exc[i] = excTmp[i];
    }
    return t0;
}

} // namespace g729
