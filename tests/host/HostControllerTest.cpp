// The host's logic against a recording component: what it calls, in which
// order, with which arguments, and what it logs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/TQuorServerExCOM.h"
#include "tests/host/HostTestSupport.h"
#include "tests/host/RecordingComponent.h"

using namespace quortest;
using quor::host::CQuorHostSettings;
using quor::host::TQuorServerExCOM;
using Lines = std::vector<std::string>;

namespace {

// Values that are easy to recognise in a recorded call. The user names differ in case so that
// lookups can be tried with another spelling.
CQuorHostSettings TestSettings()
{
    CQuorHostSettings s;
    s.aiKey = "sk-test-key";
    s.lineLogin = "4711";
    s.linePassword = "0815";
    s.lineServer = "192.0.2.10";
    s.linePort = 5070;
    s.users = {{"alice", "alice-pw"}, {"Bob", "bob-pw"}};
    return s;
}

// The host under test talks to a recorder in place of the real component and writes to a recorded
// log. Tests act on it directly or by firing an event, then compare the calls and the log lines.
class HostController : public ::testing::Test {
protected:
    CRecordingComponent component;
    CLogView view;
    // Declared last on purpose: it uses the component and the view from its constructor on, and is
    // destroyed before them.
    TQuorServerExCOM host{&component, &view, TestSettings()};

    // The calls recorded since the last Take.
    Lines Take()
    {
        // Copies and then clears, so the next comparison sees only the calls made after this one.
        Lines out = component.calls;
        component.calls.clear();
        return out;
    }
    // The parameter names are always a and b, while the values may be fewer. Tests use this to
    // send a call with missing values.
    void FireFunctionCall(const std::string& name, const std::vector<std::string>& values)
    {
        CBstr func(name), callId("call_1");
        CBstrArray names({"a", "b"}), vals(values);
        // A fatal assertion here leaves only this helper, not the test that called it.
        ASSERT_EQ(component.Events().Fire_OnQuorFunctionCallOpenAI(41, func, callId, names, vals), S_OK);
    }
};

// The calls of one successful start. The port 8060 is the argument of StartServer, so this list
// fits only starts on that port.
const Lines kStartCalls = {
    "UnInitialize()",
    "Initialize(\"\")",
    "OpenNetworkUDP(\"\", 8060)",
    "SetListenPortRangeRTP(20000, 30000)",
    "AudioSessionLost(TRUE, 30)",
    "AddLine(\"AnonymousUDP\", 0, \"\", \"\", \"\", \"\", \"\", \"255.255.255.255\", -1, \"32\")",
};

TEST_F(HostController, ConnectsItsSinkAndLetsGo)
{
    EXPECT_TRUE(host.IsLoadedCOM());
    EXPECT_EQ(component.Sinks(), 1u);
    {
        // Lives in the outer block so that its counts can still be read after the second host has
        // gone.
        CRecordingComponent other;
        {
            TQuorServerExCOM second(&other, &view, {});
            EXPECT_EQ(other.Sinks(), 1u);
            EXPECT_GT(other.References(), 0u);
        }
        // The destructor must both disconnect the sink and give back its references. Host and
        // component hold on to each other through them, so a forgotten one would show here as a
        // count above zero.
        EXPECT_EQ(other.Sinks(), 0u);
        EXPECT_EQ(other.References(), 0u);
    }
}

TEST_F(HostController, StartServerRunsItsSixStepsInOrder)
{
    EXPECT_TRUE(host.StartServer(8060));
    EXPECT_EQ(Take(), kStartCalls);
    // A start that succeeds writes nothing to the log.
    EXPECT_TRUE(view.lines.empty());
    // Every start stops first.
    EXPECT_TRUE(host.StartServer(8060));
    EXPECT_EQ(Take(), kStartCalls);
}

TEST_F(HostController, StartServerFailures)
{
    component.boolResult["Initialize"] = false;
    EXPECT_FALSE(host.StartServer(8060));
    // When Initialize fails there is nothing to undo, so the start ends without a second
    // UnInitialize.
    EXPECT_EQ(Take(), (Lines{"UnInitialize()", "Initialize(\"\")"}));

    component.boolResult["Initialize"] = true;
    component.boolResult["OpenNetworkUDP"] = false;
    EXPECT_FALSE(host.StartServer(5062));
    // Here Initialize has already succeeded, so the failed start takes it back with an
    // UnInitialize. The port is the one given to StartServer.
    EXPECT_EQ(Take(), (Lines{"UnInitialize()", "Initialize(\"\")", "OpenNetworkUDP(\"\", 5062)", "UnInitialize()"}));

    // The results of the later steps are not looked at.
    component.boolResult["OpenNetworkUDP"] = true;
    component.boolResult["SetListenPortRangeRTP"] = false;
    component.boolResult["AudioSessionLost"] = false;
    component.boolResult["AddLine"] = false;
    // With all three results false the start still returns true and makes the same calls, so true
    // means no more than an initialized component with an open UDP port.
    EXPECT_TRUE(host.StartServer(8060));
    EXPECT_EQ(Take(), kStartCalls);
}

TEST_F(HostController, StopServerUnInitializes)
{
    host.StopServer();
    EXPECT_EQ(Take(), (Lines{"UnInitialize()"}));
}

TEST_F(HostController, AddLineUsesTheSettings)
{
    host.AddTestLine();
    // The line is added before it is registered, because RegisterLine refers to it by name. Login,
    // password, server and port come from the settings.
    EXPECT_EQ(Take(), (Lines{"AddLine(\"TestLine\", 0, \"\", \"\", \"4711\", \"0815\", \"\", \"192.0.2.10\", 5070, \"32\")",
                             "RegisterLine(\"TestLine\", 1800)"}));
    // No secret reaches the log.
    EXPECT_TRUE(view.lines.empty());
}

TEST_F(HostController, AddLineWithoutAServerCallsNothing)
{
    CRecordingComponent c;
    CLogView v;
    // The server stays unset while login and password are given, so the missing server alone must
    // stop the call. A host of its own is needed because settings are passed in at construction.
    CQuorHostSettings s;
    s.lineLogin = "4711";
    s.linePassword = "0815";
    TQuorServerExCOM h(&c, &v, s);
    h.AddTestLine();
    EXPECT_TRUE(c.calls.empty());
    ASSERT_EQ(v.lines.size(), 1u);
    // The log line explains the missing server but must not contain the password.
    EXPECT_EQ(v.lines[0].find("0815"), std::string::npos);
}

TEST_F(HostController, KnownRegisteringNameIsAuthenticatedWithItsPassword)
{
    // The settings spell this name in lower case, so the lookup has to ignore case.
    CBstr user("ALICE"), domain("example.test"), agent("phone/1"), ip("127.0.0.1");
    component.Events().Fire_OnRegisterUser(user, domain, agent, ip, 5062, 9001);
    // The component gets the spelling from the request together with the password from the
    // settings. The user is added before the registration is authenticated, so that its password
    // is known by then. 9001 is the id from the event, handed back unchanged.
    EXPECT_EQ(Take(), (Lines{"AddUser(\"ALICE\", \"alice-pw\", \"32\")", "AuthRegister(9001)"}));
    EXPECT_EQ(view.lines, (Lines{"OnRegisterUser(ALICE)"}));
}

TEST_F(HostController, UnknownRegisteringNameIsRefusedAndNothingRemoved)
{
    CBstr user("mallory"), domain("example.test"), agent("phone/1"), ip("127.0.0.1");
    component.Events().Fire_OnRegisterUser(user, domain, agent, ip, 5062, 9002);
    // A name outside the settings gets the SIP answer 403 and no other call: no user is added for
    // it, and none is removed.
    EXPECT_EQ(Take(), (Lines{"RejectRegister(9002, 403, \"Forbidden\")"}));
    EXPECT_EQ(view.lines, (Lines{"OnRegisterUser(mallory)"}));
}

TEST_F(HostController, IncomingCallAddsBothToolsThenAccepts)
{
    CBstr name("caller"), id("1001"), dial("2000"), peer("AnonymousUDP"), agent("sipp"), ip("127.0.0.1");
    // The host reacts inside the event, so its calls are already recorded when this returns.
    component.Events().Fire_OnIncomingCall(41, name, id, dial, 1, peer, agent, ip, 5061);
    // Each tool is added before its parameters, which refer to it by name, and both tools are
    // complete before the call is accepted. The 41 from the event appears in every call. The first
    // part of the last entry is a std::string because two plain literals and a pointer cannot be
    // joined with +.
    const Lines expected = {
        "AddFunctionOpenAI(41, \"add_two_numbers\", \"Add two numbers and return the result.\")",
        "AddFunctionParamOpenAI(41, \"add_two_numbers\", \"a\", \"First number to add\")",
        "AddFunctionParamOpenAI(41, \"add_two_numbers\", \"b\", \"Second number to add\")",
        "AddFunctionOpenAI(41, \"DepartmentTalk\", \"The department the user wants to talk to. Expected values: "
        "'sales' or 'technical support'\")",
        "AddFunctionParamOpenAI(41, \"DepartmentTalk\", \"Department\", \"Department Name\")",
        std::string("AcceptCallSession(41, 30, \"sk-test-key\", \"") + quor::host::kAgentPrompt +
            "\", \"gpt-realtime\", \"coral\", 1)",
    };
    EXPECT_EQ(Take(), expected);
    // The key never reaches the log.
    EXPECT_TRUE(view.lines.empty());
}

TEST_F(HostController, AddTwoNumbers)
{
    struct Case {
        // Spelled in different cases below, because the host must match the function name without
        // regard to case.
        const char* name;
        std::vector<std::string> values;
        const char* sum;
    };
    // The two large sums leave the signed 64-bit range: 9223372036854775807 twice gives
    // 18446744073709551614, and the smallest value minus 1 gives -9223372036854775809. Adding in
    // that type would overflow. A value counts only if its whole text is an integer that fits, so
    // "x", "1.5" and " 2" count as 0 while "+2" is 2. A missing value is 0 too.
    const Case cases[] = {
        {"add_two_numbers", {"2", "3"}, "5"},
        {"ADD_TWO_NUMBERS", {"2", "x"}, "2"},
        {"Add_Two_Numbers", {"2147483647", "1"}, "2147483648"},
        {"add_two_numbers", {"-7", "+2"}, "-5"},
        {"add_two_numbers", {"9223372036854775807", "9223372036854775807"}, "18446744073709551614"},
        {"add_two_numbers", {"-9223372036854775808", "-1"}, "-9223372036854775809"},
        {"add_two_numbers", {"99999999999999999999", "1"}, "1"},   // out of range counts as 0
        {"add_two_numbers", {"1.5", " 2"}, "0"},
        {"add_two_numbers", {"4"}, "4"},
        {"add_two_numbers", {}, "0"},
    };
    for (const Case& c : cases) {
        // Names the case in a failure message. The number of values helps to tell apart cases with
        // the same function name.
        SCOPED_TRACE(c.name + std::string(" ") + std::to_string(c.values.size()));
        FireFunctionCall(c.name, c.values);
        // Take empties the record in each round, so every case must give exactly one answer of its
        // own, even when its values cannot be read.
        EXPECT_EQ(Take(), (Lines{std::string("SendFunctionResultOpenAI(41, \"call_1\", \"") + c.sum + "\")"}));
    }
    EXPECT_TRUE(view.lines.empty());
}

TEST_F(HostController, DepartmentTalkAnswersThenTransfers)
{
    FireFunctionCall("departmenttalk", {"sales"});
    // The result goes out before the transfer, so the answer is sent while the call is still with
    // the assistant. The text is compared letter by letter, so a change of its spelling in the
    // host must be made here as well.
    EXPECT_EQ(Take(), (Lines{"SendFunctionResultOpenAI(41, \"call_1\", \"Please wait Transfering\")",
                             "SendReqTransferCallBlind(41, \"7878\")"}));
    FireFunctionCall("something_else", {"1", "2"});
    // A function the host does not know gets no answer at all, not even an empty one.
    EXPECT_TRUE(Take().empty());
}

TEST_F(HostController, ConnectedCallGetsHello)
{
    component.Events().Fire_OnCallSessionConnected(41);
    // The greeting is sent as input to the assistant once the call is connected, and not already
    // when it is accepted.
    EXPECT_EQ(Take(), (Lines{"SendInputOpenAI(41, \"Hello\")"}));
    EXPECT_EQ(view.lines, (Lines{"OnCallSessionConnected()"}));
}

TEST_F(HostController, LogLinesOfTheHandledEvents)
{
    auto& e = component.Events();
    // Each text is different, so a log line shows which argument the handler picked.
    CBstr user("u1"), ip("127.0.0.1"), line("TestLine"), reason("Ringing"), failed("Busy Here"),
        contact("<sip:x@y>"), text("Hallo \xE2\x82\xAC"), in("I said"), err("no route"), func("AddLine"),
        aiErr("bad key");
    e.Fire_OnRegisterUserSuccess(user, ip, 5062, 1);
    e.Fire_OnRegisterUserFailed(user, ip, 5062, 2);
    e.Fire_OnLineRegisterTrying(line);
    e.Fire_OnLineRegisterFailed(line, 403, reason);
    e.Fire_OnLineRegisterSuccess(line);
    e.Fire_OnCallSessionConnecting(41, 180, reason);
    // Two texts go in, and the log takes the reason "Busy Here", not the contact.
    e.Fire_OnCallSessionFailed(41, 486, failed, contact);
    e.Fire_OnCallSessionHangup(41);
    e.Fire_OnCallSessionTimeout(41);
    e.Fire_OnCallSessionErrorLog(41, 250, err);
    // The log line holds the function name and the text. The code 247 is left out.
    e.Fire_OnQuorErrorLog(func, 247, err);
    e.Fire_OnQuorErrorOpenAI(41, aiErr);
    e.Fire_OnQuorAudioOutputTranscriptOpenAI(41, text);
    e.Fire_OnQuorAudioInputTranscriptOpenAI(41, in);
    // Events without a handler in the host: nothing logged, nothing called.
    e.Fire_OnCallSessionCreated(41, 0);
    e.Fire_OnCallSessionClosed(41, 0);
    e.Fire_OnUnRegisterUser(user);
    e.Fire_OnQuorSessionUpdatedOpenAI(41);
    // Eighteen events were fired and fourteen lines are expected, in firing order. The last four
    // events must leave no trace.
    EXPECT_EQ(view.lines, (Lines{
                              "OnRegisterUserSuccess(u1)",
                              "OnRegisterUserFailed(u1)",
                              "OnLineRegisterTrying(TestLine)",
                              "OnLineRegisterFailed(TestLine)",
                              "OnLineRegisterSuccess(TestLine)",
                              "OnCallSessionConnecting(Ringing)",
                              "OnCallSessionFailed(Busy Here)",
                              "OnCallSessionHangup()",
                              "OnCallSessionTimeout()",
                              "OnCallSessionErrorLog(no route)",
                              "OnQuorErrorLog(AddLine, no route)",
                              "OnQuorErrorOpenAI(bad key)",
                              "OnQuorAudioOutputTranscriptOpenAI(Hallo \xE2\x82\xAC)",
                              "OnQuorAudioInputTranscriptOpenAI(I said)",
                          }));
    // These handlers only log. None of them answers with a call to the component.
    EXPECT_TRUE(Take().empty());
}

TEST(HostControllerWithoutComponent, StartLogsTheFourLinesAndFails)
{
    CLogView view;
    TQuorServerExCOM host(nullptr, &view, TestSettings());
    EXPECT_FALSE(host.IsLoadedCOM());
    // The start begins with a stop, which has to stay silent without a component. Otherwise there
    // would be more than four lines below.
    EXPECT_FALSE(host.StartServer(8060));
    // The first field is empty because these lines concern the missing component, not a particular
    // function.
    EXPECT_EQ(view.lines, (Lines{
                              "OnQuorErrorLog(, Unable to load QuorServerLumo.so COM component.)",
                              "OnQuorErrorLog(, Please run the registration as root, or add --user to register it "
                              "for yourself only.)",
                              "OnQuorErrorLog(, Register the COM using quor_com_register and try again.)",
                              "OnQuorErrorLog(, e.g. quor_com_register /path/to/QuorServerLumo.so)",
                          }));
    view.lines.clear();
    host.StopServer();
    // Stopping without a component is no error, so it is not logged.
    EXPECT_TRUE(view.lines.empty());
}

TEST(HostControllerWithoutComponent, WrappersReturnTheFailureValueAndLogALine)
{
    CLogView view;
    TQuorServerExCOM host(nullptr, &view, {});
    EXPECT_FALSE(host.AddUser("a", "b", "32"));
    // The failure value depends on the return type: false, all bits set for a 64-bit id, an empty
    // text, and 0 for the error code. The 0 alone therefore does not prove that a component is
    // there.
    EXPECT_EQ(host.DialCallSession("a", "1", "2", "TestLine", 30), ~std::uint64_t{0});
    EXPECT_EQ(host.SendChatMessageText("a", "b", "c", "d"), ~std::uint64_t{0});
    EXPECT_EQ(host.GetVersionFile(), "");
    EXPECT_EQ(host.GetQuorErrorCode(), 0);
    // A wrapper without a result can show the failure only through the log.
    host.RemoveUser("a");
    host.AddTestLine();   // no line server: logs its own line, calls nothing
    // Each of these wrappers logs a single line that names it, unlike a start, which writes the
    // four lines about registration.
    EXPECT_EQ(view.lines, (Lines{
                              "OnQuorErrorLog(AddUser, The QuorServerLumo.so COM component is not loaded.)",
                              "OnQuorErrorLog(DialCallSession, The QuorServerLumo.so COM component is not loaded.)",
                              "OnQuorErrorLog(SendChatMessageText, The QuorServerLumo.so COM component is not loaded.)",
                              "OnQuorErrorLog(GetVersionFile, The QuorServerLumo.so COM component is not loaded.)",
                              "OnQuorErrorLog(GetQuorErrorCode, The QuorServerLumo.so COM component is not loaded.)",
                              "OnQuorErrorLog(RemoveUser, The QuorServerLumo.so COM component is not loaded.)",
                              "Add Line: the settings name no test line server (line_server).",
                          }));
}

TEST(HostControllerWithoutComponent, AnObjectWithoutEventsCountsAsMissing)
{
    CRecordingComponent component;
    // Must be set before the host is made, because the host connects its sink in the constructor.
    component.offerEvents = false;
    CLogView view;
    TQuorServerExCOM host(&component, &view, {});
    EXPECT_FALSE(host.IsLoadedCOM());
    // The host had a working object but could not receive its events, so it has to give back every
    // reference it took.
    EXPECT_EQ(component.References(), 0u);
    EXPECT_FALSE(host.StartServer(8060));
    // Not even UnInitialize reaches the object, although it exists. The host treats it just like a
    // component that could not be loaded.
    EXPECT_TRUE(component.calls.empty());
    EXPECT_EQ(view.lines.size(), 4u);
}

}  // namespace
