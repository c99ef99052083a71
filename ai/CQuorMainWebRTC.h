#pragma once
#include <cstdint>

#include "ai/webrtc_fingerprint.h"
#include "runtime/CQuorString.h"

namespace QuorWebRTC {

// The transport of one AI peer, as far as its offer is concerned: the local
// ICE credentials and SSRC drawn when it is made, and the address and port
// that opening its socket leaves behind. The connectivity checks take the
// same credentials from here.
//
// Used by one thread at a time; no lock.
class CQuorMainWebRTC {
public:
    CQuorMainWebRTC();
    CQuorMainWebRTC(const CQuorMainWebRTC&) = delete;
    CQuorMainWebRTC& operator=(const CQuorMainWebRTC&) = delete;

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

private:
    bool m_ready = false;
    CQuorString m_offerAddress;
    int m_localPort = 0;
    std::uint32_t m_ssrc = 0;
    CQuorString m_localUfrag;
    CQuorString m_localPassword;
    CQuorFingerprintSourceWebRTC* m_fingerprints = nullptr;
};

}  // namespace QuorWebRTC
