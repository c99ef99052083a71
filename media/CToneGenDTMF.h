#pragma once
#include <cstdint>

#include "runtime/CQuorRingBuffer.h"

// In-band DTMF: the dual tone of a digit as 16-bit 8 kHz mono PCM, 120 ms
// long, each tone at 63/128 of full scale. Belongs to one call's media thread.
class CToneGenDTMF {
public:
    static constexpr int kToneSamples = 960;                // 120 ms
    static constexpr int kToneBytes = kToneSamples * 2;
    static constexpr int kBufferBytes = 128000;

    CToneGenDTMF();
    CToneGenDTMF(const CToneGenDTMF&) = delete;
    CToneGenDTMF& operator=(const CToneGenDTMF&) = delete;

    // The row and column frequencies (Hz) of event codes 0 to 15 (0-9, *, #,
    // A-D). False, outputs untouched, for flash (16), which has no tone, and
    // for any other code.
    static bool GetFrequencies(int code, int* low, int* high);

    // The kToneSamples samples of the code's tone into out. False, nothing
    // written, for a code without a tone.
    static bool MakeTone(int code, std::int16_t* out);

    // Appends the code's tone to the tone buffer; false for a code without one.
    bool Generate(int code);
    CQuorRingBuffer& GetBuffer() { return m_buffer; }

private:
    CQuorRingBuffer m_buffer;
};
