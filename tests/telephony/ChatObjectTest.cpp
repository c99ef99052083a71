// The chat object of the telephony layer over a recording engine: incoming
// messages and typing notices, answers, forwards whose outcome reaches the
// sender, messages the application sends, subscriptions by peer kind, and
// the deferred release (run by hand here) that frees each object once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "telephony/CQuorTeleChatSIP.h"
#include "tests/telephony/RecordingEngine.h"

namespace {

using quor_test::RecordingEngine;

// Drives a chat object by hand, with a recording engine in place of the real one. A test plays the
// engine by calling the object's On... methods and plays the host by calling its accept, reject,
// send and subscribe methods. It then compares two logs: the calls that reached the engine and the
// events the object raised. Reading a log through the fixture empties it, so each comparison
// covers what happened since the last read. Finished objects stay in the table until RunReleases,
// which lets a test look at the state between an outcome and the release.
std::unique_ptr<CQuorServerExSIP> MakeEngine() { return std::make_unique<RecordingEngine>(); }

// Each event override adds one line of text to the log, so order and arguments are checked in a
// single comparison. ScheduleRelease is overridden too, to put the moment of release in the test's
// hands.
class Chat : public CQuorTeleChatSIP {
public:
    std::vector<std::string> events;
    std::vector<std::uint32_t> releases;         // scheduled, not yet run
    // When false, scheduling goes to the base class instead of the list above.
    bool handRelease = true;

    // The list is copied and emptied first, so a release scheduled while these run would land in
    // the fresh list and not disturb the loop. An id may be listed twice, in which case Release is
    // called again for an object that is already gone.
    void RunReleases()
    {
        auto due = releases;
        releases.clear();
        for (std::uint32_t id : due)
            Release(id);
    }
    void EvtChatMessageText(std::uint32_t id, const char* from, const char* to, const char* text, std::int32_t kind,
                            const char* peer, const char* ip, int port) override
    {
        events.push_back("text " + std::to_string(id) + " " + from + " " + to + " " + text + " k" +
                         std::to_string(kind) + " " + peer + " " + ip + ":" + std::to_string(port));
    }
    // The address and port are left out of the text, so the typing test does not check them.
    void EvtChatTyping(std::uint32_t id, const char* from, const char* to, bool active, std::int32_t kind,
                       const char* peer, const char*, int) override
    {
        events.push_back("typing " + std::to_string(id) + " " + from + " " + to + (active ? " active" : " idle") +
                         " k" + std::to_string(kind) + " " + peer);
    }
    void EvtSubscribeRequest(std::uint32_t id, const char* from, const char* to, std::int32_t kind, const char* peer,
                             const char* ip, int port) override
    {
        events.push_back("subscribe " + std::to_string(id) + " " + from + " " + to + " k" + std::to_string(kind) +
                         " " + peer + " " + ip + ":" + std::to_string(port));
    }
    // Ids are printed unsigned here, while the engine's call log prints them signed; a test that
    // compares both has to format each its own way.
    void EvtChatMessageSuccess(std::uint32_t id) override { events.push_back("success " + std::to_string(id)); }
    void EvtChatMessageFailed(std::uint32_t id, int status, const char* reason) override
    {
        events.push_back("failed " + std::to_string(id) + " " + std::to_string(status) + " " + reason);
    }
    void EvtChatMessageTimeout(std::uint32_t id) override { events.push_back("timeout " + std::to_string(id)); }

protected:
    void ScheduleRelease(std::uint32_t appId) override
    {
        if (handRelease)
            releases.push_back(appId);
        else
            CQuorTeleChatSIP::ScheduleRelease(appId);
    }
};

class ChatObjects : public ::testing::Test {
protected:
    // The factory has to be in place before the chat object is built and the engine fetched,
    // because the static_cast below is valid only for an engine that MakeEngine made.
    void SetUp() override
    {
        m_previous = CQuorTeleServerRoot::SetEngineFactory(&MakeEngine);
        chat = std::make_unique<Chat>();
        engine = static_cast<RecordingEngine*>(CQuorTeleServerRoot::GetEngine());
        ASSERT_NE(engine, nullptr);
    }
    // The chat object goes first, while the factory it was built under is still set; the earlier
    // factory is then put back for later tests.
    void TearDown() override
    {
        chat.reset();
        CQuorTeleServerRoot::SetEngineFactory(m_previous);
    }
    // The first alice is the user the message came in through and the second is the sender. The
    // two differ in the line form, where "front" is the line and "bob" the sender.
    void FromUser(std::uint32_t id, const char* text = "hello")
    {
        chat->OnChatMessageTextUser(id, "alice", "alice", "agent", text, "127.0.0.1", 5070);
    }
    // Returns the calls since the last read, so a later comparison does not have to repeat earlier
    // ones.
    std::vector<std::string> Calls()
    {
        auto out = engine->calls;
        engine->calls.clear();
        return out;
    }
    std::vector<std::string> Events()
    {
        auto out = chat->events;
        chat->events.clear();
        return out;
    }

    std::unique_ptr<Chat> chat;
    // Not owned: it is the engine that GetEngine returned, and nothing here deletes it.
    RecordingEngine* engine = nullptr;

private:
    CQuorTeleServerRoot::EngineFactory m_previous = nullptr;
};

TEST_F(ChatObjects, IncomingMessagesAreRaisedOnceWithTheirSender)
{
    FromUser(7);
    chat->OnChatMessageTextLine(8, "front", "bob", "agent", "hi", "127.0.0.2", 5080);
    // The second text is dropped: no third event appears and the table still holds two entries, 7
    // and 8.
    FromUser(7, "again");                        // a repeated id
    EXPECT_EQ((std::vector<std::string>{"text 7 alice agent hello k0 alice 127.0.0.1:5070",
                                        "text 8 bob agent hi k1 front 127.0.0.2:5080"}),
              Events());
    EXPECT_EQ(2u, chat->GetEntryCount());
}

TEST_F(ChatObjects, AcceptGivesTheEnginesResultAndFreesOnce)
{
    FromUser(7);
    // Kind -1 means no forward. The accept goes to the engine at once, but the entry stays until
    // its release has run.
    EXPECT_TRUE(chat->AcceptChatMessage(7, -1, ""));
    // The object waits for its release; a second accept answers again.
    EXPECT_TRUE(chat->AcceptChatMessage(7, -1, "bob")) << "no peer kind: a plain accept";
    EXPECT_EQ((std::vector<std::string>{"AcceptChatMessage(7)", "AcceptChatMessage(7)"}), Calls());
    // Both accepts scheduled a release, so Release runs twice for 7, and the second run has to
    // cope with a missing entry.
    EXPECT_EQ((std::vector<std::uint32_t>{7, 7}), chat->releases);
    chat->RunReleases();
    EXPECT_EQ(0u, chat->GetEntryCount());

    FromUser(9);
    // The engine's own error code comes through unchanged for a plain accept, whereas a failed
    // forward turns into 247.
    engine->Fail("AcceptChatMessage", 231);
    EXPECT_FALSE(chat->AcceptChatMessage(9, -1, ""));
    EXPECT_EQ(231, chat->GetLastError());

    EXPECT_FALSE(chat->AcceptChatMessage(4242, -1, ""));
    // The engine is still set to fail with 231, so 253 shows that the unknown id was caught by the
    // chat object itself.
    EXPECT_EQ(253, chat->GetLastError());
}

TEST_F(ChatObjects, RejectSendsTheCallersStatusOr480)
{
    // The last four rows fall back to 480 as a pair: a usable 486 with an empty reason loses its
    // status too, and a success code such as 200 can't be sent as a rejection.
    struct Case {
        int status;
        const char* reason;
        const char* call;
    } cases[] = {
        {486, "Busy Here", "RejectChatMessage(7,486,Busy Here)"},
        {603, "Decline", "RejectChatMessage(7,603,Decline)"},
        {-1, "", "RejectChatMessage(7,480,Temporarily Unavailable)"},
        {200, "OK", "RejectChatMessage(7,480,Temporarily Unavailable)"},
        {700, "Odd", "RejectChatMessage(7,480,Temporarily Unavailable)"},
        {486, "", "RejectChatMessage(7,480,Temporarily Unavailable)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        FromUser(7);
        EXPECT_TRUE(chat->RejectChatMessage(7, c.status, c.reason));
        EXPECT_EQ(std::vector<std::string>{c.call}, Calls());
        // The release frees id 7, which the next row uses again; without it the next message would
        // be dropped as a repeat.
        chat->RunReleases();
        EXPECT_EQ(0u, chat->GetEntryCount());
    }
    chat->AcceptChatMessage(4242, -1, "");       // leaves 253
    EXPECT_FALSE(chat->RejectChatMessage(4242, 486, "Busy Here"));
    EXPECT_EQ(253, chat->GetLastError()) << "an unknown id leaves the error alone";
    EXPECT_TRUE(Calls().empty());
}

TEST_F(ChatObjects, AForwardsOutcomeReachesItsSender)
{
    // The outcome is a plain function pointer, which works because the lambdas capture nothing;
    // they get the forward's id as an argument. The answer is what the sender's phone is told and
    // the event is what the host is told. They differ for 401 and 407, where the host still sees
    // the real status.
    struct Case {
        const char* name;
        void (*outcome)(Chat&, std::uint32_t);
        std::string answer;
        std::string event;
    } cases[] = {
        {"404", [](Chat& c, std::uint32_t id) { c.OnChatMessageFailed(id, 404, "Not Found"); },
         "RejectChatMessage(7,404,Not Found)", "failed 7 404 Not Found"},
        {"603", [](Chat& c, std::uint32_t id) { c.OnChatMessageFailed(id, 603, "Decline"); },
         "RejectChatMessage(7,603,Decline)", "failed 7 603 Decline"},
        // A challenge the server could not meet is no question for the sender.
        {"401", [](Chat& c, std::uint32_t id) { c.OnChatMessageFailed(id, 401, "Unauthorized"); },
         "RejectChatMessage(7,403,Forbidden)", "failed 7 401 Unauthorized"},
        {"407", [](Chat& c, std::uint32_t id) { c.OnChatMessageFailed(id, 407, "Proxy Authentication Required"); },
         "RejectChatMessage(7,403,Forbidden)", "failed 7 407 Proxy Authentication Required"},
        {"silence", [](Chat& c, std::uint32_t id) { c.OnChatMessageTimeout(id); },
         "RejectChatMessage(7,408,Request Timeout)", "timeout 7"},
        {"200", [](Chat& c, std::uint32_t id) { c.OnChatMessageSuccess(id); }, "AcceptChatMessage(7)", "success 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FromUser(7);
        // Throws away the event of the incoming message, so the later comparison holds just the
        // outcome.
        Events();
        // The forward takes the engine's next id, so it is read before the accept. Outcomes arrive
        // under this id, yet the answer and the event must both carry 7.
        const std::uint32_t out = engine->nextId;
        EXPECT_TRUE(chat->AcceptChatMessage(7, 0, "bob"));
        EXPECT_EQ(std::vector<std::string>{"SendChatMessageTextUser(bob,alice,hello)"}, Calls());
        EXPECT_TRUE(chat->releases.empty()) << "the sender waits for the forward";
        c.outcome(*chat, out);
        // For the 404 row the engine reports on the forward's id and the object calls
        // RejectChatMessage(7,404,Not Found), which shows the way back from forward to sender.
        EXPECT_EQ(std::vector<std::string>{c.answer}, Calls());
        EXPECT_EQ(std::vector<std::string>{c.event}, Events());
        chat->RunReleases();
        EXPECT_EQ(0u, chat->GetEntryCount()) << "both ids leave the table";
        c.outcome(*chat, out);                   // a late outcome finds nothing
        EXPECT_TRUE(Calls().empty());
    }
}

// The same message is tried four times: an unknown kind, an engine failure, a success and a
// repeat. A failed try must leave it in the table and free to be forwarded again.
TEST_F(ChatObjects, ForwardsThatCannotBeSentFailWith247)
{
    FromUser(7);
    EXPECT_FALSE(chat->AcceptChatMessage(7, 5, "bob"));
    EXPECT_EQ(247, chat->GetLastError());
    engine->Fail("SendChatMessageTextLine", 226);
    EXPECT_FALSE(chat->AcceptChatMessage(7, 1, "nowhere"));
    // The engine failed with 226, but the caller sees 247, the same code as for an unknown kind.
    EXPECT_EQ(247, chat->GetLastError());
    engine->Succeed("SendChatMessageTextLine");
    EXPECT_TRUE(chat->AcceptChatMessage(7, 1, "front"));
    EXPECT_FALSE(chat->AcceptChatMessage(7, 1, "front")) << "one forward per message";
    // The two entries are message 7 and its one forward; the failed and refused tries added none.
    EXPECT_EQ(2u, chat->GetEntryCount());
}

TEST_F(ChatObjects, TypingNoticesAreAnsweredAndReleased)
{
    chat->OnChatTypingUser(11, "alice", "alice", "agent", true, "127.0.0.1", 5070);
    chat->OnChatTypingLine(12, "front", "bob", "agent", false, "127.0.0.1", 5080);
    EXPECT_EQ((std::vector<std::string>{"typing 11 alice agent active k0 alice", "typing 12 bob agent idle k1 front"}),
              Events());
    // The host made no call here: the object accepts a typing notice by itself when it comes in
    // and schedules its release.
    EXPECT_EQ((std::vector<std::string>{"AcceptChatMessage(11)", "AcceptChatMessage(12)"}), Calls());
    chat->RunReleases();
    EXPECT_EQ(0u, chat->GetEntryCount());
}

TEST_F(ChatObjects, MessagesTheApplicationSends)
{
    // The two flags choose text or typing notice, and the kind near the end chooses line or user.
    // The engine's user form gets no recipient beyond the user's name, while the line form also
    // gets "alice".
    const std::uint32_t a = chat->SendChatMessageText(true, false, "agent", "alice", "hi", 1, "front");
    const std::uint32_t b = chat->SendChatMessageText(false, true, "agent", "alice", "", 0, "alice");
    EXPECT_EQ((std::vector<std::string>{"SendChatMessageTextLine(front,agent,alice,hi)",
                                        "SendChatMessageTypingUser(alice,agent,true)"}),
              Calls());
    EXPECT_NE(a, b);
    chat->OnChatMessageSuccess(a);
    chat->OnChatMessageFailed(b, 486, "Busy Here");
    EXPECT_EQ((std::vector<std::string>{"success " + std::to_string(a), "failed " + std::to_string(b) + " 486 Busy Here"}),
              Events());
    // These messages did not come from a phone, so an outcome raises an event and makes no engine
    // call.
    EXPECT_TRUE(Calls().empty()) << "no sender to answer";
    chat->RunReleases();
    EXPECT_EQ(0u, chat->GetEntryCount());

    EXPECT_EQ(0xFFFFFFFFu, chat->SendChatMessageText(true, false, "a", "b", "c", -1, "x"));
    EXPECT_EQ(247, chat->GetLastError());
    engine->Fail("SendChatMessageTextUser", 233);
    EXPECT_EQ(0xFFFFFFFFu, chat->SendChatMessageText(true, false, "a", "b", "c", 0, "alice"));
    EXPECT_EQ(247, chat->GetLastError());
    // Neither failed send leaves an entry behind, whether it was refused for its kind or by the
    // engine.
    EXPECT_EQ(0u, chat->GetEntryCount());
}

TEST_F(ChatObjects, SubscriptionsByPeerKind)
{
    // For a user the engine gets the subscriber, carol; for a line it gets the target, dave.
    const std::uint32_t id = chat->SendReqSubscribe("carol", "dave", 0, "alice");
    EXPECT_NE(0xFFFFFFFFu, id);
    EXPECT_NE(0xFFFFFFFFu, chat->SendReqSubscribe("carol", "dave", 1, "front"));
    EXPECT_TRUE(chat->ReSendReqSubscribe(id, "carol", "dave", 0, "alice"));
    // The same id may be sent again through a different peer kind.
    EXPECT_TRUE(chat->ReSendReqSubscribe(id, "carol", "dave", 1, "front"));
    EXPECT_TRUE(chat->RemoveSubscribe(id));
    // The engine log shows the id as a signed number, so it is cast before it is built into the
    // expected text.
    const std::string sid = std::to_string(static_cast<std::int32_t>(id));
    EXPECT_EQ((std::vector<std::string>{"SendReqSubscribeUser(alice,carol)", "SendReqSubscribeLine(front,dave)",
                                        "ReSendReqSubscribeUser(" + sid + ",alice,carol)",
                                        "ReSendReqSubscribeLine(" + sid + ",front,dave)",
                                        "SendSubscribeStatusResponse(" + sid + ",404,Not Found)"}),
              Calls());
    EXPECT_EQ(0xFFFFFFFFu, chat->SendReqSubscribe("carol", "dave", 2, "x"));
    EXPECT_EQ(247, chat->GetLastError());
    EXPECT_FALSE(chat->ReSendReqSubscribe(id, "carol", "dave", -1, "x"));
    EXPECT_EQ(247, chat->GetLastError());
    engine->Fail("SendReqSubscribeUser", 233);
    EXPECT_EQ(0xFFFFFFFFu, chat->SendReqSubscribe("carol", "dave", 0, "alice"));
    // Here the engine's 233 comes through as it is, where a failed chat message would give 247.
    EXPECT_EQ(233, chat->GetLastError());
    // The failed call is recorded as well, and it is the single one: kinds 2 and -1 were refused
    // before reaching the engine.
    EXPECT_TRUE(Calls().size() == 1);

    // The expiry and the two contact addresses are not passed on in the event.
    chat->OnSubscribeRequestUser(5, "alice", 600, "alice", "agent", "<sip:alice@h>", "<sip:agent@h>", "127.0.0.1",
                                 5070);
    chat->OnSubscribeRequestLine(6, "front", -1, "bob", "agent", "", "", "127.0.0.2", 5080);
    EXPECT_EQ((std::vector<std::string>{"subscribe 5 alice agent k0 alice 127.0.0.1:5070",
                                        "subscribe 6 bob agent k1 front 127.0.0.2:5080"}),
              Events());
    // Subscriptions take no entry in the message table, in either direction, so nothing has to be
    // released for them.
    EXPECT_EQ(0u, chat->GetEntryCount());
}

TEST_F(ChatObjects, WithoutASipLayerThreadTheReleaseRunsAtOnce)
{
    // Scheduling now goes to the base class, which has no layer thread to hand the release to and
    // so runs it inside the accept; the count is 0 as soon as the call returns.
    chat->handRelease = false;
    FromUser(7);
    EXPECT_TRUE(chat->AcceptChatMessage(7, -1, ""));
    EXPECT_EQ(0u, chat->GetEntryCount());
}

TEST_F(ChatObjects, EachChatObjectKeepsItsOwnTable)
{
    FromUser(7);
    // The second object uses the same id 7 on a thread of its own and sets the factory before it
    // is built, as SetUp does.
    std::thread other([] {
        CQuorTeleServerRoot::SetEngineFactory(&MakeEngine);
        Chat second;
        second.OnChatMessageTextUser(7, "x", "x", "y", "z", "127.0.0.1", 1);
        EXPECT_EQ(1u, second.GetEntryCount());
    });
    // The second object is destroyed when the thread's function ends, so after the join its end
    // can no longer overlap with the checks on ours.
    other.join();
    EXPECT_EQ(1u, chat->GetEntryCount()) << "the other object's end left ours";
    // The entry is still usable as well as counted: the first object can accept 7 after the second
    // has gone.
    EXPECT_TRUE(chat->AcceptChatMessage(7, -1, ""));
}

}  // namespace
