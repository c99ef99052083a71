#pragma once
#include <cstdint>

#include "runtime/CQuorList.h"
#include "runtime/CQuorString.h"

class CMsgSIP;

// The server core's check of the credentials in a request it challenged
// (registrations and the other challenged requests): the response the request
// carries must equal the one computed from the user's password, without qop,
// compared case-sensitively. The computed hex is lower case, so a response in
// other letter case fails. False also when either response is empty or the
// hash cannot be made.
bool digest_server_check(const char* user, const char* password, const char* method, const char* uri,
                         const char* realm, const char* nonce, const char* response);

// The Digest credentials of a request, read once and kept by whoever decides
// on them later (the registrar asks the host first).
struct CDigestCredentialsSIP {
    CQuorString user;
    CQuorString realm;
    CQuorString nonce;
    CQuorString uri;
    CQuorString response;
    CQuorString qop;
    CQuorString nc;
    CQuorString cnonce;
    CQuorString algorithm;

    // False when user, realm, nonce, uri or response is missing.
    bool Read(const CMsgSIP& request);
    // What RFC 2617 section 3.2.2.5 asks of the server before the response
    // is worth computing: the realm is the one our challenge named (the To
    // host), the digest uri names the resource of the request line (same
    // host and port; its user, when it has one, the request's), the
    // algorithm is MD5 (or not named), and a qop is "auth" with an nc of
    // eight hex digits and a cnonce. Credentials of another realm or
    // resource were made for something else and are refused whole.
    bool FitsRequest(const CMsgSIP& request) const;
    // The response computed from password and method (with the qop, nc and
    // cnonce when given) equals the given one, case-sensitively.
    bool Check(const char* password, const char* method) const;
};

// One nonce the server issued, with the time it was issued and the nonce
// counts it has already seen, so a captured answer cannot be sent again
// (RFC 2617 section 3.2.2: the nonce count of each answer must rise).
class CDigestNonceSIP {
public:
    enum Admission { kAdmitted, kStale, kReplayed };
    // How long a nonce serves; after that the answer gets a new challenge
    // with stale=true, which phones answer again without asking their user.
    static constexpr std::uint64_t kDefaultLifetimeMs = 300000;
    static void SetLifetimeMs(std::uint64_t ms);
    static std::uint64_t GetLifetimeMs();

    CDigestNonceSIP() = default;
    explicit CDigestNonceSIP(const char* text);              // issued now
    const CQuorString& GetText() const { return m_text; }
    // The answer's nonce count against what the nonce has seen: past its
    // lifetime kStale; an nc not above the last one, or a second answer
    // without qop, kReplayed; else the count is recorded and kAdmitted.
    Admission Admit(const CDigestCredentialsSIP& credentials);

private:
    CQuorString m_text;
    std::uint64_t m_issuedMs = 0;
    std::uint32_t m_lastNc = 0;
    bool m_plainUsed = false;
};

// The nonces one challenger issued; the oldest leaves once 32 are kept, so
// at most 31 stay valid.
class CDigestNonceListSIP {
public:
    static constexpr int kMaxNonces = 31;

    // A new nonce (sip_new_nonce) joins the list; its text.
    const CQuorString& Issue();
    CDigestNonceSIP* Find(const char* nonce);
    bool IsIssued(const char* nonce) const;
    std::int64_t GetCount() const { return m_nonces.GetCount(); }

private:
    CQuorList<CDigestNonceSIP> m_nonces;
};
