#pragma once
// A handle on an address record that no socket owns, as the message layer's
// tests need them: it names a peer but can send nothing.
#include <cstdint>

#include "net/CQuorSocketAddr.h"

namespace quortest {

// ipNumber stays 0 unless given, so comparisons go by the IP text.
inline CQuorSocketAddrHandle UnownedHandle(const char* ip, int port, int transport,
                                           std::uint64_t serial = CQuorSocketId::kNoSerial,
                                           long long connectionId = -1, std::uint32_t ipNumber = 0)
{
    CQuorSocketAddrHandle handle;
    handle.AttachNew(new CQuorSocketAddr(ipNumber, ip, port, transport, connectionId), serial);
    return handle;
}

}  // namespace quortest
