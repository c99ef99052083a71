/*
 * Checks the digest answer a request carries and keeps track of the nonces handed out. Read comes
 * first, since FitsRequest and Check work on the fields it fills; the nonce is then looked up in
 * the list, and its Admit says whether it may still be used. Admit belongs after Check, because it
 * marks the nonce as used: a wrong answer admitted first would spend it. One lifetime is shared by
 * all nonces.
 */
#include "sip/server/sip_digest_check.h"

#include <atomic>
#include <cstring>

#include "runtime/CQuorSysUtil.h"
#include "sip/message/CMsgSIP.h"
#include "sip/message/sip_digest.h"
#include "sip/message/sip_header_values.h"
#include "sip/message/sip_identifiers.h"
#include "sip/message/sip_util.h"

namespace {

// Atomic, so one thread can change the lifetime while another is in Admit.
std::atomic<std::uint64_t> g_nonceLifetimeMs{CDigestNonceSIP::kDefaultLifetimeMs};

bool Md5Of(const CQuorString& text, char* hex)
{
    return digest_md5_hex(text.GetBuffer(), static_cast<std::size_t>(text.GetLength()), hex);
}

// Eight hex digits, as RFC 2617 writes the nc-value; 0 for anything else.
std::uint32_t NonceCount(const CQuorString& nc)
{
    if (nc.GetLength() != 8)
        return 0;
    // The most significant digit comes first: 0000001f gives 1 * 16 + 15 = 31. Eight digits
    // exactly fill 32 bits, so the value cannot overflow.
    std::uint32_t value = 0;
    for (int i = 0; i < 8; ++i) {
        const char c = nc.GetBuffer()[i];
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            return 0;
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
}

}  // namespace

bool digest_server_check(const char* user, const char* password, const char* method, const char* uri,
                         const char* realm, const char* nonce, const char* response)
{
    CQuorString expected;
    if (!digest_server_response(user, password, method, uri, realm, nonce, expected))
        return false;
    // CQuorString equality is byte for byte and false for empty texts.
    return expected == CQuorString(response);
}

bool CDigestCredentialsSIP::Read(const CMsgSIP& request)
{
    request.GetCredentials(user, realm, nonce, uri, response);
    request.GetCredentialQop(qop, nc, cnonce, algorithm);
    return !user.IsEmpty() && !realm.IsEmpty() && !nonce.IsEmpty() && !uri.IsEmpty() && !response.IsEmpty();
}

bool CDigestCredentialsSIP::FitsRequest(const CMsgSIP& request) const
{
    if (!algorithm.IsEmpty() && !algorithm.EqualsNoCase("MD5"))
        return false;
    // qop may be absent. When present it must be auth, with a count above 0 and a cnonce, since
    // Check hashes both.
    if (!qop.IsEmpty() && (!qop.EqualsNoCase("auth") || NonceCount(nc) == 0 || cnonce.IsEmpty()))
        return false;
    CQuorString toHost;
    if (!request.GetToHost(toHost) || !realm.EqualsNoCase(toHost))
        return false;
    CQuorString requestUri;
    request.GetRequestUri(requestUri);
    sip_name_addr_info target, named;
    if (!sip_name_addr_parse_info(requestUri, target) || !sip_name_addr_parse_info(uri, named))
        return false;
    if (!named.host.EqualsNoCase(target.host) || named.port != target.port)
        return false;
    // A uri without a user passes for any user at that host and port; a user that is given must
    // match exactly, letter case included.
    return named.user.IsEmpty() || named.user == target.user;
}

bool CDigestCredentialsSIP::Check(const char* password, const char* method) const
{
    if (qop.IsEmpty())
        return digest_server_check(user, password, method, uri, realm, nonce, response);
    char ha1[kDigestHexLength + 1], ha2[kDigestHexLength + 1], expected[kDigestHexLength + 1];
    CQuorString a1, a2, joined;
    sip_join(a1, {user.GetBuffer(), ":", realm.GetBuffer(), ":", password ? password : ""});
    sip_join(a2, {method ? method : "", ":", uri.GetBuffer()});
    if (!Md5Of(a1, ha1) || !Md5Of(a2, ha2))
        return false;
    // The count is part of the hash, so raising nc to get past Admit also changes the response
    // that is expected.
    sip_join(joined, {ha1, ":", nonce.GetBuffer(), ":", nc.GetBuffer(), ":", cnonce.GetBuffer(), ":",
                      qop.GetBuffer(), ":", ha2});
    if (!Md5Of(joined, expected))
        return false;
    return response == expected;
}

void CDigestNonceSIP::SetLifetimeMs(std::uint64_t ms)
{
    g_nonceLifetimeMs = ms;
}

std::uint64_t CDigestNonceSIP::GetLifetimeMs()
{
    return g_nonceLifetimeMs;
}

CDigestNonceSIP::CDigestNonceSIP(const char* text) : m_text(text), m_issuedMs(CQuorSysUtil::TickCount64()) {}

CDigestNonceSIP::Admission CDigestNonceSIP::Admit(const CDigestCredentialsSIP& credentials)
{
    // Age runs from issue, not from last use. The limit is read on each call, so a new lifetime
    // also applies to nonces already issued, and 0 makes them all stale at once.
    if (CQuorSysUtil::TickCount64() - m_issuedMs >= GetLifetimeMs())
        return kStale;
    if (credentials.qop.IsEmpty()) {
        // A phone that ignores qop can be told nothing about replays but
        // this: its answer serves once.
        if (m_plainUsed)
            return kReplayed;
        m_plainUsed = true;
        return kAdmitted;
    }
    const std::uint32_t count = NonceCount(credentials.nc);
    // Counts may skip ahead but not go back: after 5, a 7 is admitted and a later 6 is a replay.
    if (count <= m_lastNc)
        return kReplayed;
    m_lastNc = count;
    return kAdmitted;
}

const CQuorString& CDigestNonceListSIP::Issue()
{
    CQuorString text;
    sip_new_nonce(text);
    m_nonces.AddTail(CDigestNonceSIP(text));
    // The oldest nonce is dropped first, and Find no longer knows it, even if its lifetime has not
    // run out.
    if (m_nonces.GetCount() > kMaxNonces)
        m_nonces.RemoveHead();
    return m_nonces.GetTail()->value.GetText();
}

CDigestNonceSIP* CDigestNonceListSIP::Find(const char* nonce)
{
    if (CQuorString::IsEmptyText(nonce))
        return nullptr;
    for (auto* n = m_nonces.GetHead(); n; n = n->next)
        if (n->value.GetText() == nonce)
            return &n->value;
    return nullptr;
}

bool CDigestNonceListSIP::IsIssued(const char* nonce) const
{
    return const_cast<CDigestNonceListSIP*>(this)->Find(nonce) != nullptr;
}
