#pragma once
#include <cstdint>
#include <memory>

#include "media/CMediaPlayWave.h"
#include "runtime/CQuorRingBuffer.h"

class CMediaCodecPoolLib;

// The wave player of a call: turns the 10 ms blocks of its playing list into
// packets of the call's send codec for the call's wave source. The call
// derives from it and implements the last three slots. Everything runs on
// the call's media thread.
class CCallPlayWave : public CMediaPlayWave {
public:
    static constexpr int kMaxFrameBytes = 1280;

    CCallPlayWave();
    ~CCallPlayWave() override;

    // The remote media was set: frames are made for this send codec from now
    // on, and the player sends.
    void SetEncoderCodec(int codecIndex);
    // The call's media stopped: nothing is sent, single waves do not move on.
    void DeactivatePlayer() { m_active = false; }

    bool IsPlayerActive() const { return m_active; }
    int GetEncoderCodecIndex() const { return m_encoderIndex; }
    bool HasEncoder() const { return m_encoder != nullptr; }
    int GetBufferedBytes() const { return m_blocks.GetCount(); }

protected:
    void SendNextEncodedFrame(CPlayWaveItem& item) override;
    void OutputBlockReplace(const std::int16_t* pcm, int bytes) override;
    void OutputBlockMix(const std::int16_t* pcm, int bytes) override;
    void PlayingChanged(bool playing, int mode) override;

    // The call's wave source: an encoded frame of the send codec with the PCM
    // it was made from (replace mode), or a PCM frame to mix into the pipe's
    // audio (mix mode). frameBytes and pcmBytes make one packet.
    virtual void SendWaveEncodedFrame(const std::uint8_t* frame, int frameBytes, const std::int16_t* pcm,
                                      int pcmBytes) = 0;
    virtual void SendWavePcmFrame(const std::int16_t* pcm, int pcmBytes) = 0;
    // Whether what arrives from the caller still goes to the pipe.
    virtual void SetDeliverToPipe(bool deliver) = 0;

private:
    // PCM bytes of one packet of the encoder codec; 0 when there is none.
    int FrameBytes() const;

    CQuorRingBuffer m_blocks;
    std::unique_ptr<CMediaCodecPoolLib> m_encoder;   // while waves play
    int m_encoderIndex = -1;
    bool m_active = false;
};
