// The server dials a sipp through a line over UDP and TCP, a host thread
// driving the leg as the layer above would: a 200 acknowledged on a new
// branch, a 486 acknowledged on the INVITE's branch, a 302 passing its
// Contact, a 401 answered with credentials sipp verifies, an unanswered
// INVITE cancelled at its deadline, and hold answered and unanswered.
// tshark reads everything the server sent.
#include <gtest/gtest.h>

#include "tests/sip/server/CallSippSupport.h"

namespace {

using namespace callsipp;

class CallToSipp : public CallSippFixture, public ::testing::WithParamInterface<TransportCase> {
protected:
    bool Tcp() const { return GetParam().sipp[0] == 't'; }
    // sipp up with the scenario, the server's listener and the line to it.
    bool Prepare(const char* scenario)
    {
        if (Open(Tcp()) <= 0)
            return false;
        const int sippPort = quortest::FreeLoopbackPort(Tcp());
        if (!StartUas(scenario, GetParam().sipp, sippPort))
            return false;
        AddLine(Tcp(), sippPort);
        return !HasFailure();
    }
    void HangUpOn(const char* event)
    {
        const std::string prefix = std::string(event) + " ";
        React([this, prefix](const std::string& e) {
            if (e.rfind(prefix, 0) == 0) {
                EXPECT_TRUE(Hangup(CallIdOf(e)));
            }
        });
    }
    // The INVITEs the server sent.
    std::vector<std::string> Invites() { return SentStarting("INVITE "); }
};

TEST_P(CallToSipp, AnsweredCallIsAcknowledgedOnANewBranch)
{
    ASSERT_TRUE(Prepare("uas-call-answer.xml")) << UasLogs();
    HangUpOn("DialCallConnected");
    const std::uint32_t id = Dial("bob");
    ASSERT_NE(0u, id);
    EXPECT_EQ(0, WaitUas()) << UasLogs();
    EXPECT_EQ(ExpectedEvents(id, {"CallConnecting 100", "CallConnecting 180", "DialCallConnected"}),
              m_target.EventsOf(id));
    const auto invites = Invites();
    const auto acks = SentStartingOnceThere("ACK ");
    ASSERT_FALSE(invites.empty());
    ASSERT_EQ(1u, acks.size());
    EXPECT_NE(BranchOf(invites[0]), BranchOf(acks[0]));
    EXPECT_EQ("<sip:bob@127.0.0.1>;tag=", Header(acks[0], "To").substr(0, 24));
    // Through the line: request URI at the server's host and port with its
    // transport, From at the line's domain.
    EXPECT_EQ(0u, StartLine(invites[0]).find("INVITE sip:bob@127.0.0.1:")) << invites[0];
    EXPECT_NE(std::string::npos, StartLine(invites[0]).find(Tcp() ? ";transport=tcp" : ";transport=udp"));
    EXPECT_NE(std::string::npos, Header(invites[0], "From").find("sip:agent@127.0.0.1")) << invites[0];
    CheckWithTshark();
}

// A phone that sends each provisional twice, as one answering copies of our
// INVITE does: every copy received is an event, and the expected list
// written with one per status grows to match what came in.
TEST_P(CallToSipp, RepeatedProvisionalsEachRaiseAnEvent)
{
    ASSERT_TRUE(Prepare("uas-call-provisionals-twice.xml")) << UasLogs();
    HangUpOn("DialCallConnected");
    const std::uint32_t id = Dial("bob");
    ASSERT_NE(0u, id);
    EXPECT_EQ(0, WaitUas()) << UasLogs();
    const auto expected = ExpectedEvents(id, {"CallConnecting 100", "CallConnecting 180", "DialCallConnected"});
    EXPECT_EQ((std::vector<std::string>{"CallConnecting 100", "CallConnecting 100", "CallConnecting 180",
                                        "CallConnecting 180", "DialCallConnected"}),
              expected);
    EXPECT_EQ(expected, m_target.EventsOf(id));
}

TEST_P(CallToSipp, BusyIsAcknowledgedOnTheInvitesBranch)
{
    ASSERT_TRUE(Prepare("uas-call-busy.xml")) << UasLogs();
    const std::uint32_t id = Dial("bob");
    ASSERT_NE(0u, id);
    EXPECT_EQ(0, WaitUas()) << UasLogs();
    ASSERT_TRUE(m_target.WaitForEvents("CallFailed"));
    EXPECT_EQ(ExpectedEvents(id, {"CallConnecting 100", "CallFailed 486 Busy Here|"}), m_target.EventsOf(id));
    const auto invites = Invites();
    const auto acks = SentStartingOnceThere("ACK ");
    ASSERT_FALSE(invites.empty());
    ASSERT_EQ(1u, acks.size());
    EXPECT_EQ(BranchOf(invites[0]), BranchOf(acks[0]));
    CheckWithTshark();
}

TEST_P(CallToSipp, RedirectPassesItsContact)
{
    ASSERT_TRUE(Prepare("uas-call-redirect.xml")) << UasLogs();
    const std::uint32_t id = Dial("bob");
    ASSERT_NE(0u, id);
    EXPECT_EQ(0, WaitUas()) << UasLogs();
    ASSERT_TRUE(m_target.WaitForEvents("CallFailed"));
    EXPECT_EQ((std::vector<std::string>{"CallFailed 302 Moved Temporarily|<sip:carol@127.0.0.1:5999>"}),
              m_target.EventsOf(id));
    EXPECT_EQ(1u, SentStartingOnceThere("ACK ").size());
    CheckWithTshark();
}

TEST_P(CallToSipp, ChallengeAnsweredWithTheLinesCredentials)
{
    ASSERT_TRUE(Prepare("uas-call-challenge.xml")) << UasLogs();
    HangUpOn("DialCallConnected");
    const std::uint32_t id = Dial("bob");
    ASSERT_NE(0u, id);
    EXPECT_EQ(0, WaitUas()) << UasLogs();
    EXPECT_EQ((std::vector<std::string>{"DialCallConnected"}), m_target.EventsOf(id))
        << "sipp verified the credentials";
    const auto invites = Invites();
    ASSERT_EQ(2u, invites.size());
    EXPECT_NE(std::string::npos, Header(invites[1], "Authorization").find("username=\"alice\"")) << invites[1];
    EXPECT_EQ(std::stoi(Header(invites[0], "CSeq")) + 1, std::stoi(Header(invites[1], "CSeq")));
    EXPECT_NE(BranchOf(invites[0]), BranchOf(invites[1]));
    CheckWithTshark();
}

TEST_P(CallToSipp, UnansweredInviteIsCancelledAtItsDeadline)
{
    // Over UDP our CANCEL is repeated from its slot until its 200 arrives;
    // over TCP it goes out once (sipp would abort its call on a copy).
    ASSERT_TRUE(Prepare("uas-call-silent.xml")) << UasLogs();
    // The low half of the timeout word: a 3 s dialog deadline.
    const std::uint32_t id = Dial("bob", 3);
    ASSERT_NE(0u, id);
    EXPECT_EQ(0, WaitUas()) << UasLogs();
    ASSERT_TRUE(m_target.WaitForEvents("DialCallTimeout"));
    EXPECT_EQ(ExpectedEvents(id, {"CallConnecting 100", "DialCallTimeout"}), m_target.EventsOf(id));
    const auto invites = Invites();
    const auto cancels = SentStarting("CANCEL ");
    ASSERT_FALSE(invites.empty());
    ASSERT_FALSE(cancels.empty());
    if (Tcp()) {
        EXPECT_EQ(1u, cancels.size());
    }
    EXPECT_EQ(BranchOf(invites[0]), BranchOf(cancels[0]));
    // The 487 is acknowledged, on the INVITE's branch.
    const auto acks = SentStartingOnceThere("ACK ");
    ASSERT_EQ(1u, acks.size());
    EXPECT_EQ(BranchOf(invites[0]), BranchOf(acks[0]));
    CheckWithTshark();
}

TEST_P(CallToSipp, HoldAnswered)
{
    ASSERT_TRUE(Prepare("uas-call-hold.xml")) << UasLogs();
    React([this](const std::string& e) {
        if (e.rfind("DialCallConnected ", 0) == 0) {
            EXPECT_TRUE(Hold(CallIdOf(e)));
        } else if (e.rfind("HoldCallSuccess ", 0) == 0) {
            EXPECT_TRUE(Hangup(CallIdOf(e)));
        }
    });
    const std::uint32_t id = Dial("bob");
    ASSERT_NE(0u, id);
    EXPECT_EQ(0, WaitUas()) << UasLogs();
    EXPECT_EQ(ExpectedEvents(id, {"CallConnecting 100", "DialCallConnected", "HoldCallTrying", "HoldCallSuccess",
                                        }),
              m_target.EventsOf(id));
    CheckWithTshark();
}

TEST_P(CallToSipp, HoldUnansweredFails)
{
    ASSERT_TRUE(Prepare("uas-call-hold-silent.xml")) << UasLogs();
    React([this](const std::string& e) {
        if (e.rfind("DialCallConnected ", 0) == 0) {
            EXPECT_TRUE(Hold(CallIdOf(e)));
        } else if (e.rfind("HoldCallFailed ", 0) == 0) {
            EXPECT_TRUE(Hangup(CallIdOf(e)));
        }
    });
    const std::uint32_t id = Dial("bob");
    ASSERT_NE(0u, id);
    // Seven steps of 2 s for the re-INVITE.
    ASSERT_TRUE(m_target.WaitForEvents("HoldCallFailed", 1, std::chrono::seconds(40)));
    EXPECT_EQ(0, WaitUas()) << UasLogs();
    EXPECT_EQ(ExpectedEvents(id, {"CallConnecting 100", "DialCallConnected", "HoldCallTrying", "HoldCallFailed -1",
                                        }),
              m_target.EventsOf(id));
    CheckWithTshark();
}

INSTANTIATE_TEST_SUITE_P(Sipp, CallToSipp, ::testing::ValuesIn(kTransports),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
