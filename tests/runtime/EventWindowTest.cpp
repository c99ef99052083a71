/*
 * Drives an event window receiver through posting, dispatch, overflow and teardown, using a
 * subclass that records each delivery. Posts may come from other threads, but records reach
 * OnEvent on the thread that created the window: while it dispatches its window queue, or inside a
 * Destroy or second Create made there. Several tests lower the window message quota so that
 * accepted records overflow the window queue and have to be carried on later. The checks then
 * compare what was accepted with what arrived, and in which order.
 */
#include "runtime/CQuorRunnableEventUILib.h"

#include "platform/MessageWindow.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
namespace qp = quor::platform;

namespace {

struct Seen {
    int id;
    std::intptr_t param;
    void* object;
};

// The fields have no lock. OnEvent fills them on the dispatching thread, so a test reads them on
// that thread or after joining it.
class Receiver : public CQuorRunnableEventUILib {
public:
    std::vector<Seen> seen;
    std::function<void(int id)> hook;
    std::thread::id lastThread;

    std::vector<int> Ids() const
    {
        std::vector<int> ids;
        for (auto& s : seen)
            ids.push_back(s.id);
        return ids;
    }

protected:
    void OnEvent(int id, std::intptr_t param, void* object) override
    {
        lastThread = std::this_thread::get_id();
        // The record is stored before the hook runs, so a hook can read its own record as
        // seen.back().
        seen.push_back({id, param, object});
        if (hook)
            hook(id);
    }
};

// Gives up after 20 seconds, so callers assert the result instead of assuming that done came true.
bool Pump(const std::function<bool()>& done)
{
    return qp::RunWindowQueueUntil(done, 20s);
}

class EventWindowTest : public ::testing::Test {
protected:
    // The quota does not belong to a receiver and would carry over into the next test. TearDown
    // also runs after a failed ASSERT, so the default comes back either way.
    void TearDown() override { qp::SetWindowMessageQuota(qp::kDefaultWindowMessageQuota); }
};

} // namespace

struct NoWindowCase {
    const char* name;
    enum { NeverCreated, Destroyed, CreatedElsewhereThreadEnded } state;
    bool queued;
};
constexpr NoWindowCase kNoWindowCases[] = {
    {"post_before_create", NoWindowCase::NeverCreated, false},
    {"queued_before_create", NoWindowCase::NeverCreated, true},
    {"post_after_destroy", NoWindowCase::Destroyed, false},
    {"queued_after_destroy", NoWindowCase::Destroyed, true},
    {"post_after_thread_end", NoWindowCase::CreatedElsewhereThreadEnded, false},
};
class PostWithoutWindow : public EventWindowTest, public ::testing::WithParamInterface<NoWindowCase> {};

TEST_P(PostWithoutWindow, FailsAndDeliversNothing)
{
    Receiver r;
    switch (GetParam().state) {
    case NoWindowCase::NeverCreated:
        break;
    case NoWindowCase::Destroyed:
        ASSERT_TRUE(r.Create());
        r.Destroy();
        EXPECT_FALSE(r.IsCreated());
        break;
    case NoWindowCase::CreatedElsewhereThreadEnded:
        // The join makes sure the creating thread has ended, without a Destroy, before the post
        // below. A failing ASSERT here leaves only the lambda, not the test.
        std::thread([&] { ASSERT_TRUE(r.Create()); }).join();
        break;
    }
    int payload = 0;
    if (GetParam().queued) {
        EXPECT_FALSE(r.PostEventQueued(1, 2, &payload));
    } else {
        EXPECT_FALSE(r.PostEvent(1, 2, &payload));
    }
    // Dispatching gives a record that was queued in spite of the false result a chance to show up
    // in seen.
    qp::DispatchPending();
    EXPECT_TRUE(r.seen.empty());
}
INSTANTIATE_TEST_SUITE_P(Table, PostWithoutWindow, ::testing::ValuesIn(kNoWindowCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(EventWindowTest, RecordsReachAHostThreadThatPumpsItsFd)
{
    constexpr int kPosters = 8, kEach = 400;
    std::atomic<Receiver*> receiver{nullptr};
    std::vector<std::vector<std::intptr_t>> got(kPosters);
    std::atomic<bool> ok{false};
    // Plays the host's GUI thread: not a framework thread, it polls the fd
    // of its window queue as a toolkit would.
    std::thread host([&] {
        Receiver r;
        ASSERT_TRUE(r.Create());
        std::size_t total = 0;
        // The id is the poster's number and param its running index. Only the host thread writes
        // got and total, and the test reads got after joining it, so neither needs a lock.
        r.hook = [&](int id) {
            got[id].push_back(r.seen.back().param);
            ++total;
        };
        // Published only after the window and the hook are in place, because the posters start as
        // soon as this is non-null.
        receiver = &r;
        int fd = qp::WindowQueueFd(qp::CurrentWindowQueue());
        ASSERT_GE(fd, 0);
        while (total < std::size_t(kPosters * kEach)) {
            pollfd p{fd, POLLIN, 0};
            // A timeout or error ends the loop early; the size checks at the end then report the
            // missing records.
            if (::poll(&p, 1, 20000) != 1)
                break;
            // Empties the queue before polling again, so the loop does not rely on one wake-up per
            // message.
            while (qp::WindowQueueDispatchOne(qp::CurrentWindowQueue())) {
            }
        }
        ok = r.lastThread == std::this_thread::get_id();
        // After a full count of 8 * 400 = 3200 deliveries each poster has made its last load of
        // receiver, so none of them reads this null.
        receiver = nullptr;
        r.Destroy();
    });
    while (!receiver)
        std::this_thread::yield();
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
        posters.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i)
                EXPECT_TRUE(receiver.load()->PostEvent(p, i, nullptr));
        });
    for (auto& t : posters)
        t.join();
    host.join();
    EXPECT_TRUE(ok);
    // Order is checked within each poster only; how the eight streams mix is left open.
    for (int p = 0; p < kPosters; ++p) {
        ASSERT_EQ(got[p].size(), std::size_t(kEach)) << "poster " << p;
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ(got[p][i], i);
    }
}

// Letters: E = PostEvent, Q = PostEventQueued; ids are the post's position.
struct OrderCase {
    const char* name;
    const char* posts;
};
constexpr OrderCase kOrderCases[] = {
    {"queued_only", "QQQQ"},
    {"events_only", "EEEE"},
    {"alternating", "QEQEQE"},
    {"events_first", "EEQQ"},
    {"queued_first", "QQEE"},
    {"mixed", "EQQEEQEQQE"},
};
class OrderedQueue : public EventWindowTest, public ::testing::WithParamInterface<OrderCase> {};

// Checks three rules: queued records keep their order among themselves, events keep theirs, and no
// event passes a queued record posted before it. A queued record may pass earlier events, so that
// case is not checked.
TEST_P(OrderedQueue, KeepsOrderAndIsNeverOvertaken)
{
    Receiver r;
    ASSERT_TRUE(r.Create());
    std::string posts = GetParam().posts;
    std::thread poster([&] {
        for (std::size_t i = 0; i < posts.size(); ++i)
            EXPECT_TRUE(posts[i] == 'Q' ? r.PostEventQueued(int(i), 0, nullptr) : r.PostEvent(int(i), 0, nullptr));
    });
    // All posts are in before the first dispatch, so the result does not depend on how the two
    // threads interleave.
    poster.join();
    ASSERT_TRUE(Pump([&] { return r.seen.size() == posts.size(); }));
    auto ids = r.Ids();
    // The inverse of ids: delivery order {2, 0, 1} gives position {1, 2, 0}, as post 2 came first,
    // post 0 second and post 1 third.
    std::vector<int> position(posts.size());
    for (std::size_t k = 0; k < ids.size(); ++k)
        position[ids[k]] = int(k);
    int lastQueued = -1, lastEvent = -1;
    for (std::size_t k = 0; k < ids.size(); ++k) {
        int id = ids[k];
        if (posts[id] == 'Q') {
            EXPECT_GT(id, lastQueued) << "ordered records out of order";
            lastQueued = id;
        } else {
            EXPECT_GT(id, lastEvent) << "event records out of order";
            lastEvent = id;
        }
    }
    // An ordered record comes before every event record posted after it.
    for (std::size_t q = 0; q < posts.size(); ++q)
        for (std::size_t e = q + 1; e < posts.size(); ++e)
            if (posts[q] == 'Q' && posts[e] == 'E') {
                // "QQEE" checks four pairs here: 0 and 1, each against 2 and 3. "EEQQ" checks
                // none, since no Q stands before an E.
                EXPECT_LT(position[q], position[e]) << q << " overtaken by " << e;
            }
    r.Destroy();
}
INSTANTIATE_TEST_SUITE_P(Table, OrderedQueue, ::testing::ValuesIn(kOrderCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(EventWindowTest, FullQueueParksRecordsInOrder)
{
    qp::SetWindowMessageQuota(4);
    Receiver r;
    ASSERT_TRUE(r.Create());
    constexpr int kPosts = 50;
    std::thread poster([&] {
        for (int i = 0; i < kPosts; ++i)
            EXPECT_TRUE(r.PostEvent(i, i * 10, nullptr));
    });
    poster.join();
    // Nothing has been dispatched yet. All 50 posts were accepted while at most 4 messages are
    // pending, so the others wait outside the window queue.
    EXPECT_LE(qp::PendingWindowMessageCount(), 4u);
    ASSERT_TRUE(Pump([&] { return r.seen.size() == std::size_t(kPosts); }));
    for (int i = 0; i < kPosts; ++i) {
        EXPECT_EQ(r.seen[i].id, i);
        EXPECT_EQ(r.seen[i].param, i * 10);
    }
    r.Destroy();
}

TEST_F(EventWindowTest, ParkedRecordMovesOnWithTheRepostTimer)
{
    qp::SetWindowMessageQuota(2);
    Receiver r;
    ASSERT_TRUE(r.Create());
    // Another window of this thread takes the whole quota, so the record's
    // own window gets no message that would carry it along.
    int otherSeen = 0;
    auto other = qp::CreateMessageWindow("Other", [](void* u, const qp::WindowMessage&) -> std::intptr_t {
        ++*static_cast<int*>(u);
        return 0;
    }, &otherSeen);
    ASSERT_EQ(qp::PostWindowMessage(other, 1, 0, 0), qp::WindowPostResult::Posted);
    ASSERT_EQ(qp::PostWindowMessage(other, 2, 0, 0), qp::WindowPostResult::Posted);
    // Accepted although the two messages above have used up the quota of 2; a full window queue
    // delays a post but does not refuse it.
    EXPECT_TRUE(r.PostEvent(7, 0, nullptr));
    EXPECT_TRUE(r.PostEvent(8, 0, nullptr));   // behind the parked one
    // Nobody posts to r again, so both records must get moving while the queue is pumped, without
    // a new post to push them.
    ASSERT_TRUE(Pump([&] { return r.seen.size() == 2; }));
    EXPECT_EQ(otherSeen, 2);
    EXPECT_EQ(r.Ids(), (std::vector<int>{7, 8}));
    qp::DestroyMessageWindow(other);
    r.Destroy();
}

TEST_F(EventWindowTest, DestroyDeliversEverythingStillQueued)
{
    qp::SetWindowMessageQuota(3);
    Receiver r;
    ASSERT_TRUE(r.Create());
    // Posts 1, 4 and 7 go through the ordered queue and the other seven are events, more than the
    // quota of 3 lets into the window queue. Destroy therefore has to collect records from several
    // places.
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(i % 3 == 1 ? r.PostEventQueued(i, 0, nullptr) : r.PostEvent(i, 0, nullptr));
    EXPECT_TRUE(r.seen.empty());
    r.Destroy();
    auto ids = r.Ids();
    // Sorted because this test asks only that each record arrives exactly once, not in which
    // order.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_FALSE(r.PostEvent(11, 0, nullptr));
    EXPECT_EQ(qp::DispatchPending(), 0u);
}

TEST_F(EventWindowTest, DestroyInsideHandlerDeliversTheRestAfterIt)
{
    Receiver r;
    ASSERT_TRUE(r.Create());
    std::vector<std::string> trace;
    bool postAfterDestroy = true;
    r.hook = [&](int id) {
        trace.push_back("on " + std::to_string(id));
        if (id == 2) {
            // Destroy is called from within a delivery here. It closes the window for new posts at
            // once but must not run the remaining handlers nested, so 3, 4 and 5 appear in the
            // trace after "destroyed".
            r.Destroy();
            postAfterDestroy = r.PostEvent(99, 0, nullptr);
            trace.push_back("destroyed");
        }
    };
    for (int i = 1; i <= 5; ++i)
        r.PostEvent(i, 0, nullptr);
    r.PostEventQueued(6, 0, nullptr);
    EXPECT_GT(qp::DispatchPending(), 0u);
    EXPECT_FALSE(postAfterDestroy);
    EXPECT_FALSE(r.IsCreated());
    // The ordered record was already queued, so the first message took it along.
    EXPECT_EQ(trace, (std::vector<std::string>{"on 6", "on 1", "on 2", "destroyed", "on 3", "on 4", "on 5"}));
    EXPECT_EQ(qp::PendingWindowMessageCount(), 0u);
    // The object is usable again.
    r.hook = nullptr;
    ASSERT_TRUE(r.Create());
    EXPECT_TRUE(r.PostEvent(7, 0, nullptr));
    // seen still holds the six records from before the Destroy, so the new one makes seven.
    ASSERT_TRUE(Pump([&] { return r.seen.size() == 7; }));
    r.Destroy();
}

TEST_F(EventWindowTest, NestedDispatchInsideHandler)
{
    Receiver r;
    ASSERT_TRUE(r.Create());
    std::vector<std::string> trace;
    r.hook = [&](int id) {
        trace.push_back("enter " + std::to_string(id));
        // Only record 1 dispatches again, which keeps the nesting one level deep.
        if (id == 1)
            qp::DispatchPending();
        trace.push_back("leave " + std::to_string(id));
    };
    r.PostEvent(1, 0, nullptr);
    r.PostEvent(2, 0, nullptr);
    r.PostEventQueued(3, 0, nullptr);
    qp::DispatchPending();
    // The queued record 3 goes ahead of both events. Record 2 is then delivered by the nested
    // dispatch, so it enters and leaves inside record 1.
    EXPECT_EQ(trace, (std::vector<std::string>{"enter 3", "leave 3", "enter 1", "enter 2", "leave 2", "leave 1"}));
    r.Destroy();
}

TEST_F(EventWindowTest, DestroyOnAnotherThreadDropsWithoutDelivering)
{
    Receiver r;
    ASSERT_TRUE(r.Create());
    r.PostEvent(1, 0, nullptr);
    r.PostEventQueued(2, 0, nullptr);
    // Unlike a Destroy on the creating thread, this one must not run OnEvent, which would then
    // execute on the wrong thread.
    std::thread([&] { r.Destroy(); }).join();
    EXPECT_FALSE(r.IsCreated());
    EXPECT_EQ(qp::DispatchPending(), 0u);
    EXPECT_TRUE(r.seen.empty());
}

TEST_F(EventWindowTest, DestructorFreesQueuedRecordsUndelivered)
{
    qp::SetWindowMessageQuota(2);
    auto r = std::make_unique<Receiver>();
    ASSERT_TRUE(r->Create());
    for (int i = 0; i < 5; ++i)
        r->PostEvent(i, 0, nullptr);
    // With a quota of 2, the five events overflow the window queue and this one sits in the
    // ordered queue, so the destructor has to free all kinds of waiting record.
    r->PostEventQueued(9, 0, nullptr);
    r.reset();   // a leak checker sees every record freed
    // A message left behind would still refer to the deleted receiver.
    EXPECT_EQ(qp::DispatchPending(), 0u);
}

TEST_F(EventWindowTest, CreateAgainDeliversTheOldWindowsRecordsFirst)
{
    Receiver r;
    ASSERT_TRUE(r.Create());
    r.PostEvent(1, 0, nullptr);
    ASSERT_TRUE(r.Create());
    // No pump has run since the post: the second Create itself delivered the old record.
    EXPECT_EQ(r.Ids(), (std::vector<int>{1}));
    r.PostEvent(2, 0, nullptr);
    ASSERT_TRUE(Pump([&] { return r.seen.size() == 2; }));
    r.Destroy();
}

TEST_F(EventWindowTest, EveryAcceptedRecordIsDeliveredOnceAcrossDestroy)
{
    qp::SetWindowMessageQuota(8);   // many records take the overflow path
    constexpr int kPosters = 8;
    std::atomic<Receiver*> receiver{nullptr};
    std::atomic<int> accepted{0};
    std::atomic<bool> postersDone{false};
    std::size_t delivered = 0;
    std::thread host([&] {
        Receiver r;
        ASSERT_TRUE(r.Create());
        receiver = &r;
        Pump([&] { return r.seen.size() >= 2000; });
        r.Destroy();   // posts fail from here on; what was accepted arrives now
        // The receiver must outlive the posters' last calls, which still go through the pointer to
        // it.
        while (!postersDone)
            std::this_thread::yield();
        qp::DispatchPending();
        delivered = r.seen.size();
        receiver = nullptr;
    });
    while (!receiver)
        std::this_thread::yield();
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
        posters.emplace_back([&, p] {
            for (int i = 0;; ++i) {
                // Every fourth post takes the ordered queue. The loop has no count of its own and
                // ends at the first refused post, which Destroy brings about.
                bool ok = (i % 4 == 0) ? receiver.load()->PostEventQueued(p, i, nullptr)
                                       : receiver.load()->PostEvent(p, i, nullptr);
                if (!ok)
                    break;
                ++accepted;
            }
        });
    for (auto& t : posters)
        t.join();
    // Must come before the join, because the host waits for this flag and would otherwise never
    // end.
    postersDone = true;
    host.join();
    EXPECT_EQ(delivered, std::size_t(accepted.load()));
}
