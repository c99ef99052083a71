/*
 * Tests how a runnable is bound to a framework thread, receives posts there and loses the binding
 * through detach, thread end, re-attachment or destruction. Tests attach it from inside a worker
 * by way of RunOn, post from outside, and wait for OnRun or for payloads to be deleted. An
 * accepted post takes over its payload, while a refused one leaves it with the caller; the shared
 * deletion counter shows whether both sides kept to that.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "runtime/CQuorRunnableUILib.h"
#include "tests/runtime/ThreadTestSupport.h"

using namespace quor_test;

namespace {

// Counts its own deletion, so a test sees that every payload went exactly once.
class CountedPayload : public CQuorRunnableNodeUI {
public:
    explicit CountedPayload(std::atomic<int>* deleted, int value = 0) : value(value), m_deleted(deleted) {}
    ~CountedPayload() override { m_deleted->fetch_add(1); }
    int value;

private:
    std::atomic<int>* m_deleted;
};

class Receiver : public CQuorRunnableUILib {
public:
    // Detaches here and not just in the base class, because order and onRun are destroyed before
    // the base destructor runs and a delivery would still use them.
    ~Receiver() override { DetachThread(); }
    void OnRun(int id, void* p1, std::intptr_t p2, CQuorRunnableNodeUI* payload) override
    {
        (void)p1;
        (void)p2;
        order.push_back(id);                     // bound thread only
        // Only reads the payload. It is deleted after OnRun by the delivering side, so a delete
        // here would free it twice. The cast relies on the tests posting nothing but
        // CountedPayload.
        if (payload)
            lastValue = static_cast<CountedPayload*>(payload)->value;
        if (onRun)
            onRun();
        // Counted last, so a test that sees the new value also sees what onRun did.
        ++runs;
    }
    std::atomic<int> runs{0};
    std::vector<int> order;
    int lastValue = -1;
    std::function<void()> onRun;
};

// Runs f on the worker and waits for it. The wait is essential, as only a pointer to f travels and
// f may be a temporary of the caller.
void RunOn(TestThread& t, const std::function<void()>& f)
{
    ASSERT_TRUE(t.PostCall(-1, const_cast<std::function<void()>*>(&f), 0, true, false));
}

class RunnableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (TestThread* w : {&a, &b}) {
            // Id -1 marks a job whose p1 points to a std::function. The handler is installed
            // before the threads start, so they never see it change.
            w->onCall = [](int id, void* p1, std::intptr_t) {
                if (id == -1)
                    (*static_cast<std::function<void()>*>(p1))();
            };
        }
        ASSERT_TRUE(a.StartThreadEx("xRunnableA", 0, true));
        ASSERT_TRUE(b.StartThread("xRunnableB"));
    }
    void TearDown() override
    {
        a.StopThread();
        b.StopThread();
    }
    TestThread a, b;
    // TearDown stops both workers before the fixture's members are destroyed, so payloads deleted
    // during the stop still find their counter.
    std::atomic<int> deleted{0};
};

}  // namespace

TEST_F(RunnableTest, PostsArriveInOrderAndPayloadsAreFreed)
{
    Receiver r;
    EXPECT_FALSE(r.Post(1, nullptr, 0, nullptr));   // not bound yet
    EXPECT_FALSE(r.AttachThread());                 // not a framework thread
    bool attached = false;
    RunOn(a, [&] { attached = r.AttachThread(); });
    ASSERT_TRUE(attached);
    for (int i = 0; i < 500; ++i)
        ASSERT_TRUE(i % 2 ? r.Post(i, nullptr, 0, new CountedPayload(&deleted, i))
                          : r.PostQueued(i, nullptr, 0, new CountedPayload(&deleted, i)));
    ASSERT_TRUE(WaitUntil([&] { return deleted.load() == 500; }));
    // Looks at order on the thread that writes it, which spares a lock.
    RunOn(a, [&] {
        ASSERT_EQ(r.order.size(), 500u);
        // Each queue keeps its order; the two interleave freely.
        int lastOdd = -1, lastEven = -2;
        for (int id : r.order) {
            int& last = id % 2 ? lastOdd : lastEven;
            EXPECT_GT(id, last);
            last = id;
        }
    });
}

TEST_F(RunnableTest, DetachDropsWhatIsStillOnItsWay)
{
    Receiver r;
    RunOn(a, [&] { r.AttachThread(); });
    Gate entered, release;
    std::function<void()> block = [&] {
        entered.Open();
        release.Wait();
    };
    // Posted without waiting, since this job blocks until release opens further down. It keeps the
    // worker busy so that post 7 is still queued when the runnable detaches.
    ASSERT_TRUE(a.PostCall(-1, &block, 0, false, false));
    entered.Wait();
    ASSERT_TRUE(r.Post(7, nullptr, 0, new CountedPayload(&deleted)));
    // Has to return while the worker is still blocked: the job under way is not a delivery of this
    // runnable, and release opens only later.
    r.DetachThread();
    auto* kept = new CountedPayload(&deleted);
    EXPECT_FALSE(r.Post(8, nullptr, 0, kept));
    delete kept;                                 // still the caller's
    release.Open();
    // One deletion is kept, the other the payload of the dropped post 7.
    ASSERT_TRUE(WaitUntil([&] { return deleted.load() == 2; }));
    RunOn(a, [] {});
    EXPECT_EQ(r.runs.load(), 0);
}

TEST_F(RunnableTest, ThreadEndClosesTheBindingUntilAttachedAgain)
{
    Receiver r;
    RunOn(b, [&] { r.AttachThread(); });
    // Ending the thread closes the binding without any call on the runnable.
    b.StopThread();
    auto* kept = new CountedPayload(&deleted);
    EXPECT_FALSE(r.Post(1, nullptr, 0, kept));
    delete kept;
    RunOn(a, [&] { EXPECT_TRUE(r.AttachThread()); });
    ASSERT_TRUE(r.Post(2, nullptr, 0, nullptr));
    ASSERT_TRUE(WaitUntil([&] { return r.runs.load() == 1; }));
}

TEST_F(RunnableTest, ReattachMovesDeliveriesToTheNewThread)
{
    Receiver r;
    std::atomic<bool> onB{false};
    r.onRun = [&] { onB = CQuorThreadUILib::GetCurrentThreadName().Equals("xRunnableB"); };
    RunOn(a, [&] { r.AttachThread(); });
    // Attaches to b without a detach from a first; the new binding replaces the old one.
    RunOn(b, [&] { r.AttachThread(); });
    ASSERT_TRUE(r.Post(1, nullptr, 0, nullptr));
    ASSERT_TRUE(WaitUntil([&] { return r.runs.load() == 1; }));
    EXPECT_TRUE(onB.load());
}

namespace {

class SelfDeleting : public CQuorRunnableUILib {
public:
    explicit SelfDeleting(std::atomic<bool>* gone) : m_gone(gone) {}
    ~SelfDeleting() override { DetachThread(); }
    void OnRun(int, void*, std::intptr_t, CQuorRunnableNodeUI*) override
    {
        // Copied to the stack because m_gone goes away with the object.
        std::atomic<bool>* gone = m_gone;
        delete this;                             // on the bound thread: must not wait
        *gone = true;
    }

private:
    std::atomic<bool>* m_gone;
};

}  // namespace

TEST_F(RunnableTest, RunnableMayDeleteItselfInsideOnRun)
{
    std::atomic<bool> gone{false};
    auto* r = new SelfDeleting(&gone);
    RunOn(a, [&] { r->AttachThread(); });
    ASSERT_TRUE(r->Post(1, nullptr, 0, new CountedPayload(&deleted)));
    ASSERT_TRUE(WaitUntil([&] { return gone.load() && deleted.load() == 1; }));
}

// Posts from several threads while the owner destroys the runnable from yet
// another one: no delivery may touch the object once its destructor runs.
TEST_F(RunnableTest, ForeignDestroyRacesDeliveries)
{
    // Runs on over all rounds, as the fixture's deletion counter is never reset either.
    int created = 0;
    for (int round = 0; round < 100; ++round) {
        auto r = std::make_unique<Receiver>();
        // Has no lock: OnRun uses it on the bound thread, and the test touches it only after the
        // runnable is gone.
        std::vector<int> scratch;                // touched by OnRun, freed with the test's frame
        r->onRun = [&] {
            scratch.push_back(1);
            if (scratch.size() > 64)
                scratch.clear();
        };
        RunOn(round % 2 ? a : b, [&] { r->AttachThread(); });
        std::atomic<int> accepted{0}, refused{0};
        std::atomic<bool> stop{false};
        std::atomic<int> before{0};
        std::atomic<Receiver*> target{r.get()};
        std::vector<std::thread> posters;
        for (int p = 0; p < 3; ++p) {
            posters.emplace_back([&] {
                while (!stop.load()) {
                    // The poster checks the pointer under the same rule as an
                    // owner would: it stops using the object before it goes.
                    Receiver* rr = target.load();
                    if (!rr)
                        break;
                    ++before;
                    auto* payload = new CountedPayload(&deleted);
                    if (rr->Post(1, nullptr, 0, payload)) {
                        ++accepted;
                    } else {
                        ++refused;
                        delete payload;
                    }
                    --before;
                }
            });
        }
        // The threshold rises from 21 accepted posts in round 0 to 120 in round 99, which shifts
        // the moment of destruction.
        WaitUntil([&] { return accepted.load() > 20 + round; });
        target = nullptr;
        WaitUntil([&] { return before.load() == 0; });
        stop = true;
        for (auto& th : posters)
            th.join();
        r.reset();                               // detaches, waiting for a delivery under way
        scratch.push_back(0);                    // the destroying thread owns it again
        // Jobs still queued for the old binding drop their payloads; a job
        // posted behind them runs after they did.
        RunOn(a, [] {});
        RunOn(b, [] {});
        // Accepted payloads are deleted by the runnable's side and refused ones by the poster, so
        // together they must match the deletions exactly.
        created += accepted.load() + refused.load();
        ASSERT_EQ(deleted.load(), created);
    }
}
