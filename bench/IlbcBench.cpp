// iLBC encode and decode time per frame over a reference input, in either
// mode. Run as `ilbc_bench [20|30] [input.INP]`: prints the wall time per
// frame of our encoder and of our decoder (enhancer on). Under callgrind,
// `--toggle-collect='ilbc_encode_frame*'` (or decode) counts the instructions
// of the coder alone; the reference coder's counts on F00 are about 977,000
// per encoded and 292,000 per decoded 30 ms frame (556,000 and 189,000 in the
// 20 ms mode).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/IlbcCoder.h"

int main(int argc, char** argv)
{
    const int mode = argc > 1 ? std::atoi(argv[1]) : 30;
    const std::string path = argc > 2 ? argv[2] : std::string(QUOR_SOURCE_DIR) + "/../shared/codecs/ilbc/inputs/F00.INP";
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
