// What the tests share that feed parsed messages straight into the server
// object and catch everything it sends before the transport: the capturing
// server, its fixture on a framework thread of its own, made-up sources and
// the readers of the caught messages.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sip/message/CMsgSIP.h"
#include "sip/server/CMainServerSIP.h"
#include "tests/sip/server/ServerTestSupport.h"
#include "tests/support/SocketAddrSupport.h"

namespace servertest {

// The server object with every message it sends kept in sent instead, and a
// count of the authentication outcomes it reports.
class CapturingServer : public CMainServerSIP {
public:
    bool SendMessage(const CMsgSIP& message) override
    {
        sent.push_back(message);
        return true;
    }
    void AuthFailure(const CMsgSIP& request) override
    {
        ++failures;
        CMainServerSIP::AuthFailure(request);
    }
    void AuthSuccess(const CMsgSIP& request) override
    {
        ++successes;
        CMainServerSIP::AuthSuccess(request);
    }

    std::vector<CMsgSIP> sent;
    int failures = 0;
    int successes = 0;
};

// The server made, started and destroyed on a framework thread of its own;
// test bodies run there in jobs (parsed messages live in a job's arena).
// Prepare runs in the job of the start, so no tick comes in between.
template <class Server, class Target>
class CapturingServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_thread.IsRunning());
        bool started = false;
        ASSERT_TRUE(m_thread.Run([&] {
            m_server = std::make_unique<Server>();
            started = m_server->Start(&m_target);
            if (started)
                Prepare();
        }));
        ASSERT_TRUE(started);
    }
    void TearDown() override
    {
        m_thread.Run([this] {
            m_server->Stop();
            m_server.reset();
        });
    }
    // The test's own setup of the started server, on its thread.
    virtual void Prepare() {}
    void On(const std::function<void()>& f) { ASSERT_TRUE(m_thread.Run(f)); }

    ServerThread m_thread;
    Target m_target;
    std::unique_ptr<Server> m_server;
};

// A peer address from ip:port over transport (0 UDP, else a stream with a
// connection of its own) that owns no socket.
inline CPeerAddrSIP Source(int port, const char* ip = "10.1.1.5", int transport = 0)
{
    return CPeerAddrSIP(quortest::UnownedHandle(ip, port, transport, 7, transport ? 11 : -1));
}

// One text field of m, read by get.
inline std::string Field(const CMsgSIP& m, bool (CMsgSIP::*get)(CQuorString&) const)
{
    CQuorString out;
    (m.*get)(out);
    return out.GetBuffer();
}

// The number of m's CSeq; -1 without one.
inline int CSeqOf(const CMsgSIP& m)
{
    CQuorString method;
    int n = -1;
    m.GetCSeqNumber(method, n);
    return n;
}

inline std::string Text(const CMsgSIP& m)
{
    CQuorString text;
    m.ToText(text);
    return text.GetBuffer();
}

// The quoted value of parameter name in a header value (name="value");
// empty without one.
inline std::string QuotedParam(const std::string& header, const char* name)
{
    const std::string key = std::string(name) + "=\"";
    const size_t at = header.find(key);
    if (at == std::string::npos)
        return "";
    const size_t end = header.find('"', at + key.size());
    return header.substr(at + key.size(), end - at - key.size());
}

}  // namespace servertest
