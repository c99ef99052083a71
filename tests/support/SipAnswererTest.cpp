// The test answerer as a UAS over UDP: its 200 to an INVITE goes again after
// T1, at doubling intervals of at most T2, until the ACK comes or 64*T1 have
// passed; over a reliable transport nothing is kept.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "runtime/CQuorThreadArena.h"
#include "tests/support/SipAnswerer.h"

namespace {

using quortest::Answerer;
using std::chrono::milliseconds;

// A request as the caller would send it. The branch is made from callId and method, so building
// the same INVITE twice gives identical text, as a retransmission has. An empty toTag leaves the
// tag parameter out.
std::string Request(const char* method, int cseq, const char* callId, const char* toTag = "")
{
    std::string text = std::string(method) + " sip:service@127.0.0.1:5060 SIP/2.0\r\n";
    text += "Via: SIP/2.0/UDP 127.0.0.1:5062;branch=z9hG4bK-" + std::string(callId) + "-" + method + "\r\n";
    text += "From: sipp <sip:sipp@127.0.0.1:5062>;tag=caller\r\n";
    text += "To: service <sip:service@127.0.0.1:5060>" + std::string(*toTag ? ";tag=" : "") + toTag + "\r\n";
    text += "Call-ID: " + std::string(callId) + "\r\n";
    text += "CSeq: " + std::to_string(cseq) + " " + method + "\r\n";
    text += "Contact: sip:sipp@127.0.0.1:5062\r\nMax-Forwards: 70\r\n";
    if (std::string(method) == "INVITE") {
        const std::string sdp = "v=0\r\no=user1 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                "m=audio 6000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
        // The length is taken from the body itself, so the SDP can be edited without breaking the
        // message.
        text += "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    } else {
        text += "Content-Length: 0\r\n\r\n";
    }
    return text;
}

// Runs the answerer on a clock that moves only when a test changes elapsed, so 40 seconds of
// retransmissions take no real waiting. The resend callback given by Invite collects texts in
// resent, which is how ResendTimes notices that something was sent.
class AnswererResend : public ::testing::Test {
protected:
    AnswererResend() { answerer.now = [this] { return start + elapsed; }; }

    // The INVITE of callId answered over UDP; the texts sent at once.
    std::vector<std::string> Invite(const char* callId)
    {
        std::vector<std::string> out;
        answerer.Answer(CQuorString(Request("INVITE", 1, callId).c_str()), "127.0.0.1", 5062, 0, out,
                        [this](const std::string& text) { resent.push_back(text); });
        return out;
    }
    void Send(const std::string& request)
    {
        std::vector<std::string> out;
        answerer.Answer(CQuorString(request.c_str()), "127.0.0.1", 5062, 0, out);
    }
    // The moments, from the INVITE on, at which ResendDue sent something
    // while the clock went up in steps of 10 ms until until.
    std::vector<long> ResendTimes(milliseconds until)
    {
        std::vector<long> at;
        // elapsed is left one step past until, so a later call goes on from there: after a run to
        // 600 the next one starts at 610.
        for (; elapsed <= until; elapsed += milliseconds(10)) {
            const std::size_t before = resent.size();
            answerer.ResendDue();
            // Two calls resent in the same step count as one moment, though resent grows by two.
            if (resent.size() > before)
                at.push_back(static_cast<long>(elapsed.count()));
        }
        return at;
    }

    // Declared before answerer, so it is there when the answerer is built and outlives it.
    CQuorScopedArena arena;
    Answerer answerer;
    Answerer::Clock::time_point start = Answerer::Clock::now();
    milliseconds elapsed{0};
    std::vector<std::string> resent;
};

TEST_F(AnswererResend, TwoHundredGoesAgainUntilSixtyFourT1)
{
    const std::vector<std::string> sent = Invite("resend-1");
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(sent[1].rfind("SIP/2.0 200", 0), 0u) << sent[1];
    EXPECT_EQ(answerer.NextResend(), start + milliseconds(500));
    // T1, 2*T1, 4*T1, then T2 apart; nothing at or after 64*T1.
    const std::vector<long> expected = {500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500};
    // After 31500 the next sending would be due at 35500, but the kept 200 is dropped at 32000 (64
    // * 500), so the steps from there to 40000 send nothing.
    EXPECT_EQ(ResendTimes(milliseconds(40000)), expected);
    for (const std::string& text : resent)
        EXPECT_EQ(text, sent[1]);
    EXPECT_EQ(answerer.resent.load(), static_cast<int>(expected.size()));
    EXPECT_EQ(answerer.NextResend(), Answerer::Clock::time_point::max());
}

// Both calls fall due at 500, which gives one moment but two texts. After the ACK for resend-b,
// the text at 1500 (500 plus the doubled interval of 1000) must be the 200 of resend-a.
TEST_F(AnswererResend, AckStopsOnlyItsCall)
{
    const std::vector<std::string> first = Invite("resend-a");
    Invite("resend-b");
    EXPECT_EQ(ResendTimes(milliseconds(600)), std::vector<long>{500});
    ASSERT_EQ(resent.size(), 2u);
    // The tag need not be the one the 200 carried, because the answerer finds the kept 200 by
    // Call-ID alone.
    Send(Request("ACK", 1, "resend-b", "any"));
    resent.clear();
    EXPECT_EQ(ResendTimes(milliseconds(1600)), std::vector<long>{1500});
    ASSERT_EQ(resent.size(), 1u);
    EXPECT_EQ(resent[0], first[1]);
    EXPECT_EQ(answerer.acks.load(), 1);
}

// The second INVITE at 400 gets the 200 without another 180. The answerer returns before it
// touches the kept entry, so the first resend stays at 500 and does not move to 900.
TEST_F(AnswererResend, RetransmittedInviteKeepsTheSchedule)
{
    Invite("resend-r");
    elapsed = milliseconds(400);
    const std::vector<std::string> again = Invite("resend-r");
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].rfind("SIP/2.0 200", 0), 0u);
    EXPECT_EQ(answerer.NextResend(), start + milliseconds(500));
}

TEST_F(AnswererResend, NothingKeptWithoutResend)
{
    std::vector<std::string> out;
    // Without a resend argument the function is empty and tests as false, so the 180 and 200 go
    // out but no entry is stored.
    answerer.Answer(CQuorString(Request("INVITE", 1, "reliable").c_str()), "127.0.0.1", 5062, 1, out);
    EXPECT_EQ(out.size(), 2u);
    EXPECT_EQ(answerer.NextResend(), Answerer::Clock::time_point::max());
    // Runs the clock past 500, where a kept 200 would have been sent.
    EXPECT_TRUE(ResendTimes(milliseconds(1000)).empty());
}

}  // namespace
