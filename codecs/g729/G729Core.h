#pragma once
// The G.729 Annex A coder core: sizes, per-instance state and the routines
// that encoder and decoder share. Every memory the coder carries from one
// frame to the next is a member of one of these structs, so instances share
// nothing but the read-only tables.
#include "codecs/g729/G729Basic.h"

namespace g729 {

// Frame geometry and coder constants.
inline constexpr int kFrame = 80;          // samples per 10 ms frame
inline constexpr int kSubframe = 40;       // samples per subframe
inline constexpr int kWindow = 240;        // LP analysis window
inline constexpr int kLookAhead = 40;      // samples of the next frame in the window
inline constexpr int kOrder = 10;          // LP order
inline constexpr int kOrder1 = kOrder + 1; // coefficients of A(z)
inline constexpr int kPitMin = 20;
inline constexpr int kPitMax = 143;
inline constexpr int kInterpol = 11;       // extra past excitation for interpolation
inline constexpr int kExcHistory = kPitMax + kInterpol;  // 154
inline constexpr int kPrmSize = 11;        // parameters per frame
inline constexpr int kSerialSize = 82;     // words of the serial frame
inline constexpr int kFrameBits = 80;
inline constexpr Word16 kSyncWord = 0x6B21;
inline constexpr Word16 kBit0 = 0x007F;
inline constexpr Word16 kBit1 = 0x0081;
inline constexpr Word16 kSharpMax = 13017;
inline constexpr Word16 kSharpMin = 3277;
inline constexpr int kMaNp = 4;            // MA predictor order of the LSP quantiser
inline constexpr int kNc = 5;              // half the order
inline constexpr int kNc0 = 128;           // first-stage codebook size
inline constexpr int kNc1 = 32;            // second-stage codebook size
inline constexpr int kNc0Bits = 7;
inline constexpr int kNc1Bits = 5;
inline constexpr Word16 kLspLimitLow = 40;
inline constexpr Word16 kLspLimitHigh = 25681;
inline constexpr Word16 kLspGap1 = 10;
inline constexpr Word16 kLspGap2 = 5;
inline constexpr Word16 kLspGap3 = 321;
inline constexpr int kGridPoints = 50;
inline constexpr int kNcode1Bits = 3;
inline constexpr int kNcode2Bits = 4;
inline constexpr int kNcode1 = 8;
inline constexpr int kNcode2 = 16;
inline constexpr int kNcan1 = 4;
inline constexpr int kNcan2 = 8;
inline constexpr Word16 kInvCoef = -17103;
inline constexpr Word16 kGamma1 = 24576;   // 0.75, weighting factor of the encoder
inline constexpr Word16 kGammaP = 16384;   // long-term post-filter
inline constexpr Word16 kInvGammaP = 21845;
inline constexpr Word16 kGammaP2 = 10923;
inline constexpr Word16 kGamma2Pst = 18022; // 0.55, formant post-filter numerator
inline constexpr Word16 kGamma1Pst = 22938; // 0.70, formant post-filter denominator
inline constexpr Word16 kMu = 26214;       // tilt compensation factor
inline constexpr Word16 kAgcFac = 29491;   // 0.9, gain control smoothing
inline constexpr Word16 kAgcFac1 = 3276;   // 1 - 0.9
inline constexpr int kImpulseLen = 22;     // truncated impulse response of the post-filter
inline constexpr Word16 kGpClip = 15564;   // taming limits
inline constexpr Word16 kGpClip2 = 481;
inline constexpr Word16 kGp0999 = 16383;
inline constexpr Word32 kThreshErr = 983040000;
inline constexpr int kUpSamp = 3;
inline constexpr int kInter10 = 10;
inline constexpr int kDimRr = 616;
inline constexpr int kNbPos = 8;
inline constexpr int kStep = 5;
inline constexpr int kMsize = 64;
inline constexpr Word16 kPi04 = 1029;
inline constexpr Word16 kPi92 = 23677;
inline constexpr Word16 kConst10 = 20480;
inline constexpr Word16 kConst12 = 19661;

// Initial values of the LSP memories.
inline constexpr Word16 kLspInit[kOrder] = {30000, 26000, 21000, 15000, 8000, 0, -8000, -15000, -21000, -26000};
inline constexpr Word16 kLsfInit[kOrder] = {2339, 4679, 7018, 9358, 11698, 14037, 16377, 18717, 21056, 23396};

// The 140 Hz high-pass of the input and the 100 Hz high-pass of the output
// share this memory layout.
struct HighPassState {
    Word16 y2_hi = 0, y2_lo = 0, y1_hi = 0, y1_lo = 0, x0 = 0, x1 = 0;
    Flag overflow = 0;
};

// The encoder's coder memory (pre-processing included).
struct EncoderState {
    HighPassState pre;
    // 160 past samples and the 80 new ones; the frame being coded starts
    // kSpeechOffset, the new samples kNewSpeechOffset into it.
    static constexpr int kNewSpeechOffset = kWindow - kFrame;        // 160
    static constexpr int kSpeechOffset = kNewSpeechOffset - kLookAhead; // 120
    Word16 old_speech[kWindow] = {};
    Word16 old_wsp[kFrame + kPitMax] = {};
    Word16 old_exc[kFrame + kExcHistory] = {};
    Word16 lsp_old[kOrder] = {};
    Word16 lsp_old_q[kOrder] = {};
    Word16 mem_w0[kOrder] = {};
    Word16 mem_w[kOrder] = {};
    Word16 mem_zero[kOrder] = {};
    Word16 sharp = kSharpMin;
    // Levinson falls back on these when it meets an unstable filter.
    Word16 old_A[kOrder1] = {};
    Word16 old_rc[2] = {};
    Word16 freq_prev[kMaNp][kOrder] = {};
    Word16 past_qua_en[4] = {};
    Word32 L_exc_err[4] = {};
    Flag overflow = 0;
};

// The decoder's memory.
struct DecoderState {
    Word16 old_exc[kFrame + kExcHistory] = {};
    Word16 lsp_old[kOrder] = {};
    Word16 mem_syn[kOrder] = {};
    Word16 sharp = kSharpMin;
    Word16 old_T0 = 60;
    Word16 gain_code = 0;
    Word16 gain_pitch = 0;
    Word16 freq_prev[kMaNp][kOrder] = {};
    Word16 prev_ma = 0;
    Word16 prev_lsp[kOrder] = {};
    Word16 past_qua_en[4] = {};
    // Random source of the codebook indices of erased frames.
    Word16 seed = 21845;
    Flag overflow = 0;
};

// The post-filter's memory.
struct PostFilterState {
    Word16 res2_buf[kPitMax + kSubframe] = {};
    Word16 scal_res2_buf[kPitMax + kSubframe] = {};
    Word16 mem_syn_pst[kOrder] = {};
    Word16 past_gain = 4096;
    Word16 mem_pre = 0;
    Flag overflow = 0;
};

void InitEncoder(EncoderState& st);
void InitDecoder(DecoderState& st);
void InitPostFilter(PostFilterState& st);
void InitHighPass(HighPassState& st);

// Encoder (G729Encoder*.cpp).
// 140 Hz high-pass that also halves the signal, in place.
void PreProcess(EncoderState& st, Word16* signal, int n);
// Codes the frame whose 80 new samples (already pre-processed) sit at
// old_speech + kNewSpeechOffset; writes the 11 parameters.
void EncodeFrame(EncoderState& st, Word16 prm[kPrmSize]);

// Decoder (G729Decoder.cpp). parm is the bad-frame indicator followed by
// the 11 parameters, the parity parameter already replaced by the parity
// check result. synth points at 80 outputs preceded by 10 samples of past
// synthesis. Az gets both subframes' A(z), T2 both integer pitch delays.
void DecodeFrame(DecoderState& st, const Word16 parm[kPrmSize + 1], Word16* synth, Word16 Az[2 * kOrder1], Word16 T2[2]);

// Post-filter (G729PostFilter.cpp), over 80 samples of synth in place;
// synth[-10..-1] must hold the previous synthesis.
void PostFilter(PostFilterState& st, Word16* synth, const Word16 Az[2 * kOrder1], const Word16 T2[2]);
// 100 Hz high-pass that also doubles the signal, in place.
void PostProcess(HighPassState& st, Word16* signal, int n);

} // namespace g729
