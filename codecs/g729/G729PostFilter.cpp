/*
 * Improves decoded speech in place, one frame per call. For each subframe PostFilter takes a
 * residual of the synthesis, comb-filters it at the pitch delay, corrects the spectral tilt,
 * filters it back to speech and restores the level. PostProcess then high-passes and doubles the
 * samples with a state of its own. Residual history, filter memory, the pre-emphasis sample and
 * the gain live in PostFilterState, so one state serves one stream and frames must come in order.
 */
#include "codecs/g729/G729Math.h"
#include "codecs/g729/G729Shared.h"
#include "codecs/g729/G729Tables.h"

namespace g729 {

void InitPostFilter(PostFilterState& st)
{
    // Assigning a fresh value drops the history, so a reused state starts without the tail of the
    // previous stream.
    st = PostFilterState{};
}

void InitHighPass(HighPassState& st)
{
    st = HighPassState{};
}

namespace {

// acc + 2 * sum x[i]^2 over a subframe, saturating as the chain of L_mac does.
Word32 Energy(Word32 acc, const Word16* x, Flag& ov)
{
    // No square exceeds peak squared, so when the bound fits, no step could saturate and the plain
    // sum equals the chain. A peak of 5000 gives at most 2 * 40 * 25000000 = 2000000000, below
    // 2^31.
    const int64_t peak = MaxAbs(x, kSubframe);
    if (ChainFits(acc, kSubframe * peak * peak)) {
        return acc + DotPlain<kSubframe>(x, x) * 2;
    }
    for (int i = 0; i < kSubframe; i++)
        acc = L_mac(acc, x[i], x[i], ov);
    return acc;
}

// Long-term post-filter: the best integer delay near the decoded one on the
// scaled residual, then a comb filter whose strength follows the
// prediction gain.
void PitchPostFilter(const Word16* signal, const Word16* scaled, Word16 tMin, Word16 tMax, Word16* out, Flag& ov)
{
    Word32 corMax = kMin32;
    Word16 t0 = tMin;
    // One bound covers all delays: the second range starts at the oldest sample that tMax reaches
    // and ends with the subframe.
    const bool plain = ChainFits(0, int64_t{kSubframe} * MaxAbs(scaled, kSubframe) * MaxAbs(scaled - tMax, kSubframe + tMax));
    for (Word16 i = tMin; i <= tMax; i++) {
        const Word16* p1 = scaled - i;
        Word32 cor = 0;
        if (plain) {
            cor = DotPlain<kSubframe>(scaled, p1) * 2;
        } else {
            for (int j = 0; j < kSubframe; j++)
                cor = L_mac(cor, scaled[j], p1[j], ov);
        }
        // The first of equal maxima wins: the shortest delay.
        if (L_sub(cor, corMax, ov) > 0) {
            corMax = cor;
            t0 = i;
        }
    }
    const Word16* pd = scaled - t0;
    // Starting from 1 keeps both energies above zero, so top always has a leading bit to normalise
    // by.
    Word32 ener = Energy(1, pd, ov);
    Word32 ener0 = Energy(1, scaled, ov);
    // The test below squares the correlation, which would make a strongly negative one look like a
    // good match.
    if (corMax < 0)
        corMax = 0;

    Word32 top = corMax;
    if (L_sub(ener, top, ov) > 0)
        top = ener;
    if (L_sub(ener0, top, ov) > 0)
        top = ener0;
    // One shift, set by the largest of the three, keeps their ratios intact while they drop to 16
    // bits.
    Word16 j = norm_l(top);
    Word16 cmax = round16(L_shl(corMax, j, ov), ov);
    Word16 en = round16(L_shl(ener, j, ov), ov);
    Word16 en0 = round16(L_shl(ener0, j, ov), ov);

    Word16 g0, gain;
    // No filtering when the prediction gain is below 3 dB.
    Word32 t = L_mult(cmax, cmax, ov);
    // Halving en * en0 makes the condition cmax^2 / (en * en0) >= 1/2, and a prediction gain of 1
    // / (1 - 1/2) = 2 is 3 dB.
    t = L_sub(t, L_shr(L_mult(en, en0, ov), 1, ov), ov);
    if (t < 0) {
        for (int i = 0; i < kSubframe; i++)
            out[i] = signal[i];
        return;
    }
    // A correlation above the delayed energy means a pitch gain over 1, which is limited by using
    // fixed weights.
    if (sub(cmax, en, ov) > 0) {
        g0 = kInvGammaP;
        gain = kGammaP2;
    } else {
        // Both terms are halved so that their sum fits 16 bits. With cmax 8192 and en 16384 after
        // this, gain is 8192 / 24576 = 10922 in Q15 and g0 is 21845; the two weights sum to 32767.
        cmax = shr(mult(cmax, kGammaP, ov), 1, ov);
        en = shr(en, 1, ov);
        Word16 i = add(cmax, en, ov);
        if (i > 0) {
            gain = div_s(cmax, i);
            g0 = sub(kMax16, gain, ov);
        } else {
            // Both terms can shift down to zero when ener0 is far larger; div_s cannot divide by
            // zero, so the signal passes at nearly unit gain.
            g0 = kMax16;
            gain = 0;
        }
    }
    // The delayed samples must be unfiltered, so out may not be the signal buffer; delays beyond i
    // read the history in front of it.
    for (int i = 0; i < kSubframe; i++)
        out[i] = add(mult(g0, signal[i], ov), mult(gain, signal[i - t0], ov), ov);
}

// Subtracts g times the previous sample, in place. Running backwards leaves each predecessor
// unfiltered until it has been used, and the last input sample is saved first for the next
// subframe.
void Preemphasis(PostFilterState& st, Word16* signal, Word16 g, Flag& ov)
{
    Word16 last = signal[kSubframe - 1];
    for (int i = kSubframe - 1; i > 0; i--)
        signal[i] = sub(signal[i], mult(g, signal[i - 1], ov), ov);
    signal[0] = sub(signal[0], mult(g, st.mem_pre, ov), ov);
    st.mem_pre = last;
}

// Scales the filtered subframe towards the energy of the unfiltered one,
// smoothly from sample to sample.
void GainControl(PostFilterState& st, const Word16* in, Word16* out, Flag& ov)
{
    // A quarter of the amplitude gives headroom in the energy sum; both signals are scaled alike,
    // so their ratio stays.
    Word16 scaled[kSubframe];
    for (int i = 0; i < kSubframe; i++)
        scaled[i] = static_cast<Word16>(out[i] >> 2);
    Word32 s = Energy(0, scaled, ov);
    // Nothing to scale: the output stays as it is and the gain has to build up again from zero.
    if (s == 0) {
        st.past_gain = 0;
        return;
    }
    // One bit less than full normalisation keeps gainOut at or below 16384, while gainIn is at
    // least that, as div_s needs a numerator no larger than its denominator.
    Word16 e = sub(norm_l(s), 1, ov);
    Word16 gainOut = round16(L_shl(s, e, ov), ov);

    for (int i = 0; i < kSubframe; i++)
        scaled[i] = static_cast<Word16>(in[i] >> 2);
    s = Energy(0, scaled, ov);
    Word16 g0;
    if (s == 0) {
        g0 = 0;
    } else {
        Word16 i = norm_l(s);
        Word16 gainIn = round16(L_shl(s, i, ov), ov);
        e = sub(e, i, ov);
        // The output/input energy ratio, with the difference of the two shifts undone, goes
        // through the inverse square root to give the amplitude gain in Q12. Equal energies give
        // 16384, then 2^21, 2^22, 2^19 and finally 4096, which is unity.
        s = L_deposit_l(div_s(gainOut, gainIn));
        s = L_shl(s, 7, ov);
        s = L_shr(s, e, ov);
        s = Inv_sqrt(s, ov);
        i = round16(L_shl(s, 9, ov), ov);
        g0 = mult(i, kAgcFac1, ov);
    }
    Word16 gain = st.past_gain;
    for (int i = 0; i < kSubframe; i++) {
        // g0 already carries its weight kAgcFac1, so this is a first-order smoother towards the
        // target gain.
        gain = mult(gain, kAgcFac, ov);
        gain = add(gain, g0, ov);
        // L_mult doubles, the shift multiplies by 8 and extract_h divides by 65536: together out *
        // gain / 4096, matching the Q12 gain.
        out[i] = extract_h(L_shl(L_mult(out[i], gain, ov), 3, ov));
    }
    st.past_gain = gain;
}

} // namespace

// syn needs kOrder writable samples in front of it: they hold the unfiltered end of the previous
// frame, and this call replaces them for the next.
void PostFilter(PostFilterState& st, Word16* syn, const Word16 Az[2 * kOrder1], const Word16 T2[2])
{
    Flag& ov = st.overflow;
    Word16* res2 = st.res2_buf + kPitMax;
    Word16* scal = st.scal_res2_buf + kPitMax;
    Word16 synPst[kFrame];
    Word16 resPst[kSubframe];
    Word16 ap3[kOrder1], ap4[kOrder1];
    Word16 h[kImpulseLen];
    const Word16* a = Az;
    for (int sf = 0, k = 0; sf < kFrame; sf += kSubframe, k++) {
        Word16 tMax = add(T2[k], 3, ov);
        Word16 tMin = sub(T2[k], 3, ov);
        // The window moves down instead of shrinking, so seven delays remain: T2 = kPitMax - 1
        // searches kPitMax - 6 to kPitMax.
        if (tMax > kPitMax) {
            tMax = kPitMax;
            tMin = sub(tMax, 6, ov);
        }
        WeightAz(a, kGamma2Pst, ap3, ov);
        WeightAz(a, kGamma1Pst, ap4, ov);
        Residual(ap3, &syn[sf], res2, kSubframe, ov);
        for (int j = 0; j < kSubframe; j++)
            scal[j] = static_cast<Word16>(res2[j] >> 2);
        PitchPostFilter(res2, scal, tMin, tMax, resPst, ov);

        // Tilt of the formant filter from its truncated impulse response.
        for (int i = 0; i < kOrder1; i++)
            h[i] = ap3[i];
        for (int i = kOrder1; i < kImpulseLen; i++)
            h[i] = 0;
        // The zero tail of h also serves as the filter's initial memory, and update is false so
        // that it is not written back.
        SynthesisFilter(ap4, h, h, kImpulseLen, &h[kOrder1], false, ov);
        Word32 t = L_mult(h[0], h[0], ov);
        for (int i = 1; i < kImpulseLen; i++)
            t = L_mac(t, h[i], h[i], ov);
        Word16 e0 = extract_h(t);
        t = L_mult(h[0], h[1], ov);
        for (int i = 1; i < kImpulseLen - 1; i++)
            t = L_mac(t, h[i], h[i + 1], ov);
        Word16 e1 = extract_h(t);
        Word16 tilt = 0;
        // e0 and e1 are the autocorrelation at lags 0 and 1. A positive e1 is no larger than e0,
        // which suits div_s; otherwise tilt stays 0 and Preemphasis still records its last sample.
        if (e1 > 0) {
            e1 = mult(e1, kMu, ov);
            tilt = div_s(e1, e0);
        }
        Preemphasis(st, resPst, tilt, ov);

        SynthesisFilter(ap4, resPst, &synPst[sf], kSubframe, st.mem_syn_pst, true, ov);
        GainControl(st, &syn[sf], &synPst[sf], ov);

        // Moves both residual histories on by one subframe; copying upwards from index 0 is right
        // for the overlap.
        for (int i = 0; i < kPitMax; i++) {
            st.res2_buf[i] = st.res2_buf[kSubframe + i];
            st.scal_res2_buf[i] = st.scal_res2_buf[kSubframe + i];
        }
        a += kOrder1;
    }
    // Must precede the copy below, since the next Residual needs the unfiltered synthesis.
    for (int i = 0; i < kOrder; i++)
        syn[i - kOrder] = syn[kFrame - kOrder + i];
    for (int i = 0; i < kFrame; i++)
        syn[i] = synPst[i];
}

void PostProcess(HighPassState& st, Word16* signal, int n)
{
    Flag& ov = st.overflow;
    for (int i = 0; i < n; i++) {
        // Q13 coefficients; the output is the filtered signal doubled.
        Word32 t = L_shl(HighPassSum(st, signal[i], kPostHpB, kPostHpA, ov), 2, ov);
        // The doubling goes into the sample alone; the state keeps t, because the feedback works
        // on the undoubled output.
        signal[i] = round16(L_shl(t, 1, ov), ov);
        HighPassStore(st, t);
    }
}

} // namespace g729
