// The facade and the hub over both real halves: the SIP layer on a UDP port
// of the loopback with sipp calling it, and the AI engine talking to the
// stand-in AI service. A call is bridged from its INVITE to its BYE, and
// repeated starts and stops leave nothing running. A bridged call is
// streamed to a sipp recording server registered as a user (SIPREC), whose
// events reach the facade.
#include "com/CQuorServerLib.h"
#include "com/CQuorServerMain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Ipv4Address.h"
#include "runtime/CQuorString.h"
#include "runtime/CQuorStringW.h"
#include "platform/MessageWindow.h"
#include "platform/Socket.h"
#include "tests/support/AiStandIn.h"
#include "tests/support/AnyPort.h"
#include "tests/support/LiveThreads.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/SiprecRecorder.h"
#include "tests/support/SippTools.h"

using namespace std::chrono_literals;
namespace qp = quor::platform;

namespace {

std::size_t CountEntries(const char* dir)
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir))
        ++n;
    return n;
}

// This process's descriptors but its TCP connections to port: the HTTPS
// client keeps a connection to the AI service alive after a request, or not
// when the request was cancelled as the engine stopped, and either is right.
std::size_t DescriptorsBesidesConnectionsTo(int port)
{
    std::set<std::string> toPort;
    std::istringstream table(quortest::ReadText("/proc/self/net/tcp"));
    std::string line;
    std::getline(table, line);   // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        const std::size_t colon = remote.find(':');
        if (colon != std::string::npos && std::stoi(remote.substr(colon + 1), nullptr, 16) == port)
            toPort.insert("socket:[" + inode + "]");
    }
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::filesystem::path target = std::filesystem::read_symlink(e.path(), ec);
        n += ec || !toPort.count(target.string());
    }
    return n;
}

std::size_t CountOf(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Whether a sipp message trace holds a 403 to the REFER (CSeq 7).
bool RefusesTheRefer(const std::string& trace)
{
    const auto at = trace.find("SIP/2.0 403");
    if (at == std::string::npos)
        return false;
    return trace.substr(at, trace.find("----------", at) - at).find("CSeq: 7 REFER") != std::string::npos;
}

std::string Scenario(const char* name)
{
    return std::string(QUOR_SOURCE_DIR) + "/tests/com/scenarios/" + name;
}

// The facade as a host would drive it: every incoming call is handed to the
// AI service with the stand-in's key; the events are written down.
class CBridgingFacade : public QuorServerCOM::CQuorServerLib {
public:
    std::vector<std::string> events;
    // What the stand-in had logged when the call was answered.
    std::string logAtConnect;
    std::function<std::string()> standInLog;
    // Answers incoming calls in place of the AI service when set.
    std::function<void(std::uint64_t)> onIncoming;
    // The service key the AI call is made with (its options choose what
    // the stand-in does in that call).
    std::string key = quortest::kStandInKey;
    // The registrations of this user are authenticated.
    std::string knownUser;
    // The accept's timeout, which also bounds the AI call's set-up.
    int acceptTimeout = 30;
    // Whether a sink of the host listens.
    bool listening = true;

    bool HasEventListener() override { return listening; }

    void OnCallSessionCreated(std::uint64_t id, int) override { Add("Created", id); }
    void OnIncomingCall(std::uint64_t id, const char*, const char*, const char*, int, const char*, const char*,
                        const char*, int) override
    {
        Add("Incoming", id);
        if (onIncoming) {
            onIncoming(id);
            return;
        }
        if (!AcceptCallSession(id, acceptTimeout, key.c_str(), u"Be brief.", "gpt-realtime", "coral", 1.0))
            events.push_back("AcceptCallSession refused");
    }
    void OnCallSessionConnecting(std::uint64_t id, int code, const char*) override
    {
        Add("Connecting " + std::to_string(code), id);
    }
    void OnCallSessionConnected(std::uint64_t id) override
    {
        Add("Connected", id);
        if (standInLog)
            logAtConnect = standInLog();
    }
    void OnCallSessionHangup(std::uint64_t id) override { Add("Hangup", id); }
    void OnCallSessionLost(std::uint64_t id) override { Add("Lost", id); }
    void OnCallSessionFailed(std::uint64_t id, int code, const char*, const char*) override
    {
        Add("Failed " + std::to_string(code), id);
    }
    void OnCallSessionClosed(std::uint64_t id, int) override { Add("Closed", id); }
    void OnQuorErrorLog(const char* name, int code, const char* text) override
    {
        events.push_back("ErrorLog " + std::string(name) + " " + std::to_string(code) + " " + text);
    }
    void OnQuorErrorOpenAI(std::uint64_t, const char16_t* text) override
    {
        events.push_back("ErrorOpenAI");
        errorTexts.push_back(CQuorString(CQuorStringW(text)).GetBuffer());
    }
    // Only the set-up's own statuses: the transport's come in an order of
    // the network's making.
    void OnQuorStatusOpenAI(std::uint64_t, int id, const char* text) override
    {
        if (id > 132)
            events.push_back("StatusOpenAI " + std::to_string(id) + " " + text);
    }
    std::vector<std::string> errorTexts;
    void OnRegisterUser(const char* user, const char*, const char*, const char*, int, std::uint64_t regId) override
    {
        if (knownUser == user && !AuthRegister(regId))
            events.push_back("AuthRegister refused");
    }
    void OnRegisterUserSuccess(const char* user, const char*, int, std::uint64_t) override
    {
        events.push_back("Registered " + std::string(user));
    }
    void OnServerConnectingREC(std::uint64_t id, int code, const char*) override
    {
        Add("ConnectingREC " + std::to_string(code), id);
    }
    void OnServerConnectedREC(std::uint64_t id) override { Add("ConnectedREC", id); }
    void OnServerFailedREC(std::uint64_t id, int code, const char* reason) override
    {
        Add("FailedREC " + std::to_string(code) + " " + reason, id);
    }
    void OnServerTimeoutREC(std::uint64_t id) override { Add("TimeoutREC", id); }
    void OnServerHungupREC(std::uint64_t id) override { Add("HungupREC", id); }

    std::size_t Count(const std::string& prefix) const
    {
        return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [&](const std::string& e) {
            return e.rfind(prefix, 0) == 0;
        }));
    }
    void Reset()
    {
        events.clear();
        logAtConnect.clear();
        session = 0;
    }
    bool Has(const std::string& prefix) const
    {
        for (const std::string& e : events)
            if (e.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

private:
    void Add(const std::string& what, std::uint64_t id)
    {
        if (session == 0)
            session = id;
        events.push_back(what + (id == session ? "" : " other"));
    }

public:
    std::uint64_t session = 0;
};

class HubPeerTest : public quortest::AiStandInTest {
protected:
    void SetUp() override
    {
        quortest::AiStandInTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(std::filesystem::exists(quortest::kSipp)) << "sipp (package sip-tester) is missing";
        facade = std::make_unique<CBridgingFacade>();
        facade->standInLog = [this] { return m_standIn.Log(); };
    }
    void TearDown() override
    {
        if (facade)
            facade->UnInitialize();
        facade.reset();
        quortest::AiStandInTest::TearDown();
    }

    // Initialize, a UDP (or TCP) port of the loopback and the host's
    // catch-all line of that transport.
    int Start(bool tcp = false)
    {
        EXPECT_TRUE(facade->Initialize("127.0.0.1"));
        const int port = quortest::OpenOnAnyPort(tcp, [&](int any) {
            return tcp ? facade->OpenNetworkTCP("127.0.0.1", any) : facade->OpenNetworkUDP("127.0.0.1", any);
        });
        if (port <= 0) {
            ADD_FAILURE() << "no " << (tcp ? "TCP" : "UDP") << " port could be opened";
            return 0;
        }
        EXPECT_TRUE(facade->SetListenPortRangeRTP(20000, 30000));
        EXPECT_TRUE(facade->AddLine(tcp ? "AnonymousTCP" : "AnonymousUDP", tcp ? 1 : 0, "", "", "", "", "",
                                    "255.255.255.255", -1, "32"));
        return port;
    }

    // Runs sipp to its end while this thread delivers the component's events.
    int RunSipp(quortest::SippRun& sipp, const std::string& args)
    {
        std::atomic<bool> done{false};
        int status = -1;
        std::thread runner([&] {
            status = sipp.Run(args);
            done = true;
        });
        qp::RunWindowQueueUntil([&] { return done.load(); }, 180s);
        runner.join();
        return status;
    }

    // One run of a scenario of tests/com/scenarios as user 4000 against
    // the component's port (over UDP, or TCP), which must end as one
    // successful call.
    void RunOnce(const char* scenario, const std::string& more, int port, bool tcp = false)
    {
        quortest::TempDir dir;
        ASSERT_TRUE(dir.Create("quor-hub-sipp"));
        quortest::SippRun sipp(dir.Path());
        const int status = RunSipp(sipp, "-sf " + Scenario(scenario) + " -s 4000 -p " +
                                             std::to_string(quortest::FreeLoopbackPort(tcp)) + " -m 1" +
                                             (tcp ? " -t t1" : "") + more + " 127.0.0.1:" + std::to_string(port));
        EXPECT_EQ(status, 0) << sipp.Logs();
        EXPECT_EQ(sipp.Stat("SuccessfulCall(C)"), 1) << sipp.Logs();
    }

    void OneCall(int n);

    // A phone in a call of the component asks to be transferred (telephony
    // scenario uac-refer-request.xml): the 403 reaches it while nobody
    // answers from above; the host then ends the session. The messages sipp
    // received, in its trace.
    std::string ReferRefused(int port, const std::filesystem::path& where, std::uint64_t& session)
    {
        quortest::SippRun sipp(where);
        const std::filesystem::path trace = where / "trace.log";
        std::atomic<bool> done{false};
        int status = -1;
        std::thread runner([&] {
            status = sipp.Run("-sf " + std::string(QUOR_SOURCE_DIR) +
                              "/tests/telephony/scenarios/uac-refer-request.xml -s 4000 -p " +
                              std::to_string(quortest::FreeLoopbackPort(false)) + " -m 1 -trace_msg -message_file " +
                              trace.string() + " 127.0.0.1:" + std::to_string(port));
            done = true;
        });
        const bool refused = qp::RunWindowQueueUntil(
            [&] { return done.load() || quortest::ReadText(trace).find("SIP/2.0 403") != std::string::npos; }, 60s);
        EXPECT_TRUE(refused);
        EXPECT_FALSE(done.load()) << sipp.Logs();
        session = facade->session;
        EXPECT_NE(session, 0u);
        EXPECT_TRUE(facade->CloseCallSession(session));
        qp::RunWindowQueueUntil([&] { return done.load(); }, 180s);
        runner.join();
        EXPECT_EQ(status, 0) << sipp.Logs();
        EXPECT_TRUE(qp::RunWindowQueueUntil([&] { return facade->Has("Closed"); }, 30s));
        return quortest::ReadText(trace);
    }

    std::unique_ptr<CBridgingFacade> facade;
};

// One whole bridged call, from Initialize to UnInitialize.
void HubPeerTest::OneCall(int n)
{
    facade->Reset();
    const int port = Start();
    ASSERT_GT(port, 0);
    RunOnce("uac-ai-call.xml", " -l 1", port);

    // The AI call was made from the caller's offer and answered before the
    // SIP 200 (whose 183 and 180 sipp required in that order); the BYE then
    // reached the stand-in as the hang-up of that same call. sipp can end
    // before the component's hang-up event has been delivered, and that
    // event is what closes the AI call, so the wait delivers events too.
    qp::RunWindowQueueUntil(
        [&] { return CountOf(m_standIn.Log(), "\"event\":\"call.hangup\"") >= static_cast<std::size_t>(n); }, 30s);
    const std::string log = m_standIn.Log();
    ASSERT_EQ(CountOf(log, "\"event\":\"call.hangup\""), static_cast<std::size_t>(n));
    EXPECT_EQ(CountOf(log, "\"known\":true,"), static_cast<std::size_t>(n)) << "a hang-up of an unknown call";
    EXPECT_EQ(CountOf(facade->logAtConnect, "\"event\":\"call.request\""), static_cast<std::size_t>(n))
        << facade->logAtConnect;
    EXPECT_EQ(CountOf(facade->logAtConnect, "\"event\":\"call.hangup\""), static_cast<std::size_t>(n - 1))
        << "hung up before the caller's BYE";

    ASSERT_TRUE(qp::RunWindowQueueUntil([&] { return facade->Has("Closed"); }, 30s));
    const std::vector<std::string> expected{"Created", "Incoming", "Connected", "Hangup", "Closed"};
    EXPECT_EQ(facade->events, expected);
    facade->UnInitialize();
}

TEST_F(HubPeerTest, ACallIsAnsweredThroughTheAiServiceAndItsByeHangsTheAiCallUp)
{
    qp::RunWindowQueueUntil([] { return false; }, 10ms);
    const std::vector<std::string> threadsBefore = quortest::LiveThreadNames();
    ASSERT_NO_FATAL_FAILURE(OneCall(1));
    // The one thread left is the process's HTTPS client, which serves every
    // request of the process for as long as it lives.
    std::vector<std::string> expected = threadsBefore;
    expected.push_back("xQuorHttpClient");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(quortest::LiveThreadNames(), expected);

    // A second call leaves exactly what the first one left.
    const std::vector<std::string> threads = quortest::LiveThreadNames();
    const std::size_t fds = DescriptorsBesidesConnectionsTo(m_standIn.Port());
    ASSERT_NO_FATAL_FAILURE(OneCall(2));
    EXPECT_EQ(quortest::LiveThreadNames(), threads);
    EXPECT_EQ(DescriptorsBesidesConnectionsTo(m_standIn.Port()), fds);
}

// A service that answers the offer but never completes the set-up: within
// the accept's bound the caller gets the failure answer, the host hears
// which step did not complete, and the service is told to hang up.
TEST_F(HubPeerTest, ASetUpThatNeverCompletesFailsTheCallWithinTheAcceptsBound)
{
    facade->acceptTimeout = 1;
    const int port = Start();
    ASSERT_GT(port, 0);
    std::size_t hangups = 0;
    for (const quortest::SetUpStall& c : quortest::kSetUpStalls) {
        SCOPED_TRACE(c.option);
        facade->Reset();
        facade->errorTexts.clear();
        facade->key = std::string(quortest::kStandInKey) + "." + c.option;
        quortest::TempDir dir;
        ASSERT_TRUE(dir.Create("quor-hub-setup"));
        quortest::SippRun sipp(dir.Path());
        const auto begun = std::chrono::steady_clock::now();
        const int status = RunSipp(sipp, "-sf " + Scenario("uac-ai-setup-failed.xml") + " -s 4000 -p " +
                                             std::to_string(quortest::FreeLoopbackPort(false)) +
                                             " -m 1 -l 1 127.0.0.1:" + std::to_string(port));
        const auto took = std::chrono::steady_clock::now() - begun;
        EXPECT_EQ(status, 0) << sipp.Logs();
        // 183 and 180 came first; the 400 not before the bound ran out.
        EXPECT_EQ(sipp.Stat("SuccessfulCall(C)"), 1) << sipp.Logs();
        EXPECT_GE(took, 1s);

        ASSERT_TRUE(qp::RunWindowQueueUntil([&] { return facade->Has("Closed"); }, 30s));
        EXPECT_TRUE(facade->Has("StatusOpenAI " + std::to_string(c.status) + " " + c.text))
            << ::testing::PrintToString(facade->events);
        ASSERT_EQ(facade->errorTexts.size(), 1u) << ::testing::PrintToString(facade->events);
        EXPECT_EQ(facade->errorTexts[0], std::string("AI set-up timed out after 1 s: ") + c.text);
        EXPECT_FALSE(facade->Has("Connected"));

        // The service heard the hang-up of the very call it answered.
        ++hangups;
        ASSERT_TRUE(m_standIn.WaitForLog({"\"event\":\"call.hangup\"", "\"known\":true"}));
        const auto bound = std::chrono::steady_clock::now() + 30s;
        while (CountOf(m_standIn.Log(), "\"event\":\"call.hangup\"") < hangups &&
               std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(20ms);
        EXPECT_EQ(CountOf(m_standIn.Log(), "\"event\":\"call.hangup\""), hangups);
        EXPECT_EQ(CountOf(m_standIn.Log(), "\"known\":true,"), hangups);
    }
    EXPECT_EQ(CountOf(m_standIn.Log(), "\"event\":\"call.request\""), hangups);
    EXPECT_EQ(CountOf(m_standIn.Log(), "\"sctp.withheld\""), 1u);
}

TEST_F(HubPeerTest, TwentyStartsAndStopsLeaveNoThreadOrDescriptorBehind)
{
    // One cycle first: what stays for the life of the process (the window
    // queue of this thread) exists from here on.
    ASSERT_GT(Start(), 0);
    facade->UnInitialize();
    const std::vector<std::string> threads = quortest::LiveThreadNames();
    const std::size_t fds = CountEntries("/proc/self/fd");
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        ASSERT_GT(Start(), 0);
        facade->UnInitialize();
    }
    EXPECT_EQ(quortest::LiveThreadNames(), threads);
    EXPECT_EQ(CountEntries("/proc/self/fd"), fds);
    EXPECT_FALSE(facade->Has("ErrorLog")) << facade->events.front();
}

// A REFER from a phone whose call the AI service answered: the session has
// one SIP leg and the host hears of no transfer, so the phone gets 403 at
// once, and no 202.
TEST_F(HubPeerTest, AReferOnAnAiCallIsRefusedAtOnce)
{
    facade->Reset();
    const int port = Start();
    ASSERT_GT(port, 0);
    quortest::TempDir dir;
    ASSERT_TRUE(dir.Create("quor-hub-refer"));
    std::uint64_t session = 0;
    const std::string trace = ReferRefused(port, dir.Path(), session);
    EXPECT_TRUE(RefusesTheRefer(trace)) << trace;
    EXPECT_EQ(CountOf(trace, "SIP/2.0 202"), 0u);
    EXPECT_TRUE(facade->Has("Connected"));
    EXPECT_FALSE(facade->Has("ErrorLog"));
}

// What the component's host cannot hear is refused at once: a text while
// no sink listens (480) and a presence SUBSCRIBE, for which the component
// has no event (403). sipp waits 20 s for each, the sweep would take 60.
TEST_F(HubPeerTest, RequestsNobodyHearsAreRefusedAtOnce)
{
    facade->Reset();
    facade->listening = false;
    const int port = Start();
    ASSERT_GT(port, 0);
    RunOnce("uac-unheard-requests.xml", "", port);
    EXPECT_FALSE(facade->Has("ErrorLog"));
}

// The same over TCP.
TEST_F(HubPeerTest, RequestsNobodyHearsAreRefusedAtOnceOverTcp)
{
    facade->Reset();
    facade->listening = false;
    const int port = Start(true);
    ASSERT_GT(port, 0);
    RunOnce("uac-unheard-requests.xml", "", port, true);
    EXPECT_FALSE(facade->Has("ErrorLog"));
}

// The same on a two-leg session, the phone's call answered by dialling
// another phone through the SIP engine beneath the facade: the REFER goes
// up to the hub, which refuses it in that session at once; both legs stay
// until the host ends the session.
TEST_F(HubPeerTest, AReferOnATwoLegSessionIsRefusedAtOnceByTheHub)
{
    facade->Reset();
    const int port = Start();
    ASSERT_GT(port, 0);
    const int calleePort = quortest::FreeLoopbackPort(false);
    ASSERT_TRUE(facade->AddLine("Callee", 0, "Callee", "carol", "carol", "", "127.0.0.1", "127.0.0.1", calleePort, ""));
    facade->onIncoming = [this](std::uint64_t id) {
        if (!facade->Hub()->Engine().AcceptCallSession(static_cast<std::uint32_t>(id), "Carol", "carol", "bob", 1,
                                                       "Callee", 30, ""))
            facade->events.push_back("AcceptCallSession refused");
    };
    quortest::TempDir dir;
    ASSERT_TRUE(dir.Create("quor-hub-refer"));
    std::filesystem::create_directories(dir.Path() / "callee");
    quortest::SippRun callee(dir.Path() / "callee");
    std::atomic<int> calleeStatus{-1};
    std::thread calleeRunner([&] {
        calleeStatus = callee.Run("-sf " + std::string(QUOR_SOURCE_DIR) +
                                  "/tests/sip/server/scenarios/uas-call-answer.xml -m 1 -p " +
                                  std::to_string(calleePort));
    });
    EXPECT_TRUE(qp::RunWindowQueueUntil([&] { return quortest::LoopbackPortTaken(false, calleePort); }, 30s));
    std::filesystem::create_directories(dir.Path() / "caller");
    std::uint64_t session = 0;
    const std::string trace = ReferRefused(port, dir.Path() / "caller", session);
    calleeRunner.join();
    EXPECT_EQ(calleeStatus.load(), 0) << callee.Logs();
    EXPECT_TRUE(RefusesTheRefer(trace)) << trace;
    EXPECT_EQ(CountOf(trace, "SIP/2.0 202"), 0u);
    EXPECT_FALSE(facade->Has("AcceptCallSession refused"));
    EXPECT_FALSE(facade->Has("ErrorLog")) << facade->events.back();
    EXPECT_EQ(std::count(facade->events.begin(), facade->events.end(), "Closed"), 1);
}


// --- SIPREC through the facade

constexpr const char* kCallerPcap = quortest::kSiprecCallerPcap;
// The stand-in's tone in the AI call ("sk-standin.tone": its default pitch).
constexpr int kToneHz = 440;

std::string ServerScenario(const char* name)
{
    return std::string(QUOR_SOURCE_DIR) + "/tests/sip/server/scenarios/" + name;
}

// The G.711 payloads of the RTP in a capture that went to port, in capture
// order, and their payload type (-1 when there were none).
std::string RtpPayloadsTo(const std::filesystem::path& capture, int port, int& pt)
{
    const std::string p = std::to_string(port);
    const quortest::ShellResult r = quortest::RunShell(std::string(quortest::kTshark) + " -r " + capture.string() +
                                                       " -d udp.port==" + p + ",rtp -Y 'rtp && udp.dstport==" + p +
                                                       "' -T fields -e rtp.p_type -e rtp.payload 2>/dev/null");
    EXPECT_EQ(r.status, 0);
    pt = -1;
    std::string bytes;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        const int linePt = std::atoi(line.substr(0, tab).c_str());
        if (pt == -1)
            pt = linePt;
        EXPECT_EQ(linePt, pt) << "one payload type in a stream";
        std::string hex;
        for (char c : line.substr(tab + 1))
            if (std::isxdigit(static_cast<unsigned char>(c)))
                hex += c;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// The 16-bit samples ffmpeg decodes from G.711 bytes of payload type pt.
std::vector<double> DecodeG711(const std::filesystem::path& dir, const std::string& name, const std::string& bytes,
                               int pt)
{
    const auto in = dir / (name + ".g711"), out = dir / (name + ".s16");
    quortest::WriteFile(in, bytes.data(), bytes.size());
    EXPECT_TRUE(quortest::RunFfmpeg(dir, {"-f", pt == 8 ? "alaw" : "mulaw", "-ar", "8000", "-ac", "1", "-i",
                                          in.string(), "-f", "s16le", "-ac", "1", "-ar", "8000", out.string()}));
    const std::vector<std::uint8_t> raw = quortest::ReadFile(out);
    std::vector<double> samples(raw.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
    return samples;
}

// The share of the energy of n samples from at that lies at hz.
double ShareAt(const std::vector<double>& x, std::size_t at, std::size_t n, int hz)
{
    const double w = 2 * M_PI * hz / 8000.0;
    double re = 0, im = 0, energy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        re += x[at + i] * std::cos(w * i);
        im += x[at + i] * std::sin(w * i);
        energy += x[at + i] * x[at + i];
    }
    return energy > 0 ? 2 * (re * re + im * im) / (n * energy) : 0;
}

// The best normalised correlation of the loudest n-sample window of part
// (taken in its first samples only) with source at any lag.
double BestMatch(const std::vector<double>& part, std::size_t firstSamples, const std::vector<double>& source,
                 std::size_t n)
{
    std::size_t at = 0;
    double loudest = -1;
    for (std::size_t start = 0; start + n <= std::min(part.size(), firstSamples); start += n / 4) {
        double e = 0;
        for (std::size_t i = 0; i < n; ++i)
            e += part[start + i] * part[start + i];
        if (e > loudest) {
            loudest = e;
            at = start;
        }
    }
    if (loudest <= 0 || source.size() < n)
        return 0;
    double best = 0;
    for (std::size_t lag = 0; lag + n <= source.size(); ++lag) {
        double xy = 0, yy = 0;
        for (std::size_t i = 0; i < n; ++i) {
            xy += part[at + i] * source[lag + i];
            yy += source[lag + i] * source[lag + i];
        }
        if (yy > 0)
            best = std::max(best, xy / std::sqrt(loudest * yy));
    }
    return best;
}

// A phone calls the facade playing the A-law of sip-tester's pcap; the host
// hands the call to the stand-in, which answers with a tone; a sipp phone
// registered as alice (digest) is the recording server, its out-of-call
// scenario the one of the SIP server's SIPREC tests.
class HubSiprecPeerTest : public HubPeerTest {
protected:
    void SetUp() override
    {
        HubPeerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kTshark), quortest::kTshark);
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kFfmpeg), "ffmpeg");
        ASSERT_TRUE(std::filesystem::exists(kCallerPcap));
        ASSERT_TRUE(m_rec.Create("quor-hub-siprec"));
        ASSERT_TRUE(m_recPorts.Hold());
        m_firstPort = m_recPorts.First();
        m_secondPort = m_recPorts.Second();
        facade->Reset();
        facade->key = std::string(quortest::kStandInKey) + ".tone";
        facade->knownUser = "alice";
        m_port = Start();
        ASSERT_GT(m_port, 0);
        // Both G.711 laws offered to it, whatever the caller offered.
        ASSERT_TRUE(facade->AddUser("alice", "secret", "32"));
    }
    void TearDown() override
    {
        m_recorder.Kill();
        if (m_caller.joinable()) {
            if (facade && facade->session != 0)
                facade->CloseCallSession(facade->session);
            qp::RunWindowQueueUntil([&] { return m_callerDone.load(); }, 120s);
            m_caller.join();
        }
        HubPeerTest::TearDown();
    }

    // Pumps this thread's events until pred holds.
    bool Until(const std::function<bool()>& pred, std::chrono::seconds bound = 60s)
    {
        return qp::RunWindowQueueUntil(pred, bound);
    }

    // The recording server registers with digest; true once the facade
    // heard of its success.
    bool StartRecorder(const char* scenario)
    {
        const auto& d = m_rec.Path();
        if (!m_recorder.Start(quortest::SiprecRecorderArgs(m_port, ServerScenario("uac-register-then-wait.xml"),
                                                           ServerScenario(scenario), "alice", m_recPorts, d),
                              d / "sipp.log"))
            return false;
        return Until([&] { return facade->Has("Registered alice"); });
    }
    std::string RecorderLogs() const
    {
        return m_recorder.Log() + quortest::ReadText(m_rec.Path() / "errors.log") +
               quortest::ReadText(m_rec.Path() / "actions.log");
    }

    // The phone, on a thread of its own until our BYE ends its run; true
    // once the facade's session is connected.
    bool StartCaller()
    {
        const auto scenario =
            quortest::WriteSiprecCallerScenario(ServerScenario("uac-call-play-wait-bye.xml"), m_rec.Path() / "caller");
        m_caller = std::thread([this, scenario] {
            m_callerRc = quortest::RunSiprecCaller(scenario, m_port, m_callerLogs);
            m_callerDone = true;
        });
        return Until([&] { return facade->Has("Connected") || m_callerDone.load(); }) && facade->Has("Connected");
    }
    // The host hangs up; the phone's run ends with our BYE.
    int HangUp()
    {
        EXPECT_TRUE(facade->CloseCallSession(facade->session));
        Until([&] { return m_callerDone.load(); }, 120s);
        m_caller.join();
        EXPECT_TRUE(Until([&] { return facade->Has("Closed"); }, 30s));
        return m_callerRc;
    }
    bool Connect(int timeout = 0)
    {
        return facade->ConnectToServerREC(facade->session, "Agent", "agent", "", "alice", timeout);
    }
    std::string Events() const
    {
        std::string all;
        for (const std::string& e : facade->events)
            all += e + "; ";
        return all;
    }
    std::size_t ActionLogCount(const std::string& what) const
    {
        return CountOf(quortest::ReadText(m_rec.Path() / "actions.log"), what);
    }

    quortest::TempDir m_rec;
    int m_port = 0;
    quortest::SiprecRecorderPorts m_recPorts;
    int m_firstPort = -1;
    int m_secondPort = -1;
    quortest::PeerProcess m_recorder;
    std::thread m_caller;
    std::atomic<bool> m_callerDone{false};
    std::atomic<int> m_callerRc{-1};
    std::string m_callerLogs;
};

// The recording server gets both streams: what the call sends (the AI
// service's tone) on its first port and what it receives (the caller's
// audio) on its second, each as its source sent it.
// A second connect replaces the first recording call (which gets its BYE
// with the stop metadata); hanging up ends the second the same way.
TEST_F(HubSiprecPeerTest, TheRecorderGetsTheCallerAndTheAiServiceOnTwoStreamsAndTheStopMetadata)
{
    std::filesystem::create_directories(m_rec.Path() / "cap1");
    std::filesystem::create_directories(m_rec.Path() / "cap2");
    quortest::LoopbackCapture first, second;
    ASSERT_TRUE(first.Start(m_rec.Path() / "cap1", "udp", m_firstPort)) << first.Log();
    ASSERT_TRUE(second.Start(m_rec.Path() / "cap2", "udp", m_secondPort)) << second.Log();
    ASSERT_TRUE(StartRecorder("uas-siprec-answer.xml")) << RecorderLogs();
    ASSERT_TRUE(StartCaller()) << m_callerLogs;
    ASSERT_TRUE(Connect()) << facade->events.back();
    ASSERT_TRUE(Until([&] { return facade->Has("ConnectedREC") || facade->Has("FailedREC"); })) << RecorderLogs();
    ASSERT_TRUE(facade->Has("ConnectedREC")) << RecorderLogs();
    EXPECT_EQ(1u, ActionLogCount("REC INVITE require siprec streams ok metadata ok")) << RecorderLogs();

    // Three seconds of both streams before the second connect.
    const auto datagrams = [](const quortest::LoopbackCapture& c, int port) {
        return CountOf(c.Listing(), " " + std::to_string(port) + " Len=");
    };
    EXPECT_TRUE(Until([&] { return datagrams(first, m_firstPort) >= 150 && datagrams(second, m_secondPort) >= 150; }))
        << datagrams(first, m_firstPort) << " and " << datagrams(second, m_secondPort) << " datagrams; "
        << Events();

    ASSERT_TRUE(Connect()) << Events();
    EXPECT_TRUE(Until([&] { return facade->Count("ConnectedREC") == 2; })) << RecorderLogs();
    EXPECT_TRUE(Until([&] { return ActionLogCount("REC BYE stop metadata ok") == 1; })) << RecorderLogs();
    EXPECT_EQ(2u, ActionLogCount("REC INVITE require siprec streams ok metadata ok")) << RecorderLogs();

    EXPECT_EQ(0, HangUp()) << m_callerLogs;
    EXPECT_TRUE(Until([&] { return ActionLogCount("REC BYE stop metadata ok") == 2; })) << RecorderLogs();
    ASSERT_TRUE(first.Stop()) << first.Log();
    ASSERT_TRUE(second.Stop()) << second.Log();
    EXPECT_EQ(std::string::npos, quortest::ReadText(m_rec.Path() / "errors.log").find("regexp")) << RecorderLogs();
    EXPECT_EQ(0u, facade->Count("FailedREC") + facade->Count("TimeoutREC") + facade->Count("HungupREC"));
    EXPECT_FALSE(facade->Has("ErrorLog")) << facade->events.back();
    EXPECT_FALSE(facade->Has("Hangup")) << "the host hung up, not the phone";
    EXPECT_EQ(1u, facade->Count("Closed"));

    // Each stream decoded by ffmpeg: the first is the stand-in's tone; within
    // the first recording call (its first three seconds) the second matches
    // the caller's pcap at some lag.
    int sourcePt = -1, firstPt = -1, secondPt = -1;
    // The pcap's RTP goes to port 2006.
    const std::vector<double> source =
        DecodeG711(m_rec.Path(), "source", RtpPayloadsTo(kCallerPcap, 2006, sourcePt), 8);
    EXPECT_EQ(8, sourcePt);
    const std::vector<double> ai =
        DecodeG711(m_rec.Path(), "first", RtpPayloadsTo(first.File(), m_firstPort, firstPt), firstPt);
    const std::vector<double> caller =
        DecodeG711(m_rec.Path(), "second", RtpPayloadsTo(second.File(), m_secondPort, secondPt), secondPt);
    EXPECT_EQ(0, firstPt) << "the answer's codec";
    EXPECT_EQ(0, secondPt) << "the answer's codec";
    ASSERT_GE(caller.size(), 8000u * 3);
    ASSERT_GE(ai.size(), 8000u * 3);
    ASSERT_GT(source.size(), 8000u * 5);
    const double match = BestMatch(caller, 8000 * 3, source, 4000);
    RecordProperty("caller_stream_correlation", std::to_string(match));
    EXPECT_GT(match, 0.9) << "the second stream is the caller's audio";
    const double tone = ShareAt(ai, 8000, 8000, kToneHz);
    RecordProperty("ai_stream_tone_share", std::to_string(tone));
    EXPECT_GT(tone, 0.6) << "the first stream is the stand-in's tone";
    EXPECT_LT(ShareAt(caller, 8000, 8000, kToneHz), 0.2) << "the caller's stream holds no tone";
}


// The recording server refuses (486), stays silent past the connect's
// timeout, or ends the recording with its own BYE: the facade hears the
// recording event of the session once; only the recording call ends, the
// call goes on until the host hangs up, and no BYE with stop metadata
// follows for the recording call that had ended.
struct RecEndCase {
    const char* name;
    const char* scenario;
    int timeout;
    const char* event;
};
const RecEndCase kRecEndCases[] = {
    {"busy_486", "uas-call-busy.xml", 0, "FailedREC 486 Busy Here"},
    {"silent", "uas-call-silent.xml", 3, "TimeoutREC"},
    {"recorder_bye", "uas-siprec-answer-then-bye.xml", 0, "HungupREC"},
};

class HubSiprecEndPeerTest : public HubSiprecPeerTest, public ::testing::WithParamInterface<RecEndCase> {};

TEST_P(HubSiprecEndPeerTest, TheRecordingEventReachesTheFacadeAndOnlyTheRecordingCallEnds)
{
    const RecEndCase& c = GetParam();
    ASSERT_TRUE(StartRecorder(c.scenario)) << RecorderLogs();
    ASSERT_TRUE(StartCaller()) << m_callerLogs;
    ASSERT_TRUE(Connect(c.timeout)) << Events();
    const auto recEvents = [&] {
        return facade->Count("FailedREC") + facade->Count("TimeoutREC") + facade->Count("HungupREC");
    };
    ASSERT_TRUE(Until([&] { return recEvents() > 0; }, 90s)) << Events() << RecorderLogs();
    EXPECT_TRUE(facade->Has(c.event)) << Events();
    // A while for anything more to arrive: nothing does, and the call stays.
    Until([] { return false; }, 2s);
    EXPECT_EQ(1u, recEvents()) << Events();
    EXPECT_FALSE(facade->Has("Closed")) << Events();
    EXPECT_FALSE(facade->Has("Hangup")) << Events();
    EXPECT_FALSE(facade->Has("Lost")) << Events();
    EXPECT_EQ(std::string(c.name) == "recorder_bye", facade->Has("ConnectedREC")) << Events();

    EXPECT_EQ(0, HangUp()) << m_callerLogs;
    EXPECT_EQ(1u, facade->Count("Closed"));
    EXPECT_EQ(0u, ActionLogCount("REC BYE stop metadata ok")) << RecorderLogs();
    EXPECT_EQ(std::string::npos, quortest::ReadText(m_rec.Path() / "errors.log").find("regexp")) << RecorderLogs();
    EXPECT_FALSE(facade->Has("ErrorLog")) << Events();
}

INSTANTIATE_TEST_SUITE_P(Recorder, HubSiprecEndPeerTest, ::testing::ValuesIn(kRecEndCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
