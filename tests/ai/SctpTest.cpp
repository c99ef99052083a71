// The data channel against a second usrsctp endpoint in the same process.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/ai/SctpTestSupport.h"

using namespace quortest;
using QuorWebRTC::CQuorMainSCTP;

// usrsctp takes its association and socket locks in both orders inside its
// receive-callback path (it drops one around the call); ThreadSanitizer sees
// the inversion inside the library, not in our locking.
extern "C" const char* __tsan_default_suppressions()
{
    return "deadlock:libusrsctp.so\n";
}

namespace {

// Holds one library startup for the whole run, so usrsctp isn't taken down and started again
// between tests. The zero count in TearDown also shows that tests which start the library
// themselves have given their count back.
class SctpLibraryEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(quor_sctp_startup()); }
    void TearDown() override
    {
        quor_sctp_shutdown();
        EXPECT_EQ(quor_sctp_startup_count(), 0);
        EXPECT_FALSE(quor_sctp_running());       // every socket closed, so the library finished
    }
};
// Registered during static initialisation, since googletest must know its environments before the
// tests run. It takes ownership of the object; the variable exists only to make the call happen.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SctpLibraryEnvironment);

// Fixture with both endpoints and the pump between them. Members are destroyed in reverse order,
// so pump, which refers to the other three, has to stay declared last.
class SctpTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(owner.StartThread("xSctpOwnerTest")); }
    void TearDown() override
    {
        // The order matters. The pump thread uses the channel pointer, so it is joined before the
        // channel is deleted on its owner thread. Packets sent by the two closes then just stay in
        // the stopped pump's queue.
        pump.Stop();
        owner.Run([&] { ours.DeleteMainSCTP(); });
        peer.Close();
    }
    CQuorMainSCTP& sctp() { return *ours.GetMainSCTP(); }
    bool Open()
    {
        bool opened = false;
        owner.Run([&] { opened = sctp().Open(); });
        return opened;
    }
    // Connects the peer and waits for our OPEN to reach it.
    void Connect()
    {
        // A failed assertion returns from Connect only; the calling test goes on with its next
        // line.
        ASSERT_TRUE(Open());
        peer.Connect();
        // Both conditions are needed, as COMM_UP and the first message reach the peer in separate
        // callbacks. Our OPEN is then messages[0], which is why the tests look for their own
        // traffic from index 1 on.
        ASSERT_TRUE(WaitFor(peer.mutex, peer.changed, [&] { return peer.up && !peer.messages.empty(); }));
        bool open = false;
        owner.Run([&] { open = sctp().IsChannelOpen() && sctp().HasAssociation(); });
        ASSERT_TRUE(open);
    }
    bool SendOurs(const char16_t* text)
    {
        bool sent = false;
        owner.Run([&] { sent = sctp().SendMessage(CQuorStringW(text)); });
        return sent;
    }
    size_t PeerMessages()
    {
        // Takes peer.mutex, which isn't recursive, so the caller must not hold it. Holding
        // ours.mutex is fine.
        std::lock_guard lock(peer.mutex);
        return peer.messages.size();
    }

    SctpOwnerThread owner;
    OurSession ours;
    PeerEndpoint peer;
    Pump pump{owner, ours, peer};
};

TEST_F(SctpTest, OpenOffAFrameworkThreadFailsAndClosesAgain)
{
    // Called directly on the test's thread and not through owner.Run. The error must be recorded
    // by the time Open returns, as nothing here waits for it.
    EXPECT_FALSE(sctp().Open());
    EXPECT_FALSE(sctp().IsSocketOpen());
    ASSERT_EQ(ours.errors.size(), 1u);
    EXPECT_EQ(ours.errors[0], 402);
    EXPECT_EQ(ours.errorTexts[0], "Failed to open SCTP socket");
}

TEST_F(SctpTest, CommUpSendsTheOpenOnStreamOne)
{
    Connect();
    std::lock_guard lock(peer.mutex);
    const Message& open = peer.messages[0];
    EXPECT_EQ(open.stream, 1);
    EXPECT_EQ(open.ppid, 50u);
    const std::string label = "QuorVoIP-Channel";
    ASSERT_EQ(open.data.size(), 12 + label.size());
    // An OPEN has 12 fixed bytes: type 0x03, channel type, two bytes of priority, four of
    // reliability parameter, then two each for label and protocol length. The label has 16
    // characters, so the message is 28 bytes long and the low length byte is 16.
    const Bytes header = {0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(label.size()), 0, 0};
    EXPECT_EQ(Bytes(open.data.begin(), open.data.begin() + 12), header);
    EXPECT_EQ(std::string(open.data.begin() + 12, open.data.end()), label);
    EXPECT_TRUE(ours.errors.empty());
    // Every packet went out through the transport on the owner thread.
    std::lock_guard ownLock(ours.mutex);
    for (const auto& id : ours.sentThreads)
        EXPECT_EQ(id, owner.id);
}

TEST_F(SctpTest, SendBeforeTheAssociationIsFalseWithoutError)
{
    // Two stages are covered: no socket at all, then an open socket that no peer has connected to.
    // Sending too early is an ordinary false and must not reach OnError.
    EXPECT_FALSE(SendOurs(u"too early"));
    ASSERT_TRUE(Open());
    EXPECT_FALSE(SendOurs(u"still too early"));
    EXPECT_TRUE(ours.errors.empty());
}

TEST_F(SctpTest, TextsGoOutAsBinaryMessagesOnTheChannelStream)
{
    Connect();
    // The empty text must not go out. If it did, it would become messages[1] and the content check
    // below would fail.
    EXPECT_FALSE(SendOurs(u""));
    ASSERT_TRUE(SendOurs(u"{\"type\":\"h\u00e9llo \U0001F600\"}"));
    ASSERT_TRUE(WaitFor(peer.mutex, peer.changed, [&] { return peer.messages.size() == 2; }));
    std::lock_guard lock(peer.mutex);
    EXPECT_EQ(peer.messages[1].stream, 1);
    EXPECT_EQ(peer.messages[1].ppid, 53u);
    // The UTF-16 text arrives as UTF-8: U+00E9 becomes the two bytes C3 A9, and the surrogate pair
    // of U+1F600 becomes the single four-byte sequence F0 9F 98 80.
    EXPECT_EQ(std::string(peer.messages[1].data.begin(), peer.messages[1].data.end()),
              "{\"type\":\"h\xC3\xA9llo \xF0\x9F\x98\x80\"}");
}

TEST_F(SctpTest, ThePeersOpenIsAcknowledgedOnItsStream)
{
    Connect();
    const std::string label = "peer-channel";
    // The same layout as our own OPEN, here with a label of 12 characters, so 24 bytes in all.
    Bytes open = {0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(label.size()), 0, 0};
    open.insert(open.end(), label.begin(), label.end());
    ASSERT_TRUE(peer.Send(3, 50, open.data(), open.size()));
    ASSERT_TRUE(WaitFor(peer.mutex, peer.changed, [&] { return peer.messages.size() == 2; }));
    std::lock_guard lock(peer.mutex);
    // The ACK returns on stream 3, where the peer's OPEN came in, although our own channel uses
    // stream 1.
    EXPECT_EQ(peer.messages[1].stream, 3);
    EXPECT_EQ(peer.messages[1].ppid, 50u);
    EXPECT_EQ(peer.messages[1].data, (Bytes{0x02, 0, 0, 0}));
}

TEST_F(SctpTest, OnlyStringMessagesReachTheOwner)
{
    Connect();
    // Only the three entries with PPID 51 are delivered, whatever their stream (0, 5 and 1). The
    // ACK is built with an explicit length of 4, because a plain literal would end at its first
    // zero byte.
    struct Case {
        std::uint16_t stream;
        std::uint32_t ppid;
        std::string data;
    } cases[] = {
        {0, 51, "on stream zero"},
        {8, 53, "binary is ignored"},
        {1, 50, std::string("\x02\x00\x00\x00", 4)},   // an ACK needs no answer
        {7, 52, "partial string is ignored"},
        {5, 51, "bad \xFF utf-8"},
        {1, 51, "last"},
    };
    for (const Case& c : cases)
        ASSERT_TRUE(peer.Send(c.stream, c.ppid, c.data));
    ASSERT_TRUE(WaitFor(ours.mutex, ours.changed, [&] { return ours.messages.size() == 3; }));
    std::lock_guard lock(ours.mutex);
    // Streams are ordered each on its own, not against each other.
    std::vector<std::string> got = ours.messages;
    std::sort(got.begin(), got.end());
    // The byte FF can't occur in UTF-8, so it arrives as the replacement character U+FFFD, EF BF
    // BD. The message is kept and not dropped.
    EXPECT_EQ(got, (std::vector<std::string>{"bad \xEF\xBF\xBD utf-8", "last", "on stream zero"}));
    EXPECT_TRUE(ours.errors.empty());
    EXPECT_EQ(PeerMessages(), 1u);               // nothing but our OPEN came back
}

TEST_F(SctpTest, ALargeMessageArrivesWholeAndAnOversizedOneIsDropped)
{
    Connect();
    std::string big(200 * 1024, 'x');
    // Puts a changing letter at each 1000th byte, so that lost or swapped pieces show up in the
    // comparison. Byte 27000, for example, gets 27 % 26 = 1, a 'b'.
    for (size_t i = 0; i < big.size(); i += 1000)
        big[i] = static_cast<char>('a' + (i / 1000) % 26);
    ASSERT_TRUE(peer.Send(2, 51, big));
    ASSERT_TRUE(WaitFor(ours.mutex, ours.changed, [&] { return ours.messages.size() == 1; }));
    {
        std::lock_guard lock(ours.mutex);
        EXPECT_EQ(ours.messages[0], big);
    }
    owner.Run([&] { sctp().SetMessageLimit(64 * 1024); });
    ASSERT_TRUE(peer.Send(2, 51, std::string(100 * 1024, 'y')));
    // Sent on the same stream as the oversized message, so order is kept: once this text has
    // arrived, the 102400 bytes over the 65536 limit have been dealt with. Exactly one error may
    // be recorded for them.
    ASSERT_TRUE(peer.Send(2, 51, "after the big one"));
    ASSERT_TRUE(WaitFor(ours.mutex, ours.changed, [&] { return ours.messages.size() == 2; }));
    std::lock_guard lock(ours.mutex);
    EXPECT_EQ(ours.messages[1], "after the big one");
    ASSERT_EQ(ours.errors.size(), 1u);
    EXPECT_EQ(ours.errors[0], 407);
}

TEST_F(SctpTest, RetransmissionsFromTheLibrarysTimerGoOutOnTheOwnerThread)
{
    Connect();
    size_t before = 0;
    {
        std::lock_guard lock(ours.mutex);
        before = ours.sent.size();
    }
    // The cut takes effect where packets enter the pump's queue; those queued earlier are still
    // delivered.
    pump.cut = true;
    ASSERT_TRUE(SendOurs(u"lost the first time"));
    // One send from the test; every further packet is the library's timer at work.
    const auto end = std::chrono::steady_clock::now() + kSctpBound;
    for (;;) {
        {
            std::lock_guard lock(ours.mutex);
            // SendPacket records a packet before it passes it to the pump, so the count grows
            // while the link is cut. It doesn't signal the condition variable, hence the polling.
            if (ours.sent.size() >= before + 2)
                break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), end);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pump.cut = false;
    std::lock_guard lock(ours.mutex);
    for (size_t i = before; i < ours.sentThreads.size(); ++i)
        EXPECT_EQ(ours.sentThreads[i], owner.id);
}

TEST_F(SctpTest, ALostAssociationIsReportedOnTheOwnerThread)
{
    // Short timers so the library gives up quickly once every packet is lost.
    const std::uint32_t rtoMin = usrsctp_sysctl_get_sctp_rto_min_default();
    const std::uint32_t rtoMax = usrsctp_sysctl_get_sctp_rto_max_default();
    const std::uint32_t rtoInitial = usrsctp_sysctl_get_sctp_rto_initial_default();
    const std::uint32_t assocRtx = usrsctp_sysctl_get_sctp_assoc_rtx_max_default();
    const std::uint32_t pathRtx = usrsctp_sysctl_get_sctp_path_rtx_max_default();
    // These are process-wide defaults that a socket takes over when it is created. They must be
    // set before Connect opens our socket and can be put back right after it, so later tests keep
    // the normal timers. The peer's socket already exists and is not affected.
    usrsctp_sysctl_set_sctp_rto_min_default(50);
    usrsctp_sysctl_set_sctp_rto_max_default(200);
    usrsctp_sysctl_set_sctp_rto_initial_default(100);
    usrsctp_sysctl_set_sctp_assoc_rtx_max_default(2);
    usrsctp_sysctl_set_sctp_path_rtx_max_default(2);
    Connect();
    usrsctp_sysctl_set_sctp_rto_min_default(rtoMin);
    usrsctp_sysctl_set_sctp_rto_max_default(rtoMax);
    usrsctp_sysctl_set_sctp_rto_initial_default(rtoInitial);
    usrsctp_sysctl_set_sctp_assoc_rtx_max_default(assocRtx);
    usrsctp_sysctl_set_sctp_path_rtx_max_default(pathRtx);

    pump.cut = true;
    ASSERT_TRUE(SendOurs(u"never acknowledged"));
    ASSERT_TRUE(WaitFor(ours.mutex, ours.changed, [&] { return !ours.errors.empty(); }));
    {
        std::lock_guard lock(ours.mutex);
        EXPECT_EQ(ours.errors[0], 405);
        EXPECT_EQ(ours.errorTexts[0], "SCTP connection lost");
        EXPECT_EQ(ours.errorThreads[0], owner.id);
    }
    // Starts as true, so the check below can pass only if the call on the owner thread really ran.
    bool association = true;
    owner.Run([&] { association = sctp().HasAssociation(); });
    EXPECT_FALSE(association);
    EXPECT_FALSE(SendOurs(u"after the loss"));
}

TEST_F(SctpTest, CloseUnderTrafficAndReopen)
{
    Connect();
    int sent = 0;
    // From here on sent is used by the pump thread alone. The function refers to locals of this
    // test, so the pump has to be joined before the test returns. Streams rotate through 0 to 3;
    // message 5 goes out on stream 1.
    pump.SetTraffic([&] {
        if (sent < 2000) {
            peer.Send(static_cast<std::uint16_t>(sent % 4), 51, "traffic " + std::to_string(sent));
            ++sent;
        }
    });
    for (int i = 0; i < 50; ++i)
        SendOurs(u"our traffic");
    // The pump is still running, so packets already on their way can reach OnConnInput after this
    // close.
    owner.Run([&] { sctp().Close(); });
    EXPECT_FALSE(sctp().IsSocketOpen());
    pump.SetTraffic(nullptr);

    // A new run opens a new socket on which a new association comes up.
    PeerEndpoint second;
    pump.SetPeer(second);
    ASSERT_TRUE(Open());
    second.Connect();
    EXPECT_TRUE(WaitFor(second.mutex, second.changed, [&] { return second.up && !second.messages.empty(); }));
    owner.Run([&] { sctp().Close(); });
    // The pump holds a pointer to second, a local that is destroyed before the fixture's pump, so
    // the thread has to end first.
    pump.Stop();
    second.Close();
}

// A transport that goes without deleting its channel first: the channel's
// close (with the ABORT it sends) runs after the transport's own part is
// gone, and must not call into it.
TEST(SctpSession, DestroyedWithTheChannelUpCallsNothingOfItsOwn)
{
    SctpOwnerThread owner;
    ASSERT_TRUE(owner.StartThread("xSctpOwnerGone"));
    auto* session = new OurSession;
    PeerEndpoint peer;
    Pump pump(owner, *session, peer);
    bool opened = false;
    owner.Run([&] { opened = session->GetMainSCTP()->Open(); });
    ASSERT_TRUE(opened);
    peer.Connect();
    ASSERT_TRUE(WaitFor(peer.mutex, peer.changed, [&] { return peer.up && !peer.messages.empty(); }));
    // The pump thread asks the session for its channel, so it must be gone before the session is
    // deleted.
    pump.Stop();
    size_t sentBefore = 0;
    {
        std::lock_guard lock(session->mutex);
        sentBefore = session->sent.size();
    }
    // Shows that packets did go through the session's SendPacket, without which the deletion below
    // would prove little.
    EXPECT_GT(sentBefore, 0u);
    owner.Run([&] { delete session; });          // a call into the gone part would abort here
    peer.Close();
}

TEST(SctpLibrary, StartupsAreCounted)
{
    // Counted relative to the start, as the environment already holds a startup.
    const int before = quor_sctp_startup_count();
    EXPECT_TRUE(quor_sctp_startup());
    EXPECT_EQ(quor_sctp_startup_count(), before + 1);
    quor_sctp_shutdown();
    EXPECT_EQ(quor_sctp_startup_count(), before);
    EXPECT_TRUE(quor_sctp_running());            // the environment's count still holds it
}

}  // namespace
