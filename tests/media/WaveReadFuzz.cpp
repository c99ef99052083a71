// Both wave readers over arbitrary bytes: the memory image directly, the file
// reader through a scratch file of this process.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "media/CMediaWave.h"
#include "media/CWaveLoad.h"
#include "runtime/CQuorDataBlock.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20))
        return 0;
    CWaveMemRead image;
    if (image.Parse(data, static_cast<int>(size)) && image.GetLength() > 0) {
        // The samples must lie inside the image.
        if (image.GetData() < data || image.GetData() + image.GetLength() > data + size)
            __builtin_trap();
    }

    static const std::string path = "/tmp/quor-wave-fuzz-" + std::to_string(::getpid()) + ".wav";
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
        int error = 0;
        auto wave = CMediaWave::Load(path.c_str(), CQuorDataBlock(), error);
        if (wave && (wave->GetLength() <= 0 || wave->GetLength() % CMediaWave::kBlockBytes != 0))
            __builtin_trap();
        if (!wave && error != 207 && error != 208)
            __builtin_trap();
    }
    return 0;
}
