#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "codecs/CMediaCodecPool.h"
#include "codecs/CMediaCodecPoolLib.h"
#include "runtime/CQuorCriticalSection.h"

class CQuorDataBlock;

// One loaded wave of the media manager's cache: 16-bit 8 kHz mono PCM padded
// with silence to whole 60 ms blocks, so that it is a whole number of 20 ms
// and of 30 ms packets. Shared by every call and media thread that plays it:
// the samples never change after loading, and the frames encoded once per
// codec are built on first demand under the wave's lock.
//
// Loading, unloading and the user count belong to the SIP server thread;
// GetEncodedFrame may run on any thread.
class CMediaWave {
public:
    static constexpr int kBlockBytes = 960;     // 60 ms

    CMediaWave(const CMediaWave&) = delete;
    CMediaWave& operator=(const CMediaWave&) = delete;
    ~CMediaWave();

    // From the memory image when it is not empty (a WAV image, or else raw
    // PCM), otherwise from the file. Null on failure, with error 206, 207 or
    // 208; error is 0 on success.
    static std::unique_ptr<CMediaWave> Load(const char* fileName, const CQuorDataBlock& memory, int& error);

    const std::uint8_t* GetData() const { return m_data.get(); }
    int GetLength() const { return m_length; }

    // The frame of codec index codec that encodes the PCM at byte position
    // position, and that PCM, which must start a packet of the codec (a
    // multiple of its PCM packet bytes) inside the wave. False, outputs
    // untouched, otherwise and when the codec is not built in. The pointers
    // live as long as the wave.
    bool GetEncodedFrame(int codec, int position, const std::uint8_t*& frame, int& frameBytes,
                         const std::uint8_t*& pcm, int& pcmBytes);

    void MarkForUnload() { m_unloadRequested = true; }
    bool IsUnloadRequested() const { return m_unloadRequested; }
    void AddUser() { ++m_users; }
    // Never below 0: a stray release must not keep a marked wave alive.
    void RemoveUser() { if (m_users > 0) --m_users; }
    int GetUserCount() const { return m_users; }
    // Marked for unloading and nobody plays it any more.
    bool CanFree() const { return m_unloadRequested && m_users == 0; }
    int GetLastError() const { return m_lastError; }

private:
    CMediaWave() = default;
    // The frame array of one codec, made on first demand; null when the
    // codec cannot encode.
    std::atomic<std::uint8_t*>* FrameArray(int codec);

    std::unique_ptr<std::uint8_t[]> m_data;
    int m_length = 0;
    CQuorCriticalSection m_lock;
    CMediaCodecPoolLib m_codecs;
    // Published with release order once complete, so the lock-free fast path
    // sees a whole array and whole frames.
    std::atomic<std::atomic<std::uint8_t*>*> m_frames[kCodecCount] = {};
    int m_frameCount[kCodecCount] = {};
    int m_frameBytes[kCodecCount] = {};
    int m_lastError = 0;
    bool m_unloadRequested = false;
    int m_users = 0;
};
