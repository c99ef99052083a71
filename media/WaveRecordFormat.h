#pragma once
#include <cstdint>
#include <vector>

class CMediaCodecPool;

// The WAV layout of call recordings: one fixed 46-byte header (an 18-byte
// format block with a zero extra-bytes count) and the audio right after it,
// so the two size fields always sit at offsets 4 and 42.
namespace WaveRecordFormat {

constexpr int kHeaderBytes = 46;
constexpr int kRiffSizeOffset = 4;
constexpr int kDataSizeOffset = 42;
// The RIFF size counts everything after its own field: the header's other
// 38 bytes and the audio.
constexpr int kRiffSizeExtra = kHeaderBytes - 8;
// The largest data length both size fields can still state.
constexpr std::int64_t kMaxDataBytes = 0xFFFFFFFFLL - kRiffSizeExtra;

enum Type : int {
    kMonoPcm = 0,
    kStereoPcm = 1,
    kMonoULaw = 2,
    kStereoULaw = 3,
    kMonoALaw = 4,
    kStereoALaw = 5,
};

struct Format {
    int type;                       // after unknown types were folded into kMonoPcm
    std::uint16_t formatTag;        // 1 PCM, 6 A-law, 7 mu-law
    std::uint16_t channels;
    std::uint32_t samplesPerSec;
    std::uint32_t avgBytesPerSec;
    std::uint16_t blockAlign;
    std::uint16_t bitsPerSample;
    int codecIndex;                 // codec pool index of the encoding, -1 for PCM
};

// The format of a recording type; every unknown type records as mono PCM.
const Format& GetFormat(int type);

// The header as first written. Its size fields already state no audio
// (RIFF size 38, data length 0) rather than holding placeholder bytes, so a
// recording stopped before its first audio, or read while it waits for it,
// is still a valid WAV file.
void BuildHeader(const Format& format, std::uint8_t out[kHeaderBytes]);
// True when the 46 bytes are a header of exactly this format (size fields
// are not looked at).
bool IsHeaderOf(const Format& format, const std::uint8_t header[kHeaderBytes]);
// Both size fields for the data length, as little-endian bytes.
void PutSizes(std::int64_t dataBytes, std::uint8_t riffSize[4], std::uint8_t dataSize[4]);

// Turns the two directions of a recording (n bytes of 16-bit PCM each; an
// odd trailing byte is ignored) into the bytes the format stores: mixed for
// mono, interleaved received-first for stereo, then G.711-coded through the
// pool when the format is. pool may be null for PCM formats. The result
// replaces out's content.
void RenderLegs(const Format& format, CMediaCodecPool* pool, const std::uint8_t* received,
                const std::uint8_t* sent, int n, std::vector<std::uint8_t>& out);
// One block alone: mono as it is, stereo on both channels.
void RenderOne(const Format& format, CMediaCodecPool* pool, const std::uint8_t* block, int n,
               std::vector<std::uint8_t>& out);

} // namespace WaveRecordFormat
