#pragma once
// The far side of the SRTP tests: a libsrtp2 session of its own, keyed from
// nothing but the text of a crypto attribute, decoded with OpenSSL's Base64,
// so that neither end of a test leans on the code under test.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <srtp2/srtp.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace srtptest {

class PeerSession {
public:
    PeerSession(const std::string& attribute, bool inbound)
    {
        const std::string prefix = "1 AES_CM_128_HMAC_SHA1_80 inline:";
        EXPECT_EQ(attribute.compare(0, prefix.size(), prefix), 0) << attribute;
        std::string key = attribute.substr(prefix.size());
        key = key.substr(0, key.find('|'));
        EXPECT_EQ(key.size(), 40u);
        unsigned char raw[64] = {};
        // 40 characters decode to 30 bytes, no padding.
        EXPECT_EQ(EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(key.data()), int(key.size())), 30);
        std::memcpy(m_key, raw, 30);

        srtp_policy_t policy;
        std::memset(&policy, 0, sizeof policy);
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
        policy.ssrc.type = inbound ? ssrc_any_inbound : ssrc_any_outbound;
        policy.key = m_key;
        policy.window_size = 128;
        EXPECT_EQ(srtp_create(&m_session, &policy), srtp_err_status_ok);
    }
    ~PeerSession()
    {
        if (m_session)
            srtp_dealloc(m_session);
    }
    PeerSession(const PeerSession&) = delete;
    PeerSession& operator=(const PeerSession&) = delete;

    // In place, on a byte vector or a string; false when libsrtp refuses.
    template <class Bytes>
    bool Protect(Bytes& packet)
    {
        int len = int(packet.size());
        packet.resize(packet.size() + SRTP_MAX_TRAILER_LEN);
        if (srtp_protect(m_session, packet.data(), &len) != srtp_err_status_ok)
            return false;
        packet.resize(std::size_t(len));
        return true;
    }
    // The protected copy of a packet that must protect.
    std::string Protected(std::string packet)
    {
        EXPECT_TRUE(Protect(packet));
        return packet;
    }
    template <class Bytes>
    bool Unprotect(Bytes& packet)
    {
        int len = int(packet.size());
        if (srtp_unprotect(m_session, packet.data(), &len) != srtp_err_status_ok)
            return false;
        packet.resize(std::size_t(len));
        return true;
    }

private:
    unsigned char m_key[30] = {};
    srtp_t m_session = nullptr;
};

// A random 30-byte key and salt in the attribute's Base64.
inline std::string FreshAttributeKey()
{
    unsigned char raw[30];
    EXPECT_EQ(RAND_bytes(raw, sizeof raw), 1);
    unsigned char text[64] = {};
    EVP_EncodeBlock(text, raw, sizeof raw);
    return reinterpret_cast<const char*>(text);
}

}  // namespace srtptest
