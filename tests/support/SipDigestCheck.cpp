/*
 * Checks a Digest answer by reading its parameters out of the text and working out the expected
 * response anew. DigestAnswerFaults compares what DigestParam finds with the challenge, then
 * builds the response from nested Md5Hex calls. Differences are gathered as lines of text, so one
 * call can report several.
 */
#include "tests/support/SipDigestCheck.h"

#include <openssl/evp.h>

#include <regex>

namespace quortest {

std::string Md5Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // A failed digest gives "", which cannot be mistaken for an MD5 of 32 digits.
    if (!EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr))
        return "";
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

std::string DigestParam(const std::string& credentials, const std::string& name)
{
    std::smatch match;
    // The name must follow the start, a space or a comma, so "nonce" does not match inside
    // "cnonce". It enters the pattern unescaped and must hold no regex characters.
    const std::regex param("(^|[ ,])" + name + "=\"([^\"]*)\"");
    return std::regex_search(credentials, match, param) ? match[2].str() : "";
}

std::string DigestAnswerFaults(const std::string& credentials, const DigestChallenge& challenge)
{
    std::string faults;
    const auto fault = [&](const std::string& what) { faults += what + "\n"; };
    if (credentials.rfind("Digest ", 0) != 0) {
        fault("not Digest credentials: \"" + credentials + "\"");
        return faults;
    }
    const auto expect = [&](const char* name, const std::string& want) {
        // A missing parameter reads as "" and is reported like a wrong value.
        const std::string got = DigestParam(credentials, name);
        if (got != want)
            fault(std::string(name) + " is \"" + got + "\", not \"" + want + "\"");
    };
    expect("username", challenge.user);
    expect("realm", challenge.realm);
    expect("nonce", challenge.nonce);
    // The challenge offered no qop, so the answer must not claim one: a
    // response computed with qop would not be the one checked here.
    if (std::regex_search(credentials, std::regex("(^|[ ,])(qop|cnonce|nc)=")))
        fault("qop, cnonce or nc given to a challenge without qop");
    const std::string uri = DigestParam(credentials, "uri");
    if (challenge.uri.empty()) {
        if (uri.rfind("sip:", 0) != 0 && uri.rfind("sips:", 0) != 0)
            fault("uri \"" + uri + "\" is no SIP URI");
    } else {
        expect("uri", challenge.uri);
    }
    // Uses the uri the credentials name, not challenge.uri, so the response is judged against what
    // the sender claims to have hashed.
    const std::string want =
        Md5Hex(Md5Hex(challenge.user + ":" + challenge.realm + ":" + challenge.password) + ":" + challenge.nonce +
               ":" + Md5Hex(challenge.method + ":" + uri));
    expect("response", want);
    return faults;
}

}  // namespace quortest
