// sipp against the ends of our calls, over UDP and TCP, with a host thread
// driving the legs as the layer above would: a phone that hangs up (its BYE
// reported at once, answered only once the host closed the call), one that
// cancels while ringing and one whose CANCEL crosses our 200, one with
// 100rel getting a reliable 180 and 183; and phones we call that answer
// with a reliable 183, answer after our CANCEL, never answer our BYE or
// refuse it. Each run is captured on the loopback and read back by tshark.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/sip/server/CallSippSupport.h"

namespace {

using namespace callsipp;

constexpr auto kEventWait = std::chrono::seconds(40);

// One SIP message of a capture.
struct Captured {
    bool fromServer = false;
    std::string line;                            // request or status line
    std::string cseq;
    std::string rseq;
    std::string require;
    std::string rack;
    bool IsRequest(const char* method) const { return line.rfind(std::string(method) + " ", 0) == 0; }
    bool IsStatus(int status) const { return line.rfind("SIP/2.0 " + std::to_string(status) + " ", 0) == 0; }
};

std::vector<std::string> SplitOn(const std::string& text, char c)
{
    std::vector<std::string> out;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, c))
        out.push_back(part);
    return out;
}

// The SIP messages of a capture of one port in wire order (within one TCP
// segment, requests before responses); the server's are those sent from
// that port, or, when it is the peer's (our TCP connections towards a peer
// leave from a port of their own), those sent to it. Problems, a malformed
// message among them, go to why.
std::vector<Captured> ReadCapture(const std::filesystem::path& capture, const std::string& wire, int capturedPort,
                                  bool portIsServers, std::string& why)
{
    const std::string port = std::to_string(capturedPort);
    const quortest::ShellResult r = quortest::RunShell(
        std::string(quortest::kTshark) + " -r " + capture.string() + " -n -d " + wire + ".port==" + port +
        ",sip -Y 'sip || _ws.malformed' -T fields -E separator=/t -E aggregator='|' -e " + wire +
        ".srcport -e sip.Request-Line -e sip.Status-Line -e sip.CSeq -e sip.RSeq -e sip.Require -e sip.RAck"
        " -e _ws.malformed 2>&1");
    std::vector<Captured> out;
    if (r.status != 0) {
        why += "tshark failed: " + r.output.substr(0, 2000);
        return out;
    }
    for (const std::string& row : SplitOn(r.output, '\n')) {
        auto f = SplitOn(row, '\t');
        if (f.size() < 7)
            continue;
        f.resize(8);
        if (!f[7].empty())
            why += "malformed: " + row + "\n";
        const auto requests = SplitOn(f[1], '|');
        const auto statuses = SplitOn(f[2], '|');
        const auto cseqs = SplitOn(f[3], '|');
        std::size_t n = 0;
        auto add = [&](const std::string& line) {
            Captured c;
            c.fromServer = (f[0] == port) == portIsServers;
            c.line = line;
            c.cseq = n < cseqs.size() ? cseqs[n] : "";
            // RSeq, Require and RAck stand for the frame's one message that carries them.
            c.rseq = f[4];
            c.require = f[5];
            c.rack = f[6];
            ++n;
            out.push_back(c);
        };
        for (const auto& l : requests)
            add(l);
        for (const auto& l : statuses)
            add(l);
    }
    return out;
}

// The methods or statuses one side sent, joined by " | "; a resend right
// behind its original counts once.
std::string Lines(const std::vector<Captured>& messages, bool fromServer)
{
    std::string out, last;
    for (const auto& m : messages) {
        if (m.fromServer != fromServer)
            continue;
        const std::string line = m.line.substr(0, m.line.find(" sip:"));
        if (line != last)
            out += (out.empty() ? "" : " | ") + line;
        last = line;
    }
    return out;
}

template <typename Pred>
int CountOf(const std::vector<Captured>& messages, bool fromServer, Pred pred)
{
    int n = 0;
    for (const auto& m : messages)
        n += m.fromServer == fromServer && pred(m);
    return n;
}

class CallEndSipp : public CallSippFixture, public ::testing::WithParamInterface<TransportCase> {
protected:
    bool Tcp() const { return GetParam().sipp[0] == 't'; }
    const char* Wire() const { return Tcp() ? "tcp" : "udp"; }

    // The listener, the capture of its port and, for callers, the catch-all line.
    bool Prepare()
    {
        if (Open(Tcp()) <= 0)
            return false;
        On([&] { m_server->SetDiagnostics(true, true); });
        AddCatchAll(Tcp(), "");
        return m_capture.Start(m_dir.Path(), Wire(), m_port);
    }
    // The same with sipp answering our calls through a line to it.
    bool PrepareCallee(const char* scenario)
    {
        if (Open(Tcp()) <= 0)
            return false;
        On([&] { m_server->SetDiagnostics(true, true); });
        const int sippPort = quortest::FreeLoopbackPort(Tcp());
        m_capturePort = sippPort;
        if (!m_capture.Start(m_dir.Path(), Wire(), sippPort))
            return false;
        if (!StartUas(scenario, GetParam().sipp, sippPort))
            return false;
        AddLine(Tcp(), sippPort);
        return !HasFailure();
    }
    // The capture read back; every text we sent goes to tshark on its own as well.
    std::vector<Captured> Captures(std::string& why)
    {
        On([&] { m_server->SetDiagnostics(false, false); });
        if (!m_capture.Stop())
            why += "capture did not catch up: " + m_capture.Log() + "\n";
        CheckWithTshark();
        return m_capturePort > 0 ? ReadCapture(m_capture.File(), Wire(), m_capturePort, false, why)
                                 : ReadCapture(m_capture.File(), Wire(), m_port, true, why);
    }
    // Waits until the server answered n requests of method: what the host
    // sends next must follow that answer on the wire.
    bool WaitAnswered(const char* method, int n)
    {
        return m_target.WaitFor([&] {
            int seen = 0;
            for (const auto& d : m_target.diagnostics)
                seen += d.sent && StartLine(d.text).rfind("SIP/2.0 ", 0) == 0 &&
                        Header(d.text, "CSeq").find(std::string(" ") + method) != std::string::npos;
            return seen >= n;
        });
    }
    bool AnsweredBye()
    {
        for (const auto& s : Sent()) {
            if (StartLine(s).rfind("SIP/2.0 ", 0) == 0 && Header(s, "CSeq").find("BYE") != std::string::npos)
                return true;
        }
        return false;
    }
    std::uint32_t FirstCall()
    {
        for (const auto& e : m_target.Events())
            if (e.rfind("IncomingCall ", 0) == 0)
                return CallIdOf(e);
        return 0;
    }
    // All events of the call, its closing and removal too.
    std::string AllOf(std::uint32_t id)
    {
        std::string out;
        for (const auto& e : m_target.Events()) {
            if (CallIdOf(e) != id)
                continue;
            out += (out.empty() ? "" : " ") + e.substr(0, e.find(' '));
        }
        return out;
    }

    quortest::LoopbackCapture m_capture;
    int m_capturePort = -1;                      // the answering sipp's, for calls we make
    std::atomic<bool> m_answeredEarly{false};
};

// A phone calls, the host answers, the phone hangs up: the hang-up reaches
// the host at once, the 200 to the BYE only after the host closed the call.
TEST_P(CallEndSipp, CallersByeIsAnsweredOnlyAfterTheClose)
{
    ASSERT_TRUE(Prepare());
    React([this](const std::string& e) {
        if (e.rfind("IncomingCall ", 0) == 0) {
            EXPECT_TRUE(Accept(CallIdOf(e)));
        } else if (e.rfind("CallHangup ", 0) == 0) {
            m_answeredEarly = AnsweredBye();
            EXPECT_TRUE(Hangup(CallIdOf(e)));
        }
    });
    EXPECT_EQ(0, RunUac("uac-call-bye.xml", GetParam().sipp)) << m_uacLogs;
    EXPECT_EQ(1, m_uacSuccess) << m_uacLogs;
    const std::uint32_t id = FirstCall();
    ASSERT_NE(0u, id);
    EXPECT_FALSE(m_answeredEarly.load()) << "the BYE was answered before the close";
    EXPECT_EQ("IncomingCall CallConnected CallHangup CallClosed", AllOf(id));

    std::string why;
    const auto messages = Captures(why);
    EXPECT_EQ("", why);
    int byes = 0, answers = 0;
    for (const auto& m : messages) {
        if (!m.fromServer && m.IsRequest("BYE"))
            ++byes;
        if (m.fromServer && m.cseq == "2 BYE") {
            EXPECT_TRUE(m.IsStatus(200)) << m.line;
            EXPECT_GT(byes, 0) << "an answer before the BYE";
            ++answers;
        }
    }
    EXPECT_GE(answers, 1);
}

// The phone gives up while it rings: 200 to the CANCEL, 487 to the INVITE
// with the INVITE's CSeq, and the phone's ACK.
TEST_P(CallEndSipp, CancelWhileRinging)
{
    ASSERT_TRUE(Prepare());
    React([this](const std::string& e) {
        if (e.rfind("IncomingCall ", 0) == 0) {
            EXPECT_TRUE(SendStatus(CallIdOf(e), 180, "Ringing"));
        }
    });
    EXPECT_EQ(0, RunUac("uac-cancel.xml", GetParam().sipp)) << m_uacLogs;
    EXPECT_EQ(1, m_uacSuccess) << m_uacLogs;
    const std::uint32_t id = FirstCall();
    ASSERT_NE(0u, id);
    ASSERT_TRUE(m_target.WaitForEvents("CallCancelled", 1, kEventWait));
    EXPECT_EQ("IncomingCall CallCancelled", AllOf(id));

    std::string why;
    const auto messages = Captures(why);
    EXPECT_EQ("", why);
    EXPECT_EQ(1, CountOf(messages, true, [](const Captured& m) { return m.IsStatus(200) && m.cseq == "1 CANCEL"; }));
    EXPECT_GE(CountOf(messages, true, [](const Captured& m) { return m.IsStatus(487) && m.cseq == "1 INVITE"; }), 1);
    EXPECT_EQ(0, CountOf(messages, true, [](const Captured& m) { return m.IsStatus(200) && m.cseq == "1 INVITE"; }));
    EXPECT_EQ(1, CountOf(messages, false, [](const Captured& m) { return m.IsRequest("ACK"); }));
}

// The phone's CANCEL crosses our 200: it gets its own 200 and nothing else,
// no 487 contradicts the answer, and the call goes on to the phone's BYE.
TEST_P(CallEndSipp, CancelCrossingOurAnswerChangesNothing)
{
    ASSERT_TRUE(Prepare());
    React([this](const std::string& e) {
        if (e.rfind("IncomingCall ", 0) == 0) {
            EXPECT_TRUE(Accept(CallIdOf(e)));
        } else if (e.rfind("CallHangup ", 0) == 0) {
            EXPECT_TRUE(Hangup(CallIdOf(e)));
        }
    });
    EXPECT_EQ(0, RunUac("uac-cancel-after-200.xml", GetParam().sipp)) << m_uacLogs;
    EXPECT_EQ(1, m_uacSuccess) << m_uacLogs;
    const std::uint32_t id = FirstCall();
    ASSERT_NE(0u, id);
    EXPECT_EQ("IncomingCall CallConnected CallHangup CallClosed", AllOf(id));

    std::string why;
    const auto messages = Captures(why);
    EXPECT_EQ("", why);
    EXPECT_EQ(1, CountOf(messages, true, [](const Captured& m) { return m.IsStatus(200) && m.cseq == "1 CANCEL"; }));
    EXPECT_EQ(0, CountOf(messages, true, [](const Captured& m) { return m.IsStatus(487); }));
    EXPECT_GE(CountOf(messages, true, [](const Captured& m) { return m.IsStatus(200) && m.cseq == "2 BYE"; }), 1);
}

// A phone that supports 100rel: the host rings with early media, the 180
// and the 183 come reliably with rising RSeq numbers, each PRACK is
// answered, then the call is answered.
TEST_P(CallEndSipp, ReliableRingingAndEarlyMedia)
{
    ASSERT_TRUE(Prepare());
    React([this](const std::string& e) {
        const std::uint32_t id = CallIdOf(e);
        if (e.rfind("IncomingCall ", 0) == 0) {
            EXPECT_TRUE(SendStatus(id, 180, "Ringing"));
            // sipp takes one reliable response at a time: the 183 follows
            // the answer to the first PRACK, the 200 the second.
            ASSERT_TRUE(WaitAnswered("PRACK", 1));
            EXPECT_TRUE(SendStatus(id, 183, "Session Progress"));
            ASSERT_TRUE(WaitAnswered("PRACK", 2));
            EXPECT_TRUE(Accept(id));
        } else if (e.rfind("CallHangup ", 0) == 0) {
            EXPECT_TRUE(Hangup(id));
        }
    });
    EXPECT_EQ(0, RunUac("uac-100rel.xml", GetParam().sipp)) << m_uacLogs;
    EXPECT_EQ(1, m_uacSuccess) << m_uacLogs;
    const std::uint32_t id = FirstCall();
    ASSERT_NE(0u, id);
    EXPECT_EQ("IncomingCall CallConnected CallHangup CallClosed", AllOf(id));

    std::string why;
    const auto messages = Captures(why);
    EXPECT_EQ("", why);
    std::vector<long> rseqs;
    for (const auto& m : messages) {
        if (m.fromServer && (m.IsStatus(180) || m.IsStatus(183))) {
            EXPECT_NE(std::string::npos, m.require.find("100rel")) << m.line;
            ASSERT_FALSE(m.rseq.empty()) << m.line;
            if (rseqs.empty() || std::stol(m.rseq) != rseqs.back())
                rseqs.push_back(std::stol(m.rseq));
        }
    }
    ASSERT_EQ(2u, rseqs.size());
    EXPECT_EQ(rseqs[0] + 1, rseqs[1]);
    EXPECT_EQ(1, CountOf(messages, true, [](const Captured& m) { return m.IsStatus(200) && m.cseq == "2 PRACK"; }));
    EXPECT_EQ(1, CountOf(messages, true, [](const Captured& m) { return m.IsStatus(200) && m.cseq == "3 PRACK"; }));
}

// We call a phone that answers with a reliable 183: our PRACK carries its
// RSeq and the INVITE's CSeq; the call is answered and we end it with BYE,
// whose 200 closes the leg with reason 3 (removed at once).
TEST_P(CallEndSipp, ReliableSessionProgressGetsPrack)
{
    ASSERT_TRUE(PrepareCallee("uas-183-100rel.xml")) << UasLogs();
    React([this](const std::string& e) {
        if (e.rfind("DialCallConnected ", 0) == 0) {
            EXPECT_TRUE(Hangup(CallIdOf(e)));
        }
    });
    const std::uint32_t id = Dial("bob");
    ASSERT_NE(0u, id);
    EXPECT_EQ(0, WaitUas()) << UasLogs();
    ASSERT_TRUE(m_target.WaitForEvents("CallRemoved", 1, kEventWait));
    EXPECT_EQ(ExpectedEvents(id, {"CallConnecting 100", "CallConnecting 183", "DialCallConnected", "CallClosed",
                                  "CallRemoved"}),
              m_target.EventsOf(id, true));

    std::string why;
    const auto messages = Captures(why);
    EXPECT_EQ("", why);
    std::string inviteCSeq;
    for (const auto& m : messages) {
        if (m.fromServer && m.IsRequest("INVITE"))
            inviteCSeq = m.cseq.substr(0, m.cseq.find(' '));
    }
    ASSERT_FALSE(inviteCSeq.empty());
    EXPECT_EQ(1, CountOf(messages, true, [&](const Captured& m) {
                  return m.IsRequest("PRACK") && m.rack == "41 " + inviteCSeq + " INVITE";
              }));
    EXPECT_EQ("INVITE | PRACK | ACK | BYE", Lines(messages, true));
}

// We cancel while the phone rings, but its 200 crosses our CANCEL: the 200
// is acknowledged and the call ended with BYE at once, and the host never
// hears of a connected call.
TEST_P(CallEndSipp, AnswerAfterOurCancelGetsAckAndBye)
{
    ASSERT_TRUE(PrepareCallee("uas-200-after-cancel.xml")) << UasLogs();
    React([this](const std::string& e) {
        if (e.rfind("CallConnecting ", 0) == 0 && e.substr(e.rfind(' ') + 1) == "180") {
            EXPECT_TRUE(Hangup(CallIdOf(e)));
        }
    });
    const std::uint32_t id = Dial("bob");
    ASSERT_NE(0u, id);
    EXPECT_EQ(0, WaitUas()) << UasLogs();
    EXPECT_EQ(ExpectedEvents(id, {"CallConnecting 100", "CallConnecting 180"}), m_target.EventsOf(id));

    std::string why;
    const auto messages = Captures(why);
    EXPECT_EQ("", why);
    EXPECT_EQ("INVITE | CANCEL | ACK | BYE", Lines(messages, true));
}

// The phone never answers our BYE: over UDP it goes out seven times in all
// (the 2-second steps run by hand), over TCP once, as the stream carries
// it; either way the leg closes with reason 1 at the seventh step and
// leaves the table at once.
TEST_P(CallEndSipp, UnansweredByeSevenTimesThenClosed)
{
    ASSERT_TRUE(PrepareCallee("uas-bye-silent.xml")) << UasLogs();
    React([this](const std::string& e) {
        if (e.rfind("DialCallConnected ", 0) == 0) {
            EXPECT_TRUE(Hangup(CallIdOf(e)));
            // The server's own tick may add steps; the count stays the same.
            for (int step = 0; step < 12 && m_target.CountEvents("CallClosed") == 0; ++step)
                On([&] { m_server->OnTickCode(201); });
        }
    });
    const std::uint32_t id = Dial("bob");
    ASSERT_NE(0u, id);
    ASSERT_TRUE(m_target.WaitForEvents("CallRemoved", 1, kEventWait));
    EXPECT_EQ(0, WaitUas()) << UasLogs();
    const int sends = Tcp() ? 1 : 7;
    EXPECT_EQ(static_cast<std::size_t>(sends), SentStarting("BYE ").size());
    EXPECT_EQ(ExpectedEvents(id, {"CallConnecting 100", "DialCallConnected", "CallClosed", "CallRemoved"}),
              m_target.EventsOf(id, true));

    std::string why;
    const auto messages = Captures(why);
    EXPECT_EQ("", why);
    EXPECT_EQ(sends, CountOf(messages, true, [](const Captured& m) { return m.IsRequest("BYE"); }));
    EXPECT_EQ(0, CountOf(messages, false, [](const Captured& m) {
                  return m.line.rfind("SIP/2.0 ", 0) == 0 && m.cseq.find("BYE") != std::string::npos;
              }));
}

// The phone refuses our BYE with 404: the leg closes with reason 2 and,
// unlike an answered or given-up BYE, is left to the closing sweep.
TEST_P(CallEndSipp, ByeRefusedWith404)
{
    ASSERT_TRUE(PrepareCallee("uas-bye-404.xml")) << UasLogs();
    React([this](const std::string& e) {
        if (e.rfind("DialCallConnected ", 0) == 0) {
            EXPECT_TRUE(Hangup(CallIdOf(e)));
        }
    });
    const std::uint32_t id = Dial("bob");
    ASSERT_NE(0u, id);
    EXPECT_EQ(0, WaitUas()) << UasLogs();
    ASSERT_TRUE(m_target.WaitForEvents("CallClosed", 1, kEventWait));
    EXPECT_EQ(ExpectedEvents(id, {"CallConnecting 100", "DialCallConnected", "CallClosed"}), m_target.EventsOf(id, true));

    std::string why;
    const auto messages = Captures(why);
    EXPECT_EQ("", why);
    EXPECT_EQ(1, CountOf(messages, true, [](const Captured& m) { return m.IsRequest("BYE"); }));
    EXPECT_EQ(1, CountOf(messages, false, [](const Captured& m) { return m.IsStatus(404); }));
}

INSTANTIATE_TEST_SUITE_P(Sipp, CallEndSipp, ::testing::ValuesIn(kTransports),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
