/*
 * Joins the coder's stages into calls on PCM and packed bytes. Encoding turns 80 samples into
 * parameters, then into a serial frame with one word per bit, then into 10 bytes; decoding goes
 * back the same way and ends with the post-filter and the high-pass. Each handle carries the
 * memory between frames, so it belongs to one stream and its frames must be passed in order.
 */
#include "codecs/g729/g729a.h"

#include <new>

#include "codecs/g729/G729Shared.h"
#include "codecs/g729/G729Tables.h"

using namespace g729;

void g729a_prm_to_serial(const int16_t* prm, int16_t* serial)
{
    serial[0] = kSyncWord;
    serial[1] = kFrameBits;
    int16_t* bit = serial + 2;
    // Each parameter goes out most significant bit first, and bits above its width are dropped:
    // value 5 in a width of 3 becomes 1, 0, 1.
    for (int i = 0; i < kPrmSize; i++)
        for (int b = kParamBits[i] - 1; b >= 0; b--)
            *bit++ = ((prm[i] >> b) & 1) ? kBit1 : kBit0;
}

void g729a_serial_to_bytes(const int16_t* serial, uint8_t* bytes)
{
    // Skips the sync word and the bit count without checking them.
    const int16_t* bit = serial + 2;
    for (int k = 0; k < kG729FrameBytes; k++) {
        unsigned v = 0;
        // Any word but kBit0 packs as 1, so the zero word that marks an erasure is not preserved
        // in the bytes.
        for (int b = 0; b < 8; b++)
            v = (v << 1) | (*bit++ != kBit0 ? 1u : 0u);
        bytes[k] = static_cast<uint8_t>(v);
    }
}

void g729a_bytes_to_serial(const uint8_t* bytes, int16_t* serial)
{
    serial[0] = kSyncWord;
    serial[1] = kFrameBits;
    int16_t* bit = serial + 2;
    for (int k = 0; k < kG729FrameBytes; k++)
        for (int b = 7; b >= 0; b--)
            *bit++ = ((bytes[k] >> b) & 1) ? kBit1 : kBit0;
}

g729a_encoder* g729a_encoder_create()
{
    // A failed allocation gives the caller null instead of an exception.
    g729a_encoder* enc = new (std::nothrow) g729a_encoder;
    if (enc)
        InitEncoder(enc->coder);
    return enc;
}

void g729a_encoder_free(g729a_encoder* enc)
{
    delete enc;
}

void g729a_encode_frame(g729a_encoder* enc, const int16_t* pcm, uint8_t* out)
{
    // The new samples go straight into the coder's own speech buffer. PreProcess filters them
    // there, and EncodeFrame, which gets no pointer to them, must run after it.
    Word16* speech = enc->coder.old_speech + EncoderState::kNewSpeechOffset;
    for (int i = 0; i < kFrame; i++)
        speech[i] = pcm[i];
    PreProcess(enc->coder, speech, kFrame);
    EncodeFrame(enc->coder, enc->prm);
    g729a_prm_to_serial(enc->prm, enc->serial);
    g729a_serial_to_bytes(enc->serial, out);
}

void g729a_encode(g729a_encoder* enc, const int16_t* pcm, int pcmBytes, uint8_t* out, int* encodedBytes)
{
    *encodedBytes = 0;
    if (pcmBytes <= 0 || pcmBytes % kG729FramePcmBytes != 0)
        return;
    // Lengths are in bytes but pcm advances in samples: 320 bytes make two frames, the second at
    // pcm + 80 and out + 10.
    for (int k = 0; kG729FramePcmBytes * k < pcmBytes; k++)
        g729a_encode_frame(enc, pcm + kFrame * k, out + kG729FrameBytes * k);
    *encodedBytes = pcmBytes / kG729FramePcmBytes * kG729FrameBytes;
}

g729a_decoder* g729a_decoder_create()
{
    g729a_decoder* dec = new (std::nothrow) g729a_decoder;
    if (dec) {
        // The decoder, post-filter and high-pass keep separate memories, and each must be
        // initialised before the first frame.
        InitDecoder(dec->decoder);
        InitPostFilter(dec->postFilter);
        InitHighPass(dec->postProcess);
    }
    return dec;
}

void g729a_decoder_free(g729a_decoder* dec)
{
    delete dec;
}

void g729a_decode_serial(g729a_decoder* dec, const int16_t* serial, int16_t* pcm)
{
    const int16_t* bit = serial + 2;
    // The whole frame is checked before any parameter is read, so a single zero word sets the flag
    // in parm[0]; the parameters are still unpacked.
    Word16 bfi = 0;
    for (int i = 0; i < kFrameBits; i++)
        if (bit[i] == 0)
            bfi = 1;
    dec->parm[0] = bfi;
    for (int i = 0; i < kPrmSize; i++) {
        Word16 v = 0;
        for (int b = 0; b < kParamBits[i]; b++)
            v = static_cast<Word16>((v << 1) | (*bit++ == kBit1 ? 1 : 0));
        dec->parm[i + 1] = v;
    }
    // Replaces the received parity bit with the result of the check, so DecodeFrame sees 1 for a
    // pitch index in error.
    dec->parm[4] = CheckPitchParity(dec->parm[3], dec->parm[4]);

    Word16* synth = dec->synth_buf + kOrder;
    DecodeFrame(dec->decoder, dec->parm, synth, dec->Az_dec, dec->T2);
    // DecodeFrame supplies the coefficients and delays used here. PostProcess has to come last: by
    // then PostFilter has saved its unfiltered history, which the high-pass must not alter.
    PostFilter(dec->postFilter, synth, dec->Az_dec, dec->T2);
    PostProcess(dec->postProcess, synth, kFrame);
    for (int i = 0; i < kFrame; i++)
        pcm[i] = synth[i];
}

void g729a_decode_frame(g729a_decoder* dec, const uint8_t* payload, int16_t* pcm)
{
    int16_t serial[kSerialSize];
    // Unpacking writes kBit0 or kBit1 for each bit, so bytes cannot signal a lost frame; for that,
    // call g729a_decode_serial with a zero bit word.
    g729a_bytes_to_serial(payload, serial);
    g729a_decode_serial(dec, serial, pcm);
}

void g729a_decode(g729a_decoder* dec, const uint8_t* payload, int payloadBytes, int16_t* pcm, int* pcmBytes)
{
    *pcmBytes = 0;
    if (payloadBytes <= 0 || payloadBytes % kG729FrameBytes != 0)
        return;
    for (int k = 0; kG729FrameBytes * k < payloadBytes; k++)
        g729a_decode_frame(dec, payload + kG729FrameBytes * k, pcm + kFrame * k);
    *pcmBytes = payloadBytes / kG729FrameBytes * kG729FramePcmBytes;
}
