#pragma once
#include <cstdint>
#include <memory>

#include "media/SdesKey.h"

struct srtp_ctx_t_;

// The SRTP state of one call's RTP socket: an outbound libsrtp2 session keyed
// with this side's inline key and an inbound one keyed with the peer's, each
// made on the first packet that needs it (suite AES_CM_128_HMAC_SHA1_80,
// replay window 128). Used only by the thread that owns the call's media.
//
// libsrtp2 must be started (quor_srtp_startup) before the first packet.
class CQuorLibSRTP {
public:
    CQuorLibSRTP() = default;
    ~CQuorLibSRTP();
    CQuorLibSRTP(const CQuorLibSRTP&) = delete;
    CQuorLibSRTP& operator=(const CQuorLibSRTP&) = delete;

    // Frees both packet buffers and both sessions; no key is set afterwards.
    void Reset();
    // The same for one direction only, so that the other keeps its session
    // (its rollover counter and replay window) across a re-key.
    void ResetLocal() { Clear(m_out); }
    void ResetRemote() { Clear(m_in); }

    // Decode an inline key (RFC 4568 key-salt, optionally followed by
    // "|lifetime" or "|MKI:length") into the half's key material. A text that
    // does not decode to at least 30 bytes is refused: false, and the half
    // keeps no key, so its packets fail instead of using a short key. Setting
    // a key drops that half's session, so the next packet uses the new key.
    bool SetLocalKey(const char* inlineKey);
    bool SetRemoteKey(const char* inlineKey);

    bool HasLocalKey() const { return m_out.keySet; }
    bool HasRemoteKey() const { return m_in.keySet; }

    // Encrypts an RTP packet with the local key. On success *out points at a
    // buffer owned by this object, valid until the next Protect. False when
    // no key is set, the session cannot be made or libsrtp reports an error.
    bool Protect(const uint8_t* packet, int length, const uint8_t** out, int* outLength);
    // Decrypts and authenticates an SRTP packet with the remote key; fails
    // likewise, also for a damaged or replayed packet. The buffer is valid
    // until the next Unprotect.
    bool Unprotect(const uint8_t* packet, int length, const uint8_t** out, int* outLength);

private:
    struct Half {
        std::unique_ptr<uint8_t[]> buffer;
        int bufferSize = 0;
        uint8_t key[kSdesKeySaltBytes] = {};
        bool keySet = false;
        srtp_ctx_t_* session = nullptr;   // made on first use
    };

    static bool SetKey(Half& half, const char* inlineKey);
    static void DropSession(Half& half);
    static void Clear(Half& half);
    static bool Grow(Half& half, int size);
    // inbound: any inbound SSRC; otherwise any outbound SSRC.
    static bool MakeSession(Half& half, bool inbound);

    Half m_in;
    Half m_out;
};
