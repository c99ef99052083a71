#pragma once
// What the peer tests of the telephony chat object share: the server objects
// over the real engine and SIP server on a framework thread standing in for
// the SIP-layer thread, a host chat object that answers what arrives as a
// host would, and the wire as the diagnostic events report it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "telephony/CQuorTeleChatSIP.h"
#include "telephony/CQuorTeleServerObjects.h"
#include "tests/support/AnyPort.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/PeerTools.h"
#include "tests/support/SipTshark.h"
#include "tests/support/SippTools.h"
#include "tests/telephony/LayerPeerSupport.h"
#include "tests/support/SipHeader.h"

namespace quor_test {

// The chat outcomes wait for a sent MESSAGE's timeout (about 24 s), so the
// waits are longer than the usual bound.
inline constexpr auto kChatBound = std::chrono::seconds(120);

// One SIP message the server sent or received, with the peer's address.
struct WireMessage {
    bool sent = false;
    std::string text;
    std::string ip;
    int port = 0;
};

inline std::string StartLine(const std::string& text) { return text.substr(0, text.find("\r\n")); }

// The value of the first header of that name; empty without one.
inline constexpr auto& Header = quor_test::SipHeader;

inline std::string Body(const std::string& text)
{
    const auto at = text.find("\r\n\r\n");
    return at == std::string::npos ? "" : text.substr(at + 4);
}

// What the server put on the wire and took from it (slot 4).
class WireLog : public CQuorTeleDiagnosticLog {
public:
    void EvtDiagnosticSentSIP(const char* text, const char* ip, int port) override { Add(true, text, ip, port); }
    void EvtDiagnosticRecvSIP(const char* text, const char* ip, int port) override { Add(false, text, ip, port); }
    std::vector<WireMessage> All() const
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }
    // The messages of one direction whose start line begins with prefix and
    // that carry the CSeq method; peerPort 0 for any peer.
    std::vector<WireMessage> Of(bool sent, const std::string& prefix, const std::string& method = "",
                                int peerPort = 0) const
    {
        std::vector<WireMessage> out;
        for (const WireMessage& m : All())
            if (m.sent == sent && StartLine(m.text).rfind(prefix, 0) == 0 &&
                (method.empty() || Header(m.text, "CSeq").find(method) != std::string::npos) &&
                (peerPort == 0 || m.port == peerPort))
                out.push_back(m);
        return out;
    }
    std::vector<std::string> SentTexts() const
    {
        std::vector<std::string> out;
        for (const WireMessage& m : All())
            if (m.sent)
                out.push_back(m.text);
        return out;
    }

private:
    void Add(bool sent, const char* text, const char* ip, int port)
    {
        std::lock_guard lock(m_mutex);
        m_messages.push_back({sent, text ? text : "", ip ? ip : "", port});
    }
    mutable std::mutex m_mutex;
    std::vector<WireMessage> m_messages;
};

// The host's side of chat and presence, on the layer thread: every event is
// logged, text messages are answered by what their body asks for, and an
// incoming subscription is relayed through relayLine when one is set.
class HostChat : public CQuorTeleChatSIP {
public:
    explicit HostChat(CallLog& log) : m_log(log) {}

    std::string relayLine;

    void EvtChatMessageText(std::uint32_t id, const char* from, const char* to, const char* text, std::int32_t kind,
                            const char* peer, const char*, int) override
    {
        const std::string body = Trimmed(text);
        m_log.Add("EvtChatMessageText", id, from, to, body, kind, peer);
        bool ok = true;
        if (body.find("accept") != std::string::npos)
            ok = AcceptChatMessage(id, -1, "");
        else if (body.find("reject") != std::string::npos)
            ok = RejectChatMessage(id, 486, "Busy Here");
        else if (body.find("to desk") != std::string::npos)
            ok = AcceptChatMessage(id, 1, "Desk");
        else if (body.find("to mute") != std::string::npos)
            ok = AcceptChatMessage(id, 1, "Mute");
        if (!ok)
            m_log.Add("AnswerFailed", id, GetLastError());
    }
    void EvtChatTyping(std::uint32_t id, const char* from, const char* to, bool active, std::int32_t kind,
                       const char* peer, const char*, int) override
    {
        m_log.Add("EvtChatTyping", id, from, to, active, kind, peer);
    }
    void OnSubscribeRequestUser(std::uint32_t id, const char* user, int expiry, const char* t1, const char* t2,
                                const char* t3, const char* t4, const char* ip, int port) override
    {
        m_log.Add("OnSubscribeRequestUser", id, user, expiry);
        CQuorTeleChatSIP::OnSubscribeRequestUser(id, user, expiry, t1, t2, t3, t4, ip, port);
    }
    void EvtSubscribeRequest(std::uint32_t id, const char* from, const char* to, std::int32_t kind, const char* peer,
                             const char*, int) override
    {
        m_log.Add("EvtSubscribeRequest", id, from, to, kind, peer);
        if (!relayLine.empty() && !ReSendReqSubscribe(id, "", to, 1, relayLine.c_str()))
            m_log.Add("RelayFailed", id, GetLastError());
    }
    void EvtChatMessageSuccess(std::uint32_t id) override { m_log.Add("EvtChatMessageSuccess", id); }
    void EvtChatMessageFailed(std::uint32_t id, int status, const char* reason) override
    {
        m_log.Add("EvtChatMessageFailed", id, status, reason);
    }
    void EvtChatMessageTimeout(std::uint32_t id) override { m_log.Add("EvtChatMessageTimeout", id); }
    void OnSubscribeSuccess(std::uint32_t id) override { m_log.Add("OnSubscribeSuccess", id); }
    void OnSubscribeFailed(std::uint32_t id, int status, const char* reason) override
    {
        m_log.Add("OnSubscribeFailed", id, status, reason);
    }

private:
    // sipp ends each body with CR LF.
    static std::string Trimmed(const char* text)
    {
        std::string s = text ? text : "";
        while (!s.empty() && (s.back() == '\r' || s.back() == '\n'))
            s.pop_back();
        return s;
    }
    CallLog& m_log;
};

// The server objects and the host chat object on the layer thread, a server
// with UDP and TCP listeners, and a user alice whose registrations pass.
class ChatPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.Create("quor-chat-peer"));
        ASSERT_TRUE(layer.Start());
        OnLayer([&] {
            main = std::make_unique<MainObject>(log);
            line = std::make_unique<LineObject>(log);
            reg = std::make_unique<RegisterObject>(log);
            wire = std::make_unique<WireLog>();
            tick = std::make_unique<TickObject>(log);
            notify = std::make_unique<NotifyObject>(log);
            chat = std::make_unique<HostChat>(log);
            ASSERT_TRUE(main->Initialize(""));
            udpPort = quortest::OpenOnAnyPort(false, [&](int any) { return main->OpenNetworkUDP("127.0.0.1", any); });
            tcpPort = quortest::OpenOnAnyPort(true, [&](int any) { return main->OpenNetworkTCP("127.0.0.1", any); });
            ASSERT_TRUE(reg->AddUser("alice", "secret", ""));
            ASSERT_TRUE(wire->SetDiagnosticLog(true, true));
        });
        ASSERT_GT(udpPort, 0);
        ASSERT_GT(tcpPort, 0);
    }
    void TearDown() override
    {
        for (auto& p : peers)
            p->Kill();
        if (HasFailure()) {
            for (const std::string& e : log.Calls())
                std::cerr << "  event: " << e << "\n";
            for (const WireMessage& m : wire->All())
                std::cerr << (m.sent ? "  sent to " : "  received from ") << m.ip << ":" << m.port << "\n"
                          << m.text << "\n";
            for (auto& p : peers)
                std::cerr << "peer log:\n" << p->Log() << "\n";
        }
        OnLayer([&] {
            chat.reset();
            main.reset();
            line.reset();
            reg.reset();
            wire.reset();
            tick.reset();
            notify.reset();
        });
        layer.Stop();
    }
    void OnLayer(const std::function<void()>& f) { ASSERT_TRUE(layer.Run(f)); }

    static std::string Scenario(const char* name) { return quor_test::Scenario("telephony", name); }
    // A sipp phone started in the background with args and the usual bounds.
    quortest::PeerProcess* StartSipp(std::vector<std::string> args, const std::string& name)
    {
        args.insert(args.begin(), quortest::kSipp);
        for (const char* a : {"-i", "127.0.0.1", "-m", "1", "-nostdin", "-timeout", "150s", "-trace_err"})
            args.push_back(a);
        args.push_back("-error_file");
        args.push_back((dir.Path() / (name + "-errors.log")).string());
        args.push_back("-mp");
        args.push_back(std::to_string(quortest::FreeLoopbackPort(false)));
        peers.push_back(std::make_unique<quortest::PeerProcess>());
        if (!peers.back()->Start(args, dir.Path() / (name + ".log")))
            return nullptr;
        return peers.back().get();
    }
    // A sipp phone that answers at its own port, started and listening.
    quortest::PeerProcess* StartAnsweringSipp(const char* scenario, const char* transport, int port,
                                             const std::string& name)
    {
        quortest::PeerProcess* p =
            StartSipp({"-sf", Scenario(scenario), "-t", transport, "-p", std::to_string(port)}, name);
        const bool stream = transport[0] == 't';
        if (!p || !WaitUntil([&] { return quortest::LoopbackPortTaken(stream, port); }))
            return nullptr;
        return p;
    }
    // Every message the server sent, as tshark's SIP dissector reads it.
    void ExpectSentSipIsClean()
    {
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kTshark), quortest::kTshark);
        EXPECT_EQ("", quortest::CheckSipWithTshark(wire->SentTexts()));
    }

    LayerThread layer;
    CallLog log;
    quortest::TempDir dir;
    std::unique_ptr<MainObject> main;
    std::unique_ptr<LineObject> line;
    std::unique_ptr<RegisterObject> reg;
    std::unique_ptr<WireLog> wire;
    std::unique_ptr<TickObject> tick;
    std::unique_ptr<NotifyObject> notify;
    std::unique_ptr<HostChat> chat;
    std::vector<std::unique_ptr<quortest::PeerProcess>> peers;
    int udpPort = -1;
    int tcpPort = -1;
};

}  // namespace quor_test
