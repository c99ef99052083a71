#pragma once
// Routines that the encoder and the decoder both run: LSP reconstruction and
// stability, LSP <-> A(z), interpolation, the filters, gain prediction and
// the pitch parity. They take the memory they change as arguments.
#include "codecs/g729/G729Core.h"

namespace g729 {

// --- LSP (G729Lsp.cpp)
// LSF (Q13, 0..pi) -> LSP (cosine, Q15) and back, by the 64-entry tables.
void LsfToLsp(const Word16* lsf, Word16* lsp, Flag& ov);
void LspToLsf(const Word16* lsp, Word16* lsf, Flag& ov);
// A(z) (Q12, 11 coefficients) of 10 LSPs (Q15).
void LspToAz(const Word16* lsp, Word16* a, Flag& ov);
// A(z) of both subframes: the mean of old and new LSPs, then the new ones.
void InterpolateLpc(const Word16* lspOld, const Word16* lspNew, Word16* Az, Flag& ov);
// Pulls neighbouring LSFs of buf at least gap apart.
void LspExpand(Word16* buf, Word16 gap, Flag& ov);
// MA prediction of the quantised LSFs from the codebook vector.
void LspCompose(const Word16* lspEle, Word16* lsp, const Word16 (*ma)[kOrder],
                const Word16 (*freqPrev)[kOrder], const Word16* maSum, Flag& ov);
// The codebook vector that the prediction would have composed into lsp.
void LspExtract(const Word16* lsp, Word16* lspEle, const Word16 (*ma)[kOrder],
                const Word16 (*freqPrev)[kOrder], const Word16* maSumInv, Flag& ov);
// Shifts the predictor history and stores lspEle as its newest vector.
void LspUpdateHistory(const Word16* lspEle, Word16 (*freqPrev)[kOrder]);
// Orders the LSFs and keeps them inside the stable range; prints the
// warnings when the ends move.
void LspStability(Word16* buf, Flag& ov);
// Quantised LSFs of the codebook indices; updates the predictor history.
void LspGetQuant(int code0, int code1, int code2, int mode, Word16 (*freqPrev)[kOrder], Word16* lspq, Flag& ov);

// --- filters (G729Filter.cpp)
// 1/A(z) over lg samples; mem holds the last 10 outputs and is updated when
// update is true. x and y may be the same buffer.
void SynthesisFilter(const Word16* a, const Word16* x, Word16* y, int lg, Word16* mem, bool update, Flag& ov);
// A(z) over lg samples; x[-10..-1] must be readable.
void Residual(const Word16* a, const Word16* x, Word16* y, int lg, Flag& ov);
// ap[i] = a[i] * gamma^i.
void WeightAz(const Word16* a, Word16 gamma, Word16* ap, Flag& ov);
// Adaptive-codebook vector: past excitation at delay t0 + frac/3, by the
// 1/3 interpolation filter, written over exc[0..n-1].
void PredLt3(Word16* exc, Word16 t0, Word16 frac, int n, Flag& ov);

// One step of the second-order high-pass of the input and of the output:
// shifts x into the state and returns the filter sum (numerator b, Q12 or
// Q13 denominator a, before the filter's own scaling). The caller scales it
// and stores the new output with HighPassStore.
inline Word32 HighPassSum(HighPassState& hp, Word16 x, const Word16* b, const Word16* a, Flag& ov)
{
    const Word16 x2 = hp.x1;
    hp.x1 = hp.x0;
    hp.x0 = x;
    Word32 t = Mpy_32_16(hp.y1_hi, hp.y1_lo, a[1], ov);
    t = L_add(t, Mpy_32_16(hp.y2_hi, hp.y2_lo, a[2], ov), ov);
    t = L_mac(t, hp.x0, b[0], ov);
    t = L_mac(t, hp.x1, b[1], ov);
    return L_mac(t, x2, b[2], ov);
}

inline void HighPassStore(HighPassState& hp, Word32 y)
{
    hp.y2_hi = hp.y1_hi;
    hp.y2_lo = hp.y1_lo;
    L_Extract(y, hp.y1_hi, hp.y1_lo);
}

// The MA predictor history of the LSP quantiser at the start: four times
// the initial LSF vector.
inline void InitLsfHistory(Word16 (*freqPrev)[kOrder])
{
    for (int k = 0; k < kMaNp; k++)
        for (int i = 0; i < kOrder; i++)
            freqPrev[k][i] = kLsfInit[i];
}

// --- gains (G729Gain.cpp)
// Predicted fixed-codebook gain (mantissa and exponent) from the code energy
// and the past quantised energies.
void GainPredict(const Word16* pastQuaEn, const Word16* code, int n, Word16& gcode0, Word16& expGcode0, Flag& ov);
// Pushes the energy of the quantised gain correction into the history.
void GainUpdate(Word16* pastQuaEn, Word32 gbk12, Flag& ov);
// History update of an erased frame: the mean less 4 dB, floored.
void GainUpdateErasure(Word16* pastQuaEn, Flag& ov);

// --- pitch (G729Pitch.cpp)
// Parity bit of the 6 most significant bits of an 8-bit pitch index.
Word16 PitchParity(Word16 index);
// 0 when parity matches the index, 1 on a parity error.
Word16 CheckPitchParity(Word16 index, Word16 parity);

} // namespace g729
