#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "runtime/CQuorRunnableUILib.h"
#include "runtime/CQuorString.h"
#include "runtime/CQuorThreadUILib.h"
#include "sip/message/CMsgSIP.h"
#include "sip/message/CPeerAddrSIP.h"

class CQuorSocketSIP;

// Job and result codes between the server thread and the SIP worker threads.
constexpr int kSocketJobRecvSIP = 101;           // receive thread: parse; runnable: parsed message
constexpr int kSocketJobBuildSIP = 101;          // build thread: body and text
constexpr int kSocketResultBuiltSIP = 102;       // runnable: text ready to write

// One received message on its way to the receive thread: length bytes of
// text (a NUL stands behind them) and where they came from.
class CQuorSocketRecvJobSIP {
public:
    std::unique_ptr<char[]> text;
    int length = 0;
    std::unique_ptr<CPeerAddrSIP> peer;
    std::uint64_t source = 0;                    // the receive share's key of peer
};

// The result of one received message, posted from the receive thread to the
// server thread. A message that did not parse comes back with only its peer
// address and the failure flag; a request with a fault of its own (a header
// missing, a version or scheme not served, an unusable length) comes back
// failed too, with the answer that names its fault, to be sent to the peer.
class CQuorSocketRunnableParam : public CQuorRunnableNodeUI {
public:
    unsigned char failed = 0;
    std::string answer;
    std::unique_ptr<CMsgSIP> message;
    std::unique_ptr<char[]> text;
    std::unique_ptr<CPeerAddrSIP> peer;
    std::uint64_t source = 0;                    // the job's, to give its slot back
};

// One outgoing message on its way server thread -> build thread -> server
// thread. The message is the build copy (its own fields); text is filled on
// the build thread.
class CQuorSocketThreadBuildMsgParamSIP : public CQuorRunnableNodeUI {
public:
    int sendKind = -1;                           // 1 over the peer's flow, 0 to ip:port
    int transport = 0;                           // 0 UDP, 1 TCP, 2 TLS
    CMsgSIP message;
    CQuorString ip;
    CPeerAddrSIP peer;
    int port = -1;
    CQuorString text;
};

// "xQuorSocketThreadRecvMsgSIP": parses received text off the server thread.
class CQuorSocketThreadRecvMsgSIP : public CQuorThreadUILib {
public:
    explicit CQuorSocketThreadRecvMsgSIP(CQuorSocketSIP& owner) : m_owner(owner) {}
    ~CQuorSocketThreadRecvMsgSIP() override { StopThread(); }

protected:
    void OnThreadStart() override {}
    void OnThreadEnd() override {}
    // Job 101: p1 the CQuorSocketRecvJobSIP (owned).
    void OnCall(int id, void* p1, std::intptr_t p2) override;

private:
    CQuorSocketSIP& m_owner;
};

// "xQuorSocketThreadBuildMsgSIP": builds bodies and serialises messages off
// the server thread.
class CQuorSocketThreadBuildMsgSIP : public CQuorThreadUILib {
public:
    explicit CQuorSocketThreadBuildMsgSIP(CQuorSocketSIP& owner) : m_owner(owner) {}
    ~CQuorSocketThreadBuildMsgSIP() override { StopThread(); }

protected:
    void OnThreadStart() override {}
    void OnThreadEnd() override {}
    // Job 101: p1 the CQuorSocketThreadBuildMsgParamSIP (owned).
    void OnCall(int id, void* p1, std::intptr_t p2) override;

private:
    CQuorSocketSIP& m_owner;
};
