/*
 * Exercises the PBX object against a recording main object in place of the real SIP layer.
 * Requests travel down: a method call on the object ends as an entry in state.log, and the reply
 * comes from the answers set beforehand in the shared state. Events travel up: a test posts a
 * record through the sink captured at Initialize, and the object raises it into the events log
 * once the test thread pumps. Initialize therefore has to come before sink is used, and a posted
 * event shows up in the log only after pumping, whereas errors and dialled sessions are logged
 * inside the call itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "telephony/CQuorSIPLayerExEventUI.h"
#include "telephony/CQuorSIPLayerExThreadUI.h"
#include "tests/telephony/RecordingPBX.h"
#include "tests/telephony/TelephonyTestSupport.h"

namespace {

using quor_test::CallLog;
using quor_test::MainState;

// The posts in the tests pass the length 3 by hand, so it has to follow a change to this array.
constexpr std::uint8_t kWave[] = {1, 2, 3};
// The expected entries spell this number out as OnLastError(251|), so both must change together.
constexpr std::int32_t kLayerError = 251;

// Tells the request loop which field of Outcome to compare; None means there is no result to check
// and no error path to expect.
enum class ResultKind { Bool, Int, Text, None };

// One return type for methods with different results, so that a single function pointer type fits
// the whole table. The constructor chosen fills one field and leaves the others at their defaults.
struct Outcome {
    bool b = false;
    std::int32_t i = 0;
    std::string s;
    Outcome() = default;
    explicit Outcome(bool v) : b(v) {}
    explicit Outcome(std::int32_t v) : i(v) {}
    // Takes a copy of the characters, so the outcome does not depend on how long the returned
    // string object lives.
    explicit Outcome(const CQuorString& v) : s(v.GetBuffer()) {}
};

// One request: call is the exact entry the main object must log for it, and code picks out the two
// requests, 116 and 159, that the loop treats differently.
struct ApiCase {
    int code;
    const char* name;
    bool queued;
    ResultKind kind;
    const char* call;
    // A plain function pointer, so a row can use a lambda only if it captures nothing; the object
    // under test comes in as the argument.
    Outcome (*send)(quor_test::RecordingPBX&);
};

// The included text lands inside the braces, so it may hold nothing but initializers. The array
// takes its size from them, and a new row is tested without touching the loop.
const ApiCase kApiCases[] = {
#include "tests/telephony/PbxRequestCases.inc"
};

// One event: post queues the record and tells whether that worked, and delivery is the exact entry
// expected after pumping.
struct EventCase {
    int code;
    bool ordered;
    const char* delivery;
    bool (*post)(CQuorSIPLayerExEventUI&);
};

const EventCase kEventCases[] = {
#include "tests/telephony/EventCases.inc"
};

// The stand-in main object, which also keeps the sink that request 100 hands
// it and answers request 102 with its own code.
class PbxMain : public quor_test::RecordingMain {
public:
    // Holds references to the fixture's atomics, because the PBX object creates this object
    // through a factory and the test has no other handle on it. Both must outlive it.
    PbxMain(MainState& state, std::atomic<CQuorSIPLayerExEventUI*>& sink, std::atomic<std::int32_t>& error) :
        RecordingMain(state), m_sink(sink), m_error(error)
    {
    }
    bool Initialize(const char* domainRealm, void* sink) override
    {
        const bool ok = RecordingMain::Initialize(domainRealm, sink);
        // Stored even when the answer is false, which lets the failed-start test post through the
        // sink afterwards. The cast holds only as long as the caller passes a pointer of exactly
        // this type as void*.
        m_sink = static_cast<CQuorSIPLayerExEventUI*>(sink);
        return ok;
    }
    std::int32_t GetLastError() override
    {
        // Called for its log entry alone; its result is dropped in favour of the test's own code.
        RecordingMain::GetLastError();
        return m_error.load();
    }

private:
    std::atomic<CQuorSIPLayerExEventUI*>& m_sink;
    std::atomic<std::int32_t>& m_error;
};

// Writes into a log that it does not own, so the entries can still be read after the object is
// destroyed.
class LoggingPBX : public quor_test::RecordingPBX {
public:
    LoggingPBX(CallLog& log, std::function<std::unique_ptr<ISIPLayerExRequests>()> factory) :
        RecordingPBX(std::move(factory)), m_log(log)
    {
    }

protected:
    void Record(const std::string& call) override { m_log.Add(call); }

private:
    CallLog& m_log;
};

class PbxObject : public ::testing::Test {
protected:
    std::function<std::unique_ptr<ISIPLayerExRequests>()> Factory()
    {
        return [this] { return std::make_unique<PbxMain>(state, sink, error); };
    }

    void Answer(bool b, std::int32_t i, const char* s)
    {
        // All three answers change under one lock, so a request on another thread cannot see a mix
        // of old and new ones.
        std::lock_guard lock(state.mutex);
        state.boolAnswer = b;
        state.intAnswer = i;
        state.textAnswer = s;
    }

    // Waits for at least n entries, not exactly n, so callers compare the whole log afterwards.
    bool PumpTo(std::size_t n)
    {
        return quor_test::PumpUntil([&] { return events.Size() >= n; });
    }

    MainState state;
    std::atomic<CQuorSIPLayerExEventUI*> sink{nullptr};
    std::atomic<std::int32_t> error{kLayerError};
    CallLog events;
    // Declared last on purpose: it is built after the state, sink, error and log that it refers
    // to, and destroyed before them.
    std::unique_ptr<LoggingPBX> pbx = std::make_unique<LoggingPBX>(events, Factory());
};

TEST_F(PbxObject, InitializeSendsStopThenStartWithTheEventObject)
{
    ASSERT_TRUE(pbx->Initialize("realm.example"));
    // The stop request goes out even on a fresh object, where nothing has been started yet.
    EXPECT_EQ(state.log.Calls(), (std::vector<std::string>{"UnInitialize()", "Initialize(realm.example|sink)"}));
    EXPECT_NE(sink.load(), nullptr);
    EXPECT_TRUE(pbx->GetSIPLayerThread()->IsRunning());
    EXPECT_EQ(events.Size(), 0u);
}

TEST_F(PbxObject, FailedInitializeReportsTheLayerErrorAndUndoes)
{
    Answer(false, -1, "");
    EXPECT_FALSE(pbx->Initialize("realm"));
    // The error is read before the undoing stop request, so the code reported belongs to the
    // failed start.
    EXPECT_EQ(state.log.Calls(),
              (std::vector<std::string>{"UnInitialize()", "Initialize(realm|sink)", "GetLastError()", "UnInitialize()"}));
    EXPECT_EQ(events.Calls(), (std::vector<std::string>{"OnLastError(251|)"}));
    EXPECT_FALSE(pbx->GetSIPLayerThread()->IsRunning());
    // The window is gone again: nothing posted now arrives.
    EXPECT_FALSE(sink.load()->PostTimer(1));
}

TEST_F(PbxObject, LayerWithoutMainObjectRefusesWith212)
{
    // The factory yields a null main object. There is no layer to ask for an error, so 212 comes
    // from the PBX side and not from kLayerError.
    LoggingPBX bare(events, [] { return std::unique_ptr<ISIPLayerExRequests>(); });
    EXPECT_FALSE(bare.Initialize("realm"));
    EXPECT_EQ(events.Calls(), (std::vector<std::string>{"OnLastError(212|)"}));
    events.Clear();
    EXPECT_FALSE(bare.AddUser("u", "p", ""));
    EXPECT_EQ(events.Calls(), (std::vector<std::string>{"OnLastError(212|)"}));
}

// Every method sends its request with its arguments unchanged; a failure
// reads the layer's error and hands it to OnLastError inside the call.
TEST_F(PbxObject, EveryMethodSendsItsRequestAndTakesTheErrorPath)
{
    ASSERT_TRUE(pbx->Initialize("realm"));
    for (const ApiCase& c : kApiCases) {
        SCOPED_TRACE(c.call);
        // Request 159 is exempt whatever its kind: when it fails, neither log may gain an entry
        // beyond the request itself.
        const bool errorPath = c.kind != ResultKind::None && c.code != 159;
        for (const bool fail : {false, true}) {
            Answer(!fail, fail ? -1 : 7, fail ? "" : "text");
            state.log.Clear();
            events.Clear();
            const Outcome o = c.send(*pbx);
            // Must stop the test here, since front() on an empty vector is undefined.
            ASSERT_FALSE(state.log.Calls().empty());
            EXPECT_EQ(state.log.Calls().front(), c.call);
            switch (c.kind) {
            case ResultKind::Bool:
                EXPECT_EQ(o.b, !fail);
                break;
            case ResultKind::Int:
                EXPECT_EQ(o.i, fail ? -1 : 7);
                break;
            case ResultKind::Text:
                EXPECT_EQ(o.s, fail ? "" : "text");
                break;
            case ResultKind::None:
                break;
            }
            std::vector<std::string> main{c.call};
            std::vector<std::string> raised;
            if (fail && errorPath) {
                main.push_back("GetLastError()");
                raised.push_back("OnLastError(251|)");
            }
            // A successful 116 turns the integer answer into a session id, so the answer 7 gives
            // OnCallSessionCreated(7|1). When it fails, the answer is -1 and the only event is
            // OnLastError(251|).
            if (!fail && c.code == 116)
                raised.push_back("OnCallSessionCreated(7|1)");
            // Comparing complete logs also catches a surplus request or event.
            EXPECT_EQ(state.log.Calls(), main);
            EXPECT_EQ(events.Calls(), raised);
        }
    }
}

TEST_F(PbxObject, CryptoMediaIsPostedWithoutErrorPath)
{
    ASSERT_TRUE(pbx->Initialize("realm"));
    state.log.Clear();
    EXPECT_TRUE(pbx->CryptoMediaNONE(true));
    EXPECT_TRUE(pbx->CryptoMediaSDP(false));
    // The calls return once the request is posted, so the log has to be waited for. Waiting for
    // the second entry is enough, as the first was posted before it.
    ASSERT_TRUE(state.log.WaitFor("CryptoMediaSDP"));
    EXPECT_EQ(state.log.Calls(), (std::vector<std::string>{"CryptoMediaNONE(1)", "CryptoMediaSDP(0)"}));
    EXPECT_EQ(events.Size(), 0u);
}

// Every record reaches the event operation with its fields in order; an
// incoming call creates its session first.
TEST_F(PbxObject, EveryEventCodeReachesItsOperation)
{
    ASSERT_TRUE(pbx->Initialize("realm"));
    CQuorSIPLayerExEventUI* ev = sink.load();
    for (const EventCase& c : kEventCases) {
        SCOPED_TRACE(c.delivery);
        events.Clear();
        ASSERT_TRUE(c.post(*ev));
        std::vector<std::string> expected{c.delivery};
        // Code 105 yields two entries from one record, so the pump below waits for 2 instead of 1.
        if (c.code == 105)
            expected.insert(expected.begin(), "OnCallSessionCreated(10501|0)");
        ASSERT_TRUE(PumpTo(expected.size()));
        EXPECT_EQ(events.Calls(), expected);
    }
    EXPECT_EQ(ev->GetRecordsInFlight(), 0u);
}

TEST_F(PbxObject, SessionLogKeepsCreatedIncomingHangupClosedOrder)
{
    ASSERT_TRUE(pbx->Initialize("realm"));
    CQuorSIPLayerExEventUI* ev = sink.load();
    ASSERT_TRUE(ev->PostIncomingCall(41, "n", "id", "100", 0, "alice", "ua", "127.0.0.1", 5060));
    ASSERT_TRUE(ev->PostCallSessionConnected(41));
    ASSERT_TRUE(ev->PostCallSessionHangup(41, 0));
    ASSERT_TRUE(ev->PostCallSessionClosing(41, 0, 0));
    ASSERT_TRUE(ev->PostCallSessionClosing(41, 0, 0));   // a second close of the same session
    ASSERT_TRUE(ev->PostCallSessionClosing(99, 0, 0));   // never created
    // The closed records follow their closing ones one message later; a
    // marker posted once the first is out comes after the other two.
    ASSERT_TRUE(quor_test::PumpUntil([&] { return events.Contains("OnCallSessionClosed"); }));
    ASSERT_TRUE(ev->PostTimer(5));
    ASSERT_TRUE(quor_test::PumpUntil([&] { return events.Contains("OnTimer"); }));
    // Seven posts give six entries: the incoming call makes two, connected, hangup and the timer
    // one each, and the three closing records together just one.
    EXPECT_EQ(events.Calls(), (std::vector<std::string>{"OnCallSessionCreated(41|0)",
                                                        "OnIncomingCall(41|n|id|100|0|alice|ua|127.0.0.1|5060)",
                                                        "OnCallSessionConnected(41)", "OnCallSessionHangup(41|0)",
                                                        "OnCallSessionClosed(41|0|0)", "OnTimer(5)"}));
    EXPECT_EQ(pbx->GetLiveSessionCount(), 0u);
}

TEST_F(PbxObject, DialRaisesCreatedBeforeReturningAndFailedDialNothing)
{
    ASSERT_TRUE(pbx->Initialize("realm"));
    Answer(true, 1234, "");
    EXPECT_EQ(pbx->DialCallSession("n", "id", "200", 0, "bob", 30), 1234);
    // Nothing was pumped since the dial, so the entry can only have been made inside the call. The
    // trailing 1 marks a dialled session; incoming ones carry 0.
    EXPECT_EQ(events.Calls(), (std::vector<std::string>{"OnCallSessionCreated(1234|1)"}));
    EXPECT_TRUE(pbx->IsLiveSession(1234));
    events.Clear();
    Answer(false, -1, "");
    EXPECT_EQ(pbx->DialCallSession("n", "id", "200", 0, "bob", 30), -1);
    EXPECT_EQ(events.Calls(), (std::vector<std::string>{"OnLastError(251|)"}));
    // Still 1: the failed dial neither added -1 as a session nor disturbed 1234.
    EXPECT_EQ(pbx->GetLiveSessionCount(), 1u);
}

TEST_F(PbxObject, InitializeTwiceLeavesOneWindowAndEmptiesTheSessions)
{
    ASSERT_TRUE(pbx->Initialize("realm"));
    ASSERT_TRUE(sink.load()->PostIncomingCall(7, "", "", "", 0, "", "", "", 0));
    // Two entries, created and incoming, so session 7 is live when the second Initialize runs.
    ASSERT_TRUE(PumpTo(2));
    ASSERT_TRUE(pbx->Initialize("realm"));
    EXPECT_EQ(pbx->GetLiveSessionCount(), 0u);
    events.Clear();
    ASSERT_TRUE(sink.load()->PostTimer(3));
    ASSERT_TRUE(sink.load()->PostCallSessionClosing(7, 0, 0));   // emptied: no closed event
    ASSERT_TRUE(sink.load()->PostTimer(4));
    ASSERT_TRUE(quor_test::PumpUntil([&] { return events.Contains("OnTimer(4)"); }));
    // The closed record comes one message after its closing one.
    ASSERT_TRUE(sink.load()->PostTimer(8));
    ASSERT_TRUE(quor_test::PumpUntil([&] { return events.Contains("OnTimer(8)"); }));
    // Each timer appears once, so no record is delivered twice after the second start, and session
    // 7 leaves no closed entry.
    EXPECT_EQ(events.Calls(), (std::vector<std::string>{"OnTimer(3)", "OnTimer(4)", "OnTimer(8)"}));
}

TEST_F(PbxObject, EventsOutsideInitializeAreDropped)
{
    ASSERT_TRUE(pbx->Initialize("realm"));
    CQuorSIPLayerExEventUI* ev = sink.load();
    pbx->UnInitialize();
    EXPECT_FALSE(pbx->GetSIPLayerThread()->IsRunning());
    // The pointer taken before the stop is still usable; posting through it is refused instead of
    // queued.
    EXPECT_FALSE(ev->PostIncomingCall(1, "", "", "", 0, "", "", "", 0));
    EXPECT_FALSE(ev->PostRecordedWave(1, 0, kWave, 3));
    // Dispatches once without a condition, because there is no event to wait for.
    quor::platform::DispatchPending();
    EXPECT_EQ(events.Size(), 0u);
    EXPECT_EQ(ev->GetRecordsInFlight(), 0u);
}

// Destroying the object with records still queued frees them undelivered.
TEST_F(PbxObject, DestructionFreesQueuedRecords)
{
    ASSERT_TRUE(pbx->Initialize("realm"));
    CQuorSIPLayerExEventUI* ev = sink.load();
    // Queues 100 records, two per round, and does not pump, so they are still waiting when the
    // object goes.
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(ev->PostRecordedWave(1, 0, kWave, 3));
        ASSERT_TRUE(ev->PostCallSessionHangup(1, 0));
    }
    pbx.reset();
    EXPECT_EQ(events.Size(), 0u);
}

// Each object has its own thread and window: the second one keeps working
// after the first is gone, and a callback of one never runs on the other.
TEST_F(PbxObject, TwoObjectsSideBySide)
{
    MainState otherState;
    std::atomic<CQuorSIPLayerExEventUI*> otherSink{nullptr};
    // Differs from 251, so the logged code shows whose main object answered.
    std::atomic<std::int32_t> otherError{7};
    CallLog otherEvents;
    auto other = std::make_unique<LoggingPBX>(otherEvents, [&] {
        return std::make_unique<PbxMain>(otherState, otherSink, otherError);
    });
    ASSERT_TRUE(pbx->Initialize("one"));
    ASSERT_TRUE(other->Initialize("two"));
    EXPECT_NE(pbx->GetSIPLayerThread(), other->GetSIPLayerThread());
    EXPECT_NE(sink.load(), otherSink.load());
    pbx.reset();
    {
        // The block ends the lock before the next request, which is answered from this same state.
        std::lock_guard lock(otherState.mutex);
        otherState.boolAnswer = false;
    }
    EXPECT_FALSE(other->AttackDetectFloodSIP(3));
    EXPECT_EQ(otherEvents.Calls(), (std::vector<std::string>{"OnLastError(7|)"}));
    ASSERT_TRUE(otherSink.load()->PostTimer(9));
    ASSERT_TRUE(quor_test::PumpUntil([&] { return otherEvents.Contains("OnTimer(9)"); }));
    EXPECT_EQ(events.Size(), 0u);
}

}  // namespace
