// The call leg: how it reaches its dialog (matching by tags and by the
// INVITE's branch), the refusal of INVITEs without a source or a Contact,
// hang-up by dialog state, timeouts by timer id, close reasons, and the
// application of a remote SDP to the call's media. The server object runs on
// the test's thread as the legs' transport and writes down what they send.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/CQuorThreadArena.h"
#include "sip/server/CCallSIP.h"
#include "sip/server/CLineSIP.h"
#include "tests/sip/server/FakeMediaLayer.h"
#include "tests/sip/server/LegTestSupport.h"
#include "tests/support/SipHeader.h"

namespace {

using legtest::EventLog;
using legtest::LegServer;
using legtest::Peer;

// Gives the text before the first CRLF, so "SIP/2.0 200 OK\r\nVia: ..." becomes "SIP/2.0 200 OK".
// Without a CRLF, find returns npos and the whole text comes back.
std::string StartLine(const std::string& text) { return text.substr(0, text.find("\r\n")); }

constexpr auto& Header = quor_test::SipHeader;

// Builds an INVITE that opens a dialog: the To header has no tag. The branch z9hG4bKinv1 and CSeq
// 10 are fixed, because the CANCEL tests have to repeat both to hit this transaction. The extra
// text goes in as it stands, so each header line in it must bring its own CRLF.
std::string Invite(const char* callId, const char* fromTag = "a1", const std::string& extra = "",
                   const std::string& body = "")
{
    // Content-Length is computed from the body here. Tests may still edit header lines in the
    // finished text, but changing the body's length afterwards would make the header wrong.
    return std::string("INVITE sip:agent@192.0.2.10 SIP/2.0\r\n"
                       "Via: SIP/2.0/UDP 198.51.100.7:5062;branch=z9hG4bKinv1\r\n"
                       "From: \"Alice\" <sip:alice@example.com>;tag=") + fromTag + "\r\n"
           "To: <sip:agent@192.0.2.10>\r\n"
           "Call-ID: " + callId + "\r\n"
           "CSeq: 10 INVITE\r\n"
           "Contact: <sip:alice@198.51.100.7:5062>\r\n" + extra +
           (body.empty() ? std::string("Content-Length: 0\r\n\r\n")
                         : "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\n\r\n" + body);
}

// A request of the dialog that kInvite made, with the given tags.
std::string InDialog(const char* method, const char* callId, const std::string& fromTag, const std::string& toTag,
                     const char* branch = "z9hG4bKin2", int cseq = 11)
{
    // An empty toTag leaves the whole tag parameter out instead of writing an empty one. That is
    // the form a CANCEL needs, since it repeats the To of an INVITE sent before the caller knew
    // our tag. The default branch and CSeq 11 differ from the INVITE's, so the request counts as a
    // new transaction.
    return std::string(method) + " sip:agent@192.0.2.10 SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 198.51.100.7:5062;branch=" + branch + "\r\n"
           "From: <sip:alice@example.com>;tag=" + fromTag + "\r\n"
           "To: <sip:agent@192.0.2.10>" + (toTag.empty() ? "" : ";tag=" + toTag) + "\r\n"
           "Call-ID: " + callId + "\r\n"
           "CSeq: " + std::to_string(cseq) + " " + method + "\r\n"
           "Content-Length: 0\r\n\r\n";
}

class LegFixture : public ::testing::Test {
protected:
    void SetUp() override { m_server.UseTarget(&m_events); }
    // Detaches the event log before the members are destroyed, so the server no longer has it as a
    // target while it goes down.
    void TearDown() override { m_server.UseTarget(nullptr); }

    // The message enters the server as the transport hands it over.
    void Receive(const std::string& text, const char* ip = "198.51.100.7", int port = 5062)
    {
        // The ASSERT only leaves Receive, not the test that called it. After a parse failure the
        // test runs on without the message having reached the server.
        CMsgSIP m;
        ASSERT_TRUE(m.Parse(text.c_str())) << text;
        // The sender's address is not part of the text, so it is set after parsing and before the
        // server sees the message.
        m.SetAddress(Peer(ip, port));
        m_server.OnMessage(m);
    }
    void AddCatchAll(const char* password = "")
    {
        if (m_server.GetLines().Find(7))
            return;
        ASSERT_EQ(0, m_server.GetLines().Add(new CLineSIP(7, CLineSIP::kTransportUDP, "<sip:any@192.0.2.10>", "any",
                                                          "any", password, "192.0.2.10",
                                                          CLineSIP::kCatchAllAddress, -1)));
    }
    // Looks only at the Call-ID, not at the tags. Tests read a null result as "no leg was made" or
    // "the leg has left the index".
    CCallSIP* Leg(const char* callId) { return m_server.GetCallPool().FindByCallId(callId); }
    // An incoming leg made by an INVITE through the catch-all line.
    CCallSIP* Incoming(const char* callId)
    {
        AddCatchAll();
        Receive(Invite(callId));
        // Throws away the answers to the INVITE, and the next line its events, so that a test
        // counts only what its own steps cause. The result is null if the INVITE made no leg,
        // which is why callers assert on it.
        m_server.TakeTexts();
        m_events.events.clear();
        return Leg(callId);
    }

    // Members are destroyed in reverse order: the server goes first, then the event log, then the
    // arena. Both therefore outlive the server that works with them.
    CQuorScopedArena m_arena;
    EventLog m_events;
    LegServer m_server;
};

// A phone nobody knows is told so at once instead of resending for 32 s.
TEST_F(LegFixture, InviteWithoutSourceMakesNoLegAndGets403)
{
    // No line has been added in this test, and that alone leaves the INVITE without a source.
    Receive(Invite("nosource-1"));
    EXPECT_EQ(nullptr, Leg("nosource-1"));
    const auto texts = m_server.TakeTexts();
    ASSERT_EQ(1u, texts.size());
    EXPECT_EQ(0u, texts[0].find("SIP/2.0 403 Forbidden\r\n")) << texts[0];
}

TEST_F(LegFixture, InviteWithoutContactGets400AndNoLeg)
{
    // With the catch-all line in place the INVITE has a source, so the missing Contact is the only
    // reason left to refuse it.
    AddCatchAll();
    std::string text = Invite("nocontact-1");
    // The erased length runs from "Contact:" to the end of its line plus 2 for the CRLF. If that
    // CRLF stayed, it would form an empty line and end the headers before Content-Length.
    text.erase(text.find("Contact:"), text.find("\r\n", text.find("Contact:")) + 2 - text.find("Contact:"));
    Receive(text);
    EXPECT_EQ(nullptr, Leg("nocontact-1"));
    const auto sent = m_server.TakeTexts();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("SIP/2.0 400 Bad Request", StartLine(sent[0]));
}

// Our requests of the dialog take the Contact as request URI, so it must be
// a SIP or SIPS URI; another scheme is answered like a missing Contact.
TEST_F(LegFixture, InviteWhoseContactIsNoSipUriGets400AndNoLeg)
{
    AddCatchAll();
    // A null target means the INVITE must be refused; otherwise it is the remote target the leg
    // must hold. The last case has a bare URI and expects it back in angle brackets.
    struct { const char* contact; const char* target; } cases[] = {
        {"<saip:alice@198.51.100.7:5062>", nullptr},
        {"<mailto:alice@example.com>", nullptr},
        {"<sips:alice@198.51.100.7:5062>", "<sips:alice@198.51.100.7:5062>"},
        {"sip:alice@198.51.100.7:5062", "<sip:alice@198.51.100.7:5062>"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contact);
        // Each case has its own Call-ID, so a leg accepted for one case cannot be found in the
        // check of another.
        const std::string callId = "badcontact-" + std::to_string(++n);
        std::string text = Invite(callId.c_str());
        const auto at = text.find("<sip:alice@198.51.100.7:5062>");
        text.replace(at, std::strlen("<sip:alice@198.51.100.7:5062>"), c.contact);
        Receive(text);
        const auto sent = m_server.TakeTexts();
        if (c.target) {
            ASSERT_NE(nullptr, Leg(callId.c_str()));
            EXPECT_EQ(c.target, std::string(Leg(callId.c_str())->GetRemoteTarget()));
            continue;
        }
        EXPECT_EQ(nullptr, Leg(callId.c_str()));
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ("SIP/2.0 400 Bad Request", StartLine(sent[0]));
    }
}

// A later INVITE of the dialog whose Contact is no SIP URI leaves the remote
// target as it was: the BYE still goes to the first Contact.
TEST_F(LegFixture, ReInviteWithAContactOfAnotherSchemeKeepsTheTarget)
{
    CCallSIP* leg = Incoming("keeptarget-1");
    ASSERT_NE(nullptr, leg);
    std::string again = Invite("keeptarget-1");
    again.replace(again.find("<sip:alice@198.51.100.7:5062>"), std::strlen("<sip:alice@198.51.100.7:5062>"),
                  "<saip:alice@198.51.100.9:5062>");
    // Our local tag in To is what turns the copied INVITE into a request of the existing dialog;
    // the From tag is still a1.
    again.replace(again.find("To: <sip:agent@192.0.2.10>"), std::strlen("To: <sip:agent@192.0.2.10>"),
                  "To: <sip:agent@192.0.2.10>;tag=" + std::string(leg->GetLocalTag()));
    Receive(again);
    m_server.TakeTexts();
    // The leg is looked up again by Call-ID, which also shows that the second INVITE did not
    // remove it.
    leg = Leg("keeptarget-1");
    ASSERT_NE(nullptr, leg);
    EXPECT_EQ("<sip:alice@198.51.100.7:5062>", std::string(leg->GetRemoteTarget()));
    // State 9 is the one in which Hangup sends a BYE, and the BYE's request URI makes the stored
    // target visible on the wire.
    leg->SetState(9);
    leg->Hangup();
    const auto sent = m_server.TakeTexts();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("BYE sip:alice@198.51.100.7:5062 SIP/2.0", StartLine(sent[0]));
}

TEST_F(LegFixture, CatchAllLineIsTheSourceOfANewLeg)
{
    // The password given here has to turn up in the leg, and with it the demand for digest
    // authentication. Line id 7 comes from AddCatchAll, and the remote tag a1 is the From tag
    // Invite uses by default.
    AddCatchAll("secret");
    Receive(Invite("catchall-1"));
    CCallSIP* leg = Leg("catchall-1");
    ASSERT_NE(nullptr, leg);
    EXPECT_EQ(CCallSIP::kSourceLine, leg->GetSourceType());
    EXPECT_EQ(7u, leg->GetSourceLineId());
    EXPECT_EQ("secret", std::string(leg->GetAuthPassword()));
    EXPECT_TRUE(leg->NeedsDigest());
    EXPECT_EQ("a1", std::string(leg->GetRemoteTag()));
}

// Requests reach the leg only with the dialog's Call-ID and both tags; the
// address they come from does not matter (NAT). A PRACK shows it: the leg
// answers 200, without a leg it is 481 (no such transaction).
TEST_F(LegFixture, InDialogRequestsNeedBothTagsAndCancelTheBranch)
{
    CCallSIP* leg = Incoming("match-1");
    ASSERT_NE(nullptr, leg);
    // For the caller our local tag is the To tag, so right_tags pairs From a1 with this value.
    // Each PRACK case after it spoils exactly one of the two.
    const std::string ours = std::string(leg->GetLocalTag());
    struct Case {
        const char* name;
        std::string text;
        const char* answer;                      // empty: none
    };
    const char* const k481 = "SIP/2.0 481 Call/Transaction Does Not Exist";
    const Case cases[] = {
        {"right_tags", InDialog("PRACK", "match-1", "a1", ours), "SIP/2.0 200 OK"},
        {"wrong_to_tag", InDialog("PRACK", "match-1", "a1", "other"), k481},
        {"wrong_from_tag", InDialog("PRACK", "match-1", "b2", ours), k481},
        {"no_to_tag", InDialog("PRACK", "match-1", "a1", ""), k481},
        {"cancel_other_branch", InDialog("CANCEL", "match-1", "a1", "", "z9hG4bKnot-it", 10), k481},
        {"invite_of_another_dialog", Invite("match-1", "b2"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Receive(c.text, "203.0.113.50", 6000);
        const auto sent = m_server.TakeTexts();
        EXPECT_EQ(*c.answer ? 1u : 0u, sent.size());
        // EXPECT_EQ does not stop the test, so the emptiness check keeps sent[0] from being read
        // when an answer is missing.
        if (*c.answer && !sent.empty()) {
            EXPECT_EQ(c.answer, StartLine(sent[0]));
        }
    }
    // Neither the refused requests nor the INVITE with From tag b2 may raise an event on the
    // existing leg.
    EXPECT_TRUE(m_events.events.empty());

    // The CANCEL of the INVITE's own branch ends the call: 200, then 487.
    Receive(InDialog("CANCEL", "match-1", "a1", "", "z9hG4bKinv1", 10));
    const auto sent = m_server.TakeTexts();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("SIP/2.0 200 OK", StartLine(sent[0]));
    EXPECT_EQ("SIP/2.0 487 Request Terminated", StartLine(sent[1]));
    // The 200 answers the CANCEL, while the 487 answers the INVITE itself and so must carry the
    // INVITE's CSeq.
    EXPECT_EQ("10 INVITE", Header(sent[1], "CSeq"));
    EXPECT_EQ(1, m_events.Count("cancelled " + std::to_string(leg->GetId())));
    EXPECT_EQ(CSIP::kEnding, leg->GetState());
    // A final error to an INVITE over UDP is repeated until the ACK arrives, so slot 0 has to be
    // running with that timer.
    EXPECT_EQ(CCallSIP::kTimerFinalError, leg->GetSlotTimerId(0));
}

// CloseCall by dialog state.
TEST_F(LegFixture, HangupByState)
{
    struct Case {
        int state;
        const char* sent;                        // start line of what goes out, "" for nothing
        int timerId;                             // slot 0's timer after the hang-up, -1 stopped
        bool closedAtOnce;
    };
    // States 7 and 8 refuse with 480 under timer 3, and states 1 to 4 send a CANCEL under timer 1;
    // both report the close at once. State 9 sends a BYE, leaves slot 0 stopped and does not
    // report the close yet. The remaining states send nothing and close at once.
    const Case cases[] = {
        {7, "SIP/2.0 480 Temporarily Unavailable", 3, true},
        {8, "SIP/2.0 480 Temporarily Unavailable", 3, true},
        {9, "BYE sip:alice@198.51.100.7:5062 SIP/2.0", -1, false},
        {1, "CANCEL sip:alice@198.51.100.7:5062 SIP/2.0", 1, true},
        {2, "CANCEL sip:alice@198.51.100.7:5062 SIP/2.0", 1, true},
        {3, "CANCEL sip:alice@198.51.100.7:5062 SIP/2.0", 1, true},
        {4, "CANCEL sip:alice@198.51.100.7:5062 SIP/2.0", 1, true},
        {0, "", -1, true},
        {5, "", -1, true},
        {10, "", -1, true},
        {15, "", -1, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("state " + std::to_string(c.state));
        const std::string callId = "hangup-" + std::to_string(n++);
        CCallSIP* leg = Incoming(callId.c_str());
        ASSERT_NE(nullptr, leg);
        m_events.events.clear();
        leg->SetState(c.state);
        // Only the state 9 leg starts out connected, yet the flag must be off after the hang-up in
        // each case.
        leg->SetConnected(c.state == 9);
        EXPECT_TRUE(leg->Hangup());
        const auto sent = m_server.TakeTexts();
        if (*c.sent) {
            ASSERT_EQ(1u, sent.size());
            EXPECT_EQ(c.sent, StartLine(sent[0]));
        } else {
            EXPECT_TRUE(sent.empty());
        }
        EXPECT_FALSE(leg->IsConnected());
        EXPECT_EQ(c.timerId >= 0, leg->IsSlotRunning(0));
        if (c.timerId >= 0) {
            EXPECT_EQ(c.timerId, leg->GetSlotTimerId(0));
        }
        EXPECT_EQ(c.closedAtOnce ? 1 : 0, m_events.Count("closed " + std::to_string(leg->GetId())));
        // The BYE is followed by its own object and not by slot 0, which is why this row expects a
        // stopped slot.
        if (c.state == 9) {
            EXPECT_EQ(CObjBYE::kSent, leg->Bye().GetState());
        }
        if (c.state == 7) {
            EXPECT_EQ(CSIP::kRefused, leg->GetState());
        }
    }
}

TEST_F(LegFixture, RefusalIsSentOnceAndResentUntilItsLimit)
{
    CCallSIP* leg = Incoming("refuse-1");
    ASSERT_NE(nullptr, leg);
    leg->SetState(CSIP::kIncoming);
    leg->Hangup();
    // Takes the first 480 out of the record, so the loop below counts repeats only.
    ASSERT_EQ(1u, m_server.TakeTexts().size());
    int resends = 0;
    // Steps are driven by hand, so no real time passes. The limit of 10 ends the loop even if the
    // slot never stopped by itself.
    for (int step = 0; step < 10 && leg->IsSlotRunning(0); ++step) {
        leg->Step2s();
        resends += static_cast<int>(m_server.TakeTexts().size());
    }
    // With the first sending that makes seven 480s in total, after which the slot must have
    // stopped before the ten steps are used up.
    EXPECT_EQ(6, resends);
    EXPECT_FALSE(leg->IsSlotRunning(0));
    // The refusal was the one final answer this INVITE may get, so another must stay barred even
    // after the resends end.
    EXPECT_FALSE(leg->IsFinalAllowed());
}

TEST_F(LegFixture, TimeoutsByTimerId)
{
    struct Case {
        int timerId;
        int state;
        int stateAfter;
        const char* event;                       // prefix of the event raised, "" for none
    };
    // The same timer can act differently by state: timer 4 takes state 10 to 0 but leaves state 9
    // alone. Timer 3 resets the dialog in state 11 and does nothing in state 7. Only timers 5 and
    // 6 raise an event here.
    const Case cases[] = {
        {1, 15, 15, ""},
        {3, 11, 11, ""},
        {3, 7, 7, ""},
        {4, 10, 0, ""},
        {4, 9, 9, ""},
        {5, 9, 9, "transfer-timeout"},
        {6, 7, 7, "cancelled"},
        {2, 7, 7, ""},
        {7, 9, 9, ""},
        {9, 7, 7, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("id " + std::to_string(c.timerId) + " state " + std::to_string(c.state));
        const std::string callId = "timeout-" + std::to_string(n++);
        CCallSIP* leg = Incoming(callId.c_str());
        ASSERT_NE(nullptr, leg);
        m_events.events.clear();
        leg->SetState(c.state);
        // Early media is switched on as a marker: a reset of the dialog clears it, so the last
        // check can tell a reset from a timeout that did nothing.
        leg->SetEarlyMedia(true);
        // The slot gives up at its seventh step and raises the timeout.
        CMsgSIP msg;
        leg->Arm(0, c.timerId, &msg, false, -2, 10);
        for (int step = 0; step < 7; ++step)
            leg->Step2s();
        // Whatever the slot sent during its steps is dropped; this test looks only at state,
        // events and early media.
        m_server.TakeTexts();
        EXPECT_EQ(c.stateAfter, leg->GetState());
        if (*c.event) {
            ASSERT_EQ(1u, m_events.events.size());
            EXPECT_EQ(std::string(c.event) + " " + std::to_string(leg->GetId()), m_events.events[0]);
        } else {
            // The streamed events[0] is evaluated only when the expectation fails, that is when
            // the list has an element, so an empty list is not indexed.
            EXPECT_TRUE(m_events.events.empty()) << m_events.events[0];
        }
        // Ids 1 and 3 (in state 11) reset the dialog: early media off.
        const bool reset = c.timerId == 1 || (c.timerId == 3 && c.state == 11);
        // The move from 10 to 0 by timer 4 is not counted as a reset: early media must still be on
        // there.
        EXPECT_EQ(!reset, leg->IsEarlyMedia());
    }
}

TEST_F(LegFixture, CloseReasonsOneAndThreeRetireAtOnce)
{
    for (int reason = 0; reason <= 3; ++reason) {
        SCOPED_TRACE(reason);
        const std::string callId = "close-" + std::to_string(reason);
        CCallSIP* leg = Incoming(callId.c_str());
        ASSERT_NE(nullptr, leg);
        // The id is copied before Close because reasons 1 and 3 take the leg out of the pool,
        // after which the pointer must not be used.
        const std::uint32_t id = leg->GetId();
        m_events.events.clear();
        leg->Close(reason);
        // The close is reported exactly once for each of the four reasons, whether the leg retires
        // now or later.
        EXPECT_EQ(1, m_events.Count("closed " + std::to_string(id)));
        const bool retired = reason == 1 || reason == 3;
        EXPECT_EQ(retired, Leg(callId.c_str()) == nullptr) << "retired legs leave the Call-ID index";
        // Reasons 0 and 2 leave the leg to CloseCall and the closing sweep.
        EXPECT_EQ(retired, m_server.GetCallPool().Find(id) == nullptr);
    }
}

// --- remote SDP, on a leg of its own over the recording media layer

class SdpFixture : public LegFixture {
protected:
    CMsgSIP WithBody(const std::string& body)
    {
        CMsgSIP m;
        // EXPECT is used because ASSERT needs a function returning void. A body that fails to
        // parse is reported here, but the message is returned all the same.
        EXPECT_TRUE(m.Parse(Invite("sdp-1", "a1", "", body).c_str()));
        return m;
    }
    // Must stay declared before m_leg, which keeps a pointer to it: this way the media layer is
    // built first and destroyed last.
    servertest::FakeMediaLayer m_media;
    // Built directly and not through an INVITE, so it has no entry from the server's call pool.
    // Its id 21 is the number that appears in the expected media calls and events.
    CCallSIP m_leg{21, "sdp-1", false, &m_media};
};

TEST_F(SdpFixture, IntersectionInTheRemoteOrderReachesTheMedia)
{
    struct Case {
        const char* local;
        const char* remoteTypes;                 // payload types of the m= line
        const char* codecs;                      // pool indexes handed to the media
    };
    // The digits are codec pool indexes: payload type 0 is index 3 and type 8 is index 2. Local
    // "32" against remote "8 0 101" thus gives "23", the remote order. Type 101 carries telephone
    // events and never shows up among the codecs.
    const Case cases[] = {
        {"32", "8 0 101", "23"},                 // the remote order wins
        {"23", "0 8 101", "32"},
        {"2", "0 8", "2"},                       // only what both have
        {"3", "0", "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.local) + " / " + c.remoteTypes);
        CQuorCodecList local;
        local.Parse(c.local);
        m_leg.SetLocalCodecs(local);
        // The same leg and media layer serve all cases, so the recorded calls are cleared to make
        // the count of 1 and calls[0] belong to this offer.
        m_media.calls.clear();
        const std::string offer = std::string("v=0\r\no=- 1 1 IN IP4 198.51.100.7\r\ns=-\r\nc=IN IP4 198.51.100.7\r\n"
                                              "t=0 0\r\nm=audio 4000 RTP/AVP ") +
                                  c.remoteTypes + "\r\na=rtpmap:101 telephone-event/8000\r\n";
        ASSERT_TRUE(m_leg.ApplyRemoteSdp(WithBody(offer)));
        ASSERT_EQ(1, m_media.Count("remote 21 s0 "));
        const std::string remote = m_media.calls[0];
        // The blank after the codecs matters: without it an expected "2" would also be found in
        // "codecs=23".
        EXPECT_NE(std::string::npos, remote.find(std::string(" codecs=") + c.codecs + " ")) << remote;
        EXPECT_NE(std::string::npos, remote.find("port=4000")) << remote;
    }
    // The last two offers name 101 only in their rtpmap line and not in the m= line, and the leg
    // must still hold it as its event payload type.
    EXPECT_EQ(101, m_leg.GetEventPayloadType());
}

TEST_F(SdpFixture, EmptyBodyChangesNothing)
{
    m_media.calls.clear();
    // A message without SDP is no failure: the result is true, yet the media layer is not called
    // at all.
    EXPECT_TRUE(m_leg.ApplyRemoteSdp(WithBody("")));
    EXPECT_TRUE(m_media.calls.empty());
}

TEST_F(SdpFixture, CryptoMismatchDeletesTheMediaAndReports261)
{
    // The leg is told to allow no SDES, so an offer of RTP/SAVP with a crypto line cannot be
    // matched.
    CMediaCryptoSDES forcedNone;
    forcedNone.SetCryptoNone(true);
    m_leg.Crypto().AdoptSettings(forcedNone);
    const std::string offer = std::string("v=0\r\no=- 1 1 IN IP4 198.51.100.7\r\ns=-\r\nc=IN IP4 198.51.100.7\r\nt=0 0\r\n"
                                          "m=audio 4000 RTP/SAVP 0\r\n"
                                          "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:"
                                          "WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVzcyAoZ")
                              + "\r\n";
    m_media.calls.clear();
    EXPECT_FALSE(m_leg.ApplyRemoteSdp(WithBody(offer)));
    EXPECT_EQ(CCallSIP::kErrorCryptoMismatch, m_leg.GetLastError());
    EXPECT_EQ(1, m_events.Count("error 21 261"));
    // The refused description must not reach the media layer, not even in part; the only trace of
    // it there is the deletion checked next.
    EXPECT_EQ(0, m_media.Count("remote "));
    EXPECT_EQ(1, m_media.Count("delete ")) << "the media goes before the error is heard";
}

TEST_F(SdpFixture, OffersNeedAnRtpPort)
{
    CMsgSIP msg;
    msg.SetFrom("<sip:rec@192.0.2.10>");
    msg.SetTo("<sip:srs@203.0.113.20>", "");
    EXPECT_TRUE(m_leg.SetOfferSdp(msg, "sendrecv", "agent"));
    EXPECT_EQ(40000, msg.Offer().GetAudioPort());
    EXPECT_EQ("sendrecv", std::string(msg.Offer().GetDirection()));
    // From here on the fake layer refuses a port. Both kinds of offer depend on one, so both must
    // return false with kErrorNoRtpPort.
    m_media.fails["port"] = true;
    EXPECT_FALSE(m_leg.SetOfferSdp(msg, "sendrecv", "agent"));
    EXPECT_EQ(CCallSIP::kErrorNoRtpPort, m_leg.GetLastError());
    EXPECT_FALSE(m_leg.SetOfferRec(msg, ""));
    EXPECT_EQ(CCallSIP::kErrorNoRtpPort, m_leg.GetLastError());
}

TEST_F(SdpFixture, AcceptRefusesAMismatchedCryptoAndIgnoresThePipe)
{
    // The INVITE offered SDES; the server forbids it.
    CMediaCryptoSDES offered;
    offered.SetRemote(1, "key");
    m_leg.Crypto().SetRemoteCrypto(offered);
    CMediaCryptoSDES forcedNone;
    forcedNone.SetCryptoNone(true);
    CQuorCodecList codecs;
    codecs.Parse("3");
    m_media.calls.clear();
    EXPECT_FALSE(m_leg.Accept(0, codecs, forcedNone, "\\\\.\\pipe\\x"));
    EXPECT_EQ(CCallSIP::kErrorCryptoMismatch, m_leg.GetLastError());
    // The crypto check comes before any side effect: no pipe is opened and, as the next line
    // shows, no answer is sent.
    EXPECT_EQ(0, m_media.Count("pipe ")) << "nothing is done for a refused accept";
    EXPECT_TRUE(m_server.TakeTexts().empty());

    // Matching settings: the pipe is asked for; its failure changes nothing.
    CMediaCryptoSDES none;
    // With false SDES is no longer forbidden, so the same remote offer now passes the check that
    // refused it above.
    none.SetCryptoNone(false);
    m_media.fails["pipe"] = true;
    // The result is left unchecked on purpose of scope: what counts is that the pipe was
    // requested. The count of 1 belongs to this call alone, as the refused one left it at 0.
    m_leg.Accept(0, codecs, none, "\\\\.\\pipe\\x");
    EXPECT_EQ(1, m_media.Count("pipe "));
}

TEST_F(SdpFixture, DetectDigitSwitchesTheMediaAndTheFlags)
{
    EXPECT_TRUE(m_leg.SetDetectDigit(0, true));
    EXPECT_TRUE(m_media.Saw("rfc2833 21 1 0"));
    // Types 0 and 3 share one media call. Its last number is 0 while only type 0 is on and becomes
    // 1 with type 3, and type 0 stays on.
    EXPECT_TRUE(m_leg.SetDetectDigit(3, true));
    EXPECT_TRUE(m_media.Saw("rfc2833 21 1 1"));
    EXPECT_TRUE(m_leg.SetDetectDigit(1, true));
    EXPECT_TRUE(m_leg.SetDetectDigit(2, true));
    EXPECT_TRUE(m_media.Saw("inband 21 1"));
    for (int type : {0, 1, 2, 3})
        EXPECT_TRUE(m_leg.IsDetectDigitOn(type)) << type;
    // Type -1 stands for all four types at once, as the loop below confirms.
    EXPECT_TRUE(m_leg.SetDetectDigit(-1, false));
    for (int type : {0, 1, 2, 3})
        EXPECT_FALSE(m_leg.IsDetectDigitOn(type)) << type;
}

}  // namespace
