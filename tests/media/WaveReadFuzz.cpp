// Both wave readers over arbitrary bytes: the memory image directly, the file
// reader through a scratch file in a folder of this run's own, made under
// TMPDIR (the test points it at its own folder) and removed at exit.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "media/CMediaWave.h"
#include "media/CWaveLoad.h"
#include "runtime/CQuorDataBlock.h"

namespace {

class ScratchFolder {
public:
    ScratchFolder()
    {
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        std::random_device random;
        for (int attempt = 0; attempt < 16 && m_dir.empty(); ++attempt) {
            std::filesystem::path dir = base / ("quor-wave-fuzz-" + std::to_string(random()));
            if (std::filesystem::create_directory(dir, ec))
                m_dir = dir;
        }
        if (!m_dir.empty())
            m_file = (m_dir / "input.wav").string();
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir, ec);
    }
    // Empty when no folder could be made: the file reader is then not fuzzed.
    const std::string& File() const { return m_file; }

private:
    std::filesystem::path m_dir;
    std::string m_file;
};

}  // namespace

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

    static const ScratchFolder scratch;
    const std::string& path = scratch.File();
    if (path.empty())
        return 0;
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
