// What the fuzz targets of the server share. Two ways of holding the server:
// - for one input, a call leg on a server that stands in for the transport
//   (LegRun), its messages fed from a list of parts separated by NUL bytes;
// - for the whole run, the real server object on a framework thread of its
//   own that every message it sends must leave serialisable and readable
//   again (CheckedServer, ServerThread), fed from a phone on 127.0.0.1:5070.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include "runtime/CQuorThreadUILib.h"
#include "sip/message/CMsgSIP.h"
#include "sip/server/CCallSIP.h"
#include "sip/server/CLineSIP.h"
#include "sip/server/CMainServerSIP.h"
#include "tests/sip/server/LegTestSupport.h"

namespace fuzzsupport {

// Calls feed(part, index) for every part of the input between NUL bytes,
// the empty ones too, indices counting from 0.
template <class Feed>
void ForEachPart(const std::uint8_t* data, std::size_t size, Feed feed)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    int index = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\0', start);
        if (end == std::string::npos)
            end = input.size();
        feed(input.substr(start, end - start), index++);
        start = end + 1;
    }
}

// --- one call leg for one input

// Where every message of a leg run comes from.
inline CPeerAddrSIP LegSource()
{
    return legtest::Peer("198.51.100.7", 5062);
}

// The leg that the INVITE makes from LegSource through the catch-all line of
// UDP; the run aborts when the line does not take it. The INVITE lives as
// long as the server.
class LegRun {
public:
    LegRun(const char* invite, const char* callId) : m_callId(callId)
    {
        server.UseTarget(&events);
        server.GetLines().Add(new CLineSIP(1, CLineSIP::kTransportUDP, "<sip:any@192.0.2.10>", "any", "any", "",
                                           "192.0.2.10", CLineSIP::kCatchAllAddress, -1));
        m_invite.Parse(invite);
        m_invite.SetAddress(LegSource());
        server.OnMessage(m_invite);
        if (!Leg())
            std::abort();                        // the catch-all line must take the INVITE
    }
    LegRun(const LegRun&) = delete;
    LegRun& operator=(const LegRun&) = delete;

    // The leg, or null once it is gone.
    CCallSIP* Leg() { return server.GetCallPool().FindByCallId(m_callId); }

    // Hangs up a leg still there; every message sent must have serialised.
    void Finish()
    {
        if (CCallSIP* leg = Leg())
            leg->Hangup();
        for (const auto& s : server.sent) {
            if (s.text == "<unserialisable>")
                std::abort();
        }
        server.UseTarget(nullptr);
    }

    legtest::EventLog events;
    legtest::LegServer server;

private:
    const char* m_callId;
    CMsgSIP m_invite;
};

// --- the server for the whole run

// An event target that takes the transport's reports and ignores them.
class QuietTarget : public IServerEventSIP {
public:
    void OnDiagnosticSentSIP(const char*, const char*, int) override {}
    void OnDiagnosticRecvSIP(const char*, const char*, int) override {}
    void OnQuorErrorCode(std::uint32_t, int, const char*) override {}
};

// The server whose every outgoing message must serialise and read back as
// the same kind of message; nothing leaves the process.
class CheckedServer : public CMainServerSIP {
public:
    void Attach(IServerEventSIP* target) { SetEventTarget(target); }
    bool SendMessage(const CMsgSIP& message) override
    {
        CMsgSIP copy;
        message.PrepareBuildCopy(copy);
        CQuorString text;
        if (!copy.BuildText(text))
            std::abort();
        CMsgSIP back;
        if (!back.Parse(text) || back.IsRequest() != message.IsRequest())
            std::abort();
        OnChecked(message, back);
        return true;
    }

protected:
    // A message that passed, as handed over and as read back.
    virtual void OnChecked(const CMsgSIP& message, CMsgSIP& back)
    {
        (void)message;
        (void)back;
    }
};

// The server's thread: runs closures synchronously.
class ServerThread : public CQuorThreadUILib {
public:
    ServerThread() { StartThreadEx("xQuorServerThreadSIP", 4000000, false); }
    void Run(const std::function<void()>& f) { PostCall(1, const_cast<std::function<void()>*>(&f), 0, true, false); }

protected:
    void OnThreadStart() override {}
    void OnThreadEnd() override {}
    void OnCall(int, void* p1, std::intptr_t) override { (*static_cast<const std::function<void()>*>(p1))(); }
};

// The phone every message of the run comes from.
inline CPeerAddrSIP Phone()
{
    CQuorSocketAddrHandle handle;
    handle.AttachNew(new CQuorSocketAddr(0x0100007f, "127.0.0.1", 5070, 0), 1);
    return CPeerAddrSIP(handle);
}

// A message from the phone into the server, as the transport hands it over.
inline void FeedFromPhone(CMainServerSIP& server, CMsgSIP& message)
{
    message.SetAddress(Phone());
    server.OnMessage(message);
}

// The same for wire text; text that does not parse is dropped.
inline void FeedFromPhone(CMainServerSIP& server, const std::string& text)
{
    CMsgSIP message;
    if (!message.Parse(text.c_str()))
        return;
    FeedFromPhone(server, message);
}

}  // namespace fuzzsupport
