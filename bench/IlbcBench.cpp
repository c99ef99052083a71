// iLBC encode and decode time per frame over a reference input, in either
// mode. Run as `ilbc_bench [20|30] [input.INP]`: prints the wall time per
// frame of our encoder and of our decoder (enhancer on).
//
// `ilbc_bench --callgrind [input.INP]` runs itself under callgrind once for
// each mode and direction, counting the instructions of ilbc_encode_frame or
// ilbc_decode_frame alone, and prints them per frame against the reference
// coder's counts on F00: about 977,000 per encoded and 292,000 per decoded
// 30 ms frame, 556,000 and 189,000 in the 20 ms mode.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/IlbcCoder.h"

namespace {

constexpr const char* kValgrind = "/usr/bin/valgrind";

// The instructions that callgrind counted in one function (and what it
// calls) over a run of this program in the mode, -1 when the run failed.
long long CountInstructions(const std::string& self, int mode, const std::string& input, const char* function)
{
    char out[] = "/tmp/ilbc-bench-callgrind-XXXXXX";
    const int fd = mkstemp(out);
    if (fd < 0)
        return -1;
    close(fd);
    const std::string command = std::string(kValgrind) + " -q --tool=callgrind --callgrind-out-file=" + out +
                                " --collect-atstart=no --toggle-collect='" + function + "*' '" + self + "' " +
                                std::to_string(mode) + " '" + input + "' > /dev/null";
    long long total = -1;
    if (std::system(command.c_str()) == 0) {
        std::ifstream result(out);
        for (std::string line; std::getline(result, line);)
            if (line.rfind("summary: ", 0) == 0)
                total = std::atoll(line.c_str() + 9);
    }
    std::remove(out);
    return total;
}

int CallgrindReport(const std::string& input)
{
    struct Pass {
        int mode;
        const char* function;
        const char* what;
        long long reference;
    };
    const Pass passes[] = {
        {30, "ilbc_encode_frame", "encode", 977000}, {30, "ilbc_decode_frame", "decode", 292000},
        {20, "ilbc_encode_frame", "encode", 556000}, {20, "ilbc_decode_frame", "decode", 189000},
    };
    std::vector<char> self(4096);
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n <= 0)
        return 2;
    self[static_cast<size_t>(n)] = '\0';
    std::ifstream in(input, std::ios::binary | std::ios::ate);
    const long long samples = in ? static_cast<long long>(in.tellg()) / 2 : 0;
    int status = 0;
    for (const Pass& p : passes) {
        const long long frames = samples / (p.mode * 8);
        const long long total = CountInstructions(self.data(), p.mode, input, p.function);
        if (total < 0 || frames == 0) {
            std::fprintf(stderr, "callgrind run of %s failed\n", p.function);
            status = 1;
            continue;
        }
        const double perFrame = static_cast<double>(total) / static_cast<double>(frames);
        std::printf("iLBC %d ms %s: %.0f instructions per frame (%lld frames), reference %lld, ratio %.3f\n", p.mode,
                    p.what, perFrame, frames, p.reference, perFrame / static_cast<double>(p.reference));
    }
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string defaultInput = std::string(QUOR_SOURCE_DIR) + "/../shared/codecs/ilbc/inputs/F00.INP";
    if (argc > 1 && std::string(argv[1]) == "--callgrind")
        return CallgrindReport(argc > 2 ? argv[2] : defaultInput);
    const int mode = argc > 1 ? std::atoi(argv[1]) : 30;
    const std::string path = argc > 2 ? argv[2] : defaultInput;
    if (mode != 20 && mode != 30) {
        std::fprintf(stderr, "mode must be 20 or 30\n");
        return 2;
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int blockLen = mode * 8;
    const int frames = static_cast<int>(bytes.size() / 2) / blockLen;
    if (frames == 0) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 2;
    }
    std::vector<float> pcm(static_cast<size_t>(frames) * blockLen);
    for (size_t i = 0; i < pcm.size(); i++)
        pcm[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));

    auto* encoder = new ilbc::IlbcEncoderState;
    auto* decoder = new ilbc::IlbcDecoderState;
    const int frameBytes = ilbc_encoder_init(encoder, mode);
    ilbc_decoder_init(decoder, mode, 1);
    std::vector<uint8_t> bits(static_cast<size_t>(frames) * frameBytes);
    std::vector<float> out(pcm.size());

    const auto t0 = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; f++)
        ilbc_encode_frame(bits.data() + f * frameBytes, pcm.data() + f * blockLen, encoder);
    const auto t1 = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; f++)
        ilbc_decode_frame(out.data() + f * blockLen, bits.data() + f * frameBytes, decoder, 1);
    const auto t2 = std::chrono::steady_clock::now();

    const double enc = std::chrono::duration<double, std::micro>(t1 - t0).count() / frames;
    const double dec = std::chrono::duration<double, std::micro>(t2 - t1).count() / frames;
    std::printf("iLBC %d ms, %d frames: encode %.1f us/frame, decode %.1f us/frame (%.0fx and %.0fx real time)\n",
                mode, frames, enc, dec, mode * 1000.0 / enc, mode * 1000.0 / dec);
    delete encoder;
    delete decoder;
    return 0;
}
