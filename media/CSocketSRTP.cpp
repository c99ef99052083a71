#include "media/CSocketSRTP.h"

CSocketSRTP::CSocketSRTP() = default;

CSocketSRTP::~CSocketSRTP()
{
    // Closed here, while the layers above still exist: no datagram may reach
    // a slot of an object that is half destroyed.
    CloseSocket();
}

void CSocketSRTP::SetCrypto(CMediaCryptoSDES settings)
{
    m_crypto = settings;
    // The answer key is the one our SDP announced; the peer encrypts towards
    // us with its own key, which decrypts what arrives.
    const CQuorString local = m_crypto.IsLocalCrypto() ? m_crypto.GetAnswerKey() : CQuorString();
    const CQuorString remote = m_crypto.GetRemoteState() == 1 ? m_crypto.GetRemoteKey() : CQuorString();
    if (local.IsEmpty()) {
        ResetLocal();
        m_localKeyText.Empty();
    } else if (!HasLocalKey() || !CQuorString::TextEquals(local.GetBuffer(), m_localKeyText.GetBuffer())) {
        ResetLocal();
        m_localKeyText = SetLocalKey(local.GetBuffer()) ? local : CQuorString();
    }
    if (remote.IsEmpty()) {
        ResetRemote();
        m_remoteKeyText.Empty();
    } else if (!HasRemoteKey() || !CQuorString::TextEquals(remote.GetBuffer(), m_remoteKeyText.GetBuffer())) {
        ResetRemote();
        m_remoteKeyText = SetRemoteKey(remote.GetBuffer()) ? remote : CQuorString();
    }
}

bool CSocketSRTP::SendPacket(const char* packet, int length, int IPv4, int port)
{
    if (!m_crypto.IsLocalCrypto()) {
        SendTo(packet, length, IPv4, port);
        return true;
    }
    const std::uint8_t* out = nullptr;
    int outLength = 0;
    if (!Protect(reinterpret_cast<const std::uint8_t*>(packet), length, &out, &outLength)) {
        ++m_sendDropped;
        return false;
    }
    SendTo(reinterpret_cast<const char*>(out), outLength, IPv4, port);
    return true;
}

void CSocketSRTP::OnRecvData(const char* data, int len, const char* sourceIP, int, int sourcePort)
{
    if (m_crypto.GetRemoteState() == 1) {
        const std::uint8_t* out = nullptr;
        int outLength = 0;
        if (!Unprotect(reinterpret_cast<const std::uint8_t*>(data), len, &out, &outLength)) {
            ++m_recvDropped;
            return;
        }
        data = reinterpret_cast<const char*>(out);
        len = outLength;
    }
    OnRecvPacket(data, len, sourceIP, sourcePort);
}

void CSocketSRTP::OnSocketError(int code, const char* text)
{
    OnErrorRTP(code, text);
}
