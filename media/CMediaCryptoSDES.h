#pragma once
#include "runtime/CQuorString.h"

// SDES crypto settings of one call (RFC 4568): what the API asked for, what
// the peer offered, and the two inline keys. A value type, copied into every
// offer, message and media operation that needs it; the local key is made
// once and kept by every copy made after that.
class CMediaCryptoSDES {
public:
    CMediaCryptoSDES() = default;
    CMediaCryptoSDES(const CMediaCryptoSDES&) = default;
    CMediaCryptoSDES& operator=(const CMediaCryptoSDES&) = default;

    // The API settings: this side uses SRTP (SDP) or not (none); forced
    // settings never follow the peer.
    void SetCryptoSDP(bool forced);
    void SetCryptoNone(bool forced);           // also drops the local key

    bool IsForced() const { return m_forced == 1; }
    bool IsLocalCrypto() const { return m_local == 1; }
    bool IsRemoteCrypto() const { return m_remote == 1; }
    int GetRemoteState() const { return m_remote; }   // -1 unknown, 0 no usable key, 1 key offered

    // False only when the peer's choice is known, the setting is forced and
    // the two sides disagree (the call then fails with error 261).
    bool IsCryptoMatched() const;

    // This side's inline key, made first when there is none.
    CQuorString GetLocalKey();
    // The key to announce: an unforced setting follows a peer that offered a
    // key and switches local crypto on; then the local key when local crypto
    // is on, else the empty text.
    CQuorString GetAnswerKey();
    CQuorString GetRemoteKey() const { return m_remoteKey; }

    // Written by the SDP analyser: the remote state and the peer's inline key
    // text as it stands in the SDP.
    void SetRemote(int state, const char* key);
    // Takes the remote state and key of a state that the SDP analyser filled.
    void SetRemoteCrypto(const CMediaCryptoSDES& parsed);
    // Takes forced, local and the local key of the server-wide settings,
    // keeps this object's remote half, then makes sure an answer key exists
    // when one is needed (the rule of GetAnswerKey).
    void AdoptSettings(const CMediaCryptoSDES& settings);
    // A copy of every field, or the default state for null.
    void AssignOrReset(const CMediaCryptoSDES* state);
    // Forced off, local off, remote unknown, both keys empty.
    void Reset();

private:
    // The peer's offer turns an unforced setting on.
    void FollowRemote();

    int m_forced = 0;
    int m_local = 0;
    int m_remote = -1;
    CQuorString m_localKey;
    CQuorString m_remoteKey;
};
