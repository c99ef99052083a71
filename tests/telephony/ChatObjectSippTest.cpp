// The telephony chat object over the real engine and SIP server against sipp
// on 127.0.0.1, over UDP and TCP: a registered phone's MESSAGEs answered by
// the host (accepted, rejected 486, a typing notice, forwards to lines whose
// phones answer 404 or never), and the host's own messages through a line
// whose phone answers 200, 404, 407 then 200, and a typing notice, and one
// that never answers. What the server sent is read back by tshark, and the
// answer to the 407 recomputed with OpenSSL's MD5.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/SipDigestCheck.h"
#include "tests/telephony/ChatPeerSupport.h"

using namespace quor_test;

namespace {

struct TransportCase {
    const char* name;
    const char* sipp;
    std::int32_t lineType;
};
constexpr TransportCase kTransports[] = {{"udp", "u1", 0}, {"tcp", "t1", 1}};

// The number in "Name(number,...)".
std::uint32_t IdOf(const std::string& event)
{
    const auto open = event.find('(');
    return open == std::string::npos ? 0xFFFFFFFFu
                                     : static_cast<std::uint32_t>(std::stol(event.substr(open + 1)));
}

class ChatObjectSipp : public ChatPeer, public ::testing::WithParamInterface<TransportCase> {
protected:
    void SetUp() override
    {
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kSipp), quortest::kSipp);
        ChatPeer::SetUp();
    }
    bool Stream() const { return GetParam().sipp[0] == 't'; }
    int ServerPort() const { return Stream() ? tcpPort : udpPort; }
    // A line of the parameter's transport to a phone at port.
    void AddLine(const char* name, int port)
    {
        OnLayer([&] {
            ASSERT_TRUE(line->AddLine(name, GetParam().lineType, "", "alice", "alice", "secret", "127.0.0.1",
                                      "127.0.0.1", port, "", 0, ""))
                << line->GetLastError();
        });
    }
    // The outcome event of a message the host sent, once it came.
    std::string Outcome(std::uint32_t id)
    {
        const std::string tail = "(" + std::to_string(static_cast<std::int32_t>(id));
        std::string found;
        WaitUntil(
            [&] {
                for (const std::string& e : log.Of("EvtChatMessage"))
                    if (e.find(tail + ")") != std::string::npos || e.find(tail + ",") != std::string::npos) {
                        found = e;
                        return true;
                    }
                return false;
            },
            kChatBound);
        return found;
    }
    // The start lines of the answers the server sent to port for MESSAGEs,
    // an answer resent for a resent MESSAGE counted once.
    std::vector<std::string> AnswersTo(int port)
    {
        std::vector<std::string> out;
        std::string lastCSeq;
        for (const WireMessage& m : wire->Of(true, "SIP/2.0 ", "MESSAGE", port)) {
            const std::string cseq = Header(m.text, "CSeq");
            if (cseq != lastCSeq)
                out.push_back(StartLine(m.text));
            lastCSeq = cseq;
        }
        return out;
    }
};

TEST_P(ChatObjectSipp, TheHostAnswersAPhonesMessagesAndForwardsTheirOutcome)
{
    const int deskPort = quortest::FreeLoopbackPort(Stream());
    const int mutePort = quortest::FreeLoopbackPort(Stream());
    quortest::PeerProcess* desk = StartAnsweringSipp("uas-chat-404.xml", GetParam().sipp, deskPort, "desk");
    ASSERT_NE(desk, nullptr);
    quortest::PeerProcess* mute = StartAnsweringSipp("uas-chat-silent.xml", GetParam().sipp, mutePort, "mute");
    ASSERT_NE(mute, nullptr);
    AddLine("Desk", deskPort);
    AddLine("Mute", mutePort);

    const int phonePort = quortest::FreeLoopbackPort(Stream());
    quortest::PeerProcess* phone =
        StartSipp({"127.0.0.1:" + std::to_string(ServerPort()), "-sf", Scenario("uac-chat-host.xml"), "-t",
                   GetParam().sipp, "-key", "expires", "3600", "-p", std::to_string(phonePort)},
                  "phone");
    ASSERT_NE(phone, nullptr);
    EXPECT_EQ(0, phone->Wait(kChatBound)) << quortest::ReadText(dir.Path() / "phone-errors.log");
    EXPECT_EQ(0, desk->Wait(kChatBound)) << quortest::ReadText(dir.Path() / "desk-errors.log");
    EXPECT_EQ(0, mute->Wait(kChatBound)) << quortest::ReadText(dir.Path() / "mute-errors.log");
    OnLayer([&] { ASSERT_TRUE(wire->SetDiagnosticLog(false, false)); });

    const auto texts = log.Of("EvtChat");
    ASSERT_EQ(7u, texts.size());
    const std::uint32_t accepted = IdOf(texts[0]), rejected = IdOf(texts[1]), typing = IdOf(texts[2]);
    const std::uint32_t toDesk = IdOf(texts[3]), toMute = IdOf(texts[5]);
    const auto id = [](std::uint32_t v) { return std::to_string(static_cast<std::int32_t>(v)); };
    EXPECT_EQ((std::vector<std::string>{
                  "EvtChatMessageText(" + id(accepted) + ",alice,bob,please accept me,0,alice)",
                  "EvtChatMessageText(" + id(rejected) + ",alice,bob,please reject me,0,alice)",
                  "EvtChatTyping(" + id(typing) + ",alice,bob,true,0,alice)",
                  "EvtChatMessageText(" + id(toDesk) + ",alice,bob,please forward me to desk,0,alice)",
                  // The forward's outcome under the id the host knows the message by.
                  "EvtChatMessageFailed(" + id(toDesk) + ",404,Not Found)",
                  "EvtChatMessageText(" + id(toMute) + ",alice,bob,please forward me to mute,0,alice)",
                  "EvtChatMessageTimeout(" + id(toMute) + ")",
              }),
              texts);
    EXPECT_TRUE(log.Of("AnswerFailed").empty());

    // What the phone heard: the host's answers, then each forward's outcome.
    EXPECT_EQ((std::vector<std::string>{"SIP/2.0 202 Accepted", "SIP/2.0 486 Busy Here", "SIP/2.0 202 Accepted",
                                        "SIP/2.0 404 Not Found", "SIP/2.0 408 Request Timeout"}),
              AnswersTo(phonePort));
    // Each forward went to its line's phone with the sender's text.
    const auto forwarded = wire->Of(true, "MESSAGE sip:bob@127.0.0.1:" + std::to_string(deskPort), "MESSAGE");
    ASSERT_EQ(1u, forwarded.size());
    EXPECT_EQ(0u, Body(forwarded[0].text).find("please forward me to desk"));
    const auto unanswered = wire->Of(true, "MESSAGE sip:bob@127.0.0.1:" + std::to_string(mutePort), "MESSAGE");
    ASSERT_FALSE(unanswered.empty());
    for (const WireMessage& m : unanswered)
        EXPECT_EQ(Header(unanswered[0].text, "CSeq"), Header(m.text, "CSeq")) << "resent unchanged";
    ExpectSentSipIsClean();
}

TEST_P(ChatObjectSipp, TheHostsMessagesReachEachOutcome)
{
    const int deskPort = quortest::FreeLoopbackPort(Stream());
    const int mutePort = quortest::FreeLoopbackPort(Stream());
    // 200, 404, a proxy challenge then 200 to an answer that carries
    // credentials (403 otherwise), and a typing notice 200.
    quortest::PeerProcess* desk = StartSipp({"-sf", quor_test::Scenario("sip/server", "uas-chat-message.xml"), "-t",
                                             GetParam().sipp, "-p", std::to_string(deskPort)},
                                            "desk");
    ASSERT_NE(desk, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return quortest::LoopbackPortTaken(Stream(), deskPort); })) << desk->Log();
    quortest::PeerProcess* mute = StartAnsweringSipp("uas-chat-silent.xml", GetParam().sipp, mutePort, "mute");
    ASSERT_NE(mute, nullptr);
    AddLine("Desk", deskPort);
    AddLine("Mute", mutePort);

    const auto send = [&](bool text, const char* body, const char* lineName) {
        std::uint32_t id = 0xFFFFFFFFu;
        OnLayer([&] { id = chat->SendChatMessageText(text, text ? false : true, "agent", "bob", body, 1, lineName); });
        return id;
    };
    // The silent phone's timeout runs while the others answer.
    const std::uint32_t silent = send(true, "anyone there?", "Mute");
    ASSERT_NE(0xFFFFFFFFu, silent) << chat->GetLastError();
    const auto id = [](std::uint32_t v) { return std::to_string(static_cast<std::int32_t>(v)); };
    std::uint32_t m = send(true, "hello", "Desk");
    EXPECT_EQ("EvtChatMessageSuccess(" + id(m) + ")", Outcome(m));
    m = send(true, "second", "Desk");
    EXPECT_EQ("EvtChatMessageFailed(" + id(m) + ",404,Not Found)", Outcome(m));
    m = send(true, "third", "Desk");
    EXPECT_EQ("EvtChatMessageSuccess(" + id(m) + ")", Outcome(m)) << "407, then 200 to the answer";
    m = send(false, "", "Desk");
    EXPECT_EQ("EvtChatMessageSuccess(" + id(m) + ")", Outcome(m)) << "a typing notice";
    EXPECT_EQ("EvtChatMessageTimeout(" + id(silent) + ")", Outcome(silent));
    EXPECT_EQ(0, desk->Wait(kChatBound)) << quortest::ReadText(dir.Path() / "desk-errors.log");
    EXPECT_EQ(0, mute->Wait(kChatBound)) << quortest::ReadText(dir.Path() / "mute-errors.log");
    OnLayer([&] {
        ASSERT_TRUE(wire->SetDiagnosticLog(false, false));
        EXPECT_EQ(0u, chat->GetEntryCount()) << "every message released after its outcome";
    });

    // The challenged MESSAGE went again under a higher CSeq of the same
    // Call-ID with a digest for the line's login under the challenge's realm
    // and nonce; a resend of either is a copy of it.
    std::vector<std::string> carrying;
    for (const WireMessage& w : wire->Of(true, "MESSAGE ", "MESSAGE", deskPort))
        if (Body(w.text) == "third" && std::find(carrying.begin(), carrying.end(), w.text) == carrying.end())
            carrying.push_back(w.text);
    ASSERT_EQ(2u, carrying.size());
    EXPECT_TRUE(Header(carrying[0], "Proxy-Authorization").empty());
    const std::string credentials = Header(carrying[1], "Proxy-Authorization");
    EXPECT_EQ("", quortest::DigestAnswerFaults(
                      credentials, {"alice", "secret", "127.0.0.1", "chat-nonce-1", "MESSAGE", "sip:127.0.0.1"}))
        << credentials;
    EXPECT_TRUE(Header(carrying[1], "Authorization").empty());
    EXPECT_EQ(Header(carrying[0], "Call-ID"), Header(carrying[1], "Call-ID"));
    EXPECT_GT(std::stol(Header(carrying[1], "CSeq")), std::stol(Header(carrying[0], "CSeq")));
    ExpectSentSipIsClean();
}

INSTANTIATE_TEST_SUITE_P(Sipp, ChatObjectSipp, ::testing::ValuesIn(kTransports),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
