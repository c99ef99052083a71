/*
 * Turns SRTP and SRTCP into plain packets and plain RTP into SRTP, with two libsrtp sessions keyed
 * from the DTLS export. SetKeys stores the key material for both directions, the first packet in a
 * direction opens its session through Open, and Reset closes both. An open session keeps its keys,
 * so new ones take effect only after a Reset followed by SetKeys. Each packet call ends in one
 * owner callback, for success or for failure.
 */
#include "ai/CMainSRTP.h"

#include <srtp2/srtp.h>

#include <cstdlib>
#include <cstring>

namespace QuorWebSRTP {

namespace {

constexpr int kKeyBytes = 16;
constexpr int kSaltBytes = 14;
constexpr int kExportBytes = 2 * (kKeyBytes + kSaltBytes);
constexpr unsigned long kReplayWindow = 128;

}  // namespace

CQuorLibSRTP::CQuorLibSRTP() : m_mainSRTP(std::make_unique<CMainSRTP>(this)) {}

CQuorLibSRTP::~CQuorLibSRTP() = default;

void CQuorLibSRTP::DeleteMainSRTP()
{
    m_mainSRTP.reset();
}

CRtpToSrtp::~CRtpToSrtp()
{
    std::free(m_buffer);
}

CMainSRTP::~CMainSRTP()
{
    Reset();
}

bool CMainSRTP::SetKeys(const std::uint8_t* keys, int length, bool serverRole)
{
    if (!keys || length != kExportBytes)
        return false;
    std::uint8_t client[kKeyMaterialBytes], server[kKeyMaterialBytes];
    // Offsets in the 60 bytes: client key 0, server key 16, client salt 32, server salt 46.
    // libsrtp wants a key directly followed by its salt, so the parts are joined into 30-byte
    // blocks.
    std::memcpy(client, keys, kKeyBytes);
    std::memcpy(server, keys + kKeyBytes, kKeyBytes);
    std::memcpy(client + kKeyBytes, keys + 2 * kKeyBytes, kSaltBytes);
    std::memcpy(server + kKeyBytes, keys + 2 * kKeyBytes + kSaltBytes, kSaltBytes);
    for (CSrtpDirection* direction : {&m_inbound, &m_outbound}) {
        std::memcpy(direction->clientKey, client, sizeof client);
        std::memcpy(direction->serverKey, server, sizeof server);
        direction->serverRole = serverRole;
        direction->keysPresent = true;
    }
    std::memset(client, 0, sizeof client);
    std::memset(server, 0, sizeof server);
    return true;
}

bool CMainSRTP::Open(CSrtpDirection& direction, bool inbound)
{
    if (direction.open)
        return true;
    if (!direction.keysPresent)
        return false;
    // What the remote side writes with comes in; what this side writes with goes out.
    const bool clientKeys = inbound == direction.serverRole;
    srtp_policy_t policy;
    std::memset(&policy, 0, sizeof policy);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
    // The wildcard type lets one session serve every SSRC in its direction, so streams need no
    // registration.
    policy.ssrc.type = inbound ? ssrc_any_inbound : ssrc_any_outbound;
    unsigned char key[kKeyMaterialBytes];
    // In the server role inbound compares true == true and picks the client's keys, outbound false
    // == true and picks the server's; the client role reverses both.
    std::memcpy(key, clientKeys ? direction.clientKey : direction.serverKey, sizeof key);
    policy.key = key;
    policy.window_size = kReplayWindow;
    policy.allow_repeat_tx = 0;
    policy.next = nullptr;
    srtp_t session = nullptr;
    const bool ok = srtp_create(&session, &policy) == srtp_err_status_ok;
    std::memset(key, 0, sizeof key);
    if (!ok)
        return false;
    direction.session = session;
    direction.open = true;
    return true;
}

void CMainSRTP::Close(CSrtpDirection& direction)
{
    if (direction.session)
        srtp_dealloc(direction.session);
    direction.session = nullptr;
    direction.open = false;
    direction.keysPresent = false;
    std::memset(direction.clientKey, 0, sizeof direction.clientKey);
    std::memset(direction.serverKey, 0, sizeof direction.serverKey);
}

bool CMainSRTP::OpenInbound()
{
    return Open(m_inbound, true);
}

bool CMainSRTP::OpenOutbound()
{
    return Open(m_outbound, false);
}

void CMainSRTP::UnprotectRTP(std::uint8_t* packet, int length)
{
    // Goes in as the protected length and comes back shorter: 182 bytes give 172 once the 10-byte
    // tag is off.
    int n = length;
    if (packet && length > 0 && OpenInbound() && srtp_unprotect(m_inbound.session, packet, &n) == srtp_err_status_ok)
        OnDecodedRTP(packet, n);
    else
        OnDecodeRTPFailed();
}

void CMainSRTP::UnprotectRTCP(std::uint8_t* packet, int length)
{
    int n = length;
    if (packet && length > 0 && OpenInbound()
        && srtp_unprotect_rtcp(m_inbound.session, packet, &n) == srtp_err_status_ok)
        OnDecodedRTCP(packet, n);
    else
        OnDecodeRTCPFailed();
}

void CMainSRTP::ProtectRTP(const std::uint8_t* packet, int length)
{
    if (!packet || length <= 0 || length > 0xFFFF) {
        OnEncodeRTPFailed();
        return;
    }
    // Protecting appends bytes in place, so room is needed past the packet: 172 bytes ask for 408.
    // The 0xFFFF limit keeps the sum well inside int.
    const int needed = 2 * length + 64;
    if (m_capacity < needed) {
        void* grown = std::realloc(m_buffer, static_cast<size_t>(needed));
        // After a failed realloc the old buffer and m_capacity still agree, so later smaller
        // packets can use them.
        if (!grown) {
            OnEncodeRTPFailed();
            return;
        }
        m_buffer = static_cast<std::uint8_t*>(grown);
        m_capacity = needed;
    }
    std::memcpy(m_buffer, packet, static_cast<size_t>(length));
    int n = length;
    if (OpenOutbound() && srtp_protect(m_outbound.session, m_buffer, &n) == srtp_err_status_ok)
        OnEncodedRTP(m_buffer, n);
    else
        OnEncodeRTPFailed();
}

void CMainSRTP::Reset()
{
    Close(m_inbound);
    Close(m_outbound);
    std::free(m_buffer);
    // The base class destructor frees m_buffer again, so it must be null here.
    m_buffer = nullptr;
    m_capacity = 0;
}

}  // namespace QuorWebSRTP
