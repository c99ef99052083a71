#pragma once
// One encoding and one decoding direction of G.729 Annex A, with the serial
// bitstream and its 10-byte packing (the RTP payload of one frame).
#include <cstdint>

#include "codecs/g729/G729Core.h"

struct g729a_encoder {
    g729::EncoderState coder;
    g729::Word16 prm[g729::kPrmSize] = {};
    g729::Word16 serial[g729::kSerialSize] = {};
};

struct g729a_decoder {
    g729::DecoderState decoder;
    g729::PostFilterState postFilter;
    g729::HighPassState postProcess;
    // 10 samples of past synthesis, then the frame.
    g729::Word16 synth_buf[g729::kOrder + g729::kFrame] = {};
    // Bad-frame indicator, then the 11 parameters.
    g729::Word16 parm[g729::kPrmSize + 1] = {};
    g729::Word16 Az_dec[2 * g729::kOrder1] = {};
    g729::Word16 T2[2] = {};
};

inline constexpr int kG729FrameBytes = 10;
inline constexpr int kG729FramePcmBytes = 160;

g729a_encoder* g729a_encoder_create();
void g729a_encoder_free(g729a_encoder* enc);
// Whole 160-byte frames only; encodedBytes gets pcmBytes * 10 / 160, or 0
// (and nothing is written) unless pcmBytes is a positive multiple of 160.
void g729a_encode(g729a_encoder* enc, const int16_t* pcm, int pcmBytes, uint8_t* out, int* encodedBytes);
void g729a_encode_frame(g729a_encoder* enc, const int16_t* pcm, uint8_t* out);

g729a_decoder* g729a_decoder_create();
void g729a_decoder_free(g729a_decoder* dec);
// Whole 10-byte frames only; pcmBytes gets payloadBytes * 16, or 0 (and
// nothing is written) unless payloadBytes is a positive multiple of 10.
void g729a_decode(g729a_decoder* dec, const uint8_t* payload, int payloadBytes, int16_t* pcm, int* pcmBytes);
void g729a_decode_frame(g729a_decoder* dec, const uint8_t* payload, int16_t* pcm);
// Decodes one 82-word serial frame; any zero bit word marks it erased, and
// the decoder conceals it.
void g729a_decode_serial(g729a_decoder* dec, const int16_t* serial, int16_t* pcm);

// Serial form <-> parameters and bytes.
void g729a_prm_to_serial(const int16_t* prm, int16_t* serial);
void g729a_serial_to_bytes(const int16_t* serial, uint8_t* bytes);
void g729a_bytes_to_serial(const uint8_t* bytes, int16_t* serial);
