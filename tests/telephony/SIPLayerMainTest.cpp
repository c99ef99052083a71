/*
 * Exercises the SIP layer's main object on a real layer thread, with a recording engine below it
 * and a logging PBX object above it. Requests go down through the PBX object's methods and are
 * judged by their return values, by the layer's last error and by the engine's own list of calls.
 * Events go up: a test raises one on the layer thread through RunOnLayer, then pumps its own
 * thread until the log holds the expected text. The fixture initializes the layer before a test
 * body starts, so the engine has already heard one call by then. The last test builds the main
 * object alone, with no PBX object.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "telephony/CQuorSIPLayerExThreadUI.h"
#include "telephony/CQuorServerExSIP.h"
#include "telephony/CQuorTeleCallSessionParts.h"
#include "telephony/CQuorTeleCallSessionSIP.h"
#include "telephony/CQuorTeleChatSIP.h"
#include "telephony/CQuorTeleDigitDTMF.h"
#include "telephony/CQuorTeleServerObjects.h"
#include "telephony/CSIPLayerExMain.h"
#include "tests/telephony/RecordingEngine.h"
#include "tests/telephony/RecordingPBX.h"
#include "tests/telephony/TelephonyTestSupport.h"

namespace {

using quor_test::CallLog;
using quor_test::RecordingEngine;

// The engines the layer threads made, in order; each lives until the layer
// that made it is rebuilt or stopped, so tests read them only in between.
std::mutex g_enginesLock;
std::vector<RecordingEngine*> g_engines;

// Counts engines ever made in this process, not those still alive, since entries are not removed
// when an engine goes. Earlier tests add to the number, so a test must compare two readings and
// not expect a fixed value.
std::size_t EnginesMade()
{
    std::lock_guard lock(g_enginesLock);
    return g_engines.size();
}

// The factory handed to CQuorTeleServerRoot. It runs on whichever thread builds the layer while a
// test may be reading the count on its own, hence the lock around the list.
std::unique_ptr<CQuorServerExSIP> MakeEngine()
{
    auto engine = std::make_unique<RecordingEngine>();
    std::lock_guard lock(g_enginesLock);
    // Only the raw pointer is kept here; ownership leaves with the return value, so the entry
    // stays in the list after the engine is destroyed.
    g_engines.push_back(engine.get());
    return engine;
}

// The real main object on a layer thread whose engine records; the PBX
// object above it logs every event it is handed, with the thread it ran on.
class LoggingPBX : public quor_test::RecordingPBX {
public:
    explicit LoggingPBX(CallLog& log) :
        RecordingPBX([] {
            // The factory has to be in place before CSIPLayerExMain is constructed, because the
            // construction is what makes the engine. The tests cast the engine to RecordingEngine
            // without a check and depend on this order.
            CQuorTeleServerRoot::SetEngineFactory(&MakeEngine);
            return std::make_unique<CSIPLayerExMain>();
        }),
        m_log(log)
    {
    }

    // Once set it stays set, so a single check at the end of a test covers all events logged up to
    // then. It is atomic because the write that matters comes from a thread other than the one
    // that reads it.
    std::atomic<bool> offThread{false};

protected:
    void Record(const std::string& call) override
    {
        // An event on the wrong thread is noted but still logged, so the test sees both that it
        // arrived and that it came in the wrong place.
        if (std::this_thread::get_id() != m_owner)
            offThread = true;
        m_log.Add(call);
    }

private:
    CallLog& m_log;
    // Taken when the object is constructed, so the thread that creates the PBX object is the one
    // its events are expected on. In the fixture that is the thread running the test.
    std::thread::id m_owner = std::this_thread::get_id();
};

// What runs on the layer thread: the engine of the thread, its call-session
// manager, and the action.
struct OnLayer {
    std::function<void(CQuorServerExSIP&, CQuorTeleCallSessionSIP&)> action;
    std::atomic<bool> done{false};

    // Matches the callback signature of RunCallback; the OnLayer object travels through the
    // untyped data pointer, and the other arguments are not used. Engine and manager are looked up
    // here, on the layer thread, and not passed in by the test.
    static void Run(std::intptr_t, void* data, CSIPLayerExRequestData*, void*)
    {
        auto* self = static_cast<OnLayer*>(data);
        CQuorServerExSIP* engine = CQuorTeleServerRoot::GetEngine();
        CQuorTeleCallSessionSIP* manager = CQuorTeleCallSessionSIP::Get();
        if (engine && manager)
            self->action(*engine, *manager);
        // Set last, and also when there was no engine or manager, so the waiting test does not
        // hang on a skipped action. As the flag is atomic, whatever the action wrote into captured
        // variables is visible to the test once it has read true.
        self->done = true;
    }
};

// Holds one initialized layer per test. GoogleTest builds a new fixture for each test, so the
// event log, the PBX object and the scripted engine failures do not carry over from one test to
// the next.
class SIPLayerMain : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pbx->Initialize("example.test")); }

    CQuorSIPLayerExThreadUI& Thread() { return *pbx->GetSIPLayerThread(); }

    // Runs action on the layer thread and waits until it has run.
    void RunOnLayer(std::function<void(CQuorServerExSIP&, CQuorTeleCallSessionSIP&)> action)
    {
        OnLayer job;
        job.action = std::move(action);
        // The layer thread gets a pointer to job, which lives in this stack frame. That is why the
        // function has to wait for done before it returns: the callback still reads action and
        // writes done through that pointer.
        ASSERT_TRUE(Thread().RunCallback(false, &OnLayer::Run, 0, &job));
        // Waiting here pumps the test thread, so events raised by the action may be delivered
        // before RunOnLayer returns, or only later. Tests that look for such an event therefore
        // pump again on a condition instead of assuming either case.
        ASSERT_TRUE(quor_test::PumpUntil([&] { return job.done.load(); }));
    }

    // Waits for the log to reach a total of n entries, not n new ones: a caller that wants one
    // more event passes the earlier size plus one.
    bool PumpTo(std::size_t n)
    {
        return quor_test::PumpUntil([&] { return events.Size() >= n; });
    }
    // Counts log entries equal to the whole text, arguments included. With "OnTimer(71)" in the
    // log, asking for "OnTimer(7)" gives 0.
    std::size_t Count(const std::string& call) const
    {
        std::size_t n = 0;
        // The comparison yields a bool, which adds 1 for a match and 0 otherwise.
        for (const std::string& c : events.Calls())
            n += c == call;
        return n;
    }

    // Declared before pbx because the PBX object keeps a reference to it: members are destroyed in
    // reverse order, so the log outlives the object that writes to it.
    CallLog events;
    std::unique_ptr<LoggingPBX> pbx = std::make_unique<LoggingPBX>(events);
};

// Gives a part of the call-session manager as its concrete type, which the Evt methods need. The
// caller must name the type that the part at index really has, since the result of the cast is
// dereferenced directly.
template <class T>
T& Part(CQuorTeleCallSessionSIP& manager, CallSessionPart index)
{
    return *dynamic_cast<T*>(manager.GetPart(index));
}

// Gives the server object in a slot as the common base type. That is enough for the On methods;
// the chat rows that call Evt methods cast the result on to CQuorTeleChatSIP.
CQuorTeleServerRoot& Slot(CQuorServerExSIP& engine, TeleServerSlot slot)
{
    return *engine.GetServerObject(slot);
}

// One row of the table below. The delivered text must differ from that of the other rows, because
// the rows run against one layer and one log and are told apart by this text alone.
struct AdapterEvent {
    const char* name;
    // A plain function pointer, so the lambdas in the table may not capture anything; all they use
    // comes from the two arguments or from literals.
    void (*raise)(CQuorServerExSIP&, CQuorTeleCallSessionSIP&);
    const char* delivered;
};

// Sample data for the recording row: four letters and three bytes make 7, which is the length the
// log shows as "len=7".
CQuorDataBlock Wave()
{
    static const std::uint8_t bytes[] = {'R', 'I', 'F', 'F', 1, 2, 3};
    return CQuorDataBlock(bytes, sizeof bytes);
}

// Every event an adapter passes up, raised where the layer below raises it,
// and what the PBX object is handed for it.
const AdapterEvent kAdapterEvents[] = {
    {"main status", [](CQuorServerExSIP& e, CQuorTeleCallSessionSIP&) { Slot(e, kSlotTeleMain).OnServerMainStatus(); },
     "OnServerMainStatus(0|0)"},
    {"scan", [](CQuorServerExSIP& e, CQuorTeleCallSessionSIP&) {
         Slot(e, kSlotTeleMain).OnAttackDetectedScanSIP("OPTIONS", "10.1.1.1", 5070, 1); },
     "OnAttackDetectedScanSIP(OPTIONS|10.1.1.1|5070|1)"},
    {"flood", [](CQuorServerExSIP& e, CQuorTeleCallSessionSIP&) {
         Slot(e, kSlotTeleMain).OnAttackDetectedFloodSIP("10.1.1.2", 5071, 2); },
     "OnAttackDetectedFloodSIP(10.1.1.2|5071|2)"},
    {"brute force", [](CQuorServerExSIP& e, CQuorTeleCallSessionSIP&) {
         Slot(e, kSlotTeleMain).OnAttackDetectedBruteForceSIP("REGISTER", 7, "10.1.1.3", 5072, 3); },
     "OnAttackDetectedBruteForceSIP(REGISTER|7|10.1.1.3|5072|3)"},
    {"server error", [](CQuorServerExSIP& e, CQuorTeleCallSessionSIP&) {
         // The raised event has two arguments but the delivered one has three: the first field
         // arrives empty, in front of 231 and the text.
         Slot(e, kSlotTeleMain).OnQuorErrorLog(231, "server text"); },
     "OnQuorErrorLog(|231|server text)"},
    {"unregister", [](CQuorServerExSIP& e, CQuorTeleCallSessionSIP&) {
         Slot(e, kSlotTeleRegister).OnUnRegisterUser("alice", 2); },
     "OnUnRegisterUser(alice|2)"},
    {"register", [](CQuorServerExSIP& e, CQuorTeleCallSessionSIP&) {
         Slot(e, kSlotTeleRegister).OnRegisterUser("alice", "example.test", "phone/1", "10.2.0.1", 5080, 41); },
     "OnRegisterUser(alice|example.test|phone/1|10.2.0.1|5080|41)"},
    {"register success", [](CQuorServerExSIP& e, CQuorTeleCallSessionSIP&) {
         Slot(e, kSlotTeleRegister).OnRegisterUserSuccess("alice", "10.2.0.1", 5080, 42); },
     "OnRegisterUserSuccess(alice|10.2.0.1|5080|42)"},
    {"register failed", [](CQuorServerExSIP& e, CQuorTeleCallSessionSIP&) {
         Slot(e, kSlotTeleRegister).OnRegisterUserFailed("alice", "10.2.0.1", 5080, 43, 3); },
     "OnRegisterUserFailed(alice|10.2.0.1|5080|43|3)"},
    {"line trying", [](CQuorServerExSIP& e, CQuorTeleCallSessionSIP&) {
         Slot(e, kSlotTeleLine).OnLineRegisterTrying("Line1"); },
     "OnLineRegisterTrying(Line1)"},
    {"line failed", [](CQuorServerExSIP& e, CQuorTeleCallSessionSIP&) {
         Slot(e, kSlotTeleLine).OnLineRegisterFailed("Line1", 403, "Forbidden"); },
     "OnLineRegisterFailed(Line1|403|Forbidden)"},
    {"line success", [](CQuorServerExSIP& e, CQuorTeleCallSessionSIP&) {
         Slot(e, kSlotTeleLine).OnLineRegisterSuccess("Line1"); },
     "OnLineRegisterSuccess(Line1)"},
    {"line un trying", [](CQuorServerExSIP& e, CQuorTeleCallSessionSIP&) {
         Slot(e, kSlotTeleLine).OnLineUnRegisterTrying("Line2"); },
     "OnLineUnRegisterTrying(Line2)"},
    {"line un failed", [](CQuorServerExSIP& e, CQuorTeleCallSessionSIP&) {
         Slot(e, kSlotTeleLine).OnLineUnRegisterFailed("Line2", 408, "Request Timeout"); },
     "OnLineUnRegisterFailed(Line2|408|Request Timeout)"},
    {"line un success", [](CQuorServerExSIP& e, CQuorTeleCallSessionSIP&) {
         Slot(e, kSlotTeleLine).OnLineUnRegisterSuccess("Line2"); },
     "OnLineUnRegisterSuccess(Line2)"},
    {"subscribe success", [](CQuorServerExSIP& e, CQuorTeleCallSessionSIP&) {
         Slot(e, kSlotTeleChat).OnSubscribeSuccess(51); },
     "OnSubscribeSuccess(51)"},
    {"subscribe failed", [](CQuorServerExSIP& e, CQuorTeleCallSessionSIP&) {
         Slot(e, kSlotTeleChat).OnSubscribeFailed(52, 404, "Not Found"); },
     "OnSubscribeFailed(52|404|Not Found)"},
    {"chat text", [](CQuorServerExSIP& e, CQuorTeleCallSessionSIP&) {
         dynamic_cast<CQuorTeleChatSIP&>(Slot(e, kSlotTeleChat))
             .EvtChatMessageText(61, "bob", "alice", "hello", 1, "Line1", "10.3.0.1", 5090); },
     "OnChatMessageText(61|bob|alice|hello|1|Line1|10.3.0.1|5090)"},
    {"chat typing", [](CQuorServerExSIP& e, CQuorTeleCallSessionSIP&) {
         // The typing flag is a bool and is logged as a number, so true here becomes the 1 after
         // "alice" in the expected text.
         dynamic_cast<CQuorTeleChatSIP&>(Slot(e, kSlotTeleChat))
             .EvtChatTyping(62, "bob", "alice", true, 0, "bob", "10.3.0.2", 5091); },
     "OnChatTyping(62|bob|alice|1|0|bob|10.3.0.2|5091)"},
    {"subscribe request", [](CQuorServerExSIP& e, CQuorTeleCallSessionSIP&) {
         dynamic_cast<CQuorTeleChatSIP&>(Slot(e, kSlotTeleChat))
             .EvtSubscribeRequest(63, "bob", "alice", 0, "bob", "10.3.0.3", 5092); },
     "OnSubscribeRequest(63|bob|alice|0|bob|10.3.0.3|5092)"},
    {"chat success", [](CQuorServerExSIP& e, CQuorTeleCallSessionSIP&) {
         dynamic_cast<CQuorTeleChatSIP&>(Slot(e, kSlotTeleChat)).EvtChatMessageSuccess(64); },
     "OnChatMessageSuccess(64)"},
    {"chat failed", [](CQuorServerExSIP& e, CQuorTeleCallSessionSIP&) {
         dynamic_cast<CQuorTeleChatSIP&>(Slot(e, kSlotTeleChat)).EvtChatMessageFailed(65, 486, "Busy Here"); },
     "OnChatMessageFailed(65|486|Busy Here)"},
    {"chat timeout", [](CQuorServerExSIP& e, CQuorTeleCallSessionSIP&) {
         dynamic_cast<CQuorTeleChatSIP&>(Slot(e, kSlotTeleChat)).EvtChatMessageTimeout(66); },
     "OnChatMessageTimeout(66)"},
    {"diagnostic sent", [](CQuorServerExSIP& e, CQuorTeleCallSessionSIP&) {
         Slot(e, kSlotTeleDiagnosticLog).OnDiagnosticSentSIP("OPTIONS sip:x SIP/2.0", "10.4.0.1", 5060); },
     "OnDiagnosticSentSIP(OPTIONS sip:x SIP/2.0|10.4.0.1|5060)"},
    {"diagnostic received", [](CQuorServerExSIP& e, CQuorTeleCallSessionSIP&) {
         Slot(e, kSlotTeleDiagnosticLog).OnDiagnosticRecvSIP("SIP/2.0 200 OK", "10.4.0.2", 5061); },
     "OnDiagnosticRecvSIP(SIP/2.0 200 OK|10.4.0.2|5061)"},
    {"timer", [](CQuorServerExSIP& e, CQuorTeleCallSessionSIP&) { Slot(e, kSlotTeleTick).OnTimer(71); },
     "OnTimer(71)"},
    {"notify success", [](CQuorServerExSIP& e, CQuorTeleCallSessionSIP&) {
         Slot(e, kSlotTeleNotify).OnSendNotifyMsgSuccess(81); },
     "OnSendNotifyMsgSuccess(81)"},
    {"notify failed", [](CQuorServerExSIP& e, CQuorTeleCallSessionSIP&) {
         Slot(e, kSlotTeleNotify).OnSendNotifyMsgFailed(82, 481, "Call/Transaction Does Not Exist"); },
     "OnSendNotifyMsgFailed(82|481|Call/Transaction Does Not Exist)"},
    {"incoming", [](CQuorServerExSIP&, CQuorTeleCallSessionSIP& m) {
         Part<CQuorTeleCallSIP>(m, kPartCall)
             .EvtIncomingCall(91, "Bob", "200", "100", 0, "bob", "phone/2", "10.5.0.1", 5062); },
     "OnIncomingCall(91|Bob|200|100|0|bob|phone/2|10.5.0.1|5062)"},
    {"connecting", [](CQuorServerExSIP&, CQuorTeleCallSessionSIP& m) {
         Part<CQuorTeleCallSIP>(m, kPartCall).EvtCallSessionConnecting(92, 1, 180, "Ringing"); },
     "OnCallSessionConnecting(92|1|180|Ringing)"},
    {"failed", [](CQuorServerExSIP&, CQuorTeleCallSessionSIP& m) {
         Part<CQuorTeleCallSIP>(m, kPartCall).EvtCallSessionFailed(93, 1, 302, "Moved", "sip:x@10.5.0.9"); },
     "OnCallSessionFailed(93|1|302|Moved|sip:x@10.5.0.9)"},
    {"connected", [](CQuorServerExSIP&, CQuorTeleCallSessionSIP& m) {
         // The second argument is not passed up: 94 and 1 go in, and only 94 reaches the PBX
         // object. The cancelled row below behaves the same way, while lost, hangup and timeout
         // keep both values.
         Part<CQuorTeleCallSIP>(m, kPartCall).EvtCallSessionConnected(94, 1); },
     "OnCallSessionConnected(94)"},
    {"lost", [](CQuorServerExSIP&, CQuorTeleCallSessionSIP& m) {
         Part<CQuorTeleCallSIP>(m, kPartCall).EvtCallSessionLost(95, 0); },
     "OnCallSessionLost(95|0)"},
    {"hangup", [](CQuorServerExSIP&, CQuorTeleCallSessionSIP& m) {
         Part<CQuorTeleCallSIP>(m, kPartCall).EvtCallSessionHangup(96, 1); },
     "OnCallSessionHangup(96|1)"},
    {"timeout", [](CQuorServerExSIP&, CQuorTeleCallSessionSIP& m) {
         Part<CQuorTeleCallSIP>(m, kPartCall).EvtCallSessionTimeout(97, 1); },
     "OnCallSessionTimeout(97|1)"},
    {"cancelled", [](CQuorServerExSIP&, CQuorTeleCallSessionSIP& m) {
         Part<CQuorTeleCallSIP>(m, kPartCall).EvtCallSessionCancelled(98, 0); },
     "OnCallSessionCancelled(98)"},
    {"call error", [](CQuorServerExSIP&, CQuorTeleCallSessionSIP& m) {
         Part<CQuorTeleCallSIP>(m, kPartCall).EvtCallSessionErrorLog(99, 0, 228, "Accept Call Failed: 228"); },
     "OnCallSessionErrorLog(99|0|228|Accept Call Failed: 228)"},
    {"digits", [](CQuorServerExSIP&, CQuorTeleCallSessionSIP& m) {
         Part<CQuorTeleDigitDTMF>(m, kPartDigitDTMF).EvtDetectedDigitDTMF(101, 0, "12#", 1); },
     "OnDetectedDigitDTMF(101|0|12#|1)"},
    {"hold success", [](CQuorServerExSIP&, CQuorTeleCallSessionSIP& m) {
         // The On calls go through the pointer from GetPart without a cast. The remote hold rows
         // further down use Evt methods and so need the concrete CQuorTeleHoldCall.
         m.GetPart(kPartHoldCall)->OnHoldCallSuccess(102, 0); },
     "OnHoldCallSuccess(102|0)"},
    {"hold trying", [](CQuorServerExSIP&, CQuorTeleCallSessionSIP& m) {
         m.GetPart(kPartHoldCall)->OnHoldCallTrying(103, 1); },
     "OnHoldCallTrying(103|1)"},
    {"hold timeout", [](CQuorServerExSIP&, CQuorTeleCallSessionSIP& m) {
         m.GetPart(kPartHoldCall)->OnHoldCallTimeout(104, 0); },
     "OnHoldCallTimeout(104|0)"},
    {"hold failed", [](CQuorServerExSIP&, CQuorTeleCallSessionSIP& m) {
         m.GetPart(kPartHoldCall)->OnHoldCallFailed(105, 1, 488, "Not Acceptable Here"); },
     "OnHoldCallFailed(105|1|488|Not Acceptable Here)"},
    {"unhold success", [](CQuorServerExSIP&, CQuorTeleCallSessionSIP& m) {
         m.GetPart(kPartHoldCall)->OnUnHoldCallSuccess(106, 0); },
     "OnUnHoldCallSuccess(106|0)"},
    {"unhold trying", [](CQuorServerExSIP&, CQuorTeleCallSessionSIP& m) {
         m.GetPart(kPartHoldCall)->OnUnHoldCallTrying(107, 1); },
     "OnUnHoldCallTrying(107|1)"},
    {"unhold timeout", [](CQuorServerExSIP&, CQuorTeleCallSessionSIP& m) {
         m.GetPart(kPartHoldCall)->OnUnHoldCallTimeout(108, 0); },
     "OnUnHoldCallTimeout(108|0)"},
    {"unhold failed", [](CQuorServerExSIP&, CQuorTeleCallSessionSIP& m) {
         m.GetPart(kPartHoldCall)->OnUnHoldCallFailed(109, 1, 500, "Server Internal Error"); },
     "OnUnHoldCallFailed(109|1|500|Server Internal Error)"},
    {"remote hold", [](CQuorServerExSIP&, CQuorTeleCallSessionSIP& m) {
         Part<CQuorTeleHoldCall>(m, kPartHoldCall).EvtRemoteHoldCall(110, 1); },
     "OnRemoteHoldCall(110|1)"},
    {"remote unhold", [](CQuorServerExSIP&, CQuorTeleCallSessionSIP& m) {
         Part<CQuorTeleHoldCall>(m, kPartHoldCall).EvtRemoteUnHoldCall(111, 0); },
     "OnRemoteUnHoldCall(111|0)"},
    {"tone started", [](CQuorServerExSIP&, CQuorTeleCallSessionSIP& m) {
         Part<CQuorTeleDialTone>(m, kPartDialTone).EvtDialToneStarted(112, 0, 7); },
     "OnDialToneStarted(112|0|7)"},
    {"tone stopped", [](CQuorServerExSIP&, CQuorTeleCallSessionSIP& m) {
         Part<CQuorTeleDialTone>(m, kPartDialTone).EvtDialToneStopped(113, 0, 7); },
     "OnDialToneStopped(113|0|7)"},
    {"refer timeout", [](CQuorServerExSIP&, CQuorTeleCallSessionSIP& m) {
         m.GetPart(kPartTransferCall)->OnSendReqTransferCallTimeout(114, 0); },
     "OnSendReqTransferCallTimeout(114|0)"},
    {"refer accepted", [](CQuorServerExSIP&, CQuorTeleCallSessionSIP& m) {
         m.GetPart(kPartTransferCall)->OnSendReqTransferCallAccepted(115, 1); },
     "OnSendReqTransferCallAccepted(115|1)"},
    {"refer failed", [](CQuorServerExSIP&, CQuorTeleCallSessionSIP& m) {
         m.GetPart(kPartTransferCall)->OnSendReqTransferCallFailed(116, 0, 603, "Decline"); },
     "OnSendReqTransferCallFailed(116|0|603|Decline)"},
    {"blind received", [](CQuorServerExSIP&, CQuorTeleCallSessionSIP& m) {
         Part<CQuorTeleTransferCall>(m, kPartTransferCall)
             .EvtRecvReqTransferCallBlind(117, 0, "carol", "bob", "7878"); },
     "OnRecvReqTransferCallBlind(117|0|carol|bob|7878)"},
    {"consult received", [](CQuorServerExSIP&, CQuorTeleCallSessionSIP& m) {
         Part<CQuorTeleTransferCall>(m, kPartTransferCall)
             .EvtRecvReqTransferCallConsult(118, 118, 119, 0, 1, 1, "a", "b", "c"); },
     "OnRecvReqTransferCallConsult(118|118|119|0|1|1|a|b|c)"},
    {"transfer connecting", [](CQuorServerExSIP&, CQuorTeleCallSessionSIP& m) {
         Part<CQuorTeleTransferCall>(m, kPartTransferCall).EvtTransferCallConnecting(120, 1, 3, 180, "Ringing"); },
     "OnTransferCallConnecting(120|1|3|180|Ringing)"},
    {"transfer failed", [](CQuorServerExSIP&, CQuorTeleCallSessionSIP& m) {
         Part<CQuorTeleTransferCall>(m, kPartTransferCall).EvtTransferCallFailed(121, 1, 4, 486, "Busy Here"); },
     "OnTransferCallFailed(121|1|4|486|Busy Here)"},
    {"transfer timeout", [](CQuorServerExSIP&, CQuorTeleCallSessionSIP& m) {
         Part<CQuorTeleTransferCall>(m, kPartTransferCall).EvtTransferCallTimeout(122, 1, 5); },
     "OnTransferCallTimeout(122|1|5)"},
    {"transfer connected", [](CQuorServerExSIP&, CQuorTeleCallSessionSIP& m) {
         Part<CQuorTeleTransferCall>(m, kPartTransferCall).EvtTransferCallConnected(123, 1); },
     "OnTransferCallConnected(123|1)"},
    // The host hears a closing session as closed, and only for a session it
    // was told of.
    {"closing", [](CQuorServerExSIP&, CQuorTeleCallSessionSIP& m) {
         Part<CQuorTeleCallSIP>(m, kPartCall).EvtIncomingCall(124, "", "", "", 0, "bob", "", "", 0);
         // Needs the incoming call before it, which makes session 124 known to the host. Of the
         // five values only the first three are delivered, so 124, 0, 3, 1, 2 becomes "124|0|3".
         // The incoming call logs an entry of its own, which is why the test counts matching texts
         // and not new entries.
         Part<CQuorTeleCallMain>(m, kPartCallMain).EvtCallSessionClosing(124, 0, 3, 1, 2); },
     "OnCallSessionClosed(124|0|3)"},
    {"wave done", [](CQuorServerExSIP&, CQuorTeleCallSessionSIP& m) {
         Part<CQuorTelePlayCall>(m, kPartPlayCall).EvtPlayWaveDone(125, 1, 9); },
     "OnPlayWaveDone(125|1|9)"},
    {"recorded", [](CQuorServerExSIP&, CQuorTeleCallSessionSIP& m) {
         Part<CQuorTeleRecordCall>(m, kPartRecordCall).EvtRecordedWave(126, 0, Wave()); },
     "OnRecordedWave(126|0|len=7)"},
    {"rec connecting", [](CQuorServerExSIP&, CQuorTeleCallSessionSIP& m) {
         m.GetPart(kPartServerREC)->OnServerConnectingREC(127, 0, 100, "Trying"); },
     "OnServerConnectingREC(127|0|100|Trying)"},
    {"rec connected", [](CQuorServerExSIP&, CQuorTeleCallSessionSIP& m) {
         m.GetPart(kPartServerREC)->OnServerConnectedREC(128, 1); },
     "OnServerConnectedREC(128|1)"},
    {"rec failed", [](CQuorServerExSIP&, CQuorTeleCallSessionSIP& m) {
         m.GetPart(kPartServerREC)->OnServerFailedREC(129, 0, 486, "Busy Here"); },
     "OnServerFailedREC(129|0|486|Busy Here)"},
    {"rec timeout", [](CQuorServerExSIP&, CQuorTeleCallSessionSIP& m) {
         m.GetPart(kPartServerREC)->OnServerTimeoutREC(130, 1); },
     "OnServerTimeoutREC(130|1)"},
    {"rec hungup", [](CQuorServerExSIP&, CQuorTeleCallSessionSIP& m) {
         m.GetPart(kPartServerREC)->OnServerHungupREC(131, 0); },
     "OnServerHungupREC(131|0)"},
};

// Walks the table on a single layer, so a row also runs after the effects of those before it. For
// each row the event is raised on the layer thread and its exact text is then looked for in the
// log.
TEST_F(SIPLayerMain, EveryAdapterEventReachesThePbxObjectOnTheWindowThread)
{
    for (const AdapterEvent& row : kAdapterEvents) {
        // Adds the row's name to failure messages, which would otherwise all point at the same
        // lines of the loop.
        SCOPED_TRACE(row.name);
        RunOnLayer(row.raise);
        // Waits for the text itself and not for growth of the log, since the event may already
        // have come in while RunOnLayer was pumping.
        EXPECT_TRUE(quor_test::PumpUntil([&] { return Count(row.delivered) > 0; }));
        // The wait ends at the first match; this check then catches an event that has been handed
        // up twice by that time.
        EXPECT_EQ(Count(row.delivered), 1u);
    }
    EXPECT_FALSE(pbx->offThread.load());
}

TEST_F(SIPLayerMain, LastErrorStartsAtZeroAndKeepsTheLastFailure)
{
    // A fresh layer (Initialize succeeded) has failed nothing.
    EXPECT_EQ(Thread().GetLayerLastError(), 0);

    // Failures are scripted on the layer thread because the engine belongs to it. The name given
    // to Fail is that of the engine call that is to fail, and the number is the error it then
    // reports.
    RunOnLayer([](CQuorServerExSIP& engine, CQuorTeleCallSessionSIP&) {
        static_cast<RecordingEngine&>(engine).Fail("AddUser", 231);
    });
    EXPECT_FALSE(pbx->AddUser("alice", "secret", ""));
    EXPECT_EQ(Thread().GetLayerLastError(), 231);
    // There is no pump before this check: OnLastError has to be delivered by the time AddUser
    // returns. The field after the number is empty for this failure.
    EXPECT_EQ(Count("OnLastError(231|)"), 1u);

    // A success afterwards leaves the failure's number.
    EXPECT_TRUE(pbx->AcceptRegister(5));
    EXPECT_EQ(Thread().GetLayerLastError(), 231);
}

// Goes through requests that fail in different objects and checks that the layer's last error
// takes the number of the one that refused. Each step relies on the value left by the previous
// one, so the order of the calls matters.
TEST_F(SIPLayerMain, FailuresCarryTheNumberOfTheObjectThatFailed)
{
    // The call part refuses an unknown session with the manager's number.
    EXPECT_FALSE(pbx->RejectCallSession(4242, 486, "Busy Here"));
    // The manager's number is not fixed by this test; it only has to differ from the 0 of a fresh
    // layer.
    const std::int32_t callPartError = Thread().GetLayerLastError();
    EXPECT_NE(callPartError, 0);

    // Engine failures come through the server objects with the engine's.
    RunOnLayer([](CQuorServerExSIP& engine, CQuorTeleCallSessionSIP&) {
        // All three failures are scripted up front under different call names, so each request
        // below meets its own number: 226, then 247, then 253.
        auto& e = static_cast<RecordingEngine&>(engine);
        e.Fail("RegisterLine", 226);
        e.Fail("AttackDetectFloodSIP", 247);
        e.Fail("AuthRegister", 253);
    });
    EXPECT_FALSE(pbx->RegisterLine("Nope", 60));
    EXPECT_EQ(Thread().GetLayerLastError(), 226);
    EXPECT_FALSE(pbx->AttackDetectFloodSIP(-3));
    EXPECT_EQ(Thread().GetLayerLastError(), 247);
    EXPECT_FALSE(pbx->AuthRegister(9));
    EXPECT_EQ(Thread().GetLayerLastError(), 253);

    // Closing a session never fails, whatever the session.
    EXPECT_TRUE(pbx->CloseCallSession(4242));
    // Still the 253 from AuthRegister: session 4242 is unknown, yet closing it reports success and
    // leaves the last error alone.
    EXPECT_EQ(Thread().GetLayerLastError(), 253);

    // The chat object's own refusal: no such message.
    EXPECT_FALSE(pbx->AcceptChatMessage(777, -1, ""));
    EXPECT_EQ(Thread().GetLayerLastError(), CQuorTeleChatSIP::kErrorNoId);
}

// Sends a mix of requests through the PBX object and compares the engine's complete list of calls,
// so a missing, repeated, extra or reordered call fails the test as well as a wrong argument.
TEST_F(SIPLayerMain, RequestsReachTheEngineThroughTheirObjects)
{
    EXPECT_TRUE(pbx->OpenNetworkUDP("127.0.0.1", 5099));
    EXPECT_TRUE(pbx->SetUserAgentName("agent/2"));
    EXPECT_TRUE(pbx->AddNetworkRouteSIP("10.9.0.1", "192.0.2.1"));
    pbx->RemoveUser("alice");
    pbx->RemoveLine("Line1");
    pbx->CryptoMediaSDP(true);
    EXPECT_TRUE(pbx->SetListenPortRangeRTP(20000, 20100));
    // The crypto request is only posted: a later synchronous one has run
    // after it.
    EXPECT_TRUE(pbx->AttackDetectScanSIP("example.test"));
    std::vector<std::string> calls;
    // The list is copied on the layer thread, the one the engine works on, and compared only after
    // RunOnLayer has seen the action finish.
    RunOnLayer([&](CQuorServerExSIP& engine, CQuorTeleCallSessionSIP&) {
        calls = static_cast<RecordingEngine&>(engine).calls;
    });
    // The first entry comes from the fixture's SetUp and not from this test. The engine separates
    // arguments with commas, unlike the event log with its bars.
    const std::vector<std::string> expected = {
        "Initialize(example.test)",       "OpenNetworkUDP(127.0.0.1,5099)", "SetUserAgentName(agent/2)",
        "AddNetworkRouteSIP(10.9.0.1,192.0.2.1)",   "RemoveUser(alice)",              "RemoveLine(Line1)",
        "CryptoMediaSDP(true)",           "SetListenPortRangeRTP(20000,20100)",
        "AttackDetectScanSIP(example.test)",
    };
    EXPECT_EQ(calls, expected);
}

// Takes a layer through UnInitialize and Initialize and checks that nothing of the old generation
// shows through: not the scripted failure, not the recorded calls, not a second set of adapters.
TEST_F(SIPLayerMain, UnInitializeRebuildsEveryObjectOverANewEngine)
{
    // Read after SetUp, so the engines made for the fixture are already counted. If this gives 6,
    // the two rebuilds below must bring it to 8.
    const std::size_t made = EnginesMade();
    RunOnLayer([&](CQuorServerExSIP& engine, CQuorTeleCallSessionSIP&) {
        static_cast<RecordingEngine&>(engine).Fail("AuthRegister", 253);
    });
    // Shows that the scripted failure was in force on the old engine; without this, the success
    // after the rebuild would prove nothing.
    EXPECT_FALSE(pbx->AuthRegister(3));

    pbx->UnInitialize();
    ASSERT_TRUE(pbx->Initialize("example.test"));

    // A new engine for each rebuild (UnInitialize, and the one Initialize
    // starts with): the old one went with the old objects, and the new one
    // knows nothing of the old one's script.
    EXPECT_EQ(EnginesMade(), made + 2);
    EXPECT_TRUE(pbx->AuthRegister(3));
    std::vector<std::string> calls;
    std::int32_t objects = 0;
    RunOnLayer([&](CQuorServerExSIP& engine, CQuorTeleCallSessionSIP& manager) {
        calls = static_cast<RecordingEngine&>(engine).calls;
        objects = engine.CountServerObjects();
        // One empty part replaces the count with -100, a value no slot count can have, so a single
        // check after the action covers both slots and parts.
        for (std::int32_t i = 0; i < kCallSessionPartCount; ++i)
            if (!manager.GetPart(i))
                objects = -100;
    });
    // The new engine heard only the new Initialize; every slot and every
    // part is filled by the new generation.
    EXPECT_EQ(calls, (std::vector<std::string>{"Initialize(example.test)", "AuthRegister(3)"}));
    EXPECT_EQ(objects, kTeleServerSlotCount);

    // An event after the rebuild is passed up once, by the new adapters.
    const std::size_t before = events.Size();
    // The log belongs to the fixture and survives the rebuild, so the size taken just before is
    // the baseline. An adapter left over from the old generation could show up here as a second
    // OnTimer(5).
    RunOnLayer([](CQuorServerExSIP& engine, CQuorTeleCallSessionSIP&) {
        engine.GetServerObject(kSlotTeleTick)->OnTimer(5);
    });
    ASSERT_TRUE(PumpTo(before + 1));
    EXPECT_EQ(Count("OnTimer(5)"), 1u);
}

// Covers both outcomes of dialling: an id together with a created event, or -1 together with an
// error event and no created event.
TEST_F(SIPLayerMain, DialPassesTheSessionIdAndRaisesCreatedBeforeReturning)
{
    const std::int32_t id = pbx->DialCallSession("Alice", "100", "200", 1, "Line1", 30);
    ASSERT_NE(id, -1);
    // The id is returned as a signed number but logged as unsigned, hence the cast: an id of -2
    // would appear as 4294967294. The log is read without pumping, which is what proves that the
    // event came before the return.
    EXPECT_EQ(Count("OnCallSessionCreated(" + std::to_string(static_cast<std::uint32_t>(id)) + "|1)"), 1u);

    RunOnLayer([](CQuorServerExSIP& engine, CQuorTeleCallSessionSIP&) {
        static_cast<RecordingEngine&>(engine).Fail("DialCallUser", 233);
    });
    const std::size_t before = events.Size();
    EXPECT_EQ(pbx->DialCallSession("Alice", "100", "200", 0, "bob", 30), -1);
    EXPECT_EQ(Thread().GetLayerLastError(), 233);
    const std::vector<std::string> after = events.Calls();
    // Exactly one new entry is allowed. As the next line finds OnLastError there, a failed dial
    // cannot have announced a session as well.
    ASSERT_EQ(after.size(), before + 1);
    EXPECT_EQ(after.back(), "OnLastError(233|)");
}

// Builds CSIPLayerExMain without the PBX object or its layer thread, and checks its state right
// after construction and the engine's absence after destruction.
TEST(SIPLayerMainAlone, LastErrorOfANewObjectIsZeroAndItsAdaptersAreBuilt)
{
    // On a thread of its own, as the layer thread builds it.
    std::int32_t lastError = -1;
    // These variables start with values the checks below reject, so a thread body that never
    // filled them in would not pass.
    bool built = false;
    std::int32_t slots = 0;
    std::thread t([&] {
        CQuorTeleServerRoot::SetEngineFactory(&MakeEngine);
        {
            // The inner block ends this object's life before the engine is looked up again. If the
            // engine were still there, slots would turn to -1 and the last check would fail.
            CSIPLayerExMain main;
            lastError = main.GetLastError();
            built = main.IsBuilt();
            slots = CQuorTeleServerRoot::GetEngine()->CountServerObjects();
        }
        // The last adapter took the engine with it.
        if (CQuorTeleServerRoot::GetEngine())
            slots = -1;
    });
    // The results are plain variables written by the other thread; joining first is what makes it
    // valid to read them here.
    t.join();
    EXPECT_EQ(lastError, 0);
    EXPECT_TRUE(built);
    EXPECT_EQ(slots, kTeleServerSlotCount);
}

}  // namespace
