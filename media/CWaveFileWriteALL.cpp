#include "media/CWaveFileWriteALL.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "media/WaveRecordFormat.h"

namespace {

// Writes all of it at the offset; the count actually written.
std::int64_t WriteAt(int fd, const std::uint8_t* bytes, std::int64_t n, std::int64_t offset)
{
    std::int64_t done = 0;
    while (done < n) {
        const ssize_t w = ::pwrite(fd, bytes + done, static_cast<std::size_t>(n - done), offset + done);
        if (w <= 0)
            break;
        done += w;
    }
    return done;
}

} // namespace

CWaveFileWriteALL::CWaveFileWriteALL(int type) : m_format(WaveRecordFormat::GetFormat(type)) {}

CWaveFileWriteALL::~CWaveFileWriteALL()
{
    Close();
}

std::unique_ptr<CWaveFileWriteALL> CWaveFileWriteALL::Create(int type)
{
    switch (type) {
    case 1: return std::make_unique<CWaveFileWrite8K2CHPCM>();
    case 2: return std::make_unique<CWaveFileWrite8K1CHG711U>();
    case 3: return std::make_unique<CWaveFileWrite8K2CHG711U>();
    case 4: return std::make_unique<CWaveFileWrite8K1CHG711A>();
    case 5: return std::make_unique<CWaveFileWrite8K2CHG711A>();
    default: return std::make_unique<CWaveFileWrite8K1CHPCM>();
    }
}

int CWaveFileWriteALL::GetType() const
{
    return m_format.type;
}

bool CWaveFileWriteALL::Open(const char* fileName)
{
    Close();
    if (!fileName || !*fileName)
        return false;
    quor::platform::CUniqueFd file(::open(fileName, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!file.IsValid())
        return false;
    // One writer per file at a time: two tasks appending to one file would
    // interleave their audio and fight over the size fields.
    if (::flock(file.Get(), LOCK_EX | LOCK_NB) != 0)
        return false;
    struct stat st {};
    if (::fstat(file.Get(), &st) != 0)
        return false;
    if (st.st_size == 0) {
        std::uint8_t header[WaveRecordFormat::kHeaderBytes];
        WaveRecordFormat::BuildHeader(m_format, header);
        if (WriteAt(file.Get(), header, sizeof header, 0) != static_cast<std::int64_t>(sizeof header))
            return false;
        m_dataLength = 0;
    } else {
        // The header is read through a second descriptor: this one is write-only.
        quor::platform::CUniqueFd reader(::open(fileName, O_RDONLY | O_CLOEXEC));
        std::uint8_t header[WaveRecordFormat::kHeaderBytes];
        if (!reader.IsValid() || st.st_size < WaveRecordFormat::kHeaderBytes ||
            ::pread(reader.Get(), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
            !WaveRecordFormat::IsHeaderOf(m_format, header))
            return false;
        m_dataLength = st.st_size - WaveRecordFormat::kHeaderBytes;
        if (m_dataLength > WaveRecordFormat::kMaxDataBytes)
            return false;
    }
    m_file = std::move(file);
    if (m_format.codecIndex >= 0 && !m_pool)
        CMediaCodecPool::Create(m_pool);
    return true;
}

void CWaveFileWriteALL::WriteLegs(const std::uint8_t* received, const std::uint8_t* sent, int n)
{
    if (!IsOpen())
        return;
    WaveRecordFormat::RenderLegs(m_format, m_pool.get(), received, sent, n, m_scratch);
    Append(m_scratch);
}

void CWaveFileWriteALL::WriteOne(const std::uint8_t* block, int n)
{
    if (!IsOpen())
        return;
    WaveRecordFormat::RenderOne(m_format, m_pool.get(), block, n, m_scratch);
    Append(m_scratch);
}

void CWaveFileWriteALL::Append(const std::vector<std::uint8_t>& bytes)
{
    if (bytes.empty())
        return;
    // Past what the 32-bit size fields can state the audio is not kept: the
    // file stays a valid WAV file of its first 4 GB.
    std::int64_t n = static_cast<std::int64_t>(bytes.size());
    if (m_dataLength + n > WaveRecordFormat::kMaxDataBytes)
        n = WaveRecordFormat::kMaxDataBytes - m_dataLength;
    if (n <= 0)
        return;
    // The header counts only what reached the file, so a full disk leaves a
    // short recording rather than one whose header promises missing audio.
    const std::int64_t written =
        WriteAt(m_file.Get(), bytes.data(), n, WaveRecordFormat::kHeaderBytes + m_dataLength);
    if (written <= 0)
        return;
    m_dataLength += written;
    std::uint8_t riff[4];
    std::uint8_t data[4];
    WaveRecordFormat::PutSizes(m_dataLength, riff, data);
    WriteAt(m_file.Get(), riff, 4, WaveRecordFormat::kRiffSizeOffset);
    WriteAt(m_file.Get(), data, 4, WaveRecordFormat::kDataSizeOffset);
}

void CWaveFileWriteALL::Close()
{
    m_file.Reset();
    m_dataLength = 0;
}
