#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Helpers shared by the recording tests: a private folder, whole-file reads,
// little-endian fields and the audio a recording of two legs must hold,
// worked out here on its own terms.
namespace recordtest {

using Bytes = std::vector<std::uint8_t>;

class TempDir {
public:
    TempDir()
    {
        char templ[] = "/tmp/quor-record-XXXXXX";
        const char* made = ::mkdtemp(templ);
        m_path = made ? made : "";
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

inline Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::uint32_t Le32(const Bytes& b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

inline std::uint16_t Le16(const Bytes& b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

inline std::vector<std::int16_t> Samples(const Bytes& b)
{
    std::vector<std::int16_t> s(b.size() / 2);
    std::memcpy(s.data(), b.data(), s.size() * 2);
    return s;
}

inline Bytes ToBytes(const std::vector<std::int16_t>& s)
{
    Bytes b(s.size() * 2);
    std::memcpy(b.data(), s.data(), b.size());
    return b;
}

// One leg of test audio: a square-ish wave of its own period and amplitude,
// loud enough that two legs mixed together clip.
inline Bytes Leg(int bytes, int period, int amplitude, int phase = 0)
{
    std::vector<std::int16_t> s(static_cast<std::size_t>(bytes / 2));
    for (std::size_t i = 0; i < s.size(); ++i) {
        const int t = static_cast<int>(i) + phase;
        const int ramp = (t % period) * 2 * amplitude / period - amplitude;
        s[i] = static_cast<std::int16_t>(ramp);
    }
    return ToBytes(s);
}

// What a recording type stores before coding: the legs mixed with clipping
// (mono) or received and sent side by side (stereo), as 16-bit PCM.
inline Bytes ExpectedPcm(bool stereo, const Bytes& received, const Bytes& sent)
{
    const auto a = Samples(received);
    const auto b = Samples(sent);
    std::vector<std::int16_t> out;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (stereo) {
            out.push_back(a[i]);
            out.push_back(b[i]);
        } else {
            out.push_back(static_cast<std::int16_t>(std::clamp(a[i] + b[i], -32768, 32767)));
        }
    }
    return ToBytes(out);
}

struct TypeInfo {
    const char* name;
    int type;              // as given to the recorder
    int storedType;        // what it records as
    std::uint16_t formatTag;
    std::uint16_t channels;
    std::uint32_t avgBytesPerSec;
    std::uint16_t blockAlign;
    std::uint16_t bitsPerSample;
    const char* ffmpegCodec;
    const char* rawFormat;  // ffmpeg's name of the bare coded stream
};

constexpr TypeInfo kTypes[] = {
    {"mono_pcm", 0, 0, 1, 1, 16000, 2, 16, "pcm_s16le", "s16le"},
    {"stereo_pcm", 1, 1, 1, 2, 32000, 4, 16, "pcm_s16le", "s16le"},
    {"mono_ulaw", 2, 2, 7, 1, 8000, 1, 8, "pcm_mulaw", "mulaw"},
    {"stereo_ulaw", 3, 3, 7, 2, 16000, 2, 8, "pcm_mulaw", "mulaw"},
    {"mono_alaw", 4, 4, 6, 1, 8000, 1, 8, "pcm_alaw", "alaw"},
    {"stereo_alaw", 5, 5, 6, 2, 16000, 2, 8, "pcm_alaw", "alaw"},
    {"unknown_6_as_mono_pcm", 6, 0, 1, 1, 16000, 2, 16, "pcm_s16le", "s16le"},
    {"negative_as_mono_pcm", -1, 0, 1, 1, 16000, 2, 16, "pcm_s16le", "s16le"},
};

// Bytes the type stores for n bytes of PCM per leg.
inline std::size_t StoredBytes(const TypeInfo& t, std::size_t n)
{
    return n / 2 * t.channels * (t.bitsPerSample / 8);
}

} // namespace recordtest
