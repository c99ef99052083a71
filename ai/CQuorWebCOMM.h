#pragma once
#include <cstdint>

#include "ai/CMainDTLS.h"
#include "ai/CMainSRTP.h"
#include "ai/CMainSTUN.h"
#include "ai/CQuorMainSCTP.h"
#include "net/QuorSocketWebRTC.h"
#include "runtime/CQuorStringW.h"
#include "runtime/CQuorThreadShiftUI.h"

// The WebRTC transport's composition: one UDP socket shared by STUN, DTLS,
// SRTP and the SCTP data channel, and the demultiplexer between them.
namespace QuorWebRTC {

// Statuses of a transport run. 101 to 106 are reported each time they
// happen, 107 to 132 once per run.
enum : int {
    kStatusAnswerAccepted = 103,
    kStatusAnswerFailed = 104,
    kStatusStarted = 105,
    kStatusStopped = 106,
    kStatusFirstOnce = 107,
    kStatusReceived = 107,
    kStatusSent = 108,
    kStatusRtpPosted = 109,
    kStatusStunReceived = 110,
    kStatusStunRequest = 111,
    kStatusStunResponse = 112,
    kStatusStunDone = 113,
    kStatusStunFailed = 114,
    kStatusSrtcpReceived = 115,
    kStatusSrtpReceived = 116,
    kStatusDtlsClientData = 117,
    kStatusDtlsServerData = 118,
    kStatusDtlsStarted = 119,
    kStatusDtlsFailed = 120,
    kStatusDtlsDone = 121,
    kStatusSctpSent = 122,
    kStatusSctpReceived = 123,
    kStatusSctpError = 124,
    kStatusRtpDecoded = 125,
    kStatusRtpDecodeFailed = 126,
    kStatusRtpEncoded = 127,
    kStatusRtpEncodeFailed = 128,
    kStatusRtcpDecoded = 129,
    kStatusRtcpDecodeFailed = 130,
    kStatusRtcpEncoded = 131,
    kStatusRtcpEncodeFailed = 132,
    kStatusLastOnce = 132,
    // Raised by the peer, not by a run, when its set-up bound expires: the
    // first step that did not complete.
    kStatusSetupIce = 133,
    kStatusSetupDtls = 134,
    kStatusSetupChannel = 135,
    kStatusSetupSession = 136,
};

// The fixed text of a status, 101 to 136; empty for any other number. 114
// and 124 take the reason after their text.
const char* webrtc_status_text(int code);

// Error reports of the transport.
enum : int {
    kErrorDecodeRTP = 251,
    kErrorEncodeRTP = 252,
    kErrorDecodeRTCP = 253,
    kErrorEncodeRTCP = 254,
    kErrorHandshake = 255,
};

// Posts "ThreadName: %s, QuorError: %s [%d]" with the calling thread's name to
// the AI half's error sink; an empty or null text takes the fixed text of
// 251 to 255.
void webrtc_report_error(int code, const char* text);

// What datagram the first byte names (RFC 7983).
enum class CDatagramKindWebRTC { kStun, kDtls, kRtp, kOther };
CDatagramKindWebRTC webrtc_classify_datagram(const unsigned char* data, int length);

// The socket's owner face; the socket object is its member, so it is the
// first of the transport's shift-group members.
class CSocketLibWebRTC : public QuorSocketWebRTC::CQuorSocketLibUDP {
public:
    CSocketLibWebRTC() : m_socket(this) {}
    QuorSocketWebRTC::CQuorSocketMainUDP& GetSocket() { return m_socket; }

private:
    QuorSocketWebRTC::CQuorSocketMainUDP m_socket;
};

// The status face through which the layers' steps are reported.
class CQuorStatusCOMM {
public:
    virtual ~CQuorStatusCOMM() = default;
    virtual void ReportStatus(int code, const char* text) = 0;
};

// A transport is used by one thread at a time and takes no lock. It is made
// and opened on one thread (the AI engine thread) and shifted, with its
// group, to the thread that runs it (an AI media thread): from then on the
// answer, every datagram, the STUN and DTLS timers and every send run there.
// Shifting out resets it there, so that nothing bound to that thread
// outlives the stay.
class CQuorWebCOMM : public CSocketLibWebRTC,
                     public CQuorStatusCOMM,
                     public CQuorLibExSTUN,
                     public QuorWebDTLS::CQuorLibDTLS,
                     public QuorWebSRTP::CQuorLibSRTP,
                     public CQuorSessionSCTP {
public:
    // The local ICE credentials, for the checks.
    CQuorWebCOMM(const char* localUfrag, const char* localPassword);
    ~CQuorWebCOMM() override;

    // Back to a transport that reads nothing: remote address cleared, every
    // layer reset, the SCTP socket closed; 106 when it was running.
    void Reset();

    bool IsRunning() const { return m_running; }
    bool IsEnabled() const { return m_enabled; }
    bool IsIceDone() const { return m_iceDone; }
    bool IsDtlsStarted() const { return m_dtlsStarted; }
    bool IsDtlsDone() const { return m_dtlsDone; }
    std::uint32_t GetRemoteAddress() const { return m_remoteAddress; }
    int GetRemotePort() const { return m_remotePort; }

    // Slots, in this order.
    // The socket's datagram; it goes on to the demultiplexer.
    void OnRecvData(const char* data, int len, const char* sourceIP, int sourceIPv4, int sourcePort) override;
    // The demultiplexer; also how tests feed datagrams without a socket.
    virtual void OnSocketData(const unsigned char* data, int length, std::uint32_t address, int port);
    virtual void OnAudioPacket(const unsigned char* packet, int length) = 0;
    virtual void OnControlPacket(const unsigned char* packet, int length) = 0;
    virtual void OnDataText(const CQuorStringW& text) = 0;
    virtual void OnStatus(int code, const char* text) = 0;

    // --- the layers' callbacks
    void ReportStatus(int code, const char* text) override;

    void SendRequest(const unsigned char* message, int length, std::uint32_t address, int port) override;
    void SendRequestTo(const unsigned char* message, int length, const char* address, int port) override;
    void SendResponse(const unsigned char* message, int length, std::uint32_t address, int port) override;
    void OnNegotiated(std::uint32_t address, int port) override;
    void OnNegotiationFailed(const char* reason) override;

    void OnKeysReady(const std::uint8_t* keys, int length) override;
    void OnHandshakeFailed() override;
    void OnClientData(const std::uint8_t* data, int length) override;
    void OnServerData(const std::uint8_t* data, int length) override;
    void OnApplicationData(const std::uint8_t* data, int length) override;

    void OnDecodedRTP(std::uint8_t* packet, int length) override;
    void OnDecodeRTPFailed() override;
    void OnDecodedRTCP(std::uint8_t* packet, int length) override;
    void OnDecodeRTCPFailed() override;
    void OnEncodedRTP(std::uint8_t* packet, int length) override;
    void OnEncodeRTPFailed() override;
    void OnEncodedRTCP(std::uint8_t* packet, int length) override;
    void OnEncodeRTCPFailed() override;

    void SendPacket(const std::uint8_t* packet, int length) override;
    void OnMessage(const CQuorStringW& text) override;
    void OnError(int code, const char* text) override;

protected:
    // A status of 107 to 132 once per run; 101 to 106 every time.
    void StatusOnce(int code, const char* suffix = nullptr);
    // A new run: flags cleared, 105, running, server role, enabled.
    void StartRun();
    // Hands a datagram to the socket for the selected address (108 once);
    // dropped while there is none or when it cannot be posted.
    void SendToRemote(const void* data, int length);
    // A STUN datagram to a given address (the status is the caller's).
    void SendStun(const unsigned char* message, int length, std::uint32_t address, int port);
    void OfferToStun(const unsigned char* data, int length, std::uint32_t address, int port);
    void ResetLayers();

private:
    // Resets the transport when its group leaves a thread.
    class CShiftHook : public CQuorThreadShiftUI {
    public:
        explicit CShiftHook(CQuorWebCOMM* owner) : m_owner(owner) {}
    protected:
        void OnShiftOut() override { m_owner->Reset(); }
    private:
        CQuorWebCOMM* m_owner;
    };

    bool m_running = false;
    bool m_once[kStatusLastOnce - kStatusFirstOnce + 1] = {};
    std::uint32_t m_remoteAddress = 0;           // network order, 0: none
    int m_remotePort = -1;
    bool m_iceDone = false;
    bool m_dtlsDone = false;
    bool m_dtlsStarted = false;
    bool m_serverRole = false;
    bool m_enabled = false;
    CShiftHook m_shiftHook{this};
};

}  // namespace QuorWebRTC
