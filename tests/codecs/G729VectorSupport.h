#pragma once
// Reading the standard's test vectors and the reference's intermediate
// values, shared by the G.729 vector tests.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace g729test {

inline const std::string kVectorDir = QUOR_SOURCE_DIR "/../shared/codecs/g729a/vectors/";
inline const std::string kGoldenDir = QUOR_SOURCE_DIR "/../shared/codecs/g729a/goldens/";

constexpr int kSerialWords = 82;
constexpr int kFrameSamples = 80;

// The file as little-endian 16-bit words; ok is false when it cannot be read.
inline std::vector<int16_t> ReadWords(const std::string& path, bool& ok)
{
    std::ifstream in(path, std::ios::binary);
    ok = in.good();
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> words(bytes.size() / 2);
    for (size_t i = 0; i < words.size(); i++)
        words[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    return words;
}

// Frames whose samples equal the reference's; the first one that does not.
struct FrameMatch {
    int matched = 0;
    int total = 0;
    int firstBad = -1;
};

inline FrameMatch CompareFrames(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, int frameWords)
{
    FrameMatch m;
    m.total = static_cast<int>(ref.size()) / frameWords;
    for (int f = 0; f < m.total; f++) {
        bool same = ours.size() >= static_cast<size_t>((f + 1) * frameWords);
        for (int i = 0; same && i < frameWords; i++)
            same = ours[f * frameWords + i] == ref[f * frameWords + i];
        if (same)
            m.matched++;
        else if (m.firstBad < 0)
            m.firstBad = f;
    }
    return m;
}

} // namespace g729test
