#include "media/CWaveMemWriteALL.h"

#include "media/WaveRecordFormat.h"
#include "runtime/CQuorDataBlock.h"

namespace {

// Room for the image to grow in large steps: a recording appends a chunk at
// a time for as long as the call lasts.
constexpr int kImageGrowStep = 1000000;

} // namespace

CWaveMemWriteALL::CWaveMemWriteALL(int type) : m_format(WaveRecordFormat::GetFormat(type)) {}

CWaveMemWriteALL::~CWaveMemWriteALL()
{
    Close();
}

std::unique_ptr<CWaveMemWriteALL> CWaveMemWriteALL::Create(int type)
{
    switch (type) {
    case 1: return std::make_unique<CWaveMemWrite8K2CHPCM>();
    case 2: return std::make_unique<CWaveMemWrite8K1CHG711U>();
    case 3: return std::make_unique<CWaveMemWrite8K2CHG711U>();
    case 4: return std::make_unique<CWaveMemWrite8K1CHG711A>();
    case 5: return std::make_unique<CWaveMemWrite8K2CHG711A>();
    default: return std::make_unique<CWaveMemWrite8K1CHPCM>();
    }
}

int CWaveMemWriteALL::GetType() const
{
    return m_format.type;
}

bool CWaveMemWriteALL::Open()
{
    m_image.Empty();
    m_image.SetGrowStep(kImageGrowStep);
    std::uint8_t header[WaveRecordFormat::kHeaderBytes];
    WaveRecordFormat::BuildHeader(m_format, header);
    if (!m_image.Append(header, sizeof header))
        return false;
    m_dataLength = 0;
    m_open = true;
    if (m_format.codecIndex >= 0 && !m_pool)
        CMediaCodecPool::Create(m_pool);
    return true;
}

void CWaveMemWriteALL::WriteLegs(const std::uint8_t* received, const std::uint8_t* sent, int n)
{
    if (!m_open)
        return;
    WaveRecordFormat::RenderLegs(m_format, m_pool.get(), received, sent, n, m_scratch);
    Append(m_scratch);
}

void CWaveMemWriteALL::WriteOne(const std::uint8_t* block, int n)
{
    if (!m_open)
        return;
    WaveRecordFormat::RenderOne(m_format, m_pool.get(), block, n, m_scratch);
    Append(m_scratch);
}

void CWaveMemWriteALL::Append(const std::vector<std::uint8_t>& bytes)
{
    if (bytes.empty())
        return;
    // A chunk the buffer cannot take (an image near 2 GB) is left out whole,
    // and the size fields keep describing what the image holds.
    if (!m_image.Append(bytes.data(), static_cast<int>(bytes.size())))
        return;
    m_dataLength += static_cast<int>(bytes.size());
    WaveRecordFormat::PutSizes(m_dataLength, m_image.GetData() + WaveRecordFormat::kRiffSizeOffset,
                               m_image.GetData() + WaveRecordFormat::kDataSizeOffset);
}

void CWaveMemWriteALL::Close()
{
    m_open = false;
    m_image.Free();
    m_dataLength = 0;
}

bool CWaveMemWriteALL::TakeImage(CQuorDataBlock& out)
{
    if (!m_open)
        return false;
    out.Assign(m_image.GetData(), m_image.GetLength(), m_format.type);
    return true;
}
