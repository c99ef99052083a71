// Digest credentials our server sent, checked apart from its own digest
// code: the response is recomputed with OpenSSL's MD5 from the password the
// test gave it, so a fault in our digest cannot agree with itself.
#pragma once

#include <string>

namespace quortest {

// The lower-case hex MD5 of text.
std::string Md5Hex(const std::string& text);

// The quoted value of name in a Digest credentials text, or "".
std::string DigestParam(const std::string& credentials, const std::string& name);

// The challenge a test's peer sent (without qop, as sipp's scenarios do),
// the request it was meant for and the password the answer must use.
struct DigestChallenge {
    std::string user;
    std::string password;
    std::string realm;
    std::string nonce;
    std::string method;
    // The uri the credentials must name (our client digest names the host
    // of the challenged request's To, as "sip:host"). Empty leaves it
    // unchecked but for its scheme.
    std::string uri;
};

// What is wrong with credentials (the value of an Authorization or
// Proxy-Authorization header) as the answer to challenge, one fault a line;
// "" when they are a Digest for its user, realm and nonce whose response is
// MD5(MD5(user:realm:password):nonce:MD5(method:uri)).
std::string DigestAnswerFaults(const std::string& credentials, const DigestChallenge& challenge);

}  // namespace quortest
