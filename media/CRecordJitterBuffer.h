#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "runtime/CQuorRingBuffer.h"

// Puts the received audio of a recorded call back in order: frames arrive in
// network order, with jitter, losses and RTP timestamps that wrap at 2^32,
// and leave as a steady stream of 160-byte blocks, one per 10 ms step. The
// depth adapts to the jitter seen; a lost frame is covered by repeating the
// last one a few times. One thread (the call's media thread).
class CRecordJitterBuffer {
public:
    static constexpr int kBlockBytes = 160;
    static constexpr int kMaxFrames = 1000;

    CRecordJitterBuffer();
    CRecordJitterBuffer(const CRecordJitterBuffer&) = delete;
    CRecordJitterBuffer& operator=(const CRecordJitterBuffer&) = delete;

    // A frame as received: marker bit, RTP sequence number and timestamp, and
    // its decoded PCM (copied; bytes may be 0).
    void Push(bool marker, std::uint16_t sequence, std::uint32_t timestamp, const std::int16_t* pcm, int bytes);
    // The next 160 bytes of received audio; false, with nothing written, when
    // the buffer has none to give for this step.
    bool ReadBlock(std::uint8_t out[kBlockBytes]);
    // Moves every held frame, oldest first, into the PCM stream and forgets
    // the last played frame, so that what remains can be read out without
    // waiting for a prefill or repeating anything.
    void PlayOutAll();
    // Back to the empty start state, PCM stream emptied too.
    void Reset();
    // Bytes of PCM ready to be read.
    int GetReadyBytes() const { return m_pcm.GetCount(); }
    // Reads the last, partial block of the stream zero-padded; false when
    // nothing is ready.
    bool ReadLastBlock(std::uint8_t out[kBlockBytes]);

    // State, for tests and reports.
    int GetFramesHeld() const { return m_framesHeld; }
    int GetTargetDepth() const { return m_targetDepth; }
    bool IsPrefilling() const { return m_prefilling; }

    // The 64-bit extension of an RTP timestamp under this buffer's history.
    std::uint64_t ExtendTimestamp(std::uint32_t timestamp);

private:
    struct Frame {
        int sequence = 0;
        std::vector<std::int16_t> pcm;
        std::uint64_t timestamp = 0;
    };

    // Playout state back to its start; the PCM stream and the timestamp
    // history stay.
    void ResetPlayout();
    // Null when this step has nothing to give.
    std::unique_ptr<Frame> Pop();
    void Adapt();
    std::unique_ptr<Frame> TakeOldest();
    std::unique_ptr<Frame> CopyHeld() const;
    void WriteToRing(const Frame& f);

    std::uint64_t m_highest = 0;
    std::uint64_t m_previousOffset = 0;
    std::uint64_t m_currentOffset = 0;
    bool m_wrapped = false;
    CQuorRingBuffer m_pcm;
    std::list<std::unique_ptr<Frame>> m_frames;   // newest first
    bool m_dropping = false;
    int m_dropCount = 1;
    int m_framesHeld = 0;
    int m_targetDepth = 10;
    std::unique_ptr<Frame> m_held;
    int m_repeatCount = 0;
    bool m_prefilling = true;
    bool m_adapting = true;
    int m_concealmentCount = 0;
    int m_popCounter = 0;
};
