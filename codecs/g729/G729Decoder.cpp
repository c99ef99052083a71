/*
 * Turns one frame's parameters into 80 synthesis samples, both subframes' filter coefficients and
 * their integer pitch delays. The spectrum is decoded once per frame. Each subframe then builds an
 * excitation from a pitch prediction and four pulses, scales both by the decoded gains and runs
 * the sum through the synthesis filter. DecoderState links the steps and the frames, so frames
 * must be decoded in order after InitDecoder. Erased frames take the same path, with remembered or
 * random values in place of the received ones.
 */
#include "codecs/g729/G729Shared.h"
#include "codecs/g729/G729Tables.h"

namespace g729 {

// The member initialisers alone are not enough: they leave the LSP, LSF and gain histories at
// zero, so these are filled in before the first frame.
void InitDecoder(DecoderState& st)
{
    st = DecoderState{};
    for (int i = 0; i < kOrder; i++) {
        st.lsp_old[i] = kLspInit[i];
        st.prev_lsp[i] = kLsfInit[i];
    }
    InitLsfHistory(st.freq_prev);
    for (Word16& e : st.past_qua_en)
        e = -14336;
}

namespace {

Word16 NextRandom(DecoderState& st)
{
    // L_mult doubles the product and L_shr halves it again, so the new seed is the low 16 bits of
    // seed * 31821 + 13849. The local flag keeps this arithmetic out of st.overflow.
    Flag ov = 0;
    st.seed = extract_l(L_add(L_shr(L_mult(st.seed, 31821, ov), 1, ov), 13849, ov));
    return st.seed;
}

// Quantised LSPs of the frame; an erased frame repeats the previous LSFs
// and keeps the predictor history consistent with them.
void DecodeLsp(DecoderState& st, const Word16* prm, Word16* lspq, bool erased)
{
    Flag& ov = st.overflow;
    Word16 lsf[kOrder];
    if (!erased) {
        int mode = (prm[0] >> kNc0Bits) & 1;
        int code0 = prm[0] & (kNc0 - 1);
        int code1 = (prm[1] >> kNc1Bits) & (kNc1 - 1);
        int code2 = prm[1] & (kNc1 - 1);
        LspGetQuant(code0, code1, code2, mode, st.freq_prev, lsf, ov);
        // Despite its name, prev_lsp holds LSFs. Only good frames write it, so a run of erasures
        // repeats the same set.
        for (int i = 0; i < kOrder; i++)
            st.prev_lsp[i] = lsf[i];
        st.prev_ma = static_cast<Word16>(mode);
    } else {
        for (int i = 0; i < kOrder; i++)
            lsf[i] = st.prev_lsp[i];
        Word16 ele[kOrder];
        // The mode of the last good frame picks the predictor tables, and the history is read here
        // before ele is pushed into it.
        LspExtract(st.prev_lsp, ele, kLspMa[st.prev_ma], st.freq_prev, kLspMaSumInv[st.prev_ma], ov);
        LspUpdateHistory(ele, st.freq_prev);
    }
    LsfToLsp(lsf, lspq, ov);
}

// Integer delay and fraction of a pitch index; the second subframe's index
// is relative to the first subframe's delay t0.
void DecodeLag(Word16 index, int subframe, Word16& t0, Word16& frac, Flag& ov)
{
    if (subframe == 0) {
        // Below 197 the delay has a resolution of one third, with 3 * t0 + frac = index + 58:
        // index 0 gives 19 and 1, index 1 gives 20 and -1. From 197 on delays are whole, running
        // from 85 to 143 at index 255.
        if (index < 197) {
            t0 = add(mult(add(index, 2, ov), 10923, ov), 19, ov);
            Word16 i = add(add(t0, t0, ov), t0, ov);
            frac = add(sub(index, i, ov), 58, ov);
        } else {
            t0 = sub(index, 112, ov);
            frac = 0;
        }
        return;
    }
    // On entry t0 must still hold the first subframe's delay. For 60, tMin is 55, so index 0 gives
    // 54 and 1, and index 31 gives 65 and -1.
    Word16 tMin = sub(t0, 5, ov);
    if (tMin < kPitMin)
        tMin = kPitMin;
    Word16 tMax = add(tMin, 9, ov);
    if (tMax > kPitMax) {
        tMax = kPitMax;
        tMin = sub(tMax, 9, ov);
    }
    Word16 i = sub(mult(add(index, 2, ov), 10923, ov), 1, ov);
    t0 = add(i, tMin, ov);
    i = add(add(i, i, ov), i, ov);
    frac = sub(sub(index, 2, ov), i, ov);
}

// Four signed pulses of the algebraic codebook.
void DecodeAcelp(Word16 sign, Word16 index, Word16* code)
{
    // The index packs three 3-bit positions, one bit choosing between the last two tracks, and a
    // final 3-bit position. Each pulse has its own remainder modulo 5, so pulses cannot collide,
    // and the highest position is 39.
    int pos[4];
    int idx = index;
    for (int k = 0; k < 3; k++) {
        int i = idx & 7;
        pos[k] = i * 5 + k;
        idx >>= 3;
    }
    int j = idx & 1;
    idx >>= 1;
    pos[3] = (idx & 7) * 5 + 3 + j;
    for (int i = 0; i < kSubframe; i++)
        code[i] = 0;
    int s = sign;
    for (int k = 0; k < 4; k++) {
        code[pos[k]] = (s & 1) ? Word16{8191} : Word16{-8192};
        s >>= 1;
    }
}

void DecodeGain(DecoderState& st, Word16 index, const Word16* code, bool erased)
{
    Flag& ov = st.overflow;
    if (erased) {
        // Each erased subframe fades the pitch gain by about 0.9 and the code gain by about 0.98,
        // starting from the last values used.
        st.gain_pitch = mult(st.gain_pitch, 29491, ov);
        if (st.gain_pitch > 29491)
            st.gain_pitch = 29491;
        st.gain_code = mult(st.gain_code, 32111, ov);
        GainUpdateErasure(st.past_qua_en, ov);
        return;
    }
    int i1 = kGainIMap1[index >> kNcode2Bits];
    int i2 = kGainIMap2[index & (kNcode2 - 1)];
    st.gain_pitch = add(kGainCb1[i1][0], kGainCb2[i2][0], ov);
    Word16 gcode0, expGcode0;
    // The prediction has to read past_qua_en before GainUpdate changes it at the end.
    GainPredict(st.past_qua_en, code, kSubframe, gcode0, expGcode0, ov);
    // The sum of two 16-bit entries may need 17 bits, so it is formed in 32 and halved before
    // extract_l.
    Word32 gbk12 = L_add(kGainCb1[i1][1], kGainCb2[i2][1], ov);
    Word16 t = extract_l(L_shr(gbk12, 1, ov));
    Word32 acc = L_mult(t, gcode0, ov);
    acc = L_shl(acc, add(negate(expGcode0), 4, ov), ov);
    st.gain_code = extract_h(acc);
    GainUpdate(st.past_qua_en, gbk12, ov);
}

} // namespace

void DecodeFrame(DecoderState& st, const Word16 parmIn[kPrmSize + 1], Word16* synth, Word16 Az[2 * kOrder1], Word16 T2[2])
{
    Flag& ov = st.overflow;
    Word16 parm[kPrmSize + 1];
    for (int i = 0; i <= kPrmSize; i++)
        parm[i] = parmIn[i];
    const bool bfi = parm[0] != 0;
    const Word16* p = parm + 1;

    Word16 lspNew[kOrder];
    DecodeLsp(st, p, lspNew, bfi);
    p += 2;
    // Interpolation needs the previous frame's LSPs, so lsp_old is replaced only afterwards.
    InterpolateLpc(st.lsp_old, lspNew, Az, ov);
    for (int i = 0; i < kOrder; i++)
        st.lsp_old[i] = lspNew[i];

    Word16* exc = st.old_exc + kExcHistory;
    Word16* a = Az;
    Word16 t0 = 0, frac = 0;
    for (int sf = 0; sf < kFrame; sf += kSubframe) {
        Word16 index = *p++;
        // The first subframe's pitch index is followed by the parity result, and a nonzero result
        // conceals the delay alone. In an erased frame p does not step over it, but the parameters
        // read after it are then ignored.
        bool badPitch = bfi;
        if (sf == 0)
            badPitch = bfi || *p++ != 0;
        if (!badPitch) {
            DecodeLag(index, sf, t0, frac, ov);
            st.old_T0 = t0;
        } else {
            // Concealment: repeat the last delay, drifting one sample a
            // subframe as a real pitch would.
            t0 = st.old_T0;
            frac = 0;
            st.old_T0 = add(st.old_T0, 1, ov);
            if (st.old_T0 > kPitMax)
                st.old_T0 = kPitMax;
        }
        *T2++ = t0;
        PredLt3(&exc[sf], t0, frac, kSubframe, ov);

        Word16 codeIndex = p[0], codeSign = p[1];
        // The index is drawn before the signs; swapping the two calls would change the concealment
        // sequence.
        if (bfi) {
            codeIndex = static_cast<Word16>(NextRandom(st) & 0x1fff);
            codeSign = static_cast<Word16>(NextRandom(st) & 0x000f);
        }
        p += 2;
        Word16 code[kSubframe];
        DecodeAcelp(codeSign, codeIndex, code);
        // Pitch sharpening of the fixed code for delays inside the subframe.
        Word16 sharp2 = shl(st.sharp, 1, ov);
        // Ascending order makes this recursive: with t0 = 19 a pulse at 0 echoes at 19 and again,
        // weaker, at 38. st.sharp still comes from the previous subframe here, and DecodeGain
        // below expects the sharpened code.
        for (int i = t0; i < kSubframe; i++)
            code[i] = add(code[i], mult(code[i - t0], sharp2, ov), ov);

        DecodeGain(st, *p++, code, bfi);
        st.sharp = st.gain_pitch;
        if (st.sharp > kSharpMax)
            st.sharp = kSharpMax;
        if (st.sharp < kSharpMin)
            st.sharp = kSharpMin;

        // exc holds the pitch prediction on entry and the full excitation on exit. A pitch gain of
        // 16384 is unity: a sample of 1000 with no pulse stays 1000.
        for (int i = 0; i < kSubframe; i++) {
            Word32 t = L_mult(exc[sf + i], st.gain_pitch, ov);
            t = L_mac(t, code[i], st.gain_code, ov);
            t = L_shl(t, 1, ov);
            exc[sf + i] = round16(t, ov);
        }

        // Earlier arithmetic may have left the flag set, and only the filter's own saturation
        // should trigger the retry. The first pass leaves mem_syn alone so that a second starts
        // from the same memory.
        ov = 0;
        SynthesisFilter(a, &exc[sf], &synth[sf], kSubframe, st.mem_syn, false, ov);
        if (ov != 0) {
            // The synthesis saturated: scale the whole excitation history
            // down and filter again, this time keeping the memory.
            for (Word16& e : st.old_exc)
                e = shr(e, 2, ov);
            SynthesisFilter(a, &exc[sf], &synth[sf], kSubframe, st.mem_syn, true, ov);
        } else {
            for (int i = 0; i < kOrder; i++)
                st.mem_syn[i] = synth[sf + kSubframe - kOrder + i];
        }
        a += kOrder1;
    }
    // Keeps the newest 154 samples as history for the next frame. Source and destination overlap,
    // so the copy must run upwards.
    for (int i = 0; i < kExcHistory; i++)
        st.old_exc[i] = st.old_exc[kFrame + i];
}

} // namespace g729
