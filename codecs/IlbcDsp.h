#pragma once
// Building blocks that the iLBC encoder and decoder share. Internal to the
// coder; see IlbcCoder.h.
#include "codecs/IlbcCoder.h"

namespace ilbc {

// The RFC's constants. The coder uses them as single-precision values where
// they scale floats (LSF conversion, enhancer weights) and in double where
// the RFC's expressions are double (comparisons, the 1 / (energy + eps)).
inline constexpr double kTwoPi = 6.283185307;
inline constexpr double kInvTwoPi = 0.159154943;
inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kEps = 2.220446049250313e-016;
inline constexpr double kFloatMax = 1.0e37;
inline constexpr double kMaxGain = 1.3;
inline constexpr float kChirpSynth = static_cast<float>(0.9025);
inline constexpr float kChirpWeight = static_cast<float>(0.4222);

// One frame's parameters, as packed into the bitstream.
struct FrameParams {
    int lsf[kSplits * kMaxLpcSets];
    int start;
    int stateFirst;
    int scale;
    int state[kStateLen];
    int extraIndex[kStages];
    int extraGain[kStages];
    int index[kStages * kMaxCodedSub];
    int gain[kStages * kMaxCodedSub];
};

void SetGeometry(ModeGeometry& geo, int mode);

// Second-order high-pass filter: zeros first over the whole block, then poles.
void HighPass(const float* in, int len, float* out, float* mem, const float* zeros, const float* poles);

void ChirpExpand(float* out, const float* in, float coef, int len);
// LSFs (radians) to an LPC polynomial; freq is used as scratch.
void LsfToPoly(float* a, float* freq);
// The polynomial of the LSFs coef * lsf1 + (1 - coef) * lsf2.
void InterpolateToPoly(float* a, const float* lsf1, const float* lsf2, float coef);
// Keeps the LSFs of the sets apart and inside the band.
void CheckLsf(float* lsf, int sets);
// Synthesis and weighting polynomials of every sub-block from the LSFs of a
// block and the previous block's (decoder side; the encoder has its own to
// weight with the unquantised LSFs).
void InterpolateDecoderLsf(float* synth, float* weight, const float* lsfDeq, float* lsfDeqOld, const ModeGeometry& geo);
void DequantiseLsf(float* lsf, const int* index, int sets);

void AllPole(float* inOut, const float* coef, int len, int order);
void AllZero(const float* in, const float* coef, int len, int order, float* out);
void ZeroPole(const float* in, const float* zeros, const float* poles, int len, int order, float* out);
// Synthesis filter 1/A(z) in place, with the filter memory (most recent last).
void Synthesis(float* inOut, const float* a, int len, float* mem);

// Circular convolution of the len samples at tmp (followed by room for len
// more, which are zeroed) with the all-pass filter of synthDenum; fout gets
// 2 * len samples, with kOrder samples of zero memory before both.
void AllPassCircular(float* tmp, const float* synthDenum, float* fout, int len);
// Start state from its scalar indexes: the scaled samples, time reversed,
// through the all-pass filter and reversed back.
void ConstructState(int scaleIndex, const int* idx, const float* synthDenum, float* out, int len);

float GainQuantise(float in, float maxIn, int cbLen, int* index);
float GainDequantise(int index, float maxIn, int cbLen);
// One codebook vector of the adaptive codebook built from mem.
void CodebookVector(float* vec, const float* mem, int index, int lMem, int len);
// The codebook memory through the codebook filter (the second codebook section).
void FilterCodebookMemory(float* out, const float* mem, int lMem);
// The sum of the stages' scaled codebook vectors.
void ConstructExcitation(float* out, const int* index, const int* gainIndex, const float* mem, int lMem, int len);

// The stage 2 and 3 indexes of the first coded sub-block travel in 7 bits.
void IndexToCoded(int* index);
void CodedToIndex(int* index);

void PackFrame(uint8_t* frame, const FrameParams& p, const ModeGeometry& geo);
// Returns the empty-frame bit.
int UnpackFrame(const uint8_t* frame, FrameParams& p, const ModeGeometry& geo);

} // namespace ilbc
