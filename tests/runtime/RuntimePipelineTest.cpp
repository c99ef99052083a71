#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/CompletionPort.h"
#include "platform/MessageWindow.h"
#include "runtime/CQuorRunnableEventUILib.h"
#include "runtime/CQuorThreadNodeUI.h"
#include "runtime/CQuorThreadPoolUILib.h"
#include "runtime/CQuorThreadUILib.h"

// One token travels in a ring through every kind of runtime thread:
//   pump thread (event window) -> relay (queued post) -> port worker (call job,
//   then a completion posted to its own port) -> pool task -> event window.
// Tokens are counted, so a token lost or freed twice at shutdown shows.
namespace {

std::atomic<int> g_liveTokens{0};

struct Token {
    Token() { g_liveTokens.fetch_add(1); }
    ~Token() { g_liveTokens.fetch_sub(1); }
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
};

constexpr int kInFlight = 64;
constexpr long kRoundTrips = 100000;

// Wakes the test when the ring reaches its round trips or the timer ticks.
struct Progress {
    std::mutex mutex;
    std::condition_variable changed;
    void Notify()
    {
        std::lock_guard lock(mutex);
        changed.notify_all();
    }
};
Progress g_progress;

class Relay : public CQuorThreadUILib {
public:
    ~Relay() override { StopThread(); }
    CQuorThreadUILib* next = nullptr;

protected:
    void OnThreadStart() override {}
    void OnThreadEnd() override {}
    void OnCall(int, void* p1, std::intptr_t) override
    {
        std::unique_ptr<Token> token(static_cast<Token*>(p1));
        if (next->PostCall(2, token.get(), 0, false, false))
            token.release();
    }
};

class Forwarder;

class PortWorker : public CQuorThreadUILib {
public:
    ~PortWorker() override { StopThread(); }
    Forwarder* task = nullptr;
    std::atomic<int> ticks{0};
    std::atomic<long> batches{0};

protected:
    void OnThreadStart() override
    {
        m_port = std::make_unique<quor::platform::CCompletionPort>();
        m_node.owner = this;
        m_tick.owner = this;
        AttachCompletionPort(&m_node, m_port.get());
        CQuorThreadTimerNodeUI::StartTimer(&m_tick, 500);
    }
    void OnThreadEnd() override
    {
        m_tick.StopTimer();
        // Tokens whose completion had not come round when the loop ended.
        for (Token* t : m_waiting)
            delete t;
        m_waiting.clear();
    }
    void OnCall(int, void* p1, std::intptr_t) override
    {
        m_waiting.push_back(static_cast<Token*>(p1));
        if (!m_port->Post(&m_node, nullptr, 0)) {
            delete m_waiting.back();
            m_waiting.pop_back();
        }
    }

private:
    struct Node : CQuorThreadAsyncNodeIOCP {
        PortWorker* owner = nullptr;
        void DispatchCompletions(const quor::platform::CompletionEntry* entries, unsigned count) override
        {
            owner->OnBatch(entries, count);
        }
    };
    struct Tick : CQuorThreadTimerNodeUI {
        PortWorker* owner = nullptr;
        void OnTimer() override
        {
            owner->ticks.fetch_add(1);
            g_progress.Notify();
        }
    };
    void OnBatch(const quor::platform::CompletionEntry* entries, unsigned count);

    std::unique_ptr<quor::platform::CCompletionPort> m_port;
    Node m_node;
    Tick m_tick;
    std::deque<Token*> m_waiting;
};

class Receiver;

class Forwarder : public CQuorThreadPoolUILib {
public:
    Forwarder() : CQuorThreadPoolUILib(kRecordMemRow) {}
    ~Forwarder() override { Detach(); }
    Receiver* receiver = nullptr;

protected:
    void OnAttach() override {}
    void OnDetach() override {}
    void OnCall(int, void* p1, std::intptr_t) override;
};

void PortWorker::OnBatch(const quor::platform::CompletionEntry* entries, unsigned count)
{
    batches.fetch_add(1);
    for (unsigned i = 0; i < count; ++i) {
        if (entries[i].key != &m_node || m_waiting.empty())
            continue;
        std::unique_ptr<Token> token(m_waiting.front());
        m_waiting.pop_front();
        if (task->PostCall(3, token.get(), 0, false))
            token.release();
    }
}

class Receiver : public CQuorRunnableEventUILib {
public:
    explicit Receiver(Relay& relay) : m_relay(relay) {}
    ~Receiver() override { Destroy(); }
    std::atomic<long> roundTrips{0};

protected:
    void OnEvent(int, std::intptr_t, void* object) override
    {
        std::unique_ptr<Token> token(static_cast<Token*>(object));
        if (roundTrips.fetch_add(1) + 1 == kRoundTrips)
            g_progress.Notify();
        // Keeps the ring turning until the relay refuses: the shutdown comes
        // while every stage still has work.
        if (m_relay.PostCall(1, token.get(), 0, false, true))
            token.release();
    }

private:
    Relay& m_relay;
};

void Forwarder::OnCall(int, void* p1, std::intptr_t)
{
    std::unique_ptr<Token> token(static_cast<Token*>(p1));
    if (receiver->PostEvent(4, 0, token.get()))
        token.release();
}

template <class F>
bool WaitFor(F&& done, std::chrono::seconds bound)
{
    std::unique_lock lock(g_progress.mutex);
    return g_progress.changed.wait_for(lock, bound, done);
}

TEST(RuntimePipeline, HundredThousandRoundTripsThenShutdownUnderLoad)
{
    ASSERT_EQ(g_liveTokens.load(), 0);
    auto relay = std::make_unique<Relay>();
    auto portWorker = std::make_unique<PortWorker>();
    auto forwarder = std::make_unique<Forwarder>();
    relay->next = portWorker.get();
    portWorker->task = forwarder.get();

    ASSERT_TRUE(portWorker->StartThreadEx("xPipelinePortWorker", 0, false));
    ASSERT_TRUE(relay->StartThreadEx("xPipelineRelay", 0, true));
    ASSERT_TRUE(forwarder->Attach());

    std::promise<Receiver*> receiverReady;
    std::atomic<bool> finish{false};
    std::atomic<bool> pumpOk{false};
    std::thread pump([&] {
        Receiver receiver(*relay);
        if (!receiver.Create()) {
            receiverReady.set_value(nullptr);
            return;
        }
        // Set before the first token leaves, so the pool worker sees it
        // through the posts that carry the tokens.
        forwarder->receiver = &receiver;
        receiverReady.set_value(&receiver);
        for (int i = 0; i < kInFlight; ++i) {
            auto token = std::make_unique<Token>();
            if (relay->PostCall(1, token.get(), 0, false, true))
                token.release();
        }
        pumpOk = quor::platform::RunWindowQueueUntil([&] { return finish.load(); }, std::chrono::minutes(5));
        // Delivers what is still queued; the relay refuses by now, so every
        // token that arrives is freed here.
        receiver.Destroy();
        std::fprintf(stderr, "round trips: %ld\n", receiver.roundTrips.load());
    });
    Receiver* receiver = receiverReady.get_future().get();
    if (!receiver) {
        pump.join();
        FAIL() << "the pump thread could not create its event window";
    }

    // The ring runs until it has made its round trips and the port worker's
    // timer has ticked at least once between them.
    const bool reached = WaitFor(
        [&] { return receiver->roundTrips.load() >= kRoundTrips && portWorker->ticks.load() >= 1; },
        std::chrono::seconds(120));
    EXPECT_TRUE(reached) << "round trips " << receiver->roundTrips.load() << ", ticks " << portWorker->ticks.load();
    EXPECT_GT(portWorker->batches.load(), 0);

    // Shutdown while tokens are in every stage, upstream first. A hang here is
    // a failure of its own, not a test timeout.
    auto shutdown = std::async(std::launch::async, [&] {
        relay->StopThread();
        portWorker->StopThread();
        forwarder->Detach();
        finish = true;
        pump.join();
    });
    if (shutdown.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fprintf(stderr, "shutdown under load did not finish\n");
        std::fflush(stderr);
        std::_Exit(2);
    }
    shutdown.get();
    EXPECT_TRUE(pumpOk.load());
    EXPECT_EQ(g_liveTokens.load(), 0);
    EXPECT_EQ(CQuorThreadPoolUILib::GetLiveWorkerCount(), 0);

    forwarder.reset();
    portWorker.reset();
    relay.reset();
    EXPECT_EQ(g_liveTokens.load(), 0);
}

}  // namespace
