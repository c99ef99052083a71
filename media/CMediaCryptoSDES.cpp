/*
 * Holds one call's SDES state as a forced flag, a local flag and a remote state, and joins them
 * where a decision is due. FollowRemote runs before an answer key is given out and after server
 * settings are copied in, so a key offered before either step counts.
 */
#include "media/CMediaCryptoSDES.h"

#include "media/SdesKey.h"

void CMediaCryptoSDES::SetCryptoSDP(bool forced)
{
    m_local = 1;
    m_forced = forced ? 1 : 0;
}

void CMediaCryptoSDES::SetCryptoNone(bool forced)
{
    m_local = 0;
    m_forced = forced ? 1 : 0;
    m_localKey.Empty();
}

bool CMediaCryptoSDES::IsCryptoMatched() const
{
    // With forced 1 and local 1, a remote state of 0 is a mismatch, while -1 still passes.
    return !(m_remote != -1 && m_forced == 1 && m_remote != m_local);
}

CQuorString CMediaCryptoSDES::GetLocalKey()
{
    if (m_localKey.IsEmpty())
        m_localKey = sdes_make_inline_key();
    return m_localKey;
}

void CMediaCryptoSDES::FollowRemote()
{
    if (m_forced == 0 && m_remote == 1)
        m_local = 1;
}

CQuorString CMediaCryptoSDES::GetAnswerKey()
{
    FollowRemote();
    if (m_local != 1)
        return CQuorString();
    return GetLocalKey();
}

void CMediaCryptoSDES::SetRemote(int state, const char* key)
{
    m_remote = state < -1 || state > 1 ? -1 : state;
    m_remoteKey = key ? key : "";
}

void CMediaCryptoSDES::SetRemoteCrypto(const CMediaCryptoSDES& parsed)
{
    m_remote = parsed.m_remote;
    m_remoteKey = parsed.m_remoteKey;
}

void CMediaCryptoSDES::AdoptSettings(const CMediaCryptoSDES& settings)
{
    m_forced = settings.m_forced;
    m_local = settings.m_local;
    m_localKey = settings.m_localKey;
    // Runs after the copy, which would otherwise overwrite the local flag it may set.
    FollowRemote();
    if (m_local == 1 && m_localKey.IsEmpty())
        m_localKey = sdes_make_inline_key();
}

void CMediaCryptoSDES::AssignOrReset(const CMediaCryptoSDES* state)
{
    if (state)
        *this = *state;
    else
        Reset();
}

void CMediaCryptoSDES::Reset()
{
    m_forced = 0;
    m_local = 0;
    m_remote = -1;
    m_localKey.Empty();
    m_remoteKey.Empty();
}
