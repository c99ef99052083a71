/*
 * Cuts the blocks of playing waves into frames of one packet each for the call's send codec. A
 * single wave takes ready encoded frames from the wave itself; in replace mode blocks are buffered
 * and encoded here, and in mix mode they are buffered and leave as PCM. Nothing is sent until
 * SetEncoderCodec has made the player active.
 */
#include "media/CCallPlayWave.h"

#include <cstring>

#include "codecs/CMediaCodecPool.h"
#include "codecs/CMediaCodecPoolLib.h"
#include "media/CMediaWave.h"
#include "media/CMediaWaveEntry.h"

CCallPlayWave::CCallPlayWave() = default;

CCallPlayWave::~CCallPlayWave() = default;

void CCallPlayWave::SetEncoderCodec(int codecIndex)
{
    m_encoderIndex = codecIndex;
    m_active = true;
}

int CCallPlayWave::FrameBytes() const
{
    const int bytes = CMediaCodecPool::GetPcmPacketSize(m_encoderIndex);
    // A frame larger than the fixed stack buffers counts as no frame, which stops all three output
    // paths.
    return bytes > 0 && bytes <= kMaxFrameBytes ? bytes : 0;
}

void CCallPlayWave::SendNextEncodedFrame(CPlayWaveItem& item)
{
    if (!m_active)
        return;
    // Read before AdvanceBlock, so the frame sent belongs to the block being played and not to the
    // next one.
    const int position = item.position;
    if (!AdvanceBlock(item))
        return;
    const int frameBytes = FrameBytes();
    // Only a block that starts a frame sends: with 320-byte frames, position 320 does and position
    // 160 does not.
    if (frameBytes == 0 || position % frameBytes != 0)
        return;
    const std::uint8_t* frame = nullptr;
    const std::uint8_t* pcm = nullptr;
    int encodedBytes = 0;
    int pcmBytes = 0;
    if (!item.entry->wave->GetEncodedFrame(m_encoderIndex, position, frame, encodedBytes, pcm, pcmBytes))
        return;
    if (pcmBytes <= 0 || pcmBytes > kMaxFrameBytes)
        return;
    std::int16_t samples[kMaxFrameBytes / 2];
    // The wave hands out bytes; copying them gives the slot properly aligned samples.
    std::memcpy(samples, pcm, static_cast<std::size_t>(pcmBytes));
    SendWaveEncodedFrame(frame, encodedBytes, samples, pcmBytes);
}

// Buffers a block and hands every whole send frame it completes to send.
// Without a codec to make packets of, the blocks would only pile up, so
// nothing is buffered then.
template <class Send>
static void CutFrames(CQuorRingBuffer& blocks, bool active, int frameBytes, const std::int16_t* pcm, int bytes,
                      Send&& send)
{
    if (!active || bytes <= 0 || frameBytes == 0)
        return;
    blocks.Write(pcm, bytes);
    // A remainder waits for the next block: 160-byte blocks with 320-byte frames send on every
    // second block.
    while (blocks.HasAtLeast(frameBytes)) {
        std::int16_t frame[CCallPlayWave::kMaxFrameBytes / 2];
        blocks.Read(frame, frameBytes);
        send(frame, frameBytes);
    }
}

void CCallPlayWave::OutputBlockReplace(const std::int16_t* pcm, int bytes)
{
    CutFrames(m_blocks, m_active, FrameBytes(), pcm, bytes, [this](std::int16_t* frame, int frameBytes) {
        if (!m_encoder)
            m_encoder = std::make_unique<CMediaCodecPoolLib>();
        std::uint8_t encoded[kMaxFrameBytes];
        const int encodedBytes = m_encoder->GetEncodedSize(m_encoderIndex, frameBytes);
        if (encodedBytes <= 0 || encodedBytes > kMaxFrameBytes
            || !m_encoder->Encode(m_encoderIndex, frame, frameBytes, encoded))
            return;
        SendWaveEncodedFrame(encoded, encodedBytes, frame, frameBytes);
    });
}

void CCallPlayWave::OutputBlockMix(const std::int16_t* pcm, int bytes)
{
    CutFrames(m_blocks, m_active, FrameBytes(), pcm, bytes,
              [this](std::int16_t* frame, int frameBytes) { SendWavePcmFrame(frame, frameBytes); });
}

void CCallPlayWave::PlayingChanged(bool playing, int mode)
{
    // Dropping the encoder here gives the next playback fresh codec state.
    if (!playing)
        m_encoder.reset();
    SetDeliverToPipe(!(playing && mode == kModeReplace));
}
