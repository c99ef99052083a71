#pragma once
// Pieces of the encoder that its source files share; callers outside the
// coder use InitEncoder, PreProcess and EncodeFrame of G729Core.h.
#include "codecs/g729/G729Shared.h"

namespace g729 {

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
