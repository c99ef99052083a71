// The facade and the hub over both real halves: the SIP layer on a UDP port
// of the loopback with sipp calling it, and the AI engine talking to the
// stand-in AI service. A call is bridged from its INVITE to its BYE, and
// repeated starts and stops leave nothing running.
#include "com/CQuorServerLib.h"
#include "com/CQuorServerMain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/MessageWindow.h"
#include "tests/support/AiStandIn.h"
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

// The names of this process's threads, sorted.
std::vector<std::string> ThreadNames()
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name = quortest::ReadText(e.path() / "comm");
        while (!name.empty() && name.back() == '\n')
            name.pop_back();
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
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

    void OnCallSessionCreated(std::uint64_t id, int) override { Add("Created", id); }
    void OnIncomingCall(std::uint64_t id, const char*, const char*, const char*, int, const char*, const char*,
                        const char*, int) override
    {
        Add("Incoming", id);
        if (onIncoming) {
            onIncoming(id);
            return;
        }
        if (!AcceptCallSession(id, 30, quortest::kStandInKey, u"Be brief.", "gpt-realtime", "coral", 1.0))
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
    void OnQuorErrorOpenAI(std::uint64_t, const char16_t*) override { events.push_back("ErrorOpenAI"); }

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

    // Initialize, a UDP port of the loopback and the host's catch-all line.
    int Start()
    {
        EXPECT_TRUE(facade->Initialize("127.0.0.1"));
        for (int attempt = 0; attempt < 5; ++attempt) {
            const int port = quortest::FreeLoopbackPort(false);
            if (facade->OpenNetworkUDP("127.0.0.1", port)) {
                EXPECT_TRUE(facade->SetListenPortRangeRTP(20000, 30000));
                EXPECT_TRUE(facade->AddLine("AnonymousUDP", 0, "", "", "", "", "", "255.255.255.255", -1, "32"));
                return port;
            }
        }
        ADD_FAILURE() << "no UDP port could be opened";
        return 0;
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
    quortest::TempDir dir;
    ASSERT_TRUE(dir.Create("quor-hub-call"));
    quortest::SippRun sipp(dir.Path());
    const int status = RunSipp(sipp, "-sf " + Scenario("uac-ai-call.xml") + " -s 4000 -p " +
                                         std::to_string(quortest::FreeLoopbackPort(false)) + " -m 1 -l 1 127.0.0.1:" +
                                         std::to_string(port));
    EXPECT_EQ(status, 0) << sipp.Logs();
    EXPECT_EQ(sipp.Stat("SuccessfulCall(C)"), 1) << sipp.Logs();

    // The AI call was made from the caller's offer and answered before the
    // SIP 200 (whose 183 and 180 sipp required in that order); the BYE then
    // reached the stand-in as the hang-up of that same call.
    const auto bound = std::chrono::steady_clock::now() + 30s;
    while (CountOf(m_standIn.Log(), "\"event\":\"call.hangup\"") < static_cast<std::size_t>(n) &&
           std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(20ms);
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
    const std::vector<std::string> threadsBefore = ThreadNames();
    ASSERT_NO_FATAL_FAILURE(OneCall(1));
    // The one thread left is the process's HTTPS client, which serves every
    // request of the process for as long as it lives.
    std::vector<std::string> expected = threadsBefore;
    expected.push_back("xQuorHttpClient");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ThreadNames(), expected);

    // A second call leaves exactly what the first one left.
    const std::size_t threads = CountEntries("/proc/self/task");
    const std::size_t fds = CountEntries("/proc/self/fd");
    ASSERT_NO_FATAL_FAILURE(OneCall(2));
    EXPECT_EQ(CountEntries("/proc/self/task"), threads);
    EXPECT_EQ(CountEntries("/proc/self/fd"), fds);
}

TEST_F(HubPeerTest, TwentyStartsAndStopsLeaveNoThreadOrDescriptorBehind)
{
    // One cycle first: what stays for the life of the process (the window
    // queue of this thread) exists from here on.
    ASSERT_GT(Start(), 0);
    facade->UnInitialize();
    const std::size_t threads = CountEntries("/proc/self/task");
    const std::size_t fds = CountEntries("/proc/self/fd");
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        ASSERT_GT(Start(), 0);
        facade->UnInitialize();
    }
    EXPECT_EQ(CountEntries("/proc/self/task"), threads);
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

}  // namespace
