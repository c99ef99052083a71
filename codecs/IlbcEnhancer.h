#pragma once
// The decoder's pitch enhancer (RFC 3951 section 4.6). Internal to the coder.
#include "codecs/IlbcCoder.h"

namespace ilbc {

// Squared normalised cross-correlation, 0 for a negative correlation.
float EnhCorrelation(const float* target, const float* regressor, int len);
// The lag in [first, end) whose past segment best correlates with target;
// the first lag wins ties.
int BestPastLag(const float* target, int first, int end, int len);
// Adds the block's residual to the enhancer buffer and writes the enhanced
// residual of the delayed block; returns the last pitch lag found.
int EnhanceBlock(IlbcDecoderState& dec, float* out, const float* in);

} // namespace ilbc
