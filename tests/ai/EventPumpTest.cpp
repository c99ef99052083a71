/*
 * Checks how records posted to a pump travel through a window queue and come out as calls on the
 * owner. A test creates the pump, posts, and then gets delivery in one of two ways: it runs the
 * queue on its own thread until a condition holds, or it destroys the pump, which first hands over
 * what is still queued. The recording owner turns each call into a line of text, so one list shows
 * the operation, its arguments and the order. Threads that post are stopped before the pump they
 * refer to is destroyed.
 */
#include "ai/CQuorServerRunnableOpenAI.h"

#include "platform/MessageWindow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/ai/AiTestSupport.h"
#include "tests/ai/RecordingOwner.h"
#include "tests/runtime/ThreadTestSupport.h"

using namespace std::chrono_literals;
using QuorServerOpenAI::CQuorEventOpenAI;
using QuorServerOpenAI::CQuorServerLibOpenAI;
using QuorServerOpenAI::CQuorServerRunnableOpenAI;
namespace qp = quor::platform;

using aitest::Recorder;

namespace {

std::unique_ptr<CQuorEventOpenAI> Record(std::uint64_t id)
{
    return std::make_unique<CQuorEventOpenAI>(id);
}

// Runs the window queue on the calling thread, since posted records reach the owner only when that
// queue is served or the pump is destroyed. The 20 s limit turns an event that does not arrive
// into a failed assertion instead of a hang.
bool Pump(const std::function<bool()>& done)
{
    return qp::RunWindowQueueUntil(done, 20s);
}

struct CodeCase {
    int code;
    const char* expected;
};

TEST(EventPump, EachCodeReachesItsOwnerOperation)
{
    Recorder owner;
    CQuorServerRunnableOpenAI pump(&owner);
    ASSERT_TRUE(pump.Create());
    const CodeCase cases[] = {
        {101, "function 7 get_weather call_1 city=Paris unit=C"},
        {102, "progress 7"},
        {103, "ringing 7"},
        {104, "failed 7 the text"},
        {105, "accept 7"},
        {106, "updated 7"},
        {107, "status 7 109:Posted audio data (RTP) to WebRTC"},
        {108, "error 7 the text"},
        {109, "usage 7 120/-1/80"},
        {110, "search-started 7 docs:the text"},
        {111, "search-trying 7 docs"},
        {112, "search-success 7 docs:the text"},
        {113, "search-failed 7 docs:the text"},
        {114, "output 7 spoken"},
        {115, "input 7 spoken"},
    };
    // These codes lie just outside 101 to 115 or far from them. Posting them succeeds, but they
    // must give no owner call. They go in ahead of the valid ones, so a call made for one of them
    // would shift the list and break the comparison below.
    for (int code : {100, 116, 0, -1}) {
        auto r = Record(7);
        r->text = u"ignored";
        ASSERT_TRUE(pump.PostRecord(code, std::move(r)));
    }
    for (const CodeCase& c : cases) {
        // Every record carries the same full set of fields, so an operation that reads the wrong
        // one shows up: 108 must print "the text", while 114 prints "spoken" from the same kind of
        // record.
        auto r = Record(7);
        r->name = "docs";
        r->text = u"the text";
        r->transcript = u"spoken";
        r->statusId = 109;
        r->statusText = "Posted audio data (RTP) to WebRTC";
        r->totalTokens = 120;
        // A count of -1 has to pass through unchanged, so the usage line reads 120/-1/80 in the
        // order total, input, output.
        r->inputTokens = -1;
        r->outputTokens = 80;
        if (c.code == 101) {
            r->name = "get_weather";
            r->callId = "call_1";
            // Names and values are two parallel lists matched by position. The first pair gives
            // city=Paris and the second unit=C, so both lists must grow together.
            r->paramNames.AddTail(CQuorStringW(u"city"));
            r->paramValues.AddTail(CQuorStringW(u"Paris"));
            r->paramNames.AddTail(CQuorStringW(u"unit"));
            r->paramValues.AddTail(CQuorStringW(u"C"));
        }
        ASSERT_TRUE(pump.PostRecord(c.code, std::move(r)));
    }
    // Waiting for at least 15 calls rather than exactly 15 lets a surplus call end the wait. The
    // exact count is checked after Destroy, when nothing queued can still add to it.
    ASSERT_TRUE(Pump([&] { return owner.calls.size() >= std::size(cases); }));
    pump.Destroy();
    ASSERT_EQ(owner.calls.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(owner.calls[i], cases[i].expected) << cases[i].code;
}

TEST(EventPump, FunctionCallWithoutArgumentsGivesEmptyArrays)
{
    Recorder owner;
    CQuorServerRunnableOpenAI pump(&owner);
    ASSERT_TRUE(pump.Create());
    auto r = Record(1);
    r->name = "hang_up";
    r->callId = "c";
    ASSERT_TRUE(pump.PostRecord(CQuorEventOpenAI::kFunctionCall, std::move(r)));
    // There is no pumping here: Destroy alone delivers the queued record before the owner is
    // inspected.
    pump.Destroy();
    ASSERT_EQ(owner.calls.size(), 1u);
    EXPECT_EQ(owner.calls[0], "function 1 hang_up c");
}

TEST(EventPump, PostsWithoutAWindowFailAndFreeTheRecord)
{
    Recorder owner;
    CQuorServerRunnableOpenAI pump(&owner);
    // Before Create there is no window to post to, so each kind of post reports false. A null
    // record is refused as well.
    EXPECT_FALSE(pump.PostError(1, u"before"));
    EXPECT_FALSE(pump.PostRecord(CQuorEventOpenAI::kStatus, Record(1)));
    EXPECT_FALSE(pump.PostRecord(CQuorEventOpenAI::kStatus, nullptr));
    ASSERT_TRUE(pump.Create());
    ASSERT_TRUE(pump.PostCallFailed(1, u"in flight"));
    // Destroying delivers what is queued first; later posts are lost, and
    // the leak checker of the sanitizer build sees their records freed.
    pump.Destroy();
    EXPECT_FALSE(pump.PostCallFailed(1, u"after"));
    EXPECT_FALSE(pump.PostSessionEvent(CQuorEventOpenAI::kSendRinging, 1));
    // Serves whatever might still be queued for this thread, so a message left over from the
    // destroyed window would show up as a second call.
    qp::DispatchPending();
    ASSERT_EQ(owner.calls.size(), 1u);
    EXPECT_EQ(owner.calls[0], "failed 1 in flight");
}

// With no owner set, posting still succeeds and delivery has nobody to call. The test has no list
// to compare; it relies on the records being freed without a crash or a leak.
TEST(EventPump, RecordsWithoutAnOwnerAreFreed)
{
    CQuorServerRunnableOpenAI pump;
    ASSERT_TRUE(pump.Create());
    ASSERT_TRUE(pump.PostError(3, u"nobody listens"));
    ASSERT_TRUE(pump.PostRecord(CQuorEventOpenAI::kFunctionCall, Record(3)));
    pump.Destroy();
}

TEST(EventPump, TheDestructorDeliversWhatIsQueued)
{
    Recorder owner;
    {
        // The inner scope ends the pump without an explicit Destroy. The owner is declared outside
        // it because the destructor still calls the owner while emptying the queue.
        CQuorServerRunnableOpenAI pump(&owner);
        ASSERT_TRUE(pump.Create());
        ASSERT_TRUE(pump.PostSessionEvent(CQuorEventOpenAI::kAcceptCall, 9));
    }
    ASSERT_EQ(owner.calls.size(), 1u);
    EXPECT_EQ(owner.calls[0], "accept 9");
}

TEST(EventPump, TwoEnginesKeepTheirEventsApart)
{
    Recorder first, second;
    auto pumpA = std::make_unique<CQuorServerRunnableOpenAI>(&first);
    CQuorServerRunnableOpenAI pumpB(&second);
    ASSERT_TRUE(pumpA->Create());
    ASSERT_TRUE(pumpB.Create());
    ASSERT_TRUE(pumpA->PostSessionEvent(CQuorEventOpenAI::kSendProgress, 1));
    ASSERT_TRUE(pumpB.PostSessionEvent(CQuorEventOpenAI::kSendProgress, 2));
    ASSERT_TRUE(Pump([&] { return first.calls.size() == 1 && second.calls.size() == 1; }));
    // Ends one pump while the other stays in use. The later post to pumpB must still arrive, which
    // shows that one window's removal does not disturb the other's.
    pumpA.reset();
    ASSERT_TRUE(pumpB.PostSessionEvent(CQuorEventOpenAI::kSendRinging, 2));
    ASSERT_TRUE(Pump([&] { return second.calls.size() == 2; }));
    EXPECT_EQ(first.calls, std::vector<std::string>{"progress 1"});
    EXPECT_EQ(second.calls, (std::vector<std::string>{"progress 2", "ringing 2"}));
}

// Paired reports keep their order: the SIP call's 400 comes before the error
// that explains it, and so on.
TEST(EventPump, PairedReportsArriveInTheirOrder)
{
    Recorder owner;
    CQuorServerRunnableOpenAI pump(&owner);
    ASSERT_TRUE(pump.Create());
    quor_test::TestThread ai;
    // Session 5 reports the failed call first and session 6 the error first. Because the two
    // orders are opposite, sorting by event code could not satisfy both; only posting order does.
    ai.onCall = [&](int, void*, std::intptr_t) {
        pump.PostCallFailed(5, u"create refused");
        pump.PostError(5, u"create refused");
        pump.PostError(6, u"answer bad");
        pump.PostCallFailed(6, u"Accept Answer Failed SDP");
    };
    ASSERT_TRUE(ai.StartThreadEx("xQuorServerThreadOpenAI", 1000000, true));
    ASSERT_TRUE(ai.PostCall(1, nullptr, 0, true, true));
    // The thread is stopped before the window goes, since its callback uses the pump by reference.
    ai.StopThread();
    pump.Destroy();
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"failed 5 create refused", "error 5 create refused",
                                                    "error 6 answer bad", "failed 6 Accept Answer Failed SDP"}));
}

// The AI thread and two media threads post at once while the test thread
// pumps the window: each poster's records arrive in its own order.
TEST(EventPump, EachPosterKeepsItsOrder)
{
    constexpr int kPerPoster = 3000;
    Recorder owner;
    CQuorServerRunnableOpenAI pump(&owner);
    ASSERT_TRUE(pump.Create());
    quor_test::TestThread threads[3];
    const char* names[] = {"xQuorServerThreadOpenAI", "xMediaThread", "xMediaThread"};
    for (int t = 0; t < 3; ++t) {
        // The index t is captured by value because the loop moves on before the callback runs. It
        // also serves as the session id, which tells the two threads of the same name apart.
        threads[t].onCall = [&pump, t](int, void*, std::intptr_t) {
            for (int i = 0; i < kPerPoster; ++i) {
                auto r = Record(static_cast<std::uint64_t>(t));
                r->statusId = i;
                r->statusText = "seq";
                while (!pump.PostRecord(CQuorEventOpenAI::kStatus, std::move(r)))
                    r = nullptr;   // unreachable while the window exists
            }
        };
        ASSERT_TRUE(threads[t].StartThreadEx(names[t], 0, true));
    }
    for (auto& t : threads)
        ASSERT_TRUE(t.PostCall(1, nullptr, 0, false, true));
    // Pumps while the threads are still posting, until all 9000 records (3 times 3000) have
    // arrived.
    ASSERT_TRUE(Pump([&] { return owner.calls.size() == 3 * kPerPoster; }));
    for (auto& t : threads)
        t.StopThread();
    pump.Destroy();
    std::map<std::string, int> next;
    for (const std::string& c : owner.calls) {
        // Each line looks like "status 2 17:seq". "status " is 7 characters long, so the id starts
        // at 7 and ends at the next space; stoi then reads 17 and stops at the colon.
        const std::size_t sp = c.find(' ', 7);
        const std::string poster = c.substr(7, sp - 7);
        const int seq = std::stoi(c.substr(sp + 1));
        // A new map entry starts at 0, so each poster must count 0, 1, 2 and so on. A lost,
        // repeated or swapped record fails at once, while mixing between posters is allowed.
        ASSERT_EQ(seq, next[poster]) << c;
        ++next[poster];
    }
    EXPECT_EQ(next.size(), 3u);
}

}  // namespace
