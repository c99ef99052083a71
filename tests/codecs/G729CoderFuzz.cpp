// Arbitrary bytes through both directions of G.729 Annex A. As PCM they go
// through a fresh codec's encoder, whose frames its decoder then takes; as
// 11-byte records (a flag byte, then a frame) they go through a fresh
// decoder core, the flag's low bit marking the frame erased. Any input must
// code without a sanitizer report: the plain sums stand where no saturation
// can occur, and the concealment runs from any state a stream can reach.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/CG729Codec.h"
#include "codecs/g729/g729a.h"

namespace {

constexpr size_t kMaxFrames = 24;
constexpr size_t kRecordBytes = 1 + kG729FrameBytes;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t frames = std::min(size / kG729FramePcmBytes, kMaxFrames);
    if (frames > 0) {
        std::vector<int16_t> pcm(frames * 80);
        std::memcpy(pcm.data(), data, frames * kG729FramePcmBytes);
        std::vector<uint8_t> coded(frames * kG729FrameBytes);
        CG729Codec codec;
        codec.Encode(pcm.data(), static_cast<int>(frames * kG729FramePcmBytes), coded.data());
        std::vector<int16_t> back(frames * 80);
        codec.Decode(coded.data(), static_cast<int>(coded.size()), back.data());
    }

    g729a_decoder* dec = g729a_decoder_create();
    if (!dec)
        return 0;
    int16_t serial[82];
    int16_t out[80];
    for (size_t at = 0; at + kRecordBytes <= size && at / kRecordBytes < 4 * kMaxFrames; at += kRecordBytes) {
        g729a_bytes_to_serial(data + at + 1, serial);
        if (data[at] & 1)
            std::memset(serial + 2, 0, 80 * sizeof(int16_t));
        g729a_decode_serial(dec, serial, out);
        if (dec->parm[0] != (data[at] & 1))
            std::abort();
    }
    g729a_decoder_free(dec);
    return 0;
}
