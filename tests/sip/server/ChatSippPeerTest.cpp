// sipp as the phone at both ends of a chat, over UDP and TCP: as a
// registered user whose MESSAGEs a host thread accepts, rejects or
// challenges by their bodies (the digest answer is sipp's own
// [authentication]), and as the receiver of the server's MESSAGEs through a
// line, answering 200, 404, a proxy challenge (the answer's digest checked
// here with OpenSSL's MD5), and 200 to an is-composing notice; and as a presence server that accepts the server's
// SUBSCRIBE and NOTIFYs on it. Everything the server sent is read back by tshark's
// SIP dissector; the is-composing documents also by python3's XML parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <thread>

#include "sip/server/CChatMsgSIP.h"
#include "sip/server/CChatSubScrbSIP.h"
#include "sip/server/CLineSIP.h"
#include "sip/server/CRegisterSIP.h"
#include "tests/sip/server/ChatTestSupport.h"
#include "tests/sip/server/SippServerSupport.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/PeerTools.h"
#include "tests/support/SipDigestCheck.h"
#include "tests/support/SipTshark.h"
#include "tests/support/SippTools.h"

namespace {

using namespace servertest;

// Runs a server on its own thread for the tests below. Tests reach it through m_thread.Run, and
// what it reports collects in m_target.
class ChatFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kSipp), quortest::kSipp);
        ASSERT_TRUE(m_thread.IsRunning());
        ASSERT_TRUE(m_dir.Create("quor-chat-sipp"));
        bool started = false;
        // The server is created on the thread that will use it. The result comes out through a
        // flag, because an ASSERT inside the lambda would only leave the lambda and let SetUp
        // continue.
        ASSERT_TRUE(m_thread.Run([&] {
            m_server = std::make_unique<CMainServerSIP>();
            started = m_server->Start(&m_target);
            // The account the digest checks use. The host names the same user and password when it
            // challenges a MESSAGE.
            m_server->GetUserPool().AddUser("alice", "secret", "");
            // The tests switch this off again before tshark reads what was sent.
            m_server->SetDiagnostics(false, true);
        }));
        ASSERT_TRUE(started);
    }
    void TearDown() override
    {
        // The order matters. The host thread may be asleep in WaitFor, so the flag is set first
        // and the wait is then woken to see it. The thread is joined before the server goes away,
        // since it still calls into it.
        m_stop = true;
        m_target.Notify();
        // Tests where sipp receives start no host thread, and a test that failed early may not
        // have reached it.
        if (m_host.joinable())
            m_host.join();
        m_thread.Run([this] {
            // The pointer is null when SetUp ended before creating the server.
            if (m_server)
                m_server->Stop();
            m_server.reset();
        });
    }
    int Open(bool tcp) { return OpenLoopback(m_thread, *m_server, tcp ? 1 : 0); }
    // The ASSERT leaves only this helper: the caller sees a recorded failure but carries on.
    void On(const std::function<void()>& f) { ASSERT_TRUE(m_thread.Run(f)); }
    std::vector<std::string> Sent() { return SentTexts(m_target); }
    void CheckWithTshark() { CheckSentWithTshark(m_target); }

    ServerThread m_thread;
    // Declared before the server, which is given a pointer to it, so it is destroyed later.
    ChatTarget m_target;
    std::unique_ptr<CMainServerSIP> m_server;
    quortest::TempDir m_dir;
    std::thread m_host;
    std::atomic<bool> m_stop{false};
};

// --- sipp sends

class ChatFromSipp : public ChatFixture, public ::testing::WithParamInterface<TransportCase> {
protected:
    // The host: registrations pass the digest check; chat messages are
    // answered by what their body asks for.
    void Host()
    {
        // Index of the first event not yet handled. It outlives the rounds of the loop, so an
        // event is acted on once.
        size_t handled = 0;
        while (!m_stop) {
            // The stop flag is part of the condition, so TearDown can end the wait without a new
            // event.
            m_target.WaitFor([&] { return m_stop || m_target.events.size() > handled; });
            // A snapshot: events that arrive while this batch is handled are picked up in the next
            // round.
            const auto events = m_target.Events();
            for (; handled < events.size(); ++handled) {
                const std::string& e = events[handled];
                if (e.rfind("register ", 0) == 0) {
                    // The registration id is the last word of the event.
                    const std::uint64_t id = std::stoull(e.substr(e.rfind(' ') + 1));
                    m_thread.Run([&] {
                        // The lookup and the decision run in one task on the server thread. A
                        // registration or user that cannot be found counts as an error, as does a
                        // result other than 0, and the order of the tests keeps null pointers from
                        // being used.
                        CRegisterSIP* t = m_server->GetRegisterPool().FindByRegId(id);
                        CUserSIP* user = t ? m_server->GetUserPool().FindUser(t->GetAccountName()) : nullptr;
                        if (!t || !user || t->Authenticate(user) != 0)
                            ++m_decisionErrors;
                    });
                } else if (e.rfind("subscribe ", 0) == 0) {
                    // Left unanswered: two subscription sweeps pass.
                    m_thread.Run([&] {
                        // Calling the tick handler directly lets the request expire without
                        // waiting for a timer.
                        m_server->OnTickCode(204);
                        m_server->OnTickCode(204);
                    });
                } else if (e.find("nobody answers") != std::string::npos) {
                    // Left unanswered: two chat sweeps pass.
                    m_thread.Run([&] {
                        m_server->OnTickCode(205);
                        m_server->OnTickCode(205);
                    });
                } else if (e.rfind("chat ", 0) == 0) {
                    // The id follows the word chat, and stoul stops at the first character that is
                    // not a digit, so "chat 12 102 1" gives 12. Bodies meant to stay unanswered
                    // were taken out by the branch above and do not get here.
                    const std::uint32_t id = static_cast<std::uint32_t>(std::stoul(e.substr(5)));
                    m_thread.Run([&] {
                        // The overload picks the decision: a status and reason reject, a user and
                        // password ask for a digest, and the id alone accepts. Notices and other
                        // bodies without a key phrase are accepted as well.
                        bool ok;
                        if (e.find("reject me") != std::string::npos)
                            ok = m_server->RespondChatMessage(id, 486, "Busy Here");
                        else if (e.find("challenge me") != std::string::npos)
                            ok = m_server->RespondChatMessage(id, "alice", "secret");
                        else
                            ok = m_server->RespondChatMessage(id);
                        if (!ok)
                            ++m_decisionErrors;
                    });
                }
            }
        }
    }
    // Atomic because the server thread counts while the test thread reads.
    std::atomic<int> m_decisionErrors{0};
};

TEST_P(ChatFromSipp, UserMessagesAcceptedRejectedAndChallenged)
{
    // In sipp's transport modes a leading t stands for TCP and a leading u for UDP.
    const bool tcp = GetParam().sipp[0] == 't';
    const int port = Open(tcp);
    ASSERT_GT(port, 0);
    // Must run before sipp starts, since the registration and the messages wait for the host's
    // decisions.
    m_host = std::thread([this] { Host(); });
    quortest::SippRun run(m_dir.Path());
    const int rc = run.Run("127.0.0.1:" + std::to_string(port) + " -sf " + Scenario("uac-chat-message.xml") +
                           " -t " + GetParam().sipp + " -key expires 3600 -m 1 -p " +
                           std::to_string(quortest::FreeLoopbackPort(tcp)));
    EXPECT_EQ(0, rc) << run.Logs();
    EXPECT_EQ(1, run.Stat("SuccessfulCall(C)")) << run.Logs();
    EXPECT_EQ(0, m_decisionErrors.load());
    On([&] { m_server->SetDiagnostics(false, false); });

    std::vector<std::string> chats;
    // Cuts off the word chat and the id, which is not fixed: "chat 12 102 1 -1 alice" becomes "102
    // 1 -1 alice". The search starts at 5, the length of the prefix with its space.
    for (const auto& e : m_target.Events())
        if (e.rfind("chat ", 0) == 0)
            chats.push_back(e.substr(e.find(' ', 5) + 1));
    // The challenged message counts once, although sipp sends it again with credentials. The
    // second copy gets its 202 without a new event to the host.
    ASSERT_EQ(4u, chats.size());
    // sipp ends each body with CR LF.
    EXPECT_EQ("102 1 -1 alice alice bob please accept me\r\n", chats[0]);
    EXPECT_EQ("102 1 -1 alice alice bob please reject me\r\n", chats[1]);
    EXPECT_EQ(0u, chats[2].find("100 1 -1 alice alice bob <?xml")) << chats[2];
    EXPECT_EQ("102 1 -1 alice alice bob please challenge me\r\n", chats[3]);

    // The answers to the MESSAGEs, a retransmitted answer counted once.
    std::vector<std::string> answers;
    // Only neighbouring equal status lines are merged, so 202, 202, 486 becomes 202, 486. This
    // works because no two expected answers in a row are the same. A scenario with two accepted
    // messages side by side would need another way to tell them apart.
    for (const auto& s : Sent()) {
        if (Header(s, "CSeq").find("MESSAGE") == std::string::npos)
            continue;
        const std::string line = StartLine(s);
        if (answers.empty() || answers.back() != line)
            answers.push_back(line);
    }
    EXPECT_EQ((std::vector<std::string>{"SIP/2.0 202 Accepted", "SIP/2.0 486 Busy Here", "SIP/2.0 202 Accepted",
                                        "SIP/2.0 401 Unauthorized", "SIP/2.0 202 Accepted"}),
              answers);
    CheckWithTshark();
}

// The binding query, and every request the layer above leaves alone, get
// their final answers (sipp checks each status and the listed binding).
TEST_P(ChatFromSipp, BindingQueryAndUnansweredRequests)
{
    const bool tcp = GetParam().sipp[0] == 't';
    const int port = Open(tcp);
    ASSERT_GT(port, 0);
    // The host is needed here too: it answers the registrations and runs the sweeps that end the
    // requests it leaves alone.
    m_host = std::thread([this] { Host(); });
    quortest::SippRun run(m_dir.Path());
    const int rc = run.Run("127.0.0.1:" + std::to_string(port) + " -sf " + Scenario("uac-query-unanswered.xml") +
                           " -t " + GetParam().sipp + " -m 1 -p " + std::to_string(quortest::FreeLoopbackPort(tcp)));
    EXPECT_EQ(0, rc) << run.Logs();
    EXPECT_EQ(1, run.Stat("SuccessfulCall(C)")) << run.Logs();
    EXPECT_EQ(0, m_decisionErrors.load());
    On([&] { m_server->SetDiagnostics(false, false); });
    CheckWithTshark();
}

INSTANTIATE_TEST_SUITE_P(Sipp, ChatFromSipp, ::testing::ValuesIn(kTransports),
                         [](const auto& info) { return std::string(info.param.name); });

// --- sipp receives

// Whether something holds the port of 127.0.0.1 (bound or listening).
bool PortTaken(int port, bool stream)
{
    // The -H option drops the header line, which would otherwise satisfy grep even when no socket
    // matches. The exit status is grep's: 0 if at least one line was printed.
    return quortest::RunShell("ss -Hln" + std::string(stream ? "t" : "u") + " 'sport = :" + std::to_string(port) +
                              "' | grep -q .")
               .status == 0;
}

class ChatToSipp : public ChatFixture, public ::testing::WithParamInterface<TransportCase> {
protected:
    void TearDown() override
    {
        // Killed first, so sipp no longer talks to the server while the base class takes it down,
        // and its log is printed in its last state.
        m_sipp.Kill();
        if (HasFailure())
            std::cerr << "sipp log:\n" << m_sipp.Log() << "\n";
        ChatFixture::TearDown();
    }
    bool StartSipp(const char* scenario, bool tcp, int port)
    {
        // One call is enough for a scenario, and the time limit keeps a stuck sipp from running on
        // for good. Its error file lands in the temporary directory and is read back when a test
        // fails.
        if (!m_sipp.Start({quortest::kSipp, "-sf", Scenario(scenario), "-i", "127.0.0.1", "-p", std::to_string(port),
                           "-t", GetParam().sipp, "-m", "1", "-nostdin", "-timeout", "120s", "-trace_err",
                           "-error_file", (m_dir.Path() / "errors.log").string()},
                          m_dir.Path() / "sipp.log"))
            return false;
        // Waits up to 400 * 50 ms = 20 s for sipp to hold its port. Without this the first request
        // could go out before anything listens, which over TCP means a refused connection.
        for (int i = 0; i < 400; ++i) {
            if (PortTaken(port, tcp))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Sends one MESSAGE through line 5 and waits for its outcome event.
    std::string SendAndWait(int kind, const char* text)
    {
        std::uint32_t id = CChatMsgSIP::kNoId;
        // Taken before sending, so an outcome that arrives at once is still found, while events of
        // earlier messages are passed over.
        const size_t before = m_target.Events().size();
        m_thread.Run([&] { id = m_server->SendChatMessageLine(5, "", "bob", kind, text); });
        if (id == CChatMsgSIP::kNoId)
            return "send failed";
        const std::string tag = std::to_string(id);
        std::string found;
        m_target.WaitFor([&] {
            for (size_t i = before; i < m_target.events.size(); ++i) {
                const std::string& e = m_target.events[i];
                const size_t space = e.find(' ');
                // Trying events are only progress reports. Taking one for the outcome would end
                // the wait too early.
                if (space == std::string::npos || e.rfind("Chat", 0) != 0 || e.find("Trying") != std::string::npos)
                    continue;
                // The id is compared as a whole word, so 1 does not match 12. It is then cut out,
                // because its value is not known in advance: "ChatMessageFailed 7 404 Not Found"
                // comes back as "ChatMessageFailed 404 Not Found".
                const size_t end = e.find(' ', space + 1);
                if (e.substr(space + 1, end == std::string::npos ? std::string::npos : end - space - 1) != tag)
                    continue;
                found = e.substr(0, space) + (end == std::string::npos ? "" : e.substr(end));
                return true;
            }
            return false;
        });
        // Empty if the wait ended without an outcome, which no expected value equals.
        return found;
    }
    quortest::PeerProcess m_sipp;
};

TEST_P(ChatToSipp, MessagesThroughALine)
{
    const bool tcp = GetParam().sipp[0] == 't';
    ASSERT_GT(Open(tcp), 0);
    const int sippPort = quortest::FreeLoopbackPort(tcp);
    ASSERT_TRUE(StartSipp("uas-chat-message.xml", tcp, sippPort)) << m_sipp.Log();
    On([&] {
        ASSERT_EQ(0, m_server->GetLines().Add(new CLineSIP(5, tcp ? 1 : 0, "<sip:alice@127.0.0.1>", "alice", "alice",
                                                           "secret", "127.0.0.1", "127.0.0.1", sippPort)));
    });
    // The order has to follow the sipp scenario, which answers by position. The challenge to the
    // third message does not show as an event: the host sees only the success after the retry.
    EXPECT_EQ("ChatMessageSuccess hello", SendAndWait(102, "hello"));
    EXPECT_EQ("ChatMessageFailed 404 Not Found | second", SendAndWait(102, "second"));
    EXPECT_EQ("ChatMessageSuccess third", SendAndWait(102, "third"));
    EXPECT_EQ("ChatTypingSuccess 1", SendAndWait(100, ""));
    EXPECT_EQ(0, m_sipp.Wait(std::chrono::seconds(30)))
        << m_sipp.Log() << quortest::ReadText(m_dir.Path() / "errors.log");
    On([&] { m_server->SetDiagnostics(false, false); });

    const auto sent = Sent();
    std::vector<std::string> messages;
    for (const auto& s : sent)
        if (StartLine(s).rfind("MESSAGE ", 0) == 0)
            messages.push_back(s);
    // Four messages, the third sent twice, make five. Resends can add more, so this is a lower
    // bound.
    ASSERT_GE(messages.size(), 5u);
    // One Call-ID for every MESSAGE of the server, CSeq rising.
    const std::string callId = Header(messages[0], "Call-ID");
    int last = -1;
    for (const auto& m : messages) {
        EXPECT_EQ(callId, Header(m, "Call-ID"));
        const int cseq = std::atoi(Header(m, "CSeq").c_str());
        // Equal numbers are allowed, because a resend repeats the CSeq of its original.
        EXPECT_GE(cseq, last);
        last = cseq;
    }
    // The challenged MESSAGE went without credentials, then once more with a
    // digest for the line's login under the challenge's realm and nonce and
    // a higher CSeq; a resend of either is a copy of it.
    std::vector<std::string> third;
    // Picks out the messages whose body is exactly "third"; the 4 skips the CR LF CR LF that ends
    // the headers. Exact copies are left out, so two distinct texts remain: the first attempt and
    // the one with credentials.
    for (const auto& m : messages)
        if (m.find("\r\n\r\n") != std::string::npos && m.substr(m.find("\r\n\r\n") + 4) == "third" &&
            std::find(third.begin(), third.end(), m) == third.end())
            third.push_back(m);
    ASSERT_EQ(2u, third.size());
    EXPECT_EQ("", Header(third[0], "Proxy-Authorization"));
    const std::string credentials = Header(third[1], "Proxy-Authorization");
    // The check returns a description of what is wrong, so an empty string means the digest
    // matches. The URI it expects is that of the server, without a user part.
    EXPECT_EQ("", quortest::DigestAnswerFaults(
                      credentials, {"alice", "secret", "127.0.0.1", "chat-nonce-1", "MESSAGE", "sip:127.0.0.1"}))
        << credentials;
    // A proxy challenge is answered in Proxy-Authorization alone.
    EXPECT_EQ("", Header(third[1], "Authorization"));
    EXPECT_GT(std::atoi(Header(third[1], "CSeq").c_str()), std::atoi(Header(third[0], "CSeq").c_str()));
    CheckWithTshark();
}

TEST_P(ChatToSipp, HostSubscriptionAnsweredAndItsNotifyAnswered)
{
    const bool tcp = GetParam().sipp[0] == 't';
    ASSERT_GT(Open(tcp), 0);
    const int sippPort = quortest::FreeLoopbackPort(tcp);
    ASSERT_TRUE(StartSipp("uas-subscribe-notify.xml", tcp, sippPort)) << m_sipp.Log();
    std::uint32_t id = CChatSubScrbSIP::kNoId;
    On([&] {
        m_server->SetDiagnostics(true, true);
        ASSERT_EQ(0, m_server->GetLines().Add(new CLineSIP(5, tcp ? 1 : 0, "<sip:alice@127.0.0.1>", "alice", "alice",
                                                           "secret", "127.0.0.1", "127.0.0.1", sippPort)));
        id = m_server->SendReqSubscribeLine(5, "carol");
    });
    // Checked outside the lambda, where an ASSERT really ends the test. Otherwise it would go on
    // to wait for an event that cannot come.
    ASSERT_NE(CChatSubScrbSIP::kNoId, id);
    ASSERT_TRUE(m_target.WaitForEvents("Subscribe")) << m_sipp.Log();
    // Compares the whole list: the success must carry this subscription's id and be the only event
    // so far.
    EXPECT_EQ(std::vector<std::string>{"SubscribeSuccess " + std::to_string(id)}, m_target.Events());
    // sipp ends once our 200 answered its NOTIFY.
    const int rc = m_sipp.Wait(std::chrono::seconds(30));
    // Collected after sipp has ended and before its exit code is checked, so a failure prints the
    // exchange in both directions.
    std::string sent;
    for (const auto& d : m_target.Diagnostics())
        sent += std::string(d.sent ? "sent" : "received") + ":\n" + d.text + "\n----\n";
    EXPECT_EQ(0, rc) << m_sipp.Log() << quortest::ReadText(m_dir.Path() / "errors.log") << sent;
    On([&] { m_server->SetDiagnostics(false, false); });
    CheckWithTshark();
}

INSTANTIATE_TEST_SUITE_P(Sipp, ChatToSipp, ::testing::ValuesIn(kTransports),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the is-composing documents as an XML parser reads them

TEST(ChatTypingXml, Python3ParsesBothDocuments)
{
    QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled("/usr/bin/python3"), "/usr/bin/python3");
    quortest::TempDir dir;
    ASSERT_TRUE(dir.Create("quor-chat-xml"));
    for (int kind : {100, 101}) {
        const char* doc = CChatMsgSIP::TypingDocument(kind);
        const auto path = dir.Path() / ("typing-" + std::to_string(kind) + ".xml");
        // The length from strlen leaves out the terminating zero, which an XML parser would
        // reject.
        quortest::WriteFile(path, doc, std::strlen(doc));
        // A missing state or contenttype raises an exception in python3 and shows as a nonzero
        // status. A missing refresh is allowed: find then gives None, which has no text attribute,
        // and a dash is printed.
        const auto result = quortest::RunShell(
            "/usr/bin/python3 -c \"import sys, xml.etree.ElementTree as E; r = E.parse(sys.argv[1]).getroot(); "
            "ns = '{urn:ietf:params:xml:ns:im-iscomposing}'; "
            "print(r.tag, r.find(ns + 'state').text, r.find(ns + 'contenttype').text, "
            "getattr(r.find(ns + 'refresh'), 'text', '-'))\" " +
            path.string());
        EXPECT_EQ(0, result.status) << result.output;
        // The active document carries a refresh of 10 and the idle one has none, hence the dash.
        EXPECT_EQ(kind == 100 ? "{urn:ietf:params:xml:ns:im-iscomposing}isComposing active text/html 10\n"
                              : "{urn:ietf:params:xml:ns:im-iscomposing}isComposing idle text/html -\n",
                  result.output);
    }
}

}  // namespace
