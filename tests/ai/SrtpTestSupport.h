// A plain libsrtp2 session standing in for the remote side of the WebRTC
// leg, and a recorder of the SRTP object's callbacks.
#pragma once

#include <srtp2/srtp.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ai/CMainSRTP.h"

namespace quortest {

// key16 + salt14 taken from the 60 exported bytes: the client's (true) or the server's.
inline std::vector<std::uint8_t> SideKey(const std::vector<std::uint8_t>& keys, bool client)
{
    // The block holds the client key at 0, the server key at 16, the client salt at 32 and the
    // server salt at 46. The result puts one side's key in front of its salt, the 30-byte form
    // libsrtp2 expects.
    std::vector<std::uint8_t> out(30);
    std::memcpy(out.data(), keys.data() + (client ? 0 : 16), 16);
    std::memcpy(out.data() + 16, keys.data() + (client ? 32 : 46), 14);
    return out;
}

// Owns one libsrtp2 session for one direction. Check ok after construction; the protect calls
// return an empty vector on failure.
class ReferenceSrtp {
public:
    ReferenceSrtp(const std::vector<std::uint8_t>& key30, bool inbound)
    {
        srtp_policy_t policy;
        std::memset(&policy, 0, sizeof policy);
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
        // The wildcard lets the session accept whatever SSRC a test picks, but it also fixes the
        // direction: one object either seals or opens.
        policy.ssrc.type = inbound ? ssrc_any_inbound : ssrc_any_outbound;
        std::memcpy(m_key, key30.data(), 30);
        policy.key = m_key;
        policy.window_size = 128;
        ok = srtp_create(&m_session, &policy) == srtp_err_status_ok;
    }
    ~ReferenceSrtp()
    {
        if (m_session)
            srtp_dealloc(m_session);
    }
    std::vector<std::uint8_t> Protect(const std::vector<std::uint8_t>& rtp)
    {
        std::vector<std::uint8_t> out(rtp);
        // libsrtp2 appends the tag within the same buffer, so the room must be there beforehand. n
        // goes in as the plain length and comes back as the sealed one, to which the buffer is
        // then cut.
        out.resize(rtp.size() + SRTP_MAX_TRAILER_LEN);
        int n = static_cast<int>(rtp.size());
        if (srtp_protect(m_session, out.data(), &n) != srtp_err_status_ok)
            return {};
        out.resize(n);
        return out;
    }
    std::vector<std::uint8_t> ProtectRtcp(const std::vector<std::uint8_t>& rtcp)
    {
        std::vector<std::uint8_t> out(rtcp);
        // SRTCP adds a 4-byte index word besides the tag, hence the extra 4: an 8-byte report
        // becomes 8 + 4 + 10 = 22 bytes.
        out.resize(rtcp.size() + SRTP_MAX_TRAILER_LEN + 4);
        int n = static_cast<int>(rtcp.size());
        if (srtp_protect_rtcp(m_session, out.data(), &n) != srtp_err_status_ok)
            return {};
        out.resize(n);
        return out;
    }
    // Works in place and shortens the vector to the plain packet. After a failure the contents
    // should not be used again, which is why callers pass copies.
    bool Unprotect(std::vector<std::uint8_t>& srtp)
    {
        int n = static_cast<int>(srtp.size());
        if (srtp_unprotect(m_session, srtp.data(), &n) != srtp_err_status_ok)
            return false;
        srtp.resize(n);
        return true;
    }
    bool ok = false;

private:
    srtp_t m_session = nullptr;
    unsigned char m_key[30];
};

// An RTP packet: version 2, payload type 0, the sequence number and SSRC given.
inline std::vector<std::uint8_t> MakeRtp(std::uint16_t sequence, std::uint32_t ssrc, size_t payload = 160)
{
    std::vector<std::uint8_t> p(12 + payload);
    p[0] = 0x80;
    p[1] = 0x00;
    // Header fields are in network byte order: an SSRC of 0x11223344 is stored as 11 22 33 44.
    p[2] = static_cast<std::uint8_t>(sequence >> 8);
    p[3] = static_cast<std::uint8_t>(sequence);
    // The timestamp is the same 320 in each packet; the tests tell packets apart by sequence
    // number and SSRC only.
    p[4] = 0, p[5] = 0, p[6] = 0x01, p[7] = 0x40;
    p[8] = static_cast<std::uint8_t>(ssrc >> 24);
    p[9] = static_cast<std::uint8_t>(ssrc >> 16);
    p[10] = static_cast<std::uint8_t>(ssrc >> 8);
    p[11] = static_cast<std::uint8_t>(ssrc);
    // A pattern that changes from byte to byte, D5, D4, D7 and so on, so that shifted or lost
    // payload shows up in a comparison.
    for (size_t i = 0; i < payload; ++i)
        p[12 + i] = static_cast<std::uint8_t>(0xD5 ^ i);
    return p;
}

// Copies the bytes handed to each callback, so they can be examined after the call has returned,
// and counts the failures by kind. The callbacks for outgoing RTCP do nothing, so a test cannot
// see them here.
class RecordingSRTP : public QuorWebSRTP::CQuorLibSRTP {
public:
    void OnDecodedRTP(std::uint8_t* p, int n) override { decodedRtp.emplace_back(p, p + n); }
    void OnDecodeRTPFailed() override { ++rtpFailed; }
    void OnDecodedRTCP(std::uint8_t* p, int n) override { decodedRtcp.emplace_back(p, p + n); }
    void OnDecodeRTCPFailed() override { ++rtcpFailed; }
    void OnEncodedRTP(std::uint8_t* p, int n) override { encoded.emplace_back(p, p + n); }
    void OnEncodeRTPFailed() override { ++encodeFailed; }
    void OnEncodedRTCP(std::uint8_t*, int) override {}
    void OnEncodeRTCPFailed() override {}

    std::vector<std::vector<std::uint8_t>> decodedRtp, decodedRtcp, encoded;
    int rtpFailed = 0, rtcpFailed = 0, encodeFailed = 0;
};

}  // namespace quortest
