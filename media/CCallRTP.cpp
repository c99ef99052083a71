/*
 * Runs the audio of one call. Received datagrams teach it the peer's address, then go either to
 * digit detection or to the recorder and the pipe. In the other direction, pipe packets, waves,
 * queued PCM, priming, tones and events compete for one RTP stream, sharing m_out and the stream
 * state in m_tx. Hold counters settle who may speak: a source that sends sets the counters of
 * those it displaces, and each of these skips that many of its own frames. ApplyRemoteMedia has to
 * choose a send codec before audio can leave.
 */
#include "media/CCallRTP.h"

#include <cstring>

#include "codecs/CMediaCodecPool.h"
#include "media/CMediaRunnableUI.h"
#include "media/RtpPacket.h"
#include "platform/Ipv4Address.h"
#include "runtime/CQuorDataBlock.h"
#include "runtime/CQuorSysUtil.h"

CCallRTP::CCallRTP() = default;

CCallRTP::~CCallRTP()
{
    // The recording and the pipe go before the members they use; the socket
    // closes in its own layer's destructor, before any slot of ours is gone.
    CloseSocket();
    StopRecord();
    ClosePipe();
    // Without this the partner would keep a pointer to a destroyed call.
    UnlinkRecPartner();
}

// ---------------------------------------------------------------- operations

void CCallRTP::ApplyRemoteMedia(int streamIndex, std::uint32_t remoteIPv4, int remotePort,
                                const CQuorCodecList& codecs, int eventPayloadType, const CMediaCryptoSDES& crypto)
{
    // Applied before the codec list is looked at, so an empty list still changes the crypto but
    // nothing else.
    SetCrypto(crypto);
    int codecIndex = -1;
    int payloadType = -1;
    if (!codecs.GetAt(0, codecIndex, payloadType))
        return;
    if (IsSessionCall()) {
        // A recording-server leg: the stream takes the media, the call's own
        // audio state stays as it is.
        SetupStream(streamIndex, remoteIPv4, remotePort, codecs);
        Start();
        return;
    }

    // Codec state from earlier media must not run on into the new stream, in either direction.
    m_recvCodecs.ResetCodecs();
    m_sendCodecs.ResetCodecs();
    m_remoteCodecs.Copy(codecs);
    m_eventPayloadType = eventPayloadType;
    m_eventPayloadTypeSend = eventPayloadType;
    m_sendCodecIndex = codecIndex;
    m_sendPayloadType = payloadType;
    m_sendCodecCopy.store(codecIndex, std::memory_order_relaxed);
    // The address of the SDP holds until a valid packet arrives: symmetric
    // RTP then sends back to where the peer really sends from (NAT).
    m_remoteIPv4 = remoteIPv4;
    m_remotePort = remotePort;
    m_latched = false;
    m_candidateCount = 0;
    Start();
    SetEncoderCodec(codecIndex);
}

void CCallRTP::StopCallMedia()
{
    StopForwarding();
    DeactivatePlayer();
    Stop();
    // Reset only after forwarding, the player and the media have been told to stop.
    m_recvCodecs.ResetCodecs();
    m_sendCodecs.ResetCodecs();
}

void CCallRTP::SetDetectRFC2833(bool on, bool parseNegotiated)
{
    m_detectRFC2833 = on;
    m_parseNegotiated = parseNegotiated;
    m_recvDTMF.Reset();
}

void CCallRTP::QueuePcm(const CQuorDataChunk& chunk)
{
    if (m_sendCodecIndex < 0)
        return;
    if (chunk.IsLast()) {
        // The last chunk throws away audio still queued and any data of its own, leaving just the
        // closing silence.
        m_pcmQueue.Reset();
        static const std::uint8_t silence[kEndSilenceBytes] = {};
        m_pcmQueue.Write(silence, kEndSilenceBytes);
        return;
    }
    if (chunk.GetLength() > 0)
        m_pcmQueue.Write(chunk.GetData(), chunk.GetLength());
}

void CCallRTP::StepPcmQueue(std::uint64_t counter)
{
    const int frameBytes = GetSendFrameBytes();
    // The counter is measured against the frame size in PCM bytes: with 320-byte frames, 640 sends
    // and 800 does not. A partly filled queue waits for a whole frame.
    if (frameBytes <= 0 || counter % static_cast<std::uint64_t>(frameBytes) != 0 ||
        !m_pcmQueue.HasAtLeast(frameBytes))
        return;
    std::int16_t pcm[CAudioSendFrameRTP::kAreaBytes / 2];
    m_pcmQueue.Read(pcm, frameBytes);
    // Renewed with each queued frame, so the pipe, waves and priming stay back while the queue
    // keeps playing and return by themselves once it runs dry.
    m_pipeHold = kHoldOff;
    m_waveHold = kHoldOff;
    m_primeHold = kHoldOff;
    if (m_frame.FromPcm(&m_sendCodecs, pcm, frameBytes))
        SendFrame(m_frame, true);
}

void CCallRTP::ResetCall(bool attach)
{
    if (attach)
        ResetOnAttach();
    else
        ResetOnDetach();
    // Both attach and detach clear the codec state, detected digits, queued PCM and queued events,
    // so none of it reaches the next use of the object.
    m_recvCodecs.ResetCodecs();
    m_sendCodecs.ResetCodecs();
    m_recvDTMF.Reset();
    m_pcmQueue.Reset();
    ClearEventQueue();
    ResetForwarder();
}

void CCallRTP::LinkRecPartner(CCallRTP* session)
{
    if (!session || session == this)
        return;
    // Old links are dropped on both sides first, which keeps the pairing one to one: if A was
    // linked to B and now takes C, B ends up with no partner.
    UnlinkRecPartner();
    session->UnlinkRecPartner();
    m_recPartner = session;
    session->m_recPartner = this;
    SetForwardToPartner(true);
    session->SetSessionCall(true);
}

void CCallRTP::UnlinkRecPartner()
{
    // Works from either end, as both objects point at each other; forwarding is switched off on
    // both.
    if (CCallRTP* partner = m_recPartner) {
        partner->m_recPartner = nullptr;
        partner->SetForwardToPartner(false);
    }
    m_recPartner = nullptr;
    SetForwardToPartner(false);
}

void CCallRTP::SetMuteVoice(bool listen, bool speak)
{
    // Relaxed order is enough because each flag stands alone and guards no other data.
    m_listenMute.store(listen, std::memory_order_relaxed);
    m_speakMute.store(speak, std::memory_order_relaxed);
}

// ---------------------------------------------------------------- receive

bool CCallRTP::IsKnownPayloadType(int payloadType) const
{
    // The default event type is accepted even when another one was negotiated. The loop below ends
    // when GetAt finds no entry at the next index.
    if (payloadType == CEventRecvDTMF::kDefaultPayloadType || payloadType == m_eventPayloadType)
        return true;
    for (int i = 0;; ++i) {
        int index = -1;
        int type = -1;
        if (!m_remoteCodecs.GetAt(i, index, type))
            return false;
        if (type == payloadType)
            return true;
    }
}

void CCallRTP::Latch(std::uint32_t IPv4, int port, std::uint32_t ssrc)
{
    if (!m_latched) {
        m_remoteIPv4 = IPv4;
        m_remotePort = port;
        m_latched = true;
        m_candidateCount = 0;
        return;
    }
    // A packet from the current peer wipes out the candidate's count, so a rival address has to
    // send its whole run without one in between.
    if (IPv4 == m_remoteIPv4 && port == m_remotePort) {
        m_candidateCount = 0;
        return;
    }
    // Once latched, one datagram from elsewhere (a guessed port, a forged
    // source) must not take the call's audio away; a peer whose NAT binding
    // really moved keeps sending from its new place and is followed there.
    if (m_candidateCount > 0 && IPv4 == m_candidateIPv4 && port == m_candidatePort && ssrc == m_candidateSsrc) {
        // The candidate's first packet has already counted as 1. If kRelatchPackets were 3, the
        // second would only count and the third would move the call there.
        if (++m_candidateCount >= kRelatchPackets) {
            m_remoteIPv4 = IPv4;
            m_remotePort = port;
            m_candidateCount = 0;
        }
        return;
    }
    // A change of address, port or SSRC starts a new candidate from 1.
    m_candidateIPv4 = IPv4;
    m_candidatePort = port;
    m_candidateSsrc = ssrc;
    m_candidateCount = 1;
}

void CCallRTP::OnRecvPacketRTP(const char* packet, int length, const char* sourceIP, int sourcePort)
{
    const auto* data = reinterpret_cast<const std::uint8_t*>(packet);
    rtp_header header{};
    std::uint32_t source = 0;
    // This test governs only the address. A packet that fails it still goes on to the steps below,
    // which make their own checks.
    if (rtp_parse(data, length, &header) == 0 && IsKnownPayloadType(header.payloadType) &&
        QuorParseIPv4(sourceIP, source))
        Latch(source, sourcePort, header.ssrc);

    m_recvDTMF.OnDatagram();
    // Event packets stop here whether or not they complete a digit, so they are never decoded or
    // written to the pipe as audio.
    if (CEventRecvDTMF::IsEventPacket(data, length, m_eventPayloadType, m_parseNegotiated)) {
        int code = -1;
        if (m_recvDTMF.OnEventPacket(data, length, &code))
            PostEvent(CMediaRunnableUI::kDigitDetected, nullptr, code, nullptr, 0, nullptr, 0);
        return;
    }
    if (!m_recv.Fill(&m_recvCodecs, data, length))
        return;
    OnAudioPacket(m_recv);
}

void CCallRTP::OnAudioPacket(CAudioRecvPacketRTP& packet)
{
    // Comes before the mute handling, while the record is not yet marked silent.
    OnFrames(&packet, nullptr);
    // Kept for every call, not only bridged ones: the SIPREC forward of what
    // the call receives needs it, and a call without a pipe is recorded too.
    m_lastRecvCodec.store(packet.GetCodecIndex(), std::memory_order_relaxed);
    if (!m_deliverToPipe)
        return;
    if (!m_speakMute.load(std::memory_order_relaxed)) {
        WritePipe(reinterpret_cast<const char*>(packet.GetPacket()), packet.GetPacketLength());
        return;
    }
    packet.SetSilent(true);
    const int length = packet.GetPacketLength();
    if (length > kMaxPacket)
        return;
    // SetSilent changes only the decoded PCM, not the packet's bytes, so the pipe needs a copy
    // with its payload overwritten.
    std::uint8_t muted[kMaxPacket];
    std::memcpy(muted, packet.GetPacket(), static_cast<std::size_t>(length));
    SilencePayload(muted, length, packet.GetCodecIndex());
    WritePipe(reinterpret_cast<const char*>(muted), length);
}

void CCallRTP::OnCopyPacketRTP(int direction, const char* packet, int length)
{
    ForwardToPartner(direction, packet, length);
}

void CCallRTP::ForwardToPartner(int direction, const char* packet, int length)
{
    // A received packet is labelled with the codec of the latest received audio, a sent one with
    // the send codec. A negative index means no codec is known, and nothing is forwarded.
    const int codec = direction == 0 ? m_lastRecvCodec.load(std::memory_order_relaxed) : m_sendCodecIndex;
    if (codec < 0 || !IsForwardToPartner() || !m_recPartner)
        return;
    const int stream = direction == 0 ? kStreamReceived : kStreamSent;
    m_recPartner->ForwardToStream(stream, codec, IsMuted(m_recMuteType, stream),
                                  reinterpret_cast<const std::uint8_t*>(packet), length);
}

void CCallRTP::SendOnStream(int stream, std::uint8_t* packet, int length, std::uint32_t remoteIPv4, int remotePort)
{
    (void)stream;
    // The stream number is not needed, since all streams leave through this object's one socket.
    SendRTP(reinterpret_cast<char*>(packet), length, static_cast<int>(remoteIPv4), remotePort);
}

void CCallRTP::OnAudioLost()
{
    if (IsSessionCall())
        return;
    CMediaRunnableUI::PostEvent(CMediaRunnableUI::kAudioLost, m_eventCall, 0, nullptr);
}

void CCallRTP::OnSocketErrorRTP(int code, const char* text)
{
    PostEvent(CMediaRunnableUI::kCallMediaError, nullptr, 0, nullptr, code, text, 0);
}

void CCallRTP::PostEvent(int code, void* p1, std::intptr_t p2, CMediaWave* wave, int number, const char* text,
                         int kind)
{
    // The record passes to the event queue with the post; nothing here frees it.
    auto* record = new CMediaRunnableDataUI;
    record->wave = wave;
    record->call = m_eventCall;
    record->number = number;
    if (text)
        record->text = text;
    record->kind = kind;
    CMediaRunnableUI::PostEvent(code, p1, p2, record);
}

// ---------------------------------------------------------------- send

int CCallRTP::GetSendFrameBytes()
{
    // Counts PCM bytes, not encoded ones. The 0 given without a codec keeps StepPcmQueue idle.
    return m_sendCodecIndex >= 0 ? CMediaCodecPool::GetPcmPacketSize(m_sendCodecIndex) : 0;
}

void CCallRTP::SilencePayload(std::uint8_t* packet, int length, int codecIndex)
{
    rtp_header header{};
    if (rtp_parse(packet, length, &header) != 0)
        return;
    std::uint8_t* payload = packet + header.payloadOffset;
    const auto bytes = static_cast<std::size_t>(header.payloadLength);
    if (codecIndex == kCodecPCMU) {
        // 0xFF is the zero level in mu-law and 0xD5 below is its A-law counterpart, so a plain
        // fill of any length is silence and no codec state moves.
        std::memset(payload, 0xFF, bytes);
        return;
    }
    if (codecIndex == kCodecPCMA) {
        std::memset(payload, 0xD5, bytes);
        return;
    }
    // Other codecs: their own coding of zeros, when the payload is whole frames.
    const int pcmBytes = m_sendCodecs.GetPcmSize(codecIndex, header.payloadLength);
    // The size must survive the round trip to PCM and back, or the copy below would take more or
    // fewer bytes than were encoded. The area limit protects both stack buffers.
    if (pcmBytes <= 0 || pcmBytes > CAudioSendFrameRTP::kAreaBytes ||
        m_sendCodecs.GetEncodedSize(codecIndex, pcmBytes) != header.payloadLength)
        return;
    std::int16_t zeros[CAudioSendFrameRTP::kAreaBytes / 2] = {};
    std::uint8_t coded[CAudioSendFrameRTP::kAreaBytes];
    if (m_sendCodecs.Encode(codecIndex, zeros, pcmBytes, coded))
        std::memcpy(payload, coded, bytes);
}

void CCallRTP::SendAudioOut(int length, int codecIndex)
{
    // Muting happens after the header is written, so sequence and timestamp run on as usual. Only
    // m_out is overwritten; the frame handed to the recorder keeps its audio.
    if (m_listenMute.load(std::memory_order_relaxed))
        SilencePayload(m_out, length, codecIndex);
    SendRTP(reinterpret_cast<char*>(m_out), length, static_cast<int>(m_remoteIPv4), m_remotePort);
}

void CCallRTP::SendFrame(CAudioSendFrameRTP& frame, bool feedRecorder)
{
    if (m_sendCodecIndex < 0)
        return;
    const int length = frame.Build(m_tx, m_sendCodecIndex, m_sendPayloadType, m_out, kMaxPacket);
    // A failed Build has not touched the stream, so skipping the frame leaves no gap in the
    // sequence numbers.
    if (length < 0)
        return;
    // A whole packet keeps the codec it came with, which may differ from the send codec, and
    // silence has to be coded to match.
    const int codec = frame.IsWholePacket() ? frame.GetPacket().GetCodecIndex() : m_sendCodecIndex;
    SendAudioOut(length, codec);
    if (feedRecorder)
        OnFrames(nullptr, &frame);
}

void CCallRTP::OnPipeMessage(const char* data, int len)
{
    if (!m_frame.FromPipePacket(&m_sendCodecs, reinterpret_cast<const std::uint8_t*>(data), len))
        return;   // not RTP, or a payload type without a codec: nothing to send
    // With a hold of 2, two valid messages are withheld and the third is sent. Messages refused
    // above do not use up the count.
    if (m_pipeHold > 0) {
        --m_pipeHold;
        // The buffer exists only after a wave has been mixed; withheld pipe audio then waits there
        // for SendWavePcmFrame.
        if (m_mix && m_frame.GetPcmLength() > 0)
            m_mix->Write(m_frame.GetPcm(), m_frame.GetPcmLength());
        return;
    }
    // Once the pipe is heard again, waves and priming may cut in at once. Dropping the mix buffer
    // keeps old pipe audio out of the next wave.
    m_waveHold = 0;
    m_primeHold = 0;
    m_mix.reset();
    SendFrame(m_frame, true);
}

void CCallRTP::SendWaveEncodedFrame(const std::uint8_t* frame, int frameBytes, const std::int16_t* pcm,
                                    int pcmBytes)
{
    if (m_waveHold >= 1) {
        --m_waveHold;
        return;
    }
    // Set before the checks below, so a wave keeps the pipe back even when its frame cannot be
    // sent.
    m_pipeHold = kHoldOff;
    m_primeHold = kHoldOff;
    if (m_sendCodecIndex < 0 || frameBytes <= 0 || frameBytes + kRtpHeaderBytes > kMaxPacket)
        return;
    // The wave's own frame, encoded once for every call that plays it.
    m_tx.WriteAudioHeaderPending(m_sendPayloadType, m_sendCodecIndex, frameBytes, m_out);
    std::memcpy(m_out + kRtpHeaderBytes, frame, static_cast<std::size_t>(frameBytes));
    SendAudioOut(kRtpHeaderBytes + frameBytes, m_sendCodecIndex);
    // This path bypasses m_frame, so the PCM behind the encoded frame is passed on separately.
    OnSentPcm(pcm, pcmBytes);
}

void CCallRTP::SendWavePcmFrame(const std::int16_t* pcm, int pcmBytes)
{
    if (m_waveHold >= 1) {
        --m_waveHold;
        return;
    }
    m_pipeHold = kHoldOff;
    m_primeHold = kHoldOff;
    if (!m_mix)
        m_mix = std::make_unique<CQuorRingBuffer>();
    if (pcmBytes <= 0 || pcmBytes > CAudioSendFrameRTP::kAreaBytes)
        return;
    std::int16_t mixed[CAudioSendFrameRTP::kAreaBytes / 2];
    // Pipe audio is mixed only in full frames: with 160 bytes waiting and 320 needed, the wave
    // goes out alone and the 160 stay for a later frame.
    if (m_mix->HasAtLeast(pcmBytes)) {
        std::int16_t other[CAudioSendFrameRTP::kAreaBytes / 2];
        m_mix->Read(other, pcmBytes);
        CQuorSysUtil::MixPCM16(pcm, other, pcmBytes, mixed);
    } else {
        std::memcpy(mixed, pcm, static_cast<std::size_t>(pcmBytes));
    }
    if (m_frame.FromPcm(&m_sendCodecs, mixed, pcmBytes))
        SendFrame(m_frame, true);
}

void CCallRTP::SendPrimingFrame(const std::int16_t* pcm, int bytes)
{
    if (m_primeHold > 0) {
        --m_primeHold;
        return;
    }
    // Priming gives way to waves immediately but holds back the pipe.
    m_waveHold = 0;
    m_pipeHold = kHoldOff;
    // The explicit marker leaves the stream's pending one unused, so the first ordinary audio
    // packet still carries it. The recorder is not fed.
    if (m_frame.FromPcmWithMarker(&m_sendCodecs, pcm, bytes, true))
        SendFrame(m_frame, false);
}

void CCallRTP::SendEventPacket(const std::uint8_t* packet, int length)
{
    m_pipeHold = kHoldOff;
    m_waveHold = kHoldOff;
    m_primeHold = kHoldOff;
    if (length <= 0 || length > kMaxPacket)
        return;
    // SendRTP may set the marker bit in the buffer it is given, so it gets a copy and the caller's
    // packet stays unchanged.
    std::memcpy(m_out, packet, static_cast<std::size_t>(length));
    // An event is no voice: listen mute leaves it as it is.
    SendRTP(reinterpret_cast<char*>(m_out), length, static_cast<int>(m_remoteIPv4), m_remotePort);
}

void CCallRTP::SendToneFrame(const std::int16_t* pcm, int bytes)
{
    // The pipe has a hold of its own length here; waves and priming get the usual one. Like
    // priming, tones are not fed to the recorder.
    m_pipeHold = kToneHoldOff;
    m_waveHold = kHoldOff;
    m_primeHold = kHoldOff;
    if (m_frame.FromPcm(&m_sendCodecs, pcm, bytes))
        SendFrame(m_frame, false);
}

// ---------------------------------------------------------------- waves

void CCallRTP::ReportWaveRemoved(CMediaWave* wave)
{
    PostEvent(CMediaRunnableUI::kPlayWaveDone, nullptr, 0, wave, 0, nullptr, 0);
}

void CCallRTP::ReportWaveWrapped(CMediaWave* wave)
{
    PostEvent(CMediaRunnableUI::kWaveWrapped, nullptr, 0, wave, 0, nullptr, 0);
}

void CCallRTP::ReportWaveStopped(CMediaWave* wave)
{
    // Here the wave itself is the event's first argument and no record goes along, so the event
    // does not name the call, unlike the two reports above.
    CMediaRunnableUI::PostEvent(CMediaRunnableUI::kWaveReleased, wave, 0, nullptr);
}
