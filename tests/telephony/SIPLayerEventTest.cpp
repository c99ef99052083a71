/*
 * Checks how posted telephony events travel from any thread to a recording target on the thread
 * that pumps messages. A post only queues a record; the text appears in the log once the test
 * dispatches, so the tests post, pump until the log is long enough and then compare. Ordered
 * records may overtake the others, and the expected lists spell out that order. The count of
 * records in flight must return to zero, which shows that no record was left behind on delivery or
 * on a failed post.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "runtime/CQuorSocketErrorHandler.h"
#include "runtime/CQuorSystemErrorHandler.h"
#include "telephony/CQuorSIPLayerExEventUI.h"
#include "tests/telephony/TelephonyTestSupport.h"

namespace {

constexpr std::uint8_t kWave[] = {1, 2, 3};

// One row per event: its code, whether it must count as ordered, the exact log text expected and a
// plain function that posts it. The function can't capture anything, so its argument values must
// agree with the text in the same row.
struct EventCase {
    int code;
    bool ordered;
    const char* delivery;
    bool (*post)(CQuorSIPLayerExEventUI&);
};

const EventCase kEventCases[] = {
#include "tests/telephony/EventCases.inc"
};

class SIPLayerEvents : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(events.Create(&target)); }

    // The target n counts from the start of the log, not from the last call. It is a minimum,
    // since one round of pumping may deliver more than one record.
    bool PumpTo(std::size_t n)
    {
        return quor_test::PumpUntil([&] { return log.Size() >= n; });
    }

    // Members are destroyed in reverse order, so events goes first while the target and log it
    // delivers to still exist. The target refers to the log and therefore has to follow it.
    quor_test::CallLog log;
    quor_test::RecordingEvents target{log};
    CQuorSIPLayerExEventUI events;
};

// Every poster's values reach the delivery in the order of its operation.
TEST_F(SIPLayerEvents, EveryCodeReachesItsDelivery)
{
    for (const EventCase& c : kEventCases) {
        SCOPED_TRACE(c.delivery);
        EXPECT_EQ(CQuorSIPLayerExEventUI::IsOrderedCode(c.code), c.ordered);
        // The log grows over the whole loop, so each row waits for one entry beyond the present
        // size and then looks at the last entry only.
        const std::size_t before = log.Size();
        ASSERT_TRUE(c.post(events));
        ASSERT_TRUE(PumpTo(before + 1));
        EXPECT_EQ(log.Last(), c.delivery);
    }
    EXPECT_EQ(events.GetRecordsInFlight(), 0u);
}

TEST_F(SIPLayerEvents, OrderedSetIsTheCallRoadAndErrors)
{
    std::vector<int> ordered;
    for (int code = 100; code <= 195; ++code)
        if (CQuorSIPLayerExEventUI::IsOrderedCode(code))
            ordered.push_back(code);
    EXPECT_EQ(ordered, (std::vector<int>{101, 102, 103, 104, 105, 106, 107, 108, 111, 112, 113, 136, 142, 179, 180}));
}

// An ordered record is handed out with the next message of either kind,
// before the record that a 1125 message carries.
TEST_F(SIPLayerEvents, OrderedRecordGoesBeforeTheCarriedOne)
{
    ASSERT_TRUE(events.PostCallSessionLost(1, 0));   // 1125
    ASSERT_TRUE(events.PostCallSessionHangup(2, 0));   // ordered
    ASSERT_TRUE(events.PostRemoteHoldCall(3, 0));   // 1125
    ASSERT_TRUE(events.PostCallSessionTimeout(4, 0));   // ordered
    ASSERT_TRUE(PumpTo(4));
    // The first message hands out ordered record 2 and then its own record 1. The next hands out
    // 4, and the last finds no ordered record left and delivers 3. Only one ordered record goes
    // per message; otherwise 4 would come before 1.
    EXPECT_EQ(log.Calls(), (std::vector<std::string>{"OnCallSessionHangup(2|0)", "OnCallSessionLost(1|0)",
                                                     "OnCallSessionTimeout(4|0)", "OnRemoteHoldCall(3|0)"}));
}

TEST_F(SIPLayerEvents, ClosingIsRepostedAsClosedAfterTheHangup)
{
    ASSERT_TRUE(events.PostCallSessionClosing(5, 1, 0));
    ASSERT_TRUE(events.PostCallSessionHangup(5, 1));
    ASSERT_TRUE(PumpTo(2));
    // Two entries are already there; this extra round would bring a surplus delivery into the log,
    // where the exact comparison would catch it.
    quor::platform::DispatchPending();
    EXPECT_EQ(log.Calls(), (std::vector<std::string>{"OnCallSessionHangup(5|1)", "OnCallSessionClosed(5|1|0)"}));
    EXPECT_EQ(events.GetRecordsInFlight(), 0u);
}

TEST_F(SIPLayerEvents, IncomingCallKeepsItsPlaceAmongOrderedRecords)
{
    ASSERT_TRUE(events.PostIncomingCall(7, "n", "id", "100", 0, "alice", "ua", "127.0.0.1", 5060));
    ASSERT_TRUE(events.PostCallSessionConnected(7));
    ASSERT_TRUE(events.PostCallSessionHangup(7, 0));
    ASSERT_TRUE(events.PostCallSessionClosing(7, 0, 0));
    ASSERT_TRUE(PumpTo(4));
    quor::platform::DispatchPending();
    const auto calls = log.Calls();
    ASSERT_EQ(calls.size(), 4u);
    // rfind with position 0 matches only at the start, so this checks the event and session 7 and
    // leaves the remaining arguments open.
    EXPECT_EQ(calls[0].rfind("OnIncomingCall(7|", 0), 0u);
    EXPECT_EQ(calls[1], "OnCallSessionConnected(7)");
    EXPECT_EQ(calls[2], "OnCallSessionHangup(7|0)");
    EXPECT_EQ(calls[3], "OnCallSessionClosed(7|0|0)");
}

TEST(SIPLayerEventsIdle, WithoutWindowEveryPostFailsAndFreesItsRecord)
{
    quor_test::CallLog log;
    quor_test::RecordingEvents target{log};
    CQuorSIPLayerExEventUI events;
    for (const EventCase& c : kEventCases) {
        SCOPED_TRACE(c.delivery);
        EXPECT_FALSE(c.post(events));
    }
    ASSERT_TRUE(events.Create(&target));
    ASSERT_TRUE(events.PostTimer(1));
    // The timer record is still queued at this point, so its entry in the log can only come from
    // Destroy. Later posts must fail again, as before Create.
    events.Destroy();   // delivers what was queued
    EXPECT_EQ(log.Calls(), (std::vector<std::string>{"OnTimer(1)"}));
    EXPECT_FALSE(events.PostTimer(2));
    EXPECT_FALSE(events.PostCallSessionHangup(1, 0));
    EXPECT_EQ(events.GetRecordsInFlight(), 0u);
    quor::platform::DispatchPending();
    EXPECT_EQ(log.Size(), 1u);
}

TEST(SIPLayerEventsIdle, RecordsStillQueuedGoWithTheObject)
{
    quor_test::CallLog log;
    quor_test::RecordingEvents target{log};
    // Lives outside the inner block because the discard function writes to it while the event
    // object is being destroyed.
    std::atomic<int> discarded{0};
    {
        CQuorSIPLayerExEventUI events;
        ASSERT_TRUE(events.Create(&target));
        ASSERT_TRUE(events.PostRecordedWave(1, 0, kWave, 3));
        ASSERT_TRUE(events.PostIncomingCall(2, "a", "b", "c", 0, "d", "e", "f", 1));
        // The first function must not run and fails the test if it does. The second must run once
        // in its place, so that whatever the pointer stands for can still be released.
        ASSERT_TRUE(events.PostRunCallback(
            [](void*, void*) { FAIL() << "ran"; }, &discarded, nullptr,
            [](void* counter, void*) { static_cast<std::atomic<int>*>(counter)->fetch_add(1); }));
        EXPECT_EQ(events.GetRecordsInFlight(), 3u);
    }
    quor::platform::DispatchPending();
    EXPECT_EQ(log.Size(), 0u);
    EXPECT_EQ(discarded.load(), 1);
}

TEST_F(SIPLayerEvents, RecordedWaveCarriesACopy)
{
    std::uint8_t pcm[4] = {9, 8, 7, 6};
    ASSERT_TRUE(events.PostRecordedWave(3, 1, pcm, 4));
    pcm[0] = 0;
    // Null is accepted with length 0 and refused with length 4. The refused post queues nothing,
    // so two deliveries are expected, not three.
    ASSERT_TRUE(events.PostRecordedWave(3, 1, nullptr, 0));
    EXPECT_FALSE(events.PostRecordedWave(3, 1, nullptr, 4));
    ASSERT_TRUE(PumpTo(2));
    EXPECT_EQ(log.Calls(), (std::vector<std::string>{"OnRecordedWave(3|1|len=4)", "OnRecordedWave(3|1|len=0)"}));
    EXPECT_EQ(events.GetRecordsInFlight(), 0u);
}

// Errors of the framework reach the window thread as records 179, from
// whichever thread reported them.
TEST_F(SIPLayerEvents, ErrorSinksPostErrorRecords)
{
    std::thread pool([] { CQuorSocketErrorHandler::ReportSocketError(1, -1, 201, "127.0.0.1", 5060); });
    // Joining first means the report has been made before pumping starts, so the wait covers
    // delivery only.
    pool.join();
    ASSERT_TRUE(PumpTo(1));
    EXPECT_EQ(log.Last().rfind("OnQuorErrorLog(Socket-Core|-1|ThreadName: ", 0), 0u) << log.Last();
    EXPECT_NE(log.Last().find("SocketType: TCP, Addr: 127.0.0.1:5060"), std::string::npos);

    std::thread failing([] { CQuorSystemErrorHandler::ReportSystemError("xQuorTestThread", 278); });
    failing.join();
    ASSERT_TRUE(PumpTo(2));
    EXPECT_EQ(log.Last().rfind("OnQuorErrorLog(System-Core|278|ThreadName: xQuorTestThread, SystemError: ", 0), 0u)
        << log.Last();

    events.OnPipeError(233, "pipe broke");
    ASSERT_TRUE(PumpTo(3));
    EXPECT_EQ(log.Last(), "OnQuorErrorLog(Pipe-Core|233|pipe broke)");
}

TEST(SIPLayerEventsIdle, ErrorsWithoutWindowAreDropped)
{
    CQuorSIPLayerExEventUI events;
    CQuorSocketErrorHandler::ReportSocketError(0, -1, 201, "127.0.0.1", 5060);
    CQuorSystemErrorHandler::ReportSystemError("xQuorTestThread", 279);
    EXPECT_EQ(events.GetRecordsInFlight(), 0u);
}

// Posters on several threads at once while this thread delivers: every
// record arrives, each poster's in its order.
TEST_F(SIPLayerEvents, ConcurrentPostersAllDelivered)
{
    constexpr int kThreads = 4;
    constexpr int kEach = 300;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Odd numbers go the ordered way and even ones the other, so each thread sends 150
                // of both kinds, 1200 records in total.
                if (i % 2)
                    events.PostCallSessionHangup(static_cast<std::uint32_t>(t), i);
                else
                    events.PostCallSessionLost(static_cast<std::uint32_t>(t), i);
            }
        });
    const bool all = PumpTo(kThreads * kEach);
    for (std::thread& p : posters)
        p.join();
    // The threads are joined before this check, since leaving the test with running thread objects
    // would end the program. If the first wait ran out, a second one follows now that posting is
    // complete.
    ASSERT_TRUE(all || PumpTo(kThreads * kEach));
    // Order is followed per thread and per kind, because an ordered record may overtake one of the
    // other kind. Starting at -1 lets the first number, 0, pass.
    std::vector<int> lastHangup(kThreads, -1), lastLost(kThreads, -1);
    for (const std::string& c : log.Calls()) {
        const bool hangup = c.rfind("OnCallSessionHangup(", 0) == 0;
        const std::string args = c.substr(c.find('(') + 1);
        // stoi stops at the first character that isn't a digit, so "2|17)" gives thread 2, and the
        // part after the bar gives 17.
        const int t = std::stoi(args);
        const int i = std::stoi(args.substr(args.find('|') + 1));
        int& last = hangup ? lastHangup[t] : lastLost[t];
        // Strictly less, so a record delivered twice fails here just as one out of order does.
        EXPECT_LT(last, i);
        last = i;
    }
    EXPECT_EQ(events.GetRecordsInFlight(), 0u);
}

}   // namespace
