#pragma once
#include <cstdint>
#include <memory>

#include "platform/UniqueFd.h"
#include "runtime/CQuorString.h"

// One command of a socket task's owner half to its socket object on the pool
// worker. A synchronous command's record lives on the poster's stack while
// the post runs; a Send record is a heap object with its own copy of the
// bytes that the worker frees once they are sent (or the poster, when the
// post fails).
class CQuorSocketSysCommand {
public:
    static constexpr int kOpen = 1001;
    static constexpr int kGetLocalAddr = 1003;
    static constexpr int kConnect = 1004;
    static constexpr int kSend = 1005;
    static constexpr int kGetPeerAddr = 1007;
    static constexpr int kListen = 1008;
    static constexpr int kAdopt = 1009;

    explicit CQuorSocketSysCommand(int code) : command(code) {}
    CQuorSocketSysCommand(const CQuorSocketSysCommand&) = delete;
    CQuorSocketSysCommand& operator=(const CQuorSocketSysCommand&) = delete;

    // A Send record holding a copy of length bytes.
    static std::unique_ptr<CQuorSocketSysCommand> MakeSend(const char* bytes, int length);

    bool result = false;
    int command;
    CQuorString IP;                              // the TLS adopt command: the certificate source
    int port = -1;
    std::uint32_t IPv4 = 0;                      // network byte order (1007)
    int eventMask = 0;
    quor::platform::CUniqueFd socket;            // 1009: the worker takes it, even when the adopt fails
    std::unique_ptr<char[]> data;                // 1005
    int length = 0;
};
