#pragma once
#include <cstdint>

#include "media/CMediaCryptoSDES.h"
#include "media/CQuorLibSRTP.h"
#include "net/CQuorSocketLibUDP.h"

// The lowest layer of a call's media socket: encrypts what the call sends and
// decrypts what arrives, with the call's SDES keys. When the call negotiated
// SRTP nothing leaves unprotected and nothing unauthenticated reaches the
// call: a key that cannot be used fails every packet instead of falling back
// to plain RTP. Such packets are dropped without a report (a forged stream
// must not flood the call's error sink) but counted.
//
// The SRTP state is the first base so that it is freed last, after the
// socket has been closed. Used by one thread at a time, like the socket.
class CSocketSRTP : public CQuorLibSRTP, public CQuorSocketLibUDP {
public:
    CSocketSRTP();
    ~CSocketSRTP() override;                    // closes the socket

    // Takes the call's negotiated settings and keys again each direction
    // whose key changed or was switched on or off. A direction whose key
    // stays keeps its session: a fresh session under the same key would
    // restart the packet index (reusing keystream) and, after a sequence
    // wrap, disagree with the peer's rollover counter on every packet.
    void SetCrypto(CMediaCryptoSDES settings);
    // Encrypts when local crypto is on, then sends. False when the packet was
    // dropped because it could not be encrypted.
    bool SendPacket(const char* packet, int length, int IPv4, int port);

    const CMediaCryptoSDES& GetCrypto() const { return m_crypto; }
    // Packets dropped because they failed to decrypt or to encrypt.
    std::uint64_t GetRecvDropped() const { return m_recvDropped; }
    std::uint64_t GetSendDropped() const { return m_sendDropped; }

protected:
    void OnRecvData(const char* data, int len, const char* sourceIP, int sourceIPv4, int sourcePort) override;
    void OnSocketError(int code, const char* text) override;

    // Called on the socket's thread with no lock held; the layer above may
    // close the socket inside, but not destroy this object.
    // A packet as plaintext (owned by the caller, valid during the call).
    virtual void OnRecvPacket(const char* packet, int length, const char* sourceIP, int sourcePort) = 0;
    virtual void OnErrorRTP(int code, const char* text) = 0;

private:
    CMediaCryptoSDES m_crypto;
    // The key texts each direction is keyed with now; empty when it has none.
    CQuorString m_localKeyText;
    CQuorString m_remoteKeyText;
    std::uint64_t m_recvDropped = 0;
    std::uint64_t m_sendDropped = 0;
};
