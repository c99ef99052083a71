// sipp calls the server over UDP and TCP through a catch-all line, and a
// host thread answers as the layer above would: a basic call answered in
// the offer's codec order and confirmed by the ACK; a call challenged
// through the line's password and answered by sipp's own digest, with a
// wrong password refused 403 and an unanswered challenge cancelled; remote
// hold and unhold by re-INVITE; a call closed before its ACK, ended with
// BYE. tshark reads everything the server sent.
#include <gtest/gtest.h>

#include "tests/sip/server/CallSippSupport.h"

namespace {

using namespace callsipp;

class CallFromSipp : public CallSippFixture, public ::testing::WithParamInterface<TransportCase> {
protected:
    bool Tcp() const { return GetParam().sipp[0] == 't'; }
    // The listener and the catch-all line; false when the port failed.
    bool Prepare(const char* password)
    {
        if (Open(Tcp()) <= 0)
            return false;
        AddCatchAll(Tcp(), password);
        return true;
    }
    // The host answers every call and hangs up once it connected.
    void AnswerThenHangUp()
    {
        React([this](const std::string& e) {
            if (e.rfind("IncomingCall ", 0) == 0) {
                EXPECT_TRUE(Accept(CallIdOf(e)));
            } else if (e.rfind("CallConnected ", 0) == 0) {
                EXPECT_TRUE(Hangup(CallIdOf(e)));
            }
        });
    }
    std::uint32_t FirstCall()
    {
        for (const auto& e : m_target.Events())
            if (e.rfind("IncomingCall ", 0) == 0)
                return CallIdOf(e);
        return 0;
    }
};

TEST_P(CallFromSipp, BasicCallInTheOffersCodecOrder)
{
    ASSERT_TRUE(Prepare(""));
    AnswerThenHangUp();
    EXPECT_EQ(0, RunUac("uac-call-basic.xml", GetParam().sipp)) << m_uacLogs;
    EXPECT_EQ(1, m_uacSuccess) << m_uacLogs;
    const std::uint32_t id = FirstCall();
    ASSERT_NE(0u, id);
    EXPECT_EQ(1u, m_target.CountEvents("IncomingCall " + std::to_string(id) + " line 7 Alice alice agent"));
    EXPECT_EQ((std::vector<std::string>{"CallConnected"}), m_target.EventsOf(id));
    const auto answers = SentStarting("SIP/2.0 200");
    ASSERT_FALSE(answers.empty());
    // The host's list is mu-law first; the answer keeps the caller's order.
    EXPECT_NE(std::string::npos, answers[0].find("m=audio ")) << answers[0];
    EXPECT_NE(std::string::npos, answers[0].find(" RTP/AVP 8 0")) << answers[0];
    CheckWithTshark();
}

TEST_P(CallFromSipp, ChallengedThroughTheLinesPassword)
{
    ASSERT_TRUE(Prepare("secret"));
    AnswerThenHangUp();
    EXPECT_EQ(0, RunUac("uac-call-digest.xml", GetParam().sipp)) << m_uacLogs;
    EXPECT_EQ(1, m_uacSuccess) << m_uacLogs;
    const auto challenges = SentStarting("SIP/2.0 401");
    ASSERT_EQ(1u, challenges.size());
    EXPECT_EQ("SIP/2.0 401 UnAuthorized", StartLine(challenges[0]));
    EXPECT_NE(std::string::npos, Header(challenges[0], "WWW-Authenticate").find("realm=\"127.0.0.1\""));
    EXPECT_EQ((std::vector<std::string>{"CallConnected"}), m_target.EventsOf(FirstCall()));
    CheckWithTshark();
}

TEST_P(CallFromSipp, WrongPasswordIsRefused)
{
    ASSERT_TRUE(Prepare("secret"));
    AnswerThenHangUp();
    EXPECT_EQ(0, RunUac("uac-call-digest-wrong.xml", GetParam().sipp)) << m_uacLogs;
    EXPECT_EQ(1, m_uacSuccess) << m_uacLogs;
    EXPECT_EQ(1u, SentStartingOnceThere("SIP/2.0 403 Forbidden (Bad auth)").size());
    EXPECT_EQ(0u, m_target.CountEvents("IncomingCall"));
    CheckWithTshark();
}

TEST_P(CallFromSipp, UnansweredChallengeCancelsTheCall)
{
    ASSERT_TRUE(Prepare("secret"));
    EXPECT_EQ(0, RunUac("uac-call-digest-silent.xml", GetParam().sipp)) << m_uacLogs;
    EXPECT_EQ(1, m_uacSuccess) << m_uacLogs;
    // Seven steps of 2 s after the 401.
    EXPECT_TRUE(m_target.WaitForEvents("CallCancelled", 1, std::chrono::seconds(40)));
    EXPECT_EQ(0u, m_target.CountEvents("IncomingCall"));
    EXPECT_EQ(1u, SentStartingOnceThere("SIP/2.0 401").size()) << "the challenge is not resent";
    CheckWithTshark();
}

TEST_P(CallFromSipp, RemoteHoldThenUnhold)
{
    ASSERT_TRUE(Prepare(""));
    React([this](const std::string& e) {
        if (e.rfind("IncomingCall ", 0) == 0) {
            EXPECT_TRUE(Accept(CallIdOf(e)));
        } else if (e.rfind("RemoteUnHoldCall ", 0) == 0) {
            EXPECT_TRUE(Hangup(CallIdOf(e)));
        }
    });
    EXPECT_EQ(0, RunUac("uac-call-remote-hold.xml", GetParam().sipp)) << m_uacLogs;
    EXPECT_EQ(1, m_uacSuccess) << m_uacLogs;
    EXPECT_EQ((std::vector<std::string>{"CallConnected", "RemoteHoldCall", "RemoteUnHoldCall"}),
              m_target.EventsOf(FirstCall()));
    CheckWithTshark();
}

TEST_P(CallFromSipp, ClosedBeforeTheAckEndsWithBye)
{
    ASSERT_TRUE(Prepare(""));
    React([this](const std::string& e) {
        if (e.rfind("IncomingCall ", 0) == 0) {
            EXPECT_TRUE(Accept(CallIdOf(e)));
            EXPECT_TRUE(Hangup(CallIdOf(e)));
        }
    });
    EXPECT_EQ(0, RunUac("uac-call-close-before-ack.xml", GetParam().sipp)) << m_uacLogs;
    EXPECT_EQ(1, m_uacSuccess) << m_uacLogs;
    EXPECT_EQ((std::vector<std::string>{}), m_target.EventsOf(FirstCall())) << "no connected event";
    EXPECT_EQ(1u, m_target.CountEvents("CallClosed " + std::to_string(FirstCall())));
    EXPECT_EQ(1u, SentStartingOnceThere("BYE ").size());
    CheckWithTshark();
}

INSTANTIATE_TEST_SUITE_P(Sipp, CallFromSipp, ::testing::ValuesIn(kTransports),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
