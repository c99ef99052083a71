/*
 * Joins STUN, DTLS, SRTP and SCTP on one datagram socket into a WebRTC connection where this side
 * is the DTLS server. OnSocketData sorts each datagram by its first byte and passes it to a layer,
 * and the layers answer through the callbacks below. OnNegotiated stores the remote address and
 * opens the way for DTLS; OnKeysReady then gives SRTP its keys and opens SCTP. Outgoing DTLS and
 * media data leave by SendToRemote. StartRun must come before any datagram is accepted, and Reset
 * takes all stages back to the beginning.
 */
#include "ai/CQuorWebCOMM.h"

#include <cstdio>
#include <cstring>

#include "platform/Ipv4Address.h"
#include "runtime/CQuorString.h"
#include "runtime/CQuorSysUtil.h"
#include "runtime/CQuorThreadUILib.h"

namespace QuorWebRTC {

// The texts are literals, so the pointer stays valid and is never null. Those of 114 and 124 end
// in a colon and a space because StatusOnce appends the reason.
const char* webrtc_status_text(int code)
{
    switch (code) {
    case 101: return "WebRTC: Offer created successfully";
    case 102: return "WebRTC: Failed to create offer";
    case 103: return "WebRTC: Answer accepted successfully";
    case 104: return "WebRTC: Failed to accept answer";
    case 105: return "Communication started WebRTC";
    case 106: return "Communication stopped WebRTC";
    case 107: return "Received WebRTC packet from socket";
    case 108: return "Sent WebRTC packet through socket";
    case 109: return "Posted audio data (RTP) to WebRTC";
    case 110: return "Received STUN packet from socket";
    case 111: return "Sent STUN request";
    case 112: return "Sent STUN response";
    case 113: return "STUN negotiation completed successfully";
    case 114: return "STUN negotiation failed: ";
    case 115: return "Received SRTCP packet";
    case 116: return "Received SRTP packet";
    case 117: return "Client sent DTLS data";
    case 118: return "Server sent DTLS data";
    case 119: return "DTLS handshake started";
    case 120: return "DTLS handshake failed";
    case 121: return "DTLS handshake completed successfully";
    case 122: return "Sent SCTP data packet";
    case 123: return "Received SCTP data packet";
    case 124: return "SCTP encountered an error: ";
    case 125: return "Successfully decoded SRTP packet";
    case 126: return "Failed to decode SRTP packet";
    case 127: return "Successfully encoded RTP packet";
    case 128: return "Failed to encode RTP packet";
    case 129: return "Successfully decoded SRTCP packet";
    case 130: return "Failed to decode SRTCP packet";
    case 131: return "Successfully encoded RTCP packet";
    case 132: return "Failed to encode RTCP packet";
    case 133: return "Set-up timed out: STUN negotiation did not complete";
    case 134: return "Set-up timed out: DTLS handshake did not complete";
    case 135: return "Set-up timed out: SCTP data channel did not open";
    case 136: return "Set-up timed out: no session.created from the service";
    default: return "";
    }
}

void webrtc_report_error(int code, const char* text)
{
    // A caller without a text of its own gets a standard one chosen by code, which is why the
    // failure callbacks pass null.
    if (!text || !text[0]) {
        switch (code) {
        case kErrorDecodeRTP: text = "SRTP decoding failed"; break;
        case kErrorEncodeRTP: text = "SRTP encoding failed"; break;
        case kErrorDecodeRTCP: text = "SRTCP decoding failed"; break;
        case kErrorEncodeRTCP: text = "SRTCP encoding failed"; break;
        case kErrorHandshake: text = "DTLS handshake failed"; break;
        default: text = ""; break;
        }
    }
    const CQuorString thread = CQuorThreadUILib::GetCurrentThreadName();
    char line[2048];
    // snprintf cuts a long text at 2047 characters plus the terminator, so the line cannot
    // overrun.
    std::snprintf(line, sizeof line, "ThreadName: %s, QuorError: %s [%d]", thread.GetBuffer(), text, code);
    CQuorSysUtil::PostWebErrorText(code, line);
}

// Examples: 22, a DTLS handshake record, gives kDtls; 128, an RTP header of version 2 without
// flags, gives kRtp. SRTCP shares the range 128 to 191 and is told from SRTP later by its second
// byte. Values between the ranges, such as 64 to 127, are kOther.
CDatagramKindWebRTC webrtc_classify_datagram(const unsigned char* data, int length)
{
    if (!data || length <= 0)
        return CDatagramKindWebRTC::kOther;
    const unsigned char first = data[0];
    if (first <= 3)
        return CDatagramKindWebRTC::kStun;
    if (first >= 20 && first <= 63)
        return CDatagramKindWebRTC::kDtls;
    if (first >= 128 && first <= 191)
        return CDatagramKindWebRTC::kRtp;
    return CDatagramKindWebRTC::kOther;
}

namespace {

// Room for the largest datagram the socket reads; SRTP works in place.
constexpr int kPacketRoom = QuorSocketWebRTC::CAsyncSocketReadDataIOCP::kBufferSize + 64;

}  // namespace

CQuorWebCOMM::CQuorWebCOMM(const char* localUfrag, const char* localPassword)
    : CQuorLibExSTUN(localUfrag, localPassword)
{
}

CQuorWebCOMM::~CQuorWebCOMM() = default;

// --- the run

void CQuorWebCOMM::StatusOnce(int code, const char* suffix)
{
    // Codes in this range are reported once per run, others each time. The array is indexed by the
    // distance from kStatusFirstOnce, so it needs an element for each code up to and including
    // kStatusLastOnce.
    if (code >= kStatusFirstOnce && code <= kStatusLastOnce) {
        bool& seen = m_once[code - kStatusFirstOnce];
        if (seen)
            return;
        // Marked before OnStatus is called, so the same status raised again inside that callback
        // is not reported twice.
        seen = true;
    }
    if (!suffix) {
        OnStatus(code, webrtc_status_text(code));
        return;
    }
    CQuorString text(webrtc_status_text(code));
    text += suffix;
    // The joined text is a local, so an OnStatus that keeps it must copy it.
    OnStatus(code, text.GetBuffer());
}

void CQuorWebCOMM::StartRun()
{
    m_running = false;
    // Cleared before the start is reported, or a second run would stay silent about whatever the
    // first had already reported.
    for (bool& seen : m_once)
        seen = false;
    StatusOnce(kStatusStarted);
    m_running = true;
    // OnKeysReady hands this to SRTP, since the two DTLS roles send with different keys.
    m_serverRole = true;
    // Set last: after a Reset, OnSocketData drops whatever arrives until the start has been
    // reported.
    m_enabled = true;
}

void CQuorWebCOMM::ResetLayers()
{
    // The SRTP, DTLS and SCTP layers may be absent and are tested wherever they are used; STUN is
    // reached without a test.
    if (QuorWebSRTP::CMainSRTP* srtp = GetMainSRTP())
        srtp->Reset();
    GetSTUN().Reset();
    if (QuorWebDTLS::CMainDTLS* dtls = GetMainDTLS())
        dtls->Reset();
    if (CQuorMainSCTP* sctp = GetMainSCTP())
        sctp->Close();
}

void CQuorWebCOMM::Reset()
{
    // The address and the flags are cleared before the layers are reset, so anything a layer tries
    // to send to the peer while closing is dropped by SendToRemote.
    m_remoteAddress = 0;
    m_remotePort = -1;
    m_iceDone = false;
    m_dtlsDone = false;
    m_dtlsStarted = false;
    m_serverRole = false;
    m_enabled = false;
    ResetLayers();
    // Only a started run reports its stop, so a second Reset is silent. The flag falls before the
    // callback, so a Reset made inside it does not report again.
    if (m_running) {
        m_running = false;
        StatusOnce(kStatusStopped);
    }
}

// --- receiving

void CQuorWebCOMM::OnRecvData(const char* data, int len, const char*, int sourceIPv4, int sourcePort)
{
    // The casts keep the bits: an address with its top bit set, negative as an int, comes through
    // unchanged, and first bytes of 128 and above compare correctly.
    OnSocketData(reinterpret_cast<const unsigned char*>(data), len, static_cast<std::uint32_t>(sourceIPv4),
                 sourcePort);
}

void CQuorWebCOMM::OfferToStun(const unsigned char* data, int length, std::uint32_t address, int port)
{
    // A first byte of 0 to 3 is only a hint, so the message is checked before it is reported or
    // passed on.
    if (!QuorWebSTUN::CMainSTUN::IsMessage(data, length))
        return;
    StatusOnce(kStatusStunReceived);
    GetSTUN().OnMessage(data, length, address, port);
}

void CQuorWebCOMM::OnSocketData(const unsigned char* data, int length, std::uint32_t address, int port)
{
    if (!m_enabled || !data || length <= 0)
        return;
    StatusOnce(kStatusReceived);
    // The first byte tells the protocols apart (RFC 7983), so no datagram is
    // read by a layer that cannot take it.
    const CDatagramKindWebRTC kind = webrtc_classify_datagram(data, length);
    // Handled ahead of the stage checks, because STUN must run before the others and its checks
    // may go on after negotiation.
    if (kind == CDatagramKindWebRTC::kStun) {
        OfferToStun(data, length, address, port);
        return;
    }
    // Until negotiation is done there is no remote address to answer. A DTLS peer repeats
    // handshake messages that get no reply, so dropping an early one only delays it.
    if (!m_iceDone)
        return;
    if (!m_dtlsDone) {
        // Media cannot be read before the handshake has produced the keys, so it is dropped here.
        if (kind != CDatagramKindWebRTC::kDtls)
            return;
        QuorWebDTLS::CMainDTLS* dtls = GetMainDTLS();
        if (!dtls)
            return;
        // The first DTLS datagram makes the session, and the flag keeps later ones from making
        // another. That same datagram then goes on to OnDatagram, so the client's opening message
        // is not lost.
        if (!m_dtlsStarted) {
            StatusOnce(kStatusDtlsStarted);
            m_dtlsStarted = true;
            // Contexts are per thread; without one on this thread no session
            // is made and the handshake never completes.
            dtls->CreateServerSession();
        }
        dtls->OnDatagram(data, length);
        return;
    }
    // After the handshake, DTLS datagrams carry the data channel; their content comes back through
    // OnApplicationData and goes to SCTP.
    if (kind == CDatagramKindWebRTC::kDtls) {
        if (QuorWebDTLS::CMainDTLS* dtls = GetMainDTLS())
            dtls->OnApplicationDatagram(data, length);
        return;
    }
    // The length test guards the copy into the fixed buffer below.
    if (kind != CDatagramKindWebRTC::kRtp || length > kPacketRoom)
        return;
    QuorWebSRTP::CMainSRTP* srtp = GetMainSRTP();
    if (!srtp)
        return;
    // The received bytes are const, so unprotecting in place needs a copy of its own.
    std::uint8_t packet[kPacketRoom];
    std::memcpy(packet, data, static_cast<std::size_t>(length));
    // Drops the top bit, which is the marker in RTP. An RTCP sender report, type 200, gives 72 and
    // goes to RTCP; RTP payload type 111 with the marker set is 239, gives 111 and goes to RTP. A
    // datagram of one byte counts as type 0.
    const int type = length > 1 ? (data[1] & 0x7F) : 0;
    if (type >= 64 && type <= 95) {
        StatusOnce(kStatusSrtcpReceived);
        srtp->UnprotectRTCP(packet, length);
    } else {
        StatusOnce(kStatusSrtpReceived);
        srtp->UnprotectRTP(packet, length);
    }
}

// --- sending

void CQuorWebCOMM::SendToRemote(const void* data, int length)
{
    // A zero address means that nothing has been negotiated; the port is then -1 and must not
    // reach the socket.
    if (m_remoteAddress == 0 || !data || length <= 0)
        return;
    StatusOnce(kStatusSent);
    GetSocket().SendTo(static_cast<const char*>(data), length, m_remoteAddress, m_remotePort);
}

// Takes its target from the caller, because STUN has to send before m_remoteAddress is known.
void CQuorWebCOMM::SendStun(const unsigned char* message, int length, std::uint32_t address, int port)
{
    if (!message || length <= 0)
        return;
    GetSocket().SendTo(reinterpret_cast<const char*>(message), length, address, port);
}

// --- the layers' callbacks

void CQuorWebCOMM::ReportStatus(int code, const char* text)
{
    // Passed straight on, without the once-per-run filter of StatusOnce.
    OnStatus(code, text);
}

void CQuorWebCOMM::SendRequest(const unsigned char* message, int length, std::uint32_t address, int port)
{
    StatusOnce(kStatusStunRequest);
    SendStun(message, length, address, port);
}

void CQuorWebCOMM::SendRequestTo(const unsigned char* message, int length, const char* address, int port)
{
    StatusOnce(kStatusStunRequest);
    std::uint32_t numeric = 0;
    // Only IPv4 text is accepted; for anything else, such as a host name, no request is sent.
    if (!address || !QuorParseIPv4(address, numeric))
        return;
    SendStun(message, length, numeric, port);
}

void CQuorWebCOMM::SendResponse(const unsigned char* message, int length, std::uint32_t address, int port)
{
    StatusOnce(kStatusStunResponse);
    SendStun(message, length, address, port);
}

void CQuorWebCOMM::OnNegotiated(std::uint32_t address, int port)
{
    // The target is stored before m_iceDone opens the gate, so a DTLS answer always finds an
    // address. A later call moves the connection to the new address.
    m_remoteAddress = address;
    m_remotePort = port;
    m_iceDone = true;
    StatusOnce(kStatusStunDone);
}

void CQuorWebCOMM::OnNegotiationFailed(const char* reason)
{
    StatusOnce(kStatusStunFailed, reason ? reason : "");
}

void CQuorWebCOMM::OnKeysReady(const std::uint8_t* keys, int length)
{
    StatusOnce(kStatusDtlsDone);
    // Set before SCTP opens, so that DTLS datagrams answering its first packets already take the
    // application path in OnSocketData.
    m_dtlsDone = true;
    if (QuorWebSRTP::CMainSRTP* srtp = GetMainSRTP())
        srtp->SetKeys(keys, length, m_serverRole);
    if (CQuorMainSCTP* sctp = GetMainSCTP())
        sctp->Open();
}

void CQuorWebCOMM::OnHandshakeFailed()
{
    // The status may be filtered, but the error below is posted on each call; the other failure
    // callbacks work the same way. m_dtlsStarted stays set, so a new session needs a Reset first.
    StatusOnce(kStatusDtlsFailed);
    webrtc_report_error(kErrorHandshake, nullptr);
}

void CQuorWebCOMM::OnClientData(const std::uint8_t* data, int length)
{
    StatusOnce(kStatusDtlsClientData);
    // Both DTLS directions go to the peer; OnClientData and OnServerData differ only in the status
    // they report.
    SendToRemote(data, length);
}

void CQuorWebCOMM::OnServerData(const std::uint8_t* data, int length)
{
    StatusOnce(kStatusDtlsServerData);
    SendToRemote(data, length);
}

void CQuorWebCOMM::OnApplicationData(const std::uint8_t* data, int length)
{
    if (CQuorMainSCTP* sctp = GetMainSCTP())
        sctp->OnConnInput(data, length);
}

void CQuorWebCOMM::OnDecodedRTP(std::uint8_t* packet, int length)
{
    StatusOnce(kStatusRtpDecoded);
    // SRTP works in place on the stack buffer of OnSocketData, so an OnAudioPacket that keeps the
    // packet must copy it.
    OnAudioPacket(packet, length);
}

void CQuorWebCOMM::OnDecodeRTPFailed()
{
    StatusOnce(kStatusRtpDecodeFailed);
    webrtc_report_error(kErrorDecodeRTP, nullptr);
}

void CQuorWebCOMM::OnDecodedRTCP(std::uint8_t* packet, int length)
{
    StatusOnce(kStatusRtcpDecoded);
    OnControlPacket(packet, length);
}

void CQuorWebCOMM::OnDecodeRTCPFailed()
{
    StatusOnce(kStatusRtcpDecodeFailed);
    webrtc_report_error(kErrorDecodeRTCP, nullptr);
}

void CQuorWebCOMM::OnEncodedRTP(std::uint8_t* packet, int length)
{
    StatusOnce(kStatusRtpEncoded);
    // Protected packets go directly to the socket, not through DTLS as SCTP packets do.
    SendToRemote(packet, length);
}

void CQuorWebCOMM::OnEncodeRTPFailed()
{
    StatusOnce(kStatusRtpEncodeFailed);
    webrtc_report_error(kErrorEncodeRTP, nullptr);
}

void CQuorWebCOMM::OnEncodedRTCP(std::uint8_t* packet, int length)
{
    StatusOnce(kStatusRtcpEncoded);
    SendToRemote(packet, length);
}

void CQuorWebCOMM::OnEncodeRTCPFailed()
{
    StatusOnce(kStatusRtcpEncodeFailed);
    webrtc_report_error(kErrorEncodeRTCP, nullptr);
}

void CQuorWebCOMM::SendPacket(const std::uint8_t* packet, int length)
{
    StatusOnce(kStatusSctpSent);
    // SCTP runs inside DTLS, so its packet is encrypted first and reaches the socket only through
    // the DTLS callbacks.
    if (QuorWebDTLS::CMainDTLS* dtls = GetMainDTLS())
        dtls->SendApplicationData(packet, length);
}

void CQuorWebCOMM::OnMessage(const CQuorStringW& text)
{
    StatusOnce(kStatusSctpReceived);
    OnDataText(text);
}

void CQuorWebCOMM::OnError(int code, const char* text)
{
    // A null text becomes an empty suffix here, while webrtc_report_error takes the null itself.
    // The code posted there is the one SCTP gave, not the status code.
    StatusOnce(kStatusSctpError, text ? text : "");
    webrtc_report_error(code, text);
}

}  // namespace QuorWebRTC
