// The REFER transaction of a call leg and the server's transfer
// operations: our REFER with its answers, challenge and time-out, the
// sipfrag NOTIFYs that follow it, a REFER of the other side reported and
// answered, its retransmissions, and the consult transfer's Replaces in
// both directions. The server object runs on the test's thread as the
// legs' transport; the timers are stepped by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sip/server/CCallSIP.h"
#include "tests/sip/server/LegFixture.h"

namespace {

using legtest::AnswerTo;
using legtest::Header;
using legtest::StartLine;
using legtest::StartLines;

// Tests drive a leg through LegFixture: InState creates one, Receive feeds it a message and Sent
// takes what it has sent since the last call. m_id, m_tag and m_callId describe the leg created
// last, so a test with two legs must save the first one's values before creating the second.
class TransferFixture : public legtest::LegFixture {
protected:
    // A confirmed incoming leg and the REFER the server sent on it.
    std::string OurBlindRefer(const char* target = "7878")
    {
        CCallSIP* leg = InState(CSIP::kConfirmed);
        EXPECT_NE(nullptr, leg);
        // An ASSERT macro returns without a value and cannot stand in a function returning a
        // string. The null leg is therefore recorded by EXPECT and left here by hand.
        if (!leg)
            return "";
        EXPECT_TRUE(m_server.SendReqTransferCallBlind(leg->GetId(), target));
        // Taking the REFER out here leaves the outbox empty, so the next Sent() of a test shows
        // only what came after it.
        const auto sent = Sent();
        EXPECT_EQ(1u, sent.size());
        return sent.empty() ? "" : sent[0];
    }
    // A NOTIFY of the transfer's progress with that body.
    std::string Notify(int cseq, const std::string& body)
    {
        // The branch follows from the CSeq: 20 gives z9hG4bKn20. Two calls with the same arguments
        // thus build the same message, which is how a retransmission is made. The subscription
        // stays "active" even under a final status, so a test's outcome has to come from the body.
        return Caller("NOTIFY", cseq, m_tag, ("z9hG4bKn" + std::to_string(cseq)).c_str(),
                      "Event: refer\r\nSubscription-State: active;expires=60\r\n"
                      "Content-Type: message/sipfrag;version=2.0\r\n",
                      body);
    }
    // A REFER of the caller with the given Refer-To (none when empty).
    std::string Refer(int cseq, const std::string& referTo)
    {
        // An empty referTo leaves the whole header out instead of sending it blank. CSeq 30 gives
        // the branch z9hG4bKr30; the "r" keeps it apart from the branch of a NOTIFY with the same
        // number.
        return Caller("REFER", cseq, m_tag, ("z9hG4bKr" + std::to_string(cseq)).c_str(),
                      (referTo.empty() ? std::string() : "Refer-To: " + referTo + "\r\n") +
                          "Referred-By: \"Alice\" <sip:alice@example.com>\r\n");
    }
};

// --- our REFER

// The REFER goes to the caller; the bare number is addressed at us, where
// the caller's INVITE reached us, so the caller does not call itself.
TEST_F(TransferFixture, BlindReferNamesTheNumberAtOurAddress)
{
    const std::string refer = OurBlindRefer();
    EXPECT_EQ("REFER sip:alice@198.51.100.7:5062 SIP/2.0", StartLine(refer));
    EXPECT_EQ("<sip:7878@192.0.2.10:5060>", Header(refer, "Refer-To"));
    EXPECT_NE(std::string::npos, Header(refer, "Referred-By").find("sip:agent@"));
    // Sending alone reports nothing; events start with the answer.
    EXPECT_TRUE(m_events.events.empty());
}

// Each row gets its own leg and REFER. The whole event list is compared, which relies on a new leg
// starting with an empty one.
TEST_F(TransferFixture, AnswersToOurRefer)
{
    struct Case {
        int status;
        const char* reason;
        std::vector<std::string> events;          // %ID% stands for the call id
    };
    // 200 and 202 both count as acceptance, 100 leaves the transfer open, and a failure passes the
    // status and reason phrase on in its event.
    const Case cases[] = {
        {100, "Trying", {}},
        {202, "Accepted", {"transfer-accepted %ID%"}},
        {200, "OK", {"transfer-accepted %ID%"}},
        {603, "Declined", {"transfer-failed %ID% 603 Declined"}},
        {481, "Call Does Not Exist", {"transfer-failed %ID% 481 Call Does Not Exist"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const std::string refer = OurBlindRefer();
        Receive(AnswerTo(refer, c.status, c.reason));
        std::vector<std::string> expected;
        // The copy is taken by value because replace() edits it. Each listed event must hold %ID%:
        // without it find() gives npos and replace() throws.
        for (std::string e : c.events)
            expected.push_back(e.replace(e.find("%ID%"), 4, m_id));
        EXPECT_EQ(expected, m_events.events);
        CCallSIP* leg = Leg();
        ASSERT_NE(nullptr, leg);
        // A final answer ends the resends; a provisional one does not.
        EXPECT_EQ(c.status < 200, leg->IsSlotRunning(0));
        // An answer to an earlier REFER changes nothing.
        m_events.events.clear();
        // After a final answer the transaction is over, so this 486 is ignored. In the 100 row it
        // is the first final answer, and the one event expected there is its failure.
        Receive(AnswerTo(refer, 486, "Busy Here"));
        EXPECT_EQ(c.status < 200 ? 1u : 0u, m_events.events.size());
    }
}

// Six steps each resend the REFER, and the seventh gives up instead of sending.
TEST_F(TransferFixture, UnansweredReferTimesOutAtTheSeventhStep)
{
    const std::string refer = OurBlindRefer();
    CCallSIP* leg = Leg();
    ASSERT_NE(nullptr, leg);
    for (int step = 0; step < 6; ++step) {
        leg->Step2s();
        const auto sent = Sent();
        ASSERT_EQ(1u, sent.size()) << "step " << step;
        // An unchanged CSeq shows a resend of the same request, not a new transaction.
        EXPECT_EQ(Header(refer, "CSeq"), Header(sent[0], "CSeq"));
        EXPECT_TRUE(m_events.events.empty());
    }
    // The time-out takes the place of a seventh resend: nothing is sent and one event ends the
    // transfer.
    leg->Step2s();
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(std::vector<std::string>{"transfer-timeout " + m_id}, m_events.events);
    EXPECT_TRUE(StepOut(leg).empty());
}

// A digest challenge is answered by a new REFER with credentials, once per transfer. The layer
// above hears nothing of the first challenge.
TEST_F(TransferFixture, OneChallengeIsAnsweredASecondOneFailsTheTransfer)
{
    const std::string refer = OurBlindRefer();
    Receive(AnswerTo(refer, 407, "Proxy Authentication Required",
                     "Proxy-Authenticate: Digest realm=\"example.com\", nonce=\"n1\"\r\n"));
    auto sent = Sent();
    ASSERT_EQ(1u, sent.size());
    const std::string again = sent[0];
    EXPECT_EQ("REFER sip:alice@198.51.100.7:5062 SIP/2.0", StartLine(again));
    EXPECT_EQ(Header(refer, "Refer-To"), Header(again, "Refer-To")) << "the target is kept";
    EXPECT_NE(std::string::npos, Header(again, "Proxy-Authorization").find("nonce=\"n1\""));
    // The REFER with credentials is a new transaction and needs a CSeq of its own; with the old
    // number it would look like a resend.
    EXPECT_NE(Header(refer, "CSeq"), Header(again, "CSeq"));
    EXPECT_TRUE(m_events.events.empty());

    // The fresh nonce n2 could be answered like n1, but the one retry is spent. This limit keeps a
    // peer that challenges every request from causing an endless exchange.
    Receive(AnswerTo(again, 407, "Proxy Authentication Required",
                     "Proxy-Authenticate: Digest realm=\"example.com\", nonce=\"n2\"\r\n"));
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(std::vector<std::string>{"transfer-failed " + m_id + " 407 Proxy Authentication Required"},
              m_events.events);
}

TEST_F(TransferFixture, AChallengeThatCannotBeAnsweredFailsTheTransfer)
{
    const std::string refer = OurBlindRefer();
    // Basic offers no digest to compute, so no second REFER leaves and the 401 itself is reported
    // as the failure.
    Receive(AnswerTo(refer, 401, "Unauthorized", "WWW-Authenticate: Basic realm=\"x\"\r\n"));
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(std::vector<std::string>{"transfer-failed " + m_id + " 401 Unauthorized"}, m_events.events);
}

// --- the sipfrag NOTIFYs of our REFER

TEST_F(TransferFixture, SipfragProgress)
{
    struct Case {
        const char* body;
        const char* sentAfterOk;                 // what follows our 200 to the NOTIFY
        std::vector<std::string> events;
    };
    // Only a well-formed status line counts. 1xx is progress and does nothing, 2xx hangs up our
    // leg with a BYE, and the 486 and 603 rows report failure while the leg stays. 700, a broken
    // version, a non-digit in the code, a missing reason part and an empty body are answered with
    // 200 and otherwise ignored.
    const Case cases[] = {
        {"SIP/2.0 100 Trying", "", {}},
        {"SIP/2.0 180 Ringing\r\n", "", {}},
        {"SIP/2.0 200 OK\r\n", "BYE", {"hangup %ID%"}},
        {"SIP/2.0 202 Accepted", "BYE", {"hangup %ID%"}},
        {"SIP/2.0 486 Busy Here\r\nContent-Length: 0\r\n", "", {"transfer-failed %ID% 486 Busy Here"}},
        {"SIP/2.0 603 Declined", "", {"transfer-failed %ID% 603 Declined"}},
        {"SIP/2.0 700 Odd", "", {}},
        {"SIP/2.0x", "", {}},
        {"SIP/2.0 200", "", {}},
        {"SIP/2.0 2x0 OK", "", {}},
        {"", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // Each row needs a fresh leg, as a 2xx row ends its own and CSeq 20 is used again. The
        // REFER is left unanswered on purpose: the NOTIFY is acted on without a 202 before it.
        OurBlindRefer();
        Receive(Notify(20, c.body));
        const auto sent = Sent();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ("SIP/2.0 200 OK", StartLine(sent[0])) << "the NOTIFY is answered first";
        EXPECT_EQ("20 NOTIFY", Header(sent[0], "CSeq"));
        std::string after;
        // Joins the first word of each message behind the 200. One BYE gives "BYE", while two
        // would give "BYE | BYE" and fail the row.
        for (std::size_t i = 1; i < sent.size(); ++i)
            after += (after.empty() ? "" : " | ") + StartLine(sent[i]).substr(0, StartLine(sent[i]).find(' '));
        EXPECT_EQ(c.sentAfterOk, after);
        std::vector<std::string> expected;
        for (std::string e : c.events)
            expected.push_back(e.replace(e.find("%ID%"), 4, m_id));
        EXPECT_EQ(expected, m_events.events);
    }
}

// The 2xx sipfrag makes the server send the BYE itself; the repeated NOTIFY and the later Hangup()
// must not produce another.
TEST_F(TransferFixture, ASuccessfulTransferEndsTheLegOnce)
{
    OurBlindRefer();
    Receive(Notify(20, "SIP/2.0 200 OK"));
    auto sent = Sent();
    ASSERT_EQ(2u, sent.size());
    const std::string bye = sent[1];
    EXPECT_EQ("BYE", StartLine(bye).substr(0, 3));
    // The final NOTIFY again (its 200 was lost): answered, nothing more.
    Receive(Notify(20, "SIP/2.0 200 OK"));
    EXPECT_EQ("SIP/2.0 200 OK", StartLines(Sent()));
    EXPECT_EQ(1, m_events.Count("hangup " + m_id));
    // The layer above closes the leg after the hang-up: no second BYE.
    CCallSIP* leg = Leg();
    ASSERT_NE(nullptr, leg);
    // Hangup() returns false because the BYE is already on its way.
    EXPECT_FALSE(leg->Hangup());
    EXPECT_TRUE(Sent().empty());
    // The answer to the BYE closes and removes the leg, so the leg pointer is not used past this
    // line.
    Receive(AnswerTo(bye, 200, "OK"));
    EXPECT_EQ((std::vector<std::string>{"hangup " + m_id, "closed " + m_id, "removed " + m_id}),
              m_events.events);
}

// --- their REFER

TEST_F(TransferFixture, BlindReferIsReportedAndAcceptedWith202AndTheFinalNotify)
{
    CCallSIP* leg = InState(CSIP::kConfirmed);
    ASSERT_NE(nullptr, leg);
    // Kept in a variable so the identical text can be received again below as a retransmission.
    const std::string refer = Refer(30, "<sip:carol@example.com>");
    Receive(refer);
    EXPECT_TRUE(Sent().empty()) << "the layer above answers";
    EXPECT_EQ(std::vector<std::string>{"transfer-blind " + m_id + " alice carol <sip:carol@example.com>"},
              m_events.events);
    // Waiting is the state in which the transfer can be accepted or rejected; the event above
    // tells the layer above to decide.
    EXPECT_EQ(CObjREFER::kWaiting, leg->Refer().GetIncomingState());

    ASSERT_TRUE(m_server.AcceptTransferCall(leg->GetId()));
    auto sent = Sent();
    // The order matters: the 202 accepts the REFER first, then the NOTIFY reports on it.
    ASSERT_EQ("SIP/2.0 202 Accepted | NOTIFY sip:alice@198.51.100.7:5062 SIP/2.0", StartLines(sent));
    EXPECT_EQ("30 REFER", Header(sent[0], "CSeq"));
    // The id is the CSeq number of the REFER, 30 here, and ties the NOTIFY to that one request.
    EXPECT_EQ("refer;id=30", Header(sent[1], "Event"));
    // The writer spells the name "Subscription-state".
    EXPECT_EQ("terminated;reason=noresource", Header(sent[1], "Subscription-state"));
    EXPECT_EQ("message/sipfrag; version=2.0", Header(sent[1], "Content-Type"));
    EXPECT_EQ("SIP/2.0 200 OK", sent[1].substr(sent[1].find("\r\n\r\n") + 4));

    // The NOTIFY is resent until its answer.
    leg->Step2s();
    sent = Sent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("NOTIFY", StartLine(sent[0]).substr(0, 6));
    Receive(AnswerTo(sent[0], 200, "OK"));
    // Slot 1 times the NOTIFY, while slot 0 times our own REFER; its answer stops the resends.
    EXPECT_FALSE(leg->IsSlotRunning(1));
    leg->Step2s();
    EXPECT_TRUE(Sent().empty());

    // A retransmitted REFER gets the 202 and the NOTIFY again, no new event.
    Receive(refer);
    // Both messages are repeated although the NOTIFY was already answered, since a repeated REFER
    // suggests the 202 was lost.
    EXPECT_EQ("SIP/2.0 202 Accepted | NOTIFY sip:alice@198.51.100.7:5062 SIP/2.0", StartLines(Sent()));
    EXPECT_EQ(1u, m_events.events.size());
    // Accepting twice fails.
    EXPECT_FALSE(m_server.AcceptTransferCall(leg->GetId()));
    EXPECT_EQ(256, m_server.GetQuorErrorCode());
    EXPECT_TRUE(Sent().empty());
}

TEST_F(TransferFixture, RejectedReferGets403AgainOnItsRetransmission)
{
    CCallSIP* leg = InState(CSIP::kConfirmed);
    ASSERT_NE(nullptr, leg);
    EXPECT_FALSE(m_server.RejectTransferCall(leg->GetId())) << "no REFER waits";
    // With no REFER waiting, rejecting sets 253 and accepting sets 256. The same codes return
    // below once the REFER has been decided.
    EXPECT_EQ(253, m_server.GetQuorErrorCode());
    EXPECT_FALSE(m_server.AcceptTransferCall(leg->GetId()));
    EXPECT_EQ(256, m_server.GetQuorErrorCode());

    // The target is given without angle brackets here, and it is accepted as well.
    const std::string refer = Refer(31, "sip:carol@example.com");
    Receive(refer);
    ASSERT_TRUE(m_server.RejectTransferCall(leg->GetId()));
    EXPECT_EQ("SIP/2.0 403 Forbidden", StartLines(Sent()));
    Receive(refer);
    EXPECT_EQ("SIP/2.0 403 Forbidden", StartLines(Sent()));
    EXPECT_FALSE(m_server.RejectTransferCall(leg->GetId()));
    EXPECT_EQ(253, m_server.GetQuorErrorCode());
    EXPECT_FALSE(m_server.AcceptTransferCall(leg->GetId()));
    EXPECT_EQ(256, m_server.GetQuorErrorCode());
    EXPECT_EQ(1u, m_events.events.size());

    // A REFER waiting unanswered: its retransmission changes nothing.
    Receive(Refer(32, "sip:dave@example.com"));
    Receive(Refer(32, "sip:dave@example.com"));
    EXPECT_TRUE(Sent().empty());
    // CSeq 32 is a new REFER after the rejected 31, so there is one event for each, and none for
    // the repeat.
    EXPECT_EQ(2u, m_events.events.size());
}

TEST_F(TransferFixture, ReferWithoutAUsableTargetGets400AndNoEvent)
{
    CCallSIP* leg = InState(CSIP::kConfirmed);
    ASSERT_NE(nullptr, leg);
    // The empty string sends no Refer-To at all; the other two send one that names no target. All
    // three share CSeq 40 and its branch, and each still gets its own 400.
    for (const char* referTo : {"", "not a uri", "<>"}) {
        SCOPED_TRACE(referTo);
        Receive(Refer(40, referTo));
        EXPECT_EQ("SIP/2.0 400 Bad Request", StartLines(Sent()));
        EXPECT_TRUE(m_events.events.empty());
        EXPECT_EQ(CObjREFER::kNone, leg->Refer().GetIncomingState());
    }
}

// --- attended transfer

TEST_F(TransferFixture, ConsultReferCarriesTheOtherDialogsCallIdAndTags)
{
    CCallSIP* b = InState(CSIP::kConfirmed);
    ASSERT_NE(nullptr, b);
    // Saved now, because the next InState overwrites m_callId and m_tag with those of leg a.
    const std::string bCallId = m_callId, bLocal = m_tag;
    const std::uint32_t bId = b->GetId();
    CCallSIP* a = InState(CSIP::kConfirmed);
    ASSERT_NE(nullptr, a);
    ASSERT_TRUE(m_server.SendReqTransferCallConsult(a->GetId(), bId));
    const auto sent = Sent();
    ASSERT_EQ(1u, sent.size());
    // B's remote party without its tag, the Replaces as a header of its URI.
    EXPECT_EQ("\"Alice\" <sip:alice@example.com?Replaces=" + bCallId + "%3Bto-tag%3Da1%3Bfrom-tag%3D" + bLocal + ">",
              Header(sent[0], "Refer-To"));
    EXPECT_EQ("REFER sip:alice@198.51.100.7:5062 SIP/2.0", StartLine(sent[0]));
}

// An id without a leg gives 222 and a leg that is not confirmed gives 244. Both legs of a consult
// transfer are checked, and a refused operation sends nothing.
TEST_F(TransferFixture, TransferOperationsCheckTheirLegs)
{
    EXPECT_FALSE(m_server.SendReqTransferCallBlind(4711, "7878"));
    EXPECT_EQ(222, m_server.GetQuorErrorCode());
    CCallSIP* ringing = InState(CSIP::kIncoming);
    ASSERT_NE(nullptr, ringing);
    const std::uint32_t ringingId = ringing->GetId();
    EXPECT_FALSE(m_server.SendReqTransferCallBlind(ringingId, "7878"));
    EXPECT_EQ(244, m_server.GetQuorErrorCode());
    CCallSIP* up = InState(CSIP::kConfirmed);
    ASSERT_NE(nullptr, up);
    EXPECT_FALSE(m_server.SendReqTransferCallConsult(up->GetId(), 4711));
    EXPECT_EQ(222, m_server.GetQuorErrorCode());
    EXPECT_FALSE(m_server.SendReqTransferCallConsult(4711, up->GetId()));
    EXPECT_EQ(222, m_server.GetQuorErrorCode());
    EXPECT_FALSE(m_server.SendReqTransferCallConsult(up->GetId(), ringingId));
    EXPECT_EQ(244, m_server.GetQuorErrorCode());
    // The leg is looked up before its REFER state: an unknown id gives 222, not the 256 of a leg
    // without a waiting REFER.
    EXPECT_FALSE(m_server.AcceptTransferCall(4711));
    EXPECT_EQ(222, m_server.GetQuorErrorCode());
    EXPECT_FALSE(m_server.RejectTransferCall(4711));
    EXPECT_EQ(222, m_server.GetQuorErrorCode());
    EXPECT_TRUE(Sent().empty());
}

TEST_F(TransferFixture, ReplacesNamesALegOnlyWhenCallIdAndBothTagsMatch)
{
    CCallSIP* b = InState(CSIP::kConfirmed);
    ASSERT_NE(nullptr, b);
    const std::string bCallId = m_callId, bLocal = m_tag, bId = m_id;
    CCallSIP* a = InState(CSIP::kConfirmed);
    ASSERT_NE(nullptr, a);
    struct Case {
        std::string replaces;
        std::string replaced;
    };
    // Here we receive the Replaces, so the to-tag must be our tag and the from-tag the caller's
    // a1, the reverse of what we send. The order of the two is free. Swapped tags, a wrong or
    // missing from-tag and an unknown Call-ID each give -1.
    const Case cases[] = {
        {bCallId + "%3Bto-tag%3D" + bLocal + "%3Bfrom-tag%3Da1", bId},
        {bCallId + "%3Bfrom-tag%3Da1%3Bto-tag%3D" + bLocal, bId},
        {bCallId + "%3Bto-tag%3Da1%3Bfrom-tag%3D" + bLocal, "-1"},
        {bCallId + "%3Bto-tag%3D" + bLocal + "%3Bfrom-tag%3Dzz", "-1"},
        {bCallId + "%3Bto-tag%3D" + bLocal, "-1"},
        {"unknown%40host%3Bto-tag%3D" + bLocal + "%3Bfrom-tag%3Da1", "-1"},
    };
    int cseq = 50;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.replaces);
        m_events.events.clear();
        // The CSeq runs from 51 to 56, so each row is a new REFER; a repeated number would pass
        // for a retransmission and raise no event.
        Receive(Refer(++cseq, "<sip:bob@example.com?Replaces=" + c.replaces + ">"));
        // The event names the leg that got the REFER, then the leg to be replaced. Without a match
        // it is still reported, with -1 in that place.
        EXPECT_EQ(std::vector<std::string>{"transfer-consult " + m_id + " " + c.replaced}, m_events.events);
    }
}

} // namespace
