#pragma once
#include <cstdint>
#include <memory>

#include "media/CRecordJitterBuffer.h"
#include "runtime/CQuorByteBuffer.h"
#include "runtime/CQuorRingBuffer.h"

class CAudioRecvPacketRTP;
class CAudioSendFrameRTP;
class CRecordFileThread;
class CRecordMemThread;

// The two legs of a recording as 160-byte blocks, buffered and handed on in
// chunks of at most the chunk limit (or all at once at the end, without one).
class CRecordCallCache {
public:
    static constexpr int kBlockBytes = 160;

    CRecordCallCache() = default;
    CRecordCallCache(const CRecordCallCache&) = delete;
    CRecordCallCache& operator=(const CRecordCallCache&) = delete;
    // A derived class closes the cache in its own destructor: the hand-off
    // calls WriteLegs, which is gone by the time this one runs.
    virtual ~CRecordCallCache() = default;

    // Receives one hand-off: length bytes of each leg.
    virtual void WriteLegs(const char* received, const char* sent, int length) = 0;

    bool IsCacheOpen() const { return !m_closed; }
    int GetChunkLimit() const { return m_chunkLimit; }

protected:
    // Closes first (handing off what is left); chunkSize -1: no limit,
    // otherwise rounded up to whole blocks.
    void OpenCache(int chunkSize);
    // One block of each leg; hands off first when the block would not fit
    // in the chunk.
    void AppendBlocks(const std::uint8_t* received, const std::uint8_t* sent);
    void HandOff();
    void CloseCache();

private:
    CQuorByteBuffer m_legs[2];   // received, sent
    bool m_closed = true;
    int m_chunkLimit = -1;
};

// The recording part of a call's media: collects the call's received frames
// (through a de-jitter buffer) and sent frames, makes one 160-byte block per
// leg on every 10 ms step, and hands the blocks in chunks to the call's file
// or memory recording task. The call's media object is built elsewhere: it
// runs these operations on its media thread and owns the tasks, which must
// outlive the recording (StopRecord, or this object's destruction).
// Media thread only.
class CRecordCall : public CRecordCallCache {
public:
    CRecordCall() = default;
    ~CRecordCall() override;                        // stops a running recording

    // Starts recording into the tasks (either may be null; the file task
    // gets the audio when both are given). A recording still running is
    // stopped first, its audio going to its own tasks. chunkSize -1 (memory
    // recordings): one hand-off at the stop.
    void StartRecord(CRecordFileThread* fileTask, CRecordMemThread* memTask, int chunkSize);
    // Writes out everything still buffered, hands off the rest and forgets
    // the tasks; the owner closes them afterwards.
    void StopRecord();
    // 1 pauses (nothing is recorded meanwhile, not even silence); any other
    // mode records. Either way the buffered input starts afresh.
    void SetPause(int mode);
    // Frames of one media step, either may be null.
    void OnFrames(CAudioRecvPacketRTP* received, const CAudioSendFrameRTP* sent);
    // The same with the audio already taken out of the records.
    void OnReceivedPcm(bool marker, std::uint16_t sequence, std::uint32_t timestamp, const std::int16_t* pcm,
                       int bytes);
    void OnSentPcm(const std::int16_t* pcm, int bytes);
    // One 10 ms step.
    void OnTick();

    void WriteLegs(const char* received, const char* sent, int length) override;

    bool IsRecording() const { return m_fileTask || m_memTask; }
    int GetPauseMode() const { return m_pauseMode; }

private:
    bool Active() const { return IsRecording() && m_pauseMode != 1 && m_jitter && m_sent; }
    // One block per leg, silence where a leg has none. Returns whether
    // either leg had real audio; a draining step of silence on both is not
    // appended.
    bool Step(bool draining);

    CRecordFileThread* m_fileTask = nullptr;
    CRecordMemThread* m_memTask = nullptr;
    int m_pauseMode = 0;
    std::unique_ptr<CRecordJitterBuffer> m_jitter;
    std::unique_ptr<CQuorRingBuffer> m_sent;
};
