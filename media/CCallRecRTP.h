#pragma once
#include <cstdint>

#include "codecs/CMediaCodecPoolLib.h"
#include "runtime/CQuorCodecList.h"
#include "runtime/CQuorRingBuffer.h"

// The recording-server (SIPREC) forwarder of a call's media. A recorded call
// hands a copy of every packet it receives from its peer and every packet it
// sends to it to its partner, the SIPREC session call, which streams them to
// the recording server on one of two streams: stream 0 what the recorded call
// sends, stream 1 what it receives. A packet in the stream's codec goes out
// as it is; any other is decoded and encoded again, re-framed when the two
// codecs' frames do not line up.
//
// Both calls' forwarders run on the recorded call's media thread: linking
// moves the session call there. No locks.
class CCallRecRTP {
public:
    static constexpr int kStreams = 2;
    static constexpr int kStreamSent = 0;
    static constexpr int kStreamReceived = 1;
    // Mute types of the recorded call: which streams carry silence.
    static constexpr int kMuteNone = -1;
    static constexpr int kMuteReceived = 0;
    static constexpr int kMuteSent = 1;
    static constexpr int kMuteBoth = 2;
    static constexpr int kMaxPacket = 4096;

    CCallRecRTP() = default;
    CCallRecRTP(const CCallRecRTP&) = delete;
    CCallRecRTP& operator=(const CCallRecRTP&) = delete;
    virtual ~CCallRecRTP() = default;

    // Whether the mute type silences the stream (kStreamSent, kStreamReceived).
    static bool IsMuted(int muteType, int stream);
    // Whether frames of the source codec can be encoded whole in the stream
    // codec (every pair but those with iLBC on one side only).
    static bool IsFrameCompatible(int sourceCodec, int streamCodec);
    // The byte of silence of a G.711 codec (0xFF mu-law, 0xD5 A-law); -1 for others.
    static int SilenceByteOf(int codecIndex);

    // Link state: the recorded call forwards, the session call streams.
    void SetForwardToPartner(bool on) { m_forwardToPartner = on; }
    bool IsForwardToPartner() const { return m_forwardToPartner; }
    void SetSessionCall(bool on) { m_isSessionCall = on; }
    bool IsSessionCall() const { return m_isSessionCall; }

    // The session call's remote media of one stream: where it goes and in
    // which codec (the list's first entry). Forwarding starts afresh.
    void SetupStream(int stream, std::uint32_t remoteIPv4, int remotePort, const CQuorCodecList& codecs);
    // StopCallMedia: nothing more is streamed until a stream is set up again.
    void StopForwarding() { m_active = false; }
    bool IsForwardingActive() const { return m_active; }
    // A call reset: numbering, marker and the streams' coder state start afresh.
    void ResetForwarder();

    // The session call's half: one packet of the recorded call (plaintext
    // RTP) in source codec sourceCodec for the stream, as silence when
    // muted. Nothing while forwarding is not active or the stream has no codec.
    void ForwardToStream(int stream, int sourceCodec, bool muted, const std::uint8_t* packet, int length);

    std::uint32_t GetStreamIPv4(int stream) const { return m_streams[Index(stream)].remoteIPv4; }
    int GetStreamPort(int stream) const { return m_streams[Index(stream)].remotePort; }
    int GetStreamCodec(int stream) const;
    int GetRecSequence() const { return m_sequence; }

protected:
    // Slot 0, the recorded call's: a copy of a packet received (direction 0)
    // or sent (1); the call applies its mute type and hands it to its partner.
    virtual void ForwardToPartner(int direction, const char* packet, int length) = 0;
    // Slot 1, the session call's: sends a whole packet to the stream's
    // address through the call's socket (marker countdown, SRTP). The packet
    // buffer may be changed.
    virtual void SendOnStream(int stream, std::uint8_t* packet, int length, std::uint32_t remoteIPv4,
                              int remotePort) = 0;

private:
    struct Stream {
        CQuorCodecList codecs;
        std::uint32_t remoteIPv4 = 0;
        int remotePort = 0;
        CQuorRingBuffer frames;
        CMediaCodecPoolLib coder;
    };
    static int Index(int stream) { return stream == kStreamReceived ? 1 : 0; }
    void Send(Stream& s, int stream, int length);

    int m_sequence = 0;
    bool m_markerPending = false;
    bool m_forwardToPartner = false;
    bool m_isSessionCall = false;
    bool m_active = false;
    Stream m_streams[kStreams];
    std::uint8_t m_out[kMaxPacket] = {};
};
