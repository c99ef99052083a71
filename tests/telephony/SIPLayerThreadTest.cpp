/*
 * Drives a CQuorSIPLayerExThreadUI from the test thread and reads in a MainState's log which
 * operations ran, with which arguments. Two tables supply requests: those with a method go through
 * it, the rest are posted by code with a filled record. Callbacks go straight to the layer thread
 * or first through the window of a CQuorSIPLayerExEventUI, which the test thread has to pump. A
 * gate holds an operation or callback half-way, so a test can look at the state in between.
 * GetLayerLastError often serves as a barrier: when it returns, what was posted before it has run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "telephony/CQuorSIPLayerExEventUI.h"
#include "telephony/CQuorSIPLayerExThreadUI.h"
#include "tests/telephony/TelephonyTestSupport.h"

namespace {

using quor_test::MainState;

// Where an answer comes back: Bool, Int and Text through the address given to PostCall, the Record
// kinds in the record's BoolResult, IntResult or TextResult.
enum class ResultKind { Bool, Int, Text, None, RecordBool, RecordInt, RecordText };

// Holds an answer of any of the three types, so that one table can list senders with different
// return types. The argument must have the exact type: a string literal would pick the bool
// constructor, since a pointer converts to bool before a class type is tried.
struct Outcome {
    bool b = false;
    std::int32_t i = 0;
    std::string s;
    Outcome() = default;
    explicit Outcome(bool v) : b(v) {}
    explicit Outcome(std::int32_t v) : i(v) {}
    explicit Outcome(const CQuorString& v) : s(v.GetBuffer()) {}
};

// The sender is a plain function pointer and gets the thread as its argument, because the table
// exists before any fixture does.
struct SentCase {
    int code;
    const char* name;
    bool queued;
    ResultKind kind;
    const char* call;
    Outcome (*send)(CQuorSIPLayerExThreadUI&);
};

// Three tests walk these rows, so a row has to hold for a main object that succeeds, for one that
// fails and for a thread that was not started.
const SentCase kSentCases[] = {
#include "tests/telephony/RequestCases.inc"
};

// A request without a sender: fill writes the arguments into the record, and the test posts the
// code itself.
struct UnsentCase {
    int code;
    ResultKind kind;
    const char* call;
    void (*fill)(CSIPLayerExRequestData&);
};

const UnsentCase kUnsentCases[] = {
#include "tests/telephony/UnsentRequestCases.inc"
};

class SIPLayerThread : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(thread.Start()); }

    // The count can lag behind a request that has already returned to its caller, so a test
    // expecting growth has to poll it.
    std::uint64_t QueuedBatches() const { return thread.GetLoopCounters().queuedBatches; }

    // The answers are read on the layer thread, hence the lock. They stay in force until the next
    // call of Answer.
    void Answer(bool b, std::int32_t i, const char* s)
    {
        std::lock_guard lock(state.mutex);
        state.boolAnswer = b;
        state.intAnswer = i;
        state.textAnswer = s;
    }

    // Declared before thread and so destroyed after it: the main object made by the factory writes
    // here as long as the thread lives.
    MainState state;
    CQuorSIPLayerExThreadUI thread{quor_test::FactoryFor(state)};
};

// Success stands for the answers true, 7 and "text", failure for false, -1 and "". A RecordInt row
// with success set must thus give 7, just like an Int row. None has no answer to check.
void ExpectOutcome(ResultKind kind, const Outcome& got, bool success)
{
    switch (kind) {
    case ResultKind::Bool:
    case ResultKind::RecordBool:
        EXPECT_EQ(got.b, success);
        break;
    case ResultKind::Int:
    case ResultKind::RecordInt:
        EXPECT_EQ(got.i, success ? 7 : -1);
        break;
    case ResultKind::Text:
    case ResultKind::RecordText:
        EXPECT_EQ(got.s, success ? "text" : "");
        break;
    case ResultKind::None:
        break;
    }
}

// Each request reaches its operation with its arguments in the record's
// places, on the path of its code: a queued request is one batch of the
// queued-post queue, a message-queue request none.
TEST_F(SIPLayerThread, EverySentRequestOnItsPath)
{
    for (const SentCase& c : kSentCases) {
        SCOPED_TRACE(c.name);
        // Both counts are taken before the send, so a row is judged by its own growth and not by
        // what earlier rows left behind.
        const std::size_t before = state.log.Size();
        const std::uint64_t batches = QueuedBatches();
        const Outcome got = c.send(thread);
        // Fatal, because without a new entry Last() would show the call of the row before. The log
        // can be read at once, as these requests return after their operation has run.
        ASSERT_EQ(state.log.Size(), before + 1);
        EXPECT_EQ(state.log.Last(), c.call);
        // The loop counts a batch just after the job has released its caller.
        if (c.queued) {
            EXPECT_TRUE(quor_test::PumpUntil([&] { return QueuedBatches() == batches + 1; }));
        } else {
            // A further round trip gives the loop time to pass the point where it would have
            // counted a batch for the request. It is expected to add none itself.
            thread.GetLayerLastError();
            EXPECT_EQ(QueuedBatches(), batches);
        }
        ExpectOutcome(c.kind, got, true);
    }
}

TEST_F(SIPLayerThread, FailuresComeBackAsFalseMinusOneOrEmpty)
{
    // Set before the loop, so the operations still run but answer with the failure values, which
    // must reach the caller unchanged.
    Answer(false, -1, "");
    for (const SentCase& c : kSentCases) {
        SCOPED_TRACE(c.name);
        ExpectOutcome(c.kind, c.send(thread), false);
    }
}

// Written without the fixture, whose SetUp would start the thread. The failure values have to come
// from the calling side here, since no main object is there to answer.
TEST(SIPLayerThreadIdle, NotStartedGivesFailureValuesAndRunsNothing)
{
    MainState state;
    CQuorSIPLayerExThreadUI thread(quor_test::FactoryFor(state));
    for (const SentCase& c : kSentCases) {
        SCOPED_TRACE(c.name);
        ExpectOutcome(c.kind, c.send(thread), false);
    }
    // CryptoMediaNONE does not wait for its operation, so false means that the posting itself was
    // refused.
    EXPECT_FALSE(thread.CryptoMediaNONE(true));
    EXPECT_FALSE(thread.CloseNetworkUDP());
    EXPECT_FALSE(thread.Initialize("realm", nullptr));
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(state.log.Size(), 0u);
}

TEST_F(SIPLayerThread, CodesWithoutCallerRunFromTheirRecords)
{
    for (const UnsentCase& c : kUnsentCases) {
        SCOPED_TRACE(c.call);
        CSIPLayerExRequestData r;
        c.fill(r);
        // The three start out as the failure values 0, -1 and empty, so an operation that writes
        // no answer fails the check below.
        std::uint8_t b = 0;
        std::int32_t i = -1;
        CQuorString s;
        void* result = nullptr;
        // For None and the Record kinds the pointer stays null and PostCall gets 0 as its result
        // address. Their answer, if there is one, is read from the record.
        if (c.kind == ResultKind::Bool)
            result = &b;
        else if (c.kind == ResultKind::Int)
            result = &i;
        else if (c.kind == ResultKind::Text)
            result = &s;
        // The fourth argument makes the call wait. That is what allows the record and the result
        // to live on this stack and to be read on the next lines.
        ASSERT_TRUE(thread.PostCall(c.code, &r, reinterpret_cast<std::intptr_t>(result), true, false));
        EXPECT_EQ(state.log.Last(), c.call);
        Outcome got;
        switch (c.kind) {
        case ResultKind::Bool: got.b = b != 0; break;
        case ResultKind::Int: got.i = i; break;
        case ResultKind::Text: got.s = s.GetBuffer(); break;
        case ResultKind::RecordBool: got.b = r.BoolResult != 0; break;
        case ResultKind::RecordInt: got.i = r.IntResult; break;
        case ResultKind::RecordText: got.s = r.TextResult.GetBuffer(); break;
        case ResultKind::None: break;
        }
        ExpectOutcome(c.kind, got, true);
        // This request gives two answers at once, a number and a text in the record, which no
        // single ResultKind can express.
        if (c.code == static_cast<int>(SIPLayerExRequest::ReqCallGetInfo)) {
            EXPECT_EQ(r.IntResult, 77);
            EXPECT_STREQ(r.TextResult, "info");
        }
    }
}

TEST_F(SIPLayerThread, ValuesInTheJobArgumentAndHeapRecords)
{
    std::uint8_t ok = 0;
    // The pointer argument carries the number 3 itself, not an address, so nothing may follow or
    // free it. The log entry shows that it arrived as 3.
    ASSERT_TRUE(thread.PostCall(static_cast<int>(SIPLayerExRequest::ReqSetRecordFormat), reinterpret_cast<void*>(3),
                                reinterpret_cast<std::intptr_t>(&ok), true, false));
    EXPECT_EQ(state.log.Last(), "SetRecordFormat(3)");
    EXPECT_EQ(ok, 1);

    // 185 owns its heap record: the thread frees it after the run.
    auto* audio = new CSIPLayerExRequestData;
    audio->Id = 4;
    audio->Id2 = 1;
    audio->Buffer.Append("\x01\x02\x03\x04", 4);
    // This post does not wait, so the record has to outlive the call. After it the test must not
    // touch audio again.
    ASSERT_TRUE(thread.PostCall(static_cast<int>(SIPLayerExRequest::ReqSendAudioData), audio, 0, false, false));
    ASSERT_TRUE(state.log.WaitFor("SendAudioData("));
    EXPECT_EQ(state.log.Last(), "SendAudioData(4|1|len=4)");

    // One operation serves all three, told apart by 0, 1 and 2. Reading the log straight after the
    // TLS call relies on that call having waited and on the order of posting being kept.
    thread.CloseNetworkUDP();
    thread.CloseNetworkTCP();
    EXPECT_TRUE(thread.CloseNetworkTLS());
    const auto calls = state.log.Calls();
    // Fatal, because the indexes below count back from the end and would wrap around on a shorter
    // list.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[calls.size() - 3], "CloseNetwork(0)");
    EXPECT_EQ(calls[calls.size() - 2], "CloseNetwork(1)");
    EXPECT_EQ(calls[calls.size() - 1], "CloseNetwork(2)");
    EXPECT_EQ(thread.GetLayerLastError(), 7);
}

TEST_F(SIPLayerThread, UnknownCodesLeaveTheResultAlone)
{
    // PostCall still returns true for these codes: the job was delivered and run, though no
    // operation belongs to it.
    for (int code : {0, 99, 151, 183, 193, 1000}) {
        SCOPED_TRACE(code);
        CSIPLayerExRequestData r;
        // No byte of the pattern is 0, 1 or 0xFF, so a stray answer of false, true or -1 would
        // show, whether one byte or four were written.
        std::uint32_t result = 0x5A5A5A5Au;
        ASSERT_TRUE(thread.PostCall(code, &r, reinterpret_cast<std::intptr_t>(&result), true, false));
        EXPECT_EQ(result, 0x5A5A5A5Au);
    }
}

// CryptoMediaNONE, CryptoMediaSDP and a direct callback come back while their
// operation is still held on the SIP-layer thread.
TEST_F(SIPLayerThread, UnwaitedCodesReturnBeforeTheyRun)
{
    struct Unwaited {
        const char* prefix;
        // A std::function, unlike the pointer in SentCase, because these lambdas capture the
        // fixture.
        std::function<bool()> send;
    };
    const Unwaited cases[] = {
        {"CryptoMediaNONE(1)", [&] { return thread.CryptoMediaNONE(true); }},
        {"CryptoMediaSDP(0)", [&] { return thread.CryptoMediaSDP(false); }},
    };
    for (const Unwaited& c : cases) {
        SCOPED_TRACE(c.prefix);
        // The gate is armed before the send. Otherwise the operation could run through before
        // there was anything to hold it.
        state.gate.Arm(c.prefix);
        const std::size_t before = state.log.Size();
        EXPECT_TRUE(c.send());
        ASSERT_TRUE(state.gate.WaitEntered());
        EXPECT_EQ(state.log.Size(), before);     // still held
        state.gate.Open();
        // The operation has to finish before the next round arms the same gate again.
        ASSERT_TRUE(state.log.WaitFor(c.prefix));
    }
    std::lock_guard lock(state.mutex);
    EXPECT_FALSE(state.gaveUp);
}

// Run writes the fields on the layer thread and the test thread reads them, hence the atomics. The
// pointer expected is a plain one and must be set before a callback is posted.
struct CallbackProbe {
    quor_test::HoldGate gate;
    std::atomic<int> runs{0};
    std::atomic<std::intptr_t> value{0};
    std::atomic<bool> onLayerThread{false};
    std::atomic<bool> hadRecord{false};
    CQuorSIPLayerExThreadUI* expected = nullptr;

    static void Run(std::intptr_t value, void* data, CSIPLayerExRequestData* record, void*)
    {
        auto* p = static_cast<CallbackProbe*>(data);
        p->value = value;
        p->hadRecord = record != nullptr && record->CallbackData == data;
        // Two separate checks: the current layer object is the expected one, and the running
        // thread bears its name.
        p->onLayerThread = CQuorSIPLayerExThreadUI::Current() == p->expected
                           && CQuorThreadUILib::GetCurrentThreadName().Equals(CQuorSIPLayerExThreadUI::kThreadName);
        // The gate lies between the fields and the count, so while a callback is held, runs still
        // has its old value.
        p->gate.PassThrough("callback");
        // Counted last: once a test sees runs grow, the other fields are already written.
        p->runs.fetch_add(1);
    }
};

// True from RunCallback means posted, not run. It is returned before Initialize and after
// UnInitialize too, while the count stands still.
TEST_F(SIPLayerThread, DirectCallbackRunsOnlyWhileRunning)
{
    CallbackProbe probe;
    probe.expected = &thread;
    // Not initialised: posted, freed, never run.
    ASSERT_TRUE(thread.RunCallback(false, &CallbackProbe::Run, 1, &probe));
    thread.GetLayerLastError();                  // everything posted before has run
    EXPECT_EQ(probe.runs.load(), 0);

    // IsRunning follows the answer of the Initialize operation, not the start of the thread: a
    // failed attempt leaves it false, and a later one can still succeed.
    Answer(false, -1, "");
    EXPECT_FALSE(thread.Initialize("realm", &probe));
    EXPECT_FALSE(thread.IsRunning());
    Answer(true, 7, "text");
    ASSERT_TRUE(thread.Initialize("realm", &probe));
    EXPECT_EQ(state.log.Last(), "Initialize(realm|sink)");
    EXPECT_TRUE(thread.IsRunning());

    // The caller is not held while the callback runs.
    probe.gate.Arm("callback");
    ASSERT_TRUE(thread.RunCallback(false, &CallbackProbe::Run, 42, &probe));
    ASSERT_TRUE(probe.gate.WaitEntered());
    EXPECT_EQ(probe.runs.load(), 0);
    probe.gate.Open();
    ASSERT_TRUE(quor_test::PumpUntil([&] { return probe.runs.load() == 1; }));
    EXPECT_EQ(probe.value.load(), 42);
    EXPECT_TRUE(probe.onLayerThread.load());
    EXPECT_TRUE(probe.hadRecord.load());

    thread.UnInitialize();
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(state.log.Last(), "UnInitialize()");
    ASSERT_TRUE(thread.RunCallback(false, &CallbackProbe::Run, 2, &probe));
    thread.GetLayerLastError();
    EXPECT_EQ(probe.runs.load(), 1);
}

TEST_F(SIPLayerThread, StoppedThreadReleasesAWaitingCallerWithTheFailureValue)
{
    // The held AddUser keeps the layer thread busy, so requests sent after it cannot run before
    // the gate opens.
    state.gate.Arm("AddUser(");
    // The starting values differ from the expected 1, 0 and -1, so a result that was not assigned
    // would be noticed.
    std::atomic<int> first{-1};
    std::atomic<int> second{-1};
    std::atomic<std::int32_t> third{0};
    std::thread holder([&] { first = thread.AddUser("held", "pw", "") ? 1 : 0; });
    ASSERT_TRUE(state.gate.WaitEntered());
    std::thread waiter([&] { second = thread.SetUserAgentName("waits") ? 1 : 0; });
    std::thread idWaiter([&] { third = thread.DialCallSession("a", "b", "c", 0, "d", 30); });
    // Stop gets a thread of its own because the test thread is needed to open the gate the layer
    // thread is held at.
    std::thread stopper([&] { thread.Stop(); });
    // The gate may open once stopping has begun. Opened earlier, it would let the loop take up the
    // waiting requests as usual, and they would appear in the log.
    ASSERT_TRUE(quor_test::PumpUntil([&] { return thread.IsStopping(); }));
    state.gate.Open();
    holder.join();
    waiter.join();
    idWaiter.join();
    stopper.join();
    EXPECT_EQ(first.load(), 1);                  // it was already running
    EXPECT_EQ(second.load(), 0);
    EXPECT_EQ(third.load(), -1);
    EXPECT_FALSE(state.log.Contains("SetUserAgentName("));
    EXPECT_FALSE(state.log.Contains("DialCallSession("));
    // A stopped thread refuses at once.
    EXPECT_FALSE(thread.AddUser("late", "pw", ""));
    EXPECT_EQ(thread.DialCallSession("a", "b", "c", 0, "d", 30), -1);
    EXPECT_TRUE(thread.GetUserAgentName().IsEmpty());
}

TEST_F(SIPLayerThread, RestartBuildsAFreshMainObject)
{
    std::atomic<int> built{0};
    MainState other;
    // The factory counts its calls: two starts give two main objects, and both write to the same
    // log.
    CQuorSIPLayerExThreadUI t([&] {
        built.fetch_add(1);
        return std::make_unique<quor_test::RecordingMain>(other);
    });
    ASSERT_TRUE(t.Start());
    EXPECT_TRUE(t.AddUser("u", "p", ""));
    t.Stop();
    EXPECT_FALSE(t.AddUser("u", "p", ""));
    ASSERT_TRUE(t.Start());
    EXPECT_TRUE(t.AddUser("u2", "p", ""));
    EXPECT_EQ(built.load(), 2);
    // Two entries, for u and u2. The call refused between the two runs left none.
    EXPECT_EQ(other.log.Size(), 2u);
    // With no factory the thread still starts, but there is no main object, and requests give
    // their failure values.
    CQuorSIPLayerExThreadUI none(nullptr);
    ASSERT_TRUE(none.Start());
    EXPECT_FALSE(none.AddUser("u", "p", ""));
    EXPECT_EQ(none.GetUserAgentName().GetLength(), 0);
}

// --- deferred callbacks through the event window on this thread

class DeferredCallback : public SIPLayerThread {
protected:
    void SetUp() override
    {
        SIPLayerThread::SetUp();
        thread.SetEventObject(&events);
        // Created on the test thread, so its messages move when this thread pumps or dispatches.
        ASSERT_TRUE(events.Create(&target));
        probe.expected = &thread;
    }
    // The thread goes before the logs and the probe its callbacks write to.
    void TearDown() override { thread.Stop(); }

    // Members of the derived class are destroyed before the base's thread, so declaration order
    // alone would not keep them alive long enough.
    quor_test::CallLog windowLog;
    quor_test::RecordingEvents target{windowLog};
    CQuorSIPLayerExEventUI events;
    CallbackProbe probe;
};

TEST_F(DeferredCallback, RunsAfterTheRecordsQueuedBeforeIt)
{
    ASSERT_TRUE(thread.Initialize("realm", nullptr));
    // A lambda that captures nothing can serve as the callback function and can still reach a
    // static. No data pointer is needed then.
    static quor_test::CallLog* s_log;
    s_log = &windowLog;
    ASSERT_TRUE(events.PostCallSessionHangup(9, 0));
    ASSERT_TRUE(events.PostCallSessionLost(9, 1));
    ASSERT_TRUE(thread.RunCallback(true, [](std::intptr_t v, void*, CSIPLayerExRequestData*, void*) {
        s_log->Add("callback(" + std::to_string(v) + ")");
    }, 5, nullptr));
    // The callback travels through the same window as the two events and leaves it for the layer
    // thread after them, which fixes the order checked below.
    ASSERT_TRUE(quor_test::PumpUntil([&] { return windowLog.Size() == 3; }));
    const auto calls = windowLog.Calls();
    EXPECT_EQ(calls[0], "OnCallSessionHangup(9|0)");
    EXPECT_EQ(calls[1], "OnCallSessionLost(9|1)");
    EXPECT_EQ(calls[2], "callback(5)");
    EXPECT_EQ(events.GetRecordsInFlight(), 0u);
}

TEST_F(DeferredCallback, AfterUnInitializeFreedNotRun)
{
    ASSERT_TRUE(thread.Initialize("realm", nullptr));
    // The test pumps nothing before UnInitialize, so the record is still in the window when the
    // layer ends.
    ASSERT_TRUE(thread.RunCallback(true, &CallbackProbe::Run, 1, &probe));
    thread.UnInitialize();
    quor::platform::DispatchPending();
    // Dispatching passes the record on to the layer thread. This barrier makes sure it was dealt
    // with there before the counts are read.
    thread.GetLayerLastError();
    EXPECT_EQ(probe.runs.load(), 0);
    EXPECT_EQ(events.GetRecordsInFlight(), 0u);
    // Not running: the direct form is freed unrun too.
    ASSERT_TRUE(thread.RunCallback(false, &CallbackProbe::Run, 1, &probe));
    thread.GetLayerLastError();
    EXPECT_EQ(probe.runs.load(), 0);
}

TEST_F(DeferredCallback, ArrivingAtAStoppedThreadIsFreed)
{
    ASSERT_TRUE(thread.Initialize("realm", nullptr));
    ASSERT_TRUE(thread.RunCallback(true, &CallbackProbe::Run, 1, &probe));
    thread.Stop();
    // No barrier follows, as there is no thread left to wait for: the record has to be freed
    // during the dispatch itself.
    quor::platform::DispatchPending();
    EXPECT_EQ(probe.runs.load(), 0);
    EXPECT_EQ(events.GetRecordsInFlight(), 0u);
}

TEST_F(DeferredCallback, WithoutWindowRefusedAndDroppedWithTheEventObject)
{
    ASSERT_TRUE(thread.Initialize("realm", nullptr));
    events.Destroy();
    // Without a window the deferred form returns false, whereas the direct form is accepted even
    // when the layer is not initialised.
    EXPECT_FALSE(thread.RunCallback(true, &CallbackProbe::Run, 1, &probe));
    // One left in the window when the event object goes: freed, not run.
    auto other = std::make_unique<CQuorSIPLayerExEventUI>();
    ASSERT_TRUE(other->Create(&target));
    thread.SetEventObject(other.get());
    ASSERT_TRUE(thread.RunCallback(true, &CallbackProbe::Run, 1, &probe));
    EXPECT_EQ(other->GetRecordsInFlight(), 1u);
    // The record is still waiting in the window, as the count of 1 has just shown. The thread
    // keeps the old pointer until the next line clears it, so no deferred callback may be posted
    // in between.
    other.reset();
    thread.SetEventObject(nullptr);
    EXPECT_FALSE(thread.RunCallback(true, &CallbackProbe::Run, 1, &probe));
    thread.GetLayerLastError();
    EXPECT_EQ(probe.runs.load(), 0);
}

TEST(SIPLayerDeferred, ThreadObjectGoneBeforeTheRecordArrives)
{
    MainState state;
    quor_test::CallLog log;
    quor_test::RecordingEvents target{log};
    CQuorSIPLayerExEventUI events;
    ASSERT_TRUE(events.Create(&target));
    CallbackProbe probe;
    {
        // The inner scope ends the thread object while its record waits in the window. The
        // dispatch after it has to cope with a target that no longer exists.
        CQuorSIPLayerExThreadUI thread(quor_test::FactoryFor(state));
        probe.expected = &thread;
        thread.SetEventObject(&events);
        ASSERT_TRUE(thread.Start());
        ASSERT_TRUE(thread.Initialize("realm", nullptr));
        ASSERT_TRUE(thread.RunCallback(true, &CallbackProbe::Run, 1, &probe));
    }
    quor::platform::DispatchPending();
    EXPECT_EQ(probe.runs.load(), 0);
    EXPECT_EQ(events.GetRecordsInFlight(), 0u);
}

// Two layers side by side, as two PBX objects have them: each one's
// callbacks reach its own thread, and ending one leaves the other working.
TEST(SIPLayerPair, EachLayerKeepsItsOwnThreadAndWindow)
{
    struct Layer {
        MainState state;
        CQuorSIPLayerExThreadUI thread{quor_test::FactoryFor(state)};
        quor_test::CallLog log;
        quor_test::RecordingEvents target{log};
        CQuorSIPLayerExEventUI events;
        CallbackProbe probe;
        // The event object and the expected thread are set before anything can be posted. The
        // chain stops at the first step that fails.
        bool Up()
        {
            thread.SetEventObject(&events);
            probe.expected = &thread;
            return thread.Start() && events.Create(&target) && thread.Initialize("realm", nullptr);
        }
    };
    auto a = std::make_unique<Layer>();
    auto b = std::make_unique<Layer>();
    ASSERT_TRUE(a->Up());
    ASSERT_TRUE(b->Up());
    ASSERT_TRUE(a->thread.RunCallback(true, &CallbackProbe::Run, 1, &a->probe));
    ASSERT_TRUE(b->thread.RunCallback(true, &CallbackProbe::Run, 2, &b->probe));
    ASSERT_TRUE(quor_test::PumpUntil([&] { return a->probe.runs == 1 && b->probe.runs == 1; }));
    EXPECT_TRUE(a->probe.onLayerThread.load());
    EXPECT_TRUE(b->probe.onLayerThread.load());

    // From a callback on a's thread, the service finds a's thread again.
    struct Here {
        static void Run(std::intptr_t, void* data, CSIPLayerExRequestData*, void*)
        {
            // The static form takes no layer object and goes by the thread it is called on. The
            // deferred callback then passes through a's window and returns to a's thread with the
            // value 3.
            CQuorSIPLayerExThreadUI::RunCallbackHere(true, &CallbackProbe::Run, 3, data);
        }
    };
    ASSERT_TRUE(a->thread.RunCallback(false, &Here::Run, 0, &a->probe));
    ASSERT_TRUE(quor_test::PumpUntil([&] { return a->probe.runs == 2; }));
    EXPECT_TRUE(a->probe.onLayerThread.load());
    EXPECT_EQ(a->probe.value.load(), 3);
    // The test thread belongs to no layer, so there is nothing to post to and the call is refused.
    EXPECT_FALSE(CQuorSIPLayerExThreadUI::RunCallbackHere(false, &CallbackProbe::Run, 0, &a->probe));

    b.reset();
    ASSERT_TRUE(a->thread.RunCallback(true, &CallbackProbe::Run, 4, &a->probe));
    // The third run shows that a's window still delivers after b's window and thread are gone.
    ASSERT_TRUE(quor_test::PumpUntil([&] { return a->probe.runs == 3; }));
    EXPECT_TRUE(a->thread.AddUser("still", "here", ""));
    EXPECT_EQ(b.get(), nullptr);
}

}  // namespace
