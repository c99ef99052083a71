// Encoder front end: LP analysis (window, autocorrelation, lag window,
// Levinson recursion), A(z) -> LSP and the LSP quantiser.
#include "codecs/g729/G729Encoder.h"
#include "codecs/g729/G729Tables.h"

namespace g729 {

namespace {

// Autocorrelation of the windowed 240 samples in double precision, r[0]
// normalised. While the energy saturates, the windowed signal is divided by
// 4 and summed again.
void Autocorr(EncoderState& st, const Word16* x, Word16* rh, Word16* rl)
{
    Flag& ov = st.overflow;
    Word16 y[kWindow];
    for (int i = 0; i < kWindow; i++)
        y[i] = mult_r(x[i], kLpWindow[i], ov);
    Word32 sum;
    bool saturated;
    for (;;) {
        sum = SumSquares(y, kWindow, 1, 1, saturated);  // from 1: an all-zero window still works
        ov = saturated ? 1 : 0;
        if (!saturated)
            break;
        // Each pass cuts the energy by about 16, so the loop ends. The factor is not reported:
        // Levinson only uses ratios of the lags, and a scale common to all of them cancels.
        for (int i = 0; i < kWindow; i++)
            y[i] = shr(y[i], 2, ov);
    }
    Word16 norm = norm_l(sum);
    // The shift that normalises r[0] is reused for every lag, which keeps the ratios. It leaves
    // rh[0] at 16384 or more, as Div_32 needs of its denominator.
    sum = L_shl(sum, norm, ov);
    L_Extract(sum, rh[0], rl[0]);
    // 2|y[j] y[j+i]| <= y[j]^2 + y[j+i]^2, so every partial lag sum stays
    // below the energy, which fitted.
    for (int i = 1; i <= kOrder; i++) {
        sum = SumProductsInRange(y, y + i, kWindow - i);
        sum = L_shl(sum, norm, ov);
        L_Extract(sum, rh[i], rl[i]);
    }
}

// r[0] stays as it is, so lag i takes table entry i - 1.
void LagWindow(Word16* rh, Word16* rl, Flag& ov)
{
    for (int i = 1; i <= kOrder; i++) {
        Word32 x = Mpy_32(rh[i], rl[i], kLagWindowHi[i - 1], kLagWindowLo[i - 1], ov);
        L_Extract(x, rh[i], rl[i]);
    }
}

// 1 - k^2 times alpha, renormalised; alpha keeps its exponent apart.
void ShrinkAlpha(Word16 kh, Word16 kl, Word16& alpH, Word16& alpL, Word16& alpExp, Flag& ov)
{
    Word32 t = Mpy_32(kh, kl, kh, kl, ov);
    t = L_abs(t);
    t = L_sub(kMax32, t, ov);
    Word16 hi, lo;
    L_Extract(t, hi, lo);
    t = Mpy_32(alpH, alpL, hi, lo, ov);
    // alpha = 0.5 with k = 0.5 falls to 0.375; n = 1 lifts it to 0.75 and alpExp grows by 1. The
    // true alpha is the stored one divided by 2^alpExp.
    Word16 n = norm_l(t);
    t = L_shl(t, n, ov);
    L_Extract(t, alpH, alpL);
    alpExp = add(alpExp, n, ov);
}

// Levinson-Durbin on r (double precision) to A(z) in Q12. A reflection
// coefficient at the edge of stability keeps the previous frame's filter.
void Levinson(EncoderState& st, const Word16* rh, const Word16* rl, Word16* A)
{
    Flag& ov = st.overflow;
    Word16 ah[kOrder1], al[kOrder1], anh[kOrder1], anl[kOrder1];
    Word16 rc[kOrder];
    Word16 kh, kl;

    // The first step stands apart: k = -r[1]/r[0]. The division works on magnitudes, so the sign
    // is put back afterwards, a positive r[1] giving a negative k.
    Word32 t1 = L_Comp(rh[1], rl[1], ov);
    Word32 t2 = L_abs(t1);
    Word32 t0 = Div_32(t2, rh[0], rl[0], ov);
    if (t1 > 0)
        t0 = L_negate(t0);
    L_Extract(t0, kh, kl);
    rc[0] = kh;
    // Coefficients are held in Q27, since they can pass 1.0 where k in Q31 cannot.
    t0 = L_shr(t0, 4, ov);
    L_Extract(t0, ah[1], al[1]);

    Word16 alpH = rh[0], alpL = rl[0], alpExp = 0;
    ShrinkAlpha(kh, kl, alpH, alpL, alpExp, ov);

    for (int i = 2; i <= kOrder; i++) {
        t0 = 0;
        for (int j = 1; j < i; j++)
            t0 = L_add(t0, Mpy_32(rh[j], rl[j], ah[i - j], al[i - j], ov), ov);
        // The sum of r[j] a[i-j] comes out in Q27; this shift brings it to the scale of r[i]
        // before the two are added.
        t0 = L_shl(t0, 4, ov);
        t1 = L_Comp(rh[i], rl[i], ov);
        t0 = L_add(t0, t1, ov);

        t1 = L_abs(t0);
        t2 = Div_32(t1, alpH, alpL, ov);
        if (t0 > 0)
            t2 = L_negate(t2);
        // The divisor was alpha times 2^alpExp, so the quotient is too small by that factor until
        // this shift.
        t2 = L_shl(t2, alpExp, ov);
        L_Extract(t2, kh, kl);
        rc[i - 1] = kh;

        // 32750 is about 0.9995 in Q15. The return comes before old_A and old_rc are written, so
        // both keep the values of the last frame that passed.
        if (sub(abs_s(kh), 32750, ov) > 0) {
            for (int j = 0; j <= kOrder; j++)
                A[j] = st.old_A[j];
            return;
        }

        // a[j] and a[i-j] each need the other's old value, so the new set is built apart and
        // copied back once complete.
        for (int j = 1; j < i; j++) {
            t0 = Mpy_32(kh, kl, ah[i - j], al[i - j], ov);
            t0 = L_add(t0, L_Comp(ah[j], al[j], ov), ov);
            L_Extract(t0, anh[j], anl[j]);
        }
        t2 = L_shr(t2, 4, ov);
        L_Extract(t2, anh[i], anl[i]);

        ShrinkAlpha(kh, kl, alpH, alpL, alpExp, ov);

        for (int j = 1; j <= i; j++) {
            ah[j] = anh[j];
            al[j] = anl[j];
        }
    }

    A[0] = 4096;
    for (int i = 1; i <= kOrder; i++) {
        Word32 t = L_Comp(ah[i], al[i], ov);
        // Q27 doubled is Q28, whose rounded upper half is Q12: 1.0 goes from 2^27 to 2^28 and
        // comes out as 4096.
        A[i] = round16(L_shl(t, 1, ov), ov);
        st.old_A[i] = A[i];
    }
    st.old_rc[0] = rc[0];
    st.old_rc[1] = rc[1];
}

// Chebyshev evaluation of the 5th-order polynomial f at x, in Q24 with f in
// Q11 (shift 6) or in Q23 with f in Q10 (shift 7); result in Q14.
template <int kOne, int kTwoX, int kOut>
Word16 Chebyshev(Word16 x, const Word16* f, Flag& ov)
{
    Word16 b2h = kOne, b2l = 0, b1h, b1l, b0h, b0l;
    Word32 t = L_mult(x, kTwoX, ov);
    t = L_mac(t, f[1], 4096, ov);
    L_Extract(t, b1h, b1l);
    for (int i = 2; i < kNc; i++) {
        // One recursion step, b0 = 2x b1 - b2 + f[i]. Multiplying by kMin16 subtracts the upper
        // half of b2 at full weight; its low half follows separately.
        t = Mpy_32_16(b1h, b1l, x, ov);
        t = L_shl(t, 1, ov);
        t = L_mac(t, b2h, kMin16, ov);
        t = L_msu(t, b2l, 1, ov);
        t = L_mac(t, f[i], 4096, ov);
        L_Extract(t, b0h, b0l);
        b2l = b1l;
        b2h = b1h;
        b1l = b0l;
        b1h = b0h;
    }
    t = Mpy_32_16(b1h, b1l, x, ov);
    t = L_mac(t, b2h, kMin16, ov);
    t = L_msu(t, b2l, 1, ov);
    // The last step is x b1 - b2 + f[5]/2, hence no doubling above and 2048 in place of 4096.
    t = L_mac(t, f[kNc], 2048, ov);
    t = L_shl(t, kOut, ov);
    return extract_h(t);
}

// Roots of the sum and difference polynomials of A(z) on the grid, each
// refined by two bisections and a linear interpolation. Fewer than 10
// roots keep the previous LSPs.
void AzToLsp(EncoderState& st, const Word16* a, Word16* lsp, const Word16* oldLsp)
{
    Flag& ov = st.overflow;
    Word16 f1[kNc + 1], f2[kNc + 1];
    bool wide = false;
    f1[0] = 2048;
    f2[0] = 2048;
    // f1 is the sum polynomial divided by 1 + z^-1, f2 the difference divided by 1 - z^-1, so each
    // coefficient builds on the one before. With a[1] = -8192 (-2.0 in Q12) and a[10] = 0, x is
    // -4096 and f1[1] = -4096 - 2048 = -6144, -3.0 in Q11.
    for (int i = 0; i < kNc; i++) {
        // Cleared before each step so that the flag tells of this step alone; wide remembers a
        // hit.
        ov = 0;
        Word32 t = L_mult(a[i + 1], 16384, ov);
        t = L_mac(t, a[kOrder - i], 16384, ov);
        Word16 x = extract_h(t);
        if (ov)
            wide = true;
        ov = 0;
        f1[i + 1] = sub(x, f1[i], ov);
        if (ov)
            wide = true;
        ov = 0;
        t = L_mult(a[i + 1], 16384, ov);
        t = L_msu(t, a[kOrder - i], 16384, ov);
        x = extract_h(t);
        if (ov)
            wide = true;
        ov = 0;
        f2[i + 1] = add(x, f2[i], ov);
        if (ov)
            wide = true;
    }
    // Coefficients beyond Q11 fall back to Q10 and the coarser evaluation.
    if (wide) {
        f1[0] = 1024;
        f2[0] = 1024;
        for (int i = 0; i < kNc; i++) {
            Word32 t = L_mult(a[i + 1], 8192, ov);
            t = L_mac(t, a[kOrder - i], 8192, ov);
            f1[i + 1] = sub(extract_h(t), f1[i], ov);
            t = L_mult(a[i + 1], 8192, ov);
            t = L_msu(t, a[kOrder - i], 8192, ov);
            f2[i + 1] = add(extract_h(t), f2[i], ov);
        }
    }
    auto cheb = [&](Word16 x, const Word16* f) {
        return wide ? Chebyshev<128, 256, 7>(x, f, ov) : Chebyshev<256, 512, 6>(x, f, ov);
    };

    int nf = 0;
    bool second = false;
    const Word16* coef = f1;
    Word16 xlow = kChebGrid[0];
    Word16 ylow = cheb(xlow, coef);
    int j = 0;
    while (nf < kOrder && j < kGridPoints) {
        j++;
        Word16 xhigh = xlow, yhigh = ylow;
        xlow = kChebGrid[j];
        ylow = cheb(xlow, coef);
        // A product of zero counts as a crossing, so a root exactly on a grid point is not
        // skipped.
        if (L_mult(ylow, yhigh, ov) > 0)
            continue;
        for (int i = 0; i < 2; i++) {
            // Halving before adding keeps the midpoint within 16 bits. The half with the sign
            // change is kept, so the root stays between xlow and xhigh.
            Word16 xmid = add(shr(xlow, 1, ov), shr(xhigh, 1, ov), ov);
            Word16 ymid = cheb(xmid, coef);
            if (L_mult(ylow, ymid, ov) <= 0) {
                yhigh = ymid;
                xhigh = xmid;
            } else {
                ylow = ymid;
                xlow = xmid;
            }
        }
        Word16 x = sub(xhigh, xlow, ov);
        Word16 y = sub(yhigh, ylow, ov);
        Word16 xint;
        if (y == 0) {
            xint = xlow;
        } else {
            // xint = xlow - ylow * (xhigh - xlow) / (yhigh - ylow). div_s wants a positive divisor
            // no smaller than 16383, hence the split sign and the normalising shift. With an x
            // step of 200, ylow = -100 and yhigh = 300: y = 400, e = 6, the quotient is 20970, the
            // slope 511 in Q10, and xint lands 50 above xlow.
            Word16 sign = y;
            y = abs_s(y);
            Word16 e = norm_s(y);
            y = shl(y, e, ov);
            y = div_s(16383, y);
            Word32 t = L_mult(x, y, ov);
            t = L_shr(t, sub(20, e, ov), ov);
            y = extract_l(t);
            if (sign < 0)
                y = negate(y);
            t = L_mult(ylow, y, ov);
            t = L_shr(t, 11, ov);
            xint = sub(xlow, extract_l(t), ov);
        }
        lsp[nf++] = xint;
        // The roots of the two polynomials alternate for a stable filter, so the search goes on
        // from this root with the other polynomial.
        xlow = xint;
        second = !second;
        coef = second ? f2 : f1;
        ylow = cheb(xlow, coef);
    }
    // A partial set is replaced whole, so old and new roots are never mixed.
    if (nf < kOrder)
        for (int i = 0; i < kOrder; i++)
            lsp[i] = oldLsp[i];
}

// Weights of the LSF error: more weight where neighbours crowd together.
void LsfWeights(const Word16* flsp, Word16* wegt, Flag& ov)
{
    Word16 buf[kOrder];
    // LSFs are in Q13 radians, 8192 being 1 rad. Each entry is the distance between both
    // neighbours less 1 rad; the first and last coefficients use a fixed bound for the neighbour
    // they lack.
    buf[0] = sub(flsp[1], kPi04 + 8192, ov);
    for (int i = 1; i < kOrder - 1; i++)
        buf[i] = sub(sub(flsp[i + 1], flsp[i - 1], ov), 8192, ov);
    buf[kOrder - 1] = sub(kPi92 - 8192, flsp[kOrder - 2], ov);
    for (int i = 0; i < kOrder; i++) {
        if (buf[i] > 0) {
            wegt[i] = 2048;
        } else {
            // The shortfall is squared, scaled by kConst10 and added to the base weight of 1.0,
            // 2048 in Q11. A shortfall of 0.5 rad, -4096, gives t = 2048, which is 0.25 in Q13.
            Word32 acc = L_mult(buf[i], buf[i], ov);
            Word16 t = extract_h(L_shl(acc, 2, ov));
            acc = L_mult(t, kConst10, ov);
            t = extract_h(L_shl(acc, 2, ov));
            wegt[i] = add(t, 2048, ov);
        }
    }
    wegt[4] = extract_h(L_shl(L_mult(wegt[4], kConst12, ov), 1, ov));
    wegt[5] = extract_h(L_shl(L_mult(wegt[5], kConst12, ov), 1, ov));
    Word16 top = 0;
    for (int i = 0; i < kOrder; i++)
        if (sub(wegt[i], top, ov) > 0)
            top = wegt[i];
    // One common shift uses the full 16 bits and leaves the proportions between the weights alone.
    Word16 sft = norm_s(top);
    for (int i = 0; i < kOrder; i++)
        wegt[i] = shl(wegt[i], sft, ov);
}

// Pulls neighbours of buf[from-1..to-1] at least gap apart (one pass).
void ExpandRange(Word16* buf, int from, int to, Word16 gap, Flag& ov)
{
    // With gap 10, the pair 1000, 1004 gives t = 3 and becomes 997, 1007. A later pair may lower
    // buf[j] again, so one pass does not guarantee every gap.
    for (int j = from; j < to; j++) {
        Word16 diff = sub(buf[j - 1], buf[j], ov);
        Word16 t = shr(add(diff, gap, ov), 1, ov);
        if (t > 0) {
            buf[j - 1] = sub(buf[j - 1], t, ov);
            buf[j] = add(buf[j], t, ov);
        }
    }
}

// Best second-stage vector for coefficients [from, to) of the target.
int SelectSecondStage(const Word16* rbuf, const Word16* cb1, const Word16* wegt, int from, int to, Flag& ov)
{
    Word16 buf[kOrder];
    for (int j = from; j < to; j++)
        buf[j] = sub(rbuf[j], cb1[j], ov);
    int index = 0;
    Word32 dmin = kMax32;
    for (int k = 0; k < kNc1; k++) {
        Word32 dist = 0;
        for (int j = from; j < to; j++) {
            Word16 t = sub(buf[j], kLspCb2[k][j], ov);
            Word16 t2 = mult(wegt[j], t, ov);
            dist = L_mac(dist, t2, t, ov);
        }
        // Strictly smaller, so the lowest index wins a tie.
        if (L_sub(dist, dmin, ov) < 0) {
            dmin = dist;
            index = k;
        }
    }
    return index;
}

// Two-stage VQ of the LSFs under both MA predictors; the predictor with the
// smaller weighted error wins. Writes the two LSP parameters.
void QuantiseLsf(EncoderState& st, const Word16* lsf, Word16* lsfq, Word16* prm)
{
    Flag& ov = st.overflow;
    Word16 wegt[kOrder];
    LsfWeights(lsf, wegt, ov);

    int cand[2], index1[2], index2[2];
    Word32 tdist[2];
    for (int mode = 0; mode < 2; mode++) {
        Word16 rbuf[kOrder], buf[kOrder];
        // Takes the MA prediction out of the LSFs; rbuf is what the codebooks have to match under
        // this predictor.
        LspExtract(lsf, rbuf, kLspMa[mode], st.freq_prev, kLspMaSumInv[mode], ov);

        int c = 0;
        Word32 dmin = kMax32;
        for (int i = 0; i < kNc0; i++) {
            Word16 t[kOrder];
            for (int j = 0; j < kOrder; j++)
                t[j] = sub(rbuf[j], kLspCb1[i][j], ov);
            bool saturated;
            // The first stage is picked by plain squared error; the weights enter only in the
            // second.
            Word32 d = SumSquares(t, kOrder, 1, 0, saturated);
            if (d < dmin) {
                dmin = d;
                c = i;
            }
        }
        cand[mode] = c;

        index1[mode] = SelectSecondStage(rbuf, kLspCb1[c], wegt, 0, kNc, ov);
        for (int j = 0; j < kNc; j++)
            buf[j] = add(kLspCb1[c][j], kLspCb2[index1[mode]][j], ov);
        ExpandRange(buf, 1, kNc, kLspGap1, ov);

        index2[mode] = SelectSecondStage(rbuf, kLspCb1[c], wegt, kNc, kOrder, ov);
        for (int j = kNc; j < kOrder; j++)
            buf[j] = add(kLspCb1[c][j], kLspCb2[index2[mode]][j], ov);
        // Starting at kNc includes the pair across the two halves. Both calls together visit the
        // pairs in the order of LspExpand, so LspGetQuant rebuilds this same vector from the
        // indices.
        ExpandRange(buf, kNc, kOrder, kLspGap1, ov);
        LspExpand(buf, kLspGap2, ov);

        Word32 dist = 0;
        for (int j = 0; j < kOrder; j++) {
            Word16 t = sub(buf[j], rbuf[j], ov);
            // Multiplying by the predictor's gain turns the codebook error into an LSF error,
            // which makes the two modes comparable.
            t = mult(t, kLspMaSum[mode][j], ov);
            Word32 acc = L_mult(wegt[j], t, ov);
            Word16 t2 = extract_h(L_shl(acc, 4, ov));
            dist = L_mac(dist, t2, t, ov);
        }
        tdist[mode] = dist;
    }
    int mode = L_sub(tdist[1], tdist[0], ov) < 0 ? 1 : 0;
    prm[0] = static_cast<Word16>((mode << kNc0Bits) | cand[mode]);
    prm[1] = static_cast<Word16>((index1[mode] << kNc1Bits) | index2[mode]);
    // Only this call moves freq_prev on; both trials above must see the same history.
    LspGetQuant(cand[mode], index1[mode], index2[mode], mode, st.freq_prev, lsfq, ov);
}

} // namespace

// Runs the analysis once per frame. Aq receives two filters of kOrder1 coefficients, the
// interpolated one first, and prm the two LSP parameters. It advances the LSP history in st, so a
// second call on the same frame would give different results.
void AnalyseLp(EncoderState& st, Word16 Aq[2 * kOrder1], Word16 prm[2])
{
    Flag& ov = st.overflow;
    Word16 rh[kOrder1], rl[kOrder1];
    Word16 A[kOrder1];
    Word16 lspNew[kOrder], lspNewQ[kOrder];
    Word16 lsf[kOrder], lsfq[kOrder];

    Autocorr(st, st.old_speech, rh, rl);
    LagWindow(rh, rl, ov);
    Levinson(st, rh, rl, A);
    AzToLsp(st, A, lspNew, st.lsp_old);

    LspToLsf(lspNew, lsf, ov);
    QuantiseLsf(st, lsf, lsfq, prm);
    LsfToLsp(lsfq, lspNewQ, ov);

    // Needs the previous quantised LSPs, so it must run before the loop below replaces them. The
    // unquantised set is kept only as the fallback for AzToLsp.
    InterpolateLpc(st.lsp_old_q, lspNewQ, Aq, ov);
    for (int i = 0; i < kOrder; i++) {
        st.lsp_old[i] = lspNew[i];
        st.lsp_old_q[i] = lspNewQ[i];
    }
}

} // namespace g729
