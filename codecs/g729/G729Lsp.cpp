/*
 * Converts between LSFs (Q13 radians), LSPs (their cosines in Q15) and LP coefficients (Q12), and
 * rebuilds quantised LSFs from codebook indices. LspGetQuant adds the codebook vectors, spreads
 * them, applies the MA prediction over the history in freqPrev, then updates that history and
 * corrects the result. LspExtract is the inverse of LspCompose and gives a quantiser its target.
 * The history belongs to the caller and must advance once per frame.
 */
#include <cstdio>

#include "codecs/g729/G729Shared.h"
#include "codecs/g729/G729Tables.h"

namespace g729 {

void LsfToLsp(const Word16* lsf, Word16* lsp, Flag& ov)
{
    for (int i = 0; i < kOrder; i++) {
        // 20861 is 1/(2 pi) in Q17: the frequency as a fraction of the table.
        Word16 freq = mult(lsf[i], 20861, ov);
        // The upper bits pick the table entry, the low 8 interpolate. pi/2, 12868 in Q13, gives
        // freq 8192: index 32, offset 0. An LSF of pi reaches index 64, hence the clamp.
        Word16 ind = shr(freq, 8, ov);
        Word16 offset = static_cast<Word16>(freq & 0x00ff);
        if (ind > 63)
            ind = 63;
        Word32 t = L_mult(kCosSlope64[ind], offset, ov);
        lsp[i] = add(kCosTable64[ind], extract_l(L_shr(t, 13, ov)), ov);
    }
}

void LspToLsf(const Word16* lsp, Word16* lsf, Flag& ov)
{
    // The index carries over from one coefficient to the next, so the LSPs must be in falling
    // order.
    Word16 ind = 63;
    for (int i = kOrder - 1; i >= 0; i--) {
        // The LSPs fall from +1 to -1, so the table index only moves down.
        while (sub(kCosTable64[ind], lsp[i], ov) < 0) {
            ind = sub(ind, 1, ov);
            if (ind <= 0)
                break;
        }
        Word16 offset = sub(lsp[i], kCosTable64[ind], ov);
        Word32 t = L_mult(kAcosSlope64[ind], offset, ov);
        Word16 freq = add(shl(ind, 9, ov), extract_l(L_shr(t, 12, ov)), ov);
        lsf[i] = mult(freq, 25736, ov);  // 2 pi in Q12
    }
}

namespace {

// Coefficients 0..5 (Q24) of the symmetric polynomial with the roots of
// every other LSP, starting at lsp[0].
void LspPolynomial(const Word16* lsp, Word32* f, Flag& ov)
{
    // 1.0 in Q24. Each LSP x contributes a factor 1 - 2x z^-1 + z^-2, so f[1] starts at -2x.
    f[0] = L_mult(4096, 2048, ov);
    f[1] = L_msu(0, lsp[0], 512, ov);
    for (int i = 2; i <= 5; i++) {
        Word16 x = lsp[2 * (i - 1)];
        // The new middle coefficient starts from its symmetric partner.
        f[i] = f[i - 2];
        // Runs downwards because f[k] needs f[k-1] and f[k-2] from before this factor.
        for (int k = i; k >= 2; k--) {
            Word16 hi, lo;
            L_Extract(f[k - 1], hi, lo);
            Word32 t = L_shl(Mpy_32_16(hi, lo, x, ov), 1, ov);
            f[k] = L_add(f[k], f[k - 2], ov);
            f[k] = L_sub(f[k], t, ov);
        }
        f[1] = L_msu(f[1], x, 512, ov);
    }
}

} // namespace

void LspToAz(const Word16* lsp, Word16* a, Flag& ov)
{
    Word32 f1[6], f2[6];
    LspPolynomial(&lsp[0], f1, ov);
    LspPolynomial(&lsp[1], f2, ov);
    // Multiplies f1 by 1 + z^-1 and f2 by 1 - z^-1, again from the top so that f[i-1] is still the
    // old value.
    for (int i = 5; i > 0; i--) {
        f1[i] = L_add(f1[i], f1[i - 1], ov);
        f2[i] = L_sub(f2[i], f2[i - 1], ov);
    }
    a[0] = 4096;
    for (int i = 1, j = 10; i <= 5; i++, j--) {
        // Half the sum gives a[i] and, by symmetry, half the difference a[11-i]. Q24 to Q12 takes
        // 12 bits and the halving one more, hence 13.
        a[i] = extract_l(L_shr_r(L_add(f1[i], f2[i], ov), 13, ov));
        a[j] = extract_l(L_shr_r(L_sub(f1[i], f2[i], ov), 13, ov));
    }
}

void InterpolateLpc(const Word16* lspOld, const Word16* lspNew, Word16* Az, Flag& ov)
{
    Word16 lsp[kOrder];
    // Halved before adding, so the mean cannot overflow. The midpoint filter goes first in Az, the
    // filter of the new LSPs behind it.
    for (int i = 0; i < kOrder; i++)
        lsp[i] = add(shr(lspNew[i], 1, ov), shr(lspOld[i], 1, ov), ov);
    LspToAz(lsp, Az, ov);
    LspToAz(lspNew, Az + kOrder1, ov);
}

void LspExpand(Word16* buf, Word16 gap, Flag& ov)
{
    for (int j = 1; j < kOrder; j++) {
        Word16 diff = sub(buf[j - 1], buf[j], ov);
        Word16 t = shr(add(diff, gap, ov), 1, ov);
        if (t > 0) {
            buf[j - 1] = sub(buf[j - 1], t, ov);
            buf[j] = add(buf[j], t, ov);
        }
    }
}

void LspCompose(const Word16* lspEle, Word16* lsp, const Word16 (*ma)[kOrder],
                const Word16 (*freqPrev)[kOrder], const Word16* maSum, Flag& ov)
{
    for (int j = 0; j < kOrder; j++) {
        Word32 acc = L_mult(lspEle[j], maSum[j], ov);
        for (int k = 0; k < kMaNp; k++)
            acc = L_mac(acc, freqPrev[k][j], ma[k][j], ov);
        lsp[j] = extract_h(acc);
    }
}

void LspExtract(const Word16* lsp, Word16* lspEle, const Word16 (*ma)[kOrder],
                const Word16 (*freqPrev)[kOrder], const Word16* maSumInv, Flag& ov)
{
    for (int j = 0; j < kOrder; j++) {
        // Subtracts the same prediction that LspCompose adds, then divides by the predictor's gain
        // through its inverse; the shift by 3 makes up for that inverse being in Q12.
        Word32 t = L_deposit_h(lsp[j]);
        for (int k = 0; k < kMaNp; k++)
            t = L_msu(t, freqPrev[k][j], ma[k][j], ov);
        Word16 d = extract_h(t);
        t = L_mult(d, maSumInv[j], ov);
        lspEle[j] = extract_h(L_shl(t, 3, ov));
    }
}

void LspUpdateHistory(const Word16* lspEle, Word16 (*freqPrev)[kOrder])
{
    // Copies from the oldest row back, or row 0 would spread over all of them.
    for (int k = kMaNp - 1; k > 0; k--)
        for (int j = 0; j < kOrder; j++)
            freqPrev[k][j] = freqPrev[k - 1][j];
    for (int j = 0; j < kOrder; j++)
        freqPrev[0][j] = lspEle[j];
}

void LspStability(Word16* buf, Flag& ov)
{
    // One pass of neighbour swaps: a value that is too large travels up as far as needed, one that
    // is too small moves down a single place.
    for (int j = 0; j < kOrder - 1; j++) {
        if (L_sub(L_deposit_l(buf[j + 1]), L_deposit_l(buf[j]), ov) < 0) {
            Word16 t = buf[j + 1];
            buf[j + 1] = buf[j];
            buf[j] = t;
        }
    }
    if (sub(buf[0], kLspLimitLow, ov) < 0) {
        buf[0] = kLspLimitLow;
        std::fputs("lsp_stability warning Low \n", stdout);
    }
    // Works upwards from buf[0], so the lower limit has to be applied first; a raised value can
    // push the next one up in turn.
    for (int j = 0; j < kOrder - 1; j++) {
        Word32 diff = L_sub(L_deposit_l(buf[j + 1]), L_deposit_l(buf[j]), ov);
        if (L_sub(diff, kLspGap3, ov) < 0)
            buf[j + 1] = add(buf[j], kLspGap3, ov);
    }
    if (sub(buf[kOrder - 1], kLspLimitHigh, ov) > 0) {
        buf[kOrder - 1] = kLspLimitHigh;
        std::fputs("lsp_stability warning High \n", stdout);
    }
}

void LspGetQuant(int code0, int code1, int code2, int mode, Word16 (*freqPrev)[kOrder], Word16* lspq, Flag& ov)
{
    Word16 buf[kOrder];
    for (int j = 0; j < kNc; j++)
        buf[j] = add(kLspCb1[code0][j], kLspCb2[code1][j], ov);
    for (int j = kNc; j < kOrder; j++)
        buf[j] = add(kLspCb1[code0][j], kLspCb2[code2][j], ov);
    LspExpand(buf, kLspGap1, ov);
    LspExpand(buf, kLspGap2, ov);
    // Composing must precede the history update, as it predicts from earlier frames only. The
    // history stores buf, the vector before prediction, so the corrections of LspStability do not
    // enter it.
    LspCompose(buf, lspq, kLspMa[mode], freqPrev, kLspMaSum[mode], ov);
    LspUpdateHistory(buf, freqPrev);
    LspStability(lspq, ov);
}

} // namespace g729
