#include "media/CRecordCall.h"

#include <cstring>

#include "media/CAudioRecvPacketRTP.h"
#include "media/CAudioSendFrameRTP.h"
#include "media/CRecordFileThread.h"
#include "media/CRecordMemThread.h"
#include "runtime/CQuorSysUtil.h"

namespace {

// Memory recordings hand off once, at the stop, so their legs grow in
// large steps.
constexpr int kUnlimitedGrowStep = 1000000;

} // namespace

void CRecordCallCache::OpenCache(int chunkSize)
{
    CloseCache();
    if (chunkSize == -1) {
        m_chunkLimit = -1;
        for (auto& leg : m_legs)
            leg.SetGrowStep(kUnlimitedGrowStep);
    } else {
        // A chunk below one block would hand off every block; no chunk is
        // smaller than one.
        const int size = chunkSize < kBlockBytes ? kBlockBytes : chunkSize;
        m_chunkLimit = CQuorSysUtil::RoundUpToMultiple(size, kBlockBytes);
        const int step = CQuorSysUtil::RoundUpToMultiple(size / 2, kBlockBytes);
        for (auto& leg : m_legs)
            leg.SetGrowStep(step);
    }
    m_closed = false;
}

void CRecordCallCache::AppendBlocks(const std::uint8_t* received, const std::uint8_t* sent)
{
    if (m_closed)
        return;
    if (m_chunkLimit != -1 && m_legs[0].GetLength() + kBlockBytes > m_chunkLimit) {
        HandOff();
        m_legs[0].Empty();
        m_legs[1].Empty();
    }
    m_legs[0].Append(received, kBlockBytes);
    m_legs[1].Append(sent, kBlockBytes);
}

void CRecordCallCache::HandOff()
{
    if (m_legs[0].GetLength() > 0)
        WriteLegs(reinterpret_cast<const char*>(m_legs[0].GetData()), reinterpret_cast<const char*>(m_legs[1].GetData()),
                  m_legs[0].GetLength());
}

void CRecordCallCache::CloseCache()
{
    if (m_closed)
        return;
    HandOff();
    m_legs[0].Free();
    m_legs[1].Free();
    m_closed = true;
}

CRecordCall::~CRecordCall()
{
    StopRecord();
}

void CRecordCall::StartRecord(CRecordFileThread* fileTask, CRecordMemThread* memTask, int chunkSize)
{
    // Audio of an earlier recording belongs to that recording's tasks.
    if (IsRecording())
        StopRecord();
    m_pauseMode = 0;
    m_fileTask = fileTask;
    m_memTask = memTask;
    m_jitter = std::make_unique<CRecordJitterBuffer>();
    m_sent = std::make_unique<CQuorRingBuffer>();
    OpenCache(chunkSize);
}

bool CRecordCall::Step(bool draining)
{
    std::uint8_t received[kBlockBytes];
    std::uint8_t sent[kBlockBytes];
    // While draining, a leg's last partial block goes in padded with
    // silence at its own step, so the legs stay in step with each other.
    bool real = m_jitter->ReadBlock(received) || (draining && m_jitter->ReadLastBlock(received));
    if (!real)
        std::memset(received, 0, sizeof received);
    if (m_sent->HasAtLeast(kBlockBytes) || (draining && !m_sent->IsEmpty())) {
        std::memset(sent, 0, sizeof sent);
        m_sent->Read(sent, kBlockBytes);
        real = true;
    } else {
        std::memset(sent, 0, sizeof sent);
    }
    if (real || !draining)
        AppendBlocks(received, sent);
    return real;
}

void CRecordCall::StopRecord()
{
    if (Active()) {
        // Everything the call already gave is recorded: frames still waiting
        // for the prefill or for their turn are played out rather than
        // dropped, and no frame is repeated to cover the end.
        m_jitter->PlayOutAll();
        while (Step(true)) {
        }
    }
    CloseCache();
    m_jitter.reset();
    m_sent.reset();
    m_fileTask = nullptr;
    m_memTask = nullptr;
}

void CRecordCall::SetPause(int mode)
{
    m_pauseMode = mode;
    if (m_jitter)
        m_jitter->Reset();
    if (m_sent)
        m_sent->Reset();
}

void CRecordCall::OnFrames(CAudioRecvPacketRTP* received, const CAudioSendFrameRTP* sent)
{
    if (!Active())
        return;
    if (received && received->IsFilled()) {
        int bytes = 0;
        const std::int16_t* pcm = received->GetDecodedPcm(&bytes);
        OnReceivedPcm(received->GetMarker(), received->GetSequence(), received->GetTimestamp(), pcm, bytes);
    }
    if (sent)
        OnSentPcm(sent->GetPcm(), sent->GetPcmLength());
}

void CRecordCall::OnReceivedPcm(bool marker, std::uint16_t sequence, std::uint32_t timestamp,
                                const std::int16_t* pcm, int bytes)
{
    if (Active())
        m_jitter->Push(marker, sequence, timestamp, pcm, bytes);
}

void CRecordCall::OnSentPcm(const std::int16_t* pcm, int bytes)
{
    // Whole samples only, so the leg never slips half a sample.
    if (Active() && pcm && bytes >= 2)
        m_sent->Write(pcm, bytes & ~1);
}

void CRecordCall::OnTick()
{
    if (Active())
        Step(false);
}

void CRecordCall::WriteLegs(const char* received, const char* sent, int length)
{
    if (m_fileTask)
        m_fileTask->WriteLegs(received, sent, length);
    else if (m_memTask)
        m_memTask->WriteLegs(received, sent, length);
}
