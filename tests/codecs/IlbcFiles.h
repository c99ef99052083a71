#pragma once
// The iLBC reference files beside the project (inputs, the RFC coder's
// bitstreams and decoded outputs of both modes) and the figures the tests
// compare them by.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ilbc_test {

inline std::string DataDir()
{
    return std::string(QUOR_SOURCE_DIR) + "/../shared/codecs/ilbc/";
}

// The whole file; a missing or empty file fails the calling test.
inline std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(bytes.empty()) << "cannot read " << path;
    return bytes;
}

inline std::vector<int16_t> ToSamples(const std::vector<uint8_t>& bytes)
{
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return samples;
}

inline std::vector<int16_t> ReadInput(int file)
{
    return ToSamples(ReadFile(DataDir() + "inputs/F0" + std::to_string(file) + ".INP"));
}

inline std::vector<uint8_t> ReadBits(int file, int mode)
{
    return ReadFile(DataDir() + "goldens/F0" + std::to_string(file) + ".BIT" + std::to_string(mode));
}

inline std::vector<int16_t> ReadOutput(int file, int mode)
{
    return ToSamples(ReadFile(DataDir() + "goldens/F0" + std::to_string(file) + ".OUT" + std::to_string(mode)));
}

// SNR in dB of test against ref over ref[refFrom + i] and test[testFrom + i],
// i < count; identical signals give 200.
inline double Snr(const std::vector<int16_t>& ref, size_t refFrom, const std::vector<int16_t>& test, size_t testFrom,
                  size_t count)
{
    double signal = 0, noise = 0;
    for (size_t i = 0; i < count; i++) {
        double r = ref[refFrom + i];
        double d = r - test[testFrom + i];
        signal += r * r;
        noise += d * d;
    }
    if (noise == 0)
        return 200.0;
    return 10.0 * std::log10(signal / noise);
}

} // namespace ilbc_test
