/*
 * Runs six telephony server objects against an engine that records calls, to show that they pass
 * their arguments on unchanged and report failures with the right number. The fixture swaps the
 * engine factory before it builds the first object, so the engine they all share is a
 * RecordingEngine. Most of the checking is driven by the table in Cases(), whose rows pair an
 * operation with the text the engine must record. The other tests cover what the table cannot:
 * slot occupancy, a request refused before it reaches the engine, and events travelling from the
 * engine's side back to an object.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "telephony/CQuorTeleServerObjects.h"
#include "tests/telephony/RecordingEngine.h"

namespace {

using quor_test::RecordingEngine;

// The five events the main object leaves to its adapter.
class MainObject : public CQuorTeleMainSIP {
public:
    // The bodies are empty because no test here looks at these events.
    void OnServerMainStatus() override {}
    void OnAttackDetectedScanSIP(const char*, const char*, int, int) override {}
    void OnAttackDetectedFloodSIP(const char*, int, int) override {}
    void OnAttackDetectedBruteForceSIP(const char*, int, const char*, int, int) override {}
    void OnQuorErrorLog(int, const char*) override {}
};

class DiagnosticObject : public CQuorTeleDiagnosticLog {
public:
    // Filled in order of arrival, so a test can compare order and count as well as content.
    std::vector<std::string> events;
    void EvtDiagnosticSentSIP(const char* text, const char* ip, int port) override
    {
        events.push_back(std::string("Sent(") + text + "," + ip + "," + std::to_string(port) + ")");
    }
    void EvtDiagnosticRecvSIP(const char* text, const char* ip, int port) override
    {
        events.push_back(std::string("Recv(") + text + "," + ip + "," + std::to_string(port) + ")");
    }
};

// Returns the base type because its address is handed to SetEngineFactory; the fixture casts back
// to RecordingEngine.
std::unique_ptr<CQuorServerExSIP> MakeRecordingEngine()
{
    return std::make_unique<RecordingEngine>();
}

// The six objects on a recording engine, as the SIP layer builds them.
class ServerObjects : public ::testing::Test {
public:
    void SetUp() override
    {
        // Must come before the first object is built, since that object makes the engine from
        // whatever factory is set at that moment.
        m_previous = CQuorTeleServerRoot::SetEngineFactory(&MakeRecordingEngine);
        main = std::make_unique<MainObject>();
        line = std::make_unique<CQuorTeleLineSIP>();
        reg = std::make_unique<CQuorTeleRegisterSIP>();
        diag = std::make_unique<DiagnosticObject>();
        tick = std::make_unique<CQuorTeleTick>();
        notify = std::make_unique<CQuorTeleNotifySIP>();
        // The cast holds only because the factory above makes nothing but RecordingEngine. The
        // pointer does not own the engine; it dangles once the last object is gone.
        engine = static_cast<RecordingEngine*>(CQuorTeleServerRoot::GetEngine());
        // A fatal failure in SetUp skips the test body, so the tests can use engine without
        // checking it. TearDown still runs.
        ASSERT_NE(engine, nullptr);
    }
    void TearDown() override
    {
        // Reset by hand rather than left to the member destructors, which would run only after
        // TearDown: the check for a freed engine and the return of the old factory must both
        // follow the last object. Resetting one that a test already destroyed, such as tick, does
        // nothing.
        main.reset();
        line.reset();
        reg.reset();
        diag.reset();
        tick.reset();
        notify.reset();
        EXPECT_EQ(CQuorTeleServerRoot::GetEngine(), nullptr) << "the last object freed the engine";
        // The factory is static state that outlives the fixture, so the next test would otherwise
        // start with this one.
        CQuorTeleServerRoot::SetEngineFactory(m_previous);
    }

    // Public, because the lambdas in Cases() reach these members from outside the class.
    std::unique_ptr<MainObject> main;
    std::unique_ptr<CQuorTeleLineSIP> line;
    std::unique_ptr<CQuorTeleRegisterSIP> reg;
    std::unique_ptr<DiagnosticObject> diag;
    std::unique_ptr<CQuorTeleTick> tick;
    std::unique_ptr<CQuorTeleNotifySIP> notify;
    RecordingEngine* engine = nullptr;

private:
    CQuorTeleServerRoot::EngineFactory m_previous = nullptr;
};

TEST_F(ServerObjects, EachSitsInItsSlot)
{
    EXPECT_EQ(engine->GetServerObject(kSlotTeleMain), main.get());
    EXPECT_EQ(engine->GetServerObject(kSlotTeleLine), line.get());
    // The fixture builds nothing for the chat and call session slots, so they show what an empty
    // slot returns.
    EXPECT_EQ(engine->GetServerObject(kSlotTeleChat), nullptr);
    EXPECT_EQ(engine->GetServerObject(kSlotTeleRegister), reg.get());
    EXPECT_EQ(engine->GetServerObject(kSlotTeleDiagnosticLog), diag.get());
    EXPECT_EQ(engine->GetServerObject(kSlotTeleTick), tick.get());
    EXPECT_EQ(engine->GetServerObject(kSlotCallSession), nullptr);
    EXPECT_EQ(engine->GetServerObject(kSlotTeleNotify), notify.get());
    tick.reset();
    EXPECT_EQ(engine->GetServerObject(kSlotTeleTick), nullptr) << "a destroyed object leaves its slot";
    // Five objects are still registered, so losing one must not cost them the engine.
    EXPECT_EQ(CQuorTeleServerRoot::GetEngine(), engine);
}

// One row per operation: the call the engine must see, and the object
// whose last error must take the engine's number when it fails.
struct ForwardCase {
    // Also the key given to Fail and Succeed, so it must match the engine's operation and not the
    // object's method: SendNotifyMsg has two rows, SendNotifyMsgLine and SendNotifyMsgUser.
    const char* name;
    // The complete recorded text, arguments included, so a dropped or swapped argument fails the
    // comparison.
    const char* engineCall;
    // Reduces different return types to one bool: the two text getters count as failed when the
    // text is empty, SendNotifyMsg when it returns 0xFFFFFFFF.
    std::function<bool(ServerObjects&)> run;   // true when it succeeded
    std::function<std::int32_t(ServerObjects&)> lastError;
};

// Reads the error from the object, not from the engine, which is what shows that the object took
// the number over.
#define OBJ_ERROR(member) [](ServerObjects& f) { return f.member->GetLastError(); }

const std::vector<ForwardCase>& Cases()
{
    // Built once and shared by later calls. That works because the lambdas capture nothing and get
    // the current fixture as an argument.
    static const std::vector<ForwardCase> cases = {
        {"Initialize", "Initialize(realm)", [](ServerObjects& f) { return f.main->Initialize("realm"); },
         OBJ_ERROR(main)},
        {"OpenNetworkUDP", "OpenNetworkUDP(127.0.0.1,5060)",
         [](ServerObjects& f) { return f.main->OpenNetworkUDP("127.0.0.1", 5060); }, OBJ_ERROR(main)},
        {"OpenNetworkTCP", "OpenNetworkTCP(127.0.0.1,5061)",
         [](ServerObjects& f) { return f.main->OpenNetworkTCP("127.0.0.1", 5061); }, OBJ_ERROR(main)},
        {"OpenNetworkTLS", "OpenNetworkTLS(127.0.0.1,5062,pem)",
         [](ServerObjects& f) { return f.main->OpenNetworkTLS("127.0.0.1", 5062, "pem"); }, OBJ_ERROR(main)},
        {"AddNetworkRouteSIP", "AddNetworkRouteSIP(10.0.0.1,1.2.3.4)",
         [](ServerObjects& f) { return f.main->AddNetworkRouteSIP("10.0.0.1", "1.2.3.4"); }, OBJ_ERROR(main)},
        {"AddNetworkRouteRTP", "AddNetworkRouteRTP(10.0.0.2,1.2.3.5)",
         [](ServerObjects& f) { return f.main->AddNetworkRouteRTP("10.0.0.2", "1.2.3.5"); }, OBJ_ERROR(main)},
        {"SetListenPortRangeRTP", "SetListenPortRangeRTP(20000,20100)",
         [](ServerObjects& f) { return f.main->SetListenPortRangeRTP(20000, 20100); }, OBJ_ERROR(main)},
        {"SetNetworkMediaRTP", "SetNetworkMediaRTP(127.0.0.1,30000)",
         [](ServerObjects& f) { return f.main->SetNetworkMediaRTP("127.0.0.1", 30000); }, OBJ_ERROR(main)},
        {"SetUserAgentName", "SetUserAgentName(ua)", [](ServerObjects& f) { return f.main->SetUserAgentName("ua"); },
         OBJ_ERROR(main)},
        {"SetSessionNameSDP", "SetSessionNameSDP(sn)",
         [](ServerObjects& f) { return f.main->SetSessionNameSDP("sn"); }, OBJ_ERROR(main)},
        {"GetUserAgentName", "GetUserAgentName()",
         [](ServerObjects& f) { return !f.main->GetUserAgentName().IsEmpty(); }, OBJ_ERROR(main)},
        {"GetSessionNameSDP", "GetSessionNameSDP()",
         [](ServerObjects& f) { return !f.main->GetSessionNameSDP().IsEmpty(); }, OBJ_ERROR(main)},
        {"AudioSessionLost", "AudioSessionLost(true,30)",
         [](ServerObjects& f) { return f.main->AudioSessionLost(true, 30); }, OBJ_ERROR(main)},
        {"AddLine", "AddLine(L1,2,Disp,user,login,pw,realm,srv,5070,x,7,32)",
         [](ServerObjects& f) {
             // All twelve values differ, so two exchanged arguments cannot yield the expected
             // text.
             return f.line->AddLine("L1", 2, "Disp", "user", "login", "pw", "realm", "srv", 5070, "x", 7, "32");
         },
         OBJ_ERROR(line)},
        {"RegisterLine", "RegisterLine(L1,300)", [](ServerObjects& f) { return f.line->RegisterLine("L1", 300); },
         OBJ_ERROR(line)},
        {"UnRegisterLine", "UnRegisterLine(L1)", [](ServerObjects& f) { return f.line->UnRegisterLine("L1"); },
         OBJ_ERROR(line)},
        {"AddUser", "AddUser(alice,secret,2)", [](ServerObjects& f) { return f.reg->AddUser("alice", "secret", "2"); },
         OBJ_ERROR(reg)},
        {"AcceptRegister", "AcceptRegister(11)", [](ServerObjects& f) { return f.reg->AcceptRegister(11); },
         OBJ_ERROR(reg)},
        {"AuthRegister", "AuthRegister(12)", [](ServerObjects& f) { return f.reg->AuthRegister(12); },
         OBJ_ERROR(reg)},
        {"AttachRegister", "AttachRegister(13,bob)", [](ServerObjects& f) { return f.reg->AttachRegister(13, "bob"); },
         OBJ_ERROR(reg)},
        {"RejectRegister", "RejectRegister(14,403,Forbidden)",
         [](ServerObjects& f) { return f.reg->RejectRegister(14, 403, "Forbidden"); }, OBJ_ERROR(reg)},
        {"SetDiagnosticLog", "SetDiagnosticLog(true,false)",
         [](ServerObjects& f) { return f.diag->SetDiagnosticLog(true, false); }, OBJ_ERROR(diag)},
        {"SetTimer", "SetTimer(5,250)", [](ServerObjects& f) { return f.tick->SetTimer(5, 250); }, OBJ_ERROR(tick)},
        {"KillTimer", "KillTimer(5)", [](ServerObjects& f) { return f.tick->KillTimer(5); }, OBJ_ERROR(tick)},
        {"SendNotifyMsgLine", "SendNotifyMsgLine(L1,event,body)",
         [](ServerObjects& f) { return f.notify->SendNotifyMsg("event", "body", 1, "L1") != 0xFFFFFFFFu; },
         OBJ_ERROR(notify)},
        {"SendNotifyMsgUser", "SendNotifyMsgUser(alice,event,body)",
         [](ServerObjects& f) { return f.notify->SendNotifyMsg("event", "body", 0, "alice") != 0xFFFFFFFFu; },
         OBJ_ERROR(notify)},
    };
    return cases;
}

TEST_F(ServerObjects, EveryOperationForwardsAndTakesTheEnginesErrorOnFailure)
{
    // Incremented before use, so Initialize fails with 231, OpenNetworkUDP with 232 and so on.
    // With a fresh number per row, an error left in the same object by an earlier row cannot pass
    // for the new one.
    std::int32_t code = 230;
    for (const ForwardCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        // Drops the calls of the previous row, so that the size check counts this run alone.
        engine->calls.clear();
        engine->SetLastError(0);
        EXPECT_TRUE(c.run(*this));
        // Exactly one: an operation may not make extra engine calls. It is an ASSERT because the
        // next line indexes the vector.
        ASSERT_EQ(engine->calls.size(), 1u);
        EXPECT_EQ(engine->calls[0], c.engineCall);

        engine->Fail(c.name, ++code);
        EXPECT_FALSE(c.run(*this));
        EXPECT_EQ(c.lastError(*this), code);
        // Lifts the failure for this operation, so that the run below can succeed.
        engine->Succeed(c.name);

        // A success afterwards keeps the number of the last failure.
        EXPECT_TRUE(c.run(*this));
        EXPECT_EQ(c.lastError(*this), code);
    }
}

TEST_F(ServerObjects, NotifyToAPeerThatIsNeitherLineNorUserIsRefusedWith247)
{
    // Plants a number other than 247, so an object that merely copied the engine's last error
    // would report 231 and fail.
    engine->SetLastError(231);
    // The valid kinds are 1 for a line and 0 for a user, as the table's two notify rows use them;
    // these values lie on both sides of that range.
    for (std::int32_t kind : {2, -1, 255}) {
        SCOPED_TRACE(kind);
        engine->calls.clear();
        EXPECT_EQ(notify->SendNotifyMsg("event", "body", kind, "alice"), 0xFFFFFFFFu);
        EXPECT_EQ(notify->GetLastError(), 247) << "not the engine's stale number";
        // The refusal has to happen in the object, before the engine sees any call.
        EXPECT_TRUE(engine->calls.empty());
    }
    // An arbitrary id that is easy to tell from a default; it must come back unchanged, and
    // earlier refusals must not block a valid request.
    engine->nextId = 77;
    EXPECT_EQ(notify->SendNotifyMsg("event", "body", 0, "alice"), 77u) << "the id the engine handed out";
}

TEST_F(ServerObjects, DiagnosticEventsGoToTheirOutgoingOperations)
{
    // Called through the pointer held in the slot, the way an engine reaches the object. The On
    // method must end up in the Evt override with text, address and port in the same order.
    engine->GetServerObject(kSlotTeleDiagnosticLog)->OnDiagnosticSentSIP("INVITE", "10.0.0.1", 5060);
    engine->GetServerObject(kSlotTeleDiagnosticLog)->OnDiagnosticRecvSIP("SIP/2.0 200 OK", "10.0.0.2", 5070);
    EXPECT_EQ(diag->events, (std::vector<std::string>{"Sent(INVITE,10.0.0.1,5060)", "Recv(SIP/2.0 200 OK,10.0.0.2,5070)"}));
}

}  // namespace
