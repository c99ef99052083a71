#pragma once
#include <cstdint>

// The iLBC speech coder of RFC 3951 in single-precision floating point, both
// frame modes. Every piece of coder memory lives in the two instance structs
// below, so any number of encoders and decoders run side by side. The
// arithmetic keeps the RFC's order of float operations and must be compiled
// without fused multiply-add: the coded frames and decoded samples then equal
// the RFC's own outputs.

namespace ilbc {

inline constexpr int kOrder = 10;             // LPC filter order
inline constexpr int kHalfOrder = 5;
inline constexpr int kSubLen = 40;            // samples of a sub-block
inline constexpr int kStateLen = 80;          // two sub-blocks hold the start state
inline constexpr int kMaxBlock = 240;
inline constexpr int kMaxSub = 6;
inline constexpr int kMaxCodedSub = 4;
inline constexpr int kMaxLpcSets = 2;
inline constexpr int kLookBack = 60;
inline constexpr int kSplits = 3;             // LSF split vector quantiser
inline constexpr int kStages = 3;             // adaptive codebook stages
inline constexpr int kCbMem = 147;
inline constexpr int kEnhBlock = 80;
inline constexpr int kEnhBlocksTotal = 8;
inline constexpr int kEnhBufLen = 640;
inline constexpr int kEnhCorrDim = 5;
inline constexpr int kMaxFrameBytes = 50;

// Geometry of one frame mode.
struct ModeGeometry {
    int mode = 0;            // 20 or 30
    int blockLen = 0;        // 160 or 240 samples
    int subBlocks = 0;       // 4 or 6
    int codedSubBlocks = 0;  // sub-blocks coded outside the start state: 2 or 4
    int frameBytes = 0;      // 38 or 50
    int lpcSets = 0;         // LPC analyses per block: 1 or 2
    int stateShortLen = 0;   // scalar-coded part of the start state: 57 or 58
};

struct IlbcEncoderState {
    ModeGeometry geo;
    float analysisMem[kOrder];
    float lsfOld[kOrder];
    float lsfDeqOld[kOrder];
    float lpcBuffer[kLookBack + kMaxBlock];
    float highPassMem[4];
};

struct IlbcDecoderState {
    ModeGeometry geo;
    float synthesisMem[kOrder];
    float lsfDeqOld[kOrder];
    int lastLag;
    // Packet loss concealment.
    int concealCount;
    int prevConcealed;
    int prevLag;
    float prevLpc[kOrder + 1];
    float prevResidual[kMaxSub * kSubLen];
    float periodicity;
    uint32_t seed;
    float oldSynthDenum[(kOrder + 1) * kMaxSub];
    float highPassMem[4];
    // Enhancer.
    int useEnhancer;
    int prevEnhConcealed;
    float enhBuffer[kEnhBufLen];
    float enhPeriod[kEnhBlocksTotal];
    // The refiner's correlation vector survives between its calls: when its
    // search range is clipped the upsampler still reads the last element,
    // which then holds what the previous call left there.
    float refinerCorr[kEnhCorrDim];
};

} // namespace ilbc

// Initialises an encoder for mode 20 or 30; returns the frame's byte count.
int ilbc_encoder_init(ilbc::IlbcEncoderState* encoder, int mode);
// Initialises a decoder for mode 20 or 30; enhancer 1 switches the enhancer on.
int ilbc_decoder_init(ilbc::IlbcDecoderState* decoder, int mode, int enhancer);
// Codes one block of 160 or 240 samples (as floats) into its frame.
void ilbc_encode_frame(uint8_t* frame, const float* block, ilbc::IlbcEncoderState* encoder);
// Decodes one frame into 160 or 240 floats; decodingMode 1 is a received
// frame, 0 a lost one (concealed).
void ilbc_decode_frame(float* block, const uint8_t* frame, ilbc::IlbcDecoderState* decoder, int decodingMode);
