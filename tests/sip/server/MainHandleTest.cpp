// The up-calls of the server core: which event each one raises, with what,
// whether the call's media channel is gone by then, what the server does on
// the way (the unconnected list, removal on close, the replaced call id,
// the DTMF flag), the events posted past the filter, and the tick codes the
// server hands to its call-leg table. The server is never started here: its
// event target is set through the test seam and the tick is stepped by hand.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "FakeMediaLayer.h"
#include "runtime/CQuorDataBlock.h"
#include "runtime/CQuorThreadArena.h"
#include "sip/message/CMsgSIP.h"
#include "sip/server/CCallPoolSIP.h"
#include "sip/server/CMainHandleSIP.h"
#include "sip/server/CMainServerSIP.h"

namespace {

// Every event as one line; media, when set, says whether the call still has
// a channel at the moment the event arrives.
class EventLines : public IServerEventSIP, public IServerEventPosterSIP {
public:
    std::vector<std::string> lines;
    // While empty, the lines carry no media suffix. Tests whose legs live in the server's own
    // table clear it, since the recording engine isn't the one given to that table.
    std::function<bool(std::uint32_t)> media;
    // Turned off to make the target answer without a poster, which tests that posted events are
    // then dropped.
    bool withPoster = true;

    void OnDiagnosticSentSIP(const char*, const char*, int) override {}
    void OnDiagnosticRecvSIP(const char*, const char*, int) override {}
    void OnQuorErrorCode(std::uint32_t id, int code, const char* text) override
    {
        // The quotes keep an empty text visible, so "error 1 261 ''" can be told apart from a line
        // whose text is missing.
        Call("error", id, std::to_string(code) + " '" + text + "'");
    }
    IServerEventPosterSIP* GetEventPoster() override { return withPoster ? this : nullptr; }

    void OnIncomingCallLine(std::uint32_t id, std::uint32_t line, const char* name, const char* user,
                            const char* called, const char* from, const char* to, const char* ua, const char* ip,
                            int port, int crypto) override
    {
        // The parts are joined by bars and the source address comes after the last one. Tests can
        // therefore compare a prefix up to that bar without fixing the address.
        Call("incoming-line", id,
             std::to_string(line) + " " + name + "|" + user + "|" + called + "|" + from + "|" + to + "|" + ua + "|" +
                 ip + ":" + std::to_string(port) + " c=" + std::to_string(crypto));
    }
    void OnIncomingCallUser(std::uint32_t id, const char* userName, const char* name, const char* user,
                            const char* called, const char* from, const char* to, const char* ua, const char* ip,
                            int port, int crypto) override
    {
        // The same layout as the line form, with the user name in place of the line number. The
        // first word tells the two apart.
        Call("incoming-user", id,
             std::string(userName) + " " + name + "|" + user + "|" + called + "|" + from + "|" + to + "|" + ua + "|" +
                 ip + ":" + std::to_string(port) + " c=" + std::to_string(crypto));
    }
    void OnCallCancelled(std::uint32_t id) override { Call("cancelled", id); }
    void OnDialCallConnected(std::uint32_t id) override { Call("dial-connected", id); }
    void OnCallConnected(std::uint32_t id) override { Call("connected", id); }
    void OnCallConnecting(std::uint32_t id, int s, const char* r) override
    {
        Call("connecting", id, std::to_string(s) + " " + r);
    }
    void OnCallFailed(std::uint32_t id, int s, const char* r, const char* c) override
    {
        Call("failed", id, std::to_string(s) + " " + r + " " + c);
    }
    void OnDetectedDigitDTMF(std::uint32_t id, int digit, int type, bool on) override
    {
        // The flag prints as 1 or 0, so a digit that arrives with detection switched off still
        // leaves a line, ending in on=0.
        Call("digit", id, std::to_string(digit) + " t" + std::to_string(type) + " on=" + std::to_string(on));
    }
    void OnCallAudioLost(std::uint32_t id) override { Call("audio-lost", id); }
    void OnRecvReqTransferCallBlind(std::uint32_t id, const char* by, const char* user, const char* to) override
    {
        Call("blind", id, std::string(by) + " " + user + " " + to);
    }
    void OnRecvReqTransferCallConsult(std::uint32_t id, std::uint32_t replaced) override
    {
        // The cast prints the "no id" value as -1 instead of a large unsigned number. The other
        // ids that may be absent are printed the same way.
        Call("consult", id, std::to_string(static_cast<int>(replaced)));
    }
    void OnRemoteHoldCall(std::uint32_t id) override { Call("remote-hold", id); }
    void OnRemoteUnHoldCall(std::uint32_t id) override { Call("remote-unhold", id); }
    void OnDialCallTimeout(std::uint32_t id) override { Call("dial-timeout", id); }
    void OnCallTimeout(std::uint32_t id) override { Call("timeout", id); }
    // Written directly and not through Call: the id is a timer's, and asking for the media channel
    // of a call with that number would be meaningless.
    void OnTimer(std::uint32_t id) override { lines.push_back("timer " + std::to_string(id)); }
    void OnSendReqTransferCallTimeout(std::uint32_t id) override { Call("refer-timeout", id); }
    void OnSendReqTransferCallAccepted(std::uint32_t id) override { Call("refer-accepted", id); }
    void OnSendReqTransferCallFailed(std::uint32_t id, int s, const char* r) override
    {
        Call("refer-failed", id, std::to_string(s) + " " + r);
    }
    void OnHoldCallSuccess(std::uint32_t id) override { Call("hold-ok", id); }
    void OnHoldCallTrying(std::uint32_t id) override { Call("hold-trying", id); }
    void OnHoldCallFailed(std::uint32_t id, int s, const char* r) override
    {
        Call("hold-failed", id, std::to_string(s) + " " + r);
    }
    void OnUnHoldCallSuccess(std::uint32_t id) override { Call("unhold-ok", id); }
    void OnUnHoldCallTrying(std::uint32_t id) override { Call("unhold-trying", id); }
    void OnUnHoldCallFailed(std::uint32_t id, int s, const char* r) override
    {
        Call("unhold-failed", id, std::to_string(s) + " " + r);
    }
    void OnCallHangup(std::uint32_t id) override { Call("hangup", id); }
    void OnCallClosed(std::uint32_t id) override { Call("closed", id); }
    void OnCallRemoved(std::uint32_t id) override { Call("removed", id); }
    void OnChatMessageIncoming(std::uint32_t id, int kind, int source, std::uint32_t line, const char* user,
                               const char* first, const char* toUser, const char* from, const char* to,
                               const char* body, const char* ip, int port) override
    {
        // The id belongs to the message and not to a call, so this line also bypasses the media
        // question.
        lines.push_back("chat-in " + std::to_string(id) + " k" + std::to_string(kind) + " s" + std::to_string(source) +
                        " " + std::to_string(static_cast<int>(line)) + " " + user + "|" + first + "|" + toUser + "|" +
                        from + "|" + to + "|" + body + "|" + ip + ":" + std::to_string(port));
    }
    void OnSubscribeRequestIncoming(std::uint32_t id, int source, int expiry, std::uint32_t line, const char* user,
                                    const char* t1, const char* t2, const char* t3, const char* t4, const char* ip,
                                    int port) override
    {
        lines.push_back("subscribe-in " + std::to_string(id) + " s" + std::to_string(source) + " e" +
                        std::to_string(expiry) + " " + std::to_string(static_cast<int>(line)) + " " + user + "|" + t1 +
                        "|" + t2 + "|" + t3 + "|" + t4 + "|" + ip + ":" + std::to_string(port));
    }

    // --- the poster
    void OnLineRegisterTrying(std::uint32_t id) override { Post("line-trying " + std::to_string(id)); }
    void OnLineUnRegisterTrying(std::uint32_t id) override { Post("line-unreg-trying " + std::to_string(id)); }
    void OnPlayWaveDone(std::uint32_t wave, std::uint32_t call) override
    {
        Post("wave-done " + std::to_string(wave) + " " + std::to_string(static_cast<int>(call)));
    }
    void OnRecordedWave(std::uint32_t call, const CQuorDataBlock& image) override
    {
        // Only the length of the image is kept. The block is a reference handed in for the call,
        // so nothing of it is stored past the callback.
        Post("recorded " + std::to_string(call) + " " + std::to_string(image.GetLength()));
    }
    void OnChatMessageSuccess(std::uint32_t id, const char* t) override { Post(Id("msg-ok", id) + t); }
    void OnChatMessageTimeout(std::uint32_t id, const char* t) override { Post(Id("msg-timeout", id) + t); }
    void OnChatMessageFailed(std::uint32_t id, int s, const char* r, const char* t) override
    {
        Post(Id("msg-failed", id) + std::to_string(s) + " " + r + " " + t);
    }
    void OnChatMessageTrying(std::uint32_t id, int s, const char* r, const char* t) override
    {
        Post(Id("msg-trying", id) + std::to_string(s) + " " + r + " " + t);
    }
    void OnChatTypingSuccess(std::uint32_t id, bool a) override { Post(Id("typing-ok", id) + std::to_string(a)); }
    void OnChatTypingTimeout(std::uint32_t id, bool a) override { Post(Id("typing-timeout", id) + std::to_string(a)); }
    void OnChatTypingTrying(std::uint32_t id, bool a, int s, const char* r) override
    {
        Post(Id("typing-trying", id) + std::to_string(a) + " " + std::to_string(s) + " " + r);
    }
    void OnChatTypingFailed(std::uint32_t id, bool a, int s, const char* r) override
    {
        Post(Id("typing-failed", id) + std::to_string(a) + " " + std::to_string(s) + " " + r);
    }
    void OnSubscribeSuccess(std::uint32_t id) override { Post(Id("sub-ok", id)); }
    void OnSubscribeFailed(std::uint32_t id, int s, const char* r) override
    {
        Post(Id("sub-failed", id) + std::to_string(s) + " " + r);
    }
    void OnSendNotifyMsgSuccess(std::uint32_t id) override { Post(Id("notify-ok", id)); }
    void OnSendNotifyMsgFailed(std::uint32_t id, int s, const char* r) override
    {
        Post(Id("notify-failed", id) + std::to_string(s) + " " + r);
    }
    void OnServerConnectingREC(std::uint32_t id, int s, const char* r) override
    {
        Post(Id("rec-connecting", id) + std::to_string(s) + " " + r);
    }
    void OnServerConnectedREC(std::uint32_t id) override { Post(Id("rec-connected", id)); }
    void OnServerFailedREC(std::uint32_t id, int s, const char* r) override
    {
        Post(Id("rec-failed", id) + std::to_string(s) + " " + r);
    }
    void OnServerTimeoutREC(std::uint32_t id) override { Post(Id("rec-timeout", id)); }
    void OnServerHungupREC(std::uint32_t id) override { Post(Id("rec-hungup", id)); }

private:
    // Ends in a space so that further text can follow directly. Events with nothing more to say
    // therefore keep a trailing space, as in "post sub-ok 3 ", and the expected lines must contain
    // it.
    static std::string Id(const char* what, std::uint32_t id) { return std::string(what) + " " + std::to_string(id) + " "; }
    // The prefix shows that an event came through the poster and not through the event target,
    // although one object receives both.
    void Post(std::string s) { lines.push_back("post " + s); }
    // The common form of the call events: name, id, optional details, then the state of the media
    // channel.
    void Call(const char* what, std::uint32_t id, const std::string& more = "")
    {
        std::string line = std::string(what) + " " + std::to_string(static_cast<int>(id));
        if (!more.empty())
            line += " " + more;
        // Asked while the event is being delivered, not afterwards. Only so can a line prove that
        // the channel was already deleted, or still there, when the application heard of it.
        if (media)
            line += media(id) ? " [media]" : " [no media]";
        lines.push_back(line);
    }
};

class TestServer : public CMainServerSIP {
public:
    // Sets the target without starting the server, so no network or timer is involved and events
    // arrive directly on the test's thread.
    explicit TestServer(IServerEventSIP* target) { SetEventTarget(target); }
};

// An object of the server core, with its up-calls opened for the test.
class Raiser : public CMainHandleSIP {
public:
    using CMainHandleSIP::ConfirmCallEnd;
    using CMainHandleSIP::OnCallAudioLost;
    using CMainHandleSIP::OnCallCancelled;
    using CMainHandleSIP::OnCallClosed;
    using CMainHandleSIP::OnCallConnected;
    using CMainHandleSIP::OnCallConnecting;
    using CMainHandleSIP::OnCallFailed;
    using CMainHandleSIP::OnCallHangup;
    using CMainHandleSIP::OnCallRemoved;
    using CMainHandleSIP::OnCallTimeout;
    using CMainHandleSIP::OnChatMessageIncoming;
    using CMainHandleSIP::OnDetectedDigitDTMF;
    using CMainHandleSIP::OnDialCallConnected;
    using CMainHandleSIP::OnDialCallTimeout;
    using CMainHandleSIP::OnHoldCallFailed;
    using CMainHandleSIP::OnHoldCallSuccess;
    using CMainHandleSIP::OnHoldCallTrying;
    using CMainHandleSIP::OnIncomingCall;
    using CMainHandleSIP::OnQuorErrorCode;
    using CMainHandleSIP::OnRecvReqTransferCallBlind;
    using CMainHandleSIP::OnRecvReqTransferCallConsult;
    using CMainHandleSIP::OnRemoteHoldCall;
    using CMainHandleSIP::OnRemoteUnHoldCall;
    using CMainHandleSIP::OnSendReqTransferCallAccepted;
    using CMainHandleSIP::OnSendReqTransferCallFailed;
    using CMainHandleSIP::OnSendReqTransferCallTimeout;
    using CMainHandleSIP::OnSubscribeRequestIncoming;
    using CMainHandleSIP::OnUnHoldCallFailed;
    using CMainHandleSIP::OnUnHoldCallSuccess;
    using CMainHandleSIP::OnUnHoldCallTrying;
    using CMainHandleSIP::PostChatStatus;
    using CMainHandleSIP::PostLineRegisterTrying;
    using CMainHandleSIP::PostLineUnRegisterTrying;
    using CMainHandleSIP::PostPlayWaveDone;
    using CMainHandleSIP::PostRecordedWave;
    using CMainHandleSIP::PostSendNotifyMsgFailed;
    using CMainHandleSIP::PostSendNotifyMsgSuccess;
    using CMainHandleSIP::PostServerConnectedREC;
    using CMainHandleSIP::PostServerConnectingREC;
    using CMainHandleSIP::PostServerFailedREC;
    using CMainHandleSIP::PostServerHungupREC;
    using CMainHandleSIP::PostSubscribeFailed;
    using CMainHandleSIP::PostSubscribeSuccess;
};

// A server of this thread with its target, and legs on a recording media
// engine, so every event line says whether the call's channel was there.
class UpCallFixture : public ::testing::Test {
protected:
    UpCallFixture()
    {
        // Inside the lambda, media is the recording engine of the fixture, while events.media is
        // the question being set. The lambda holds this, which is fine because events is a member
        // and goes together with the fixture.
        events.media = [this](std::uint32_t id) { return media.HasCallMedia(id); };
    }
    // Legs from here are in the fixture's own table on the recording engine. Up-calls that look a
    // call up in the server's table won't find them; tests that need this create their legs
    // through server.GetCallPool().
    CCallSIP* Leg(const char* sipCallId)
    {
        CCallSIP* leg = nullptr;
        EXPECT_TRUE(legs.FindOrCreate(false, sipCallId, leg));
        return leg;
    }

    // The order of the members matters, since they are destroyed from the last to the first: the
    // leg table goes before the media engine it points to, the server before its event target, and
    // the arena last of all.
    CQuorScopedArena arena;                      // the messages parse into it
    EventLines events;
    servertest::FakeMediaLayer media;
    // Constructing it makes it the current server of this thread, which is how the up-calls of the
    // Raiser reach it without being given a pointer.
    TestServer server{&events};
    CCallPoolSIP legs{&media};
    // Has no link to the server or to the legs. It finds the server through the thread and gets
    // each leg as an argument.
    Raiser up;
};

CMsgSIP Invite()
{
    // The To header has no tag, as in a request that opens a new call. The tests hand the message
    // to the up-calls only as the source of the address; names and parties are passed separately.
    CMsgSIP m;
    EXPECT_TRUE(m.Parse("INVITE sip:bob@127.0.0.1 SIP/2.0\r\n"
                        "Via: SIP/2.0/UDP 127.0.0.1:5999;branch=z9hG4bKup1\r\n"
                        "From: \"Alice\" <sip:alice@127.0.0.1>;tag=a1\r\n"
                        "To: <sip:bob@127.0.0.1>\r\n"
                        "Call-ID: up-1@127.0.0.1\r\n"
                        "CSeq: 1 INVITE\r\n"
                        "Content-Length: 0\r\n\r\n"));
    return m;
}

} // namespace

TEST_F(UpCallFixture, EachCallUpCallRaisesItsEventAndDeletesTheMediaWhereMarked)
{
    struct Case {
        const char* name;
        std::function<void(CCallSIP*)> raise;
        std::string line;                        // with the leg's id 1
    };
    // The expected suffix carries the rule. Events that end the call, such as time-out, failure,
    // hang-up, cancel or an error with its leg, find the channel gone. Hold, un-hold and transfer
    // results keep it even when they fail, because the call itself goes on. An error that gives
    // only the id, without the leg, deletes nothing.
    const std::vector<Case> cases = {
        {"timeout", [&](CCallSIP* l) { up.OnCallTimeout(l); }, "timeout 1 [no media]"},
        {"connecting", [&](CCallSIP* l) { up.OnCallConnecting(l, 183, "Session Progress"); },
         "connecting 1 183 Session Progress [media]"},
        {"failed", [&](CCallSIP* l) { up.OnCallFailed(l, 302, "Moved", "<sip:x@h>"); },
         "failed 1 302 Moved <sip:x@h> [no media]"},
        {"dial_timeout", [&](CCallSIP* l) { up.OnDialCallTimeout(l); }, "dial-timeout 1 [no media]"},
        {"hangup", [&](CCallSIP* l) { up.OnCallHangup(l); }, "hangup 1 [no media]"},
        {"cancelled", [&](CCallSIP* l) { up.OnCallCancelled(l); }, "cancelled 1 [no media]"},
        {"error_of_leg", [&](CCallSIP* l) { up.OnQuorErrorCode(l, l->GetCallId(), 261, ""); },
         "error 1 261 '' [no media]"},
        {"error_without_leg", [&](CCallSIP* l) { up.OnQuorErrorCode(nullptr, l->GetCallId(), 205, "x"); },
         "error 1 205 'x' [media]"},
        {"remote_hold", [&](CCallSIP* l) { up.OnRemoteHoldCall(l); }, "remote-hold 1 [media]"},
        {"remote_unhold", [&](CCallSIP* l) { up.OnRemoteUnHoldCall(l); }, "remote-unhold 1 [media]"},
        {"hold_trying", [&](CCallSIP* l) { up.OnHoldCallTrying(l); }, "hold-trying 1 [media]"},
        {"hold_ok", [&](CCallSIP* l) { up.OnHoldCallSuccess(l); }, "hold-ok 1 [media]"},
        {"hold_timeout", [&](CCallSIP* l) { up.OnHoldCallFailed(l, -1, ""); }, "hold-failed 1 -1  [media]"},
        {"unhold_trying", [&](CCallSIP* l) { up.OnUnHoldCallTrying(l); }, "unhold-trying 1 [media]"},
        {"unhold_ok", [&](CCallSIP* l) { up.OnUnHoldCallSuccess(l); }, "unhold-ok 1 [media]"},
        {"unhold_failed", [&](CCallSIP* l) { up.OnUnHoldCallFailed(l, 488, "Not Here"); },
         "unhold-failed 1 488 Not Here [media]"},
        {"refer_accepted", [&](CCallSIP* l) { up.OnSendReqTransferCallAccepted(l); }, "refer-accepted 1 [media]"},
        {"refer_timeout", [&](CCallSIP* l) { up.OnSendReqTransferCallTimeout(l); }, "refer-timeout 1 [media]"},
        {"refer_failed", [&](CCallSIP* l) { up.OnSendReqTransferCallFailed(l, 603, "Decline"); },
         "refer-failed 1 603 Decline [media]"},
        {"blind", [&](CCallSIP* l) { up.OnRecvReqTransferCallBlind(l, "alice", "carol", "<sip:carol@h>"); },
         "blind 1 alice carol <sip:carol@h> [media]"},
        {"audio_lost", [&](CCallSIP* l) { up.OnCallAudioLost(l->GetCallId()); }, "audio-lost 1 [media]"},
    };
    // Legs of a table of their own, on the recording engine; none of these
    // up-calls touches the server's table.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh table for each case, so that the leg always gets id 1 and no case depends on
        // what the one before did to its leg.
        CCallPoolSIP pool{&media};
        CCallSIP* leg = nullptr;
        ASSERT_TRUE(pool.FindOrCreate(false, "same-call@h", leg));
        events.lines.clear();
        c.raise(leg);
        // The whole vector is compared, so a second event raised by the same up-call would fail
        // the case too.
        EXPECT_EQ(events.lines, (std::vector<std::string>{c.line}));
    }
}

TEST_F(UpCallFixture, ConnectingLegsLeaveTheUnconnectedList)
{
    CCallSIP* in = nullptr;
    // Created before the incoming leg, so it gets id 1 and the incoming one id 2. This explains
    // the order of the ids in the expected lines.
    CCallSIP* out = server.GetCallPool().CreateOutgoing(false);
    ASSERT_TRUE(server.GetCallPool().FindOrCreate(false, "in@h", in));
    ASSERT_NE(out, nullptr);
    // Both directions count as unconnected from the moment they are created. The zero below
    // therefore shows that each of the two up-calls takes its own leg off the list.
    EXPECT_EQ(server.GetCallPool().GetUnconnectedCount(), 2);
    events.media = nullptr;
    up.OnCallConnected(in);
    up.OnDialCallConnected(out);
    EXPECT_EQ(server.GetCallPool().GetUnconnectedCount(), 0);
    EXPECT_EQ(events.lines, (std::vector<std::string>{"connected 2", "dial-connected 1"}));
}

TEST_F(UpCallFixture, CloseReasonsOneAndThreeRemoveTheLegAtOnce)
{
    events.media = nullptr;
    CCallPoolSIP& table = server.GetCallPool();
    for (int reason : {0, 1, 2, 3}) {
        SCOPED_TRACE(reason);
        const std::string sipCallId = "close-" + std::to_string(reason);
        CCallSIP* leg = nullptr;
        ASSERT_TRUE(table.FindOrCreate(false, sipCallId.c_str(), leg));
        // Taken before the up-call, because for reasons 1 and 3 the leg leaves the table and must
        // not be read afterwards.
        const std::string id = std::to_string(leg->GetCallId());
        events.lines.clear();
        // The result tells the caller whether the leg was removed. After true the caller has to
        // stop using the pointer.
        const bool removed = up.OnCallClosed(leg, reason);
        const bool atOnce = reason == 1 || reason == 3;
        EXPECT_EQ(removed, atOnce);
        if (atOnce) {
            // The application hears "closed" before "removed", both within the one call.
            EXPECT_EQ(events.lines, (std::vector<std::string>{"closed " + id, "removed " + id}));
            EXPECT_EQ(table.FindByCallId(sipCallId.c_str()), nullptr);
        } else {
            EXPECT_EQ(events.lines, (std::vector<std::string>{"closed " + id}));
            // For reasons 0 and 2 the leg stays in the table and can still be found by its
            // Call-ID, so later messages of the dialog can reach it.
            EXPECT_EQ(table.FindByCallId(sipCallId.c_str()), leg);
        }
    }
}

TEST_F(UpCallFixture, TheClosedNotificationComesAfterTheMediaIsGone)
{
    CCallSIP* leg = Leg("closed-media@h");
    // Checks that there was a channel to begin with. Otherwise "[no media]" below would hold even
    // if the up-call deleted nothing.
    ASSERT_TRUE(media.HasCallMedia(leg->GetCallId()));
    up.OnCallClosed(leg, 0);
    EXPECT_EQ(events.lines, (std::vector<std::string>{"closed 1 [no media]"}));
}

TEST_F(UpCallFixture, AConfirmedEndOfAClosedLegRetiresIt)
{
    events.media = nullptr;
    CCallSIP* leg = nullptr;
    ASSERT_TRUE(server.GetCallPool().FindOrCreate(false, "confirm@h", leg));
    // Closing the leg in the table raises no event by itself: the only line expected at the end is
    // the "removed" from the confirmation.
    server.GetCallPool().Close(leg);
    EXPECT_TRUE(up.ConfirmCallEnd(leg));
    EXPECT_EQ(events.lines, (std::vector<std::string>{"removed 1"}));
    // A null leg is accepted and reported as not retired.
    EXPECT_FALSE(up.ConfirmCallEnd(nullptr));
}

// The replaced leg is named only when the Call-ID and both tags match.
TEST_F(UpCallFixture, AConsultTransferNamesTheReplacedLegOrNone)
{
    events.media = nullptr;
    CCallSIP* a = nullptr;
    CCallSIP* b = nullptr;
    ASSERT_TRUE(server.GetCallPool().FindOrCreate(false, "a@h", a));
    ASSERT_TRUE(server.GetCallPool().FindOrCreate(false, "b@h", b));
    // These two tags are what the transfer request is compared with: l2 for the local side and r2
    // for the remote side, in the order of the arguments below.
    b->SetLocalParty("<sip:agent@h>;tag=l2");
    b->SetRemoteParty("<sip:bob@h>;tag=r2");
    up.OnRecvReqTransferCallConsult(a, "b@h", "l2", "r2");
    // Both tags exist, but on the wrong sides, so this isn't a match. Accepting it would confuse
    // the two ends of the dialog.
    up.OnRecvReqTransferCallConsult(a, "b@h", "r2", "l2");
    up.OnRecvReqTransferCallConsult(a, "b@h", "l2", "");
    // Tags alone aren't enough: with an unknown Call-ID no leg is named. The event is still
    // raised, with -1, so the application learns of the request either way.
    up.OnRecvReqTransferCallConsult(a, "nobody@h", "l2", "r2");
    up.OnRecvReqTransferCallConsult(a, "", "", "");
    EXPECT_EQ(events.lines, (std::vector<std::string>{"consult 1 2", "consult 1 -1", "consult 1 -1", "consult 1 -1",
                                                      "consult 1 -1"}));
}

TEST_F(UpCallFixture, ADigitCarriesTheLegsFlagForItsTypeAndNothingWithoutALeg)
{
    events.media = nullptr;
    CCallSIP* leg = nullptr;
    ASSERT_TRUE(server.GetCallPool().FindOrCreate(false, "dtmf@h", leg));
    // Types 0 and 2 are set explicitly while type 1 is left alone, and the last expected line
    // shows that an untouched flag counts as off.
    leg->SetDetectDigitFlag(0, true);
    leg->SetDetectDigitFlag(2, false);
    up.OnDetectedDigitDTMF(1, 5, 0);
    up.OnDetectedDigitDTMF(1, 5, 3);             // shares the RFC 2833 flag
    // The flag doesn't hold the event back: the digit is delivered with on=0, and the receiver can
    // decide what to do with it.
    up.OnDetectedDigitDTMF(1, 11, 2);
    up.OnDetectedDigitDTMF(1, 7, 1);
    up.OnDetectedDigitDTMF(99, 1, 0);            // no such leg
    server.GetCallPool().Close(leg);
    up.OnDetectedDigitDTMF(1, 1, 0);             // closed: out of the API's reach
    // Four lines for six calls: the unknown id and the closed leg give none.
    EXPECT_EQ(events.lines, (std::vector<std::string>{"digit 1 5 t0 on=1", "digit 1 5 t3 on=1", "digit 1 11 t2 on=0",
                                                      "digit 1 7 t1 on=0"}));
}

TEST_F(UpCallFixture, IncomingCallsTakeTheUserOrLineFormWithTheSourceAddress)
{
    events.media = nullptr;
    CCallSIP* leg = Leg("in-1@h");
    CMsgSIP invite = Invite();
    // The third argument picks the form: 1 reports to a user and 2 to a line. In the user form the
    // line id is the "no id" value and doesn't appear in the event.
    up.OnIncomingCall(leg, invite, 1, "alice", CCallPoolSIP::kNoId, "Alice", "alice", "bob", "<sip:alice@h>",
                      "<sip:bob@h>", "ua/1", 1);
    up.OnIncomingCall(leg, invite, 2, "", 7, "Alice", "alice", "bob", "<sip:alice@h>", "<sip:bob@h>", "ua/1", -1);
    // A kind that is neither 1 nor 2 raises nothing, which is why only two lines are expected
    // after three calls.
    up.OnIncomingCall(leg, invite, 255, "", 7, "", "", "", "", "", "", 0);
    ASSERT_EQ(events.lines.size(), 2u);
    // Compared only up to the bar before the source address. The address and port aren't fixed
    // here; the crypto value behind them is checked separately.
    EXPECT_EQ(events.lines[0].rfind("incoming-user 1 alice Alice|alice|bob|<sip:alice@h>|<sip:bob@h>|ua/1|", 0), 0u)
        << events.lines[0];
    EXPECT_NE(events.lines[0].find(" c=1"), std::string::npos);
    EXPECT_EQ(events.lines[1].rfind("incoming-line 1 7 Alice|", 0), 0u) << events.lines[1];
    // The negative value must arrive as it was given and not be turned into 0 or 1.
    EXPECT_NE(events.lines[1].find(" c=-1"), std::string::npos);
}

TEST_F(UpCallFixture, IncomingChatAndPresenceAreHandedOnWithTheirKinds)
{
    CMsgSIP request = Invite();
    up.OnChatMessageIncoming(request, 5, 102, 2, 3, "", "Alice", "bob", "<sip:a@h>", "<sip:b@h>", "hello");
    // No line is involved here, so the event must carry the "no id" value, printed as -1, next to
    // the expiry of 600.
    up.OnSubscribeRequestIncoming(request, 6, 1, 600, CCallPoolSIP::kNoId, "alice", "t1", "t2", "t3", "t4");
    ASSERT_EQ(events.lines.size(), 2u);
    EXPECT_EQ(events.lines[0].rfind("chat-in 5 k102 s2 3 |Alice|bob|<sip:a@h>|<sip:b@h>|hello|", 0), 0u)
        << events.lines[0];
    EXPECT_EQ(events.lines[1].rfind("subscribe-in 6 s1 e600 -1 alice|t1|t2|t3|t4|", 0), 0u) << events.lines[1];
}

TEST_F(UpCallFixture, ChatStatusPostsByMessageAndStatusKind)
{
    struct Case {
        int statusKind;
        int msgKind;
        const char* line;                        // nullptr: nothing posted
    };
    // The status kind picks the outcome: 100 success, 101 failure, 102 trying, 103 time-out. The
    // message kind picks the event family: 102 is a text message, while 100 and 101 are typing
    // notes that arrive as true and false. An unknown value on either side posts nothing, as the
    // last three rows show.
    constexpr Case kCases[] = {
        {100, 102, "post msg-ok 9 text"},
        {101, 102, "post msg-failed 9 486 Busy text"},
        {102, 102, "post msg-trying 9 100 Trying text"},
        {103, 102, "post msg-timeout 9 text"},
        {100, 100, "post typing-ok 9 1"},
        {101, 101, "post typing-failed 9 0 486 Busy"},
        {102, 100, "post typing-trying 9 1 100 Trying"},
        {103, 100, "post typing-timeout 9 1"},
        {103, 101, "post typing-timeout 9 0"},
        {100, 99, nullptr},
        {104, 102, nullptr},
        {99, 100, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.statusKind) + "/" + std::to_string(c.msgKind));
        events.lines.clear();
        const char* reason = c.statusKind == 102 ? "Trying" : "Busy";
        // A status, reason and text are passed for every case, even where the event has no place
        // for them. Success and time-out must leave out the status, and the typing events must
        // leave out the text.
        up.PostChatStatus(9, c.statusKind, c.msgKind, c.statusKind == 102 ? 100 : 486, reason, "text");
        if (c.line)
            EXPECT_EQ(events.lines, (std::vector<std::string>{c.line}));
        else
            EXPECT_TRUE(events.lines.empty());
    }
}

TEST_F(UpCallFixture, TheOtherDirectPostsAndTheRecordingServerOutcome)
{
    CQuorDataBlock image;
    // The length of 8 comes back as the last number of "recorded 6 8".
    image.Assign("RIFF....", 8);
    up.PostSubscribeFailed(3, 489, "Bad Event");
    up.PostSubscribeSuccess(3);
    up.PostLineRegisterTrying(4);
    up.PostLineUnRegisterTrying(4);
    // A wave without a call is posted with the "no id" value, which the line shows as -1.
    up.PostPlayWaveDone(5, CCallPoolSIP::kNoId);
    up.PostRecordedWave(6, image);
    up.PostSendNotifyMsgFailed(7, 481, "Gone");
    up.PostSendNotifyMsgSuccess(7);
    up.PostServerConnectingREC(8, 180, "Ringing");
    up.PostServerConnectedREC(8);
    up.PostServerFailedREC(8, true, 503, "Down", true);     // failed wins over timeout
    // With the failed flag off and the time-out flag on, the time-out event is posted and the
    // status and reason are not used.
    up.PostServerFailedREC(8, false, 0, "", true);
    up.PostServerFailedREC(8, false, 0, "", false);         // neither: nothing
    up.PostServerHungupREC(8);
    EXPECT_EQ(events.lines, (std::vector<std::string>{
                                "post sub-failed 3 489 Bad Event", "post sub-ok 3 ", "post line-trying 4",
                                "post line-unreg-trying 4", "post wave-done 5 -1", "post recorded 6 8",
                                "post notify-failed 7 481 Gone", "post notify-ok 7 ", "post rec-connecting 8 180 Ringing",
                                "post rec-connected 8 ", "post rec-failed 8 503 Down", "post rec-timeout 8 ",
                                "post rec-hungup 8 "}));
    // Without a poster the direct events are dropped.
    events.lines.clear();
    // The poster is asked for again at each post: the calls above went through, and the same
    // target now answers with none.
    events.withPoster = false;
    up.PostSubscribeSuccess(3);
    up.PostChatStatus(1, 100, 102, 200, "OK", "x");
    EXPECT_TRUE(events.lines.empty());
}

TEST(UpCalls, WithoutAServerOnTheThreadNothingHappens)
{
    // The rest of the test means something only if no earlier test has left a server on this
    // thread.
    ASSERT_EQ(CMainHandleSIP::GetCurrentServer(), nullptr);
    servertest::FakeMediaLayer media;
    CCallPoolSIP pool{&media};
    CCallSIP* leg = nullptr;
    ASSERT_TRUE(pool.FindOrCreate(false, "lonely@h", leg));
    Raiser up;
    up.OnCallHangup(leg);                        // no server: the media stays too
    // The leg is the first of its table and so has id 1. With a server present, the hang-up would
    // have deleted this channel.
    EXPECT_TRUE(media.HasCallMedia(1));
    // Reason 3 removes the leg at once when there is a server. Without one the result is false, so
    // the leg is still valid and is used again below.
    EXPECT_FALSE(up.OnCallClosed(leg, 3));
    EXPECT_FALSE(up.ConfirmCallEnd(leg));
    up.PostChatStatus(1, 100, 102, 200, "OK", "x");
    // Nothing is asserted for these last two steps: they must simply run through while the thread
    // has no server to report to.
    pool.Retire(leg);                            // the removal up-call finds no server
    pool.StepRetransmit();
}

TEST(UpCalls, TheServerIsCurrentOnItsOwnThreadUntilItGoes)
{
    EventLines events;
    {
        // The inner block ends the server's life before the last check, which shows that its
        // destruction also clears the thread's current server.
        TestServer server(&events);
        EXPECT_EQ(CMainHandleSIP::GetCurrentServer(), &server);
    }
    EXPECT_EQ(CMainHandleSIP::GetCurrentServer(), nullptr);
}

// ---------------------------------------------------------------- tick dispatch

namespace {

class TickedServer : public TestServer {
public:
    using TestServer::TestServer;
    // Steps the tick by hand up to ms after the start.
    void StepTo(std::uint64_t ms)
    {
        // The target is an absolute tick time and not a distance, so StepTo(500) followed by
        // StepTo(1500) runs only the second thousand milliseconds. A time already reached does
        // nothing. The loop depends on OnTimer moving the tick time forward.
        while (GetTickMs() < ms)
            OnTimer();
    }
};

} // namespace

TEST(ServerTickDispatch, TheCallTableRunsOnTheServersTicks)
{
    EventLines events;
    TickedServer server(&events);
    CCallPoolSIP& table = server.GetCallPool();
    CCallSIP* stale = nullptr;
    CCallSIP* closed = nullptr;
    CCallSIP* retired = nullptr;
    // Created first and therefore id 1, the number in the "cancelled 1" lines at the end.
    ASSERT_TRUE(table.FindOrCreate(false, "stale@h", stale));
    ASSERT_TRUE(table.FindOrCreate(false, "closed@h", closed));
    ASSERT_TRUE(table.FindOrCreate(false, "retired@h", retired));

    // The 500 ms step checks the deadlines of unconnected legs.
    stale->SetDeadline(1);
    server.StepTo(500);
    // The deadline of 1 s starts to run at the step that first sees it and not when it was set:
    // 500 + 1000 = 1500.
    EXPECT_EQ(stale->GetDeadlineDueMs(), 1500u);

    table.Retire(retired);
    // Retiring only puts the leg aside. It is freed by a later tick, so code still holding the
    // pointer in the current step isn't left with freed memory.
    EXPECT_EQ(table.GetRetiredCount(), 1);
    server.StepTo(1500);                         // the deadline was due: the leg timed out
    server.StepTo(2000);                         // code 201 frees the retired leg
    EXPECT_EQ(table.GetRetiredCount(), 0);

    table.Close(closed);
    // The leg was closed at 2000, and the sweep here only marks it. Since freeing needs a second
    // sweep, a closed leg stays findable for at least one full interval of 20 s.
    server.StepTo(20000);                        // first closing sweep marks it
    EXPECT_EQ(table.FindByCallId("closed@h"), closed);
    server.StepTo(40000);                        // the second frees it
    EXPECT_EQ(table.FindByCallId("closed@h"), nullptr);

    // The stale sweep every four minutes: cancelled at the second, closed at
    // the third.
    events.lines.clear();
    // The first stale sweep raises no event. The lines were cleared before it because the earlier
    // steps may have logged events of their own.
    server.StepTo(240000);
    EXPECT_TRUE(events.lines.empty());
    server.StepTo(480000);
    EXPECT_EQ(events.lines, (std::vector<std::string>{"cancelled 1"}));
    // The third sweep raises the cancel event again and also closes the leg, so the list holds the
    // same line twice.
    server.StepTo(720000);
    EXPECT_EQ(events.lines, (std::vector<std::string>{"cancelled 1", "cancelled 1"}));
    // Once closed, the leg can't be reached by its id any more. The object itself still exists
    // until the closing sweeps free it, so the pointer can be used in the check below, but not
    // after further ticks.
    EXPECT_EQ(table.Find(1), nullptr);
    EXPECT_TRUE(table.IsClosing(stale));
}

TEST(ServerTickDispatch, ApplicationTimersReachTheTargetWithTheirIds)
{
    EventLines events;
    TestServer server(&events);
    // Called directly, without any timer having been set, so this covers only the hand-over to the
    // target. Id 0 is passed on like any other.
    server.OnAppTimer(17);
    server.OnAppTimer(0);
    EXPECT_EQ(events.lines, (std::vector<std::string>{"timer 17", "timer 0"}));
}
