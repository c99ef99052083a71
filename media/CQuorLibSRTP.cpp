/*
 * Turns RTP packets into SRTP and back with libsrtp2, with an independent half for each direction.
 * Setting a key only stores the decoded bytes and drops the half's session; the next packet builds
 * a new session from them. Both packet paths check the arguments, grow the half's buffer, copy the
 * packet in and let libsrtp work on it in place, so the caller's packet stays unchanged and the
 * result points into that buffer.
 */
#include "media/CQuorLibSRTP.h"

#include <srtp2/srtp.h>

#include <openssl/crypto.h>

#include <cstring>
#include <new>

namespace {

// An RTP packet comes in one UDP datagram; anything larger is not one.
constexpr int kMaxPacket = 65536;

// The policy passes the key as a bare pointer without a length, so the array must be as long as
// what libsrtp reads: 16 key bytes, then 14 salt bytes.
static_assert(kSdesKeySaltBytes == SRTP_AES_ICM_128_KEY_LEN_WSALT);

} // namespace

CQuorLibSRTP::~CQuorLibSRTP()
{
    Reset();
}

void CQuorLibSRTP::DropSession(Half& half)
{
    if (half.session) {
        srtp_dealloc(half.session);
        half.session = nullptr;
    }
}

void CQuorLibSRTP::Clear(Half& half)
{
    DropSession(half);
    half.buffer.reset();
    half.bufferSize = 0;
    // A plain memset could be optimised away when the object is about to die; this wipe is not.
    OPENSSL_cleanse(half.key, sizeof half.key);
    half.keySet = false;
}

void CQuorLibSRTP::Reset()
{
    Clear(m_in);
    Clear(m_out);
}

bool CQuorLibSRTP::SetKey(Half& half, const char* inlineKey)
{
    DropSession(half);
    OPENSSL_cleanse(half.key, sizeof half.key);
    half.keySet = false;
    // Only the first 30 bytes (master key, then salt) are key material; the
    // decoder never writes past them.
    const int decoded = sdes_base64_decode(inlineKey, half.key, sizeof half.key);
    if (decoded < kSdesKeySaltBytes) {
        OPENSSL_cleanse(half.key, sizeof half.key);
        return false;
    }
    half.keySet = true;
    return true;
}

bool CQuorLibSRTP::SetLocalKey(const char* inlineKey)
{
    return SetKey(m_out, inlineKey);
}

bool CQuorLibSRTP::SetRemoteKey(const char* inlineKey)
{
    return SetKey(m_in, inlineKey);
}

bool CQuorLibSRTP::Grow(Half& half, int size)
{
    if (half.bufferSize >= size)
        return true;
    // The old bytes are not carried over, since the packet is copied in afterwards. A failed
    // allocation leaves size 0, so the next packet tries again.
    half.buffer.reset(new (std::nothrow) uint8_t[size]);
    half.bufferSize = half.buffer ? size : 0;
    return half.buffer != nullptr;
}

bool CQuorLibSRTP::MakeSession(Half& half, bool inbound)
{
    srtp_policy_t policy;
    std::memset(&policy, 0, sizeof policy);
    // libsrtp sets up a stream for each new SSRC from this wildcard, so no SSRC has to be known
    // beforehand.
    policy.ssrc.type = inbound ? ssrc_any_inbound : ssrc_any_outbound;
    policy.ssrc.value = 0;
    srtp_crypto_policy_set_rtp_default(&policy.rtp);
    srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
    policy.key = half.key;
    policy.window_size = 128;
    // Protecting a sequence number a second time is an error, because it would reuse the
    // keystream.
    policy.allow_repeat_tx = 0;
    policy.next = nullptr;
    srtp_t session = nullptr;
    if (srtp_create(&session, &policy) != srtp_err_status_ok) {
        half.session = nullptr;
        return false;
    }
    half.session = session;
    return true;
}

bool CQuorLibSRTP::Protect(const uint8_t* packet, int length, const uint8_t** out, int* outLength)
{
    if (!packet || length <= 0 || length > kMaxPacket || !out || !outLength)
        return false;
    // Room for the packet, its authentication tag and any trailer.
    if (!Grow(m_out, 2 * length + 64))
        return false;
    std::memcpy(m_out.buffer.get(), packet, static_cast<size_t>(length));
    if (!m_out.session) {
        if (!m_out.keySet || !MakeSession(m_out, false))
            return false;
    }
    // Goes in as the packet length and comes back with the 10-byte tag added: 172 becomes 182.
    int len = length;
    if (srtp_protect(m_out.session, m_out.buffer.get(), &len) != srtp_err_status_ok)
        return false;
    *out = m_out.buffer.get();
    *outLength = len;
    return true;
}

bool CQuorLibSRTP::Unprotect(const uint8_t* packet, int length, const uint8_t** out, int* outLength)
{
    if (!packet || length <= 0 || length > kMaxPacket || !out || !outLength)
        return false;
    if (!Grow(m_in, length + 64))
        return false;
    std::memcpy(m_in.buffer.get(), packet, static_cast<size_t>(length));
    if (!m_in.session) {
        if (!m_in.keySet || !MakeSession(m_in, true))
            return false;
    }
    int len = length;
    if (srtp_unprotect(m_in.session, m_in.buffer.get(), &len) != srtp_err_status_ok)
        return false;
    *out = m_in.buffer.get();
    *outLength = len;
    return true;
}
