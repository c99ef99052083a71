// The PBX library object over the real SIP layer, without a peer: the layer's
// lifetime (threads rebuilt, events and callbacks outside Initialize ..
// UnInitialize), errors of the socket pool reaching the owner's window, and
// two objects side by side. The test thread owns the objects and pumps their
// window queue.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/quor_socket_error.h"
#include "runtime/CQuorSystemErrorHandler.h"
#include "runtime/CQuorThreadPoolUILib.h"
#include "sip/server/CQuorServerMainSIP.h"
#include "telephony/CQuorSIPLayerExThreadUI.h"
#include "tests/support/AnyPort.h"
#include "tests/telephony/PbxOwnerSupport.h"

using namespace quor_test;

namespace {

constexpr const char* kSocketError = "OnQuorErrorLog(Socket-Core|-1|ThreadName: ";

// Notes the thread each error report reached it on.
class LayerPBX : public OwnerPBX {
public:
    using OwnerPBX::OwnerPBX;
    std::vector<std::thread::id> errorThreads;   // the window thread's only

    void OnQuorErrorLog(const char* funcName, std::int32_t errorCode, const char* errorMsg) override
    {
        errorThreads.push_back(std::this_thread::get_id());
        OwnerPBX::OnQuorErrorLog(funcName, errorCode, errorMsg);
    }
};

// A task of the socket pool that reports a socket error from its worker, as
// a TCP or TLS socket does when its connection fails.
class PoolReporter : public CQuorThreadPoolUILib {
public:
    PoolReporter() : CQuorThreadPoolUILib(kSocketRow) {}
    ~PoolReporter() override { Detach(); }
    // The worker's OS name, once Report has run.
    std::string workerName;

    bool Report() { return PostCall(0, nullptr, 0, true); }

protected:
    void OnAttach() override {}
    void OnDetach() override {}
    void OnCall(int, void*, std::intptr_t) override
    {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        workerName = name;
        quor_socket_report_error(1, -1, 201, "127.0.0.1", 5060);
    }
};

// A deferred callback's probe: counts its runs.
std::atomic<int> g_callbackRuns{0};
void CountRun(std::intptr_t, void*, CSIPLayerExRequestData*, void*)
{
    ++g_callbackRuns;
}

bool OpenUdp(CQuorServerLibPBX& pbx)
{
    return quortest::OpenOnAnyPort(false, [&](int any) { return pbx.OpenNetworkUDP("127.0.0.1", any); }) > 0;
}

class PbxLayer : public ::testing::Test {
protected:
    void SetUp() override { g_callbackRuns = 0; }
    CallLog log;
    std::unique_ptr<LayerPBX> pbx = std::make_unique<LayerPBX>(log);
};

TEST_F(PbxLayer, ReinitializeStartsANewServerThreadOnTheSameLayerThread)
{
    ASSERT_TRUE(pbx->Initialize(""));
    ASSERT_TRUE(OpenUdp(*pbx));
    ASSERT_TRUE(pbx->AddUser("alice", "secret", ""));
    const std::set<long> layer = ThreadsNamed(CQuorSIPLayerExThreadUI::kThreadName);
    const std::set<long> before = ThreadsNamed(CQuorServerMainSIP::kThreadName);
    ASSERT_EQ(layer.size(), 1u);
    ASSERT_EQ(before.size(), 1u);

    pbx->UnInitialize();
    EXPECT_FALSE(pbx->GetSIPLayerThread()->IsRunning());
    ASSERT_TRUE(pbx->Initialize(""));
    const std::set<long> after = ThreadsNamed(CQuorServerMainSIP::kThreadName);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(*after.begin(), *before.begin());
    EXPECT_EQ(ThreadsNamed(CQuorSIPLayerExThreadUI::kThreadName), layer);
    // The rebuilt server takes requests as the first one did.
    EXPECT_TRUE(OpenUdp(*pbx));
    EXPECT_TRUE(pbx->AttackDetectFloodSIP(100));
    EXPECT_TRUE(Starting(log, "OnLastError(").empty());
}

// Errors of the framework come as event records; outside Initialize ..
// UnInitialize there is no window, and they are dropped and freed.
TEST_F(PbxLayer, EventsOutsideInitializeAreDropped)
{
    PoolReporter pool;
    ASSERT_TRUE(pool.Attach());
    ASSERT_TRUE(pool.Report());
    CQuorSystemErrorHandler::ReportSystemError("xQuorTestThread", 278);
    ASSERT_TRUE(pbx->Initialize(""));
    ASSERT_TRUE(OpenUdp(*pbx));
    pbx->UnInitialize();
    ASSERT_TRUE(pool.Report());
    CQuorSystemErrorHandler::ReportSystemError("xQuorTestThread", 278);
    quor::platform::DispatchPending();
    EXPECT_TRUE(log.Calls().empty());

    // Once initialized again, the next report is the first to arrive.
    ASSERT_TRUE(pbx->Initialize(""));
    ASSERT_TRUE(pool.Report());
    ASSERT_TRUE(PumpUntil([&] { return log.Contains("OnQuorErrorLog("); }));
    ASSERT_TRUE(Settle(*pbx));
    EXPECT_EQ(Starting(log, "OnQuorErrorLog(").size(), 1u);
}

TEST_F(PbxLayer, DeferredCallbackAfterUnInitializeFreedNotRun)
{
    ASSERT_TRUE(pbx->Initialize(""));
    CQuorSIPLayerExThreadUI* thread = pbx->GetSIPLayerThread();
    // Queued in the window before the layer stops: delivered by the window's
    // end, and freed on the SIP-layer thread, which no longer runs callbacks.
    ASSERT_TRUE(thread->RunCallback(true, &CountRun, 1, nullptr));
    pbx->UnInitialize();
    // After UnInitialize there is no window to carry one.
    EXPECT_FALSE(thread->RunCallback(true, &CountRun, 2, nullptr));
    // A synchronous request goes after whatever the layer thread had queued.
    pbx->AttackDetectFloodSIP(100);
    quor::platform::DispatchPending();
    EXPECT_EQ(g_callbackRuns.load(), 0);

    // Running again, the same call runs.
    ASSERT_TRUE(pbx->Initialize(""));
    ASSERT_TRUE(thread->RunCallback(true, &CountRun, 3, nullptr));
    ASSERT_TRUE(Settle(*pbx));
    EXPECT_EQ(g_callbackRuns.load(), 1);
}

TEST_F(PbxLayer, SocketErrorFromAPoolThreadReachesTheWindowThread)
{
    ASSERT_TRUE(pbx->Initialize(""));
    ASSERT_TRUE(OpenUdp(*pbx));
    PoolReporter pool;
    ASSERT_TRUE(pool.Attach());
    ASSERT_TRUE(pool.Report());
    EXPECT_EQ(pool.workerName, std::string("xSocketPoolThreadUI").substr(0, 15));
    ASSERT_TRUE(PumpUntil([&] { return log.Contains("OnQuorErrorLog("); }));
    const std::vector<std::string> errors = Starting(log, "OnQuorErrorLog(");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors.front().rfind(std::string(kSocketError) + "xSocketPoolThreadUI, ", 0), 0u) << errors.front();
    EXPECT_NE(errors.front().find("SocketType: TCP, Addr: 127.0.0.1:5060"), std::string::npos) << errors.front();
    ASSERT_EQ(pbx->errorThreads.size(), 1u);
    EXPECT_EQ(pbx->errorThreads.front(), std::this_thread::get_id());
}

// Two objects, each with its running layer and server; destroying either
// leaves the other's requests, callbacks and error reports working.
class PbxPair : public ::testing::TestWithParam<bool> {};

TEST_P(PbxPair, DestroyingOneLeavesTheOtherWorking)
{
    const bool destroyFirst = GetParam();
    g_callbackRuns = 0;
    CallLog firstLog, secondLog;
    auto first = std::make_unique<LayerPBX>(firstLog);
    auto second = std::make_unique<LayerPBX>(secondLog);
    ASSERT_TRUE(first->Initialize(""));
    ASSERT_TRUE(second->Initialize(""));
    ASSERT_TRUE(OpenUdp(*first));
    ASSERT_TRUE(OpenUdp(*second));
    ASSERT_TRUE(first->AddUser("alice", "secret", ""));
    ASSERT_TRUE(second->AddUser("alice", "secret", ""));
    EXPECT_EQ(ThreadsNamed(CQuorSIPLayerExThreadUI::kThreadName).size(), 2u);
    EXPECT_EQ(ThreadsNamed(CQuorServerMainSIP::kThreadName).size(), 2u);
    // A callback of each runs for that object only.
    ASSERT_TRUE(first->GetSIPLayerThread()->RunCallback(true, &CountRun, 1, nullptr));
    ASSERT_TRUE(second->GetSIPLayerThread()->RunCallback(true, &CountRun, 2, nullptr));
    ASSERT_TRUE(Settle(*first));
    ASSERT_TRUE(Settle(*second));
    EXPECT_EQ(g_callbackRuns.load(), 2);

    std::unique_ptr<LayerPBX>& gone = destroyFirst ? first : second;
    std::unique_ptr<LayerPBX>& kept = destroyFirst ? second : first;
    CallLog& keptLog = destroyFirst ? secondLog : firstLog;
    gone.reset();
    EXPECT_EQ(ThreadsNamed(CQuorSIPLayerExThreadUI::kThreadName).size(), 1u);
    EXPECT_EQ(ThreadsNamed(CQuorServerMainSIP::kThreadName).size(), 1u);

    EXPECT_TRUE(kept->AttackDetectFloodSIP(50));
    EXPECT_TRUE(kept->AddUser("bob", "secret", ""));
    EXPECT_TRUE(OpenUdp(*kept));
    ASSERT_TRUE(kept->GetSIPLayerThread()->RunCallback(true, &CountRun, 3, nullptr));
    ASSERT_TRUE(Settle(*kept));
    EXPECT_EQ(g_callbackRuns.load(), 3);
    // The socket-error sink is the survivor's now, whichever went.
    PoolReporter pool;
    ASSERT_TRUE(pool.Attach());
    ASSERT_TRUE(pool.Report());
    ASSERT_TRUE(PumpUntil([&] { return keptLog.Contains("OnQuorErrorLog("); }));
    EXPECT_EQ(Starting(keptLog, kSocketError).size(), 1u);
    EXPECT_TRUE(Starting(keptLog, "OnLastError(").empty());
    kept->UnInitialize();
}

INSTANTIATE_TEST_SUITE_P(Destroyed, PbxPair, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "First" : "Second"); });

}  // namespace
