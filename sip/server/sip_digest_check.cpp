#include "sip/server/sip_digest_check.h"

#include "sip/message/sip_digest.h"

bool digest_server_check(const char* user, const char* password, const char* method, const char* uri,
                         const char* realm, const char* nonce, const char* response)
{
    CQuorString expected;
    if (!digest_server_response(user, password, method, uri, realm, nonce, expected))
        return false;
    // CQuorString equality is byte for byte and false for empty texts.
    return expected == CQuorString(response);
}
