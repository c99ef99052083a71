// What the tests of the call leg share: a server object on the test's own
// thread that stands in for the transport, writing down every message the
// legs send (serialised as the build thread would, with the Via and Contact
// of the send path), and an event target that writes down every event.
#pragma once

#include <string>
#include <vector>

#include "platform/Ipv4Address.h"
#include "runtime/CQuorThreadArena.h"
#include "sip/message/CMsgSIP.h"
#include "sip/message/CPeerAddrSIP.h"
#include "sip/server/CMainServerSIP.h"
#include "sip/server/CSendEnvelopeSIP.h"
#include "sip/server/IServerEventSIP.h"
#include "tests/support/SocketAddrSupport.h"
#include "tests/support/SipHeader.h"

namespace legtest {

// A source address as the transport gives it: the catch-all line of its
// transport (0 UDP, 1 TCP, 2 TLS) takes requests from it.
inline CPeerAddrSIP Peer(const char* ip, int port, int transport = 0)
{
    std::uint32_t number = 0;
    QuorParseIPv4(ip, number);
    return CPeerAddrSIP(quortest::UnownedHandle(ip, port, transport, 7, transport ? 3 : -1, number));
}

// Each event as one line: "closed 7", "cancelled 7", "error 7 261".
class EventLog : public IServerEventSIP {
public:
    std::vector<std::string> events;
    void OnDiagnosticSentSIP(const char*, const char*, int) override {}
    void OnDiagnosticRecvSIP(const char*, const char*, int) override {}
    void OnQuorErrorCode(std::uint32_t callId, int code, const char*) override
    {
        Add("error " + Id(callId) + " " + std::to_string(code));
    }
    void OnIncomingCallLine(std::uint32_t callId, std::uint32_t lineId, const char*, const char*, const char*,
                            const char*, const char*, const char*, const char*, int, int) override
    {
        Add("incoming-line " + Id(callId) + " " + std::to_string(lineId));
    }
    void OnCallCancelled(std::uint32_t callId) override { Add("cancelled " + Id(callId)); }
    void OnCallHangup(std::uint32_t callId) override { Add("hangup " + Id(callId)); }
    void OnCallClosed(std::uint32_t callId) override { Add("closed " + Id(callId)); }
    void OnCallRemoved(std::uint32_t callId) override { Add("removed " + Id(callId)); }
    void OnDialCallTimeout(std::uint32_t callId) override { Add("dial-timeout " + Id(callId)); }
    void OnCallTimeout(std::uint32_t callId) override { Add("timeout " + Id(callId)); }
    void OnSendReqTransferCallTimeout(std::uint32_t callId) override { Add("transfer-timeout " + Id(callId)); }
    void OnSendReqTransferCallAccepted(std::uint32_t callId) override { Add("transfer-accepted " + Id(callId)); }
    void OnSendReqTransferCallFailed(std::uint32_t callId, int status, const char* reason) override
    {
        Add("transfer-failed " + Id(callId) + " " + std::to_string(status) + " " + reason);
    }
    void OnRecvReqTransferCallBlind(std::uint32_t callId, const char* referredByUser, const char* referToUser,
                                    const char* referTo) override
    {
        Add("transfer-blind " + Id(callId) + " " + referredByUser + " " + referToUser + " " + referTo);
    }
    void OnRecvReqTransferCallConsult(std::uint32_t callId, std::uint32_t replacedCallId) override
    {
        Add("transfer-consult " + Id(callId) + " " + Id(replacedCallId));
    }

    int Count(const std::string& line) const
    {
        int n = 0;
        for (const auto& e : events)
            n += e == line;
        return n;
    }

private:
    static std::string Id(std::uint32_t id) { return id == 0xFFFFFFFFu ? "-1" : std::to_string(id); }
    void Add(std::string s) { events.push_back(std::move(s)); }
};

// The first line of a message text.
inline std::string StartLine(const std::string& text) { return text.substr(0, text.find("\r\n")); }

// The value of the first header of that name; empty without one.
inline constexpr auto& Header = quor_test::SipHeader;

// The start lines of several texts, joined by " | "; "" for none.
inline std::string StartLines(const std::vector<std::string>& texts)
{
    std::string out;
    for (const auto& t : texts)
        out += (out.empty() ? "" : " | ") + StartLine(t);
    return out;
}

// The server as the legs' transport: nothing leaves the process.
class LegServer : public CMainServerSIP {
public:
    struct Sent {
        std::string text;
        CMsgSIP message;                         // the message as the leg handed it over
    };
    std::vector<Sent> sent;
    bool failSerialise = false;

    void UseTarget(IServerEventSIP* target) { SetEventTarget(target); }
    // The texts sent since the last call.
    std::vector<std::string> TakeTexts()
    {
        std::vector<std::string> out;
        for (auto& s : sent)
            out.push_back(s.text);
        sent.clear();
        return out;
    }

protected:
    bool SendMessage(const CMsgSIP& message) override
    {
        CSendEnvelopeSIP envelope(message);
        CQuorString branch;
        envelope.GetMessage().GetBranch(branch);
        envelope.SetContact("192.0.2.10", 5060);
        envelope.SetVia("192.0.2.10", 5060, branch);
        CMsgSIP copy;
        envelope.GetMessage().PrepareBuildCopy(copy);
        CQuorString text;
        const bool ok = copy.BuildText(text);
        sent.push_back({ok ? std::string(text.GetBuffer()) : std::string("<unserialisable>"), message});
        return ok;
    }
};

}  // namespace legtest
