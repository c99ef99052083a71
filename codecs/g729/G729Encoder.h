#pragma once
// Pieces of the encoder that its source files share; callers outside the
// coder use InitEncoder, PreProcess and EncodeFrame of G729Core.h.
#include <cstdint>

#include "codecs/g729/G729Shared.h"

namespace g729 {

// Sums of products that the saturating multiply-accumulate would give, in
// plain integer arithmetic where that is provably the same result, so the
// compiler can vectorise them. None of them touches the overflow flag: the
// encoder resets the flag before every sum whose overflow it tests.

// init + sum 2 x[i]^2 (i += step), saturated once at the end. The partial
// sums only grow, so a chain of saturating accumulations saturates exactly
// when the exact sum leaves 32 bits; saturated tells whether it did.
inline Word32 SumSquares(const Word16* x, int n, int step, Word32 init, bool& saturated)
{
    int64_t s = init;
    for (int i = 0; i < n; i += step)
        s += Word32{x[i]} * x[i];
    // Each term counts twice; (-32768)^2 alone already saturates.
    int64_t total = init + 2 * (s - init);
    saturated = total > kMax32;
    return saturated ? kMax32 : static_cast<Word32>(total);
}

// sum 2 x[i] y[i] where the caller has shown that no partial sum can leave
// 32 bits (by a bound on the magnitudes or on the energies).
inline Word32 SumProductsInRange(const Word16* x, const Word16* y, int n)
{
    Word32 s = 0;
    for (int i = 0; i < n; i++)
        s += Word32{x[i]} * y[i];
    return s * 2;
}

// The same with both operands read every step-th sample.
inline Word32 SumProductsInRange(const Word16* x, const Word16* y, int n, int step)
{
    Word32 s = 0;
    for (int i = 0; i < n; i += step)
        s += Word32{x[i]} * y[i];
    return s * 2;
}

// LP analysis of the frame in the speech buffer: quantised A(z) of both
// subframes (interpolated for the first) and the two LSP parameters.
// Updates the LSP memories and the quantiser's predictor history.
void AnalyseLp(EncoderState& st, Word16 Aq[2 * kOrder1], Word16 prm[2]);

// d[n] = sum x[i] h[i - n], scaled so that the largest magnitude fits 13
// bits: the backward-filtered target of both codebook searches.
void CorrelateTarget(const Word16* h, const Word16* x, Word16* d, Flag& ov);

// Open-loop pitch delay of the weighted speech of the frame; wsp points at
// the frame, with kPitMax past samples before it.
Word16 OpenLoopPitch(EncoderState& st, const Word16* wsp);

// Closed-loop pitch of a subframe around [t0Min, t0Max]: the integer delay,
// its fraction (-1, 0, 1 thirds) and the adaptive-codebook vector left in
// exc[0..39]. The first subframe searches fractions only up to 84.
Word16 ClosedLoopPitch(EncoderState& st, Word16* exc, const Word16* xn, const Word16* h,
                       Word16 t0Min, Word16 t0Max, bool firstSubframe, Word16& frac);

// Algebraic codebook search of a subframe: code (Q13) with the pitch
// sharpening applied, its filtered form y (Q12), the sign parameter and
// the returned position parameter. h is sharpened in place.
Word16 SearchFixedCodebook(EncoderState& st, const Word16* x, Word16* h, Word16 t0, Word16 sharp,
                           Word16* code, Word16* y, Word16& sign);

// Gain quantiser: the parameter (mapped indices) and the quantised gains.
Word16 QuantiseGains(EncoderState& st, const Word16* code, const Word16* gCoeff, const Word16* expCoeff,
                     Word16& gainPit, Word16& gainCode, bool tame);

} // namespace g729
