#include "ai/CQuorMainWebRTC.h"

#include "ai/webrtc_offer.h"
#include "platform/SecureRandom.h"

namespace QuorWebRTC {

CQuorMainWebRTC::CQuorMainWebRTC()
{
    webrtc_new_ice_credentials(m_localUfrag, m_localPassword);
    unsigned char raw[4] = {0, 0, 0, 0};
    quor::platform::SecureRandomBytes(raw, sizeof raw);
    m_ssrc = ((std::uint32_t(raw[0]) << 24) | (std::uint32_t(raw[1]) << 16) | (std::uint32_t(raw[2]) << 8) | raw[3]) &
             0x7fffffffu;
}

void CQuorMainWebRTC::SetOpened(const char* offerAddress, int localPort)
{
    m_offerAddress = offerAddress;
    m_localPort = localPort;
    m_ready = true;
}

bool CQuorMainWebRTC::BuildOffer(CQuorString& offer)
{
    offer.Empty();
    if (!m_ready)
        return false;
    CQuorOfferInputWebRTC input;
    input.address = m_offerAddress;
    input.port = m_localPort;
    input.ssrc = m_ssrc;
    input.ufrag = m_localUfrag;
    input.password = m_localPassword;
    if (!m_fingerprints || !m_fingerprints->GetCertificateFingerprint(input.fingerprint))
        return false;
    return webrtc_build_offer(input, webrtc_next_session_id(), offer);
}

}  // namespace QuorWebRTC
