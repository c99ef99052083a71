#include "media/CWaveFileWriteALL.h"

#include "media/WaveRecordFormat.h"
#include "platform/File.h"

using quor::platform::WriteFileAt;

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
    // One writer per file at a time: two tasks appending to one file would
    // interleave their audio and fight over the size fields.
    quor::platform::CUniqueFd file = quor::platform::OpenFileForExclusiveWrite(fileName);
    if (!file.IsValid())
        return false;
    std::int64_t size = 0;
    if (!quor::platform::GetFileSize(file.Get(), size))
        return false;
    if (size == 0) {
        std::uint8_t header[WaveRecordFormat::kHeaderBytes];
        WaveRecordFormat::BuildHeader(m_format, header);
        if (WriteFileAt(file.Get(), header, sizeof header, 0) != static_cast<std::int64_t>(sizeof header))
            return false;
        m_dataLength = 0;
    } else {
        // The header is read through a second descriptor: this one is write-only.
        quor::platform::CUniqueFd reader = quor::platform::OpenFileForRead(fileName);
        std::uint8_t header[WaveRecordFormat::kHeaderBytes];
        if (!reader.IsValid() || size < WaveRecordFormat::kHeaderBytes ||
            quor::platform::ReadFileAt(reader.Get(), header, sizeof header, 0) !=
                static_cast<std::int64_t>(sizeof header) ||
            !WaveRecordFormat::IsHeaderOf(m_format, header))
            return false;
        m_dataLength = size - WaveRecordFormat::kHeaderBytes;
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
        WriteFileAt(m_file.Get(), bytes.data(), n, WaveRecordFormat::kHeaderBytes + m_dataLength);
    if (written <= 0)
        return;
    m_dataLength += written;
    std::uint8_t riff[4];
    std::uint8_t data[4];
    WaveRecordFormat::PutSizes(m_dataLength, riff, data);
    WriteFileAt(m_file.Get(), riff, 4, WaveRecordFormat::kRiffSizeOffset);
    WriteFileAt(m_file.Get(), data, 4, WaveRecordFormat::kDataSizeOffset);
}

void CWaveFileWriteALL::Close()
{
    m_file.Reset();
    m_dataLength = 0;
}
