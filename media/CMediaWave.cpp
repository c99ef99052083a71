/*
 * Loads a wave into padded PCM and hands out its packets in encoded form, encoding each one at
 * most once per codec. GetEncodedFrame checks the position, gets the codec's array from FrameArray
 * and fills the wanted slot if it is empty. Both levels look without the lock first and look again
 * under it, so threads that share a wave contend only while something is still being built.
 */
#include "media/CMediaWave.h"

#include <cstring>
#include <mutex>
#include <new>

#include "media/CWaveLoad.h"
#include "runtime/CQuorDataBlock.h"

CMediaWave::~CMediaWave()
{
    for (int c = 0; c < kCodecCount; ++c) {
        std::atomic<std::uint8_t*>* frames = m_frames[c].load(std::memory_order_acquire);
        if (!frames)
            continue;
        for (int n = 0; n < m_frameCount[c]; ++n)
            delete[] frames[n].load(std::memory_order_relaxed);
        delete[] frames;
    }
}

std::unique_ptr<CMediaWave> CMediaWave::Load(const char* fileName, const CQuorDataBlock& memory, int& error)
{
    CWaveLoad loader;
    if (!loader.Load(fileName, memory)) {
        error = loader.GetError();
        return nullptr;
    }
    const int length = loader.GetLength();
    // Rounds up to whole blocks: 1000 bytes become (1000 + 959) / 960 = 2 blocks, or 1920 bytes,
    // of which the last 920 are zeroed.
    const int padded = (length + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
    std::unique_ptr<CMediaWave> wave(new (std::nothrow) CMediaWave());
    if (wave)
        wave->m_data.reset(new (std::nothrow) std::uint8_t[padded]);
    if (!wave || !wave->m_data) {
        error = 207;
        return nullptr;
    }
    std::memcpy(wave->m_data.get(), loader.GetData(), static_cast<std::size_t>(length));
    std::memset(wave->m_data.get() + length, 0, static_cast<std::size_t>(padded - length));
    wave->m_length = padded;
    error = 0;
    return wave;
}

std::atomic<std::uint8_t*>* CMediaWave::FrameArray(int codec)
{
    std::atomic<std::uint8_t*>* frames = m_frames[codec].load(std::memory_order_acquire);
    if (frames)
        return frames;
    std::lock_guard lock(m_lock);
    // Another thread may have built the array while this one waited for the lock; a second array
    // would leak the first.
    frames = m_frames[codec].load(std::memory_order_relaxed);
    if (frames)
        return frames;
    const int pcmBytes = CMediaCodecPool::GetPcmPacketSize(codec);
    const int frameBytes = m_codecs.GetEncodedSize(codec, pcmBytes);
    if (pcmBytes <= 0 || frameBytes <= 0)
        return nullptr;
    const int count = m_length / pcmBytes;
    frames = new (std::nothrow) std::atomic<std::uint8_t*>[count > 0 ? count : 1];
    if (!frames)
        return nullptr;
    for (int n = 0; n < count; ++n)
        frames[n].store(nullptr, std::memory_order_relaxed);
    // Count and frame size are written before the release store, so a reader that sees the pointer
    // also sees them.
    m_frameCount[codec] = count;
    m_frameBytes[codec] = frameBytes;
    m_frames[codec].store(frames, std::memory_order_release);
    return frames;
}

bool CMediaWave::GetEncodedFrame(int codec, int position, const std::uint8_t*& frame, int& frameBytes,
                                 const std::uint8_t*& pcm, int& pcmBytes)
{
    if (codec < 0 || codec >= kCodecCount || position < 0 || position >= m_length)
        return false;
    const int packet = CMediaCodecPool::GetPcmPacketSize(codec);
    // Frames sit on packet boundaries: with 320-byte packets, position 640 is frame 2 and position
    // 500 is refused.
    if (packet <= 0 || position % packet != 0)
        return false;
    std::atomic<std::uint8_t*>* frames = FrameArray(codec);
    if (!frames)
        return false;
    const int n = position / packet;
    if (n >= m_frameCount[codec])
        return false;

    std::uint8_t* encoded = frames[n].load(std::memory_order_acquire);
    if (!encoded) {
        std::lock_guard lock(m_lock);
        encoded = frames[n].load(std::memory_order_relaxed);
        if (!encoded) {
            // The codec set is not thread-safe; it is only touched here, under the lock.
            std::unique_ptr<std::uint8_t[]> made(new (std::nothrow) std::uint8_t[m_frameBytes[codec]]);
            // On failure the buffer is freed and the slot stays null, so a later request tries
            // again.
            if (!made
                || !m_codecs.Encode(codec, reinterpret_cast<const std::int16_t*>(m_data.get() + position), packet,
                                    made.get()))
                return false;
            encoded = made.release();
            frames[n].store(encoded, std::memory_order_release);
        }
    }
    frame = encoded;
    frameBytes = m_frameBytes[codec];
    pcm = m_data.get() + position;
    pcmBytes = packet;
    return true;
}
