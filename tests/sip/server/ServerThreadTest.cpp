#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "sip/server/CMainServerApiSIP.h"
#include "sip/server/CMainServerSIP.h"
#include "sip/server/CQuorServerMainSIP.h"
#include "tests/runtime/ThreadTestSupport.h"
#include "tests/sip/server/EventTextSupport.h"
#include "tests/sip/server/OperationSamples.h"
#include "tests/sip/server/ServerLibSupport.h"

using namespace quor_test;
using Kind = QuorServerOperationsSIP::Kind;

namespace {

// What each Do operation of the recording object answers.
template <class R>
R SampleResult(const char* name)
{
    if constexpr (std::is_same_v<R, bool>)
        return true;
    else if constexpr (std::is_same_v<R, std::uint32_t>)
        return 0xFFFFFFFEu;                      // an id close to -1 must survive the trip
    else if constexpr (std::is_same_v<R, int>)
        return -5;                               // a number keeps its sign
    else if constexpr (std::is_same_v<R, CQuorString>)
        return CQuorString((std::string("text of ") + name).c_str());
    else
        (void)name;
}

template <class R>
std::string ResultText(const R& value)
{
    if constexpr (std::is_same_v<R, CQuorString>)
        return EventText("=", value.GetBuffer());
    else
        return EventText("=", value);
}

// The server-thread object with every Do operation recording its arguments
// on the thread it runs on, and the call hook recording each job code.
class RecordingServerMain : public CQuorServerMainSIP {
public:
    explicit RecordingServerMain(bool start = true) : CQuorServerMainSIP(nullptr, NoThread{})
    {
        if (start)
            started = StartThreadEx(kThreadName, kStackSize, true);
    }
    ~RecordingServerMain() override
    {
        StopEvents();
        StopThread();
    }

    bool started = false;
    EventLog calls;
    std::mutex codesMutex;
    std::vector<int> codes;
    std::function<void()> onDo;                  // runs inside every Do, on the server thread
    std::atomic<bool> apiMadeOnServerThread{false};

    // A call through the thread's direct queue, for the queue's own checks
    // while no row of the table uses it.
    int DirectErrorCode()
    {
        return static_cast<int>(
            QuorThreadCall::Call<&RecordingServerMain::DoGetQuorErrorCode>::Run(*this, this, true, 0));
    }

protected:
    void OnThreadCall(int id, void* adapter, std::intptr_t record) override
    {
        {
            std::lock_guard lock(codesMutex);
            codes.push_back(id);
        }
        CQuorServerMainSIP::OnThreadCall(id, adapter, record);
    }
    void DoCreateServerApi() override
    {
        CQuorServerMainSIP::DoCreateServerApi();
        apiMadeOnServerThread = GetServerApi() && GetCurrentThreadName().Equals(kThreadName);
    }

#define RECORDING_DO(name, kind, queue, caller, api, params, args)                   \
    QUOR_SIP_RESULT(kind) Do##name params override                             \
    {                                                                           \
        calls.Add(#name QUOR_SIP_TAIL args);                                    \
        if (onDo)                                                               \
            onDo();                                                             \
        return SampleResult<QUOR_SIP_RESULT(kind)>(#name);                      \
    }
    QUOR_SIP_SERVER_OPERATIONS(RECORDING_DO)
#undef RECORDING_DO
};

struct OperationRow {
    const char* name;
    Kind kind;
    bool direct;
    int argumentCount;
    // Calls the proxy with the sample arguments; the expected Do line and
    // the proxy's result, as texts.
    std::function<std::string(CQuorServerMainSIP&)> call;
    std::string expectedDo;
    std::string expectedResult;                  // after a successful run
    std::string failureResult;                   // when the thread does not run
};

template <class R, class... P, std::size_t... I>
OperationRow MakeRow(const char* name, Kind kind, bool direct, R (CQuorServerMainSIP::*proxy)(P...),
                     std::index_sequence<I...>)
{
    OperationRow row;
    row.name = name;
    row.kind = kind;
    row.direct = direct;
    row.argumentCount = static_cast<int>(sizeof...(P));
    row.call = [proxy](CQuorServerMainSIP& main) -> std::string {
        if constexpr (std::is_void_v<R>) {
            (main.*proxy)(Sample<P>(static_cast<int>(I) + 1)...);
            return "=()";
        } else {
            return ResultText<R>((main.*proxy)(Sample<P>(static_cast<int>(I) + 1)...));
        }
    };
    row.expectedDo = EventText(name, Sample<P>(static_cast<int>(I) + 1)...);
    if constexpr (std::is_void_v<R>) {
        row.expectedResult = row.failureResult = "=()";
    } else {
        row.expectedResult = ResultText<R>(SampleResult<R>(name));
        row.failureResult = ResultText<R>(QuorServerOperationsSIP::Failure<R>());
    }
    return row;
}

template <class R, class... P>
OperationRow Row(const char* name, Kind kind, bool direct, R (CQuorServerMainSIP::*proxy)(P...))
{
    return MakeRow(name, kind, direct, proxy, std::index_sequence_for<P...>{});
}

std::vector<OperationRow> OperationRows()
{
    std::vector<OperationRow> rows;
#define TABLE_ROW(name, kind, queue, caller, api, params, args) \
    rows.push_back(Row(#name, Kind::kind, QUOR_SIP_DIRECT(queue), &CQuorServerMainSIP::name));
    QUOR_SIP_SERVER_OPERATIONS(TABLE_ROW)
#undef TABLE_ROW
    return rows;
}

// Lets the server thread finish what it is doing (and count a batch of the
// direct queue) before the test reads its counters.
void Settle(CQuorThreadUILib& thread)
{
    ASSERT_TRUE(thread.PostCall(99, nullptr, 0, true, false));   // no adapter: the dispatcher ignores it
}

}  // namespace

TEST(ServerThread, ConstructionMakesTheApiObjectOnTheServerThread)
{
    TestThread owner;
    owner.onCall = [](int, void* p1, std::intptr_t) { (*static_cast<std::function<void()>*>(p1))(); };
    ASSERT_TRUE(owner.StartThread("xSipLayer"));
    std::unique_ptr<RecordingServerMain> main;
    std::function<void()> make = [&] { main = std::make_unique<RecordingServerMain>(); };
    ASSERT_TRUE(owner.PostCall(0, &make, 0, true, false));
    ASSERT_TRUE(main->started);
    EXPECT_TRUE(main->apiMadeOnServerThread.load());
    std::function<void()> drop = [&] { main.reset(); };
    ASSERT_TRUE(owner.PostCall(0, &drop, 0, true, false));
    owner.StopThread();
}

TEST(ServerThread, EveryOperationRunsItsDoWithItsArgumentsCodeAndQueue)
{
    RecordingServerMain main;
    ASSERT_TRUE(main.started);
    for (const OperationRow& row : OperationRows()) {
        SCOPED_TRACE(row.name);
        main.calls.Clear();
        {
            std::lock_guard lock(main.codesMutex);
            main.codes.clear();
        }
        const auto before = main.GetLoopCounters().queuedBatches;
        EXPECT_EQ(row.call(main), row.expectedResult);
        Settle(main);
        ASSERT_EQ(main.calls.Count(), 1u);
        EXPECT_EQ(main.calls.Lines()[0], row.expectedDo);
        EXPECT_EQ(main.calls.Threads()[0], CQuorServerMainSIP::kThreadName);
        {
            std::lock_guard lock(main.codesMutex);
            ASSERT_EQ(main.codes.size(), 2u);    // the operation, then the settling job
            EXPECT_EQ(main.codes[0], 100 + row.argumentCount);
        }
        const bool direct = main.GetLoopCounters().queuedBatches > before;
        EXPECT_EQ(direct, row.direct);
    }
}

// The widest rows: the SIPREC connects cross with ten arguments, in order.
TEST(ServerThread, SiprecConnectsCrossWithTenArgumentsAsCode110)
{
    RecordingServerMain main;
    ASSERT_TRUE(main.started);
    int seen = 0;
    for (const OperationRow& row : OperationRows()) {
        const std::string name = row.name;
        if (name != "ConnectToServerRECLine" && name != "ConnectToServerRECUser")
            continue;
        SCOPED_TRACE(name);
        ++seen;
        main.calls.Clear();
        {
            std::lock_guard lock(main.codesMutex);
            main.codes.clear();
        }
        EXPECT_EQ(10, row.argumentCount);
        EXPECT_FALSE(row.direct);
        EXPECT_EQ(row.expectedResult, row.call(main));
        Settle(main);
        ASSERT_EQ(1u, main.calls.Count());
        EXPECT_EQ(row.expectedDo, main.calls.Lines()[0]);
        std::lock_guard lock(main.codesMutex);
        ASSERT_FALSE(main.codes.empty());
        EXPECT_EQ(110, main.codes[0]);
    }
    EXPECT_EQ(2, seen);
}

TEST(ServerThread, DirectQueueRunsOnTheServerThread)
{
    RecordingServerMain main;
    ASSERT_TRUE(main.started);
    const auto before = main.GetLoopCounters().queuedBatches;
    EXPECT_EQ(main.DirectErrorCode(), -5);
    Settle(main);
    EXPECT_GT(main.GetLoopCounters().queuedBatches, before);
    EXPECT_EQ(main.calls.Threads(), std::vector<std::string>{CQuorServerMainSIP::kThreadName});
    main.StopThread();
    EXPECT_EQ(main.DirectErrorCode(), 0);        // the direct queue fails like the other once stopped
}

TEST(ServerThread, StoppedOrNeverStartedThreadFailsEveryProxy)
{
    RecordingServerMain stopped;
    ASSERT_TRUE(stopped.started);
    stopped.StopThread();
    RecordingServerMain never(false);
    for (RecordingServerMain* main : {&stopped, &never}) {
        for (const OperationRow& row : OperationRows()) {
            SCOPED_TRACE(row.name);
            // A post that cannot be made returns at once; the bound only
            // guards against a caller left waiting.
            auto result = std::async(std::launch::async, [&] { return row.call(*main); });
            ASSERT_EQ(result.wait_for(kBound), std::future_status::ready);
            EXPECT_EQ(result.get(), row.failureResult);
        }
        EXPECT_EQ(main->calls.Count(), 0u);
    }
}

TEST(ServerThread, CallersWaitingWhenTheThreadStopsAreReleased)
{
    RecordingServerMain main;
    ASSERT_TRUE(main.started);
    Gate inDo, release;
    std::atomic<bool> first{true};
    main.onDo = [&] {
        if (first.exchange(false)) {
            inDo.Open();
            release.Wait();
        }
    };
    // One caller is inside its Do, two more wait behind it, one per queue.
    auto busy = std::async(std::launch::async, [&] { return main.GetQuorErrorCode(); });
    inDo.Wait();
    auto behindMessage = std::async(std::launch::async, [&] { return main.AttackDetectFloodSIP(5); });
    auto behindDirect = std::async(std::launch::async, [&] { return main.DirectErrorCode(); });
    auto stopper = std::async(std::launch::async, [&] { main.StopThread(); });
    release.Open();
    ASSERT_EQ(busy.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(busy.get(), -5);
    ASSERT_EQ(behindMessage.wait_for(kBound), std::future_status::ready);
    ASSERT_EQ(behindDirect.wait_for(kBound), std::future_status::ready);
    ASSERT_EQ(stopper.wait_for(kBound), std::future_status::ready);
    behindMessage.get();                         // ran in the final drain, or failed: either way released
    behindDirect.get();
    // Once stopped, nothing reaches a Do any more.
    const auto seen = main.calls.Count();
    EXPECT_FALSE(main.AttackDetectScanSIP("example.org"));
    EXPECT_EQ(main.calls.Count(), seen);
}

TEST(ServerThread, TextResultsCrossAsHeapStringsTakenByTheCaller)
{
    // Texts made on the server thread outlive its job; the caller's copy is
    // its own. LSan (the sanitizer stage) shows that no heap string is left.
    RecordingServerMain main;
    ASSERT_TRUE(main.started);
    std::vector<CQuorString> texts;
    for (int i = 0; i < 1000; ++i)
        texts.push_back(main.GetUserAgentName());
    for (const CQuorString& t : texts)
        EXPECT_STREQ(t.GetBuffer(), "text of GetUserAgentName");
    EXPECT_TRUE(QuorThreadCall::TakeText(0).IsEmpty());
}

namespace {

// One operation called on some object with the sample arguments, its result
// as text.
template <class Target>
struct TargetCall {
    const char* name;
    std::function<std::string(Target&)> call;
    std::string failureResult;
};

template <class Target, class R, class... P, std::size_t... I>
TargetCall<Target> MakeTargetCall(const char* name, R (Target::*op)(P...), std::index_sequence<I...>)
{
    TargetCall<Target> c;
    c.name = name;
    c.call = [op](Target& target) -> std::string {
        if constexpr (std::is_void_v<R>) {
            (target.*op)(Sample<P>(static_cast<int>(I) + 1)...);
            return "=()";
        } else {
            return ResultText<R>((target.*op)(Sample<P>(static_cast<int>(I) + 1)...));
        }
    };
    if constexpr (std::is_void_v<R>)
        c.failureResult = "=()";
    else
        c.failureResult = ResultText<R>(QuorServerOperationsSIP::Failure<R>());
    return c;
}

template <class Target, class R, class... P>
TargetCall<Target> TargetRow(const char* name, R (Target::*op)(P...))
{
    return MakeTargetCall<Target>(name, op, std::index_sequence_for<P...>{});
}

// The library object's operations of the rows it offers as they stand.
class LibAccess : public LoggingServerLib {
public:
    using LoggingServerLib::LoggingServerLib;
};

std::vector<TargetCall<CQuorServerLibSIP>> LibRows()
{
    std::vector<TargetCall<CQuorServerLibSIP>> rows;
#define LIB_ROW(name, kind, queue, caller, api, params, args) \
    QUOR_SIP_IF_LIB(caller, rows.push_back(TargetRow<CQuorServerLibSIP>(#name, &CQuorServerLibSIP::name));)
    QUOR_SIP_SERVER_OPERATIONS(LIB_ROW)
#undef LIB_ROW
    return rows;
}

std::vector<TargetCall<CMainServerApiSIP>> ApiRows()
{
    std::vector<TargetCall<CMainServerApiSIP>> rows;
#define API_ROW(name, kind, queue, caller, api, params, args) \
    rows.push_back(TargetRow<CMainServerApiSIP>(#name, &CMainServerApiSIP::name));
    QUOR_SIP_SERVER_OPERATIONS(API_ROW)
#undef API_ROW
    return rows;
}

}  // namespace

// Every operation the library offers as it stands reaches the Do operation
// of the same name with the same arguments and hands back its result.
TEST(ServerLibOperations, PlainOperationsRunTheirRowUnchanged)
{
    auto owned = std::make_unique<RecordingServerMain>();
    RecordingServerMain& main = *owned;
    ASSERT_TRUE(main.started);
    LibAccess lib(std::move(owned));
    const auto all = OperationRows();
    for (const auto& row : LibRows()) {
        SCOPED_TRACE(row.name);
        const auto it = std::find_if(all.begin(), all.end(), [&](const OperationRow& r) {
            return std::string(r.name) == row.name;
        });
        ASSERT_NE(it, all.end());
        main.calls.Clear();
        EXPECT_EQ(row.call(lib), it->expectedResult);
        ASSERT_EQ(main.calls.Count(), 1u);
        EXPECT_EQ(main.calls.Lines()[0], it->expectedDo);
    }
}

// The forms the library adds: each runs one row with the arguments it fixes.
TEST(ServerLibOperations, AddedFormsFixTheirArguments)
{
    auto owned = std::make_unique<RecordingServerMain>();
    RecordingServerMain& main = *owned;
    ASSERT_TRUE(main.started);
    LibAccess lib(std::move(owned));
    constexpr std::uint32_t kNoLine = 0xFFFFFFFFu;
    struct Case {
        const char* name;
        std::function<void()> call;
        std::string expectedDo;
    };
    const Case cases[] = {
        {"OpenNetworkUDP", [&] { lib.OpenNetworkUDP("127.0.0.1", 5060); },
         EventText("OpenNetwork", 0, "127.0.0.1", 5060, "")},
        {"OpenNetworkTCP", [&] { lib.OpenNetworkTCP("127.0.0.1", 5060); },
         EventText("OpenNetwork", 1, "127.0.0.1", 5060, "")},
        {"OpenNetworkTLS", [&] { lib.OpenNetworkTLS("127.0.0.1", 5061, "/etc/cert.pem"); },
         EventText("OpenNetwork", 2, "127.0.0.1", 5061, "/etc/cert.pem")},
        {"AcceptChatMessage", [&] { lib.AcceptChatMessage(7); },
         EventText("RespondChatMessage", 101, 7u, 0, "", "", "")},
        {"RejectChatMessage", [&] { lib.RejectChatMessage(7, 486, "Busy Here"); },
         EventText("RespondChatMessage", 102, 7u, 486, "Busy Here", "", "")},
        {"SendChatMessageTextLine", [&] { lib.SendChatMessageTextLine(3, "alice", "bob", "hi"); },
         EventText("SendChatMessage", 2, 3u, "alice", "bob", 102, "hi")},
        {"SendChatMessageTextUser", [&] { lib.SendChatMessageTextUser("alice", "bob", "hi"); },
         EventText("SendChatMessage", 1, kNoLine, "alice", "bob", 102, "hi")},
        {"typing line, active", [&] { lib.SendChatMessageTypingLine(1, 3, "bob"); },
         EventText("SendChatMessage", 2, 3u, "", "bob", 100, "")},
        {"typing line, active 2 is idle", [&] { lib.SendChatMessageTypingLine(2, 3, "bob"); },
         EventText("SendChatMessage", 2, 3u, "", "bob", 101, "")},
        {"typing line, idle", [&] { lib.SendChatMessageTypingLine(0, 3, "bob"); },
         EventText("SendChatMessage", 2, 3u, "", "bob", 101, "")},
        {"typing user, active", [&] { lib.SendChatMessageTypingUser(1, "alice", "bob"); },
         EventText("SendChatMessage", 1, kNoLine, "alice", "bob", 100, "")},
        {"typing user, idle", [&] { lib.SendChatMessageTypingUser(-1, "alice", "bob"); },
         EventText("SendChatMessage", 1, kNoLine, "alice", "bob", 101, "")},
        {"GetCallCodecListLocal", [&] { lib.GetCallCodecListLocal(9); }, EventText("GetCallCodecList", 9u, true)},
        {"GetCallCodecListRemote", [&] { lib.GetCallCodecListRemote(9); }, EventText("GetCallCodecList", 9u, false)},
        // Only the G.711 digits of a codec list reach the server, in order.
        {"AcceptCall", [&] { lib.AcceptCall(9, "4321", 30u, "pipe"); },
         EventText("AcceptCall", 9u, "32", 30u, "pipe")},
        {"DialCallLine", [&] { lib.DialCallLine(3, "a", "b", "c", "d", "e", "f", "0123", 5u); },
         EventText("DialCallLine", 3u, "a", "b", "c", "d", "e", "f", "23", 5u)},
        {"DialCallUser", [&] { lib.DialCallUser("bob", "a", "b", "c", "d", "e", "f", "41", 5u); },
         EventText("DialCallUser", "bob", "a", "b", "c", "d", "e", "f", "", 5u)},
        {"ReInviteCall", [&] { lib.ReInviteCall(9, "Desk", "desk", "2", 3, 7u); },
         EventText("ReInviteCall", 9u, "Desk", "desk", "2", 3, 7u)},
        {"HoldCall", [&] { lib.HoldCall(9); }, EventText("HoldCall", 9u, true)},
        {"UnHoldCall", [&] { lib.UnHoldCall(9); }, EventText("HoldCall", 9u, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        main.calls.Clear();
        c.call();
        ASSERT_EQ(main.calls.Count(), 1u);
        EXPECT_EQ(main.calls.Lines()[0], c.expectedDo);
    }
}

// The API object before Initialize and after UnInitialize: every guarded
// operation yields the failure value of its kind and leaves 212; the
// settings the layer above sets directly need no started server.
TEST(ServerApiOperations, EveryGuardedOperationFailsWith212UntilStarted)
{
    TestThread server;
    server.onCall = [](int id, void* p1, std::intptr_t) {
        if (id == -1)
            (*static_cast<std::function<void()>*>(p1))();
    };
    ASSERT_TRUE(server.StartThreadEx(CQuorServerMainSIP::kThreadName, CQuorServerMainSIP::kStackSize, true));
    auto on = [&](const std::function<void()>& f) {
        ASSERT_TRUE(server.PostCall(-1, const_cast<std::function<void()>*>(&f), 0, true, false));
    };
    std::unique_ptr<CMainServerApiSIP> api;
    on([&] { api = std::make_unique<CMainServerApiSIP>(nullptr); });
    // Operations that do not fail for a server that is not started: no
    // result or a setting kept across starts, with the error left alone.
    const std::set<std::string> unguarded = {"CloseNetwork", "RemoveLine",      "RemoveUser",         "UnloadWave",
                                             "UnInitialize", "CryptoMediaNONE", "CryptoMediaSDP",     "RegisterUserExpiry",
                                             "GetQuorErrorCode"};
    for (int round = 0; round < 2; ++round) {
        for (const auto& row : ApiRows()) {
            if (std::string(row.name) == "Initialize")
                continue;
            SCOPED_TRACE(std::string(row.name) + (round ? " after UnInitialize" : " before Initialize"));
            std::string result;
            int error = -1;
            on([&] {
                api->GetServer().SetQuorErrorCode(0);
                result = row.call(*api);
                error = api->GetServer().GetQuorErrorCode();
            });
            if (unguarded.count(row.name)) {
                EXPECT_EQ(error, 0);
                if (std::string(row.name) == "RegisterUserExpiry") {
                    EXPECT_EQ(result, "=(1)");
                }
            } else {
                EXPECT_EQ(result, row.failureResult);
                EXPECT_EQ(error, CMainServerApiSIP::kErrorNotStarted);
            }
        }
        if (round == 0) {
            bool ok = false;
            on([&] {
                ok = api->Initialize(0);
                api->UnInitialize();
            });
            ASSERT_TRUE(ok);
        }
    }
    on([&] { api.reset(); });
    server.StopThread();
}
