// Call transfer at the call-session level: the real parts, manager, engine
// and SIP server on a thread standing in for the SIP-layer thread, sipp as
// every phone on 127.0.0.1, over UDP and TCP. The test thread plays the
// host: it waits for an event in the log and answers on the layer thread.
// Everything the server sent is read back by tshark.
//
// Our REFER: accepted, declined (603), challenged where the leg has
// credentials (a line with a password) and where it has none (an incoming
// leg), unanswered. Their REFER: accepted (the leg leaves the session),
// rejected (403), or on a single-leg session, where no part hears of it
// (403 at once). Attended, both ways.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sip/server/CLineSIP.h"
#include "telephony/CQuorTeleCallSessionParts.h"
#include "telephony/CQuorTeleCallSessionSIP.h"
#include "tests/support/AnyPort.h"
#include "tests/support/PeerTools.h"
#include "tests/support/SipDigestCheck.h"
#include "tests/support/SipTshark.h"
#include "tests/support/SippTools.h"
#include "tests/telephony/LayerPeerSupport.h"
#include "tests/telephony/RecordingParts.h"
#include "tests/support/SipHeader.h"

using namespace quor_test;

namespace {

struct TransportCase {
    const char* name;
    const char* sipp;
    bool tcp;
};
const TransportCase kTransports[] = {{"udp", "u1", false}, {"tcp", "t1", true}};

// A line the host dials out through, to the phone a test starts for it.
struct DialLine {
    const char* name;     // also its display name
    const char* user;     // also its login
    const char* password;
};
const DialLine kCalleeLine{"Callee", "carol", ""};
const DialLine kSecuredLine{"Secured", "alice", "secret"};

// A sipp run on a thread of its own, in a folder of its own.
class SippPeer {
public:
    explicit SippPeer(const std::filesystem::path& dir) : m_dir(dir), m_run(dir)
    {
        std::filesystem::create_directories(dir);
    }
    ~SippPeer() { Join(); }
    void Start(const std::string& args)
    {
        m_thread = std::thread([this, args] { m_rc = m_run.Run(args); });
    }
    int Join()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_rc;
    }
    std::string Logs() const { return m_run.Logs(); }
    int SipPort(bool stream) const { return m_run.SipPort(stream); }
    // Where the scenario's log actions write.
    std::filesystem::path LogFile() const { return m_dir / "messages.log"; }
    std::string LogArgs() const { return " -trace_logs -log_file " + LogFile().string(); }

private:
    std::filesystem::path m_dir;
    quortest::SippRun m_run;
    std::thread m_thread;
    std::atomic<int> m_rc{-1};
};

// %XX escapes undone.
std::string Unescape(const std::string& s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The words of the first line of a sipp log that holds prefix, once sipp
// has written it.
std::vector<std::string> LoggedWords(const std::filesystem::path& file, const std::string& prefix)
{
    std::vector<std::string> words;
    WaitUntil([&] {
        words = quortest::SippLoggedWords(file, prefix);
        return !words.empty();
    });
    return words;
}

constexpr auto& HeaderOf = quor_test::SipHeader;

class TransferPeer : public ::testing::TestWithParam<TransportCase> {
protected:
    void SetUp() override
    {
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kSipp), quortest::kSipp);
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kTshark), quortest::kTshark);
        ASSERT_TRUE(dir.Create("quor-tele-transfer"));
        ASSERT_TRUE(layer.Start());
        bool ok = false;
        layer.Run([&] {
            main = std::make_unique<MainObject>(log);
            line = std::make_unique<LineObject>(log);
            diag = std::make_unique<DiagnosticObject>();
            call = std::make_unique<CallPart>(log);
            transfer = std::make_unique<TransferPart>(log);
            sessionMain = std::make_unique<MainPart>(log);
            if (!main->Initialize(""))
                return;
            port = quortest::OpenOnAnyPort(Tcp(), [&](int any) {
                return Tcp() ? main->OpenNetworkTCP("127.0.0.1", any) : main->OpenNetworkUDP("127.0.0.1", any);
            });
            // Phones call in through the catch-all line of the transport;
            // the lines the host dials out through come with their phones.
            ok = port > 0
              && line->AddLine("Any", LineType(), "", "any", "", "", "127.0.0.1", CLineSIP::kCatchAllAddress, 0, "",
                               0, "")
              && diag->SetDiagnosticLog(true, true);
        });
        ASSERT_TRUE(ok) << "server start failed";
    }
    void TearDown() override
    {
        if (diag) {
            std::lock_guard lock(diag->mutex);
            both = diag->both;
        }
        layer.Run([&] {
            sessionMain.reset();
            transfer.reset();
            call.reset();
            diag.reset();
            line.reset();
            main.reset();
        });
        layer.Stop();
        if (HasFailure()) {
            for (const std::string& e : log.Calls())
                std::cerr << "  event: " << e << "\n";
            // The start lines, and whole REFERs and their answers.
            for (const std::string& m : both) {
                const bool whole = m.find("REFER") != std::string::npos;
                std::cerr << "  " << (whole ? m : m.substr(0, m.find('\r'))) << "\n";
            }
        }
    }

    bool Tcp() const { return GetParam().tcp; }
    int LineType() const { return Tcp() ? 1 : 0; }
    std::string T() const { return GetParam().sipp; }
    std::string Target() const { return "127.0.0.1:" + std::to_string(port); }
    // A phone calling the agent with scenario (folder, name). Its port is
    // sipp's own choice, bound as it is chosen: a free port named to it would
    // be free only until another test's socket took it before sipp started.
    void StartCaller(SippPeer& peer, const char* folder, const char* name, const std::string& extra = "")
    {
        peer.Start(Target() + " -sf " + Scenario(folder, name) + " -t " + T() + " -s agent -m 1" + extra);
    }
    // A phone the host dials through dialLine, answering calls count times.
    // sipp binds a port of its choice and the line is made to it once sipp
    // holds it: a free port named to sipp would be free only until another
    // test's socket took it before sipp started, and sipp would end at once.
    void StartCallee(SippPeer& peer, const char* folder, const char* name, const DialLine& dialLine,
                     int count = 1)
    {
        peer.Start("-sf " + Scenario(folder, name) + " -t " + T() + " -m " + std::to_string(count));
        int at = -1;
        ASSERT_TRUE(WaitUntil([&] { return (at = peer.SipPort(Tcp())) > 0; })) << peer.Logs();
        bool added = false;
        layer.Run([&] {
            added = line->AddLine(dialLine.name, LineType(), dialLine.name, dialLine.user, dialLine.user,
                                  dialLine.password, "127.0.0.1", "127.0.0.1", at, "", 0, "");
        });
        ASSERT_TRUE(added) << dialLine.name << " at " << at;
    }
    // The session id of the n-th incoming call the log announces (from 1).
    std::uint32_t WaitIncoming(std::size_t n = 1)
    {
        if (!WaitUntil([&] { return log.Of("EvtIncomingCall").size() >= n; }))
            return kNoSessionId;
        const std::string e = log.Of("EvtIncomingCall")[n - 1];
        return static_cast<std::uint32_t>(std::stol(e.substr(e.find('(') + 1)));
    }
    bool Accept(std::uint32_t s)
    {
        bool ok = false;
        layer.Run([&] { ok = call->AcceptCallSession(s, "", "", "", -1, "", 30, ""); });
        return ok && log.WaitFor(Line("EvtCallSessionConnected", s, 0));
    }
    // An incoming call accepted by dialling bob through the Callee line.
    bool AcceptByDial(std::uint32_t s)
    {
        bool ok = false;
        layer.Run([&] { ok = call->AcceptCallSession(s, "Carol", "carol", "bob", 1, "Callee", 30, ""); });
        return ok && log.WaitFor(Line("EvtCallSessionConnected", s, 0));
    }
    void Close(std::uint32_t s)
    {
        layer.Run([&] { EXPECT_TRUE(sessionMain->CloseCallSession(s, kCloseByApplication)); });
    }
    CQuorString CallIdOf(std::uint32_t s, std::int32_t leg)
    {
        CQuorString id;
        layer.Run([&] { id = sessionMain->GetCallIdSIP(s, leg); });
        return id;
    }
    // What the server sent, whose start line begins with first and which
    // belongs to the dialog callId (any when empty).
    std::vector<std::string> Sent(const std::string& first, const std::string& callId = "")
    {
        std::lock_guard lock(diag->mutex);
        std::vector<std::string> out;
        for (const std::string& m : diag->sent)
            if (m.rfind(first, 0) == 0 && (callId.empty() || HeaderOf(m, "Call-ID") == callId))
                out.push_back(m);
        return out;
    }
    // The same with each message once (quortest::EachOnce).
    std::vector<std::string> SentOnce(const std::string& first, const std::string& callId = "")
    {
        return quortest::EachOnce(Sent(first, callId));
    }
    // Their indices among the server's sends: NOTIFY before BYE and so on.
    long SentIndex(const std::string& first, const std::string& callId)
    {
        std::lock_guard lock(diag->mutex);
        for (std::size_t i = 0; i < diag->sent.size(); ++i)
            if (diag->sent[i].rfind(first, 0) == 0 && HeaderOf(diag->sent[i], "Call-ID") == callId)
                return static_cast<long>(i);
        return -1;
    }
    void CheckWithTshark()
    {
        std::vector<std::string> sent;
        {
            std::lock_guard lock(diag->mutex);
            sent = diag->sent;
        }
        EXPECT_EQ("", quortest::CheckSipWithTshark(sent));
    }
    std::filesystem::path Folder(const char* name) const { return dir.Path() / name; }

    quortest::TempDir dir;
    LayerThread layer;
    CallLog log;
    int port = -1;
    std::unique_ptr<MainObject> main;
    std::unique_ptr<LineObject> line;
    std::unique_ptr<DiagnosticObject> diag;
    std::unique_ptr<CallPart> call;
    std::unique_ptr<TransferPart> transfer;
    std::unique_ptr<MainPart> sessionMain;
    std::vector<std::string> both;
};

// ------------------------------------------------------------ our REFER

// The phone accepts our REFER and reports the transfer done: the leg is
// hung up as the transfer ends it, and the session closes once.
TEST_P(TransferPeer, BlindTransferAcceptedEndsTheSession)
{
    SippPeer caller(Folder("caller"));
    StartCaller(caller, "sip/server", "uac-transferee.xml");
    const std::uint32_t s = WaitIncoming();
    ASSERT_NE(s, kNoSessionId) << caller.Logs();
    ASSERT_TRUE(Accept(s)) << caller.Logs();
    layer.Run([&] { EXPECT_TRUE(transfer->SendReqTransferCallBlind(s, 0, "7878")) << transfer->GetLastError(); });
    ASSERT_TRUE(log.WaitFor(Line("Transfer.OnSendReqTransferCallAccepted", s, 0))) << caller.Logs();
    ASSERT_TRUE(log.WaitFor(Line("EvtCallSessionClosing", s, 0, kCloseHangup))) << caller.Logs();
    EXPECT_EQ(caller.Join(), 0) << caller.Logs();
    EXPECT_EQ(log.Count(Line("EvtCallSessionHangup", s, 0)), 1u);
    EXPECT_EQ(log.Of("EvtCallSessionClosing").size(), 1u);
    EXPECT_TRUE(log.Of("Transfer.OnSendReqTransferCallFailed").empty());
    EXPECT_EQ(SentOnce("REFER ").size(), 1u);
    EXPECT_EQ(SentOnce("BYE ").size(), 1u);
    CheckWithTshark();
}

// A REFER the phone refuses, or challenges on a leg that has no
// credentials to answer with: one failure with the phone's status and
// reason, nothing sent again; the call stays up until the host ends it.
struct RefusalCase {
    const char* scenario;
    int status;
    const char* reason;
};

class TransferRefusedPeer : public TransferPeer {
protected:
    void Run(const RefusalCase& c)
    {
        SippPeer caller(Folder("caller"));
        StartCaller(caller, "telephony", c.scenario);
        const std::uint32_t s = WaitIncoming();
        ASSERT_NE(s, kNoSessionId) << caller.Logs();
        ASSERT_TRUE(Accept(s)) << caller.Logs();
        layer.Run([&] { EXPECT_TRUE(transfer->SendReqTransferCallBlind(s, 0, "7878")); });
        ASSERT_TRUE(log.WaitFor(Line("Transfer.OnSendReqTransferCallFailed", s, 0, c.status, c.reason)))
            << caller.Logs();
        EXPECT_TRUE(log.Of("Transfer.OnSendReqTransferCallAccepted").empty());
        EXPECT_TRUE(log.Of("EvtCallSessionClosing").empty()) << "a refused transfer leaves the call up";
        Close(s);
        EXPECT_EQ(caller.Join(), 0) << caller.Logs();
        ASSERT_TRUE(log.WaitFor(Line("EvtCallSessionClosing", s, 0, kCloseByApplication)));
        EXPECT_EQ(SentOnce("REFER ").size(), 1u) << "nothing to answer the challenge with";
        EXPECT_EQ(log.Of("Transfer.OnSendReqTransferCallFailed").size(), 1u);
        CheckWithTshark();
    }
};

TEST_P(TransferRefusedPeer, DeclinedWith603)
{
    Run({"uac-refer-decline.xml", 603, "Decline"});
}

TEST_P(TransferRefusedPeer, ChallengeOfAnIncomingLeg)
{
    Run({"uac-refer-challenge.xml", 407, "Proxy Authentication Required"});
}

// A leg dialled through a line with a password answers the challenge with
// the line's credentials, keeping the REFER's target. A 401 (whose
// Authorization sipp verifies) and a 407 (whose Proxy-Authorization the
// test recomputes with OpenSSL's MD5, apart from our digest code) take one road.
class TransferChallengedPeer : public TransferPeer {
protected:
    void Run(const char* scenario, const char* header)
    {
        SippPeer callee(Folder("callee"));
        ASSERT_NO_FATAL_FAILURE(StartCallee(callee, "telephony", scenario, kSecuredLine));
        std::uint32_t s = kNoSessionId;
        layer.Run([&] { s = call->DialCallSession("Host", "host", "bob", 1, "Secured", 30); });
        ASSERT_NE(s, kNoSessionId) << callee.Logs();
        ASSERT_TRUE(log.WaitFor(Line("EvtCallSessionConnected", s, -1))) << callee.Logs();
        layer.Run([&] { EXPECT_TRUE(transfer->SendReqTransferCallBlind(s, 1, "7878")) << transfer->GetLastError(); });
        ASSERT_TRUE(log.WaitFor(Line("Transfer.OnSendReqTransferCallAccepted", s, 1))) << callee.Logs();
        ASSERT_TRUE(log.WaitFor(Line("EvtCallSessionClosing", s, 1, kCloseHangup))) << callee.Logs();
        EXPECT_EQ(callee.Join(), 0) << callee.Logs();
        EXPECT_TRUE(log.Of("Transfer.OnSendReqTransferCallFailed").empty()) << "sipp refuses a wrong digest with 403";
        const auto refers = SentOnce("REFER ");
        ASSERT_EQ(refers.size(), 2u);
        EXPECT_TRUE(HeaderOf(refers[0], header).empty());
        const std::string credentials = HeaderOf(refers[1], header);
        EXPECT_EQ(quortest::DigestParam(credentials, "username"), "alice") << refers[1];
        EXPECT_EQ(quortest::DigestParam(credentials, "realm"), "127.0.0.1");
        EXPECT_EQ(HeaderOf(refers[1], "Refer-To"), HeaderOf(refers[0], "Refer-To")) << "the re-send keeps the target";
        // Empty uri: the response is recomputed over the uri the
        // credentials name, as long as it is a SIP URI.
        const quortest::DigestChallenge challenge{"alice", "secret", "127.0.0.1", "refer-nonce-2", "REFER", ""};
        EXPECT_EQ(quortest::DigestAnswerFaults(credentials, challenge), "") << credentials;
        CheckWithTshark();
    }
};

TEST_P(TransferChallengedPeer, ByTheDialledPhone401)
{
    Run("uas-refer-challenge.xml", "Authorization");
}

TEST_P(TransferChallengedPeer, ByAProxy407)
{
    Run("uas-refer-proxy-challenge.xml", "Proxy-Authorization");
}

// Nobody answers our REFER: the timeout comes after the same number of
// steps on both transports; over TCP the REFER went out once.
TEST_P(TransferPeer, UnansweredReferTimesOut)
{
    SippPeer caller(Folder("caller"));
    StartCaller(caller, "telephony", "uac-refer-silent.xml");
    const std::uint32_t s = WaitIncoming();
    ASSERT_NE(s, kNoSessionId) << caller.Logs();
    ASSERT_TRUE(Accept(s)) << caller.Logs();
    layer.Run([&] { EXPECT_TRUE(transfer->SendReqTransferCallBlind(s, 0, "7878")); });
    ASSERT_TRUE(WaitUntil([&] { return log.Contains(Line("Transfer.OnSendReqTransferCallTimeout", s, 0)); },
                          std::chrono::seconds(90)))
        << caller.Logs();
    EXPECT_TRUE(log.Of("Transfer.OnSendReqTransferCallFailed").empty());
    EXPECT_TRUE(log.Of("EvtCallSessionClosing").empty());
    if (Tcp())
        EXPECT_EQ(Sent("REFER ").size(), 1u);
    else
        EXPECT_GT(Sent("REFER ").size(), 1u);
    Close(s);
    EXPECT_EQ(caller.Join(), 0) << caller.Logs();
    CheckWithTshark();
}

// ------------------------------------------------------------ their REFER

// A phone in a two-leg session asks to be transferred: the transfer part
// hears it with the other leg's party; accepted, the phone gets 202, the
// final NOTIFY and, right behind it, the BYE of its leg, which leaves the
// session while the dialled leg stays.
TEST_P(TransferPeer, ReferAcceptedOnATwoLegSession)
{
    SippPeer callee(Folder("callee"));
    ASSERT_NO_FATAL_FAILURE(StartCallee(callee, "sip/server", "uas-call-answer.xml", kCalleeLine));
    SippPeer caller(Folder("caller"));
    StartCaller(caller, "telephony", "uac-refer-request.xml");
    const std::uint32_t s = WaitIncoming();
    ASSERT_NE(s, kNoSessionId) << caller.Logs();
    ASSERT_TRUE(AcceptByDial(s)) << caller.Logs() << callee.Logs();
    const std::string callerId = CallIdOf(s, 0).GetBuffer();
    ASSERT_TRUE(log.WaitFor(Line("EvtRecvReqTransferCallBlind", s, 0, "alice", "bob", "carol"))) << caller.Logs();
    layer.Run([&] {
        EXPECT_TRUE(transfer->AcceptTransferCall(s, "", "", "", -1, "")) << transfer->GetLastError();
        std::uint32_t l0 = 0, l1 = 0;
        ASSERT_TRUE(CQuorTeleCallSessionSIP::Get()->LegsOfSession(s, l0, l1));
        EXPECT_EQ(l0, kNoCallId) << "the transferred leg left the session";
        EXPECT_NE(l1, kNoCallId) << "the dialled leg stays";
    });
    EXPECT_EQ(caller.Join(), 0) << caller.Logs();
    EXPECT_TRUE(log.Of("EvtCallSessionClosing").empty());
    Close(s);
    EXPECT_EQ(callee.Join(), 0) << callee.Logs();
    ASSERT_TRUE(log.WaitFor(Line("EvtCallSessionClosing", s, 1, kCloseByApplication)));
    const auto accepted = Sent("SIP/2.0 202", callerId);
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(HeaderOf(accepted[0], "CSeq"), "7 REFER");
    const auto notifies = Sent("NOTIFY ", callerId);
    ASSERT_FALSE(notifies.empty());
    EXPECT_EQ(HeaderOf(notifies[0], "Event"), "refer;id=7");
    EXPECT_EQ(SentOnce("BYE ", callerId).size(), 1u);
    EXPECT_LT(SentIndex("NOTIFY ", callerId), SentIndex("BYE ", callerId)) << "one stream, in order";
    CheckWithTshark();
}

// Rejected: 403 to the REFER and both legs stay.
TEST_P(TransferPeer, ReferRejectedOnATwoLegSession)
{
    SippPeer callee(Folder("callee"));
    ASSERT_NO_FATAL_FAILURE(StartCallee(callee, "sip/server", "uas-call-answer.xml", kCalleeLine));
    SippPeer caller(Folder("caller"));
    StartCaller(caller, "telephony", "uac-refer-request.xml");
    const std::uint32_t s = WaitIncoming();
    ASSERT_NE(s, kNoSessionId) << caller.Logs();
    ASSERT_TRUE(AcceptByDial(s)) << caller.Logs() << callee.Logs();
    const std::string callerId = CallIdOf(s, 0).GetBuffer();
    ASSERT_TRUE(log.WaitFor(Line("EvtRecvReqTransferCallBlind", s, 0, "alice", "bob", "carol"))) << caller.Logs();
    layer.Run([&] { EXPECT_TRUE(transfer->RejectTransferCall(s)) << transfer->GetLastError(); });
    ASSERT_TRUE(WaitUntil([&] { return !Sent("SIP/2.0 403", callerId).empty(); }));
    layer.Run([&] {
        std::uint32_t l0 = 0, l1 = 0;
        ASSERT_TRUE(CQuorTeleCallSessionSIP::Get()->LegsOfSession(s, l0, l1));
        EXPECT_NE(l0, kNoCallId);
        EXPECT_NE(l1, kNoCallId);
    });
    Close(s);
    EXPECT_EQ(caller.Join(), 0) << caller.Logs();
    EXPECT_EQ(callee.Join(), 0) << callee.Logs();
    ASSERT_TRUE(log.WaitFor(Line("EvtCallSessionClosing", s, 0, kCloseByApplication)));
    EXPECT_EQ(HeaderOf(Sent("SIP/2.0 403", callerId)[0], "CSeq"), "7 REFER");
    EXPECT_TRUE(Sent("SIP/2.0 202", callerId).empty());
    CheckWithTshark();
}

// On a single-leg session no part hears of the REFER, so nobody could
// answer it: 403 goes out without the host doing anything.
TEST_P(TransferPeer, ReferOnASingleLegSessionIsRefusedAtOnce)
{
    SippPeer caller(Folder("caller"));
    StartCaller(caller, "telephony", "uac-refer-request.xml");
    const std::uint32_t s = WaitIncoming();
    ASSERT_NE(s, kNoSessionId) << caller.Logs();
    ASSERT_TRUE(Accept(s)) << caller.Logs();
    const std::string callerId = CallIdOf(s, 0).GetBuffer();
    ASSERT_TRUE(WaitUntil([&] { return !Sent("SIP/2.0 403", callerId).empty(); })) << caller.Logs();
    EXPECT_EQ(HeaderOf(Sent("SIP/2.0 403", callerId)[0], "CSeq"), "7 REFER");
    EXPECT_TRUE(log.Of("EvtRecvReqTransferCall").empty());
    Close(s);
    EXPECT_EQ(caller.Join(), 0) << caller.Logs();
    ASSERT_TRUE(log.WaitFor(Line("EvtCallSessionClosing", s, 0, kCloseByApplication)));
    CheckWithTshark();
}

// ------------------------------------------------------------ attended

// Out: two accepted calls; our REFER on A names B's dialog as B's phone
// sees it (its Call-ID, to-tag its own tag, from-tag ours); A's sipfrag
// 200 ends A; B's phone hangs up B.
TEST_P(TransferPeer, AttendedTransferOfOneCallToTheOther)
{
    SippPeer target(Folder("target"));
    StartCaller(target, "telephony", "uac-consult-target.xml", " -key tag bobtag7 -d 8000" + target.LogArgs());
    const std::uint32_t sb = WaitIncoming(1);
    ASSERT_NE(sb, kNoSessionId) << target.Logs();
    ASSERT_TRUE(Accept(sb)) << target.Logs();
    SippPeer transferee(Folder("transferee"));
    StartCaller(transferee, "telephony", "uac-transferee-consult.xml", transferee.LogArgs());
    const std::uint32_t sa = WaitIncoming(2);
    ASSERT_NE(sa, kNoSessionId) << transferee.Logs();
    ASSERT_TRUE(Accept(sa)) << transferee.Logs();
    const auto dialog = LoggedWords(target.LogFile(), "dialog ");
    ASSERT_EQ(dialog.size(), 4u) << quortest::ReadText(target.LogFile());
    layer.Run([&] { EXPECT_TRUE(transfer->SendReqTransferCallConsult(sa, 0, sb, 0)) << transfer->GetLastError(); });
    ASSERT_TRUE(log.WaitFor(Line("Transfer.OnSendReqTransferCallAccepted", sa, 0))) << transferee.Logs();
    ASSERT_TRUE(log.WaitFor(Line("EvtCallSessionClosing", sa, 0, kCloseHangup))) << transferee.Logs();
    EXPECT_EQ(transferee.Join(), 0) << transferee.Logs();
    EXPECT_EQ(target.Join(), 0) << target.Logs();
    ASSERT_TRUE(log.WaitFor(Line("EvtCallSessionClosing", sb, 0, kCloseHangup)));
    EXPECT_EQ(log.Count(Line("EvtCallSessionHangup", sb, 0)), 1u) << "B's phone hung up B";

    const auto referTo = LoggedWords(transferee.LogFile(), "refer-to ");
    // "refer-to", the display name of B's phone, its URI.
    ASSERT_EQ(referTo.size(), 3u) << quortest::ReadText(transferee.LogFile());
    EXPECT_EQ(referTo[1], "\"Bob\"");
    const std::string value = Unescape(referTo[2]);
    EXPECT_EQ(value.rfind("<sip:bob@127.0.0.1?Replaces=", 0), 0u) << value;
    EXPECT_NE(value.find("Replaces=" + dialog[1] + ";to-tag=" + dialog[2] + ";from-tag=" + dialog[3] + ">"),
              std::string::npos)
        << value << " against B's " << dialog[1] << " " << dialog[2] << " " << dialog[3];
    CheckWithTshark();
}

// In: two two-leg sessions, each an incoming call accepted by dialling the
// same phone; A's caller asks with Replaces naming B's caller's dialog.
// Accepted, both dialled legs end up in A and the two callers' legs close.
TEST_P(TransferPeer, AttendedTransferRequestJoinsBothDialledLegsInA)
{
    SippPeer callee(Folder("callee"));
    ASSERT_NO_FATAL_FAILURE(StartCallee(callee, "sip/server", "uas-call-answer.xml", kCalleeLine, 2));
    SippPeer other(Folder("other"));
    StartCaller(other, "telephony", "uac-call-held-open.xml", " -key tag zoetag3" + other.LogArgs());
    const std::uint32_t sb = WaitIncoming(1);
    ASSERT_NE(sb, kNoSessionId) << other.Logs();
    ASSERT_TRUE(AcceptByDial(sb)) << other.Logs() << callee.Logs();
    const auto dialog = LoggedWords(other.LogFile(), "dialog ");
    ASSERT_EQ(dialog.size(), 4u) << quortest::ReadText(other.LogFile());
    // As B's phone would hand it on: the dialog seen from our side, so the
    // to-tag is ours and the from-tag the phone's.
    const std::string replaces =
        quortest::SippKeyEscape(dialog[1] + ";to-tag=" + dialog[3] + ";from-tag=" + dialog[2]);
    const std::string bDialled = CallIdOf(sb, 1).GetBuffer();

    SippPeer caller(Folder("caller"));
    StartCaller(caller, "telephony", "uac-refer-replaces.xml", " -key replaces " + replaces);
    const std::uint32_t sa = WaitIncoming(2);
    ASSERT_NE(sa, kNoSessionId) << caller.Logs();
    ASSERT_TRUE(AcceptByDial(sa)) << caller.Logs() << callee.Logs();
    const std::string aDialled = CallIdOf(sa, 1).GetBuffer();
    // Leg 0 of A asks; B's other leg (1) is the one that moves; the
    // parties: A's caller, A's dialled party and B's dialled party.
    ASSERT_TRUE(log.WaitFor(Line("EvtRecvReqTransferCallConsult", sa, sa, sb, 0, 1, 1, "alice", "bob", "bob")))
        << caller.Logs();
    layer.Run([&] { EXPECT_TRUE(transfer->AcceptTransferCallConsult(sa, sb)) << transfer->GetLastError(); });
    EXPECT_TRUE(log.Contains(Line("EvtTransferCallConnecting", sb, 1, 1, 100, "Trying")));
    EXPECT_TRUE(log.Contains(Line("EvtTransferCallConnected", sb, 1)));
    EXPECT_EQ(std::string(CallIdOf(sa, 0).GetBuffer()), bDialled) << "B's dialled leg took the transferor's place";
    EXPECT_EQ(std::string(CallIdOf(sa, 1).GetBuffer()), aDialled);
    EXPECT_EQ(caller.Join(), 0) << caller.Logs();
    EXPECT_EQ(other.Join(), 0) << other.Logs();
    ASSERT_TRUE(log.WaitFor(Line("EvtCallSessionClosing", sb, 0, kCloseTransferred)));
    EXPECT_TRUE(log.Of("EvtCallSessionClosing(" + std::to_string(static_cast<std::int32_t>(sa)) + ",").empty());
    Close(sa);
    EXPECT_EQ(callee.Join(), 0) << callee.Logs();
    ASSERT_TRUE(log.WaitFor(Line("EvtCallSessionClosing", sa, 0, kCloseByApplication)));
    EXPECT_EQ(log.Of("EvtCallSessionClosing").size(), 2u);
    CheckWithTshark();
}

INSTANTIATE_TEST_SUITE_P(Sipp, TransferPeer, ::testing::ValuesIn(kTransports),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Sipp, TransferChallengedPeer, ::testing::ValuesIn(kTransports),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Sipp, TransferRefusedPeer, ::testing::ValuesIn(kTransports),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
