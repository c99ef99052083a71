/*
 * Turns a server's challenge into an Authorization or Proxy-Authorization value. The overload that
 * takes a message only unpacks the challenge and hands its fields to the other one, which builds
 * the digest uri, has the response calculated and keeps the nonce count for the next answer.
 */
#include "sip/server/CDigestAuth.h"

#include <climits>

#include "sip/message/sip_header_values.h"
#include "sip/message/sip_digest.h"

bool CDigestAuth::BuildAuthorization(int statusCode, const char* realm, const char* qop, const char* nonce,
                                     const char* opaque, const char* method, const char* user,
                                     const char* password, const char* uri, CQuorString& authorization,
                                     CQuorString& proxyAuthorization)
{
    if (CQuorString::IsEmptyText(nonce))
        return false;
    CQuorString host;
    int port = 0;
    if (!sip_name_addr_get_host_port(uri, host, port) || host.IsEmpty())
        return false;
    CQuorString digestUri;
    if (!sip_request_uri_normalize(CQuorString("sip:") + host, digestUri))
        return false;

    // Any qop offered (auth, auth-int or both) is answered with auth.
    const char* useQop = CQuorString::IsEmptyText(qop) ? "" : "auth";
    // The stored count is unsigned, the calculation works on an int. A count of INT_MAX or more
    // starts again from 0, which leaves room for the increment.
    int count = m_nonceCount > static_cast<std::uint32_t>(INT_MAX - 1) ? 0 : static_cast<int>(m_nonceCount);
    CQuorString nc, cnonce;
    CQuorString response =
        digest_calc_response(user, password, method, digestUri, realm, nonce, count, useQop, nc, cnonce);
    if (response.IsEmpty())
        return false;
    // Stored only once a response exists, and only with a qop: without one the digest does not
    // include a nonce count.
    if (useQop[0])
        m_nonceCount = static_cast<std::uint32_t>(count);
    return sip_build_authorization(statusCode == 407, user, digestUri, realm, nonce, useQop, nc, cnonce, opaque,
                                   response, authorization, proxyAuthorization);
}

bool CDigestAuth::BuildAuthorization(const CMsgSIP& challenge, const char* method, const char* user,
                                     const char* password, const char* uri, CQuorString& authorization,
                                     CQuorString& proxyAuthorization)
{
    CQuorString realm, qop, nonce, opaque;
    if (!challenge.GetChallenge(realm, qop, nonce, opaque))
        return false;
    return BuildAuthorization(challenge.GetStatusCode(), realm, qop, nonce, opaque, method, user, password, uri,
                              authorization, proxyAuthorization);
}
