#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sip/server/CQuorServerLibSIP.h"
#include "sip/server/CQuorServerMainSIP.h"
#include "tests/runtime/ThreadTestSupport.h"
#include "tests/sip/server/ServerEventSupport.h"
#include "tests/sip/server/ServerLibSupport.h"

using namespace quor_test;

namespace {

// The library object lives on a framework thread standing in for the
// SIP-layer thread: it is made, used and destroyed there.
class ServerLibTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        layer.onCall = [](int id, void* p1, std::intptr_t) {
            if (id == -1)
                (*static_cast<std::function<void()>*>(p1))();
        };
        ASSERT_TRUE(layer.StartThreadEx("xSipLayer", 0, true));
        OnLayer([&] { lib = std::make_unique<LoggingServerLib>(); });
    }
    void TearDown() override
    {
        OnLayer([&] { lib.reset(); });
        layer.StopThread();
    }
    void OnLayer(const std::function<void()>& f)
    {
        ASSERT_TRUE(layer.PostCall(-1, const_cast<std::function<void()>*>(&f), 0, true, false));
    }

    TestThread layer;
    std::unique_ptr<LoggingServerLib> lib;
};

}  // namespace

TEST_F(ServerLibTest, EveryEventReachesTheLibraryOnTheConstructingThread)
{
    CQuorServerMainSIP* main = nullptr;
    OnLayer([&] { main = &lib->GetServerThread(); });
    for (const EventCase& c : EventCases()) {
        SCOPED_TRACE(c.name);
        lib->log.Clear();
        c.post(*main);
        ASSERT_TRUE(WaitUntil([&] { return lib->log.Count() == 1; }));
        std::string expected = c.expected;
        // The poster's one failure operation splits on -1 into the time-out.
        if (expected.rfind("OnHoldCallFailed(32,-1", 0) == 0)
            expected.replace(0, 16, "OnHoldCallTimeout");
        EXPECT_EQ(lib->log.Lines()[0], expected);
        EXPECT_EQ(lib->log.Threads()[0], "xSipLayer");
    }
}

TEST_F(ServerLibTest, HoldAndUnholdFailuresSplitOnMinusOne)
{
    CQuorServerMainSIP* main = nullptr;
    OnLayer([&] { main = &lib->GetServerThread(); });
    for (int status : {-1, 0, 487}) {
        main->PostHoldCallFailed(1, status, "r");
        main->PostUnHoldCallFailed(2, status, "r");
    }
    ASSERT_TRUE(WaitUntil([&] { return lib->log.Count() == 6; }));
    EXPECT_EQ(lib->log.Lines(), (std::vector<std::string>{
                                    R"(OnHoldCallTimeout(1,-1,"r"))", R"(OnUnHoldCallTimeout(2,-1,"r"))",
                                    R"(OnHoldCallFailed(1,0,"r"))", R"(OnUnHoldCallFailed(2,0,"r"))",
                                    R"(OnHoldCallFailed(1,487,"r"))", R"(OnUnHoldCallFailed(2,487,"r"))"}));
}

TEST_F(ServerLibTest, OperationsFailUntilInitializeAndWorkAfter)
{
    OnLayer([&] {
        EXPECT_FALSE(lib->OpenNetworkUDP("127.0.0.1", 0));
        EXPECT_EQ(lib->GetQuorErrorCode(), 212);
        EXPECT_TRUE(lib->GetUserAgentName().IsEmpty());
        EXPECT_TRUE(lib->Initialize(0));
        EXPECT_STREQ(lib->GetUserAgentName().GetBuffer(), "QuorServerAiSDK/v2.0.0.2");
        EXPECT_TRUE(lib->OpenNetworkUDP("127.0.0.1", 0));
        EXPECT_TRUE(lib->OpenNetworkTCP("127.0.0.1", 0));
        EXPECT_TRUE(lib->AttackDetectFloodSIP(100));
        // The layer above stops the server itself; the operations fail again.
        lib->GetServerThread().UnInitialize();
        EXPECT_FALSE(lib->AttackDetectFloodSIP(100));
        EXPECT_EQ(lib->GetQuorErrorCode(), 212);
        EXPECT_TRUE(lib->Initialize(0));
    });
    // Destroyed while started: the thread's end deletes the server.
}

TEST(ServerLibCount, GetCallCountNeedsNoServerThread)
{
    // Called on a thread that is no framework thread and with no library
    // object at all: nothing crosses.
    EXPECT_EQ(CQuorServerLibSIP::GetCallCount(), 0u);
}

TEST_F(ServerLibTest, DestructionDropsEventsStillQueued)
{
    std::atomic<int> delivered{0};
    OnLayer([&] { lib->onEvent = [&] { delivered.fetch_add(1); }; });
    // The layer thread is held in the job that destroys the object, so every
    // event below is still queued, on either channel, when the poster goes:
    // it frees them unseen (LSan checks the nodes).
    Gate hold, held;
    std::function<void()> block = [&] {
        held.Open();
        hold.Wait();
        lib.reset();
    };
    CQuorServerMainSIP* mainPtr = &lib->GetServerThread();
    ASSERT_TRUE(layer.PostCall(-1, &block, 0, false, false));
    held.Wait();
    CQuorServerMainSIP& main = *mainPtr;
    for (int i = 0; i < 300; ++i) {
        main.PostCallHangup(1);
        main.PostChatMessageTextUser(2, "u", "a", "b", "c", "d", "e", "f", 3);
        main.PostRecordedWave(3, CQuorDataBlock(kWav, sizeof kWav));
    }
    hold.Open();
    OnLayer([] {});
    EXPECT_EQ(lib, nullptr);
    EXPECT_EQ(delivered.load(), 0);
}

TEST_F(ServerLibTest, ManySynchronousCallsWhileTheServerPostsEvents)
{
    constexpr int kCalls = 100000;
    CQuorServerMainSIP* main = nullptr;
    OnLayer([&] {
        main = &lib->GetServerThread();
        EXPECT_TRUE(lib->Initialize(0));
    });
    constexpr int kMostEvents = 20000;
    std::atomic<bool> done{false};
    std::atomic<int> posted{0};
    // The events come from a thread of their own while the calls run. Their
    // number is bounded: on a slow machine an unbounded poster queues more
    // than the wait below can see delivered.
    std::thread poster([&] {
        while (!done.load() && posted.load() < kMostEvents)
            main->PostTimer(static_cast<std::uint32_t>(posted.fetch_add(1)));
    });
    int errors = 0;
    OnLayer([&] {
        for (int i = 0; i < kCalls; ++i)
            errors += lib->GetQuorErrorCode() != 0;
    });
    done = true;
    poster.join();
    EXPECT_EQ(errors, 0);
    ASSERT_TRUE(WaitUntil([&] { return lib->log.Count() == static_cast<std::size_t>(posted.load()); }));
    const auto lines = lib->log.Lines();
    for (std::size_t i = 0; i < lines.size(); ++i)
        ASSERT_EQ(lines[i], EventText("OnTimer", i));
}
