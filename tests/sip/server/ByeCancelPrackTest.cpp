// The BYE, CANCEL and PRACK transactions of a call leg: a BYE of the other
// side reported at once and answered only on the close, our BYE with its
// seven sends, its answers and its challenge, both sides hanging up at once,
// CANCEL by dialog state, and the PRACK of reliable provisional responses.
// The server object runs on the test's thread as the legs' transport and
// writes down what they send; the timers are stepped by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/CQuorThreadArena.h"
#include "sip/server/CCallSIP.h"
#include "sip/server/CLineSIP.h"
#include "tests/sip/server/LegFixture.h"

namespace {

using legtest::AnswerTo;
using legtest::EventLog;
using legtest::FromCaller;
using legtest::Header;
using legtest::Invite;
using legtest::LegServer;
using legtest::Peer;
using legtest::StartLine;
using legtest::StartLines;

const char* const kCallId = legtest::kLegCallId;

class ByeFixture : public legtest::LegFixture {};

// --- their BYE

TEST_F(ByeFixture, ReceivedByeIsReportedAtOnceAndAnsweredOnlyOnTheClose)
{
    CCallSIP* leg = InState(CSIP::kConfirmed);
    ASSERT_NE(nullptr, leg);
    const std::string bye = Caller("BYE", 11, m_tag, "z9hG4bKbye1");
    Receive(bye);
    EXPECT_TRUE(Sent().empty()) << "the 200 waits for the layer above";
    EXPECT_EQ(std::vector<std::string>{"hangup " + m_id}, m_events.events);
    EXPECT_EQ(CObjBYE::kReceived, leg->Bye().GetState());

    // A retransmission before the close: no answer, no second report.
    Receive(bye);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(1, m_events.Count("hangup " + m_id));

    // The close answers it and closes the leg once.
    EXPECT_TRUE(leg->Hangup());
    auto sent = Sent();
    ASSERT_EQ("SIP/2.0 200 OK", StartLines(sent));
    EXPECT_EQ("11 BYE", Header(sent[0], "CSeq"));
    EXPECT_NE(std::string::npos, Header(sent[0], "To").find(";tag=" + m_tag));
    EXPECT_EQ(CObjBYE::kAnswered, leg->Bye().GetState());
    EXPECT_EQ(1, m_events.Count("closed " + m_id));

    // After the close a retransmission gets its 200 again, and nothing else happens.
    Receive(bye);
    EXPECT_EQ("SIP/2.0 200 OK", StartLines(Sent()));
    EXPECT_FALSE(leg->Hangup()) << "a second close finds nothing to do";
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(StepOut(leg).empty());
    EXPECT_EQ((std::vector<std::string>{"hangup " + m_id, "closed " + m_id}), m_events.events);
}

// A BYE may overtake the ACK of our 200: the close answers it all the same.
TEST_F(ByeFixture, ByeBeforeTheAckIsAnsweredOnTheClose)
{
    CCallSIP* leg = InState(CSIP::kAnswered);
    ASSERT_NE(nullptr, leg);
    Receive(Caller("BYE", 11, m_tag, "z9hG4bKbye1"));
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(1, m_events.Count("hangup " + m_id));
    EXPECT_TRUE(leg->Hangup());
    EXPECT_EQ("SIP/2.0 200 OK", StartLines(Sent()));
    EXPECT_EQ(1, m_events.Count("closed " + m_id));
}

// --- our BYE

TEST_F(ByeFixture, UnansweredByeGoesOutSevenTimesThenClosesWithReasonOne)
{
    CCallSIP* leg = InState(CSIP::kConfirmed);
    ASSERT_NE(nullptr, leg);
    const std::string bye = OurBye(leg);
    EXPECT_EQ("BYE sip:alice@198.51.100.7:5062 SIP/2.0", StartLine(bye));
    EXPECT_EQ(CObjBYE::kSent, leg->Bye().GetState());
    EXPECT_TRUE(m_events.events.empty()) << "the leg closes when the BYE ends";
    int resends = 0;
    for (int step = 0; step < 6; ++step) {
        leg->Step2s();
        const auto sent = Sent();
        ASSERT_EQ(1u, sent.size()) << "step " << step;
        EXPECT_EQ(bye, sent[0]) << "a resend is the same BYE";
        ++resends;
    }
    EXPECT_EQ(6, resends);
    EXPECT_TRUE(m_events.events.empty());
    leg->Step2s();                               // the seventh step gives up
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(Retired(), m_events.events);
    EXPECT_EQ(nullptr, Leg()) << "reason 1 retires the leg at once";
    EXPECT_FALSE(leg->Bye().IsTickRunning());
}

// The answers to our BYE: 2xx closes with reason 3 (retired at once), a
// refusal with reason 2 (left to the closing sweep), a provisional answer
// changes nothing.
TEST_F(ByeFixture, AnswersToOurBye)
{
    struct Case {
        int status;
        const char* reason;
        bool closed;
        bool retired;
    };
    const Case cases[] = {
        {200, "OK", true, true},
        {202, "Accepted", true, true},
        {404, "Not Found", true, false},
        {481, "Call/Transaction Does Not Exist", true, false},
        {500, "Server Internal Error", true, false},
        {100, "Trying", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        CCallSIP* leg = InState(CSIP::kConfirmed);
        ASSERT_NE(nullptr, leg);
        const std::string bye = OurBye(leg);
        Receive(AnswerTo(bye, c.status, c.reason));
        EXPECT_TRUE(Sent().empty());
        EXPECT_EQ(c.closed ? 1 : 0, m_events.Count("closed " + m_id));
        EXPECT_EQ(c.retired, Leg() == nullptr);
        EXPECT_EQ(!c.closed, leg->Bye().IsTickRunning());
        EXPECT_EQ(c.closed, leg->Bye().IsFinished());
        // A late retransmitted answer changes nothing more.
        Receive(AnswerTo(bye, 200, "OK"));
        if (c.closed) {
            EXPECT_EQ(1, m_events.Count("closed " + m_id));
        }
        m_events.events.clear();
        for (int step = 0; step < 10; ++step)
            leg->Step2s();
        Sent();
        m_events.events.clear();
    }
}

TEST_F(ByeFixture, ChallengedByeIsSentOnceMoreWithCredentials)
{
    struct Case {
        int status;
        const char* challenge;
        const char* credentials;
    };
    const Case cases[] = {
        {401, "WWW-Authenticate: Digest realm=\"example.com\", nonce=\"n-401\"\r\n", "Authorization"},
        {407, "Proxy-Authenticate: Digest realm=\"example.com\", nonce=\"n-407\"\r\n", "Proxy-Authorization"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        CCallSIP* leg = InState(CSIP::kConfirmed);
        ASSERT_NE(nullptr, leg);
        leg->SetSourceLine(CLineSIP(8, CLineSIP::kTransportUDP, "<sip:any@192.0.2.10>", "any", "bob", "secret",
                                    "192.0.2.10", CLineSIP::kCatchAllAddress, -1));
        const std::string bye = OurBye(leg);
        Receive(AnswerTo(bye, c.status, "Unauthorized", c.challenge));
        auto sent = Sent();
        ASSERT_EQ(1u, sent.size());
        const std::string again = sent[0];
        EXPECT_EQ(StartLine(bye), StartLine(again));
        const std::string credentials = Header(again, c.credentials);
        EXPECT_NE(std::string::npos, credentials.find("username=\"bob\"")) << again;
        EXPECT_NE(std::string::npos, credentials.find("nonce=\"n-" + std::to_string(c.status) + "\"")) << again;
        EXPECT_NE(Header(bye, "CSeq"), Header(again, "CSeq")) << "a new request";
        EXPECT_EQ(CObjBYE::kSent, leg->Bye().GetState());
        EXPECT_TRUE(m_events.events.empty());

        // The timer now resends the BYE with credentials.
        leg->Step2s();
        EXPECT_EQ(std::vector<std::string>{again}, Sent());

        // A second challenge is not answered: the timer gives up with reason 1.
        Receive(AnswerTo(again, c.status, "Unauthorized", c.challenge));
        EXPECT_TRUE(Sent().empty());
        const auto rest = StepOut(leg);
        EXPECT_EQ(5u, rest.size());
        EXPECT_EQ(Retired(), m_events.events);
        EXPECT_EQ(nullptr, Leg());
        m_events.events.clear();
    }
}

// Without credentials for the challenge nothing is sent; the timer runs on.
TEST_F(ByeFixture, ChallengeWithoutAnswerLeavesTheTimer)
{
    CCallSIP* leg = InState(CSIP::kConfirmed);
    ASSERT_NE(nullptr, leg);
    const std::string bye = OurBye(leg);
    Receive(AnswerTo(bye, 401, "Unauthorized"));
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(leg->Bye().IsTickRunning());
    EXPECT_EQ(6u, StepOut(leg).size());
    EXPECT_EQ(Retired(), m_events.events);
}

// A recording call's BYE carries the stop metadata, its re-send too.
TEST_F(ByeFixture, MetadataRidesInTheByeAndItsResend)
{
    CCallSIP* leg = InState(CSIP::kConfirmed);
    ASSERT_NE(nullptr, leg);
    leg->SetSourceLine(CLineSIP(8, CLineSIP::kTransportUDP, "<sip:any@192.0.2.10>", "any", "bob", "secret",
                                "192.0.2.10", CLineSIP::kCatchAllAddress, -1));
    const std::string metadata = "<?xml version=\"1.0\"?><recording xmlns=\"urn:ietf:params:xml:ns:recording:1\"/>";
    ASSERT_TRUE(leg->Bye().Hangup(metadata.c_str()));
    auto sent = Sent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("application/rs-metadata+xml", Header(sent[0], "Content-Type"));
    EXPECT_NE(std::string::npos, sent[0].find(metadata));
    Receive(AnswerTo(sent[0], 401, "Unauthorized", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n1\"\r\n"));
    sent = Sent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_NE(std::string::npos, sent[0].find(metadata));
    EXPECT_FALSE(Header(sent[0], "Authorization").empty());
}

// Both sides hang up at once: our BYE is under way when theirs comes. The
// layer above closed the call already, so theirs is answered at once and
// ours still ends the leg.
TEST_F(ByeFixture, ByeWhileOursIsPendingIsAnsweredAtOnce)
{
    CCallSIP* leg = InState(CSIP::kConfirmed);
    ASSERT_NE(nullptr, leg);
    const std::string ours = OurBye(leg);
    const std::string theirs = Caller("BYE", 11, m_tag, "z9hG4bKbye2");
    Receive(theirs);
    auto sent = Sent();
    ASSERT_EQ("SIP/2.0 200 OK", StartLines(sent));
    EXPECT_EQ("11 BYE", Header(sent[0], "CSeq"));
    EXPECT_EQ(CObjBYE::kSent, leg->Bye().GetState());
    EXPECT_TRUE(m_events.events.empty()) << "no hang-up report for a call the layer above closed";
    Receive(theirs);
    EXPECT_EQ("SIP/2.0 200 OK", StartLines(Sent())) << "its retransmission too";

    // Their answer to our BYE ends the leg.
    Receive(AnswerTo(ours, 200, "OK"));
    EXPECT_EQ(Retired(), m_events.events);
    EXPECT_EQ(nullptr, Leg());
}

TEST_F(ByeFixture, HangupOnlyFromIdleOrAReceivedBye)
{
    CCallSIP* leg = InState(CSIP::kConfirmed);
    ASSERT_NE(nullptr, leg);
    OurBye(leg);
    EXPECT_FALSE(leg->Bye().Hangup(""));
    EXPECT_TRUE(Sent().empty());
}

// --- CANCEL

// A CANCEL before our final response ends the call: 200, then 487 to the
// INVITE. After our final response it gets only its 200; a connected call
// gets nothing.
TEST_F(ByeFixture, IncomingCancelByState)
{
    struct Case {
        const char* name;
        int state;
        bool finalSent;                          // a final 300-699 went out earlier
        const char* sent;
        int stateAfter;
        bool cancelled;
    };
    const Case cases[] = {
        {"ringing", CSIP::kIncoming, false, "SIP/2.0 200 OK | SIP/2.0 487 Request Terminated", CSIP::kEnding, true},
        {"ringing_8", CSIP::kIncomingAlt, false, "SIP/2.0 200 OK | SIP/2.0 487 Request Terminated", CSIP::kEnding,
         true},
        {"after_our_486", CSIP::kIncoming, true, "SIP/2.0 200 OK", CSIP::kIncoming, false},
        {"after_our_200", CSIP::kAnswered, false, "SIP/2.0 200 OK", CSIP::kAnswered, false},
        {"after_our_480", CSIP::kRefused, false, "SIP/2.0 200 OK", CSIP::kRefused, false},
        {"after_our_401", CSIP::kIdle, false, "SIP/2.0 200 OK", CSIP::kIdle, false},
        {"connected", CSIP::kConfirmed, false, "", CSIP::kConfirmed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCallSIP* leg = InState(c.state);
        ASSERT_NE(nullptr, leg);
        leg->SetFinalAllowed(!c.finalSent);
        if (c.state == CSIP::kIdle)
            leg->ArmPureTimer(CCallSIP::kTimerChallenge);
        Receive(Caller("CANCEL", 10, "", "z9hG4bKinv1"));
        const auto sent = Sent();
        EXPECT_EQ(c.sent, StartLines(sent));
        if (sent.size() == 2) {
            EXPECT_EQ("10 INVITE", Header(sent[1], "CSeq"));
            EXPECT_EQ(CCallSIP::kTimerFinalError, leg->GetSlotTimerId(0));
            EXPECT_FALSE(leg->IsFinalAllowed());
        }
        EXPECT_EQ(c.stateAfter, leg->GetState());
        EXPECT_EQ(c.cancelled ? 1 : 0, m_events.Count("cancelled " + m_id));

        // The CANCEL again: its 200 again, never a second 487 or report.
        Receive(Caller("CANCEL", 10, "", "z9hG4bKinv1"));
        EXPECT_EQ(*c.sent ? "SIP/2.0 200 OK" : "", StartLines(Sent()));
        EXPECT_EQ(c.cancelled ? 1 : 0, m_events.Count("cancelled " + m_id));
        m_events.events.clear();
    }
}

// Our CANCEL is resent until its answer, which resets the dialog.
TEST_F(ByeFixture, AnswerToOurCancelResetsTheDialog)
{
    CCallSIP* leg = InState(CSIP::kRinging);
    ASSERT_NE(nullptr, leg);
    ASSERT_TRUE(leg->Cancel().SendCancel(*leg, "z9hG4bKours"));
    auto sent = Sent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("10 CANCEL", Header(sent[0], "CSeq"));
    EXPECT_EQ(CSIP::kEnding, leg->GetState());
    leg->Step2s();
    EXPECT_EQ(sent, Sent());
    leg->SetEarlyMedia(true);
    Receive(AnswerTo(sent[0], 200, "OK"));
    EXPECT_FALSE(leg->IsSlotRunning(0));
    EXPECT_FALSE(leg->IsEarlyMedia());
    EXPECT_TRUE(StepOut(leg).empty());
}

// --- PRACK

std::string Provisional(int status, const char* reason, const std::string& extra)
{
    return "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\n"
           "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bKout1\r\n"
           "From: <sip:agent@192.0.2.10>;tag=ours\r\n"
           "To: <sip:bob@198.51.100.7>;tag=b7\r\n"
           "Call-ID: " + kCallId + "\r\n"
           "CSeq: 20 INVITE\r\n"
           "Contact: <sip:bob@198.51.100.7:5062>\r\n" + extra +
           "Content-Length: 0\r\n\r\n";
}

class PrackFixture : public ByeFixture {
protected:
    // An outgoing leg whose INVITE got its first provisional answer.
    static void Dialog(CCallSIP& leg)
    {
        leg.SetLocalParty("<sip:agent@192.0.2.10>;tag=ours");
        leg.SetRemoteParty("<sip:bob@198.51.100.7>;tag=b7");
        leg.SetRemoteTarget("<sip:bob@198.51.100.7:5062>");
        leg.SetContactUser("agent");
    }
    // A provisional response as the leg's PRACK transaction gets it; what went out.
    std::vector<std::string> Provide(CCallSIP* leg, int status, const std::string& extra)
    {
        CMsgSIP m;
        EXPECT_TRUE(m.Parse(Provisional(status, status == 180 ? "Ringing" : "Session Progress", extra).c_str()));
        leg->Prack().OnProvisional(m);
        return Sent();
    }
    void Answer(CCallSIP* leg, const std::string& prack, int status, const std::string& extra = "")
    {
        CMsgSIP m;
        ASSERT_TRUE(m.Parse(AnswerTo(prack, status, status == 200 ? "OK" : "Unauthorized", extra).c_str()));
        leg->Prack().OnResponse(m);
    }
};

TEST_F(PrackFixture, OnlyAResponseThatRequires100relIsAcknowledged)
{
    struct Case {
        const char* name;
        int status;
        const char* headers;
        bool prack;
    };
    const Case cases[] = {
        {"183_require", 183, "Require: 100rel\r\nRSeq: 5\r\n", true},
        {"180_require", 180, "Require: 100rel\r\nRSeq: 5\r\n", true},
        {"require_folded", 183, "Require: 100REL\r\nRSeq: 5\r\n", true},
        {"require_in_a_list", 183, "Require: timer, 100rel\r\nRSeq: 5\r\n", true},
        {"supported_only", 183, "Supported: 100rel\r\nRSeq: 5\r\n", false},
        {"nothing", 183, "", false},
        {"require_without_rseq", 183, "Require: 100rel\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCallSIP leg(30, kCallId, false, nullptr);
        Dialog(leg);
        const auto sent = Provide(&leg, c.status, c.headers);
        ASSERT_EQ(c.prack ? 1u : 0u, sent.size());
        EXPECT_EQ(c.prack, leg.Prack().IsTickRunning());
        if (c.prack) {
            EXPECT_EQ("PRACK sip:bob@198.51.100.7:5062 SIP/2.0", StartLine(sent[0]));
            EXPECT_EQ("5 20 INVITE", Header(sent[0], "RACK"));
            EXPECT_NE(std::string::npos, Header(sent[0], "To").find("tag=b7"));
            EXPECT_EQ(std::to_string(leg.GetCSeqCounter() - 1) + " PRACK", Header(sent[0], "CSeq"));
        }
    }
}

TEST_F(PrackFixture, EachNewReliableResponseGetsItsOwnPrackAndRetransmissionsNone)
{
    CCallSIP leg(31, kCallId, false, nullptr);
    Dialog(leg);
    auto first = Provide(&leg, 180, "Require: 100rel\r\nRSeq: 7\r\n");
    ASSERT_EQ(1u, first.size());
    EXPECT_TRUE(Provide(&leg, 180, "Require: 100rel\r\nRSeq: 7\r\n").empty()) << "a retransmission";
    auto second = Provide(&leg, 183, "Require: 100rel\r\nRSeq: 8\r\n");
    ASSERT_EQ(1u, second.size());
    EXPECT_EQ("8 20 INVITE", Header(second[0], "RACK"));
    EXPECT_NE(Header(first[0], "CSeq"), Header(second[0], "CSeq"));
    // The answer to the first PRACK does not stop the resends of the second.
    Answer(&leg, first[0], 200);
    EXPECT_TRUE(leg.Prack().IsTickRunning());
    Answer(&leg, second[0], 200);
    EXPECT_FALSE(leg.Prack().IsTickRunning());
}

TEST_F(PrackFixture, UnansweredPrackGoesOutSevenTimesAndGivesUpQuietly)
{
    CCallSIP leg(32, kCallId, false, nullptr);
    Dialog(leg);
    const auto sent = Provide(&leg, 183, "Require: 100rel\r\nRSeq: 1\r\n");
    ASSERT_EQ(1u, sent.size());
    int resends = 0;
    for (int step = 0; step < 12; ++step) {
        leg.Step2s();
        for (const auto& t : Sent()) {
            EXPECT_EQ(sent[0], t);
            ++resends;
        }
    }
    EXPECT_EQ(6, resends);
    EXPECT_FALSE(leg.Prack().IsTickRunning());
    EXPECT_EQ(CSIP::kIdle, leg.GetState()) << "the give-up changes nothing";
}

TEST_F(PrackFixture, ChallengedPrackIsSentOnceMoreWithCredentials)
{
    CCallSIP leg(33, kCallId, false, nullptr);
    Dialog(leg);
    leg.SetSourceLine(CLineSIP(8, CLineSIP::kTransportUDP, "<sip:any@192.0.2.10>", "any", "bob", "secret",
                               "192.0.2.10", CLineSIP::kCatchAllAddress, -1));
    const auto sent = Provide(&leg, 183, "Require: 100rel\r\nRSeq: 3\r\n");
    ASSERT_EQ(1u, sent.size());
    const std::string challenge = "WWW-Authenticate: Digest realm=\"example.com\", nonce=\"np\"\r\n";
    Answer(&leg, sent[0], 401, challenge);
    auto again = Sent();
    ASSERT_EQ(1u, again.size());
    EXPECT_EQ("3 20 INVITE", Header(again[0], "RACK"));
    EXPECT_NE(std::string::npos, Header(again[0], "Authorization").find("username=\"bob\"")) << again[0];
    EXPECT_NE(Header(sent[0], "CSeq"), Header(again[0], "CSeq"));
    EXPECT_TRUE(leg.Prack().IsTickRunning());
    // A second challenge stops the resends and sends nothing.
    Answer(&leg, again[0], 401, challenge);
    EXPECT_TRUE(Sent().empty());
    EXPECT_FALSE(leg.Prack().IsTickRunning());
}

// A PRACK of the other side for our reliable 183 stops its resends and gets 200.
TEST_F(ByeFixture, ReceivedPrackStopsTheReliableResponse)
{
    CCallSIP* leg = InState(CSIP::kIncoming);
    ASSERT_NE(nullptr, leg);
    CMsgSIP reliable;
    leg->Arm(CCallTick::kSlotPrack, CCallTick::kIdPrack, &reliable, true, -2, 10);
    Receive(Caller("PRACK", 11, m_tag, "z9hG4bKpr1"));
    EXPECT_EQ("SIP/2.0 200 OK", StartLines(Sent()));
    EXPECT_FALSE(leg->IsSlotRunning(CCallTick::kSlotPrack));
}

}  // namespace
