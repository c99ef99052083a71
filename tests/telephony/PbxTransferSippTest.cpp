// Call transfer at the PBX object over the real SIP layer, main object and
// adapters, with sipp as every phone on 127.0.0.1 over UDP and TCP. The test
// thread owns the object: it pumps the window its events come through and
// answers a received REFER with requests 117 to 119, which it sends to the
// SIP-layer thread directly, as the PBX API has no method for them.
//
// Their REFER on a two-leg session: accepted (202, the final NOTIFY, the
// leg leaves), rejected (403); with Replaces, accepted so that both dialled
// legs end in one session. Our REFER through the API: accepted, declined,
// unanswered, each ending in its own event.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "sip/server/CLineSIP.h"
#include "telephony/CQuorSIPLayerExThreadUI.h"
#include "tests/support/AnyPort.h"
#include "tests/support/PeerTools.h"
#include "tests/support/SippTools.h"
#include "tests/telephony/PbxOwnerSupport.h"

using namespace quor_test;

namespace {

// The messages of a sipp message trace: each starts after a line of dashes.
std::vector<std::string> TracedMessages(const std::filesystem::path& file)
{
    std::vector<std::string> out;
    std::istringstream in(quortest::ReadText(file));
    std::string line, current;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("----------", 0) == 0) {
            if (!current.empty())
                out.push_back(current);
            current.clear();
            inside = true;
            continue;
        }
        if (!inside)
            continue;
        // The line after the dashes says from where the message came.
        if (current.empty() && (line.find("message received") != std::string::npos ||
                                line.find("message sent") != std::string::npos || line.empty())) {
            if (line.find("message received") != std::string::npos)
                current = "<<";
            else if (line.find("message sent") != std::string::npos)
                current = ">>";
            continue;
        }
        if (!current.empty())
            current += "\n" + line;
    }
    if (!current.empty())
        out.push_back(current);
    return out;
}

// The messages sipp received whose first line begins with first and that
// carry the given CSeq (any when empty).
std::vector<std::string> Received(const std::filesystem::path& trace, const std::string& first,
                                  const std::string& cseq = "")
{
    std::vector<std::string> out;
    for (const std::string& m : TracedMessages(trace)) {
        if (m.rfind("<<", 0) != 0)
            continue;
        std::string body = m.substr(2);
        body.erase(0, body.find_first_not_of("\n "));
        if (body.rfind(first, 0) != 0)
            continue;
        if (!cseq.empty() && body.find("\nCSeq: " + cseq) == std::string::npos)
            continue;
        out.push_back(body);
    }
    return out;
}

// The words of the first line of a sipp log that holds prefix, once sipp
// has written it.
std::vector<std::string> LoggedWords(const std::filesystem::path& file, const std::string& prefix)
{
    std::vector<std::string> words;
    PumpUntil([&] {
        words = quortest::SippLoggedWords(file, prefix);
        return !words.empty();
    });
    return words;
}

struct Transport {
    const char* sipp;
    bool stream;
};

class PbxTransferSipp : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override
    {
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kSipp), quortest::kSipp);
        ASSERT_TRUE(dir.Create("quor-pbx-transfer"));
        pbx.acceptIncoming = false;
        ASSERT_TRUE(pbx.Initialize(""));
        port = quortest::OpenOnAnyPort(Stream(), [&](int any) {
            return Stream() ? pbx.OpenNetworkTCP("127.0.0.1", any) : pbx.OpenNetworkUDP("127.0.0.1", any);
        });
        ASSERT_GT(port, 0) << "no transport opened";
        calleePort = quortest::FreeLoopbackPort(Stream());
        const int lineType = Stream() ? 1 : 0;
        // Phones call in through the catch-all line; the host dials bob
        // through the other.
        ASSERT_TRUE(pbx.AddLine("Any", lineType, "", "any", "", "", "127.0.0.1", CLineSIP::kCatchAllAddress, 0, ""));
        ASSERT_TRUE(pbx.AddLine("Callee", lineType, "Callee", "carol", "carol", "", "127.0.0.1", "127.0.0.1",
                                calleePort, ""));
    }
    void TearDown() override
    {
        if (HasFailure())
            for (const std::string& e : log.Calls())
                std::cerr << "  event: " << e.substr(0, 300) << "\n";
    }

    bool Stream() const { return GetParam().stream; }
    std::filesystem::path Folder(const char* name) const { return dir.Path() / name; }
    CQuorSIPLayerExThreadUI& Thread() { return *pbx.GetSIPLayerThread(); }

    // A phone calling the agent; its messages traced to trace, its log
    // actions to its folder's messages.log.
    void StartCaller(SippPeer& peer, const char* name, const char* folder, const std::string& extra = "",
                     const char* scenarioFolder = "telephony")
    {
        std::filesystem::create_directories(Folder(folder));
        peer.Start("127.0.0.1:" + std::to_string(port) + " -sf " + ScenarioFile(scenarioFolder, name) + " -t " +
                   GetParam().sipp + " -s agent -m 1 -p " + std::to_string(quortest::FreeLoopbackPort(Stream())) +
                   " -trace_msg -message_file " + Trace(folder).string() + " -trace_logs -log_file " +
                   (Folder(folder) / "messages.log").string() + extra);
    }
    std::filesystem::path Trace(const char* folder) const { return Folder(folder) / "trace.log"; }
    // The phone the host dials, answering count calls.
    void StartCallee(SippPeer& peer, int count = 1)
    {
        std::filesystem::create_directories(Folder("callee"));
        peer.Start("-sf " + ScenarioFile("sip/server", "uas-call-answer.xml") + " -t " + GetParam().sipp + " -m " +
                   std::to_string(count) + " -p " + std::to_string(calleePort));
        ASSERT_TRUE(PumpUntil([&] { return quortest::LoopbackPortTaken(Stream(), calleePort); }))
            << "the callee is not on port " << calleePort << (peer.Finished() ? " and has ended" : "") << "\n"
            << peer.Logs();
    }
    // The session id of the n-th incoming call (from 1), 0xFFFFFFFF when none.
    std::uint32_t WaitIncoming(std::size_t n = 1)
    {
        if (!PumpLong([&] { return Starting(log, "OnIncomingCall(").size() >= n; }))
            return 0xFFFFFFFFu;
        return FirstId(Starting(log, "OnIncomingCall(")[n - 1]);
    }
    // Accepted by dialling bob through the Callee line: a two-leg session.
    bool AcceptByDial(std::uint32_t s)
    {
        return pbx.AcceptCallSession(s, "Carol", "carol", "bob", 1, "Callee", 30, "") &&
               PumpLong([&] { return log.Contains("OnCallSessionConnected(" + std::to_string(s) + ")"); });
    }
    bool Accept(std::uint32_t s)
    {
        return pbx.AcceptCallSession(s, "", "", "", -1, "", 30, "") &&
               PumpLong([&] { return log.Contains("OnCallSessionConnected(" + std::to_string(s) + ")"); });
    }
    bool WaitEvent(const std::string& e)
    {
        return PumpLong([&] { return log.Contains(e); });
    }
    bool WaitClosed(std::uint32_t s)
    {
        return PumpLong([&] { return !Starting(log, "OnCallSessionClosed(" + std::to_string(s) + "|").empty(); });
    }
    int Join(SippPeer& peer)
    {
        PumpLong([&] { return peer.Finished(); });
        return peer.Join();
    }

    quortest::TempDir dir;
    CallLog log;
    OwnerPBX pbx{log};
    int port = -1;
    int calleePort = -1;
};

// ------------------------------------------------------------ their REFER

// Request 117: the phone gets 202 and the final NOTIFY, then the BYE of its
// leg; the dialled leg keeps the session until the host closes it.
TEST_P(PbxTransferSipp, BlindReferAcceptedByRequest117)
{
    SippPeer callee(Folder("callee"));
    ASSERT_NO_FATAL_FAILURE(StartCallee(callee));
    SippPeer caller(Folder("caller"));
    StartCaller(caller, "uac-refer-request.xml", "caller");
    const std::uint32_t s = WaitIncoming();
    ASSERT_NE(s, 0xFFFFFFFFu) << caller.Logs();
    ASSERT_TRUE(AcceptByDial(s)) << caller.Logs() << callee.Logs();
    const std::string id = std::to_string(s);
    ASSERT_TRUE(WaitEvent("OnRecvReqTransferCallBlind(" + id + "|0|alice|bob|carol)")) << caller.Logs();
    EXPECT_TRUE(Thread().AcceptTransferCall(s, "", -1, ""));
    EXPECT_EQ(Join(caller), 0) << caller.Logs();
    EXPECT_EQ(Received(Trace("caller"), "SIP/2.0 202", "7 REFER").size(), 1u);
    EXPECT_TRUE(Received(Trace("caller"), "SIP/2.0 403").empty());
    const auto notifies = Received(Trace("caller"), "NOTIFY ");
    ASSERT_FALSE(notifies.empty());
    EXPECT_NE(notifies.back().find("refer;id=7"), std::string::npos) << notifies.back();
    EXPECT_EQ(Received(Trace("caller"), "BYE ").size(), 1u);
    ASSERT_TRUE(Settle(pbx));
    EXPECT_TRUE(Starting(log, "OnCallSessionClosed(").empty()) << "the dialled leg stays";
    EXPECT_TRUE(pbx.IsLiveSession(s));
    EXPECT_TRUE(pbx.CloseCallSession(s));
    EXPECT_EQ(Join(callee), 0) << callee.Logs();
    ASSERT_TRUE(WaitClosed(s));
    EXPECT_EQ(Starting(log, "OnCallSessionClosed(").size(), 1u);
    // A second acceptance finds nothing pending.
    EXPECT_FALSE(Thread().AcceptTransferCall(s, "", -1, ""));
}

// Request 119: 403 to the REFER; both legs stay until the host ends them.
TEST_P(PbxTransferSipp, BlindReferRejectedByRequest119)
{
    SippPeer callee(Folder("callee"));
    ASSERT_NO_FATAL_FAILURE(StartCallee(callee));
    SippPeer caller(Folder("caller"));
    StartCaller(caller, "uac-refer-request.xml", "caller");
    const std::uint32_t s = WaitIncoming();
    ASSERT_NE(s, 0xFFFFFFFFu) << caller.Logs();
    ASSERT_TRUE(AcceptByDial(s)) << caller.Logs() << callee.Logs();
    const std::string id = std::to_string(s);
    ASSERT_TRUE(WaitEvent("OnRecvReqTransferCallBlind(" + id + "|0|alice|bob|carol)")) << caller.Logs();
    Thread().RejectTransferCall(s);
    ASSERT_TRUE(PumpLong([&] { return !Received(Trace("caller"), "SIP/2.0 403", "7 REFER").empty(); }))
        << caller.Logs();
    ASSERT_TRUE(Settle(pbx));
    EXPECT_TRUE(Starting(log, "OnCallSessionClosed(").empty());
    EXPECT_TRUE(pbx.CloseCallSession(s));
    EXPECT_EQ(Join(caller), 0) << caller.Logs();
    EXPECT_EQ(Join(callee), 0) << callee.Logs();
    ASSERT_TRUE(WaitClosed(s));
    EXPECT_TRUE(Received(Trace("caller"), "SIP/2.0 202").empty());
    EXPECT_EQ(Received(Trace("caller"), "BYE ").size(), 1u) << "the host's BYE";
}

// With Replaces naming the dialog of another two-leg session's caller:
// request 118 joins both dialled legs in the first session, the other
// session's transferred leg closes with reason 3, the progress events of
// the other session come through, and both callers' legs end.
TEST_P(PbxTransferSipp, ConsultReferAcceptedByRequest118)
{
    SippPeer callee(Folder("callee"));
    ASSERT_NO_FATAL_FAILURE(StartCallee(callee, 2));
    SippPeer other(Folder("other"));
    StartCaller(other, "uac-call-held-open.xml", "other", " -key tag zoetag3");
    const std::uint32_t sb = WaitIncoming(1);
    ASSERT_NE(sb, 0xFFFFFFFFu) << other.Logs();
    ASSERT_TRUE(AcceptByDial(sb)) << other.Logs() << callee.Logs();
    const auto dialog = LoggedWords(Folder("other") / "messages.log", "dialog ");
    ASSERT_EQ(dialog.size(), 4u) << quortest::ReadText(Folder("other") / "messages.log");
    // The dialog as seen from our side: the to-tag is ours, the from-tag the phone's.
    const std::string replaces =
        quortest::SippKeyEscape(dialog[1] + ";to-tag=" + dialog[3] + ";from-tag=" + dialog[2]);

    SippPeer caller(Folder("caller"));
    StartCaller(caller, "uac-refer-replaces.xml", "caller", " -key replaces " + replaces);
    const std::uint32_t sa = WaitIncoming(2);
    ASSERT_NE(sa, 0xFFFFFFFFu) << caller.Logs();
    ASSERT_TRUE(AcceptByDial(sa)) << caller.Logs() << callee.Logs();
    const std::string a = std::to_string(sa), b = std::to_string(sb);
    ASSERT_TRUE(WaitEvent("OnRecvReqTransferCallConsult(" + a + "|" + a + "|" + b + "|0|1|1|alice|bob|bob)"))
        << caller.Logs();
    EXPECT_TRUE(Thread().AcceptTransferCallConsult(sa, static_cast<std::int32_t>(sb)));
    ASSERT_TRUE(WaitEvent("OnTransferCallConnected(" + b + "|1)"));
    const auto connecting = Starting(log, "OnTransferCallConnecting(");
    ASSERT_EQ(connecting.size(), 1u);
    EXPECT_EQ(connecting[0], "OnTransferCallConnecting(" + b + "|1|1|100|Trying)");
    EXPECT_EQ(Join(caller), 0) << caller.Logs();
    EXPECT_EQ(Join(other), 0) << other.Logs();
    EXPECT_EQ(Received(Trace("caller"), "SIP/2.0 202", "7 REFER").size(), 1u);
    ASSERT_TRUE(WaitClosed(sb));
    EXPECT_EQ(Starting(log, "OnCallSessionClosed(" + b + "|"),
              (std::vector<std::string>{"OnCallSessionClosed(" + b + "|0|3)"}));
    ASSERT_TRUE(Settle(pbx));
    EXPECT_TRUE(Starting(log, "OnCallSessionClosed(" + a + "|").empty()) << "both dialled legs are in A now";
    EXPECT_TRUE(pbx.IsLiveSession(sa));
    EXPECT_TRUE(pbx.CloseCallSession(sa));
    EXPECT_EQ(Join(callee), 0) << callee.Logs();
    ASSERT_TRUE(WaitClosed(sa));
    EXPECT_EQ(Starting(log, "OnCallSessionClosed(").size(), 2u);
}

// ------------------------------------------------------------ our REFER

// Accepted: the phone's sipfrag 200 raises the accepted event and the
// transfer ends the leg; the session closes once.
TEST_P(PbxTransferSipp, OurBlindReferAccepted)
{
    SippPeer caller(Folder("caller"));
    StartCaller(caller, "uac-transferee.xml", "caller", "", "sip/server");
    const std::uint32_t s = WaitIncoming();
    ASSERT_NE(s, 0xFFFFFFFFu) << caller.Logs();
    ASSERT_TRUE(Accept(s)) << caller.Logs();
    const std::string id = std::to_string(s);
    ASSERT_TRUE(pbx.SendReqTransferCallBlind(s, 0, "7878"));
    ASSERT_TRUE(WaitEvent("OnSendReqTransferCallAccepted(" + id + "|0)")) << caller.Logs();
    EXPECT_EQ(Join(caller), 0) << caller.Logs();
    ASSERT_TRUE(WaitClosed(s));
    EXPECT_TRUE(Starting(log, "OnSendReqTransferCallFailed(").empty());
    ASSERT_TRUE(Settle(pbx));
    EXPECT_EQ(Starting(log, "OnCallSessionClosed(").size(), 1u);
}

// Declined with 603: the failure event with the phone's status and reason;
// the call stays up until the host ends it.
TEST_P(PbxTransferSipp, OurBlindReferDeclined)
{
    SippPeer caller(Folder("caller"));
    StartCaller(caller, "uac-refer-decline.xml", "caller");
    const std::uint32_t s = WaitIncoming();
    ASSERT_NE(s, 0xFFFFFFFFu) << caller.Logs();
    ASSERT_TRUE(Accept(s)) << caller.Logs();
    const std::string id = std::to_string(s);
    ASSERT_TRUE(pbx.SendReqTransferCallBlind(s, 0, "7878"));
    ASSERT_TRUE(WaitEvent("OnSendReqTransferCallFailed(" + id + "|0|603|Decline)")) << caller.Logs();
    ASSERT_TRUE(Settle(pbx));
    EXPECT_TRUE(Starting(log, "OnCallSessionClosed(").empty());
    EXPECT_TRUE(pbx.CloseCallSession(s));
    EXPECT_EQ(Join(caller), 0) << caller.Logs();
    ASSERT_TRUE(WaitClosed(s));
    EXPECT_TRUE(Starting(log, "OnSendReqTransferCallAccepted(").empty());
}

// Unanswered: the timeout event, and the call stays up.
TEST_P(PbxTransferSipp, OurUnansweredReferTimesOut)
{
    SippPeer caller(Folder("caller"));
    StartCaller(caller, "uac-refer-silent.xml", "caller");
    const std::uint32_t s = WaitIncoming();
    ASSERT_NE(s, 0xFFFFFFFFu) << caller.Logs();
    ASSERT_TRUE(Accept(s)) << caller.Logs();
    const std::string id = std::to_string(s);
    ASSERT_TRUE(pbx.SendReqTransferCallBlind(s, 0, "7878"));
    ASSERT_TRUE(WaitEvent("OnSendReqTransferCallTimeout(" + id + "|0)")) << caller.Logs();
    EXPECT_TRUE(Starting(log, "OnSendReqTransferCallFailed(").empty());
    EXPECT_TRUE(Starting(log, "OnCallSessionClosed(").empty());
    EXPECT_TRUE(pbx.CloseCallSession(s));
    EXPECT_EQ(Join(caller), 0) << caller.Logs();
    ASSERT_TRUE(WaitClosed(s));
}

INSTANTIATE_TEST_SUITE_P(Transports, PbxTransferSipp,
                         ::testing::Values(Transport{"u1", false}, Transport{"t1", true}),
                         [](const auto& info) { return std::string(info.param.stream ? "tcp" : "udp"); });

}  // namespace
