#pragma once
#include <cstdint>

#include "runtime/CQuorString.h"
#include "sip/message/CMsgSIP.h"

// Client side of digest authentication for every object that sends requests
// an outside server may challenge (line registrations, chat messages, the
// call transactions): it keeps the nonce count of RFC 2617 section 3.2.2
// across the resent requests. Used on the SIP server thread only.
class CDigestAuth {
public:
    virtual ~CDigestAuth() = default;

    // The credentials answering one challenge: statusCode 407 fills
    // proxyAuthorization, any other authorization (the other is left as it
    // was). realm, qop, nonce and opaque are the challenge's bare values; a
    // non-empty qop is answered with qop auth, the nonce count growing by one
    // per answer. The digest uri is the host of uri as "sip:host". False when
    // there is no nonce or the URI does not parse. The algorithm is always MD5.
    bool BuildAuthorization(int statusCode, const char* realm, const char* qop, const char* nonce,
                            const char* opaque, const char* method, const char* user, const char* password,
                            const char* uri, CQuorString& authorization, CQuorString& proxyAuthorization);

    // The same for the challenge of a response: a 401's WWW-Authenticate
    // fills authorization, a 407's Proxy-Authenticate proxyAuthorization.
    // False without a readable challenge.
    bool BuildAuthorization(const CMsgSIP& challenge, const char* method, const char* user, const char* password,
                            const char* uri, CQuorString& authorization, CQuorString& proxyAuthorization);

    void ResetCount() { m_nonceCount = 0; }
    std::uint32_t GetNonceCount() const { return m_nonceCount; }

private:
    std::uint32_t m_nonceCount = 0;
};
