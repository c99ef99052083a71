/*
 * Drives the call-session manager from both sides, as the engine reporting calls and as the
 * application giving orders, and checks what comes out. The manager talks to a recording engine,
 * whose calls are read back with CallsOf, and to a set of recording parts that append to one
 * shared log, so the order of events across parts is visible. Closing takes two stages: the
 * manager asks the engine to close a call, and the session ends once the report comes back through
 * DeliverClosed. The table-driven close tests run many orders of these reports and expect one end
 * result. The last test checks that managers are kept per thread.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "telephony/CQuorTeleCallSessionSIP.h"
#include "tests/telephony/RecordingEngine.h"

namespace {

using quor_test::RecordingEngine;

// A call-session part that writes every event it receives into one log as
// "P<index>.<Event>(args)".
class RecordingPart : public CQuorTeleCallSessionRoot {
public:
    // The log is held by reference and must outlive the part; the fixture declares it before the
    // parts for that reason.
    RecordingPart(int index, std::vector<std::string>& log) : m_index(index), m_log(log) {}

    // The unnamed parameters are left out of the log entry, so a change in them goes unnoticed by
    // these tests.
    void OnIncomingCall(std::uint32_t s, const char* name, const char* id, const char* dial, std::int32_t kind,
                        const char* peer, const char*, const char*, int) override
    {
        Add("Incoming", S(s), name, id, dial, kind, peer);
    }
    void OnCallCancelled(std::uint32_t s, std::int32_t l) override { Add("Cancelled", S(s), l); }
    void OnCallConnecting(std::uint32_t s, std::int32_t l, int code, const char* reason) override
    {
        Add("Connecting", S(s), l, code, reason);
    }
    void OnCallFailed(std::uint32_t s, std::int32_t l, int code, const char* reason, const char*) override
    {
        Add("Failed", S(s), l, code, reason);
    }
    void OnCallConnected(std::uint32_t s, std::int32_t l) override { Add("Connected", S(s), l); }
    void OnDialCallConnected(std::uint32_t s, std::int32_t l) override { Add("DialConnected", S(s), l); }
    void OnCallTimeout(std::uint32_t s, std::int32_t l) override { Add("Timeout", S(s), l); }
    void OnDialCallTimeout(std::uint32_t s, std::int32_t l) override { Add("DialTimeout", S(s), l); }
    void OnCallAudioLost(std::uint32_t s, std::int32_t l) override { Add("AudioLost", S(s), l); }
    void OnCallHangup(std::uint32_t s, std::int32_t l) override { Add("Hangup", S(s), l); }
    void OnRemoteHoldCall(std::uint32_t s, std::int32_t l) override { Add("RemoteHold", S(s), l); }
    void OnSendReqTransferCallAccepted(std::uint32_t s, std::int32_t l) override { Add("ReferAccepted", S(s), l); }
    void OnRecvReqTransferCallBlind(std::uint32_t s, std::int32_t l, const char* by, const char* other,
                                    const char* to) override
    {
        Add("Blind", S(s), l, by, other, to);
    }
    void OnRecvReqTransferCallConsult(std::uint32_t a, std::uint32_t b, std::int32_t la, std::int32_t lb,
                                      const char* p, const char* o, const char* r) override
    {
        Add("Consult", S(a), S(b), la, lb, p, o, r);
    }
    void OnPlayWaveDone(std::uint32_t s, std::int32_t l, std::uint32_t w) override { Add("PlayDone", S(s), l, S(w)); }
    // The direction is written as a word, so a dialled session with id 7 logs
    // "Start(out,7,1,1,line1)": session, leg index, peer kind, peer.
    void OnCallSessionStart(bool out, std::uint32_t s, std::int32_t l, std::int32_t kind, const char* peer) override
    {
        Add("Start", out ? "out" : "in", S(s), l, kind, peer);
    }
    void OnCallLegClosed(std::uint32_t s, std::int32_t l, std::int32_t kind, const char* peer) override
    {
        Add("LegClosed", S(s), l, kind, peer);
    }
    void OnCallSessionClosing(std::uint32_t s, std::int32_t l, std::int32_t reason) override
    {
        Add("Closing", S(s), l, reason);
    }
    // The two trailing numbers are dropped, which makes the reason the last argument of the entry.
    // The close tests search for "," + reason + ")" and depend on that.
    void OnCallSessionClosed(std::uint32_t s, std::int32_t l, std::int32_t reason, std::uint32_t, std::uint32_t) override
    {
        Add("Closed", S(s), l, reason);
    }
    void OnCallSessionErrorLog(std::uint32_t s, std::int32_t l, int code, const char*) override
    {
        Add("ErrorLog", S(s), l, code);
    }

private:
    // Ids are printed as signed numbers, so 0xFFFFFFFF reads as -1 in the log. Expected strings
    // must use the same cast, since an id from 0x80000000 up prints as negative.
    static std::int64_t S(std::uint32_t v) { return static_cast<std::int32_t>(v); }
    // Streaming a null char pointer is undefined, so null is written as "(null)". Being no
    // template, this overload wins over the one below for C strings.
    static void Put(std::ostringstream& o, const char* v) { o << (v ? v : "(null)"); }
    template <class T>
    static void Put(std::ostringstream& o, const T& v) { o << v; }
    // Builds one entry from any mix of argument types. The comma fold runs left to right and n is
    // 0 just for the first argument, so commas fall between arguments: Add("Closing", S(7), 0, 3)
    // in part 5 gives "P5.Closing(7,0,3)".
    template <class... A>
    void Add(const char* event, const A&... a)
    {
        std::ostringstream o;
        o << 'P' << m_index << '.' << event << '(';
        int n = 0;
        ((o << (n++ ? "," : ""), Put(o, a)), ...);
        o << ')';
        m_log.push_back(o.str());
    }

    int m_index;
    std::vector<std::string>& m_log;
};

// Matches the factory signature that SetEngineFactory takes, which lets the manager build a
// recording engine without knowing its type.
std::unique_ptr<CQuorServerExSIP> MakeRecordingEngine()
{
    return std::make_unique<RecordingEngine>();
}

// Gives each test a fresh manager, engine and set of parts, with helpers that bring sessions into
// a known state. The parts belong to the fixture; the manager gets raw pointers to them.
class CallSessions : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The factory must be in place before Create, because the engine comes into being with the
        // manager. The old factory is kept so that TearDown can put it back.
        m_previous = CQuorTeleServerRoot::SetEngineFactory(&MakeRecordingEngine);
        m = CQuorTeleCallSessionSIP::Create();
        // The cast holds because the factory installed above makes nothing but RecordingEngine
        // objects.
        engine = static_cast<RecordingEngine*>(CQuorTeleServerRoot::GetEngine());
        ASSERT_NE(engine, nullptr);
        for (int i = 0; i < kCallSessionPartCount; ++i) {
            parts[i] = std::make_unique<RecordingPart>(i, log);
            m->SetPart(i, parts[i].get());
        }
    }
    // The manager goes first, while the parts it points to are still alive; they die later with
    // the fixture. With the manager gone the engine must be gone too, and then the former factory
    // returns.
    void TearDown() override
    {
        CQuorTeleCallSessionSIP::Destroy();
        EXPECT_EQ(CQuorTeleServerRoot::GetEngine(), nullptr) << "the manager kept the engine alive";
        CQuorTeleServerRoot::SetEngineFactory(m_previous);
    }

    // An incoming call from a registered user, as the engine reports it.
    std::uint32_t Incoming(std::uint32_t callId)
    {
        // The engine has to know the call before the manager hears of it, as it would with a real
        // incoming call.
        engine->AddIncoming(callId);
        m->OnIncomingCallUser(callId, "alice", "Caller", "caller-id", "dial", "from", "to", "ua", "127.0.0.1", 5060,
                              0);
        // The session is looked up through its leg, so a call the manager did not take comes back
        // as kNoSessionId and not as a crash.
        const CCallSessionDataSIP* s = m->SessionOfLeg(callId);
        return s ? s->sessionId : kNoSessionId;
    }
    // An incoming leg 0 and a leg 1 dialled to a user by accept-by-dial.
    std::uint32_t BackToBack(std::uint32_t& a, std::uint32_t& b)
    {
        // The id is fixed, which is why expected engine calls name call 10. A test that needs
        // another call beside this one must pick a different id, such as 20 or 30.
        a = 10;
        const std::uint32_t s = Incoming(a);
        EXPECT_TRUE(m->AcceptCallSessionDial(s, "Name", "id", "200", 0, "bob", 30, parts[kPartCall].get()));
        // The id of the dialled leg is chosen by the engine, so it is read back from index 1 of
        // the session.
        std::uint32_t l0 = 0, l1 = 0;
        m->LegsOfSession(s, l0, l1);
        b = l1;
        return s;
    }
    // The server reports each closed call, including the ones closed while
    // reporting, in the order they were closed.
    void DeliverClosed()
    {
        // Handling one report can make the manager close further calls, which grows the list
        // during the loop. Indexing with a fresh size check picks those up, where a range-based
        // loop would be left with invalid iterators.
        for (std::size_t i = 0; i < engine->closed.size(); ++i)
            m->OnCallClosed(engine->closed[i]);
        engine->closed.clear();
    }
    // Matches by substring and keeps the log order. The search text must be exact enough:
    // "Connected" also finds "DialConnected", while ".Closed(" with its dot leaves out
    // "LegClosed(".
    std::vector<std::string> Of(const std::string& what) const
    {
        std::vector<std::string> out;
        for (const std::string& e : log)
            if (e.find(what) != std::string::npos)
                out.push_back(e);
        return out;
    }
    // Sessions, legs and owners are counted apart, so a leg or owner entry that outlives its
    // session shows up here.
    void ExpectEmpty()
    {
        EXPECT_EQ(m->GetSessionCount(), 0u);
        EXPECT_EQ(m->GetLegCount(), 0u);
        EXPECT_EQ(m->GetOwnerCount(), 0u);
    }

    RecordingEngine* engine = nullptr;
    CQuorTeleCallSessionSIP* m = nullptr;
    // Declared before the parts so that it is destroyed after them, as they hold a reference to
    // it.
    std::vector<std::string> log;
    std::unique_ptr<RecordingPart> parts[kCallSessionPartCount];

private:
    CQuorTeleServerRoot::EngineFactory m_previous = nullptr;
};

// ------------------------------------------------------------ session ids

TEST_F(CallSessions, IdsStepFromTheRandomStartAndNeverGiveZeroOrMinusOne)
{
    // Read before any session exists. The counter is stepped before use, so the first session gets
    // start + 1.
    const std::uint32_t start = m->GetNextSessionId();
    EXPECT_LT(start, 0x80000000u) << "a 31-bit start";
    EXPECT_EQ(Incoming(1), start + 1);

    struct WrapCase {
        const char* name;
        std::uint32_t counter;
        std::uint32_t expected;
    };
    // From 0xFFFFFFFE the next step gives -1 and the one after it 0; both are skipped and 1
    // results. From 0xFFFFFFFF the step wraps to 0, which is skipped as well. 0x80000000 is
    // negative when signed but still a valid id.
    const WrapCase cases[] = {
        {"after_minus_two", 0xFFFFFFFEu, 1},
        {"after_minus_one", 0xFFFFFFFFu, 1},
        {"through_the_sign_bit", 0x7FFFFFFFu, 0x80000000u},
    };
    // Call ids run from 101 and stay clear of call 1, whose session remains open for the last
    // check.
    std::uint32_t callId = 100;
    for (const WrapCase& c : cases) {
        SCOPED_TRACE(c.name);
        m->SetNextSessionId(c.counter);
        const std::uint32_t id = Incoming(++callId);
        EXPECT_EQ(id, c.expected);
        // The session has to be gone before the next round, because the first two cases both
        // expect id 1 and an id in use is passed over.
        m->CloseCallSessionLeg(id, 0, kCloseByApplication);
        DeliverClosed();
    }
    // An id still in use is passed over.
    m->SetNextSessionId(start);
    // The session of call 1 still holds start + 1, so the counter has to move on to start + 2.
    EXPECT_EQ(Incoming(200), start + 2);
}

// A refused attach returns kNoSessionId and a successful one returns the session's id. The final
// count of one session shows that no refusal left a half-made session behind.
TEST_F(CallSessions, AttachRefusesTakenCallsAndIndexes)
{
    const std::uint32_t s = Incoming(1);
    EXPECT_EQ(m->AttachLeg(kNoSessionId, 0, 1), kNoSessionId) << "a call in a session";
    EXPECT_EQ(m->AttachLeg(kNoSessionId, 0, kNoCallId), kNoSessionId) << "call id -1";
    EXPECT_EQ(m->AttachLeg(s, 0, 2), kNoSessionId) << "an occupied index";
    EXPECT_EQ(m->AttachLeg(s + 77, 1, 2), kNoSessionId) << "an unknown session";
    EXPECT_EQ(m->AttachLeg(s, 1, 2), s);
    EXPECT_EQ(m->IndexOfLeg(2), 1);
    EXPECT_EQ(m->OtherLeg(2), 1u);
    // With indexes 0 and 1 taken there is no free leg, and -1 says so: a session holds two legs at
    // most.
    EXPECT_EQ(m->FirstFreeLeg(s), -1);
    EXPECT_EQ(m->GetSessionCount(), 1u);
}

// --------------------------------------------------------- the close machine

enum class Setup { Incoming, BackToBack, Dialled };
// The ending A or B tells which leg the step acts on: A is the call at index 0 and B the one at
// index 1. A row may use just the legs its setup creates, since the other id stays kNoCallId.
enum class Step {
    HangupA, HangupB, CancelA, FailB486, DialTimeoutB, TimeoutA, ErrorA, ErrorB, AudioLostB,
    RelayOff, CloseFails, CloseByApp, CloseByAppAgain, ClosedAOnly, Deliver, Reject, Status302, Status486,
};

// One row of the close table: how the session is set up, the steps played in order, and the reason
// its Closed event must carry.
struct CloseCase {
    const char* name;
    Setup setup;
    std::vector<Step> steps;
    std::int32_t reason;
};

// The first cause of a close decides the reason: after a hang-up of leg 0, a timeout, error or
// failure of the awaited leg still ends in kCloseHangup. A failure with the relay off starts no
// close, so the later cancel gives the reason there. Rows without a Deliver step must have nothing
// left that depends on one, apart from the late reports delivered after the last step.
const CloseCase kCloseCases[] = {
    {"hangup_single_leg", Setup::Incoming, {Step::HangupA, Step::Deliver}, kCloseHangup},
    {"hangup_leg0_of_two", Setup::BackToBack, {Step::HangupA, Step::Deliver}, kCloseHangup},
    {"hangup_leg1_of_two", Setup::BackToBack, {Step::HangupB, Step::Deliver}, kCloseHangup},
    {"cancel_single_leg", Setup::Incoming, {Step::CancelA, Step::Deliver}, kCloseCancelled},
    // Our CANCEL of the dialled leg ends it with 487 before its close report.
    {"cancel_while_dialling", Setup::BackToBack, {Step::CancelA, Step::FailB486, Step::Deliver}, kCloseCancelled},
    {"failure_relayed", Setup::BackToBack, {Step::FailB486}, kCloseFailed},
    {"failure_not_relayed_then_cancel", Setup::BackToBack,
     {Step::RelayOff, Step::FailB486, Step::CancelA, Step::Deliver}, kCloseCancelled},
    {"dialled_leg_fails", Setup::Dialled, {Step::FailB486}, kCloseFailed},
    {"dialled_leg_times_out", Setup::Dialled, {Step::DialTimeoutB}, kCloseTimeout},
    {"incoming_leg_times_out", Setup::Incoming, {Step::TimeoutA}, kCloseTimeout},
    {"audio_lost", Setup::BackToBack, {Step::AudioLostB, Step::Deliver}, kCloseAudioLost},
    {"awaited_leg_times_out", Setup::BackToBack, {Step::HangupA, Step::DialTimeoutB, Step::Deliver}, kCloseHangup},
    {"awaited_leg_reports_error", Setup::BackToBack, {Step::HangupA, Step::ErrorB, Step::Deliver}, kCloseHangup},
    {"awaited_leg_fails", Setup::BackToBack, {Step::HangupA, Step::FailB486, Step::Deliver}, kCloseHangup},
    {"second_awaited_leg_times_out", Setup::BackToBack,
     {Step::HangupB, Step::ClosedAOnly, Step::DialTimeoutB}, kCloseHangup},
    {"error_on_single_leg", Setup::Incoming, {Step::ErrorA}, kCloseFailed},
    {"close_refused_by_engine", Setup::Incoming, {Step::CloseFails, Step::HangupA}, kCloseHangup},
    {"close_refused_on_two_legs", Setup::BackToBack, {Step::CloseFails, Step::HangupA}, kCloseHangup},
    {"second_close_refused", Setup::BackToBack, {Step::CloseByApp, Step::CloseByAppAgain, Step::Deliver},
     kCloseByApplication},
    {"closed_report_of_the_other_leg_first", Setup::BackToBack,
     {Step::HangupA, Step::ClosedAOnly, Step::Deliver}, kCloseHangup},
    {"rejected", Setup::Incoming, {Step::Reject, Step::Deliver}, kCloseRejected},
    {"status_3xx_ends_call", Setup::Incoming, {Step::Status302}, kCloseStatus3xx},
    {"status_final_ends_call", Setup::Incoming, {Step::Status486}, kCloseStatusFinal},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CloseCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const CloseCase& c, std::ostream* os)
{
    *os << c.name;
}

class CloseMachine : public CallSessions, public ::testing::WithParamInterface<CloseCase> {};

// Plays one row and then checks what holds for any way of closing: one Closed event with the right
// reason, one Closing event for each part, empty maps, and no leg left up.
TEST_P(CloseMachine, EndsInOneClosedEventAndEmptyMaps)
{
    const CloseCase& c = GetParam();
    // Legs that the setup does not create keep kNoCallId, which is how the leg check at the end
    // knows to skip them.
    std::uint32_t a = kNoCallId, b = kNoCallId, s = kNoSessionId;
    if (c.setup == Setup::Incoming) {
        a = 10;
        s = Incoming(a);
    } else if (c.setup == Setup::BackToBack) {
        s = BackToBack(a, b);
    } else {
        // A session we dial has its leg at index 1 and nothing at index 0, so the call id is read
        // into b.
        s = m->DialCallSession("Name", "id", "300", 1, "line1", 30, parts[kPartCall].get());
        std::uint32_t l0 = 0;
        m->LegsOfSession(s, l0, b);
    }
    ASSERT_NE(s, kNoSessionId);
    for (Step step : c.steps) {
        switch (step) {
        case Step::HangupA: m->OnCallHangup(a); break;
        case Step::HangupB: m->OnCallHangup(b); break;
        case Step::CancelA: m->OnCallCancelled(a); break;
        case Step::FailB486: m->OnCallFailed(b, 486, "Busy Here", ""); break;
        case Step::DialTimeoutB: m->OnDialCallTimeout(b); break;
        case Step::TimeoutA: m->OnCallTimeout(a); break;
        case Step::ErrorA: m->OnCallSessionErrorLog(a, 261, "mismatch"); break;
        case Step::ErrorB: m->OnCallSessionErrorLog(b, 261, "mismatch"); break;
        case Step::AudioLostB: m->OnCallAudioLost(b); break;
        case Step::RelayOff: m->SetRelayDisabled(s, true); break;
        // Makes the engine refuse CloseCall from here on. No closed report can then be waited for,
        // and the session still has to end on its own.
        case Step::CloseFails: engine->Fail("CloseCall", 222); break;
        case Step::CloseByApp: EXPECT_TRUE(m->CloseCallSessionLeg(s, 0, kCloseByApplication)); break;
        // The first close is still waiting for its report, so a second request is turned down with
        // 251 and must not disturb the close under way.
        case Step::CloseByAppAgain:
            EXPECT_FALSE(m->CloseCallSessionLeg(s, 0, kCloseByApplication));
            EXPECT_EQ(m->GetLastError(), 251);
            break;
        case Step::ClosedAOnly:
            // The server reports leg 0 closed; whatever else it owes comes later.
            engine->closed.erase(std::remove(engine->closed.begin(), engine->closed.end(), a), engine->closed.end());
            m->OnCallClosed(a);
            break;
        case Step::Deliver: DeliverClosed(); break;
        case Step::Reject: EXPECT_TRUE(m->RejectCallSession(s, 486, "Busy Here")); break;
        case Step::Status302:
            engine->statusEndsCall = true;
            EXPECT_TRUE(m->CallSessionSendStatusResponse(s, 302, "Moved", "sip:x@127.0.0.1"));
            break;
        case Step::Status486:
            engine->statusEndsCall = true;
            EXPECT_TRUE(m->CallSessionSendStatusResponse(s, 486, "Busy Here", ""));
            break;
        }
    }
    DeliverClosed();  // late reports of calls already out of their session change nothing
    const std::vector<std::string> closed = Of(".Closed(");
    // An ASSERT is needed here because the next checks read the first element.
    ASSERT_EQ(closed.size(), 1u) << ::testing::PrintToString(log);
    EXPECT_EQ(closed[0].substr(0, 3), "P5.") << "only the session-level part hears the close";
    // The comma in front and the bracket behind pin the match to the whole last argument, so
    // reason 3 does not match an entry ending in 13.
    EXPECT_NE(closed[0].find("," + std::to_string(c.reason) + ")"), std::string::npos) << closed[0];
    // Closing goes to every part, in contrast to Closed, which goes to one.
    EXPECT_EQ(Of(".Closing(").size(), static_cast<std::size_t>(kCallSessionPartCount));
    ExpectEmpty();
    // Every leg that was in the session was closed through the engine or
    // ended by its final answer; none was left up.
    for (std::uint32_t leg : {a, b}) {
        // Just the first step is looked at, so a row that uses CloseFails must put it first to be
        // exempt from this check. It also means a row may not have an empty step list.
        if (leg != kNoCallId && c.steps.front() != Step::CloseFails) {
            EXPECT_FALSE(engine->CallsOf("CloseCall(" + std::to_string(leg) + ")").empty()) << "leg " << leg;
        }
    }
}

// The row name becomes part of the test name, so it has to be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, CloseMachine, ::testing::ValuesIn(kCloseCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(CallSessions, RelayedFailureReachesTheCallerWithItsReason)
{
    std::uint32_t a, b;
    BackToBack(a, b);
    // The dialled leg is busy while the caller still waits, so the same code and text go out on
    // call 10. The dial owner, part 0, also gets its Failed event, once.
    m->OnCallFailed(b, 486, "Busy Here", "");
    EXPECT_EQ(engine->CallsOf("SendStatusResponse("),
              std::vector<std::string>{"SendStatusResponse(10,486,Busy Here,,false)"});
    EXPECT_EQ(Of("P0.Failed").size(), 1u);
}

TEST_F(CallSessions, FailureWithRelayOffLeavesTheCallerUp)
{
    std::uint32_t a, b;
    const std::uint32_t s = BackToBack(a, b);
    // With the relay off, the failed leg leaves the session but the caller is neither answered nor
    // closed, so the application can still decide what to do with call 10.
    m->SetRelayDisabled(s, true);
    m->OnCallFailed(b, 486, "Busy Here", "");
    EXPECT_TRUE(engine->CallsOf("SendStatusResponse(").empty());
    EXPECT_EQ(m->SessionOfLeg(a)->sessionId, s);
    EXPECT_EQ(m->GetLegCount(), 1u);
    EXPECT_TRUE(Of(".Closed(").empty());
}

TEST_F(CallSessions, ProgressIsRelayedToTheWaitingCaller)
{
    std::uint32_t a, b;
    BackToBack(a, b);
    // Progress of the dialled leg takes the same way as a failure: the code and text are sent on
    // to the waiting caller.
    m->OnCallConnecting(b, 180, "Ringing");
    EXPECT_EQ(engine->CallsOf("SendStatusResponse("),
              std::vector<std::string>{"SendStatusResponse(10,180,Ringing,,false)"});
    EXPECT_EQ(Of("Connecting").size(), 1u) << "to the dial owner only";
}

// ------------------------------------------------------------- operations

TEST_F(CallSessions, AcceptErrors)
{
    // The three refusals carry different codes: 272 for an unknown session, 273 for one we
    // dialled, which has no incoming leg to accept, and 274 for one already accepted.
    EXPECT_FALSE(m->AcceptCallSession(12345, "", parts[0].get()));
    EXPECT_EQ(m->GetLastError(), 272);

    const std::uint32_t dialled = m->DialCallSession("Name", "id", "300", 1, "line1", 30, parts[0].get());
    EXPECT_FALSE(m->AcceptCallSession(dialled, "", parts[0].get()));
    EXPECT_EQ(m->GetLastError(), 273);

    const std::uint32_t s = Incoming(10);
    EXPECT_TRUE(m->AcceptCallSession(s, "pipe", parts[0].get()));
    EXPECT_EQ(engine->CallsOf("AcceptCall(").back(), "AcceptCall(10,30,pipe)");
    EXPECT_EQ(m->AcceptOwner(10), parts[0].get());
    EXPECT_FALSE(m->AcceptCallSession(s, "pipe", parts[0].get()));
    EXPECT_EQ(m->GetLastError(), 274);

    const std::uint32_t t = Incoming(11);
    // When the engine refuses, its own error is passed on and no accept owner may remain, since no
    // result will come for it.
    engine->Fail("AcceptCall", 234);
    EXPECT_FALSE(m->AcceptCallSession(t, "", parts[0].get()));
    EXPECT_EQ(m->GetLastError(), 234) << "the engine's error";
    EXPECT_EQ(m->AcceptOwner(11), nullptr);
}

TEST_F(CallSessions, DialledSessionHasItsLegAtIndexOne)
{
    // An unsupported peer kind is refused before the engine is asked; kind 0 dials a user and kind
    // 1 a line.
    EXPECT_EQ(m->DialCallSession("Name", "id", "300", 2, "x", 30, parts[0].get()), kNoSessionId);
    EXPECT_TRUE(engine->CallsOf("Dial").empty()) << "peer kind 2 dials nothing";

    const std::uint32_t s = m->DialCallSession("Name", "id", "300", 1, "line1", 45, parts[0].get());
    ASSERT_NE(s, kNoSessionId);
    EXPECT_EQ(engine->CallsOf("DialCallLine(").back(), "DialCallLine(line1,Name,id,,300,45)");
    std::uint32_t l0 = 0, l1 = 0;
    ASSERT_TRUE(m->LegsOfSession(s, l0, l1));
    EXPECT_EQ(l0, kNoCallId);
    EXPECT_NE(l1, kNoCallId);
    EXPECT_EQ(m->FindSession(s)->timeout, 45u);
    // In the expected entry the first 1 is the leg index and the second the peer kind. The start
    // of a session is told to every part.
    EXPECT_EQ(Of("Start(out," + std::to_string(static_cast<std::int32_t>(s)) + ",1,1,line1)").size(),
              static_cast<std::size_t>(kCallSessionPartCount));
    std::int32_t kind = -1;
    CQuorString name;
    EXPECT_TRUE(m->GetCallPeer(s, 1, kind, name));
    EXPECT_EQ(kind, 1);
    EXPECT_STREQ(name, "line1");

    // A status response answers a waiting caller, and a dialled session has none at index 0.
    EXPECT_FALSE(m->CallSessionSendStatusResponse(s, 180, "Ringing", ""));
    EXPECT_EQ(m->GetLastError(), 253);

    m->DialCallSession("Name", "id", "300", 0, "bob", 30, parts[0].get());
    // There is no caller behind a plain dial, so the fields for one stay empty here.
    // Accept-by-dial fills them, as the next test shows.
    EXPECT_EQ(engine->CallsOf("DialCallUser(").back(), "DialCallUser(bob,,,Name,id,,,300,30)");

    engine->Fail("DialCallLine", 226);
    EXPECT_EQ(m->DialCallSession("Name", "id", "300", 1, "gone", 30, parts[0].get()), kNoSessionId);
    EXPECT_EQ(m->GetLastError(), 226);
}

TEST_F(CallSessions, AcceptByDialUsesTheCallersOfferAndData)
{
    std::uint32_t a, b;
    const std::uint32_t s = BackToBack(a, b);
    // The given name and id come second and third, and the caller's own name, id and codec list
    // follow. The callee is thus offered what the caller can take.
    EXPECT_EQ(engine->CallsOf("DialCallUser(").back(),
              "DialCallUser(bob,Name,id,Caller,caller-id,peer,GetCallCodecListRemote:list,200,30)");
    EXPECT_EQ(m->IndexOfLeg(b), 1);
    EXPECT_EQ(m->DialOwner(b), parts[kPartCall].get());
    // Both legs are in use by now, so a third party cannot be dialled into the session.
    EXPECT_FALSE(m->AcceptCallSessionDial(s, "N", "i", "201", 0, "carol", 30, parts[0].get()));
    EXPECT_EQ(m->GetLastError(), 252) << "no free leg";
    EXPECT_FALSE(m->AcceptCallSessionDial(s, "N", "i", "201", 5, "carol", 30, parts[0].get()));

    // The dialled leg answers while the caller waits: the owner hears which
    // leg is still to be connected, then accepts it with the callee's codecs.
    engine->CallInfo().SetConnected(b, true);
    // The call info is marked connected before the event arrives, so that the manager finds leg 1
    // up when the accept below asks for its codecs.
    m->OnDialCallConnected(b);
    // The index reported is 0, the caller still to be accepted, and not 1, the leg that answered.
    EXPECT_EQ(Of("DialConnected"), std::vector<std::string>{"P0.DialConnected(" +
                                                            std::to_string(static_cast<std::int32_t>(s)) + ",0)"});
    EXPECT_TRUE(m->AcceptCallSession(s, "", parts[0].get()));
    EXPECT_EQ(engine->CallsOf("AcceptCall(").back(), "AcceptCall(10,GetCallCodecListRemote:list,30,)");
}

TEST_F(CallSessions, DialFailureLeavesNoCallOutsideASession)
{
    const std::uint32_t s = Incoming(10);
    engine->Fail("DialCallUser", 233);
    EXPECT_FALSE(m->AcceptCallSessionDial(s, "N", "i", "200", 0, "bob", 30, parts[0].get()));
    EXPECT_EQ(m->GetLastError(), 233) << "the engine's error";
    // One leg remains, the caller's: the failed dial neither added a leg nor took the session
    // down.
    EXPECT_EQ(m->GetLegCount(), 1u);
    engine->Succeed("DialCallUser");

    // A dialled call that cannot join the session is closed at once.
    engine->nextId = 10;
    // The engine is made to hand out id 10 again, which already belongs to the open session. The
    // new call cannot be attached, so the dial fails with 254 and the call is closed.
    EXPECT_EQ(m->DialCallSession("N", "i", "200", 0, "bob", 30, parts[0].get()), kNoSessionId);
    EXPECT_EQ(m->GetLastError(), 254);
    EXPECT_EQ(engine->CallsOf("CloseCall("), std::vector<std::string>{"CloseCall(10)"});
}

TEST_F(CallSessions, LegEventsOfCallsInNoSession)
{
    // These four events are dropped without an entry when the call belongs to no session.
    m->OnCallHangup(77);
    m->OnCallConnecting(77, 180, "Ringing");
    m->OnCallFailed(77, 486, "Busy", "");
    m->OnCallSessionErrorLog(77, 261, "x");
    EXPECT_TRUE(log.empty()) << ::testing::PrintToString(log);
    // Cancel and remote hold are still passed on, to parts 0 and 2, with -1 for both session and
    // leg. A part that handles them must expect those values.
    m->OnCallCancelled(77);
    m->OnRemoteHoldCall(77);
    EXPECT_EQ(log, (std::vector<std::string>{"P0.Cancelled(-1,-1)", "P2.RemoteHold(-1,-1)"}));
    EXPECT_TRUE(engine->CallsOf("CloseCall").empty());
}

// The server posts a REFER's answer on its message queue and the phone's
// hang-up on its direct one, so the answer can come after the session
// closed: it still names the session and leg the call was in, until the
// server forgets the call.
TEST_F(CallSessions, AnswersThatComeAfterTheSessionClosedStillNameIt)
{
    std::uint32_t a, b;
    const std::uint32_t s = BackToBack(a, b);
    const std::string id = std::to_string(static_cast<std::int32_t>(s));
    m->OnCallHangup(a);
    DeliverClosed();
    // A repeated closed report for a call that has already left its session must do no harm.
    m->OnCallClosed(a);
    ASSERT_EQ(m->GetSessionCount(), 0u) << ::testing::PrintToString(log);
    log.clear();
    m->OnSendReqTransferCallAccepted(a);
    m->OnSendReqTransferCallAccepted(b);
    EXPECT_EQ(log, (std::vector<std::string>{"P4.ReferAccepted(" + id + ",0)", "P4.ReferAccepted(" + id + ",1)"}));
    log.clear();
    // Once the engine's call info is removed, the link from call to session is lost and the late
    // answer arrives with -1 for both.
    engine->CallInfo().RemoveCallInfo(a);
    m->OnSendReqTransferCallAccepted(a);
    EXPECT_EQ(log, (std::vector<std::string>{"P4.ReferAccepted(-1,-1)"}));
}

TEST_F(CallSessions, ReferOnASingleLegSessionRaisesNothingAndIsRefusedAtOnce)
{
    // Id 30 keeps this call apart from call 10, which BackToBack creates further down.
    Incoming(30);
    m->OnRecvReqTransferCallBlind(30, "alice", "carol", "<sip:carol@x>");
    EXPECT_TRUE(Of("Blind").empty());
    // No part hears of it, so no one would ever answer: 403 now.
    EXPECT_EQ(engine->CallsOf("RejectTransferCall("), std::vector<std::string>{"RejectTransferCall(30)"});
    m->OnRecvReqTransferCallBlind(77, "alice", "carol", "<sip:carol@x>");
    EXPECT_EQ(engine->CallsOf("RejectTransferCall(").back(), "RejectTransferCall(77)") << "a leg in no session";

    std::uint32_t a, b;
    const std::uint32_t s = BackToBack(a, b);
    // Clears the two refusals recorded above, so that the last check sees just what this REFER
    // causes.
    engine->calls.clear();
    m->OnRecvReqTransferCallBlind(a, "alice", "carol", "<sip:carol@x>");
    // The party of the dialled leg is its called party: the user dialled.
    EXPECT_EQ(Of("Blind"), std::vector<std::string>{"P4.Blind(" + std::to_string(static_cast<std::int32_t>(s)) +
                                                    ",0,alice,bob,carol)"});
    EXPECT_TRUE(engine->CallsOf("RejectTransferCall(").empty()) << "the transfer part answers this one";
}

// A REFER with Replaces reaches the transfer part only when both sessions
// and all three parties are known; otherwise it is refused at once.
TEST_F(CallSessions, ConsultReferThatReachesNoPartIsRefusedAtOnce)
{
    // Two sessions of two legs and one of a single leg give the table below a partner for each
    // kind of refusal.
    std::uint32_t a0, a1;
    BackToBack(a0, a1);
    const std::uint32_t b0 = 20;
    const std::uint32_t sb = Incoming(b0);
    ASSERT_TRUE(m->AcceptCallSessionDial(sb, "N", "i", "300", 1, "line1", 30, parts[0].get()));
    const std::uint32_t single = 40;
    Incoming(single);
    // The leg is the one that receives the REFER, and replaced is the call its Replaces points to.
    // Each case ends either in one event or in one refusal, never both.
    struct Case {
        const char* name;
        std::uint32_t leg, replaced;
        bool raised;
    };
    const Case cases[] = {
        {"replaces names no leg", a0, kNoCallId, false},
        {"replaced leg in no session", a0, 99, false},
        {"replaced leg alone in its session", a0, single, false},
        {"REFER on a single-leg session", single, a1, false},
        {"both sessions of two legs", a0, b0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine->calls.clear();
        log.clear();
        m->OnRecvReqTransferCallConsult(c.leg, c.replaced);
        EXPECT_EQ(Of("Consult").size(), c.raised ? 1u : 0u);
        // The refusal goes to the leg that sent the REFER, not to the leg it wanted replaced.
        EXPECT_EQ(engine->CallsOf("RejectTransferCall("),
                  c.raised ? std::vector<std::string>{}
                           : std::vector<std::string>{"RejectTransferCall(" + std::to_string(c.leg) + ")"});
    }
}

TEST_F(CallSessions, AttendedTransferJoinsTheRemainingParties)
{
    std::uint32_t a0, a1;
    const std::uint32_t sa = BackToBack(a0, a1);
    const std::uint32_t b0 = 20;
    const std::uint32_t sb = Incoming(b0);
    ASSERT_TRUE(m->AcceptCallSessionDial(sb, "N", "i", "300", 1, "line1", 30, parts[0].get()));
    std::uint32_t l0, b1;
    m->LegsOfSession(sb, l0, b1);
    log.clear();

    // Before this call sa holds calls 10 and a1, and sb holds 20 and b1. Afterwards b1 has taken
    // index 0 of sa beside a1, sb is gone, and calls 10 and 20 are closed. Only sb reports Closed,
    // and it does so without waiting for the engine's reports.
    ASSERT_TRUE(m->AcceptTransferCallConsult(sa, sb, 0, 1));
    EXPECT_EQ(engine->CallsOf("AcceptTransferCall("), std::vector<std::string>{"AcceptTransferCall(10)"});
    std::uint32_t x0, x1;
    ASSERT_TRUE(m->LegsOfSession(sa, x0, x1));
    EXPECT_EQ(x0, b1);
    EXPECT_EQ(x1, a1);
    EXPECT_EQ(m->FindSession(sb), nullptr);
    EXPECT_EQ(Of(".Closed("), std::vector<std::string>{"P5.Closed(" + std::to_string(static_cast<std::int32_t>(sb)) +
                                                       ",0,3)"});
    EXPECT_FALSE(engine->CallsOf("CloseCall(10)").empty());
    EXPECT_FALSE(engine->CallsOf("CloseCall(20)").empty());

    // The second session no longer exists, so the same transfer cannot be made twice.
    EXPECT_FALSE(m->AcceptTransferCallConsult(sa, sb, 0, 1));
    EXPECT_EQ(m->GetLastError(), 251);
}

TEST_F(CallSessions, OwnersReceiveTheirLegsResults)
{
    const std::uint32_t s = Incoming(10);
    CQuorByteBuffer none;
    // A leg index of -1 is accepted in place of a real one and reaches call 10, the one leg there
    // is.
    EXPECT_TRUE(m->PlayWave(s, -1, 5, true, 0, parts[kPartPlayCall].get()));
    EXPECT_TRUE(m->StartRecordCall(s, 0, "", 1, parts[kPartRecordCall].get()));
    // The wave id comes first and the call id second. The result goes to the part that was given
    // as owner when the wave was started, not to all parts.
    m->OnPlayWaveDone(5, 10);
    m->OnRecordedWave(10, CQuorDataBlock());
    m->OnCallConnected(10);
    EXPECT_EQ(Of("PlayDone").size(), 1u);
    EXPECT_EQ(Of("PlayDone")[0].substr(0, 3), "P6.");
    EXPECT_TRUE(Of("Connected").empty()) << "no accept owner yet";

    // An empty leg gives 251 and an unknown session 253 when playing a wave. The codes differ
    // between operations: for the codec query below they are 211 and 222.
    EXPECT_FALSE(m->PlayWave(s, 1, 5, true, 0, parts[0].get()));
    EXPECT_EQ(m->GetLastError(), 251);
    EXPECT_FALSE(m->PlayWave(s + 9, -1, 5, true, 0, parts[0].get()));
    EXPECT_EQ(m->GetLastError(), 253);
    // Stopping the wave also drops its owner, so a late result has nobody to go to.
    EXPECT_TRUE(m->StopWave(s, -1, 5));
    EXPECT_EQ(m->PlaybackOwner(10), nullptr);

    EXPECT_EQ(m->GetCallCodec(s, 1, true), -1);
    EXPECT_EQ(m->GetLastError(), 211);
    EXPECT_EQ(m->GetCallCodec(s + 9, 0, true), -1);
    EXPECT_EQ(m->GetLastError(), 222);
    // For digits an empty leg gives 253, the code that playing a wave uses for an unknown session.
    EXPECT_FALSE(m->SendDigitDTMF(s, 1, 0, 1));
    EXPECT_EQ(m->GetLastError(), 253);
    EXPECT_TRUE(m->SendDigitDTMF(s, -1, 0, 1));
    // The names cross over here: the manager's MuteCallServerREC sets a media option, while
    // PauseRecordCall is what reaches the engine's MuteCallServerREC.
    EXPECT_TRUE(m->MuteCallServerREC(s, 0, 2));
    EXPECT_EQ(engine->CallsOf("SetCallMediaOption("), std::vector<std::string>{"SetCallMediaOption(10,2)"});
    EXPECT_TRUE(m->PauseRecordCall(s, 0, true));
    EXPECT_EQ(engine->CallsOf("MuteCallServerREC("), std::vector<std::string>{"MuteCallServerREC(true,10)"});
}

// ------------------------------------------------- one manager per thread

TEST(CallSessionManager, EachThreadHasItsOwn)
{
    // This test works without the fixture, so it has to install the factory, destroy the manager
    // and restore the factory by itself.
    auto previous = CQuorTeleServerRoot::SetEngineFactory(&MakeRecordingEngine);
    CQuorTeleCallSessionSIP* mine = CQuorTeleCallSessionSIP::Create();
    EXPECT_EQ(CQuorTeleCallSessionSIP::Create(), mine) << "the thread keeps one";
    CQuorServerExSIP* myEngine = CQuorTeleServerRoot::GetEngine();
    bool otherHadNone = false;
    bool otherSeparate = false;
    // The thread just fills two flags, which are read after join, so the results need no lock and
    // the expectations run on the test's own thread.
    std::thread other([&] {
        // Checked before the thread sets anything up: the manager and engine of the first thread
        // must not be visible here.
        otherHadNone = CQuorTeleCallSessionSIP::Get() == nullptr && CQuorTeleServerRoot::GetEngine() == nullptr;
        CQuorTeleServerRoot::SetEngineFactory(&MakeRecordingEngine);
        CQuorTeleCallSessionSIP* theirs = CQuorTeleCallSessionSIP::Create();
        otherSeparate = theirs != mine && CQuorTeleServerRoot::GetEngine() != myEngine;
        CQuorTeleCallSessionSIP::Destroy();
    });
    other.join();
    EXPECT_TRUE(otherHadNone);
    EXPECT_TRUE(otherSeparate);
    EXPECT_EQ(CQuorTeleCallSessionSIP::Get(), mine) << "the other thread's teardown left ours";
    CQuorTeleCallSessionSIP::Destroy();
    EXPECT_EQ(CQuorTeleCallSessionSIP::Get(), nullptr);
    CQuorTeleServerRoot::SetEngineFactory(previous);
}

}  // namespace
