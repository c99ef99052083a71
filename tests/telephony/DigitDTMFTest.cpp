// The DTMF part: detection switched through the call-session manager,
// digits reported one by one or collected by inter-digit timers, the relay
// to the other leg, and what stopping leaves behind. The timers run on a
// clock the test moves by hand; one test runs the real window timers of two
// threads side by side, as two component objects do.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/MessageWindow.h"
#include "telephony/CQuorTeleCallSessionSIP.h"
#include "telephony/CQuorTeleDigitDTMF.h"
#include "tests/telephony/RecordingEngine.h"

namespace {

using namespace std::chrono_literals;
using quor_test::RecordingEngine;

// The far side of leg 1 took no telephone-event: RFC 2833 sends to it fail
// as the server fails them.
class DtmfEngine : public RecordingEngine {
public:
    // Call id whose RFC 2833 sends are refused. The default 0xFFFFFFFF stands for no call, so
    // until a test sets it BoolAnswer grants everything.
    std::uint32_t noRfc2833Call = 0xFFFFFFFFu;

protected:
    // Decides by reading calls.back(), so the request must already be recorded when its answer is
    // asked for. With noRfc2833Call at 1000, "SendDigitDTMF(0,1000,8)" fails with error 236, while
    // "SendDigitDTMF(1,1000,8)" passes because its first argument differs.
    bool BoolAnswer(const std::string& name) override
    {
        if (name == "SendDigitDTMF" && noRfc2833Call != 0xFFFFFFFFu &&
            calls.back() == "SendDigitDTMF(0," + std::to_string(noRfc2833Call) + "," + LastDigit() + ")") {
            SetLastError(236);
            return false;
        }
        return true;
    }

private:
    std::string LastDigit() const
    {
        // Cuts out what stands between the last comma and the closing bracket. In
        // "SendDigitDTMF(0,1000,8)" the comma is at 20 and the size is 23, so one character from
        // 21 is taken: "8".
        const std::string& c = calls.back();
        return c.substr(c.rfind(',') + 1, c.size() - c.rfind(',') - 2);
    }
};

// Must return a DtmfEngine, because the tests cast the result of GetEngine() to that type without
// a check.
std::unique_ptr<CQuorServerExSIP> MakeDtmfEngine() { return std::make_unique<DtmfEngine>(); }

// The part with its window timers on the test's clock: Advance moves the
// clock and fires every tick that falls due, in time order.
class HandDigitDTMF : public CQuorTeleDigitDTMF {
public:
    // A repeating timer: period is in milliseconds, due is the absolute time of its next tick on
    // the hand clock.
    struct Timer {
        int period;
        std::uint64_t due;
    };
    std::map<unsigned int, Timer> timers;
    std::uint64_t now = 0;
    // When set, StartWindowTimer fails as if the system had no timer to give.
    bool refuseTimers = false;
    std::vector<std::string> reports;

    // Searches the timers afresh for each tick, since handling one may add or remove timers. On
    // equal due times the lower id goes first, because the map is ordered and the comparison is
    // strict. Periods must be positive: a zero period would keep the same timer due and the loop
    // would not end.
    void Advance(std::uint64_t ms)
    {
        const std::uint64_t end = now + ms;
        for (;;) {
            auto next = timers.end();
            for (auto it = timers.begin(); it != timers.end(); ++it)
                if (it->second.due <= end && (next == timers.end() || it->second.due < next->second.due))
                    next = it;
            if (next == timers.end())
                break;
            // The clock stands at the due time during the tick, so a report made there carries
            // that time and not the end of the step.
            now = next->second.due;
            // Has to come before the tick: the handler may kill this very timer, which erases the
            // entry and leaves the iterator invalid.
            next->second.due += static_cast<std::uint64_t>(next->second.period);
            OnTimerTick(next->first);
        }
        now = end;
    }
    // Writes one line per report, in the same form as the fixture's Report: session 5, leg 0,
    // digits 123, type 0 at 3000 gives "5/0 123 t0 @3000". The two must change together.
    void EvtDetectedDigitDTMF(std::uint32_t sessionId, std::int32_t leg, const char* digits,
                              std::int32_t type) override
    {
        reports.push_back(std::to_string(static_cast<std::int32_t>(sessionId)) + "/" + std::to_string(leg) + " " +
                          digits + " t" + std::to_string(type) + " @" + std::to_string(now));
    }

protected:
    bool StartWindowTimer(unsigned int id, int ms) override
    {
        if (refuseTimers)
            return false;
        // Starting an id that is already running replaces its entry, so its first tick is again a
        // full period away.
        timers[id] = {ms, now + static_cast<std::uint64_t>(ms)};
        return true;
    }
    void KillWindowTimer(unsigned int id) override { timers.erase(id); }
};

class DigitDTMF : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The factory goes in before the part is built, so that the engine fetched below is a
        // DtmfEngine and the static_cast holds.
        m_previous = CQuorTeleServerRoot::SetEngineFactory(&MakeDtmfEngine);
        part = std::make_unique<HandDigitDTMF>();
        m = CQuorTeleCallSessionSIP::Get();
        ASSERT_NE(m, nullptr);
        engine = static_cast<DtmfEngine*>(CQuorTeleServerRoot::GetEngine());
        ASSERT_NE(engine, nullptr);
        session = Incoming(10);
    }
    void TearDown() override
    {
        // The part goes first because the manager lives only as long as it does; after this the
        // raw pointer m must not be used.
        part.reset();
        EXPECT_EQ(CQuorTeleCallSessionSIP::Get(), nullptr) << "the part takes the manager down";
        CQuorTeleServerRoot::SetEngineFactory(m_previous);
    }

    // Makes the call known to the engine, then raises the manager's incoming-call event and looks
    // up the session by its leg. Gives kNoSessionId if the manager made no session.
    std::uint32_t Incoming(std::uint32_t callId)
    {
        engine->AddIncoming(callId);
        m->OnIncomingCallUser(callId, "alice", "Caller", "caller-id", "dial", "from", "to", "ua", "127.0.0.1", 5060,
                              0);
        const CCallSessionDataSIP* s = m->SessionOfLeg(callId);
        return s ? s->sessionId : kNoSessionId;
    }
    // A digit as the server reports it for call 10 (leg 0).
    void Digit(int digit, int type = 0, bool enabled = true, std::uint32_t callId = 10)
    {
        m->OnDetectedDigitDTMF(callId, digit, type, enabled);
    }
    std::string Report(const char* digits, int type, std::uint64_t at, int leg = 0) const
    {
        return std::to_string(static_cast<std::int32_t>(session)) + "/" + std::to_string(leg) + " " + digits +
               " t" + std::to_string(type) + " @" + std::to_string(at);
    }
    // Clears the whole call record, not just the matching entries, so a second query with another
    // prefix would find nothing from before.
    std::vector<std::string> TakeCalls(const std::string& prefix)
    {
        auto out = engine->CallsOf(prefix);
        engine->calls.clear();
        return out;
    }

    // The fixture owns only the part; the manager and engine pointers are borrowed.
    std::unique_ptr<HandDigitDTMF> part;
    CQuorTeleCallSessionSIP* m = nullptr;
    DtmfEngine* engine = nullptr;
    std::uint32_t session = kNoSessionId;

private:
    CQuorTeleServerRoot::EngineFactory m_previous = nullptr;
};

TEST_F(DigitDTMF, TheDetectionRequestsReachTheServerInOrder)
{
    // Switching on first sends a switch-off for the same type, so an enabled case expects two
    // requests and a disabled one just one. A timer is expected only when detection is switched on
    // with a timeout other than -1.
    struct Case {
        std::int32_t type;
        bool enable;
        std::int32_t timeout;
        std::vector<std::string> calls;
        std::size_t timers;
    } cases[] = {
        {0, true, -1, {"DetectDigitDTMF(0,10,false)", "DetectDigitDTMF(0,10,true)"}, 0},
        {1, true, 1000, {"DetectDigitDTMF(1,10,false)", "DetectDigitDTMF(1,10,true)"}, 1},
        {2, false, 1000, {"DetectDigitDTMF(2,10,false)"}, 0},
        {-1, false, -1, {"DetectDigitDTMF(-1,10,false)"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + (c.enable ? " on" : " off"));
        // Drops the timer left by the case before. Without this the type 1 timer would still be
        // counted in the type 2 case, which expects none.
        part->timers.clear();
        EXPECT_TRUE(part->DetectDigitDTMF(session, 0, c.type, c.enable, c.timeout));
        EXPECT_EQ(c.calls, TakeCalls("DetectDigitDTMF"));
        EXPECT_EQ(c.timers, part->timers.size());
    }
}

TEST_F(DigitDTMF, WithoutATimeoutEachDigitIsReportedAtOnce)
{
    ASSERT_TRUE(part->DetectDigitDTMF(session, 0, 0, true, -1));
    for (int d : {1, 10, 11, 12, 15, 16})
        Digit(d);
    Digit(17);                                   // no such digit
    Digit(-1);
    // Comparing the whole list also shows that 17 and -1 added no report.
    EXPECT_EQ((std::vector<std::string>{Report("1", 0, 0), Report("*", 0, 0), Report("#", 0, 0), Report("A", 0, 0),
                                        Report("D", 0, 0), Report("R", 0, 0)}),
              part->reports);
}

TEST_F(DigitDTMF, ThreeDigitsComeAsOneTextOneToTwoPeriodsAfterTheLast)
{
    ASSERT_TRUE(part->DetectDigitDTMF(session, 0, 0, true, 1000));
    ASSERT_EQ(1u, part->timers.size());
    EXPECT_EQ(1000, part->timers.begin()->second.period);
    // Ticks fall at 1000, 2000 and 3000 whatever the digits do; the digits arrive at 850, 950 and
    // 1050, on both sides of the first tick.
    part->Advance(850);
    Digit(1);
    part->Advance(100);
    Digit(2);
    part->Advance(100);                          // a tick at 1000 finds a fresh digit
    Digit(3);                                    // the third at 1050
    EXPECT_TRUE(part->reports.empty());
    // Moves the clock from 1050 to 3050. The report at 3000 comes 1950 ms after the last digit,
    // just under two periods.
    part->Advance(2000);
    // The tick at 2000 starts the idle period, the one at 3000 reports.
    EXPECT_EQ(std::vector<std::string>{Report("123", 0, 3000)}, part->reports);
    part->reports.clear();
    part->Advance(5000);
    EXPECT_TRUE(part->reports.empty()) << "the timer runs on, but nothing is pending";
    // Arrives at 8050, so the tick at 9000 starts the idle period and the one at 10000 reports.
    Digit(9);
    part->Advance(2000);
    EXPECT_EQ(std::vector<std::string>{Report("9", 0, 10000)}, part->reports);
}

TEST_F(DigitDTMF, ShortTimeoutsBecomeHalfASecond)
{
    // -1 is left out here because it means no timer at all; other values below 500, even -7, are
    // raised to 500.
    for (std::int32_t t : {100, 0, 499, -7})
        ASSERT_TRUE(part->DetectDigitDTMF(session, 0, 2, true, t));
    ASSERT_EQ(1u, part->timers.size()) << "each start replaced the last";
    EXPECT_EQ(500, part->timers.begin()->second.period);
    ASSERT_TRUE(part->DetectDigitDTMF(session, 0, 2, true, 501));
    EXPECT_EQ(501, part->timers.begin()->second.period);
}

TEST_F(DigitDTMF, TypesCollectApartAndOnlyTimedTypesWait)
{
    ASSERT_TRUE(part->DetectDigitDTMF(session, 0, 1, true, 500));
    ASSERT_TRUE(part->DetectDigitDTMF(session, 0, 2, true, -1));
    Digit(4, 1);
    Digit(5, 2);                                 // no timer for in-band: at once
    Digit(6, 1);
    EXPECT_EQ(std::vector<std::string>{Report("5", 2, 0)}, part->reports);
    // The type 1 digits came at 0: the tick at 500 starts the idle period and the tick at 1000
    // reports both as "46".
    part->Advance(1000);
    EXPECT_EQ((std::vector<std::string>{Report("5", 2, 0), Report("46", 1, 1000)}), part->reports);
}

TEST_F(DigitDTMF, StoppingEveryTypeLeavesNoTimerAndNoDigit)
{
    for (std::int32_t type : {0, 1, 2, 3})
        ASSERT_TRUE(part->DetectDigitDTMF(session, 0, type, true, 1000));
    for (std::int32_t type : {0, 1, 2, 3})
        Digit(7, type);
    ASSERT_EQ(4u, part->GetPendingCount());
    engine->calls.clear();
    // Type -1 stops all types with a single server request, yet the part must clear its own timers
    // and digits for each type.
    ASSERT_TRUE(part->DetectDigitDTMF(session, 0, -1, false, -1));
    EXPECT_EQ(std::vector<std::string>{"DetectDigitDTMF(-1,10,false)"}, TakeCalls("DetectDigitDTMF"));
    EXPECT_FALSE(part->HasDigitTimer(session, 0, 3)) << "type 3 is covered too";
    EXPECT_EQ(0u, part->GetPendingCount());
    // Runs well past the time at which the collected digits would have been reported, to catch a
    // late one.
    part->Advance(5000);
    EXPECT_TRUE(part->reports.empty());
}

TEST_F(DigitDTMF, RefusedStartsFailWithTheManagersErrorAndLeaveNoTimer)
{
    // Type -1 cannot be switched on; the server refuses it with 235.
    engine->Fail("DetectDigitDTMF", 235);
    EXPECT_FALSE(part->DetectDigitDTMF(session, 0, -1, true, 1000));
    EXPECT_EQ(235, part->GetLastError());
    EXPECT_TRUE(part->timers.empty());
    EXPECT_EQ(0u, part->GetDigitTimerCount());
    // The same refusal for a type that can be switched on: the timer must not outlive the failed
    // request.
    EXPECT_FALSE(part->DetectDigitDTMF(session, 0, 3, true, 800));
    EXPECT_TRUE(part->timers.empty());
    engine->Succeed("DetectDigitDTMF");

    // An unknown session or an empty leg is the manager's 253.
    EXPECT_FALSE(part->DetectDigitDTMF(session + 1, 0, 0, true, -1));
    EXPECT_EQ(253, part->GetLastError());
    EXPECT_FALSE(part->DetectDigitDTMF(session, 1, 0, true, 1000));
    EXPECT_EQ(253, part->GetLastError());
    EXPECT_TRUE(part->timers.empty());
}

TEST_F(DigitDTMF, ATimerThatCannotStartLetsDigitsThroughOneByOne)
{
    part->refuseTimers = true;
    // The start still succeeds: the server detects, and only the collecting is lost.
    EXPECT_TRUE(part->DetectDigitDTMF(session, 0, 0, true, 1000));
    EXPECT_EQ(0u, part->GetDigitTimerCount());
    Digit(1);
    Digit(2);
    EXPECT_EQ((std::vector<std::string>{Report("1", 0, 0), Report("2", 0, 0)}), part->reports);
}

TEST_F(DigitDTMF, AClosedLegTakesItsTimersAndDigitsAlong)
{
    ASSERT_TRUE(part->DetectDigitDTMF(session, 0, 0, true, 1000));
    ASSERT_TRUE(part->DetectDigitDTMF(session, 0, 3, true, 1000));
    Digit(1, 0);
    Digit(2, 3);
    engine->calls.clear();
    m->OnCallHangup(10);
    ASSERT_EQ(std::vector<std::uint32_t>{10}, engine->closed);
    // The counts are read after both events, so the test does not fix which of the two drops the
    // timers and digits.
    m->OnCallClosed(10);
    EXPECT_EQ(0u, part->GetDigitTimerCount());
    EXPECT_EQ(0u, part->GetPendingCount());
    EXPECT_TRUE(part->timers.empty());
    part->Advance(5000);
    EXPECT_TRUE(part->reports.empty());
}

TEST_F(DigitDTMF, DigitsOfATypeNotDetectedGoToTheOtherLeg)
{
    // Leg 1 dialled for the caller; the server gives it call id 1000.
    ASSERT_TRUE(m->AcceptCallSessionDial(session, "Name", "id", "200", 0, "bob", 30, part.get()));
    std::uint32_t leg0 = 0, leg1 = 0;
    m->LegsOfSession(session, leg0, leg1);
    ASSERT_EQ(1000u, leg1);
    engine->calls.clear();
    // The sends expected for digit 5 arriving with detection off. The first argument is the type
    // used for sending, the second the call of the opposite leg: from 10 to 1000, and from 1000
    // back to 10.
    struct Case {
        std::uint32_t fromCall;
        int type;
        std::vector<std::string> sends;
    } cases[] = {
        {10, 0, {"SendDigitDTMF(0,1000,5)"}},
        {10, 1, {"SendDigitDTMF(0,1000,5)"}},    // INFO digits go on as RFC 2833
        {10, 3, {"SendDigitDTMF(0,1000,5)"}},
        {10, 2, {"SendDigitDTMF(1,1000,5)"}},    // in-band stays in-band
        {1000, 0, {"SendDigitDTMF(0,10,5)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.fromCall) + " t" + std::to_string(c.type));
        Digit(5, c.type, false, c.fromCall);
        EXPECT_EQ(c.sends, TakeCalls("SendDigitDTMF"));
    }
    // Without telephone-event at the far side the digit goes in-band.
    engine->noRfc2833Call = 1000;
    // The RFC 2833 send is tried first and refused with 236, and the same digit is then sent again
    // as type 1.
    Digit(8, 1, false);
    EXPECT_EQ((std::vector<std::string>{"SendDigitDTMF(0,1000,8)", "SendDigitDTMF(1,1000,8)"}),
              TakeCalls("SendDigitDTMF"));
    EXPECT_TRUE(part->reports.empty());
}

TEST(DigitTimerIds, NeverZeroOrMinusOneAndUniqueAcrossThreads)
{
    // Each thread fills a vector of its own and both are read after the joins, so only the id
    // counter is shared.
    std::vector<std::uint32_t> a, b;
    std::thread t1([&] { for (int i = 0; i < 20000; ++i) a.push_back(CQuorTeleTickDigitDTMF::NextTimerId()); });
    std::thread t2([&] { for (int i = 0; i < 20000; ++i) b.push_back(CQuorTeleTickDigitDTMF::NextTimerId()); });
    t1.join();
    t2.join();
    std::map<std::uint32_t, int> seen;
    for (auto* v : {&a, &b})
        for (std::uint32_t id : *v) {
            EXPECT_NE(0u, id);
            EXPECT_NE(0xFFFFFFFFu, id);
            ++seen[id];
        }
    // Two times 20000 ids; one duplicate would leave 39999 keys.
    EXPECT_EQ(40000u, seen.size());
}

// Two SIP-layer threads, each with its own manager and part, on real window
// timers: each gets its own collected digits, reported on its own thread.
class RealDigitDTMF : public CQuorTeleDigitDTMF {
public:
    std::vector<std::string> reports;
    std::thread::id reportThread;
    void EvtDetectedDigitDTMF(std::uint32_t, std::int32_t, const char* digits, std::int32_t) override
    {
        reports.push_back(digits);
        reportThread = std::this_thread::get_id();
    }
};

TEST(DigitDTMFThreads, TwoObjectsCollectOnTheirOwnTimers)
{
    auto previous = CQuorTeleServerRoot::SetEngineFactory(&MakeDtmfEngine);
    std::atomic<int> done{0};
    auto run = [&](const char* keys, std::vector<std::string>& out, bool& sameThread) {
        CQuorTeleServerRoot::SetEngineFactory(&MakeDtmfEngine);
        auto part = std::make_unique<RealDigitDTMF>();
        CQuorTeleCallSessionSIP* m = CQuorTeleCallSessionSIP::Get();
        auto* engine = static_cast<DtmfEngine*>(CQuorTeleServerRoot::GetEngine());
        engine->AddIncoming(10);
        m->OnIncomingCallUser(10, "alice", "Caller", "caller-id", "dial", "from", "to", "ua", "127.0.0.1", 5060, 0);
        const std::uint32_t session = m->SessionOfLeg(10)->sessionId;
        // Returning early leaves done short of 2, which the check after the joins reports.
        if (!part->DetectDigitDTMF(session, 0, 0, true, 500))
            return;
        // Turns a character into its digit number by subtracting '0', so keys may hold only 0 to
        // 9.
        for (const char* k = keys; *k; ++k)
            m->OnDetectedDigitDTMF(10, *k - '0', 0, true);
        // The ticks arrive through this thread's window queue, so it has to be run here for a
        // report to come. That takes one to two periods of 500 ms; the 30 s only bounds a failure.
        quor::platform::RunWindowQueueUntil([&] { return !part->reports.empty(); }, 30s);
        // Copied out before the part that holds the reports is destroyed.
        out = part->reports;
        sameThread = part->reportThread == std::this_thread::get_id();
        part->DetectDigitDTMF(session, 0, -1, false, -1);
        part.reset();
        ++done;
    };
    std::vector<std::string> r1, r2;
    bool same1 = false, same2 = false;
    std::thread t1([&] { run("123", r1, same1); });
    std::thread t2([&] { run("4567", r2, same2); });
    t1.join();
    t2.join();
    EXPECT_EQ(2, done.load());
    // Full texts of different length and content would show digits lost or mixed between the two
    // threads.
    EXPECT_EQ(std::vector<std::string>{"123"}, r1);
    EXPECT_EQ(std::vector<std::string>{"4567"}, r2);
    EXPECT_TRUE(same1);
    EXPECT_TRUE(same2);
    CQuorTeleServerRoot::SetEngineFactory(previous);
}

}  // namespace
