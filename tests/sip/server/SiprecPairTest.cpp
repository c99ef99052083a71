// SIPREC pairs: a recorded call and the recording call that streams it.
// What a pair links, which events of the recording call become recording
// events of the recorded call, and which recording calls each way of ending
// a pair closes. The legs live in a server on the test's thread; the media
// is a recorder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/CQuorThreadArena.h"
#include "sip/server/CCallSIP.h"
#include "sip/server/CServerRecTableSIP.h"
#include "tests/sip/server/FakeMediaLayer.h"
#include "tests/sip/server/LegTestSupport.h"

namespace {

// Drives the table of recording pairs directly, one call outcome at a time, and checks three
// things after each step: the events raised, the pairs left and the legs still open. The event log
// hands itself out as the server's event poster, so recording events land as text lines in the
// same list as the leg events. The fixture makes one leg to be recorded and three more, then gives
// the table the real leg server and a fake media layer. Each test adds a pair first, because
// outcomes are reported by call id and mean something only for a paired call.
class RecEvents : public legtest::EventLog, public IServerEventPosterSIP {
public:
    IServerEventPosterSIP* GetEventPoster() override { return this; }
    void OnServerConnectingREC(std::uint32_t id, int status, const char* reason) override
    {
        events.push_back("rec-connecting " + std::to_string(id) + " " + std::to_string(status) + " " + reason);
    }
    void OnServerConnectedREC(std::uint32_t id) override { events.push_back("rec-connected " + std::to_string(id)); }
    void OnServerFailedREC(std::uint32_t id, int status, const char* reason) override
    {
        events.push_back("rec-failed " + std::to_string(id) + " " + std::to_string(status) + " " + reason);
    }
    void OnServerTimeoutREC(std::uint32_t id) override { events.push_back("rec-timeout " + std::to_string(id)); }
    void OnServerHungupREC(std::uint32_t id) override { events.push_back("rec-hungup " + std::to_string(id)); }
};

class SiprecPairs : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_server.UseTarget(&m_events);
        // Leg 0 is made with the flag false and legs 1 to 3 with true, and the media entry of each
        // leg gets the same flag as the leg itself.
        for (int i = 0; i < 4; ++i) {
            CCallSIP* leg = m_server.GetCallPool().CreateOutgoing(i > 0);
            ASSERT_NE(leg, nullptr);
            ids.push_back(leg->GetCallId());
            ASSERT_TRUE(m_media.CreateCallMedia(leg->GetCallId(), i > 0));
        }
        recorded = ids[0];
        rec1 = ids[1];
        rec2 = ids[2];
        other = ids[3];
        // Forgets the media calls made by this setup, so that a later look at the log finds only
        // what the test caused.
        m_media.calls.clear();
    }
    // Detaches the event log from the server before the fixture's members are destroyed.
    void TearDown() override { m_server.UseTarget(nullptr); }

    bool Open(std::uint32_t id) { return m_server.GetCallPool().Find(id) != nullptr; }
    // The recording events; the closing of legs is the call leg's business.
    std::vector<std::string> TakeEvents()
    {
        std::vector<std::string> out;
        for (const auto& e : m_events.events)
            if (e.rfind("rec-", 0) == 0)
                out.push_back(e);
        m_events.events.clear();
        return out;
    }
    // The rest brings its own leading space: id 1 with " 486 Busy Here" gives "rec-failed 1 486
    // Busy Here".
    std::string Ev(const char* what, std::uint32_t id, const std::string& rest = "")
    {
        return std::string(what) + " " + std::to_string(id) + rest;
    }

    CQuorScopedArena m_arena;
    RecEvents m_events;
    legtest::LegServer m_server;
    servertest::FakeMediaLayer m_media;
    // Declared after the server and the media layer it is built on, so it is destroyed before
    // them.
    CServerRecTableSIP table{m_server, m_media};
    std::vector<std::uint32_t> ids;
    std::uint32_t recorded = 0, rec1 = 0, rec2 = 0, other = 0;
};

TEST_F(SiprecPairs, APairLinksTheMediaAndIsFoundByEitherCall)
{
    ASSERT_TRUE(table.Add(recorded, rec1));
    EXPECT_TRUE(m_media.Saw("link " + std::to_string(recorded) + " " + std::to_string(rec1)));
    EXPECT_TRUE(table.IsRecording(rec1));
    EXPECT_FALSE(table.IsRecording(recorded));
    EXPECT_EQ(rec1, table.RecordingOf(recorded));
    // The lookup goes one way, from the recorded call to its recording call; asking with the
    // recording call's id finds nothing.
    EXPECT_EQ(CServerRecTableSIP::kNoCall, table.RecordingOf(rec1));
    EXPECT_TRUE(Open(rec1));
}

TEST_F(SiprecPairs, ASecondConnectReplacesTheFirstAndClosesItsCall)
{
    ASSERT_TRUE(table.Add(recorded, rec1));
    ASSERT_TRUE(table.Add(recorded, rec2));
    EXPECT_FALSE(Open(rec1));
    EXPECT_TRUE(Open(rec2));
    EXPECT_FALSE(table.IsRecording(rec1));
    EXPECT_EQ(rec2, table.RecordingOf(recorded));
    EXPECT_EQ(1u, table.GetCount());
}

TEST_F(SiprecPairs, AFailedLinkClosesTheNewCallAndKeepsNoPair)
{
    m_media.fails["link"] = true;
    // Taken before the failing add, so the comparison below covers the closing of the new leg as
    // well.
    const int before = m_server.GetQuorErrorCode();
    EXPECT_FALSE(table.Add(recorded, rec1));
    EXPECT_FALSE(Open(rec1));
    EXPECT_TRUE(Open(recorded));
    EXPECT_EQ(0u, table.GetCount());
    EXPECT_FALSE(table.IsRecording(rec1));
    EXPECT_EQ(before, m_server.GetQuorErrorCode()) << "closing leaves the server's error alone";
}

TEST_F(SiprecPairs, AddRefusesAPairThatWouldChainCalls)
{
    ASSERT_TRUE(table.Add(recorded, rec1));
    EXPECT_FALSE(table.Add(other, rec1)) << "one recording call streams one call";
    EXPECT_FALSE(table.Add(rec1, rec2)) << "a recording call is not recorded";
    EXPECT_FALSE(table.Add(other, other));
    EXPECT_EQ(1u, table.GetCount());
    // A refused pair leaves the offered call open, unlike a failed link, which closes it.
    EXPECT_TRUE(Open(rec2));
}

TEST_F(SiprecPairs, TheRecordingCallsOutcomeReachesTheRecordedCall)
{
    ASSERT_TRUE(table.Add(recorded, rec1));
    table.OnConnecting(rec1, 180, "Ringing");
    table.OnConnected(rec1);
    // The table is told the recording call's id, but the events carry the recorded call's id.
    EXPECT_EQ((std::vector<std::string>{Ev("rec-connecting", recorded, " 180 Ringing"),
                                        Ev("rec-connected", recorded)}),
              TakeEvents());
    EXPECT_TRUE(Open(rec1));
}

TEST_F(SiprecPairs, AFailureOrTimeoutEndsThePairAndClosesTheRecordingCall)
{
    struct Case {
        const char* name;
        void (*end)(CServerRecTableSIP&, std::uint32_t);
        // Also selects the expected event name: empty means the timeout event, which carries no
        // status or reason.
        std::string event;
    } cases[] = {
        {"486", [](CServerRecTableSIP& t, std::uint32_t id) { t.OnFailed(id, 486, "Busy Here"); }, " 486 Busy Here"},
        {"timeout", [](CServerRecTableSIP& t, std::uint32_t id) { t.OnTimeout(id); }, ""},
    };
    // Each case needs a live recording leg. The first one closes rec1, so the second runs on rec2,
    // while the recorded leg serves both.
    std::uint32_t rec = rec1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(table.Add(recorded, rec));
        c.end(table, rec);
        EXPECT_EQ(std::vector<std::string>{Ev(c.event.empty() ? "rec-timeout" : "rec-failed", recorded, c.event)},
                  TakeEvents());
        EXPECT_EQ(0u, table.GetCount());
        EXPECT_FALSE(Open(rec));
        EXPECT_TRUE(Open(recorded));
        rec = rec2;
    }
}

TEST_F(SiprecPairs, HangupsOfEitherSide)
{
    // The recording server's BYE: reported and its call closed (nobody else
    // knows it); the pair stays until its leg goes.
    ASSERT_TRUE(table.Add(recorded, rec1));
    table.OnHungup(rec1);
    EXPECT_EQ(std::vector<std::string>{Ev("rec-hungup", recorded)}, TakeEvents());
    // The pair outlives its closed leg here, so the id still counts as a recording call until it
    // is removed.
    EXPECT_TRUE(table.IsRecording(rec1));
    EXPECT_FALSE(Open(rec1));
    EXPECT_TRUE(Open(recorded));
    EXPECT_TRUE(table.Remove(rec1));
    EXPECT_EQ(0u, table.GetCount());

    // The recorded call's BYE: its recording call is closed, nothing raised.
    ASSERT_TRUE(table.Add(recorded, rec2));
    table.OnHungup(recorded);
    EXPECT_TRUE(TakeEvents().empty());
    EXPECT_FALSE(Open(rec2));
    EXPECT_EQ(0u, table.GetCount());
}

TEST_F(SiprecPairs, CallsThatRecordNothingRaiseNoRecordingEvents)
{
    ASSERT_TRUE(table.Add(recorded, rec1));
    // Covers a call that is in a pair, but as the recorded side, and a call that is in no pair.
    for (std::uint32_t id : {recorded, other}) {
        table.OnConnecting(id, 183, "Session Progress");
        table.OnConnected(id);
        table.OnFailed(id, 486, "Busy Here");
        table.OnTimeout(id);
    }
    // Only the unpaired call hangs up: a hang-up of the recorded call would close rec1 and end the
    // pair that the checks below expect to remain.
    table.OnHungup(other);
    EXPECT_TRUE(TakeEvents().empty());
    EXPECT_EQ(1u, table.GetCount());
    EXPECT_TRUE(Open(rec1));
}

TEST_F(SiprecPairs, RemoveTakesEitherIdAndClearClosesNothing)
{
    ASSERT_TRUE(table.Add(recorded, rec1));
    // Removing by the recorded call's id closes the recording leg; a second removal finds no pair
    // and returns false.
    EXPECT_TRUE(table.Remove(recorded));
    EXPECT_FALSE(Open(rec1));
    EXPECT_FALSE(table.Remove(recorded));
    EXPECT_FALSE(table.Remove(other));

    ASSERT_TRUE(table.Add(recorded, rec2));
    EXPECT_FALSE(table.Add(other, rec2)) << "rec2 is taken";
    // Unlike a removal, this drops the pairs without closing the recording legs.
    table.Clear();
    EXPECT_EQ(0u, table.GetCount());
    EXPECT_TRUE(Open(rec2)) << "a stopping server closes its legs itself";
}

// The server's media layer is not started here, so its legs have no
// channels to link: the server's own pairs refuse and close the new call.
TEST_F(SiprecPairs, TheServersPairsCloseARecordingCallWhoseLinkFails)
{
    // This is the server's own table, not the fixture's, so the fake media layer plays no part in
    // the result.
    EXPECT_FALSE(m_server.GetRecPairs().Add(recorded, rec1));
    EXPECT_FALSE(Open(rec1));
    EXPECT_EQ(0u, m_server.GetRecPairs().GetCount());
}

}  // namespace
