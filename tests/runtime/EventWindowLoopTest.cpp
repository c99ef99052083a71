/*
 * Checks that posted events and timer ticks are delivered by a framework thread's job loop, on
 * that thread and, for events, in posting order. The test thread steers WindowThread with PostCall
 * codes: make the objects, start the timer, drop the objects. The receiver and ticker note what
 * arrives in a shared Inbox, which the test waits on.
 */
#include "runtime/CQuorRunnableEventUILib.h"
#include "runtime/CQuorThreadUILib.h"
#include "runtime/CQuorTimerTickLib.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Records what reached the framework thread, for the test thread to wait on.
struct Inbox {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> events;
    std::vector<unsigned int> ticks;
    std::vector<std::thread::id> threads;

    // The predicate runs with the mutex held, so it can read the vectors directly but must not
    // lock it again. The result is false if 20 seconds pass first.
    template <class Pred> bool WaitFor(Pred pred)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return pred(*this); });
    }
    void Note(std::vector<int>* e, std::vector<unsigned int>* t, int v)
    {
        std::lock_guard lock(mutex);
        if (e)
            e->push_back(v);
        if (t)
            t->push_back(static_cast<unsigned int>(v));
        // The thread is recorded for events and ticks alike, so one loop at the end can check them
        // all.
        threads.push_back(std::this_thread::get_id());
        changed.notify_all();
    }
};

class LoopReceiver : public CQuorRunnableEventUILib {
public:
    explicit LoopReceiver(Inbox* inbox) : m_inbox(inbox) {}

protected:
    void OnEvent(int id, std::intptr_t, void*) override { m_inbox->Note(&m_inbox->events, nullptr, id); }

private:
    Inbox* m_inbox;
};

class LoopTicker : public CQuorTimerTickLib {
public:
    explicit LoopTicker(Inbox* inbox) : m_inbox(inbox) {}

protected:
    void OnTimerTick(unsigned int id) override { m_inbox->Note(nullptr, &m_inbox->ticks, int(id)); }

private:
    Inbox* m_inbox;
};

// A framework thread that makes and ends the window objects on itself.
class WindowThread : public CQuorThreadUILib {
public:
    enum { kMake = 1, kDrop = 2, kStartTimer = 3 };
    explicit WindowThread(Inbox* inbox) : m_inbox(inbox) {}
    // The thread is stopped here, while the members that OnCall uses still exist.
    ~WindowThread() override { StopThread(); }

    std::unique_ptr<LoopReceiver> receiver;
    std::unique_ptr<LoopTicker> ticker;
    std::thread::id id;

protected:
    void OnThreadStart() override { id = std::this_thread::get_id(); }
    void OnThreadEnd() override {}
    void OnCall(int code, void*, std::intptr_t p2) override
    {
        switch (code) {
        case kMake:
            // Both objects are made inside OnCall so that they belong to the framework thread and
            // not to the test thread.
            receiver = std::make_unique<LoopReceiver>(m_inbox);
            ticker = std::make_unique<LoopTicker>(m_inbox);
            receiver->Create();
            break;
        case kStartTimer:
            ticker->StartTimer(static_cast<unsigned int>(p2), 10);
            break;
        case kDrop:
            receiver->Destroy();
            receiver.reset();
            ticker.reset();
            break;
        }
    }

private:
    Inbox* m_inbox;
};

} // namespace

TEST(EventWindowLoop, RecordsAndTicksAreDispatchedByTheJobLoop)
{
    Inbox inbox;
    WindowThread t(&inbox);
    ASSERT_TRUE(t.StartThread("xWindowThreadTest"));
    // The loop below uses t.receiver at once, so the call must have been carried out by the time
    // PostCall returns.
    ASSERT_TRUE(t.PostCall(WindowThread::kMake, nullptr, 0, true, false));
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(t.receiver->PostEvent(i, 0, nullptr));
    ASSERT_TRUE(t.PostCall(WindowThread::kStartTimer, nullptr, 9, true, false));
    // Waiting for two ticks shows that the timer repeats.
    EXPECT_TRUE(inbox.WaitFor([](Inbox& b) { return b.events.size() == 100 && b.ticks.size() >= 2; }));
    ASSERT_TRUE(t.PostCall(WindowThread::kDrop, nullptr, 0, true, false));
    std::lock_guard lock(inbox.mutex);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(inbox.events[std::size_t(i)], i);
    for (auto id : inbox.threads)
        EXPECT_EQ(id, t.id);
    EXPECT_EQ(inbox.ticks.front(), 9u);
}
