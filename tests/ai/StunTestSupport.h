// The far side of the connectivity checks, made with the message writer:
// the service's responses to our requests and its own requests to us.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ai/stun_message.h"

namespace quortest {

using StunBytes = std::vector<unsigned char>;

inline std::uint32_t Ipv4(const char* dotted)
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    std::sscanf(dotted, "%u.%u.%u.%u", &a, &b, &c, &d);
    const unsigned char bytes[4] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                                    static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
    std::uint32_t out;
    std::memcpy(&out, bytes, 4);
    return out;
}

inline QuorWebSTUN::CStunParsed ParseStun(const StunBytes& m)
{
    QuorWebSTUN::CStunParsed p;
    QuorWebSTUN::stun_parse(m.data(), static_cast<int>(m.size()), p);
    return p;
}

// A success response to request, keyed with key (the service's password).
inline StunBytes SuccessFor(const StunBytes& request, const char* key, std::uint32_t mapped = 0, int port = 0)
{
    const QuorWebSTUN::CStunParsed p = ParseStun(request);
    QuorWebSTUN::CStunWriter w(QuorWebSTUN::kBindingSuccess, p.transactionId);
    w.XorMappedAddress(mapped, port);
    w.Integrity(key, static_cast<int>(std::strlen(key)));
    w.Fingerprint();
    return w.Bytes();
}

// A binding request as the service sends it: USERNAME as given, integrity
// keyed with key unless key is null.
inline StunBytes RequestOf(const char* username, const char* key, unsigned char idByte = 7)
{
    unsigned char id[QuorWebSTUN::kTransactionIdSize];
    std::memset(id, idByte, sizeof id);
    QuorWebSTUN::CStunWriter w(QuorWebSTUN::kBindingRequest, id);
    if (username)
        w.Attribute(QuorWebSTUN::kAttrUsername, username, static_cast<int>(std::strlen(username)));
    w.Attribute(QuorWebSTUN::kAttrUseCandidate, nullptr, 0);
    if (key)
        w.Integrity(key, static_cast<int>(std::strlen(key)));
    w.Fingerprint();
    return w.Bytes();
}

}  // namespace quortest
