// The encoder's frame: LP analysis, weighted speech and open-loop pitch over
// the frame, then per subframe the target, the pitch and codebook searches,
// the gains and the memory updates. Also the taming of the pitch gain.
#include "codecs/g729/G729Encoder.h"
#include "codecs/g729/G729Tables.h"

namespace g729 {

void InitEncoder(EncoderState& st)
{
    st = EncoderState{};
    st.sharp = kSharpMin;
    st.old_A[0] = 4096;
    for (int i = 0; i < kOrder; i++) {
        st.lsp_old[i] = kLspInit[i];
        st.lsp_old_q[i] = kLspInit[i];
    }
    InitLsfHistory(st.freq_prev);
    for (Word16& e : st.past_qua_en)
        e = -14336;
    for (Word32& e : st.L_exc_err)
        e = 0x00004000;  // 1.0 in Q14
}

void PreProcess(EncoderState& st, Word16* signal, int n)
{
    HighPassState& hp = st.pre;
    Flag& ov = st.overflow;
    for (int i = 0; i < n; i++) {
        // The numerator is halved in the table, so the output is the
        // filtered input divided by 2: headroom for the whole coder.
        Word32 t = L_shl(HighPassSum(hp, signal[i], kPreHpB, kPreHpA, ov), 3, ov);
        signal[i] = round16(t, ov);
        HighPassStore(hp, t);
    }
}

namespace {

// Taming: the excitation error of the past subframes that the pitch delay
// reaches, tracked per 40-sample zone. A large error means the adaptive
// codebook could go unstable, so the pitch gain is capped.
bool ExcErrorTooHigh(const EncoderState& st, Word16 t0, Word16 frac, Flag& ov)
{
    Word16 t1 = frac > 0 ? add(t0, 1, ov) : t0;
    Word16 i = sub(t1, kSubframe + kInter10, ov);
    if (i < 0)
        i = 0;
    Word16 zone1 = kTamingZone[i];
    i = add(t1, kInter10 - 2, ov);
    Word16 zone2 = kTamingZone[i];
    Word32 maxloc = -1;
    for (i = zone2; i >= zone1; i--)
        if (L_sub(st.L_exc_err[i], maxloc, ov) > 0)
            maxloc = st.L_exc_err[i];
    return L_sub(maxloc, kThreshErr, ov) > 0;
}

Word32 GrowError(Word32 err, Word16 gainPit, Flag& ov)
{
    Word16 hi, lo;
    L_Extract(err, hi, lo);
    Word32 t = Mpy_32_16(hi, lo, gainPit, ov);
    t = L_shl(t, 1, ov);
    return L_add(0x00004000, t, ov);
}

void UpdateExcError(EncoderState& st, Word16 gainPit, Word16 t0, Flag& ov)
{
    Word32 worst = -1;
    Word16 n = sub(t0, kSubframe, ov);
    if (n < 0) {
        // A delay inside the subframe feeds the error back twice.
        Word32 t = GrowError(st.L_exc_err[0], gainPit, ov);
        if (L_sub(t, worst, ov) > 0)
            worst = t;
        t = GrowError(t, gainPit, ov);
        if (L_sub(t, worst, ov) > 0)
            worst = t;
    } else {
        Word16 zone1 = kTamingZone[n];
        Word16 zone2 = kTamingZone[sub(t0, 1, ov)];
        for (Word16 i = zone1; i <= zone2; i++) {
            Word32 t = GrowError(st.L_exc_err[i], gainPit, ov);
            if (L_sub(t, worst, ov) > 0)
                worst = t;
        }
    }
    for (int i = 3; i >= 1; i--)
        st.L_exc_err[i] = st.L_exc_err[i - 1];
    st.L_exc_err[0] = worst;
}

// Normalised <y1,y1> and <xn,y1> into gCoeff and the pitch gain (Q14,
// at most 1.2). Sums that saturate are redone on y1 / 4.
Word16 PitchGain(EncoderState& st, const Word16* xn, const Word16* y1, Word16* gCoeff)
{
    Flag& ov = st.overflow;
    Word16 scaled[kSubframe];
    for (int i = 0; i < kSubframe; i++)
        scaled[i] = shr(y1[i], 2, ov);

    // <a,b> from init, normalised; when the sum saturates it is redone with
    // the scaled operands, whose exponent is `drop` smaller.
    auto correlate = [&](const Word16* a, const Word16* b, const Word16* aS, const Word16* bS, Word32 init,
                         Word16 drop, Word16& value, Word16& exp) {
        ov = 0;
        Word32 sum = init;
        for (int i = 0; i < kSubframe; i++)
            sum = L_mac(sum, a[i], b[i], ov);
        bool redo = ov != 0;
        if (redo) {
            sum = init;
            for (int i = 0; i < kSubframe; i++)
                sum = L_mac(sum, aS[i], bS[i], ov);
        }
        exp = norm_l(sum);
        value = round16(L_shl(sum, exp, ov), ov);
        if (redo)
            exp = sub(exp, drop, ov);
    };
    Word16 expYy, yy, expXy, xy;
    correlate(y1, y1, scaled, scaled, 1, 4, yy, expYy);  // from 1: never zero
    correlate(xn, y1, xn, scaled, 0, 2, xy, expXy);

    gCoeff[0] = yy;
    gCoeff[1] = sub(15, expYy, ov);
    gCoeff[2] = xy;
    gCoeff[3] = sub(15, expXy, ov);

    // No positive correlation: no pitch gain, and an exponent that makes the
    // cross term vanish in the gain quantiser.
    if (xy <= 0) {
        gCoeff[3] = -15;
        return 0;
    }
    xy = shr(xy, 1, ov);  // below yy, as the division needs
    Word16 gain = div_s(xy, yy);
    gain = shr(gain, sub(expXy, expYy, ov), ov);
    if (sub(gain, 19661, ov) > 0)
        gain = 19661;
    return gain;
}

// <y2,y2>, -2<xn,y2> and 2<y1,y2> with their exponents, into entries 2..4
// of the gain quantiser's coefficients.
void CodeCorrelations(const Word16* xn, const Word16* y1, const Word16* y2, Word16* g, Word16* e, Flag& ov)
{
    Word16 scaled[kSubframe];
    for (int i = 0; i < kSubframe; i++)
        scaled[i] = shr(y2[i], 3, ov);  // Q12 -> Q9

    Word32 acc = 1;
    for (int i = 0; i < kSubframe; i++)
        acc = L_mac(acc, scaled[i], scaled[i], ov);
    Word16 n = norm_l(acc);
    g[2] = round16(L_shl(acc, n, ov), ov);
    e[2] = add(n, 19 - 16, ov);

    acc = 1;
    for (int i = 0; i < kSubframe; i++)
        acc = L_mac(acc, xn[i], scaled[i], ov);
    n = norm_l(acc);
    g[3] = negate(round16(L_shl(acc, n, ov), ov));
    e[3] = sub(add(n, 10 - 16, ov), 1, ov);

    acc = 1;
    for (int i = 0; i < kSubframe; i++)
        acc = L_mac(acc, y1[i], scaled[i], ov);
    n = norm_l(acc);
    g[4] = round16(L_shl(acc, n, ov), ov);
    e[4] = sub(add(n, 10 - 16, ov), 1, ov);
}

// Pitch parameter of a subframe; the first also sets the second's range.
Word16 EncodeLag(Word16 t0, Word16 frac, Word16& t0Min, Word16& t0Max, bool first, Flag& ov)
{
    if (!first) {
        Word16 i = sub(t0, t0Min, ov);
        i = add(add(i, i, ov), i, ov);
        return add(add(i, 2, ov), frac, ov);
    }
    Word16 index;
    if (sub(t0, 85, ov) <= 0) {
        Word16 i = add(add(t0, t0, ov), t0, ov);
        index = add(sub(i, 58, ov), frac, ov);
    } else {
        index = add(t0, 112, ov);
    }
    t0Min = sub(t0, 5, ov);
    if (sub(t0Min, kPitMin, ov) < 0)
        t0Min = kPitMin;
    t0Max = add(t0Min, 9, ov);
    if (sub(t0Max, kPitMax, ov) > 0) {
        t0Max = kPitMax;
        t0Min = sub(t0Max, 9, ov);
    }
    return index;
}

} // namespace

void EncodeFrame(EncoderState& st, Word16 prm[kPrmSize])
{
    Flag& ov = st.overflow;
    Word16* speech = st.old_speech + EncoderState::kSpeechOffset;
    Word16* wsp = st.old_wsp + kPitMax;
    Word16* exc = st.old_exc + kExcHistory;
    Word16* ana = prm;

    Word16 Aq[2 * kOrder1], Ap[2 * kOrder1];
    AnalyseLp(st, Aq, ana);
    ana += 2;
    WeightAz(&Aq[0], kGamma1, &Ap[0], ov);
    WeightAz(&Aq[kOrder1], kGamma1, &Ap[kOrder1], ov);

    // The residual of the whole frame goes into the excitation buffer: it
    // stands in for the excitation not yet known during the pitch search.
    Residual(&Aq[0], &speech[0], &exc[0], kSubframe, ov);
    Residual(&Aq[kOrder1], &speech[kSubframe], &exc[kSubframe], kSubframe, ov);

    // Weighted speech, low-passed by (1 - 0.7 z^-1), for the open-loop pitch.
    for (int s = 0; s < 2; s++) {
        const Word16* ap = &Ap[s * kOrder1];
        Word16 ap1[kOrder1];
        ap1[0] = 4096;
        for (int i = 1; i <= kOrder; i++)
            ap1[i] = sub(ap[i], mult(ap[i - 1], 22938, ov), ov);
        SynthesisFilter(ap1, &exc[s * kSubframe], &wsp[s * kSubframe], kSubframe, st.mem_w, true, ov);
    }

    Word16 tOp = OpenLoopPitch(st, wsp);
    Word16 t0Min = sub(tOp, 3, ov);
    if (sub(t0Min, kPitMin, ov) < 0)
        t0Min = kPitMin;
    Word16 t0Max = add(t0Min, 6, ov);
    if (sub(t0Max, kPitMax, ov) > 0) {
        t0Max = kPitMax;
        t0Min = sub(t0Max, 6, ov);
    }

    for (int iSub = 0; iSub < kFrame; iSub += kSubframe) {
        const Word16* ap = &Ap[(iSub / kSubframe) * kOrder1];
        Word16 h1[kSubframe], xn[kSubframe], xn2[kSubframe], code[kSubframe], y1[kSubframe], y2[kSubframe];

        // Impulse response of the weighted synthesis filter 1/A(z/gamma).
        h1[0] = 4096;
        for (int i = 1; i < kSubframe; i++)
            h1[i] = 0;
        SynthesisFilter(ap, h1, h1, kSubframe, &h1[1], false, ov);

        // Target: the residual through 1/A(z/gamma) from the weighted error.
        SynthesisFilter(ap, &exc[iSub], xn, kSubframe, st.mem_w0, false, ov);

        Word16 frac;
        Word16 t0 = ClosedLoopPitch(st, &exc[iSub], xn, h1, t0Min, t0Max, iSub == 0, frac);
        Word16 index = EncodeLag(t0, frac, t0Min, t0Max, iSub == 0, ov);
        *ana++ = index;
        if (iSub == 0)
            *ana++ = PitchParity(index);

        // The search left the adaptive vector of the chosen delay in exc.
        // y1 is the adaptive vector through 1/A(z/gamma) from rest, so it
        // rounds per sample as the filter does.
        SynthesisFilter(ap, &exc[iSub], y1, kSubframe, st.mem_zero, false, ov);
        Word16 gCoeff[4];
        Word16 gainPit = PitchGain(st, xn, y1, gCoeff);

        bool tame = ExcErrorTooHigh(st, t0, frac, ov);
        if (tame && sub(gainPit, kGpClip, ov) > 0)
            gainPit = kGpClip;

        for (int i = 0; i < kSubframe; i++) {
            Word32 t = L_mult(y1[i], gainPit, ov);
            t = L_shl(t, 1, ov);  // gain in Q14
            xn2[i] = sub(xn[i], extract_h(t), ov);
        }

        Word16 sign;
        index = SearchFixedCodebook(st, xn2, h1, t0, st.sharp, code, y2, sign);
        *ana++ = index;
        *ana++ = sign;

        Word16 gCs[5], expCs[5];
        gCs[0] = gCoeff[0];
        expCs[0] = negate(gCoeff[1]);
        gCs[1] = negate(gCoeff[2]);
        expCs[1] = negate(add(gCoeff[3], 1, ov));
        CodeCorrelations(xn, y1, y2, gCs, expCs, ov);

        Word16 gainCode;
        *ana++ = QuantiseGains(st, code, gCs, expCs, gainPit, gainCode, tame);

        st.sharp = gainPit;
        if (sub(st.sharp, kSharpMax, ov) > 0)
            st.sharp = kSharpMax;
        if (sub(st.sharp, kSharpMin, ov) < 0)
            st.sharp = kSharpMin;

        for (int i = 0; i < kSubframe; i++) {
            // exc Q0, gain_pit Q14, code Q13, gain_code Q1.
            Word32 t = L_mult(exc[i + iSub], gainPit, ov);
            t = L_mac(t, code[i], gainCode, ov);
            t = L_shl(t, 1, ov);
            exc[i + iSub] = round16(t, ov);
        }
        UpdateExcError(st, gainPit, t0, ov);

        // The weighted error of the last ten samples is the filter memory
        // of the next target.
        for (int i = kSubframe - kOrder, j = 0; i < kSubframe; i++, j++) {
            Word16 temp = extract_h(L_shl(L_mult(y1[i], gainPit, ov), 1, ov));
            Word16 k = extract_h(L_shl(L_mult(y2[i], gainCode, ov), 2, ov));
            st.mem_w0[j] = sub(xn[i], add(temp, k, ov), ov);
        }
    }

    for (int i = 0; i < kWindow - kFrame; i++)
        st.old_speech[i] = st.old_speech[i + kFrame];
    for (int i = 0; i < kPitMax; i++)
        st.old_wsp[i] = st.old_wsp[i + kFrame];
    for (int i = 0; i < kExcHistory; i++)
        st.old_exc[i] = st.old_exc[i + kFrame];
}

} // namespace g729
