/*
 * Takes one peer's media from an opened socket to protected audio. Open binds the socket and
 * records the address and port, which BuildOffer combines with the credentials and SSRC drawn at
 * construction. AcceptAnswer then starts a run by giving the remote fingerprint to DTLS and the
 * remote credentials and addresses to STUN. Outgoing RTP is refused until the DTLS handshake is
 * done, and incoming audio, text and status codes go up to the handle while one is set.
 */
#include "ai/CQuorMainWebRTC.h"

#include <cstring>
#include <vector>

#include "ai/CQuorLibWebRTC.h"
#include "ai/webrtc_offer.h"
#include "platform/SecureRandom.h"

namespace QuorWebRTC {

namespace {

constexpr int kRtpHeaderBytes = 12;

// Joins four random bytes, the first one highest, and clears the top bit, so the value stays
// within 0 to 0x7FFFFFFF. Bytes FF 00 00 01 give 0x7F000001.
std::uint32_t NewSSRC()
{
    unsigned char raw[4] = {0, 0, 0, 0};
    quor::platform::SecureRandomBytes(raw, sizeof raw);
    return ((std::uint32_t(raw[0]) << 24) | (std::uint32_t(raw[1]) << 16) | (std::uint32_t(raw[2]) << 8) | raw[3]) &
           0x7fffffffu;
}

}  // namespace

CQuorMainWebRTC::Credentials CQuorMainWebRTC::NewCredentials()
{
    Credentials c;
    webrtc_new_ice_credentials(c.ufrag, c.password);
    return c;
}

// The credentials are drawn before delegating because the CQuorWebCOMM base needs them and is
// built before this class's own members. One draw also keeps the base and the offer on the same
// pair.
CQuorMainWebRTC::CQuorMainWebRTC(CQuorLibWebRTC* handle) : CQuorMainWebRTC(handle, NewCredentials()) {}

CQuorMainWebRTC::CQuorMainWebRTC(CQuorLibWebRTC* handle, Credentials credentials)
    : CQuorWebCOMM(credentials.ufrag.GetBuffer(), credentials.password.GetBuffer()),
      CQuorStatusWebRTC(handle),
      m_ssrc(NewSSRC()),
      m_localUfrag(credentials.ufrag),
      m_localPassword(credentials.password)
{
    Reset();
}

CQuorMainWebRTC::~CQuorMainWebRTC()
{
    // The handle is being destroyed: its slots are gone, so the last reset
    // tells nobody.
    m_handle = nullptr;
    Reset();
}

bool CQuorMainWebRTC::Open(const char* mediaIp, const char* routeIp, int port)
{
    m_ready = false;
    Reset();
    GetSocket().CloseSocket();
    const char* announced = routeIp && routeIp[0] ? routeIp : mediaIp && mediaIp[0] ? mediaIp : "127.0.0.1";
    if (!GetSocket().OpenSocket(mediaIp ? mediaIp : "", port)) {
        m_lastError = GetSocket().GetLastError();
        return false;
    }
    GetSocket().SetBufferSizes(kSocketBufferBytes, kSocketBufferBytes);
    m_lastError = 0;
    // The port is read back from the socket, because a requested port of 0 lets the system choose
    // and the offer must name the real one.
    SetOpened(announced, GetSocket().GetLocalPort());
    return true;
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

bool CQuorMainWebRTC::AcceptAnswer(const char* answer)
{
    if (!m_ready)
        return false;
    CQuorAnswerWebRTC read;
    // Parsing into a local comes before Reset, so an unreadable answer leaves a current run going.
    if (!webrtc_read_answer(answer, read)) {
        StatusOnce(kStatusAnswerFailed);
        return false;
    }
    StatusOnce(kStatusAnswerAccepted);
    Reset();
    StartRun();
    // The fingerprint and the remote side are set before the first binding request, so both are in
    // place when replies and the handshake follow.
    if (QuorWebDTLS::CMainDTLS* dtls = GetMainDTLS())
        dtls->SetRemoteFingerprint(read.fingerprint.GetBuffer());
    QuorWebSTUN::CMainSTUN& stun = GetSTUN();
    stun.Reset();
    stun.SetRemote(read.ufrag.GetBuffer(), read.password.GetBuffer(), read.addresses, read.ports);
    stun.SendBindingRequest(m_localUfrag.GetBuffer(), read.ufrag.GetBuffer());
    return true;
}

bool CQuorMainWebRTC::SendRTP(const unsigned char* packet, int length)
{
    QuorWebSRTP::CMainSRTP* srtp = GetMainSRTP();
    if (!IsDtlsDone() || !srtp || !packet || length < kRtpHeaderBytes)
        return false;
    std::uint8_t copy[QuorSocketWebRTC::CAsyncSocketReadDataIOCP::kBufferSize];
    // A packet that does not fit the buffer is refused whole, never cut short.
    if (length > static_cast<int>(sizeof copy))
        return false;
    std::memcpy(copy, packet, static_cast<std::size_t>(length));
    // Bytes 8 to 11 of an RTP header hold the SSRC, high byte first: 0x12345678 is written as 12
    // 34 56 78. The 12-byte minimum above guarantees that they exist.
    copy[8] = static_cast<std::uint8_t>(m_ssrc >> 24);
    copy[9] = static_cast<std::uint8_t>(m_ssrc >> 16);
    copy[10] = static_cast<std::uint8_t>(m_ssrc >> 8);
    copy[11] = static_cast<std::uint8_t>(m_ssrc);
    srtp->ProtectRTP(copy, length);
    return true;
}

bool CQuorMainWebRTC::PostAudioRTP(unsigned char* packet, int length)
{
    QuorWebSRTP::CMainSRTP* srtp = GetMainSRTP();
    if (!IsDtlsDone() || !srtp || !packet || length < kRtpHeaderBytes)
        return false;
    StatusOnce(kStatusRtpPosted);
    packet[8] = static_cast<unsigned char>(m_ssrc >> 24);
    packet[9] = static_cast<unsigned char>(m_ssrc >> 16);
    packet[10] = static_cast<unsigned char>(m_ssrc >> 8);
    packet[11] = static_cast<unsigned char>(m_ssrc);
    srtp->ProtectRTP(packet, length);
    return true;
}

bool CQuorMainWebRTC::SendMessage(const CQuorStringW& text)
{
    CQuorMainSCTP* sctp = GetMainSCTP();
    return sctp && sctp->SendMessage(text);
}

void CQuorMainWebRTC::OnAudioPacket(const unsigned char* packet, int length)
{
    if (m_handle)
        m_handle->OnAudioRTP(packet, length);
}

void CQuorMainWebRTC::OnDataText(const CQuorStringW& text)
{
    if (m_handle)
        m_handle->OnDataChannelMessage(text);
}

void CQuorMainWebRTC::OnStatus(int code, const char* text)
{
    if (m_handle)
        m_handle->OnStatus(code, text);
}

}  // namespace QuorWebRTC
