/*
 * Describes the WAV formats of recordings and turns raw PCM blocks into the bytes each format
 * stores. A type picks a row of the format table, and that row drives both the header builder and
 * the renderers. Rendering copies the input into aligned samples, mixes or interleaves them to the
 * channel count, and then stores them as PCM or G.711. The functions keep no state between calls,
 * so the caller tracks the data length and has the size fields rewritten.
 */
#include "media/WaveRecordFormat.h"

#include <cstring>

#include "codecs/CMediaCodecPool.h"
#include "runtime/CQuorSysUtil.h"

namespace WaveRecordFormat {
namespace {

// GetFormat indexes this table by type, so the rows must stay in the order of the Type values. In
// each row the byte rate is the sample rate times the block size, for stereo PCM 8000 x 4 = 32000.
const Format kFormats[] = {
    {kMonoPcm, 1, 1, 8000, 16000, 2, 16, -1},
    {kStereoPcm, 1, 2, 8000, 32000, 4, 16, -1},
    {kMonoULaw, 7, 1, 8000, 8000, 1, 8, kCodecPCMU},
    {kStereoULaw, 7, 2, 8000, 16000, 2, 8, kCodecPCMU},
    {kMonoALaw, 6, 1, 8000, 8000, 1, 8, kCodecPCMA},
    {kStereoALaw, 6, 2, 8000, 16000, 2, 8, kCodecPCMA},
};

void Put16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The bytes of the header that do not change as audio is written.
void BuildFixed(const Format& f, std::uint8_t* out)
{
    // The letters "size" here and after "data" only hold the place of the two size fields, which
    // PutSizes fills in.
    std::memcpy(out, "RIFFsizeWAVEfmt ", 16);
    Put32(out + 16, 18);
    Put16(out + 20, f.formatTag);
    Put16(out + 22, f.channels);
    Put32(out + 24, f.samplesPerSec);
    Put32(out + 28, f.avgBytesPerSec);
    Put16(out + 32, f.blockAlign);
    Put16(out + 34, f.bitsPerSample);
    Put16(out + 36, 0);
    std::memcpy(out + 38, "datasize", 8);
}

// Little-endian bytes into samples: the blocks come from byte buffers with
// no alignment promise.
std::vector<std::int16_t> ToSamples(const std::uint8_t* bytes, int n)
{
    // The plain copy below relies on a little-endian host, where the stored byte order is already
    // that of the samples.
    std::vector<std::int16_t> s(static_cast<std::size_t>(n / 2));
    if (!s.empty())
        std::memcpy(s.data(), bytes, s.size() * 2);
    return s;
}

void Finish(const Format& f, CMediaCodecPool* pool, const std::vector<std::int16_t>& pcm,
            std::vector<std::uint8_t>& out)
{
    const int bytes = static_cast<int>(pcm.size() * 2);
    if (f.codecIndex < 0) {
        out.resize(static_cast<std::size_t>(bytes));
        if (bytes > 0)
            std::memcpy(out.data(), pcm.data(), static_cast<std::size_t>(bytes));
        return;
    }
    // G.711 codes every sample on its own, so a chunk that is not a whole
    // number of 20 ms packets is coded whole rather than dropped.
    CCodec* codec = pool ? pool->GetCodec(f.codecIndex) : nullptr;
    // Without a codec the result is empty, so a G.711 format stores nothing rather than raw PCM
    // under a G.711 header.
    if (!codec || pcm.empty()) {
        out.clear();
        return;
    }
    // G.711 makes one byte of each 16-bit sample, so the output has as many bytes as there are
    // samples.
    out.resize(pcm.size());
    codec->Encode(pcm.data(), bytes, out.data());
}

} // namespace

const Format& GetFormat(int type)
{
    if (type < 0 || type >= static_cast<int>(std::size(kFormats)))
        return kFormats[kMonoPcm];
    return kFormats[type];
}

void BuildHeader(const Format& format, std::uint8_t out[kHeaderBytes])
{
    BuildFixed(format, out);
    // Must follow BuildFixed, which would overwrite the sizes with its placeholder letters.
    PutSizes(0, out + kRiffSizeOffset, out + kDataSizeOffset);
}

bool IsHeaderOf(const Format& format, const std::uint8_t header[kHeaderBytes])
{
    std::uint8_t expected[kHeaderBytes];
    BuildFixed(format, expected);
    // Compares bytes 0 to 3, 8 to 37 and 38 to 41, stepping over the size fields at 4 and 42.
    return std::memcmp(header, expected, 4) == 0 && std::memcmp(header + 8, expected + 8, 30) == 0 &&
           std::memcmp(header + 38, expected + 38, 4) == 0;
}

void PutSizes(std::int64_t dataBytes, std::uint8_t riffSize[4], std::uint8_t dataSize[4])
{
    // The casts keep only the low 32 bits, so the caller must hold dataBytes to kMaxDataBytes. For
    // 320 bytes of audio the fields read 358 and 320.
    Put32(riffSize, static_cast<std::uint32_t>(dataBytes + kRiffSizeExtra));
    Put32(dataSize, static_cast<std::uint32_t>(dataBytes));
}

void RenderLegs(const Format& format, CMediaCodecPool* pool, const std::uint8_t* received,
                const std::uint8_t* sent, int n, std::vector<std::uint8_t>& out)
{
    out.clear();
    if (!received || !sent || n < 2)
        return;
    const int bytes = n & ~1;
    const std::vector<std::int16_t> a = ToSamples(received, bytes);
    const std::vector<std::int16_t> b = ToSamples(sent, bytes);
    std::vector<std::int16_t> pcm;
    if (format.channels == 1) {
        pcm.resize(a.size());
        CQuorSysUtil::MixPCM16(a.data(), b.data(), bytes, pcm.data());
    } else {
        // Two blocks of 320 bytes hold 160 samples each and interleave to 320 samples: 640 bytes
        // as PCM, 320 as G.711.
        pcm.resize(a.size() * 2);
        CQuorSysUtil::InterleavePCM16(a.data(), b.data(), bytes, pcm.data());
    }
    Finish(format, pool, pcm, out);
}

void RenderOne(const Format& format, CMediaCodecPool* pool, const std::uint8_t* block, int n,
               std::vector<std::uint8_t>& out)
{
    out.clear();
    if (!block || n < 2)
        return;
    const int bytes = n & ~1;
    const std::vector<std::int16_t> a = ToSamples(block, bytes);
    std::vector<std::int16_t> pcm;
    if (format.channels == 1) {
        pcm = a;
    } else {
        pcm.resize(a.size() * 2);
        CQuorSysUtil::InterleavePCM16(a.data(), a.data(), bytes, pcm.data());
    }
    Finish(format, pool, pcm, out);
}

} // namespace WaveRecordFormat
