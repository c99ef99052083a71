// Chat messages, their forwards, standalone NOTIFYs and digits at the PBX
// library object over the real SIP layer and server, with sipp as the
// registered phones on 127.0.0.1. The test thread is the owner: it pumps the window queue the
// events come through and answers chat messages from its event operation,
// as the layer above would. Everything the server sent is read back by
// tshark's SIP dissector.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/AnyPort.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/PeerTools.h"
#include "tests/support/SipDigestCheck.h"
#include "tests/support/SipTshark.h"
#include "tests/support/SippTools.h"
#include "tests/telephony/PbxOwnerSupport.h"
#include "tests/support/SipHeader.h"

using namespace quor_test;

namespace {

// The owner that answers each incoming chat message by its body, and keeps
// the wire apart from the event log.
class EventsOwner : public OwnerPBX {
public:
    explicit EventsOwner(CallLog& log) : OwnerPBX(log) {}

    // Set before the call: detect digits on leg 0 once it is connected,
    // RFC 2833 under a 1000 ms timer and INFO digits one by one.
    bool detectOnConnect = false;
    // Set before the call: accept incoming calls by a dial through this line.
    std::string acceptToLine;

    void OnIncomingCall(std::uint32_t sessionId, const char* callerName, const char* callerId, const char* dialNo,
                        std::int32_t fromPeerType, const char* fromPeerName, const char* userAgent,
                        const char* fromIP, std::int32_t fromPort) override
    {
        if (acceptToLine.empty()) {
            OwnerPBX::OnIncomingCall(sessionId, callerName, callerId, dialNo, fromPeerType, fromPeerName, userAgent,
                                     fromIP, fromPort);
            return;
        }
        RecordingPBX::OnIncomingCall(sessionId, callerName, callerId, dialNo, fromPeerType, fromPeerName, userAgent,
                                     fromIP, fromPort);
        const bool ok = AcceptCallSession(sessionId, "Agent", "agent", "bob", 1, acceptToLine.c_str(), 30, "");
        Record(std::string("AcceptCallSession(") + (ok ? "1" : "0") + ")");
    }

    void OnCallSessionConnected(std::uint32_t sessionId) override
    {
        OwnerPBX::OnCallSessionConnected(sessionId);
        if (!detectOnConnect)
            return;
        const bool rfc2833 = DetectDigitDTMF(sessionId, 0, 0, true, 1000);
        const bool info = DetectDigitDTMF(sessionId, 0, 1, true, -1);
        Record(std::string("DetectDigitDTMF(") + (rfc2833 ? "1" : "0") + "|" + (info ? "1" : "0") + ")");
    }

    void OnChatMessageText(std::uint32_t chatMsgId, const char* msgFrom, const char* msgTo, const char* msgText,
                           std::int32_t fromPeerType, const char* fromPeerName, const char* fromIP,
                           std::int32_t fromPort) override
    {
        std::string body = msgText ? msgText : "";
        while (!body.empty() && (body.back() == '\r' || body.back() == '\n'))
            body.pop_back();
        RecordingPBX::OnChatMessageText(chatMsgId, msgFrom, msgTo, body.c_str(), fromPeerType, fromPeerName, fromIP,
                                        fromPort);
        // The PBX object has no reject of its own: the layer above sends it
        // to the SIP-layer thread directly.
        if (body.find("for bob") != std::string::npos)
            Record(std::string("AcceptChatMessage(") + (AcceptChatMessage(chatMsgId, 0, "bob") ? "1" : "0") + ")");
        else if (body.find("accept") != std::string::npos)
            Record(std::string("AcceptChatMessage(") + (AcceptChatMessage(chatMsgId, -1, "") ? "1" : "0") + ")");
        else if (body.find("busy") != std::string::npos)
            GetSIPLayerThread()->RejectChatMessage(chatMsgId, 486, "Busy Here");
        else if (body.find("reject") != std::string::npos)
            GetSIPLayerThread()->RejectChatMessage(chatMsgId, 0, "");
    }
    void OnDiagnosticSentSIP(const char* sipText, const char*, std::int32_t) override
    {
        std::lock_guard lock(m_wireMutex);
        m_sent.emplace_back(sipText ? sipText : "");
        m_wire.push_back("sent:\n" + m_sent.back());
    }
    void OnDiagnosticRecvSIP(const char* sipText, const char*, std::int32_t) override
    {
        std::lock_guard lock(m_wireMutex);
        m_received.emplace_back(sipText ? sipText : "");
        m_wire.push_back("received:\n" + m_received.back());
    }

    std::vector<std::string> Sent() const
    {
        std::lock_guard lock(m_wireMutex);
        return m_sent;
    }
    std::vector<std::string> Received() const
    {
        std::lock_guard lock(m_wireMutex);
        return m_received;
    }

    // Both directions in their order, for a failure's message.
    std::vector<std::string> Wire() const
    {
        std::lock_guard lock(m_wireMutex);
        return m_wire;
    }

private:
    mutable std::mutex m_wireMutex;
    std::vector<std::string> m_sent;
    std::vector<std::string> m_received;
    std::vector<std::string> m_wire;
};

// sipp's error file without its header, its notes of out-of-call requests
// taken by the out-of-call scenario and its notes of a late scheduler on a
// loaded machine: what is left is a fault.
std::string SippFaults(const std::filesystem::path& errors)
{
    static const std::regex kNote(
        "The following events occurred:\n|[0-9-]+\t[0-9:.]+\t[0-9.]+: (Received out-of-call [A-Z]+ message, using "
        "the out-of-call scenario|Overload warning: the (minor|major) watchdog timer [0-9]+ms has been tripped "
        "\\([0-9]+\\), [0-9]+ trips remaining\\.)");
    return std::regex_replace(quortest::ReadText(errors), kNote, "");
}

std::string StartLineOf(const std::string& text) { return text.substr(0, text.find("\r\n")); }

struct Transport {
    const char* sipp;   // sipp's -t
    bool stream;
};

class PbxEventsSipp : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override
    {
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kSipp), quortest::kSipp);
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kTshark), quortest::kTshark);
        ASSERT_TRUE(dir.Create("quor-pbx-events"));
        ASSERT_TRUE(pbx.Initialize(""));
        port = quortest::OpenOnAnyPort(GetParam().stream, [&](int any) {
            return GetParam().stream ? pbx.OpenNetworkTCP("127.0.0.1", any) : pbx.OpenNetworkUDP("127.0.0.1", any);
        });
        ASSERT_GT(port, 0) << "no transport opened";
        ASSERT_TRUE(pbx.AddUser("alice", "secret", ""));
        // The diagnostic log has no API method of the PBX object.
        CSIPLayerExRequestData r;
        r.Flag1 = 1;
        r.Flag2 = 1;
        std::uint8_t ok = 0;
        ASSERT_TRUE(pbx.GetSIPLayerThread()->PostCall(static_cast<int>(SIPLayerExRequest::ReqSetDiagnosticLog), &r,
                                                      reinterpret_cast<std::intptr_t>(&ok), true, false));
        ASSERT_EQ(ok, 1);
    }
    void TearDown() override
    {
        if (HasFailure()) {
            for (const std::string& e : log.Calls())
                std::cerr << "  event: " << e.substr(0, 300) << "\n";
            for (const std::string& m : pbx.Wire())
                std::cerr << m << "\n";
            std::cerr << "phone log:\n" << phone.Log() << "\n"
                      << quortest::ReadText(dir.Path() / "phone-errors.log") << "\n";
            if (bob.Running())
                std::cerr << "bob's phone log:\n" << bob.Log() << "\n"
                          << quortest::ReadText(dir.Path() / "bob-errors.log") << "\n";
        }
        phone.Kill();
        bob.Kill();
    }

    // The phone: registers alice from scenario, then answers what the host
    // sends it with its out-of-call scenario until the test ends it.
    void StartPhone(const char* folder, const char* scenario, const char* outOfCall)
    {
        RegisteredPhone phoneSetup;
        phoneSetup.serverPort = port;
        phoneSetup.transport = GetParam().sipp;
        phoneSetup.scenario = ScenarioFile(folder, scenario);
        phoneSetup.outOfCall = ScenarioFile("telephony", outOfCall);
        phonePort = StartRegisteredPhone(phone, dir.Path(), "phone", phoneSetup, log);
        ASSERT_GT(phonePort, 0) << phone.Log();
    }

    // The digits caller's scenario, written into the test's folder with the
    // pcap it plays built there: sip-tester's presses of 1, 2 and 3 as one
    // playback, the second and third moved to start 0.3 s and 0.6 s after
    // the first. Missing tools or presses fail the test: without them the
    // caller would press nothing.
    void WriteDigitsCaller(std::string& scenario)
    {
        namespace fs = std::filesystem;
        for (const char* tool : {"/usr/bin/editcap", "/usr/bin/mergecap"})
            ASSERT_TRUE(quortest::ToolInstalled(tool)) << tool << " is missing (package wireshark-common)";
        const fs::path presses = "/usr/share/sip-tester";
        for (const char* press : {"dtmf_2833_1.pcap", "dtmf_2833_2.pcap", "dtmf_2833_3.pcap"})
            ASSERT_TRUE(fs::exists(presses / press)) << (presses / press) << " is missing (package sip-tester)";
        const fs::path pcap = dir.Path() / "dtmf-2833-123.pcap";
        const fs::path second = dir.Path() / "2.pcap", third = dir.Path() / "3.pcap";
        const std::string commands[] = {
            "/usr/bin/editcap -F pcap -t -0.939686 " + (presses / "dtmf_2833_2.pcap").string() + " " +
                second.string(),
            "/usr/bin/editcap -F pcap -t -1.619323 " + (presses / "dtmf_2833_3.pcap").string() + " " + third.string(),
            "/usr/bin/mergecap -F pcap -w " + pcap.string() + " " + (presses / "dtmf_2833_1.pcap").string() + " " +
                second.string() + " " + third.string(),
        };
        for (const std::string& command : commands) {
            const quortest::ShellResult made = quortest::RunShell(command + " 2>&1");
            ASSERT_EQ(made.status, 0) << command << "\n" << made.output;
        }
        std::string text = quortest::ReadText(ScenarioFile("telephony", "uac-register-call-digits.xml"));
        ASSERT_NE(text.find("@PCAP@"), std::string::npos) << "the digits caller has no @PCAP@";
        for (auto at = text.find("@PCAP@"); at != std::string::npos; at = text.find("@PCAP@", at))
            text.replace(at, 6, pcap.string());
        const fs::path file = dir.Path() / "uac-register-call-digits.xml";
        quortest::WriteFile(file, text.data(), text.size());
        scenario = file.string();
    }

    // Request 173 has no API method: posted to the SIP-layer thread as the
    // layer above would. The notify id, or -1.
    std::int32_t SendNotifyToAlice(const char* targetUser)
    {
        CSIPLayerExRequestData r;
        r.Text1 = "host";
        r.Text2 = targetUser;
        r.Id = 0;   // a registered user
        r.Text3 = "alice";
        r.IntResult = -7;
        if (!pbx.GetSIPLayerThread()->PostCall(static_cast<int>(SIPLayerExRequest::ReqSendNotifyMsg), &r, 0, true,
                                               false))
            return -7;
        return r.IntResult;
    }

    // The start lines the server sent to the phone for one method, each
    // transaction once (a resent answer or request counted once).
    std::vector<std::string> SentOf(const std::string& method, bool responses) const
    {
        std::vector<std::string> out;
        std::set<std::string> seen;
        for (const std::string& m : pbx.Sent()) {
            const std::string start = StartLineOf(m);
            if ((start.rfind("SIP/2.0 ", 0) == 0) != responses)
                continue;
            const auto cseq = m.find("\r\nCSeq:");
            const std::string cseqLine = cseq == std::string::npos ? "" : m.substr(cseq, m.find("\r\n", cseq + 2) - cseq);
            const auto callId = m.find("\r\nCall-ID:");
            const std::string key =
                (callId == std::string::npos ? "" : m.substr(callId, m.find("\r\n", callId + 2) - callId)) + cseqLine;
            if (cseqLine.find(method) == std::string::npos || !seen.insert(key).second)
                continue;
            out.push_back(start);
        }
        return out;
    }

    void ExpectSentSipIsClean() { EXPECT_EQ("", quortest::CheckSipWithTshark(pbx.Sent())); }

    quortest::TempDir dir;
    CallLog log;
    EventsOwner pbx{log};
    quortest::PeerProcess phone;
    // A second registered user's phone, for the tests that need one.
    quortest::PeerProcess bob;
    int port = -1;
    int phonePort = -1;
};

TEST_P(PbxEventsSipp, ChatMessagesOfARegisteredPhoneAndToIt)
{
    ASSERT_NO_FATAL_FAILURE(StartPhone("telephony", "uac-register-chat.xml", "uas-pbx-chat-answer.xml"));
    ASSERT_TRUE(PumpLong([&] { return Starting(log, "OnChatMessageText(").size() == 3; })) << phone.Log();
    const std::vector<std::string> texts = Starting(log, "OnChatMessageText(");
    const std::string from = "|alice|bob|";
    const std::string peer = "|0|alice|127.0.0.1|" + std::to_string(phonePort) + ")";
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "OnChatMessageText(" + std::to_string(FirstId(texts[0])) + from + "please accept me" + peer);
    EXPECT_EQ(texts[1],
              "OnChatMessageText(" + std::to_string(FirstId(texts[1])) + from + "please reject me busy" + peer);
    EXPECT_EQ(texts[2], "OnChatMessageText(" + std::to_string(FirstId(texts[2])) + from + "please reject me" + peer);
    EXPECT_EQ(Starting(log, "AcceptChatMessage("), (std::vector<std::string>{"AcceptChatMessage(1)"}));
    // The third answer reached the phone once sipp stops resending; the
    // host's own messages wait for the answers before.
    ASSERT_TRUE(PumpLong([&] { return SentOf("MESSAGE", true).size() == 3; }));
    EXPECT_EQ(SentOf("MESSAGE", true), (std::vector<std::string>{"SIP/2.0 202 Accepted", "SIP/2.0 486 Busy Here",
                                                                  "SIP/2.0 480 Temporarily Unavailable"}));

    // The host's messages to the registered user: 200, then 404.
    log.Clear();
    const std::int32_t ok = pbx.SendChatMessageText("host", "alice", "answer 200", 0, "alice");
    ASSERT_NE(ok, -1);
    ASSERT_TRUE(PumpLong([&] { return Starting(log, "OnChatMessage").size() == 1; })) << phone.Log();
    const std::int32_t refused = pbx.SendChatMessageText("host", "alice", "answer 404", 0, "alice");
    ASSERT_NE(refused, -1);
    EXPECT_NE(refused, ok);
    ASSERT_TRUE(PumpLong([&] { return Starting(log, "OnChatMessage").size() == 2; })) << phone.Log();
    ASSERT_TRUE(Settle(pbx));
    EXPECT_EQ(Starting(log, "OnChatMessage"),
              (std::vector<std::string>{"OnChatMessageSuccess(" + std::to_string(static_cast<std::uint32_t>(ok)) + ")",
                                        "OnChatMessageFailed(" + std::to_string(static_cast<std::uint32_t>(refused)) +
                                            "|404|Not Found)"}));
    EXPECT_EQ(Starting(log, "OnLastError("), std::vector<std::string>{});

    // Both went to the phone's registered Contact, with their texts.
    std::vector<std::string> bodies;
    for (const std::string& m : pbx.Sent())
        if (StartLineOf(m).rfind("MESSAGE sip:alice@127.0.0.1:" + std::to_string(phonePort), 0) == 0)
            bodies.push_back(m.substr(m.find("\r\n\r\n") + 4));
    ASSERT_FALSE(bodies.empty());
    EXPECT_NE(std::find(bodies.begin(), bodies.end(), "answer 200"), bodies.end());
    EXPECT_NE(std::find(bodies.begin(), bodies.end(), "answer 404"), bodies.end());
    EXPECT_EQ(SippFaults(dir.Path() / "phone-errors.log"), "");
    ExpectSentSipIsClean();
}

// The MESSAGEs among messages whose start line begins with prefix and whose
// body is text, every copy as it went.
std::vector<std::string> MessagesCarrying(const std::vector<std::string>& messages, const std::string& prefix,
                                          const std::string& text)
{
    std::vector<std::string> out;
    for (const std::string& m : messages)
        if (StartLineOf(m).rfind(prefix, 0) == 0 && m.find("\r\n\r\n") != std::string::npos &&
            m.substr(m.find("\r\n\r\n") + 4) == text)
            out.push_back(m);
    return out;
}

constexpr auto& HeaderOf = quor_test::SipHeader;

// A message the host sends to a registered phone that never answers it:
// resent unchanged every 2 s over UDP (once only over TCP) until the
// server gives up after about 24 s, and the host hears of it once, as a
// timeout.
TEST_P(PbxEventsSipp, ChatMessageToASilentRegisteredPhoneTimesOut)
{
    ASSERT_NO_FATAL_FAILURE(StartPhone("sip/server", "uac-register-then-wait.xml", "uas-pbx-chat-silent.xml"));
    log.Clear();
    const std::int32_t id = pbx.SendChatMessageText("host", "alice", "nobody answers this", 0, "alice");
    ASSERT_NE(id, -1);
    const std::string timeout = "OnChatMessageTimeout(" + std::to_string(static_cast<std::uint32_t>(id)) + ")";
    ASSERT_TRUE(PumpLong([&] { return log.Contains(timeout); })) << phone.Log();
    ASSERT_TRUE(Settle(pbx));
    // No success, failure or second timeout: the host's only message had
    // one end.
    EXPECT_EQ(Starting(log, "OnChat"), std::vector<std::string>{timeout});
    EXPECT_EQ(Starting(log, "OnLastError("), std::vector<std::string>{});

    const std::vector<std::string> copies = MessagesCarrying(
        pbx.Sent(), "MESSAGE sip:alice@127.0.0.1:" + std::to_string(phonePort) + ";", "nobody answers this");
    ASSERT_FALSE(copies.empty());
    if (GetParam().stream) {
        EXPECT_EQ(copies.size(), 1u) << "no resends over a stream";
    } else {
        EXPECT_EQ(copies.size(), 12u) << "the first send and eleven resends";
    }
    for (const std::string& copy : copies)
        EXPECT_EQ(copy, copies.front()) << "resent unchanged";
    EXPECT_EQ(HeaderOf(copies.front(), "Proxy-Authorization"), "");
    EXPECT_EQ(SippFaults(dir.Path() / "phone-errors.log"), "");
    ExpectSentSipIsClean();
}

// A message the host sends to a registered phone that challenges it: the
// server sends it again with alice's credentials (those AddUser gave her)
// under a new CSeq of the same Call-ID, the phone takes it, and the host
// hears of one success and nothing else. The digest is checked here.
TEST_P(PbxEventsSipp, ChatMessageToARegisteredPhoneThatChallengesIt)
{
    ASSERT_NO_FATAL_FAILURE(StartPhone("sip/server", "uac-register-then-wait.xml", "uas-pbx-chat-challenge.xml"));
    log.Clear();
    const std::int32_t id = pbx.SendChatMessageText("host", "alice", "let me in", 0, "alice");
    ASSERT_NE(id, -1);
    ASSERT_TRUE(PumpLong([&] { return !Starting(log, "OnChatMessage").empty(); })) << phone.Log();
    ASSERT_TRUE(Settle(pbx));
    EXPECT_EQ(Starting(log, "OnChat"), (std::vector<std::string>{"OnChatMessageSuccess(" +
                                                                 std::to_string(static_cast<std::uint32_t>(id)) +
                                                                 ")"}));
    EXPECT_EQ(Starting(log, "OnLastError("), std::vector<std::string>{});

    // The first went without credentials, the second with a digest for
    // alice under the challenge's realm and nonce; any resend of either
    // is a copy of it.
    std::vector<std::string> sends;
    for (const std::string& m :
         MessagesCarrying(pbx.Sent(), "MESSAGE sip:alice@127.0.0.1:" + std::to_string(phonePort) + ";", "let me in"))
        if (std::find(sends.begin(), sends.end(), m) == sends.end())
            sends.push_back(m);
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(HeaderOf(sends[0], "Proxy-Authorization"), "");
    const std::string credentials = HeaderOf(sends[1], "Proxy-Authorization");
    // The challenge offered no qop: RFC 2617's response without one, with
    // the password AddUser gave alice and the host of the To as the uri.
    EXPECT_EQ(quortest::DigestAnswerFaults(
                  credentials, {"alice", "secret", "127.0.0.1", "5b2e9d04c1a7f836", "MESSAGE", "sip:127.0.0.1"}),
              "")
        << credentials;
    EXPECT_EQ(HeaderOf(sends[1], "Authorization"), "");
    EXPECT_EQ(HeaderOf(sends[1], "Call-ID"), HeaderOf(sends[0], "Call-ID"));
    EXPECT_GT(std::stol(HeaderOf(sends[1], "CSeq")), std::stol(HeaderOf(sends[0], "CSeq")));
    EXPECT_NE(HeaderOf(sends[1], "CSeq").find(" MESSAGE"), std::string::npos);
    EXPECT_EQ(SippFaults(dir.Path() / "phone-errors.log"), "");
    ExpectSentSipIsClean();
}

// The bodies of the MESSAGEs among messages whose start line begins with
// prefix, each once however often it was resent, in their order.
std::vector<std::string> MessageBodies(const std::vector<std::string>& messages, const std::string& prefix)
{
    std::vector<std::string> bodies;
    for (const std::string& m : messages) {
        if (StartLineOf(m).rfind(prefix, 0) != 0)
            continue;
        const std::string body = m.substr(m.find("\r\n\r\n") + 4);
        if (std::find(bodies.begin(), bodies.end(), body) == bodies.end())
            bodies.push_back(body);
    }
    return bodies;
}

// The registered phone of alice sends four MESSAGEs that the owner forwards
// to the registered user bob, whose phone keeps silent, answers 404 "Not
// Here", keeps challenging, and answers 200. Each outcome reaches alice as
// bob gave it (the silence as 408, the challenge the server could not meet
// as 403) and the owner once, under the id it knows the message by.
TEST_P(PbxEventsSipp, ForwardsToARegisteredUserAnswerTheirSender)
{
    ASSERT_TRUE(pbx.AddUser("bob", "hunter2", ""));
    RegisteredPhone target;
    target.serverPort = port;
    target.transport = GetParam().sipp;
    target.scenario = ScenarioFile("telephony", "uac-register-credentials-wait.xml");
    target.outOfCall = ScenarioFile("telephony", "uas-chat-forward-answer.xml");
    target.user = "bob";
    target.password = "hunter2";
    const int bobPort = StartRegisteredPhone(bob, dir.Path(), "bob", target, log);
    ASSERT_GT(bobPort, 0) << bob.Log();

    // alice checks each answer's status line herself and ends once she got
    // the last; her resends outlast the forward's timeout.
    RegisteredPhone sender;
    sender.serverPort = port;
    sender.transport = GetParam().sipp;
    sender.scenario = ScenarioFile("telephony", "uac-register-chat-forward.xml");
    sender.extra = {"-max_non_invite_retrans", "40"};
    phonePort = StartRegisteredPhone(phone, dir.Path(), "phone", sender, log);
    ASSERT_GT(phonePort, 0) << phone.Log();
    const auto outcomes = [&] {
        std::vector<std::string> out;
        for (const std::string& c : log.Calls())
            if (c.rfind("OnChatMessageSuccess(", 0) == 0 || c.rfind("OnChatMessageFailed(", 0) == 0 ||
                c.rfind("OnChatMessageTimeout(", 0) == 0)
                out.push_back(c);
        return out;
    };
    ASSERT_TRUE(PumpLong([&] { return outcomes().size() >= 4; })) << phone.Log();
    EXPECT_EQ(phone.Wait(std::chrono::seconds(60)), 0) << quortest::ReadText(dir.Path() / "phone-errors.log");
    ASSERT_TRUE(Settle(pbx));

    const std::vector<std::string> texts = Starting(log, "OnChatMessageText(");
    ASSERT_EQ(texts.size(), 4u);
    const std::string silent = std::to_string(FirstId(texts[0]));
    const std::string gone = std::to_string(FirstId(texts[1]));
    const std::string locked = std::to_string(FirstId(texts[2]));
    const std::string taken = std::to_string(FirstId(texts[3]));
    const auto text = [&](const std::string& id, const char* body) {
        return "OnChatMessageText(" + id + "|alice|bob|for bob, who " + body + "|0|alice|127.0.0.1|" +
               std::to_string(phonePort) + ")";
    };
    EXPECT_EQ(texts, (std::vector<std::string>{text(silent, "stays silent"), text(gone, "is not here"),
                                               text(locked, "asks for a password"), text(taken, "takes it")}));
    EXPECT_EQ(Starting(log, "AcceptChatMessage("), std::vector<std::string>(4, "AcceptChatMessage(1)"));
    // Each forward's one outcome, under the incoming message's id.
    // The host hears bob's own answer to the challenged one.
    EXPECT_EQ(outcomes(),
              (std::vector<std::string>{"OnChatMessageTimeout(" + silent + ")",
                                        "OnChatMessageFailed(" + gone + "|404|Not Here)",
                                        "OnChatMessageFailed(" + locked + "|407|Proxy Authentication Required)",
                                        "OnChatMessageSuccess(" + taken + ")"}));
    EXPECT_EQ(Starting(log, "OnLastError("), std::vector<std::string>{});

    // What alice was answered, each once; her sipp checked the same lines.
    // bob's challenge was his, not hers to answer: she is refused.
    EXPECT_EQ(SentOf("MESSAGE", true),
              (std::vector<std::string>{"SIP/2.0 408 Request Timeout", "SIP/2.0 404 Not Here", "SIP/2.0 403 Forbidden",
                                        "SIP/2.0 202 Accepted"}));
    // bob's phone got alice's texts as they came; the unanswered one was
    // resent unchanged until the server gave up.
    const std::string toBob = "MESSAGE sip:bob@127.0.0.1:" + std::to_string(bobPort);
    const std::vector<std::string> fromAlice =
        MessageBodies(pbx.Received(), "MESSAGE sip:bob@127.0.0.1:" + std::to_string(port));
    ASSERT_EQ(fromAlice.size(), 4u);
    EXPECT_EQ(fromAlice.front(), "for bob, who stays silent\r\n");
    EXPECT_EQ(MessageBodies(pbx.Sent(), toBob), fromAlice);
    const auto sentToBob = [&](const char* text) {
        std::vector<std::string> out;
        for (const std::string& m : pbx.Sent())
            if (StartLineOf(m).rfind(toBob, 0) == 0 && m.find(std::string("\r\n\r\n") + text) != std::string::npos)
                out.push_back(m);
        return out;
    };
    // Each forward keeps the type alice's text came with.
    for (const std::string& m : pbx.Sent()) {
        if (StartLineOf(m).rfind(toBob, 0) == 0) {
            EXPECT_NE(m.find("\r\nContent-Type: text/plain; charset=UTF-8\r\n"), std::string::npos) << m;
        }
    }
    const std::size_t silentSends = sentToBob("for bob, who stays silent").size();
    if (GetParam().stream) {
        EXPECT_EQ(silentSends, 1u) << "no resends over a stream";
    } else {
        EXPECT_EQ(silentSends, 12u) << "the first send and eleven resends";
    }
    // The server answered bob's first challenge with bob's credentials and
    // gave up on the second, which carried the nonce it had answered.
    const std::vector<std::string> challenged = sentToBob("for bob, who asks for a password");
    ASSERT_EQ(challenged.size(), 2u);
    EXPECT_EQ(challenged[0].find("\r\nProxy-Authorization:"), std::string::npos);
    EXPECT_NE(challenged[1].find("\r\nProxy-Authorization: Digest username=\"bob\""), std::string::npos)
        << challenged[1];
    EXPECT_EQ(SippFaults(dir.Path() / "phone-errors.log"), "");
    EXPECT_EQ(SippFaults(dir.Path() / "bob-errors.log"), "");
    ExpectSentSipIsClean();
}

struct NotifyCase {
    const char* name;
    const char* target;     // the To user, which picks the phone's answer
    const char* outcome;    // the event after the id
};

TEST_P(PbxEventsSipp, StandaloneNotifyToARegisteredUser)
{
    static const NotifyCase kCases[] = {
        {"answered", "desk", ")"},
        {"refused", "gone", "|481|Call/Transaction Does Not Exist)"},
        {"unanswered", "mute", "|408|Request Timeout)"},
    };
    ASSERT_NO_FATAL_FAILURE(StartPhone("sip/server", "uac-register-then-wait.xml", "uas-pbx-notify-answer.xml"));
    // All three at once: the silent one's timeout runs while the others are
    // answered, and their outcomes must not cross.
    std::vector<std::string> expected;
    std::vector<std::int32_t> ids;
    for (const NotifyCase& c : kCases) {
        const std::int32_t id = SendNotifyToAlice(c.target);
        ASSERT_GE(id, 0) << c.name;
        ids.push_back(id);
        expected.push_back(std::string(c.outcome[0] == ')' ? "OnSendNotifyMsgSuccess(" : "OnSendNotifyMsgFailed(") +
                           std::to_string(static_cast<std::uint32_t>(id)) + c.outcome);
    }
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(ids[1], ids[2]);
    ASSERT_TRUE(PumpLong([&] { return Starting(log, "OnSendNotifyMsg").size() >= 3; })) << phone.Log();
    ASSERT_TRUE(Settle(pbx));
    std::vector<std::string> outcomes = Starting(log, "OnSendNotifyMsg");
    std::sort(outcomes.begin(), outcomes.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(outcomes, expected);
    EXPECT_EQ(Starting(log, "OnLastError("), std::vector<std::string>{});

    // Each NOTIFY went to the address alice registered, addressed to its
    // target user; the unanswered one was resent unchanged.
    const std::vector<std::string> notifies = SentOf("NOTIFY", false);
    ASSERT_EQ(notifies.size(), 3u);
    for (std::size_t i = 0; i < notifies.size(); ++i)
        EXPECT_EQ(notifies[i], std::string("NOTIFY sip:") + kCases[i].target + "@127.0.0.1:" +
                                   std::to_string(phonePort) + ";transport=" + (GetParam().stream ? "tcp" : "udp") +
                                   " SIP/2.0");
    std::size_t muteSends = 0;
    for (const std::string& m : pbx.Sent())
        muteSends += StartLineOf(m).rfind("NOTIFY sip:mute@", 0) == 0;
    EXPECT_GE(muteSends, 1u);
    if (!GetParam().stream) {
        EXPECT_EQ(muteSends, 12u) << "the first send and eleven resends";
    }
    EXPECT_EQ(SippFaults(dir.Path() / "phone-errors.log"), "");
    ExpectSentSipIsClean();

    // A user that is not registered: no id, and the error inside the call.
    log.Clear();
    CSIPLayerExRequestData r;
    r.Text3 = "nobody";
    ASSERT_TRUE(pbx.GetSIPLayerThread()->PostCall(static_cast<int>(SIPLayerExRequest::ReqSendNotifyMsg), &r, 0, true,
                                                  false));
    EXPECT_EQ(r.IntResult, -1);
}

// A registered phone's call, accepted plainly; once it is connected the
// owner detects RFC 2833 digits on leg 0 under a 1000 ms timer and INFO
// digits one by one. The host hangs up once both reports came.
TEST_P(PbxEventsSipp, DigitsOfAnAcceptedCall)
{
    pbx.detectOnConnect = true;
    std::string callerScenario;
    ASSERT_NO_FATAL_FAILURE(WriteDigitsCaller(callerScenario));
    const int callerPort = quortest::FreeLoopbackPort(GetParam().stream);
    std::filesystem::create_directories(dir.Path() / "caller");
    SippPeer caller(dir.Path() / "caller");
    caller.Start("127.0.0.1:" + std::to_string(port) + " -sf " + callerScenario + " -t " + GetParam().sipp +
                 " -s alice -m 1 -p " + std::to_string(callerPort));
    ASSERT_TRUE(PumpLong([&] { return Starting(log, "OnDetectedDigitDTMF(").size() >= 2 || caller.Finished(); }));
    const std::vector<std::string> created = Starting(log, "OnCallSessionCreated(");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_TRUE(pbx.CloseCallSession(FirstId(created.front())));
    ASSERT_TRUE(PumpLong([&] { return caller.Finished(); }));
    EXPECT_EQ(caller.Join(), 0) << caller.Logs();
    ASSERT_TRUE(PumpLong([&] { return log.Contains("OnCallSessionClosed("); }));
    ASSERT_TRUE(Settle(pbx));
    const std::string id = std::to_string(FirstId(created.front()));
    EXPECT_EQ(Starting(log, "DetectDigitDTMF("), (std::vector<std::string>{"DetectDigitDTMF(1|1)"}));
    // The INFO digit on its own, its resend raising nothing; the three
    // events after it within the idle period as one report.
    EXPECT_EQ(Starting(log, "OnDetectedDigitDTMF("),
              (std::vector<std::string>{"OnDetectedDigitDTMF(" + id + "|0|5|1)",
                                        "OnDetectedDigitDTMF(" + id + "|0|123|0)"}));
    EXPECT_EQ(Starting(log, "OnLastError("), std::vector<std::string>{});
    ExpectSentSipIsClean();
}

// The same caller accepted by a dial through a line to a sipp UAS, with
// detection off: the caller's INFO and RFC 2833 digits reach the UAS as
// RFC 2833 events, as tshark reads them from its media port. The host hangs
// up once the UAS got all their packets: a digit still queued for sending
// goes with the call.
TEST_P(PbxEventsSipp, DigitsRelayedToTheDialledLegWhenDetectionIsOff)
{
    std::string callerScenario;
    ASSERT_NO_FATAL_FAILURE(WriteDigitsCaller(callerScenario));
    const int uasPort = quortest::FreeLoopbackPort(GetParam().stream);
    const int mediaPort = quortest::FreeLoopbackPort(false);
    quortest::LoopbackCapture capture;
    ASSERT_TRUE(capture.Start(dir.Path(), "udp", mediaPort)) << capture.Log();
    quortest::PeerProcess uas;
    ASSERT_TRUE(uas.Start({quortest::kSipp, "-sf", ScenarioFile("sip/server", "uas-call-answer-dtmf.xml"), "-i",
                           "127.0.0.1", "-p", std::to_string(uasPort), "-mp", std::to_string(mediaPort), "-t",
                           GetParam().sipp, "-m", "1", "-nostdin", "-timeout", "120s", "-trace_err", "-error_file",
                           (dir.Path() / "uas-errors.log").string()},
                          dir.Path() / "uas.log"));
    ASSERT_TRUE(PumpLong([&] { return quortest::LoopbackPortTaken(GetParam().stream, uasPort); })) << uas.Log();
    ASSERT_TRUE(pbx.AddLine("Desk", GetParam().stream ? 1 : 0, "", "alice", "alice", "secret", "127.0.0.1",
                            "127.0.0.1", uasPort, ""));
    pbx.acceptToLine = "Desk";

    const int callerPort = quortest::FreeLoopbackPort(GetParam().stream);
    std::filesystem::create_directories(dir.Path() / "caller");
    SippPeer caller(dir.Path() / "caller");
    caller.Start("127.0.0.1:" + std::to_string(port) + " -sf " + callerScenario + " -t " + GetParam().sipp +
                 " -s alice -m 1 -p " + std::to_string(callerPort));
    // Each digit goes out as eight 16-byte event packets. The listing is
    // read again every 20 ms, not at every turn of the pump.
    const std::string eventToUas = " " + std::to_string(mediaPort) + " Len=16\n";
    std::size_t events = 0;
    auto nextRead = std::chrono::steady_clock::now();
    const auto eventsAtUas = [&] {
        if (std::chrono::steady_clock::now() < nextRead)
            return events;
        nextRead = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
        const std::string listing = capture.Listing();
        events = 0;
        for (auto at = listing.find(eventToUas); at != std::string::npos; at = listing.find(eventToUas, at + 1))
            ++events;
        return events;
    };
    ASSERT_TRUE(PumpLong([&] { return eventsAtUas() >= 4 * 8 || caller.Finished(); })) << capture.Listing();
    const std::vector<std::string> created = Starting(log, "OnCallSessionCreated(");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_TRUE(pbx.CloseCallSession(FirstId(created.front())));
    ASSERT_TRUE(PumpLong([&] { return caller.Finished(); }));
    EXPECT_EQ(caller.Join(), 0) << caller.Logs();
    ASSERT_TRUE(PumpLong([&] { return log.Contains("OnCallSessionClosed("); }));
    EXPECT_EQ(uas.Wait(std::chrono::seconds(60)), 0) << uas.Log() << quortest::ReadText(dir.Path() / "uas-errors.log");
    ASSERT_TRUE(capture.Stop()) << capture.Log();
    ASSERT_TRUE(Settle(pbx));
    EXPECT_EQ(Starting(log, "AcceptCallSession("), (std::vector<std::string>{"AcceptCallSession(1)"}));
    EXPECT_EQ(Starting(log, "OnDetectedDigitDTMF("), std::vector<std::string>{});

    // The events as the UAS got them, each digit once however often its
    // packets were sent.
    const auto fields = dir.Path() / "events.txt";
    const std::string command = std::string(quortest::kTshark) + " -r " + capture.File().string() +
                                " -d udp.port==" + std::to_string(mediaPort) +
                                ",rtp -d rtp.pt==101,rtpevent -Y rtpevent -T fields -e rtpevent.event_id > " +
                                fields.string() + " 2>/dev/null";
    ASSERT_EQ(0, std::system(command.c_str()));
    std::istringstream lines(quortest::ReadText(fields));
    std::string digits, last;
    for (std::string line; std::getline(lines, line);) {
        if (line != last && !line.empty())
            digits += line;
        last = line;
    }
    EXPECT_EQ(digits, "5123");
    ExpectSentSipIsClean();
}

INSTANTIATE_TEST_SUITE_P(Transports, PbxEventsSipp, ::testing::Values(Transport{"u1", false}, Transport{"t1", true}),
                         [](const auto& info) { return std::string(info.param.stream ? "Tcp" : "Udp"); });

}  // namespace
