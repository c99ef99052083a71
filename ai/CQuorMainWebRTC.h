#pragma once
#include <cstdint>

#include "ai/CQuorWebCOMM.h"
#include "ai/webrtc_fingerprint.h"
#include "runtime/CQuorString.h"
#include "runtime/CQuorStringW.h"

namespace QuorWebRTC {

class CQuorLibWebRTC;

// The back-link to the handle, through which the transport's three upward
// calls reach the owner.
class CQuorStatusWebRTC {
public:
    explicit CQuorStatusWebRTC(CQuorLibWebRTC* handle) : m_handle(handle) {}
    virtual ~CQuorStatusWebRTC() = default;

protected:
    // Null once the handle is going: nothing is reported from then on.
    CQuorLibWebRTC* m_handle;
};

// The transport of one AI peer: its local ICE credentials and SSRC, drawn
// when it is made, the socket it opens, the offer, the answer that starts a
// run, and the RTP it protects and sends.
//
// Used by one thread at a time; no lock. Made, opened and offered on the AI
// engine thread; its shift group is shifted in on an AI media thread before
// the answer is accepted, and everything after runs there.
class CQuorMainWebRTC : public CQuorWebCOMM, public CQuorStatusWebRTC {
public:
    static constexpr int kSocketBufferBytes = 16000;

    explicit CQuorMainWebRTC(CQuorLibWebRTC* handle);
    ~CQuorMainWebRTC() override;
    CQuorMainWebRTC(const CQuorMainWebRTC&) = delete;
    CQuorMainWebRTC& operator=(const CQuorMainWebRTC&) = delete;

    // Opens the socket on mediaIp (empty: every address) and port (0: one the
    // system chooses); the offer announces routeIp when set, else mediaIp,
    // else 127.0.0.1. A running transport is reset first (106). False, not
    // ready, with the socket's error number as the last error.
    bool Open(const char* mediaIp, const char* routeIp, int port);
    int GetLastError() const { return m_lastError; }

    // What an opened socket leaves: the IPv4 text the offer announces, the
    // bound (even) port; the transport is ready from then on.
    void SetOpened(const char* offerAddress, int localPort);
    // A socket being (re)opened: not ready until SetOpened again.
    void SetNotReady() { m_ready = false; }
    bool IsReady() const { return m_ready; }

    // Not owned; it must outlive the transport or be replaced first. The
    // DTLS server context of the offering thread supplies it.
    void SetFingerprintSource(CQuorFingerprintSourceWebRTC* source) { m_fingerprints = source; }

    const CQuorString& GetLocalUfrag() const { return m_localUfrag; }
    const CQuorString& GetLocalPassword() const { return m_localPassword; }
    std::uint32_t GetSSRC() const { return m_ssrc; }
    const CQuorString& GetOfferAddress() const { return m_offerAddress; }
    int GetLocalPort() const { return m_localPort; }

    // The offer with a new session id; false (offer emptied) when not ready,
    // without a certificate fingerprint, or when the codec fails.
    bool BuildOffer(CQuorString& offer);

    // Reads the service's answer and starts a new run: 103, the reset of the
    // last run (106 when running), 105, the fingerprint to DTLS and the
    // first binding request. False without an open socket (nothing
    // reported) or for an unreadable answer (104, nothing changed).
    bool AcceptAnswer(const char* answer);

    // One RTP packet of ours: our SSRC is written into a copy, which is
    // protected and sent to the selected address. False (nothing sent)
    // before the keys are out or for a packet shorter than an RTP header.
    bool SendRTP(const unsigned char* packet, int length);
    // One RTP packet of the SIP call, from the pipe: our SSRC is written into
    // the packet itself, which SRTP then copies and protects. Dropped (false)
    // until the DTLS handshake is done; the first packet that passes reports
    // 109 once per run.
    bool PostAudioRTP(unsigned char* packet, int length);
    // One text on the data channel; false while the channel is not open.
    bool SendMessage(const CQuorStringW& text);

    void OnAudioPacket(const unsigned char* packet, int length) override;
    // Decoded RTCP goes no further.
    void OnControlPacket(const unsigned char*, int) override {}
    void OnDataText(const CQuorStringW& text) override;
    void OnStatus(int code, const char* text) override;

private:
    struct Credentials {
        CQuorString ufrag;
        CQuorString password;
    };
    static Credentials NewCredentials();
    CQuorMainWebRTC(CQuorLibWebRTC* handle, Credentials credentials);

    bool m_ready = false;
    CQuorString m_offerAddress;
    int m_localPort = 0;
    std::uint32_t m_ssrc = 0;
    CQuorString m_localUfrag;
    CQuorString m_localPassword;
    CQuorFingerprintSourceWebRTC* m_fingerprints = nullptr;
    int m_lastError = 0;
};

}  // namespace QuorWebRTC
