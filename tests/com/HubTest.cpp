// The facade and the hub over a recording telephony layer and AI peers
// without a transport: which request each method sends down (leg 0, the
// resolved peer kind, the filtered codecs), what a failure leaves and
// reports, and how the hub routes events between the two halves.
#include "com/CQuorServerLib.h"
#include "com/CQuorServerMain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ai/QuorSctpLibrary.h"
#include "platform/MessageWindow.h"
#include "runtime/CQuorErrorCatalog.h"
#include "tests/ai/TestPeer.h"
#include "tests/support/LiveThreads.h"
#include "tests/telephony/RecordingRequests.h"

using namespace std::chrono_literals;
namespace qp = quor::platform;

namespace {

// What the telephony layer was asked, in order, and what it answers.
struct SipLayerScript {
    // Guards requests only; the answers below are atomics, so a test can change them while another
    // thread sends. Code that reads requests without taking them must hold this lock itself, as
    // the wait in the accept test does.
    std::mutex mutex;
    std::vector<std::string> requests;
    std::atomic<bool> answer{true};
    std::atomic<int> lastError{233};
    std::atomic<int> idAnswer{7};
    // The SCTP startup count when the script is built, before the facade starts anything.
    // UnInitialize() subtracts it, so its line reports only what this test's AI half holds,
    // whatever else in the process has the library open.
    int sctpBase = quor_sctp_startup_count();

    void Add(const std::string& line)
    {
        std::lock_guard lock(mutex);
        requests.push_back(line);
    }
    // Swapping empties the list under the lock, so two calls in a row never return the same
    // request and each check covers only what was sent since the last take.
    std::vector<std::string> Take()
    {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        out.swap(requests);
        return out;
    }
    // The requests an API call sent, without those of the error path.
    std::vector<std::string> TakeCalls()
    {
        std::vector<std::string> out;
        // Take() has already emptied the script, so the GetLastError() lines dropped here are gone
        // for good. A bare TakeCalls() therefore also serves to discard leftovers before the next
        // check.
        for (std::string& r : Take())
            if (r != "GetLastError()")
                out.push_back(r);
        return out;
    }
};

// The base writes each request down as text through Record() and asks the answer hooks below for
// its result, so one script steers the whole layer. Only calls that need a different line or
// result are overridden in full.
class RecordingSipLayer : public quor_test::RecordingRequestsBase {
public:
    // Keeps a reference, so the script must outlive the layer and with it the facade that owns the
    // layer.
    explicit RecordingSipLayer(SipLayerScript& script) : m_script(script) {}

    std::int32_t GetLastError() override
    {
        // The error query is recorded like other requests, which is why a refused call leaves more
        // lines in the script than the request itself.
        Record("GetLastError()");
        return m_script.lastError;
    }
    // Notes whether the AI half still holds the transport libraries: the
    // SIP calls below may use them until this returns.
    void UnInitialize() override
    {
        Record("UnInitialize() sctp held " + std::to_string(quor_sctp_startup_count() - m_script.sctpBase));
    }
    std::int32_t DialCallSession(const char* callerName, const char* callerId, const char* dialNo,
                                 std::int32_t toPeerType, const char* toPeerName, std::uint32_t timeout) override
    {
        // The base is called only for the line it records; its result is dropped. Returning
        // idAnswer lets a test pick the session id, or a failure value such as 0 or -1.
        RecordingRequestsBase::DialCallSession(callerName, callerId, dialNo, toPeerType, toPeerName, timeout);
        return m_script.idAnswer;
    }
    std::int32_t SendChatMessageText(bool textMessage, bool typing, const char* msgFrom, const char* msgTo,
                                     const char* msgText, std::int32_t toPeerType, const char* toPeerName) override
    {
        RecordingRequestsBase::SendChatMessageText(textMessage, typing, msgFrom, msgTo, msgText, toPeerType,
                                                   toPeerName);
        return m_script.idAnswer;
    }

protected:
    void Record(const std::string& call) override { m_script.Add(call); }
    bool BoolAnswer() override { return m_script.answer; }
    std::int32_t IntAnswer() override { return m_script.idAnswer; }
    // A refusal is an empty text, since a getter has no boolean to return; the getter rows of the
    // SIP-road table test its first character for that.
    CQuorString TextAnswer() override { return m_script.answer ? CQuorString("text") : CQuorString(); }

private:
    SipLayerScript& m_script;
};

// A peer that also notes when the engine closes it.
class HubPeer : public aitest::TestPeer {
public:
    // The same script goes to the base and to m_notes, so the close notes land in one log with the
    // lines the base writes.
    HubPeer(std::uint64_t id, QuorServerOpenAI::CPeerPool& pool, aitest::PeerScript& script)
        : TestPeer(id, pool, script), m_notes(script)
    {
    }

    void Close() override
    {
        // Noted before the base closes, so the line marks the start of the close. An event handler
        // that finds it knows the engine had already begun to end the AI session.
        m_notes.Add("closed " + std::to_string(GetSessionId()));
        TestPeer::Close();
    }

private:
    aitest::PeerScript& m_notes;
};

// The facade with its events written down instead of fired.
class CHubFacade : public QuorServerCOM::CQuorServerLib {
public:
    CHubFacade(SipLayerScript& sip, aitest::PeerScript& peers)
        : CQuorServerLib([&sip] { return std::make_unique<RecordingSipLayer>(sip); }), m_peers(peers)
    {
    }

    // Read and written without a lock. That holds as long as the handlers run on the test thread,
    // either directly inside an Sip() event call or while Pump() runs the window queue.
    std::vector<std::string> events;
    // What HasEventListener() answers. Setting it to false plays a host without an event sink,
    // which changes how the hub treats a received text.
    bool listening = true;

    bool HasEventListener() override { return listening; }
    void OnChatMessageText(std::uint64_t id, const char*, const char*, const char* text, int, const char*,
                           const char*, int) override
    {
        events.push_back("ChatText " + std::to_string(id) + " " + text);
    }

    // Looks for the line HubPeer::Close() adds. Nothing in these tests clears that log, so a
    // session id must not be used twice within one test, or the second session would look closed
    // from the start.
    bool PeerClosed(std::uint64_t id) { return m_peers.Has("closed " + std::to_string(id)); }

    void OnCallSessionCreated(std::uint64_t id, int reason) override
    {
        events.push_back("Created " + std::to_string(id) + " " + std::to_string(reason));
    }
    void OnCallSessionClosed(std::uint64_t id, int reason) override
    {
        // The entry and the AI session still stand while the host hears it.
        events.push_back("Closed " + std::to_string(id) + " " + std::to_string(reason)
                         + (Hub()->PipeMap().Find(id) ? " entry" : " no-entry")
                         + (PeerClosed(id) ? " ai-closed" : " ai-open"));
    }
    void OnCallSessionHangup(std::uint64_t id) override { Ended("Hangup", id); }
    void OnCallSessionLost(std::uint64_t id) override { Ended("Lost", id); }
    void OnCallSessionTimeout(std::uint64_t id) override { Ended("Timeout", id); }
    void OnCallSessionCancelled(std::uint64_t id) override { Ended("Cancelled", id); }
    void OnCallSessionConnected(std::uint64_t id) override { events.push_back("Connected " + std::to_string(id)); }
    void OnIncomingCall(std::uint64_t id, const char* name, const char*, const char* dialNo, int type,
                        const char* peer, const char*, const char* ip, int port) override
    {
        events.push_back("Incoming " + std::to_string(id) + " " + name + " " + dialNo + " " + std::to_string(type)
                         + " " + peer + " " + ip + ":" + std::to_string(port));
    }
    void OnRegisterUser(const char* user, const char*, const char*, const char*, int, std::uint64_t regId) override
    {
        events.push_back("RegisterUser " + std::string(user) + " " + std::to_string(regId));
    }
    void OnQuorErrorLog(const char* name, int code, const char* text) override
    {
        events.push_back("ErrorLog " + std::string(name) + " " + std::to_string(code) + " " + text);
    }
    void OnCallSessionErrorLog(std::uint64_t id, int code, const char* text) override
    {
        events.push_back("CallErrorLog " + std::to_string(id) + " " + std::to_string(code) + " " + text);
    }
    void OnQuorStatusOpenAI(std::uint64_t id, int status, const char* text) override
    {
        events.push_back("StatusOpenAI " + std::to_string(id) + " " + std::to_string(status) + " " + text);
    }

private:
    void Ended(const char* what, std::uint64_t id)
    {
        // Records the state of the AI session at the moment of the event, as the close handler
        // does, but leaves out the pipe entry.
        events.push_back(std::string(what) + " " + std::to_string(id) + (PeerClosed(id) ? " ai-closed" : " ai-open"));
    }

    aitest::PeerScript& m_peers;
};

// Expected texts are taken from the same catalogue the product code uses, so the tests tie an
// event to its error code and not to a particular wording.
std::string Catalog(int code)
{
    char text[1024];
    CQuorErrorCatalog::GetErrorText(code, text);
    return text;
}

// The scripts are declared before the facade because the facade, its layer and its peers refer to
// them. Members are destroyed in reverse order, so the scripts go last even if TearDown() did not
// run its reset.
class HubTest : public ::testing::Test {
protected:
    SipLayerScript sip;
    aitest::PeerScript peers;
    std::unique_ptr<CHubFacade> facade;

    void SetUp() override
    {
        facade = std::make_unique<CHubFacade>(sip, peers);
        // Set before any test calls Initialize(), so each AI session these tests open is built as
        // a HubPeer. The fixture keeps no pointer to the peer it returns and deletes nothing; the
        // engine side takes it over.
        Hub().EngineOpenAI().SetPeerFactory([this](std::uint64_t id, QuorServerOpenAI::CPeerPool& pool) {
            return new HubPeer(id, pool, peers);
        });
    }
    // Ends the facade while the fixture is still whole, so requests and close notes made during
    // its destruction still find their scripts.
    void TearDown() override { facade.reset(); }

    QuorServerCOM::CQuorServerMain& Hub() { return *facade->Hub(); }
    QuorServerSIP::CQuorServerMainLib& Sip() { return Hub().Engine(); }

    void Start()
    {
        // A fatal assertion leaves only this helper, not the test that called it; the failure is
        // still recorded against that test.
        ASSERT_TRUE(facade->Initialize("example.org"));
        // Drops the requests of the startup itself, so a test that begins with Start() compares
        // only what its own calls send.
        sip.Take();
    }
    // Delivers what the event windows hold.
    void Pump(std::size_t events)
    {
        // Counts the events already in the list too, so a test clears the list first and then asks
        // for the number it expects. It returns as soon as that many are there; 20 seconds is only
        // the limit for a failing run.
        ASSERT_TRUE(qp::RunWindowQueueUntil([&] { return facade->events.size() >= events; }, 20s))
            << "events: " << facade->events.size();
    }
    void PumpQuiet()
    {
        // The condition is never true, so the queue runs for the full 50 ms. This gives a wrongly
        // posted event the chance to arrive before a test claims that there was none.
        qp::RunWindowQueueUntil([] { return false; }, 50ms);
    }
};

TEST_F(HubTest, InitializeStartsBothHalvesInOrderAndUnInitializeStopsThem)
{
    // The count belongs to the whole process, so the test compares with the value it found and not
    // with zero.
    const int held = quor_sctp_startup_count();
    ASSERT_TRUE(facade->Initialize("example.org"));
    const std::vector<std::string> up = sip.Take();
    // Only the last two requests are fixed. The size check comes first because the index below
    // would run out of range on a shorter list.
    ASSERT_GE(up.size(), 2u);
    EXPECT_EQ(up[up.size() - 2], "Initialize(example.org|sink)");
    EXPECT_EQ(up.back(), "AudioSessionLost(1|30)");
    EXPECT_EQ(quor_sctp_startup_count(), held + 1);
    // Used as a probe for the AI half: the call succeeds while its thread runs and fails once it
    // has stopped, as the same call after UnInitialize() shows.
    EXPECT_TRUE(Hub().EngineOpenAI().SetListenPortRangeRTP(20000, 20100));

    // Puts one entry in the peer table and one in the pipe map, so the zero counts after
    // UnInitialize() show that both were cleared and not merely empty from the start.
    Sip().AddPeer("alice", QuorServerSIP::kPeerKindUser);
    Sip().OnCallSessionCreated(9, 0);
    facade->UnInitialize();
    // The layer is shut down while the AI half still has its one hold on SCTP; the count returns
    // to the old value only afterwards. Releasing the libraries first would make this line say
    // "held 0".
    EXPECT_EQ(sip.Take(), std::vector<std::string>{"UnInitialize() sctp held 1"});
    EXPECT_EQ(Sip().GetPeerCount(), 0u);
    EXPECT_EQ(Hub().PipeMap().GetCount(), 0u);
    EXPECT_FALSE(Hub().EngineOpenAI().SetListenPortRangeRTP(20000, 20100)) << "the AI thread still runs";
    EXPECT_EQ(quor_sctp_startup_count(), held);

    // Back in the just-built state: it starts again, also twice in a row,
    // and one stop releases the libraries once.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(facade->Initialize("example.org"));
        // A second start without a stop between must not take a second hold. The count stays at
        // held + 1, and the single UnInitialize() below brings it back to held.
        ASSERT_TRUE(facade->Initialize("example.org"));
        EXPECT_EQ(quor_sctp_startup_count(), held + 1);
        facade->UnInitialize();
    }
    EXPECT_EQ(quor_sctp_startup_count(), held);
}

// Descriptors of this process, from its own /proc entries.
std::size_t CountEntries(const char* dir)
{
    std::size_t n = 0;
    // The iterator has a descriptor of its own open while it counts, and that one is counted too.
    // Both measurements include it, so their difference is not affected; the absolute number
    // should not be relied on.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir))
        ++n;
    return n;
}

TEST_F(HubTest, RepeatedStartsAndStopsLeaveNoThreadOrDescriptorBehind)
{
    // One full cycle runs before the baseline is taken, so whatever the process sets up once at
    // its first start is already included and does not count as a leak.
    ASSERT_TRUE(facade->Initialize("example.org"));
    facade->UnInitialize();
    const std::vector<std::string> threads = quortest::LiveThreadNames();
    const std::size_t fds = CountEntries("/proc/self/fd");
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(facade->Initialize("example.org"));
        // Each round uses a new id, 100 to 119, and leaves the call and its AI session open.
        // UnInitialize() therefore has to tear down live sessions and not just idle halves.
        Sip().OnCallSessionCreated(100 + i, 0);
        ASSERT_TRUE(facade->AcceptCallSession(100 + i, 30, "sk", u"p", "m", "v", 1.0));
        facade->UnInitialize();
    }
    EXPECT_EQ(quortest::LiveThreadNames(), threads);
    EXPECT_EQ(CountEntries("/proc/self/fd"), fds);
}

TEST_F(HubTest, SipFailureAtStartLeavesTheAiHalfRunningUntilUnInitialize)
{
    // The AI half starts first, so a refusal by the layer comes when that half is already up.
    // Initialize() then returns false without rolling it back, and the caller still has to call
    // UnInitialize().
    sip.answer = false;
    sip.lastError = 245;
    EXPECT_FALSE(facade->Initialize("example.org"));
    // The error code can be read as soon as the call returns, while the event for it is still
    // waiting in the window queue.
    EXPECT_EQ(facade->GetQuorErrorCode(), 245);
    EXPECT_TRUE(facade->events.empty()) << "reported only once the thread pumps";
    EXPECT_TRUE(Hub().EngineOpenAI().SetListenPortRangeRTP(20000, 20100));
    facade->UnInitialize();
    EXPECT_FALSE(Hub().EngineOpenAI().SetListenPortRangeRTP(20000, 20100));
}

TEST_F(HubTest, AiRoadRefusesBeforeInitialize)
{
    EXPECT_FALSE(facade->AcceptCallSession(5, 30, "sk", u"p", "m", "v", 1.0));
    EXPECT_FALSE(facade->SendInputOpenAI(5, u"hi"));
    EXPECT_FALSE(facade->ActivateAcousticVAD(5, 0.5, 300, 500));
    facade->RemoveFunctionAllOpenAI(5);
    // The refusals must come before a peer is built. The count also covers the call above it,
    // which has no result to check.
    EXPECT_EQ(peers.made, 0);
}

// One row per SIP-road method: the request it sends, and the name its
// failure is reported under.
struct SipRoadCase {
    // Also the name expected in the error event, so it must match what the facade reports and not
    // merely describe the row.
    const char* name;
    std::function<bool(CHubFacade&)> call;   // true when the method said success
    // The requests of the successful call, in order and without the error query.
    std::vector<std::string> requests;
};

TEST_F(HubTest, EachSipRoadMethodSendsItsRequestAndReportsItsFailureUnderItsName)
{
    // A session method without a leg parameter has leg 0 added where the layer wants one:
    // SendReqTransferCallConsult(5, 6) goes down as 5|0|6|0, a leg after each session.
    // CloseCallSession(5) adds its reason, 8. The text getters have no boolean, so their rows
    // count a non-empty text as success.
    const std::vector<SipRoadCase> cases = {
        {"SetListenPortRangeRTP", [](CHubFacade& f) { return f.SetListenPortRangeRTP(10000, 10100); },
         {"SetListenPortRangeRTP(10000|10100)"}},
        {"SetNetworkMediaRTP", [](CHubFacade& f) { return f.SetNetworkMediaRTP("127.0.0.1", 10000); },
         {"SetNetworkMediaRTP(127.0.0.1|10000)"}},
        {"AddNetworkRouteSIP", [](CHubFacade& f) { return f.AddNetworkRouteSIP("10.0.0.2", "192.0.2.1"); },
         {"AddNetworkRouteSIP(10.0.0.2|192.0.2.1)"}},
        {"AddNetworkRouteRTP", [](CHubFacade& f) { return f.AddNetworkRouteRTP("10.0.0.2", "192.0.2.1"); },
         {"AddNetworkRouteRTP(10.0.0.2|192.0.2.1)"}},
        {"OpenNetworkUDP", [](CHubFacade& f) { return f.OpenNetworkUDP("127.0.0.1", 5060); },
         {"OpenNetworkUDP(127.0.0.1|5060)"}},
        {"OpenNetworkTCP", [](CHubFacade& f) { return f.OpenNetworkTCP("127.0.0.1", 5060); },
         {"OpenNetworkTCP(127.0.0.1|5060)"}},
        {"RegisterUserExpiry", [](CHubFacade& f) { return f.RegisterUserExpiry(600); }, {"RegisterUserExpiry(600)"}},
        {"AcceptRegister", [](CHubFacade& f) { return f.AcceptRegister(4); }, {"AcceptRegister(4)"}},
        {"RejectRegister", [](CHubFacade& f) { return f.RejectRegister(4, 403, "Forbidden"); },
         {"RejectRegister(4|403|Forbidden)"}},
        {"AuthRegister", [](CHubFacade& f) { return f.AuthRegister(4); }, {"AuthRegister(4)"}},
        {"AttachRegister", [](CHubFacade& f) { return f.AttachRegister(4, "bob"); }, {"AttachRegister(4|bob)"}},
        {"RegisterLine", [](CHubFacade& f) { return f.RegisterLine("l1", 300); }, {"RegisterLine(l1|300)"}},
        {"UnRegisterLine", [](CHubFacade& f) { return f.UnRegisterLine("l1"); }, {"UnRegisterLine(l1)"}},
        {"RejectCallSession", [](CHubFacade& f) { return f.RejectCallSession(5, 486, "Busy Here"); },
         {"RejectCallSession(5|486|Busy Here)"}},
        {"CloseCallSession", [](CHubFacade& f) { return f.CloseCallSession(5); }, {"CloseCallSession(5|8)"}},
        {"CallSessionSendStatusResponse",
         [](CHubFacade& f) { return f.CallSessionSendStatusResponse(5, 302, "Moved", "sip:x@h"); },
         {"CallSessionSendStatusResponse(5|302|Moved|sip:x@h)"}},
        {"SendReqTransferCallBlind", [](CHubFacade& f) { return f.SendReqTransferCallBlind(5, "7878"); },
         {"SendReqTransferCallBlind(5|0|7878)"}},
        {"SendReqTransferCallConsult", [](CHubFacade& f) { return f.SendReqTransferCallConsult(5, 6); },
         {"SendReqTransferCallConsult(5|0|6|0)"}},
        {"AudioSessionLost", [](CHubFacade& f) { return f.AudioSessionLost(true, 12); }, {"AudioSessionLost(1|12)"}},
        {"SetUserAgentName", [](CHubFacade& f) { return f.SetUserAgentName("ua"); }, {"SetUserAgentName(ua)"}},
        {"SetSessionNameSDP", [](CHubFacade& f) { return f.SetSessionNameSDP("s"); }, {"SetSessionNameSDP(s)"}},
        {"GetUserAgentName", [](CHubFacade& f) { return *f.GetUserAgentName() != 0; }, {"GetUserAgentName()"}},
        {"GetSessionNameSDP", [](CHubFacade& f) { return *f.GetSessionNameSDP() != 0; }, {"GetSessionNameSDP()"}},
        {"GetUserAgentNameCall", [](CHubFacade& f) { return *f.GetUserAgentNameCall(5) != 0; },
         {"GetUserAgentNameCall(5|0)"}},
        {"DetectDigitDTMF", [](CHubFacade& f) { return f.DetectDigitDTMF(5, 1, true, 3000); },
         {"DetectDigitDTMF(5|0|1|1|3000)"}},
        {"SetExtDataREC", [](CHubFacade& f) { return f.SetExtDataREC(5, "x"); }, {"SetExtDataREC(5|0|x)"}},
        {"MuteCallServerREC", [](CHubFacade& f) { return f.MuteCallServerREC(5, 2); }, {"MuteCallServerREC(5|0|2)"}},
        {"AttackDetectScanSIP", [](CHubFacade& f) { return f.AttackDetectScanSIP("example.org"); },
         {"AttackDetectScanSIP(example.org)"}},
        {"AttackDetectFloodSIP", [](CHubFacade& f) { return f.AttackDetectFloodSIP(50); }, {"AttackDetectFloodSIP(50)"}},
        {"AttackDetectBruteForceSIP", [](CHubFacade& f) { return f.AttackDetectBruteForceSIP(5, 60); },
         {"AttackDetectBruteForceSIP(5|60)"}},
        {"SendDigitDTMF", [](CHubFacade& f) { return f.SendDigitDTMF(5, "1", 1); }, {"SendDigitDTMF(5|0|1|1)"}},
    };
    Start();
    for (const SipRoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous row ended with the layer refusing, and its error event is still in the
        // list, so both are put back before the next row.
        sip.answer = true;
        facade->events.clear();
        EXPECT_TRUE(c.call(*facade));
        EXPECT_EQ(sip.TakeCalls(), c.requests);

        sip.answer = false;
        sip.lastError = 233;
        // The same call again, now refused. Its requests were already compared above, so they are
        // only thrown away here to keep them out of the next row.
        EXPECT_FALSE(c.call(*facade));
        sip.TakeCalls();
        EXPECT_EQ(facade->GetQuorErrorCode(), 233);
        EXPECT_EQ(std::string(facade->GetQuorErrorText()), Catalog(233));
        EXPECT_TRUE(facade->events.empty()) << "the report waits for the message loop";
        // One refusal must give exactly one event; the comparison below fails on a different name,
        // code or text.
        Pump(1);
        EXPECT_EQ(facade->events, std::vector<std::string>{"ErrorLog " + std::string(c.name) + " 233 " + Catalog(233)});
    }
}

TEST_F(HubTest, UnreportedSipMethodsStaySilent)
{
    Start();
    sip.answer = false;
    facade->events.clear();
    // These two return true although the layer refuses everything at this point, so their result
    // says nothing about the layer's answer.
    EXPECT_TRUE(facade->CryptoMediaSDP(true));
    EXPECT_TRUE(facade->CryptoMediaNONE(false));
    facade->CloseNetworkUDP();
    facade->CloseNetworkTLS();
    facade->RejectChatMessage(3, 488, "Not Here");
    facade->RemoveUser("u");
    facade->RemoveLine("l");
    PumpQuiet();
    const std::vector<std::string> requests = sip.TakeCalls();
    // Each request is searched for on its own, so neither their order nor the requests of the two
    // SDP calls are part of this check.
    for (const char* r : {"CloseNetwork(0)", "CloseNetwork(2)", "RejectChatMessage(3|488|Not Here)", "RemoveUser(u)",
                          "RemoveLine(l)"})
        EXPECT_NE(std::find(requests.begin(), requests.end(), r), requests.end()) << r;
    EXPECT_TRUE(facade->events.empty());
}

TEST_F(HubTest, PeerChecksGiveTheKindAndTheirOwnErrors)
{
    Start();
    // Codecs other than the two G.711 ones are filtered out before the layer.
    EXPECT_TRUE(facade->AddUser("Alice", "pw", "0123"));
    EXPECT_EQ(sip.TakeCalls(), std::vector<std::string>{"AddUser(Alice|pw|23)"});
    // The empty text before the server address is filled with that address, which is why
    // sip.example.net appears twice in the request. The codec list "4" holds nothing that passes
    // the filter, so the last field is empty.
    EXPECT_TRUE(facade->AddLine("Trunk", 0, "D", "u", "login", "pw", "", "sip.example.net", 5060, "4"));
    EXPECT_EQ(sip.TakeCalls(), std::vector<std::string>{
                                   "AddLine(Trunk|0|D|u|login|pw|sip.example.net|sip.example.net|5060||-1|)"});

    // The name is looked up without regard to case, "ALICE" finding "Alice", and gives kind 0 for
    // a user and 1 for a line. The layer receives the name as the caller wrote it.
    EXPECT_EQ(facade->DialCallSession("n", "id", "100", "ALICE", 30), 7u);
    EXPECT_EQ(facade->DialCallSession("n", "id", "100", "trunk", 30), 7u);
    EXPECT_EQ(sip.TakeCalls(), (std::vector<std::string>{"DialCallSession(n|id|100|0|ALICE|30)",
                                                         "DialCallSession(n|id|100|1|trunk|30)"}));
    EXPECT_TRUE(facade->ConnectToServerREC(5, "n", "id", "rec", "trunk", 20));
    EXPECT_EQ(sip.TakeCalls(), std::vector<std::string>{"ConnectToServerREC(5|0|n|id|rec|1|trunk|20)"});

    // A session id with bit 31 set is sign-extended.
    sip.idAnswer = -2;
    // -2 is 0xFFFFFFFE in 32 bits and becomes 0xFFFFFFFFFFFFFFFE, which is ~1. It is a valid id;
    // only all bits set, ~0, means failure.
    EXPECT_EQ(facade->DialCallSession("n", "id", "100", "alice", 30), ~std::uint64_t{1});
    sip.TakeCalls();

    facade->events.clear();
    // An unknown name gives 253 and an empty one 247. Both are decided in the peer table, so the
    // check below finds that no dial request went down.
    EXPECT_EQ(facade->DialCallSession("n", "id", "100", "nobody", 30), ~std::uint64_t{0});
    EXPECT_EQ(facade->GetQuorErrorCode(), 253);
    EXPECT_EQ(facade->DialCallSession("n", "id", "100", "", 30), ~std::uint64_t{0});
    EXPECT_EQ(facade->GetQuorErrorCode(), 247);
    EXPECT_FALSE(facade->ConnectToServerREC(5, "n", "id", "rec", "", 20));
    EXPECT_EQ(facade->GetQuorErrorCode(), 247);
    EXPECT_TRUE(sip.TakeCalls().empty());
    Pump(3);
    EXPECT_EQ(facade->events, (std::vector<std::string>{"ErrorLog DialCallSession 253 " + Catalog(253),
                                                        "ErrorLog DialCallSession 247 " + Catalog(247),
                                                        "ErrorLog ConnectToServerREC 247 " + Catalog(247)}));

    // An unknown chat target: -1, 253 left, but nothing reported.
    facade->events.clear();
    EXPECT_EQ(facade->SendChatMessageText("a", "b", "hi", "nobody"), ~std::uint64_t{0});
    EXPECT_EQ(facade->GetQuorErrorCode(), 253);
    sip.idAnswer = 12;
    EXPECT_EQ(facade->SendChatMessageText("a", "b", "hi", "Trunk"), 12u);
    EXPECT_EQ(sip.TakeCalls(), std::vector<std::string>{"SendChatMessageText(1|0|a|b|hi|1|Trunk)"});
    // The layer's failure value -1 is reported like 0.
    for (int failed : {0, -1}) {
        // Both values must come back as ~0. Passing 0 through would hand the host a message id
        // that does not exist.
        sip.idAnswer = failed;
        EXPECT_EQ(facade->SendChatMessageText("a", "b", "hi", "Trunk"), ~std::uint64_t{0});
    }
    sip.TakeCalls();
    Pump(2);
    ASSERT_EQ(facade->events.size(), 2u);
    EXPECT_EQ(facade->events[0].rfind("ErrorLog SendChatMessageText ", 0), 0u) << facade->events[0];
    EXPECT_EQ(facade->events[1], "ErrorLog SendChatMessageText 233 " + Catalog(233));

    // AcceptChatMessage: no name is kind -1; an unknown one is 253.
    facade->events.clear();
    EXPECT_TRUE(facade->AcceptChatMessage(3, ""));
    EXPECT_TRUE(facade->AcceptChatMessage(3, "alice"));
    EXPECT_EQ(sip.TakeCalls(), (std::vector<std::string>{"AcceptChatMessage(3|-1|)", "AcceptChatMessage(3|0|alice)"}));
    EXPECT_FALSE(facade->AcceptChatMessage(3, "nobody"));
    EXPECT_TRUE(sip.TakeCalls().empty());
    Pump(1);
    EXPECT_EQ(facade->events, std::vector<std::string>{"ErrorLog AcceptChatMessage 253 " + Catalog(253)});
}

TEST_F(HubTest, PeerEntriesFollowTheFacadeNotTheLayer)
{
    Start();
    // An empty name stops at the peer table with 247; the layer never hears it.
    EXPECT_FALSE(facade->AddUser("", "pw", ""));
    EXPECT_FALSE(facade->AttachRegister(4, ""));
    EXPECT_EQ(facade->GetQuorErrorCode(), 247);
    EXPECT_TRUE(sip.TakeCalls().empty());

    // A user the layer refused keeps the entry made for it just before.
    sip.answer = false;
    EXPECT_FALSE(facade->AddUser("carol", "pw", ""));
    sip.answer = true;
    sip.TakeCalls();
    // Dialling works as the probe: an unknown name would stop at the table with ~0, so any other
    // result shows that carol's entry is there.
    EXPECT_NE(facade->DialCallSession("n", "id", "1", "Carol", 30), ~std::uint64_t{0});

    // A missing server address refuses the line before anything else.
    EXPECT_FALSE(facade->AddLine("l2", 0, "", "u", "a", "p", "r", "", 5060, ""));
    EXPECT_EQ(facade->GetQuorErrorCode(), 247);
    EXPECT_EQ(Sip().FindPeer("l2"), nullptr);

    // A failed or removed registration whose reason says so leaves the table.
    Sip().OnRegisterUserFailed("CAROL", "127.0.0.1", 5062, 4, 0x100);
    EXPECT_NE(Sip().FindPeer("carol"), nullptr) << "low byte 0 keeps it";
    Sip().OnUnRegisterUser("carol", 1);
    EXPECT_EQ(Sip().FindPeer("carol"), nullptr);
}

TEST_F(HubTest, DigitsAreSentOneByOneUntilTheFirstRefusal)
{
    Start();
    // The "x" is no digit and is skipped without failing the call, and "#" goes down as 11. The
    // third field is the mode given by the caller, the fourth the digit.
    EXPECT_TRUE(facade->SendDigitDTMF(5, "1x2#", 0));
    EXPECT_EQ(sip.TakeCalls(), (std::vector<std::string>{"SendDigitDTMF(5|0|0|1)", "SendDigitDTMF(5|0|0|2)",
                                                         "SendDigitDTMF(5|0|0|11)"}));
    // With nothing to send there is nothing to refuse, so an empty text counts as success.
    EXPECT_TRUE(facade->SendDigitDTMF(5, "", 0));
    EXPECT_TRUE(sip.TakeCalls().empty());
    sip.answer = false;
    // The layer refuses the 1, so the 2 is never sent and the whole call fails.
    EXPECT_FALSE(facade->SendDigitDTMF(5, "12", 0));
    EXPECT_EQ(sip.TakeCalls(), std::vector<std::string>{"SendDigitDTMF(5|0|0|1)"});
}

TEST_F(HubTest, EveryNewSessionGetsItsOwnPipeNameAndTheEventGoesOn)
{
    Start();
    Sip().OnCallSessionCreated(0x80000001u, 0);
    Sip().OnCallSessionCreated(12, 1);
    // A repeated creation adds no second entry, as the count of 2 shows, but the host still hears
    // of it a second time.
    Sip().OnCallSessionCreated(12, 1);
    QuorServerCOM::CQuorCallPipeMap& map = Hub().PipeMap();
    // The id 0x80000001 has its top bit set and is sign-extended on its way into the map, so it
    // must be looked up in this wide form. The host sees the same value, in decimal
    // 18446744071562067969.
    const std::uint64_t wide = 0xFFFFFFFF80000001ull;
    ASSERT_NE(map.Find(wide), nullptr);
    ASSERT_NE(map.Find(12), nullptr);
    EXPECT_EQ(map.GetCount(), 2u);
    const std::string first = map.Find(wide)->pipeName.GetBuffer();
    const std::string second = map.Find(12)->pipeName.GetBuffer();
    EXPECT_EQ(first.rfind("\\\\.\\pipe\\" + std::string(map.GetPrefix().GetBuffer()) + "-", 0), 0u) << first;
    // Up to the last dash both names are the same; what follows is a hexadecimal number that grows
    // by one from the first session to the second and keeps the names apart.
    EXPECT_EQ(first.substr(0, first.rfind('-')), second.substr(0, second.rfind('-')));
    EXPECT_EQ(std::stoll(second.substr(second.rfind('-') + 1), nullptr, 16),
              std::stoll(first.substr(first.rfind('-') + 1), nullptr, 16) + 1);
    // The value an entry has until AcceptCallSession() stores the caller's own timeout.
    EXPECT_EQ(map.Find(12)->timeout, 30);
    EXPECT_EQ(facade->events, (std::vector<std::string>{"Created 18446744071562067969 0", "Created 12 1",
                                                        "Created 12 1"}));
}

TEST_F(HubTest, PipeNamesWithoutGuidUseTheSessionId)
{
    QuorServerCOM::CQuorCallPipeMap map("", 0x1F);
    map.Insert(0xAB);
    // The second insert leaves the first name alone but still uses up a number: AB has 1F, this
    // call takes 20, and AC gets 21.
    map.Insert(0xAB);
    map.Insert(0xAC);
    EXPECT_STREQ(map.Find(0xAB)->pipeName.GetBuffer(), "\\\\.\\pipe\\QuorLumo:AB-1F");
    EXPECT_STREQ(map.Find(0xAC)->pipeName.GetBuffer(), "\\\\.\\pipe\\QuorLumo:AC-21");
    map.Remove(0xAB);
    // Removing an id that is already gone does nothing, and the other entry stays.
    map.Remove(0xAB);
    EXPECT_EQ(map.Find(0xAB), nullptr);
    EXPECT_EQ(map.GetCount(), 1u);
    QuorServerCOM::CQuorCallPipeMap guid;
    // 36 characters is the length of a GUID written with its dashes and without braces.
    EXPECT_EQ(guid.GetPrefix().GetLength(), 36);
}

TEST_F(HubTest, AnAcceptedSessionIsAnsweredWithItsPipeOnceTheAiSideIsReady)
{
    Start();
    Sip().OnCallSessionCreated(5, 0);
    const std::string pipe = Hub().PipeMap().Find(5)->pipeName.GetBuffer();
    // This does not answer the SIP call yet. It stores the timeout in the pipe entry and opens the
    // AI session; the answer follows when the hub's own AcceptCallSession() is called further
    // down.
    ASSERT_TRUE(facade->AcceptCallSession(5, 45, "sk-test", u"Be brief.", "gpt-realtime", "alloy", 1.0));
    EXPECT_EQ(Hub().PipeMap().Find(5)->timeout, 45);
    EXPECT_TRUE(peers.Has("create 5 xQuorServerThreadOpenAI gpt-realtime|alloy|sk-test"));

    // The peer's progress reaches the SIP call through the AI event window.
    ASSERT_TRUE(qp::RunWindowQueueUntil(
        [&] {
            std::lock_guard lock(sip.mutex);
            // Looks at the size under the lock and takes nothing, because Take() would empty the
            // list before both requests had arrived.
            return sip.requests.size() >= 2;
        },
        20s));
    EXPECT_EQ(sip.TakeCalls(), (std::vector<std::string>{"CallSessionSendStatusResponse(5|183|Session Progress|)",
                                                         "CallSessionSendStatusResponse(5|180|Ringing|)"}));
    bool accepted = false;
    for (const std::string& l : peers.Log())
        accepted = accepted || (l.rfind("accept 5 ", 0) == 0 && l.find("pipe=" + pipe) != std::string::npos);
    EXPECT_TRUE(accepted);

    // "session.created": the SIP leg is answered with the pipe; the timeout
    // rides along for a dialled leg only.
    Hub().AcceptCallSession(5);
    EXPECT_EQ(sip.TakeCalls(), std::vector<std::string>{"AcceptCallSession(5||||-1||45|" + pipe + ")"});
    // The reason passed in does not reach the caller; the SIP side gets a plain 400 "Failed".
    Hub().SendStatusFailed(5, u"why");
    EXPECT_EQ(sip.TakeCalls(), std::vector<std::string>{"CallSessionSendStatusResponse(5|400|Failed|)"});

    // A refused answer is reported under the layer's name for it.
    sip.answer = false;
    facade->events.clear();
    Hub().AcceptCallSession(5);
    // The ringing status goes down as a general status response, so its refusal is reported under
    // that name and not under the hub method's.
    Hub().SendStatusRinging(5);
    sip.TakeCalls();
    Pump(2);
    EXPECT_EQ(facade->events, (std::vector<std::string>{"ErrorLog AcceptCallSession 233 " + Catalog(233),
                                                        "ErrorLog CallSessionSendStatusResponse 233 " + Catalog(233)}));
}

TEST_F(HubTest, AnAcceptanceWithoutItsSipSessionClosesTheAiSession)
{
    Start();
    // No OnCallSessionCreated: the host accepted an id the SIP side never had.
    ASSERT_TRUE(facade->AcceptCallSession(8, 30, "sk-test", u"p", "m", "v", 1.0));
    ASSERT_TRUE(peers.Has("create 8 xQuorServerThreadOpenAI m|v|sk-test"));
    sip.Take();
    // Without an entry there is no pipe to answer with, so the hub ends the AI session instead of
    // leaving it running without a call.
    Hub().AcceptCallSession(8);
    EXPECT_TRUE(peers.Has("closed 8"));
    EXPECT_TRUE(sip.TakeCalls().empty()) << "nothing is answered";
}

TEST_F(HubTest, TheAiSessionEndsBeforeTheHostHearsTheCallEnd)
{
    struct Case {
        const char* event;
        // Takes the 32-bit id of the telephony side. The small ids used here are not changed by
        // the widening, so the expected texts can be built from the same number.
        std::function<void(QuorServerSIP::CQuorServerMainLib&, std::uint32_t)> raise;
    };
    const std::vector<Case> cases = {
        {"Hangup", [](QuorServerSIP::CQuorServerMainLib& s, std::uint32_t id) { s.OnCallSessionHangup(id, 0); }},
        {"Lost", [](QuorServerSIP::CQuorServerMainLib& s, std::uint32_t id) { s.OnCallSessionLost(id, 0); }},
        {"Timeout", [](QuorServerSIP::CQuorServerMainLib& s, std::uint32_t id) { s.OnCallSessionTimeout(id, 1); }},
        {"Cancelled", [](QuorServerSIP::CQuorServerMainLib& s, std::uint32_t id) { s.OnCallSessionCancelled(id); }},
    };
    Start();
    std::uint32_t id = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        // A fresh id for each case, 21 to 24, because the close notes of earlier cases stay in the
        // peer log.
        ++id;
        facade->events.clear();
        Sip().OnCallSessionCreated(id, 0);
        ASSERT_TRUE(facade->AcceptCallSession(id, 30, "sk", u"p", "m", "v", 1.0));
        c.raise(Sip(), id);
        // The end event has already closed the AI session, and this one removes the pipe entry,
        // but only after the host has been told: the text says "entry" while the lookup below
        // finds nothing.
        Sip().OnCallSessionClosed(id, 0, 0);
        const std::string n = std::to_string(id);
        EXPECT_EQ(facade->events, (std::vector<std::string>{"Created " + n + " 0",
                                                            std::string(c.event) + " " + n + " ai-closed",
                                                            "Closed " + n + " 0 entry ai-closed"}));
        EXPECT_EQ(Hub().PipeMap().Find(id), nullptr);
    }

    // A session closed without an end event: the host hears the close with
    // the AI session still up, and the AI session ends right after.
    facade->events.clear();
    Sip().OnCallSessionCreated(40, 0);
    ASSERT_TRUE(facade->AcceptCallSession(40, 30, "sk", u"p", "m", "v", 1.0));
    Sip().OnCallSessionClosed(40, 0, 8);
    EXPECT_EQ(facade->events.back(), "Closed 40 8 entry ai-open");
    // Checked after the event, whose text says "ai-open", so the two lines together show that the
    // close came after the host was told.
    EXPECT_TRUE(peers.Has("closed 40"));

    // After the close a late "session.created" answers nothing.
    sip.Take();
    Hub().AcceptCallSession(40);
    EXPECT_TRUE(sip.TakeCalls().empty());
}

TEST_F(HubTest, SipEventsReachTheFacadeWithWideIdsAndFilledTexts)
{
    Start();
    facade->events.clear();
    Sip().OnIncomingCall(5, "Bob", "bob", "100", 0, "bob", "ua", "127.0.0.1", 5062);
    // The registration id is widened like a session id: 0xFFFFFFFE arrives as
    // 18446744073709551614.
    Sip().OnRegisterUser("bob", "example.org", "ua", "127.0.0.1", 5062, 0xFFFFFFFEu);
    // A missing text, whether empty as here or null as in the next call, is replaced by the
    // catalogue's text for the code.
    Sip().OnCallSessionErrorLog(5, 1, 247, "");
    Sip().OnQuorErrorLog("Initialize", 217, nullptr);
    Sip().OnCallSessionConnected(5);
    // Ends at the hub.
    Sip().OnRemoteHoldCall(5, 0);
    // Stops at the hub like the hold before it; the full comparison below would show an extra
    // event from either.
    Sip().OnDetectedDigitDTMF(5, 0, "1", 1);
    EXPECT_EQ(facade->events,
              (std::vector<std::string>{"Incoming 5 Bob 100 0 bob 127.0.0.1:5062",
                                        "RegisterUser bob 18446744073709551614",
                                        "CallErrorLog 5 247 " + Catalog(247), "ErrorLog Initialize 217 " + Catalog(217),
                                        "Connected 5"}));
    Hub().StatusOpenAI(5, 101, "ok");
    EXPECT_EQ(facade->events.back(), "StatusOpenAI 5 101 ok");
}

// The component's host hears of no REFER, so the hub refuses each one at
// once in the session that received it; nothing reaches the facade.
TEST_F(HubTest, ReceivedTransferRequestsAreRejectedInTheirSession)
{
    Start();
    facade->events.clear();
    Sip().OnRecvReqTransferCallBlind(5, 0, "alice", "bob", "carol");
    Sip().OnRecvReqTransferCallConsult(8, 8, 9, 0, 1, 1, "alice", "bob", "zoe");
    // The refusal goes back down with the 32-bit id the layer itself used, 4294967294, and not in
    // the sign-extended form the host sees in events.
    Sip().OnRecvReqTransferCallBlind(0xFFFFFFFEu, 1, "", "", "");
    EXPECT_EQ(sip.TakeCalls(), (std::vector<std::string>{"RejectTransferCall(5)", "RejectTransferCall(8)",
                                                         "RejectTransferCall(4294967294)"}));
    PumpQuiet();
    EXPECT_TRUE(facade->events.empty());
}

// A received text reaches the host while a sink listens; with none, nobody
// could answer it, so the hub refuses it at once (480) and the phone does
// not resend it until the sweep.
TEST_F(HubTest, ReceivedTextsNobodyHearsAreRefusedAtOnce)
{
    Start();
    facade->events.clear();
    Sip().OnChatMessageText(3, "alice", "bob", "heard", 0, "alice", "127.0.0.1", 5062);
    PumpQuiet();
    // With a listener the hub sends no answer of its own; accepting or rejecting message 3 is left
    // to the host.
    EXPECT_TRUE(sip.TakeCalls().empty());
    EXPECT_EQ(facade->events, (std::vector<std::string>{"ChatText 3 heard"}));

    facade->listening = false;
    facade->events.clear();
    // The hub asks for a listener when the text arrives, so the switch above takes effect without
    // a restart.
    Sip().OnChatMessageText(4, "alice", "bob", "unheard", 0, "alice", "127.0.0.1", 5062);
    EXPECT_EQ(sip.TakeCalls(), (std::vector<std::string>{"RejectChatMessage(4|480|Temporarily Unavailable)"}));
    PumpQuiet();
    EXPECT_TRUE(facade->events.empty());
}

}  // namespace
