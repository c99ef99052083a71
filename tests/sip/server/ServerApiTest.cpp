#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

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
        for (TestThread* t : {&receiver, &server}) {
            t->onCall = [](int id, void* p1, std::intptr_t) {
                if (id == -1)
                    (*static_cast<std::function<void()>*>(p1))();
            };
        }
        ASSERT_TRUE(receiver.StartThreadEx("xSipLayer", 0, true));
        ASSERT_TRUE(server.StartThreadEx("xQuorServerThreadSIP", 4000000, true));
        bool attached = false;
        RunOn(receiver, [&] { attached = events.StartEvents(); });
        ASSERT_TRUE(attached);
        RunOn(server, [&] { api = std::make_unique<CMainServerApiSIP>(&events); });
    }
    void TearDown() override
    {
        RunOn(server, [&] { api.reset(); });
        events.StopEvents();
        server.StopThread();
        receiver.StopThread();
    }
    static void RunOn(TestThread& t, const std::function<void()>& f)
    {
        ASSERT_TRUE(t.PostCall(-1, const_cast<std::function<void()>*>(&f), 0, true, false));
    }
    // Runs f on the server thread, then waits until the receiver has had
    // every event posted so far.
    void OnServer(const std::function<void()>& f)
    {
        RunOn(server, f);
        RunOn(receiver, [] {});
    }
    std::vector<std::string> Seen()
    {
        RunOn(receiver, [] {});
        auto lines = events.log.Lines();
        events.log.Clear();
        return lines;
    }
    bool Initialize()
    {
        bool ok = false;
        RunOn(server, [&] { ok = api->Initialize(0); });
        return ok;
    }
    int LastError()
    {
        int code = 0;
        RunOn(server, [&] { code = api->GetQuorErrorCode(); });
        return code;
    }

    TestThread receiver, server;
    LoggingEvents events;
    std::unique_ptr<CMainServerApiSIP> api;
};

// Every call event of a leg that the filter guards, for one call id.
void PostFilteredEvents(CMainServerApiSIP& api, std::uint32_t id)
{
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
    std::sort(v.begin(), v.end());
    return v;
}

void PostIncomingUser(CMainServerApiSIP& api, std::uint32_t id)
{
    api.OnIncomingCallUser(id, "alice", "Alice", "alice", "svc", "sip:alice@a", "sip:svc@b", "ua", "127.0.0.1", 5060,
                           0);
}

}  // namespace

TEST_F(ServerApiTest, LegNeverMadeKnownGetsOnlyClosedAndRemoved)
{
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
    auto expected = FilteredEventLines(7);
    expected.push_back(R"(OnIncomingCallUser(7,"alice","Alice","alice","svc","sip:alice@a","sip:svc@b","ua","127.0.0.1",5060,0))");
    EXPECT_EQ(Sorted(Seen()), Sorted(expected));
    OnServer([&] {
        api->OnCallRemoved(7);
        PostFilteredEvents(*api, 7);             // the id is gone: all dropped
        api->OnCallClosed(7);
    });
    EXPECT_EQ(Seen(), (std::vector<std::string>{"OnCallRemoved(7)", "OnCallClosed(7)"}));
}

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
    RunOn(server, [&] { known = api->IsKnownCall(4); });
    EXPECT_TRUE(known);
}

TEST_F(ServerApiTest, NewInitializeForgetsKnownIds)
{
    ASSERT_TRUE(Initialize());
    OnServer([&] { PostIncomingUser(*api, 3); });
    Seen();
    ASSERT_TRUE(Initialize());                   // stops, clears and starts again
    OnServer([&] { PostFilteredEvents(*api, 3); });
    EXPECT_TRUE(Seen().empty());
    RunOn(server, [&] { api->UnInitialize(); });
    ASSERT_TRUE(Initialize());
    OnServer([&] { PostIncomingUser(*api, 3); });
    OnServer([&] { api->OnCallConnected(3); });
    EXPECT_EQ(Seen().back(), "OnCallConnected(3)");
    RunOn(server, [&] { api->UnInitialize(); });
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
    OnServer([&] {
        api->OnSubscribeRequestIncoming(2, 1, 6, "u", "a", "b", "c", "d", "ip", 9);
        api->OnSubscribeRequestIncoming(2, 2, 6, "u", "a", "b", "c", "d", "ip", 9);
        api->OnSubscribeRequestIncoming(2, 3, 6, "u", "a", "b", "c", "d", "ip", 9);
    });
    EXPECT_EQ(Seen(), (std::vector<std::string>{R"(OnSubscribeRequestUser(2,"u","a","b","c","d","ip",9))",
                                                R"(OnSubscribeRequestLine(2,6,"a","b","c","d","ip",9))"}));
}

TEST_F(ServerApiTest, ServerCorePostsPassWithoutTheFilter)
{
    ASSERT_TRUE(Initialize());
    IServerEventPosterSIP* poster = nullptr;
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
            RunOn(server, [&] { api->GetServer().SetQuorErrorCode(0); });
            std::string result;
            RunOn(server, [&] { result = c.run(*api); });
            EXPECT_EQ(result, c.failure);
            EXPECT_EQ(LastError(), 212);
        }
        if (round == 0) {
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
