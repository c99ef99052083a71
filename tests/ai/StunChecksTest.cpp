/*
 * Drives the STUN connectivity checks without a network or a real clock. Transport records each
 * outgoing message and each result as an Event, while the fixture feeds in received messages and
 * fires the timers by hand. Start must come first, as it sets the remote credentials and
 * candidates and sends the first request; tests then look at the recorded events and at the state
 * of the STUN object. Many tests clear the event list halfway, so their later counts cover only
 * what came after that point.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ai/CMainSTUN.h"
#include "ai/stun_message.h"
#include "tests/ai/StunTestSupport.h"

using namespace QuorWebSTUN;
using quortest::Ipv4;
using quortest::StunBytes;

namespace {

// The local pair: a request from the other side must name this ufrag first and be signed with this
// password. Answers to it are signed with the same password.
constexpr const char* kLocalUfrag = "0a1b2c3d";
constexpr const char* kLocalPassword = "00112233445566778899aabbccddeeff";
// The remote pair: a success response counts only if it is signed with this password.
constexpr const char* kRemoteUfrag = "Ja9p";
constexpr const char* kRemotePassword = "jMBe8Bdk2faPmYeApIYzc9";

// One call the STUN object made on its transport. All kinds share this struct, and fields that a
// kind does not use are left empty or zero.
struct Event {
    enum Kind { Request, RequestTo, Response, Negotiated, Failed } kind;
    StunBytes bytes;
    std::string target;     // the candidate text of RequestTo, the reason of Failed
    // Zero for RequestTo, whose destination is the text in target, and for Failed.
    std::uint32_t address;
    int port;
    int tick;               // the test's clock when it happened
};

// Stands in for the network: nothing is sent, and each callback is stamped with the current test
// time. The messages are copied, so they can be read after the callback ends.
class Transport : public QuorWebRTC::CQuorLibExSTUN {
public:
    Transport() : CQuorLibExSTUN(kLocalUfrag, kLocalPassword) {}
    void SendRequest(const unsigned char* m, int n, std::uint32_t a, int p) override
    {
        events.push_back({Event::Request, StunBytes(m, m + n), {}, a, p, now});
    }
    // Used while the destination is still a candidate in text form; SendRequest is the call for an
    // address already selected.
    void SendRequestTo(const unsigned char* m, int n, const char* a, int p) override
    {
        events.push_back({Event::RequestTo, StunBytes(m, m + n), a, 0, p, now});
    }
    void SendResponse(const unsigned char* m, int n, std::uint32_t a, int p) override
    {
        events.push_back({Event::Response, StunBytes(m, m + n), {}, a, p, now});
    }
    void OnNegotiated(std::uint32_t a, int p) override { events.push_back({Event::Negotiated, {}, {}, a, p, now}); }
    void OnNegotiationFailed(const char* reason) override
    {
        events.push_back({Event::Failed, {}, reason, 0, 0, now});
    }
    // Returns copies in the order of recording, so a result stays valid when the event list is
    // cleared afterwards.
    std::vector<Event> Of(Event::Kind kind) const
    {
        std::vector<Event> out;
        for (const Event& e : events)
            if (e.kind == kind)
                out.push_back(e);
        return out;
    }

    std::vector<Event> events;
    // Counts the retransmission ticks since the test began and is moved on by Tick alone; firing
    // the follow-up timer does not change it.
    int now = 0;
};

class StunChecks : public ::testing::Test {
protected:
    // Addresses and ports are paired by position, so both lists need the same length. The request
    // goes out during this call, at tick 0.
    void Start(std::vector<CQuorString> addresses = {"192.0.2.1", "192.0.2.2"},
               std::vector<CQuorString> ports = {"1000", "2000"})
    {
        stun().SetRemote(kRemoteUfrag, kRemotePassword, addresses, ports);
        ASSERT_TRUE(stun().SendBindingRequest(kLocalUfrag, kRemoteUfrag));
    }
    // One second passes: the retransmission timer fires.
    void Tick()
    {
        // Moved on before the timer fires, so that whatever the timer causes carries the new time.
        ++t.now;
        stun().OnStunTick(CMainSTUN::kTimerRetransmit);
    }
    // Searches from the newest event back, whichever way the request was sent. The result is empty
    // if none has been recorded since the last clear.
    StunBytes LastRequest() const
    {
        for (auto it = t.events.rbegin(); it != t.events.rend(); ++it)
            if (it->kind == Event::Request || it->kind == Event::RequestTo)
                return it->bytes;
        return {};
    }
    void Receive(const StunBytes& m, const char* from, int port)
    {
        stun().OnMessage(m.data(), static_cast<int>(m.size()), Ipv4(from), port);
    }
    CMainSTUN& stun() { return t.GetSTUN(); }

    Transport t;
};

// The first resend comes after one second and the rest every two. The loop runs 14 ticks, four
// past the timeout, to show that neither sends nor a second failure come after it.
TEST_F(StunChecks, ScheduleSendsAtZeroOneThreeFiveSevenNineAndFailsAtTen)
{
    Start();
    for (int i = 0; i < 14; ++i)
        Tick();
    std::vector<int> sendTicks;
    for (const Event& e : t.Of(Event::RequestTo))
        if (e.target == "192.0.2.1")
            sendTicks.push_back(e.tick);
    EXPECT_EQ(sendTicks, (std::vector<int>{0, 1, 3, 5, 7, 9}));
    // Every candidate, in order, each time; the very same request.
    const auto all = t.Of(Event::RequestTo);
    // Six rounds to two candidates each. The entries alternate, so an even index is the first
    // candidate and an odd one the second.
    ASSERT_EQ(all.size(), 12u);
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].target, i % 2 ? "192.0.2.2" : "192.0.2.1");
        EXPECT_EQ(all[i].port, i % 2 ? 2000 : 1000);
        // Equal bytes mean an equal transaction id as well, so a response to any one of the rounds
        // can still be matched.
        EXPECT_EQ(all[i].bytes, all[0].bytes);
    }
    const auto failed = t.Of(Event::Failed);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].tick, 10);
    EXPECT_EQ(failed[0].target, "Error: Timeout");
    EXPECT_FALSE(stun().IsRetransmitting());
    EXPECT_TRUE(stun().GetOutstandingRequest().empty());
    EXPECT_FALSE(stun().HasSelectedAddress());
}

TEST_F(StunChecks, OnlyDottedIpv4CandidatesWithRealPortsAreUsed)
{
    struct Case {
        const char* address;
        const char* port;
        bool used;
    };
    // The ports take in both ends of the range, 1 and 65535, and the values just outside.
    // 4294968296 is 2^32 + 1000 and would turn into a valid 1000 if it were cut to 32 bits; "+5"
    // and "5 " would pass a lenient number parser.
    const Case cases[] = {
        {"192.0.2.1", "1000", true},      {"192.0.2.1", "65535", true},  {"192.0.2.1", "1", true},
        {"peer.example", "1000", false},  {"fd00::2", "1000", false},    {"1.2.3", "1000", false},
        {"192.0.2.1", "65536", false},    {"192.0.2.1", "70000", false}, {"192.0.2.1", "0", false},
        {"192.0.2.1", "+5", false},       {"192.0.2.1", "5 ", false},    {"192.0.2.1", "", false},
        {"192.0.2.1", "4294968296", false}, {"256.0.0.1", "5", false},   {"", "5", false},
    };
    std::vector<CQuorString> addresses, ports;
    for (const Case& c : cases) {
        addresses.emplace_back(c.address);
        ports.emplace_back(c.port);
    }
    Start(addresses, ports);
    std::vector<std::string> expected, sent;
    // Only the usable candidates remain, in their original order. Comparing the whole list also
    // proves that a bad entry does not stop the good ones or shift the pairing of address and
    // port.
    for (const Case& c : cases)
        if (c.used)
            expected.push_back(std::string(c.address) + " " + c.port);
    for (const Event& e : t.Of(Event::RequestTo))
        sent.push_back(e.target + " " + std::to_string(e.port));
    EXPECT_EQ(sent, expected);
}

TEST_F(StunChecks, SuccessFromAnotherAddressSelectsIt)
{
    Start();
    const StunBytes request = LastRequest();
    // Wrong transaction id, wrong key, an error response: none counts.
    StunBytes otherId = quortest::SuccessFor(request, kRemotePassword);
    // The transaction id takes up bytes 8 to 19 of the header, so this changes one bit inside it.
    otherId[10] ^= 1;
    Receive(otherId, "192.0.2.9", 9);
    Receive(quortest::SuccessFor(request, "not-the-password"), "192.0.2.9", 9);
    unsigned char id[12];
    // The error carries the id of the outstanding request, so a wrong id is not what keeps it from
    // being accepted.
    std::memcpy(id, request.data() + 8, 12);
    CStunWriter error(kBindingError, id);
    error.ErrorCode(4, 1, "Unauthorized");
    Receive(error.Bytes(), "192.0.2.9", 9);
    EXPECT_TRUE(t.Of(Event::Negotiated).empty());
    EXPECT_TRUE(stun().IsRetransmitting());

    // The sender is neither of the two candidates. The address the response came from is what gets
    // selected, as long as id and signature fit.
    Receive(quortest::SuccessFor(request, kRemotePassword), "192.0.2.9", 9);
    const auto negotiated = t.Of(Event::Negotiated);
    ASSERT_EQ(negotiated.size(), 1u);
    EXPECT_EQ(negotiated[0].address, Ipv4("192.0.2.9"));
    EXPECT_EQ(negotiated[0].port, 9);
    EXPECT_EQ(stun().GetSelectedAddress(), Ipv4("192.0.2.9"));
    EXPECT_FALSE(stun().IsRetransmitting());
    EXPECT_TRUE(stun().GetOutstandingRequest().empty());
    // A late duplicate finds no outstanding request; the schedule is over.
    Receive(quortest::SuccessFor(request, kRemotePassword), "192.0.2.9", 9);
    // Goes past tick 10, where the timeout would have come if the schedule were still running.
    for (int i = 0; i < 12; ++i)
        Tick();
    EXPECT_EQ(t.Of(Event::Negotiated).size(), 1u);
    EXPECT_TRUE(t.Of(Event::Failed).empty());
    // Just the first round, one request for each of the two candidates.
    EXPECT_EQ(t.Of(Event::RequestTo).size(), 2u);
}

// Every request gets exactly one response, sent back to where it came from: a success when user
// name, integrity and structure are right, otherwise the same error whatever the reason.
TEST_F(StunChecks, RequestsAreAnsweredByWhatTheyCarry)
{
    Start();
    // The user name is the receiver's ufrag, a colon and the sender's ufrag; the cases below break
    // each part of it, its order and its letter case.
    const std::string good = std::string(kLocalUfrag) + ":" + kRemoteUfrag;
    struct Case {
        const char* name;
        StunBytes request;
        bool success;
    };
    StunBytes truncated = quortest::RequestOf(good.c_str(), kLocalPassword);
    // FINGERPRINT is the last 8 bytes: type, length and a 4-byte value. This sets the high byte of
    // the length, turning 4 into 0x7f04, or 32516.
    truncated[truncated.size() - 6] = 0x7f;   // FINGERPRINT's length field now runs past the end
    const Case cases[] = {
        {"valid", quortest::RequestOf(good.c_str(), kLocalPassword), true},
        {"no_colon", quortest::RequestOf(kLocalUfrag, kLocalPassword), false},
        {"wrong_local_ufrag", quortest::RequestOf("ffffffff:Ja9p", kLocalPassword), false},
        {"wrong_remote_ufrag", quortest::RequestOf("0a1b2c3d:Ja9q", kLocalPassword), false},
        {"ufrag_case_differs", quortest::RequestOf("0A1B2C3D:Ja9p", kLocalPassword), false},
        {"swapped_order", quortest::RequestOf("Ja9p:0a1b2c3d", kLocalPassword), false},
        {"empty_after_colon", quortest::RequestOf("0a1b2c3d:", kLocalPassword), false},
        {"wrong_integrity", quortest::RequestOf(good.c_str(), kRemotePassword), false},
        {"no_integrity", quortest::RequestOf(good.c_str(), nullptr), false},
        {"no_username", quortest::RequestOf(nullptr, kLocalPassword), false},
        {"attribute_past_the_end", truncated, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t.events.clear();
        Receive(c.request, "192.0.2.5", 5555);
        const auto responses = t.Of(Event::Response);
        ASSERT_EQ(responses.size(), 1u);
        EXPECT_EQ(responses[0].address, Ipv4("192.0.2.5"));
        EXPECT_EQ(responses[0].port, 5555);
        const StunBytes& r = responses[0].bytes;
        const CStunParsed p = quortest::ParseStun(r);
        // The id is copied from the request even into an error, so the sender can match the
        // answer.
        EXPECT_EQ(std::memcmp(p.transactionId, c.request.data() + 8, 12), 0);
        // The first request sets this and it stays set, because nothing in the loop fires the
        // follow-up timer.
        EXPECT_TRUE(stun().IsFollowUpPending());
        if (c.success) {
            EXPECT_EQ(p.type, kBindingSuccess);
            ASSERT_TRUE(p.hasMappedAddress);
            EXPECT_EQ(p.mappedAddress, Ipv4("192.0.2.5"));
            EXPECT_EQ(p.mappedPort, 5555);
            // The response is signed with the local password, the one the request was signed with;
            // 32 is its length.
            EXPECT_TRUE(stun_check_integrity(r.data(), static_cast<int>(r.size()), p, kLocalPassword, 32));
            EXPECT_TRUE(stun_check_fingerprint(r.data(), static_cast<int>(r.size()), p));
        } else {
            // 0x0111, ERROR-CODE 500 "Server Error", nothing else.
            EXPECT_EQ(StunBytes(r.begin(), r.begin() + 4), (StunBytes{0x01, 0x11, 0x00, 0x14}));
            const char expected[] = "\x00\x09\x00\x10\x00\x00\x05\x00Server Error";
            // The comparison starts behind the 20-byte header. The length comes from sizeof
            // because the text has zero bytes in it, and the 1 taken off is the terminating zero.
            EXPECT_EQ(StunBytes(r.begin() + 20, r.end()), StunBytes(expected, expected + sizeof expected - 1));
        }
    }
    // A success response cut short the same way is not even looked at.
    StunBytes cut = quortest::SuccessFor(LastRequest(), kRemotePassword);
    cut[cut.size() - 6] = 0x7f;
    t.events.clear();
    Receive(cut, "192.0.2.9", 9);
    EXPECT_TRUE(t.events.empty());
    EXPECT_FALSE(stun().HasSelectedAddress());
}

// Once an address is selected, a valid request from a different one gets no answer at all, not
// even an error. The port is not held to the selection: a request from port 4444 is answered
// there.
TEST_F(StunChecks, AfterSelectionAnotherAddressIsIgnoredAnotherPortIsNot)
{
    Start();
    Receive(quortest::SuccessFor(LastRequest(), kRemotePassword), "192.0.2.9", 9);
    ASSERT_TRUE(stun().HasSelectedAddress());
    const std::string good = std::string(kLocalUfrag) + ":" + kRemoteUfrag;
    t.events.clear();
    Receive(quortest::RequestOf(good.c_str(), kLocalPassword), "192.0.2.10", 9);
    EXPECT_TRUE(t.events.empty());
    Receive(quortest::RequestOf(good.c_str(), kLocalPassword), "192.0.2.9", 4444);
    const auto responses = t.Of(Event::Response);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].port, 4444);
    EXPECT_EQ(quortest::ParseStun(responses[0].bytes).type, kBindingSuccess);
}

TEST_F(StunChecks, FollowUpRequestAfterARequestReceived)
{
    Start();
    const StunBytes first = LastRequest();
    Receive(quortest::SuccessFor(first, kRemotePassword), "192.0.2.9", 9);
    const std::string good = std::string(kLocalUfrag) + ":" + kRemoteUfrag;
    // This request is what makes the follow-up due; the timer below sends nothing without it.
    Receive(quortest::RequestOf(good.c_str(), kLocalPassword), "192.0.2.9", 9);
    ASSERT_TRUE(stun().IsFollowUpPending());
    t.events.clear();
    stun().OnStunTick(CMainSTUN::kTimerFollowUp);
    EXPECT_FALSE(stun().IsFollowUpPending());
    // With the candidates gone, the selected address gets it; a new
    // transaction and a new schedule.
    const auto requests = t.Of(Event::Request);
    // It comes as a Request with a numeric address and not as a RequestTo, which shows that the
    // selected address is used and not the candidate list.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].address, Ipv4("192.0.2.9"));
    EXPECT_EQ(requests[0].port, 9);
    EXPECT_NE(StunBytes(requests[0].bytes.begin() + 8, requests[0].bytes.begin() + 20),
              StunBytes(first.begin() + 8, first.begin() + 20));
    EXPECT_TRUE(stun().IsRetransmitting());
    // Its success only confirms the address.
    Receive(quortest::SuccessFor(requests[0].bytes, kRemotePassword), "192.0.2.9", 9);
    // The list was cleared after the first selection, so this counts the second success alone: the
    // callback is made again for the confirmed address.
    EXPECT_EQ(t.Of(Event::Negotiated).size(), 1u);
    EXPECT_FALSE(stun().IsRetransmitting());
    // A second firing without a request in between does nothing.
    t.events.clear();
    stun().OnStunTick(CMainSTUN::kTimerFollowUp);
    EXPECT_TRUE(t.events.empty());
}

// Once connected, our requests follow the service's own checks (which come
// every few seconds while the service keeps its consent fresh): one
// follow-up per check, or per burst of checks, and none of our own in
// between.
TEST_F(StunChecks, AfterSelectionRequestsOnlyFollowTheServicesChecks)
{
    Start();
    Receive(quortest::SuccessFor(LastRequest(), kRemotePassword), "192.0.2.9", 9);
    ASSERT_TRUE(stun().HasSelectedAddress());
    const std::string good = std::string(kLocalUfrag) + ":" + kRemoteUfrag;
    t.events.clear();
    // Fires both timers for 30 rounds with no request coming in; a selected connection must stay
    // silent on its own.
    for (int i = 0; i < 30; ++i) {
        Tick();
        stun().OnStunTick(CMainSTUN::kTimerFollowUp);
    }
    EXPECT_TRUE(t.events.empty());
    for (int check = 0; check < 3; ++check) {
        SCOPED_TRACE(check);
        t.events.clear();
        Receive(quortest::RequestOf(good.c_str(), kLocalPassword, static_cast<unsigned char>(check)), "192.0.2.9", 9);
        // The last round has two requests arriving before the timer fires, and together they may
        // cause only one follow-up.
        if (check == 2)
            Receive(quortest::RequestOf(good.c_str(), kLocalPassword, 0x77), "192.0.2.9", 9);
        stun().OnStunTick(CMainSTUN::kTimerFollowUp);
        ASSERT_EQ(t.Of(Event::Request).size(), 1u);
        // The answer ends the new schedule. Without it the ticks below would add resends and, at
        // the tenth, a failure.
        Receive(quortest::SuccessFor(t.Of(Event::Request)[0].bytes, kRemotePassword), "192.0.2.9", 9);
        for (int i = 0; i < 12; ++i)
            Tick();
        EXPECT_EQ(t.Of(Event::Request).size(), 1u);
        EXPECT_TRUE(t.Of(Event::Failed).empty());
    }
}

TEST_F(StunChecks, ResetReturnsToIdle)
{
    Start();
    Receive(quortest::SuccessFor(LastRequest(), kRemotePassword), "192.0.2.9", 9);
    const std::string good = std::string(kLocalUfrag) + ":" + kRemoteUfrag;
    // Leaves a follow-up pending, so that Reset has this to clear as well as the selection.
    Receive(quortest::RequestOf(good.c_str(), kLocalPassword), "192.0.2.9", 9);
    stun().Reset();
    EXPECT_FALSE(stun().HasSelectedAddress());
    // With nothing selected the port reads -1, which no real port can be.
    EXPECT_EQ(stun().GetSelectedPort(), -1);
    EXPECT_FALSE(stun().IsFollowUpPending());
    EXPECT_FALSE(stun().IsRetransmitting());
    // Remote credentials are gone: the same request now fails, from any address.
    t.events.clear();
    // The address differs from the one selected before. An answer, even an error, proves that the
    // old selection no longer filters senders.
    Receive(quortest::RequestOf(good.c_str(), kLocalPassword), "192.0.2.77", 9);
    const auto responses = t.Of(Event::Response);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(quortest::ParseStun(responses[0].bytes).type, kBindingError);
    // Without candidates or a selected address a request goes nowhere and
    // the schedule still ends in the timeout.
    t.events.clear();
    // The request just received may have left state behind, so the object is reset again before
    // the schedule is tried from idle.
    stun().Reset();
    // Succeeds although there is nowhere to send to; the caller learns of it only through the
    // timeout on the tenth tick.
    ASSERT_TRUE(stun().SendBindingRequest(kLocalUfrag, kRemoteUfrag));
    for (int i = 0; i < 10; ++i)
        Tick();
    EXPECT_TRUE(t.Of(Event::Request).empty());
    EXPECT_EQ(t.Of(Event::Failed).size(), 1u);
}

}  // namespace
