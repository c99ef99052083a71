/*
 * Checks which events the server API object passes on to its receiver, and which result and error
 * code its operations leave. Each test hands lambdas to the server thread, where the API object is
 * created, used and destroyed; the events it posts travel to the receiver thread, which logs them
 * as text lines. The test then collects the lines and compares them with expected text. Call
 * events depend on the set of known call ids, which incoming calls fill and which removal, a new
 * start or a stop empties. Most tests must therefore start the server first, and must wait for the
 * receiver before they read the log.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sip/message/CQuorStackBuildLibSDP.h"
#include "sip/server/CCallSIP.h"
#include "sip/server/CMainServerApiSIP.h"
#include "sip/server/CMainServerSIP.h"
#include "tests/runtime/ThreadTestSupport.h"
#include "tests/sip/server/ServerEventSupport.h"

using namespace quor_test;

namespace {

// The API object on a thread of its own (standing in for the server
// thread), posting to a logging receiver on another.
class ServerApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The handler is set before either thread starts, so no thread can run without it. It
        // treats id -1 as a request to run the function p1 points to, and ignores other ids.
        for (TestThread* t : {&receiver, &server}) {
            t->onCall = [](int id, void* p1, std::intptr_t) {
                if (id == -1)
                    (*static_cast<std::function<void()>*>(p1))();
            };
        }
        // The receiver comes first because the events object attaches to it, and the API object in
        // turn is built on the events object.
        ASSERT_TRUE(receiver.StartThreadEx("xSipLayer", 0, true));
        ASSERT_TRUE(server.StartThreadEx("xQuorServerThreadSIP", 4000000, true));
        bool attached = false;
        RunOn(receiver, [&] { attached = events.StartEvents(); });
        ASSERT_TRUE(attached);
        // Built on the server thread, not the test's own, so that construction happens on the same
        // thread as every later use.
        RunOn(server, [&] { api = std::make_unique<CMainServerApiSIP>(&events); });
    }
    void TearDown() override
    {
        // Teardown goes backwards: the API object holds a pointer to the events object, so it must
        // be gone, on its own thread, before events stop and the threads end.
        RunOn(server, [&] { api.reset(); });
        events.StopEvents();
        server.StopThread();
        receiver.StopThread();
    }
    static void RunOn(TestThread& t, const std::function<void()>& f)
    {
        // Only the address of f is posted, and it is often a temporary made from a lambda at the
        // call. The post must therefore have run f by the time it returns; callers also read
        // captured locals straight afterwards. A failed ASSERT here leaves only this helper, not
        // the calling test.
        ASSERT_TRUE(t.PostCall(-1, const_cast<std::function<void()>*>(&f), 0, true, false));
    }
    // Runs f on the server thread, then waits until the receiver has had
    // every event posted so far.
    void OnServer(const std::function<void()>& f)
    {
        // The empty call on the receiver queues up behind the events that f posted, so its
        // completion means they have been handled.
        RunOn(server, f);
        RunOn(receiver, [] {});
    }
    // Waits for the receiver, then copies and empties the log. Each call returns just the lines
    // since the previous one, so calling it and dropping the result is a way to start from a clean
    // log.
    std::vector<std::string> Seen()
    {
        RunOn(receiver, [] {});
        auto lines = events.log.Lines();
        events.log.Clear();
        return lines;
    }
    // Hands the result back instead of asserting, because an ASSERT inside a helper would not stop
    // the test. Tests wrap the call in ASSERT_TRUE themselves.
    bool Initialize()
    {
        bool ok = false;
        RunOn(server, [&] { ok = api->Initialize(0); });
        return ok;
    }
    // Reads the code on the server thread in a separate call, so it shows what the last operation
    // there left behind.
    int LastError()
    {
        int code = 0;
        RunOn(server, [&] { code = api->GetQuorErrorCode(); });
        return code;
    }

    // Members are destroyed in reverse order, so even after a SetUp that broke off early the API
    // object goes before the events object, and that before the threads.
    TestThread receiver, server;
    LoggingEvents events;
    std::unique_ptr<CMainServerApiSIP> api;
};

// Every call event of a leg that the filter guards, for one call id.
void PostFilteredEvents(CMainServerApiSIP& api, std::uint32_t id)
{
    // These 14 calls and their arguments must match FilteredEventLines entry for entry, so change
    // both together. OnCallClosed and OnCallRemoved are left out because they get through for
    // unknown ids too.
    api.OnCallTimeout(id);
    api.OnCallConnected(id);
    api.OnCallAudioLost(id);
    api.OnDetectedDigitDTMF(id, 5, 0, true);
    api.OnDialCallConnected(id);
    api.OnCallConnecting(id, 180, "Ringing");
    api.OnCallFailed(id, 486, "Busy Here", "");
    api.OnDialCallTimeout(id);
    api.OnCallHangup(id);
    api.OnRemoteHoldCall(id);
    api.OnRemoteUnHoldCall(id);
    api.OnCallCancelled(id);
    api.OnRecvReqTransferCallConsult(id, 0xFFFFFFFFu);
    api.OnRecvReqTransferCallBlind(id, "a", "b", "sip:b@c");
}

// The lines the receiver logs when all the calls in PostFilteredEvents get through. An id the
// filter does not know yields none of them.
std::vector<std::string> FilteredEventLines(std::uint32_t id)
{
    return {
        EventText("OnCallTimeout", id),
        EventText("OnCallConnected", id),
        EventText("OnCallAudioLost", id),
        EventText("OnDetectedDigitDTMF", id, 5, 0, true),
        EventText("OnDialCallConnected", id),
        EventText("OnCallConnecting", id, 180, "Ringing"),
        EventText("OnCallFailed", id, 486, "Busy Here", ""),
        EventText("OnDialCallTimeout", id),
        EventText("OnCallHangup", id),
        EventText("OnRemoteHoldCall", id),
        EventText("OnRemoteUnHoldCall", id),
        EventText("OnCallCancelled", id),
        EventText("OnRecvReqTransferCallConsult", id, 0xFFFFFFFFu),
        EventText("OnRecvReqTransferCallBlind", id, "a", "b", "sip:b@c"),
    };
}

// The two channels are not ordered against each other; within a call's
// events the test compares the sets.
std::vector<std::string> Sorted(std::vector<std::string> v)
{
    // Works on its own copy. Duplicates are kept, so an event delivered twice still makes the
    // comparison fail.
    std::sort(v.begin(), v.end());
    return v;
}

// Makes an id known. Only the id varies; the other values are repeated in the literal line that
// the incoming-call test expects.
void PostIncomingUser(CMainServerApiSIP& api, std::uint32_t id)
{
    api.OnIncomingCallUser(id, "alice", "Alice", "alice", "svc", "sip:alice@a", "sip:svc@b", "ua", "127.0.0.1", 5060,
                           0);
}

}  // namespace

TEST_F(ServerApiTest, LegNeverMadeKnownGetsOnlyClosedAndRemoved)
{
    // Id 9 was never announced by an incoming call, so the 14 filtered events vanish and just the
    // last two calls leave a line, in the order posted.
    ASSERT_TRUE(Initialize());
    OnServer([&] {
        PostFilteredEvents(*api, 9);
        api->OnCallClosed(9);
        api->OnCallRemoved(9);
    });
    EXPECT_EQ(Seen(), (std::vector<std::string>{"OnCallClosed(9)", "OnCallRemoved(9)"}));
}

TEST_F(ServerApiTest, IncomingCallMakesItsIdKnownUntilRemoved)
{
    ASSERT_TRUE(Initialize());
    OnServer([&] {
        PostIncomingUser(*api, 7);
        PostFilteredEvents(*api, 7);
    });
    // 15 lines are expected: the 14 filtered events plus the incoming call that made id 7 known.
    // Both sides are sorted since their order is not guaranteed.
    auto expected = FilteredEventLines(7);
    expected.push_back(R"(OnIncomingCallUser(7,"alice","Alice","alice","svc","sip:alice@a","sip:svc@b","ua","127.0.0.1",5060,0))");
    EXPECT_EQ(Sorted(Seen()), Sorted(expected));
    OnServer([&] {
        // Removal is itself delivered and then forgets the id, so it must come before the filtered
        // events here. OnCallClosed still arrives after it, as it does not depend on the id being
        // known.
        api->OnCallRemoved(7);
        PostFilteredEvents(*api, 7);             // the id is gone: all dropped
        api->OnCallClosed(7);
    });
    EXPECT_EQ(Seen(), (std::vector<std::string>{"OnCallRemoved(7)", "OnCallClosed(7)"}));
}

// Announcing id 4 twice is not treated as a duplicate: both incoming lines are delivered, and the
// id remains known so that OnCallConnected follows.
TEST_F(ServerApiTest, IncomingCallOnALineAndAReusedIdStayKnown)
{
    ASSERT_TRUE(Initialize());
    OnServer([&] {
        api->OnIncomingCallLine(4, 2, "Bob", "bob", "svc", "sip:bob@a", "sip:svc@b", "ua", "127.0.0.1", 5070, 1);
        api->OnIncomingCallLine(4, 2, "Bob", "bob", "svc", "sip:bob@a", "sip:svc@b", "ua", "127.0.0.1", 5070, 1);
        api->OnCallConnected(4);
    });
    const std::string incoming =
        R"(OnIncomingCallLine(4,2,"Bob","bob","svc","sip:bob@a","sip:svc@b","ua","127.0.0.1",5070,1))";
    EXPECT_EQ(Seen(), (std::vector<std::string>{incoming, incoming, "OnCallConnected(4)"}));
    bool known = false;
    // Asks the filter directly, on the server thread that owns its state.
    RunOn(server, [&] { known = api->IsKnownCall(4); });
    EXPECT_TRUE(known);
}

TEST_F(ServerApiTest, NewInitializeForgetsKnownIds)
{
    ASSERT_TRUE(Initialize());
    OnServer([&] { PostIncomingUser(*api, 3); });
    // Throws away the incoming-call line, so that the empty log expected below speaks only of
    // events posted after the second start.
    Seen();
    ASSERT_TRUE(Initialize());                   // stops, clears and starts again
    OnServer([&] { PostFilteredEvents(*api, 3); });
    EXPECT_TRUE(Seen().empty());
    // Stops and starts once more to show that a forgotten id is not barred: a fresh incoming call
    // makes 3 known again and its connect event is delivered.
    RunOn(server, [&] { api->UnInitialize(); });
    ASSERT_TRUE(Initialize());
    OnServer([&] { PostIncomingUser(*api, 3); });
    OnServer([&] { api->OnCallConnected(3); });
    EXPECT_EQ(Seen().back(), "OnCallConnected(3)");
    RunOn(server, [&] { api->UnInitialize(); });
    // Starts as true so that the false expected below must come from IsKnownCall. The id was known
    // until UnInitialize, which therefore clears the set as well.
    bool known = true;
    RunOn(server, [&] { known = api->IsKnownCall(3); });
    EXPECT_FALSE(known);
}

TEST_F(ServerApiTest, ChatAndPresenceChooseTheirEventByKindAndSource)
{
    ASSERT_TRUE(Initialize());
    struct Case {
        const char* name;
        int kind;
        int source;
        const char* expected;                    // null: nothing posted
    };
    const Case cases[] = {
        {"text_user", 102, 1, R"(OnChatMessageTextUser(1,"u","f","to","fu","tu","body","ip",9))"},
        {"text_line", 102, 2, R"(OnChatMessageTextLine(1,6,"f","to","fu","tu","body","ip",9))"},
        {"typing_active_user", 100, 1, R"(OnChatTypingUser(1,1,"u","f","to","fu","tu","ip",9))"},
        {"typing_idle_line", 101, 2, R"(OnChatTypingLine(1,0,6,"f","to","fu","tu","ip",9))"},
        {"unknown_kind", 103, 1, nullptr},
        {"unknown_source", 102, 255, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnServer([&] { api->OnChatMessageIncoming(1, c.kind, c.source, 6, "u", "f", "to", "fu", "tu", "body", "ip", 9); });
        const auto seen = Seen();
        if (c.expected)
            EXPECT_EQ(seen, std::vector<std::string>{c.expected});
        else
            EXPECT_TRUE(seen.empty());
    }
    // The same source rule applies to subscriptions: 1 goes to the user event, 2 to the line event
    // and 3 is dropped, so three calls give two lines. The third argument is passed on unchanged,
    // even when it is -1.
    OnServer([&] {
        api->OnSubscribeRequestIncoming(2, 1, 600, 6, "u", "a", "b", "c", "d", "ip", 9);
        api->OnSubscribeRequestIncoming(2, 2, -1, 6, "u", "a", "b", "c", "d", "ip", 9);
        api->OnSubscribeRequestIncoming(2, 3, 600, 6, "u", "a", "b", "c", "d", "ip", 9);
    });
    EXPECT_EQ(Seen(), (std::vector<std::string>{R"(OnSubscribeRequestUser(2,"u",600,"a","b","c","d","ip",9))",
                                                R"(OnSubscribeRequestLine(2,6,-1,"a","b","c","d","ip",9))"}));
}

TEST_F(ServerApiTest, ServerCorePostsPassWithoutTheFilter)
{
    ASSERT_TRUE(Initialize());
    IServerEventPosterSIP* poster = nullptr;
    // The poster is the interface the server core uses for its own events. It is fetched and used
    // on the server thread, after a start.
    RunOn(server, [&] { poster = api->GetServer().GetEventPoster(); });
    ASSERT_NE(poster, nullptr);
    OnServer([&] {
        poster->OnPlayWaveDone(3, 77);           // call 77 is not known: still delivered
        poster->OnServerConnectedREC(77);
        poster->OnSendNotifyMsgFailed(5, 481, "No Subscription");
    });
    EXPECT_EQ(Seen(), (std::vector<std::string>{"OnPlayWaveDone(3,77)", "OnServerConnectedREC(77)",
                                                R"(OnSendNotifyMsgFailed(5,481,"No Subscription"))"}));
}

// Each operation must fail in its own return type, 0 for a flag and an empty text for a name, and
// leave error 212. The rows run twice, since a server that was stopped must refuse in the same way
// as one that never started.
TEST_F(ServerApiTest, OperationsBeforeInitializeFailWith212)
{
    struct Case {
        const char* name;
        std::function<std::string(CMainServerApiSIP&)> run;
        const char* failure;
    };
    const Case cases[] = {
        {"OpenNetwork", [](CMainServerApiSIP& a) { return EventText("", a.OpenNetwork(0, "127.0.0.1", 0, "")); }, "(0)"},
        {"SetUserAgentName", [](CMainServerApiSIP& a) { return EventText("", a.SetUserAgentName("x")); }, "(0)"},
        {"GetUserAgentName", [](CMainServerApiSIP& a) { return EventText("", a.GetUserAgentName()); }, R"((""))"},
        {"GetSessionNameSDP", [](CMainServerApiSIP& a) { return EventText("", a.GetSessionNameSDP()); }, R"((""))"},
        {"AttackDetectScanSIP", [](CMainServerApiSIP& a) { return EventText("", a.AttackDetectScanSIP("h")); }, "(0)"},
        {"AttackDetectFloodSIP", [](CMainServerApiSIP& a) { return EventText("", a.AttackDetectFloodSIP(5)); }, "(0)"},
        {"AttackDetectBruteForceSIP",
         [](CMainServerApiSIP& a) { return EventText("", a.AttackDetectBruteForceSIP(3, 60)); }, "(0)"},
    };
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (round ? " after UnInitialize" : " before Initialize"));
            // Clears the code before each row; otherwise a 212 left by the row before would hide
            // an operation that sets none. The server object can be reached for this even while it
            // is not started.
            RunOn(server, [&] { api->GetServer().SetQuorErrorCode(0); });
            std::string result;
            RunOn(server, [&] { result = c.run(*api); });
            EXPECT_EQ(result, c.failure);
            EXPECT_EQ(LastError(), 212);
        }
        if (round == 0) {
            // Between the rounds the server is started and stopped once, which puts the second
            // round in the stopped state.
            ASSERT_TRUE(Initialize());
            RunOn(server, [&] { api->UnInitialize(); });
        }
    }
    // Nothing to report and nothing done: CloseNetwork leaves the error alone.
    RunOn(server, [&] {
        api->GetServer().SetQuorErrorCode(0);
        api->CloseNetwork(0);
    });
    EXPECT_EQ(LastError(), 0);
}

TEST_F(ServerApiTest, UserAgentNameReadsBackWhatWasSet)
{
    ASSERT_TRUE(Initialize());
    CQuorString name;
    // Read before anything is set, so this is the default name. The name set below replaces it as
    // a whole and is not appended to it.
    RunOn(server, [&] { name = api->GetUserAgentName(); });
    EXPECT_STREQ(name.GetBuffer(), "QuorServerAiSDK/v2.0.0.2");
    bool set = false;
    RunOn(server, [&] {
        set = api->SetUserAgentName("Lumo/3");
        name = api->GetUserAgentName();
    });
    EXPECT_TRUE(set);
    EXPECT_STREQ(name.GetBuffer(), "Lumo/3");
}

// The checks the API object makes itself, and where its operations land on
// the server: each row's result and the error it leaves (0 before each row).
TEST_F(ServerApiTest, OwnChecksAndTheServerOperationEachRowReaches)
{
    // The session name lives outside the API object and one row below changes it, so the old value
    // is kept here and put back at the end for the tests that follow.
    const CQuorString priorSessionName = sdp_get_session_name();
    // The rows capture this by reference and read it when they run. It can thus be filled in after
    // the table is built, but must be set before the started rows run.
    std::uint32_t leg = 0;                       // a leg whose remote SDP named no telephone-event
    // 1025 characters is one too many and gives 225. 1024 passes the length test and, before a
    // start, reaches the started test, which gives 212.
    const std::string longName(1025, 'a');
    const std::string longestName(1024, 'b');
    CQuorString list;
    struct Case {
        const char* name;
        std::function<std::string(CMainServerApiSIP&)> run;
        std::string result;
        int error;
    };
    // Formats by type: true becomes (1), a signed -1 becomes (-1), and an unsigned 32-bit -1
    // becomes (4294967295), the failure value of the operations that return an id.
    auto text = [](auto value) { return EventText("", value); };
    const std::vector<Case> before = {
        // The length test comes before the started test.
        {"add user, name too long", [&](auto& a) { return text(a.AddUser(longName.c_str(), "pw", "")); }, "(0)", 225},
        {"codecs, name too long", [&](auto& a) { return text(a.GetUserCodecList(longName.c_str(), &list)); }, "(0)",
         225},
        {"add user, longest name", [&](auto& a) { return text(a.AddUser(longestName.c_str(), "pw", "")); }, "(0)",
         212},
    };
    // Rows run in order and some need earlier ones: carol is added before her codecs are read, and
    // the session name is set before it is read back. No call has the id 4242, so 222 shows that a
    // row got as far as the call lookup. Digit 17 gives 240 for that same call, so the digit is
    // checked before the lookup, while digit 16 is still accepted and ends in 222.
    const std::vector<Case> started = {
        {"add user, name too long", [&](auto& a) { return text(a.AddUser(longName.c_str(), "pw", "")); }, "(0)", 225},
        {"remove user, name too long", [&](auto& a) { a.RemoveUser(longName.c_str()); return std::string(); }, "", 0},
        {"codecs, unknown user", [&](auto& a) { return text(a.GetUserCodecList("nobody", &list)); }, "(0)", 224},
        {"add user", [&](auto& a) { return text(a.AddUser("carol", "pw", "23")); }, "(1)", 0},
        {"codecs into the caller's text",
         [&](auto& a) {
             // The user was added as carol, so this also shows that the lookup ignores case. The
             // call stands in a statement of its own because the operands of + have no fixed
             // order, and the list must be filled before it is read.
             const bool ok = a.GetUserCodecList("CAROL", &list);
             return text(ok) + list.GetBuffer();
         },
         "(1)23", 0},
        {"codecs without a text", [&](auto& a) { return text(a.GetUserCodecList("carol", nullptr)); }, "(1)", 0},
        {"pause recording: the server's pause", [&](auto& a) { return text(a.MuteCallServerREC(1, 4242)); }, "(0)",
         222},
        {"media option: the server's SIPREC mute", [&](auto& a) { return text(a.SetCallMediaOption(4242, 2)); },
         "(0)", 222},
        {"audio data without a buffer", [&](auto& a) { return text(a.SendAudioData(4242, nullptr)); }, "(0)", 222},
        {"close: unknown call", [&](auto& a) { return text(a.CloseCall(4242)); }, "(0)", 222},
        {"load wave: missing file, no buffer",
         [&](auto& a) { return text(a.LoadWave("/nonexistent/quor.wav", nullptr)); }, "(4294967295)", 206},
        {"chat answer: kind 103", [&](auto& a) { return text(a.RespondChatMessage(103, 1, 0, "", "", "")); }, "(0)",
         247},
        {"chat accept: unknown message", [&](auto& a) { return text(a.RespondChatMessage(101, 1, 0, "", "", "")); },
         "(0)", 248},
        {"chat reject: unknown message",
         [&](auto& a) { return text(a.RespondChatMessage(102, 1, 486, "Busy Here", "", "")); }, "(0)", 248},
        {"chat accept with login: unknown message",
         [&](auto& a) { return text(a.RespondChatMessage(100, 1, 0, "", "u", "p")); }, "(0)", 248},
        {"chat: route 3", [&](auto& a) { return text(a.SendChatMessage(3, 1, "a", "b", 102, "hi")); },
         "(4294967295)", 247},
        {"chat: line route, unknown line", [&](auto& a) { return text(a.SendChatMessage(2, 77, "a", "b", 102, "hi")); },
         "(4294967295)", 226},
        {"chat: user route, unknown user",
         [&](auto& a) { return text(a.SendChatMessage(1, 0xFFFFFFFFu, "a", "nobody", 102, "hi")); }, "(4294967295)",
         224},
        {"notify: unknown line", [&](auto& a) { return text(a.SendNotifyMsgLine(77, "a", "b")); }, "(4294967295)",
         226},
        {"subscribe: unknown line", [&](auto& a) { return text(a.SendReqSubscribeLine(77, "bob")); }, "(4294967295)",
         226},
        {"route: SIP", [&](auto& a) { return text(a.AddNetworkRouteSIP("10.1.1.1", "198.51.100.9")); }, "(1)", 0},
        {"route: RTP, empty", [&](auto& a) { return text(a.AddNetworkRouteRTP("", "")); }, "(0)", 247},
        {"header: kind 7", [&](auto& a) { return text(a.AddCustomHeader(7, "X-A", "1")); }, "(0)", 247},
        {"record format", [&](auto& a) { return text(a.SetRecordFormat(3)); }, "(1)", 0},
        {"session name", [&](auto& a) { return text(a.SetSessionNameSDP("QuorLumo")); }, "(1)", 0},
        {"session name read back", [&](auto& a) { return text(a.GetSessionNameSDP()); }, R"(("QuorLumo"))", 0},
        {"diagnostics", [&](auto& a) { return text(a.SetDiagnosticLog(false, false)); }, "(1)", 0},
        // DTMF: the digit first, then the type; -1 is RFC 2833.
        {"send: digit 17", [&](auto& a) { return text(a.SendDigitDTMF(0, 4242, 17)); }, "(0)", 240},
        {"send: digit -1", [&](auto& a) { return text(a.SendDigitDTMF(0, 4242, -1)); }, "(0)", 240},
        {"send: digit 17 and type 2", [&](auto& a) { return text(a.SendDigitDTMF(2, 4242, 17)); }, "(0)", 240},
        {"send: type 2", [&](auto& a) { return text(a.SendDigitDTMF(2, 4242, 5)); }, "(0)", 235},
        {"send: type 3", [&](auto& a) { return text(a.SendDigitDTMF(3, 4242, 5)); }, "(0)", 235},
        {"send: type -2", [&](auto& a) { return text(a.SendDigitDTMF(-2, 4242, 5)); }, "(0)", 235},
        {"send: digit 16 reaches the server", [&](auto& a) { return text(a.SendDigitDTMF(1, 4242, 16)); }, "(0)",
         222},
        {"send: type -1 is RFC 2833", [&](auto& a) { return text(a.SendDigitDTMF(-1, leg, 5)); }, "(0)", 236},
        {"send: type 0", [&](auto& a) { return text(a.SendDigitDTMF(0, leg, 5)); }, "(0)", 236},
        {"detect: call -1", [&](auto& a) { return text(a.DetectDigitDTMF(0, 0xFFFFFFFFu, true)); }, "(0)", 0},
        {"detect: unknown call", [&](auto& a) { return text(a.DetectDigitDTMF(0, 4242, true)); }, "(0)", 222},
        {"detect: type 7", [&](auto& a) { return text(a.DetectDigitDTMF(7, leg, true)); }, "(0)", 235},
        {"Call-ID: unknown call", [&](auto& a) { return text(a.GetCallIdSIP(4242)); }, R"((""))", 222},
        {"payload type sent: unknown call", [&](auto& a) { return text(a.GetCallCodecSend(4242)); }, "(-1)", 222},
        // Transfers reach the server's operations: its checks decide.
        {"blind transfer: unknown call", [&](auto& a) { return text(a.SendReqTransferCallBlind(4242, "7878")); },
         "(0)", 222},
        {"blind transfer: leg not connected", [&](auto& a) { return text(a.SendReqTransferCallBlind(leg, "7878")); },
         "(0)", 244},
        {"consult transfer: unknown other call",
         [&](auto& a) { return text(a.SendReqTransferCallConsult(leg, 4242)); }, "(0)", 222},
        {"consult transfer: legs not connected",
         [&](auto& a) { return text(a.SendReqTransferCallConsult(leg, leg)); }, "(0)", 244},
        {"accept transfer: no REFER waits", [&](auto& a) { return text(a.AcceptTransferCall(leg)); }, "(0)", 256},
        {"reject transfer: no REFER waits", [&](auto& a) { return text(a.RejectTransferCall(leg)); }, "(0)", 253},
        {"reject transfer: unknown call", [&](auto& a) { return text(a.RejectTransferCall(4242)); }, "(0)", 222},
    };
    auto run = [&](const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::string result;
            int error = -1;
            // Reset, operation and error read share one call on the server thread, so nothing else
            // run there can change the code in between.
            RunOn(server, [&] {
                api->GetServer().SetQuorErrorCode(0);
                result = c.run(*api);
                error = api->GetQuorErrorCode();
            });
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(error, c.error);
        }
    };
    // These rows must run before Initialize, because the 212 expected for the longest name exists
    // only while the server is not started.
    run(before);
    ASSERT_TRUE(Initialize());
    RunOn(server, [&] {
        // The new leg is in the pool but never connected, which is why the transfer rows expect
        // 244 for it and not 222. Only its id is kept. A failed ASSERT would leave just the
        // lambda, with leg still 0.
        CCallSIP* made = api->GetServer().GetCallPool().CreateOutgoing(false);
        ASSERT_NE(nullptr, made);
        leg = made->GetCallId();
    });
    run(started);
    // Puts the saved name back. The earlier exit, when Initialize fails, does not need this since
    // no row has set the name by then.
    sdp_set_session_name(priorSessionName);
}

// The media-crypto setting needs no started server and outlives a start.
TEST_F(ServerApiTest, MediaCryptoIsSetWithoutAStartedServer)
{
    // Both start as false, so the true values expected after the start can only come from the
    // setting made before it. Initialize must therefore not reset the crypto setting.
    bool local = false, forced = false;
    RunOn(server, [&] { api->CryptoMediaSDP(true); });
    ASSERT_TRUE(Initialize());
    RunOn(server, [&] {
        local = api->GetServer().GetCryptoSetting().IsLocalCrypto();
        forced = api->GetServer().GetCryptoSetting().IsForced();
    });
    EXPECT_TRUE(local);
    EXPECT_TRUE(forced);
    // Now changed while the server is started. Both flags were true, so reading false for each
    // shows that this call clears the local crypto as well as the forcing.
    RunOn(server, [&] { api->CryptoMediaNONE(false); });
    RunOn(server, [&] {
        local = api->GetServer().GetCryptoSetting().IsLocalCrypto();
        forced = api->GetServer().GetCryptoSetting().IsForced();
    });
    EXPECT_FALSE(local);
    EXPECT_FALSE(forced);
}
