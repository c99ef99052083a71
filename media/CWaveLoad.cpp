#include "media/CWaveLoad.h"

#include <climits>
#include <cstring>
#include <new>

#include "runtime/CQuorDataBlock.h"

namespace {

constexpr int kMemMinLength = 50;
constexpr int kMemDataSearch = 200;     // "data" may start at any of the first 200 positions

// The padded wave must still fit an int.
constexpr std::int64_t kMaxSampleBytes = INT_MAX - 959;

std::uint16_t Le16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Le32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
         | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool IsDataNoCase(const std::uint8_t* p)
{
    static const char kData[] = "data";
    for (int i = 0; i < 4; ++i) {
        int c = p[i];
        if (c >= 'A' && c <= 'Z')
            c += 'a' - 'A';
        if (c != kData[i])
            return false;
    }
    return true;
}

}  // namespace

bool CWaveMemRead::Parse(const std::uint8_t* data, int length)
{
    m_data = nullptr;
    m_length = 0;
    if (!data || length < kMemMinLength)
        return false;
    if (std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        return false;
    if (std::memcmp(data + 12, "fmt ", 4) != 0 && std::memcmp(data + 12, "FMT ", 4) != 0)
        return false;
    // Only tag, channels and rate decide; images with odd byte rates or
    // alignment fields are still played.
    if (Le16(data + 20) != 1 || Le16(data + 22) != 1 || Le32(data + 24) != 8000)
        return false;

    int found = -1;
    for (int pos = 0; pos < kMemDataSearch && pos + 4 <= length; ++pos)
        if (IsDataNoCase(data + pos))
            found = pos;
    if (found <= 0 || found + 8 >= length)
        return false;

    // A length that reaches past the image (an image cut short, or one
    // written by a streaming writer that never went back to fix the size)
    // keeps what the image holds.
    const std::int64_t declared = Le32(data + found + 4);
    const std::int64_t available = length - (found + 8);
    m_data = data + found + 8;
    m_length = static_cast<int>(declared < available ? declared : available);
    return true;
}

int CWaveFileRead::Fail(int error)
{
    Close();
    m_error = error;
    return error;
}

void CWaveFileRead::Close()
{
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    m_data.reset();
    m_length = 0;
}

bool CWaveFileRead::ReadAt(std::int64_t offset, void* buffer, std::size_t n)
{
    if (offset < 0 || offset > m_fileSize || static_cast<std::int64_t>(n) > m_fileSize - offset)
        return false;
    if (::fseeko(m_file, static_cast<off_t>(offset), SEEK_SET) != 0)
        return false;
    return std::fread(buffer, 1, n, m_file) == n;
}

bool CWaveFileRead::Descend(const char id[4], CWaveChunk& chunk)
{
    // Streaming writers may leave the RIFF size too large; the file's own end
    // bounds the walk then.
    std::int64_t end = m_riff.bodyOffset + m_riff.size;
    if (end > m_fileSize)
        end = m_fileSize;
    std::int64_t pos = m_riff.bodyOffset + 4;   // past the form type
    while (pos + 8 <= end) {
        std::uint8_t header[8];
        if (!ReadAt(pos, header, sizeof header))
            return false;
        const std::uint32_t size = Le32(header + 4);
        const std::int64_t body = pos + 8;
        // A chunk that claims more than is left cannot be trusted, nor can
        // anything after it.
        if (static_cast<std::int64_t>(size) > end - body)
            return false;
        if (std::memcmp(header, id, 4) == 0) {
            std::memcpy(chunk.id, header, 4);
            chunk.size = size;
            chunk.bodyOffset = body;
            return true;
        }
        // Odd-sized chunks are followed by one pad byte.
        pos = body + size + (size & 1);
    }
    return false;
}

int CWaveFileRead::Read(const char* fileName)
{
    Close();
    m_error = 0;
    if (!fileName || !*fileName)
        return Fail(206);
    m_file = std::fopen(fileName, "rb");
    if (!m_file)
        return Fail(206);
    if (::fseeko(m_file, 0, SEEK_END) != 0)
        return Fail(207);
    const off_t size = ::ftello(m_file);
    if (size < 0)
        return Fail(207);
    m_fileSize = size;

    std::uint8_t riff[12];
    if (!ReadAt(0, riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        return Fail(207);
    std::memcpy(m_riff.id, riff, 4);
    m_riff.size = Le32(riff + 4);
    m_riff.bodyOffset = 8;
    if (m_riff.size < 4)
        return Fail(207);

    CWaveChunk fmt;
    if (!Descend("fmt ", fmt) || fmt.size < 16)
        return Fail(207);
    std::uint8_t f[16];
    if (!ReadAt(fmt.bodyOffset, f, sizeof f))
        return Fail(207);
    m_format.formatTag = Le16(f);
    m_format.channels = Le16(f + 2);
    m_format.samplesPerSec = Le32(f + 4);
    m_format.avgBytesPerSec = Le32(f + 8);
    m_format.blockAlign = Le16(f + 12);
    m_format.bitsPerSample = Le16(f + 14);
    if (m_format.formatTag != 1 || m_format.channels != 1 || m_format.samplesPerSec != 8000
        || m_format.avgBytesPerSec != 16000 || m_format.blockAlign != 2 || m_format.bitsPerSample != 16)
        return Fail(208);

    if (!Descend("data", m_dataChunk) || m_dataChunk.size == 0 || m_dataChunk.size > kMaxSampleBytes)
        return Fail(207);
    m_data.reset(new (std::nothrow) std::uint8_t[m_dataChunk.size]);
    if (!m_data || !ReadAt(m_dataChunk.bodyOffset, m_data.get(), m_dataChunk.size))
        return Fail(207);
    m_length = static_cast<int>(m_dataChunk.size);
    std::fclose(m_file);
    m_file = nullptr;
    return 0;
}

bool CWaveLoad::Load(const char* fileName, const CQuorDataBlock& memory)
{
    m_data = nullptr;
    m_length = 0;
    m_error = 0;
    m_memRead.reset();
    m_fileRead.reset();

    if (memory.GetLength() > 0) {
        m_memRead = std::make_unique<CWaveMemRead>();
        if (m_memRead->Parse(memory.GetData(), memory.GetLength())) {
            // An image whose "data" chunk is empty has nothing to play.
            if (m_memRead->GetLength() == 0) {
                m_error = 207;
                return false;
            }
            m_data = m_memRead->GetData();
            m_length = m_memRead->GetLength();
        } else {
            m_data = memory.GetData();
            m_length = memory.GetLength();
        }
        if (m_length > kMaxSampleBytes) {
            m_error = 207;
            m_data = nullptr;
            m_length = 0;
            return false;
        }
        return true;
    }

    m_fileRead = std::make_unique<CWaveFileRead>();
    m_error = m_fileRead->Read(fileName);
    if (m_error != 0) {
        m_fileRead.reset();
        return false;
    }
    m_data = m_fileRead->GetData();
    m_length = m_fileRead->GetLength();
    return true;
}
