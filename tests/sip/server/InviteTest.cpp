// The INVITE transactions of a call leg on a server that stands in for the
// transport: an incoming call from 100 to the ACK, the digest challenge of a
// catch-all line with a password, refusals, remote hold, status responses,
// and an outgoing call through its response table, its challenge, its
// time-out and hold. What the leg sends is read back from its text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/CQuorThreadArena.h"
#include "sip/message/sip_header_values.h"
#include "sip/server/CCallSIP.h"
#include "sip/server/CLineSIP.h"
#include "tests/sip/server/FakeMediaLayer.h"
#include "tests/sip/server/LegTestSupport.h"
#include "tests/support/SipHeader.h"

namespace {

using legtest::LegServer;
using legtest::Peer;

// The call events, one line each.
class CallEvents : public legtest::EventLog {
public:
    void OnIncomingCallLine(std::uint32_t callId, std::uint32_t lineId, const char* callerName, const char* callerUser,
                            const char* calledUser, const char* fromUri, const char*, const char*, const char*, int,
                            int remoteCrypto) override
    {
        events.push_back("incoming " + std::to_string(callId) + " " + std::to_string(lineId) + " " + callerName +
                         " " + callerUser + " " + calledUser + " " + fromUri + " " + std::to_string(remoteCrypto));
    }
    void OnCallConnected(std::uint32_t id) override { Add("connected", id); }
    void OnAttackDetectedBruteForceSIP(const char* method, int failures, const char* ip, int port, int) override
    {
        events.push_back("brute-force " + std::string(method) + " " + std::to_string(failures) + " " + ip + ":" +
                         std::to_string(port));
    }
    void OnDialCallConnected(std::uint32_t id) override { Add("dial-connected", id); }
    void OnCallConnecting(std::uint32_t id, int status, const char*) override
    {
        Add("connecting " + std::to_string(status), id);
    }
    // The contact follows the status after a space even when it is empty, so a plain refusal reads
    // "failed 486 " with a trailing space. Expected strings in the tests must keep that space.
    void OnCallFailed(std::uint32_t id, int status, const char*, const char* contact) override
    {
        Add("failed " + std::to_string(status) + " " + contact, id);
    }
    void OnRemoteHoldCall(std::uint32_t id) override { Add("remote-hold", id); }
    void OnRemoteUnHoldCall(std::uint32_t id) override { Add("remote-unhold", id); }
    void OnHoldCallTrying(std::uint32_t id) override { Add("hold-trying", id); }
    void OnHoldCallSuccess(std::uint32_t id) override { Add("hold-success", id); }
    void OnHoldCallFailed(std::uint32_t id, int status, const char*) override
    {
        Add("hold-failed " + std::to_string(status), id);
    }
    void OnUnHoldCallSuccess(std::uint32_t id) override { Add("unhold-success", id); }

private:
    // The call id is dropped, so these texts are the same for whichever leg raised them. Tests
    // that make several legs therefore clear the list before each case.
    void Add(const std::string& what, std::uint32_t) { events.push_back(what); }
};

// Without a line end, find gives npos and substr returns the whole text.
std::string StartLine(const std::string& text) { return text.substr(0, text.find("\r\n")); }

// A reference to the shared function, giving it a short name here without a wrapper.
constexpr auto& Header = quor_test::SipHeader;

// Splits at the first blank line, so for a multipart message the result holds the parts with their
// own headers. Four is the length of the two line ends.
std::string Body(const std::string& text)
{
    const auto at = text.find("\r\n\r\n");
    return at == std::string::npos ? "" : text.substr(at + 4);
}

// The tag of a To or From value; empty without one.
std::string SplitTag(const std::string& value)
{
    const auto at = value.find(";tag=");
    if (at == std::string::npos)
        return "";
    // For "<sip:x>;tag=b9;p=1", at is 7 and the next semicolon is at 14, so 14 - 7 - 5 = 2
    // characters give "b9". With no later semicolon the count comes out huge and substr stops at
    // the end of the value.
    return value.substr(at + 5, value.find(';', at + 5) - at - 5);
}

// Joins the start lines with " | ", so one comparison checks the number, the kind and the order of
// the messages. An empty list gives an empty string.
std::string StartLines(const std::vector<std::string>& texts)
{
    std::string out;
    for (const auto& t : texts)
        out += (out.empty() ? "" : " | ") + StartLine(t);
    return out;
}

// Payload 8 stands before 0, which the answer's order is checked against. There is no direction
// attribute, which in SDP means sendrecv.
const char kOffer[] = "v=0\r\no=- 1 1 IN IP4 198.51.100.7\r\ns=-\r\nc=IN IP4 198.51.100.7\r\nt=0 0\r\n"
                      "m=audio 4000 RTP/AVP 8 0 101\r\na=rtpmap:101 telephone-event/8000\r\n";

// Builds the later offers and the peer's answers. The direction and the connection address vary
// separately, because a hold can be asked for by "sendonly" or by the address 0.0.0.0. The origin
// version is 2, one above that of kOffer.
std::string Sdp(const char* direction, const char* address = "198.51.100.7")
{
    return std::string("v=0\r\no=- 1 2 IN IP4 198.51.100.7\r\ns=-\r\nc=IN IP4 ") + address +
           "\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0 8\r\na=" + direction + "\r\n";
}

// The head must already end with a line end, since the next header is appended directly to it.
// Content-Length is taken from the body, so a changed body keeps the message well formed.
std::string WithBody(std::string head, const std::string& body)
{
    if (body.empty())
        return head + "Content-Length: 0\r\n\r\n";
    return head + "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

// An empty toTag makes a request outside a dialog; in-dialog requests pass the leg's local tag.
// extra must hold complete header lines with their line ends. Repeating the CSeq and branch makes
// a retransmission, while a new transaction needs a higher CSeq. The branch is spelt without a
// hyphen, so a search for "inv-1" finds the Call-ID first.
std::string Request(const char* method, int cseq, const std::string& toTag, const std::string& extra = "",
                    const std::string& body = "", const char* branch = "z9hG4bKinv1")
{
    return WithBody(std::string(method) + " sip:agent@192.0.2.10 SIP/2.0\r\n"
                    "Via: SIP/2.0/UDP 198.51.100.7:5062;branch=" + branch + "\r\n"
                    "From: \"Alice\" <sip:alice@example.com>;tag=a1\r\n"
                    "To: <sip:agent@192.0.2.10>" + (toTag.empty() ? "" : ";tag=" + toTag) + "\r\n"
                    "Call-ID: inv-1\r\n"
                    "CSeq: " + std::to_string(cseq) + " " + method + "\r\n"
                    "Contact: <sip:alice@198.51.100.7:5062>\r\n" + extra,
                    body);
}

class InviteFixture : public ::testing::Test {
protected:
    // The order matters: the media layer must be in the pool before the first leg is made, because
    // it applies to legs created afterwards.
    void SetUp() override
    {
        m_server.UseTarget(&m_events);
        // Legs made from here on open RTP ports in the recording media layer.
        m_server.GetCallPool().UseMediaLayer(&m_media);
    }
    // Takes the event log off the server before the members are destroyed, so nothing is reported
    // to it while the server and its legs go down.
    void TearDown() override { m_server.UseTarget(nullptr); }

    // Parses the text and hands it straight to the server, so its effects can be read as soon as
    // this returns. The source address is the same for each message, including answers to outgoing
    // calls. A failed ASSERT leaves this function but not the test that called it.
    void Receive(const std::string& text)
    {
        CMsgSIP m;
        ASSERT_TRUE(m.Parse(text.c_str())) << text;
        m.SetAddress(Peer("198.51.100.7", 5062));
        m_server.OnMessage(m);
    }
    void AddCatchAll(const char* password)
    {
        ASSERT_EQ(0, m_server.GetLines().Add(new CLineSIP(7, CLineSIP::kTransportUDP, "<sip:any@192.0.2.10>", "any",
                                                          "alice", password, "192.0.2.10",
                                                          CLineSIP::kCatchAllAddress, -1)));
    }
    // Finds the leg by the fixed Call-ID of Request, so tests that replace the Call-ID must look
    // their legs up themselves.
    CCallSIP* Leg() { return m_server.GetCallPool().FindByCallId("inv-1"); }
    // Takes the texts away as it returns them, so the next call gives what was sent since. A bare
    // Sent() is used to discard what a test does not look at.
    std::vector<std::string> Sent() { return m_server.TakeTexts(); }
    // An incoming call in state 7 through a catch-all line without password.
    CCallSIP* Ringing()
    {
        AddCatchAll("");
        Receive(Request("INVITE", 10, "", "Supported: 100rel\r\n", kOffer));
        Sent();
        m_events.events.clear();
        return Leg();
    }
    // The same call answered and confirmed.
    CCallSIP* Confirmed()
    {
        CCallSIP* leg = Ringing();
        if (!leg)
            return nullptr;
        CQuorCodecList codecs;
        codecs.Parse("32");
        EXPECT_TRUE(leg->Accept(0, codecs, CMediaCryptoSDES(), ""));
        m_tag = std::string(leg->GetLocalTag());
        Receive(Request("ACK", 10, m_tag));
        Sent();
        m_events.events.clear();
        return leg;
    }

    // Declared first, so it is made before the other members and destroyed after them.
    CQuorScopedArena m_arena;
    // Declared ahead of the server, so the log still exists while the server is destroyed.
    CallEvents m_events;
    // Outlives the server, whose legs delete their channels in it.
    servertest::FakeMediaLayer m_media;
    LegServer m_server;
    // The leg's local tag, set by Confirmed alone; tests built on Ringing read the tag from the
    // leg.
    std::string m_tag;
};

TEST_F(InviteFixture, IncomingCallFromTryingToTheAck)
{
    AddCatchAll("");
    Receive(Request("INVITE", 10, "", "User-Agent: phone/1\r\n", kOffer));
    CCallSIP* leg = Leg();
    ASSERT_NE(nullptr, leg);
    // The 100 goes out on arrival, before the application has decided anything.
    EXPECT_EQ(StartLines(Sent()), "SIP/2.0 100 Trying");
    EXPECT_EQ(CSIP::kIncoming, leg->GetState());
    ASSERT_EQ(1u, m_events.events.size());
    EXPECT_EQ("incoming " + std::to_string(leg->GetId()) + " 7 Alice alice agent sip:alice@example.com 0",
              m_events.events[0]);
    EXPECT_EQ("phone/1", std::string(leg->GetRemoteUserAgent()));

    // The list names 3 before 2, which is payload 0 before 8 and the reverse of the offer. The
    // answer checked below can thus show whose order wins.
    CQuorCodecList codecs;
    codecs.Parse("32");
    ASSERT_TRUE(leg->Accept(0, codecs, CMediaCryptoSDES(), ""));
    auto sent = Sent();
    // No 180 was sent before, so Accept sends one itself ahead of the 200.
    ASSERT_EQ(StartLines(sent), "SIP/2.0 180 Ringing | SIP/2.0 200 OK");
    // The answer keeps the offer's order: A-law before mu-law.
    EXPECT_NE(std::string::npos, Body(sent[1]).find("m=audio 40000 RTP/AVP 8 0")) << sent[1];
    EXPECT_EQ(CSIP::kAnswered, leg->GetState());
    // Slot 3 repeats the 200 until the ACK. It is the slot of the first INVITE; answers to a
    // re-INVITE use slot 0.
    EXPECT_EQ(CCallSIP::kTimerAnswer, leg->GetSlotTimerId(3));
    const std::string tag = std::string(leg->GetLocalTag());
    EXPECT_NE(std::string::npos, Header(sent[1], "To").find(";tag=" + tag));

    // A retransmitted INVITE gets the 200 again, with no 100 after it.
    Receive(Request("INVITE", 10, "", "", kOffer));
    EXPECT_EQ(StartLines(Sent()), "SIP/2.0 200 OK");

    // An ACK of another CSeq changes nothing; the right one connects.
    Receive(Request("ACK", 9, tag));
    EXPECT_EQ(CSIP::kAnswered, leg->GetState());
    Receive(Request("ACK", 10, tag));
    EXPECT_EQ(CSIP::kConfirmed, leg->GetState());
    EXPECT_TRUE(leg->IsConnected());
    EXPECT_FALSE(leg->IsSlotRunning(3));
    EXPECT_EQ(1, m_events.Count("connected"));
    // An ACK gets no response, neither the one ignored for its CSeq nor the one that connected the
    // call.
    EXPECT_TRUE(Sent().empty());
}

TEST_F(InviteFixture, RefusedOffers)
{
    AddCatchAll("");
    struct Case {
        const char* name;
        std::string extra;
        std::string body;
        const char* answer;
    };
    // Payload 97 has no rtpmap line, so nothing names its codec. In the second case the caller
    // accepts text/plain alone, which leaves no way to answer with SDP.
    const Case cases[] = {
        {"no_audio_codec", "", "v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\ns=-\r\nc=IN IP4 1.2.3.4\r\nt=0 0\r\n"
                               "m=audio 4000 RTP/AVP 97\r\n", "SIP/2.0 488 Not Acceptable Here"},
        {"accept_not_met", "Accept: text/plain\r\n", "", "SIP/2.0 406"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = Request("INVITE", 10, "", c.extra, c.body);
        // A fresh Call-ID, "refused-0" then "refused-1", gives each case its own leg. With the
        // same one the second INVITE would reach the leg already refused.
        const std::string callId = "refused-" + std::to_string(n++);
        text.replace(text.find("inv-1"), 5, callId);
        Receive(text);
        const auto sent = Sent();
        // A refusal made on arrival is the sole response; no 100 comes before it.
        ASSERT_EQ(1u, sent.size());
        // Finding the text at position 0 is a prefix test, so for the 406 just the status is fixed
        // and not its reason phrase.
        EXPECT_EQ(0u, StartLine(sent[0]).find(c.answer)) << sent[0];
        CCallSIP* leg = m_server.GetCallPool().FindByCallId(callId.c_str());
        ASSERT_NE(nullptr, leg);
        // The leg stays in the pool after the refusal because the response must be repeated from
        // slot 0 until its ACK. A second final response is already ruled out.
        EXPECT_EQ(CCallSIP::kTimerFinalError, leg->GetSlotTimerId(0));
        EXPECT_FALSE(leg->IsFinalAllowed());
    }
    EXPECT_TRUE(m_events.events.empty());
}

// A catch-all line with a password challenges its callers.
TEST_F(InviteFixture, DigestChallengeOfTheSource)
{
    AddCatchAll("secret");
    Receive(Request("INVITE", 10, "", "", kOffer));
    CCallSIP* leg = Leg();
    ASSERT_NE(nullptr, leg);
    auto sent = Sent();
    ASSERT_EQ(StartLines(sent), "SIP/2.0 100 Trying | SIP/2.0 401 UnAuthorized");
    const std::string challenge = Header(sent[1], "WWW-Authenticate");
    EXPECT_NE(std::string::npos, challenge.find("realm=\"192.0.2.10\"")) << challenge;
    // Seven is the length of nonce=" including the quote, so at points to the first character of
    // the value and the copy runs to the closing quote.
    const auto at = challenge.find("nonce=\"") + 7;
    const std::string nonce = challenge.substr(at, challenge.find('"', at) - at);
    EXPECT_EQ(CCallSIP::kTimerChallenge, leg->GetSlotTimerId(0));
    // The application hears of the call once the digest is accepted, not at the challenge.
    EXPECT_TRUE(m_events.events.empty());

    // The ACK of the 401 leaves the challenge timer running.
    Receive(Request("ACK", 10, SplitTag(Header(sent[1], "To"))));
    EXPECT_TRUE(leg->IsSlotRunning(0));

    // The digest is the source's login's; the user name is compared folding case.
    auto credentials = [&](const char* user, const char* password, const std::string& n,
                           const char* digestUser = nullptr) {
        CQuorString response;
        sip_digest_response(response, digestUser ? digestUser : user, password, "INVITE", "sip:agent@192.0.2.10",
                            "192.0.2.10", n.c_str());
        return "Authorization: Digest username=\"" + std::string(user) +
               "\", realm=\"192.0.2.10\", nonce=\"" + n + "\", uri=\"sip:agent@192.0.2.10\", response=\"" +
               response.GetBuffer() + "\"\r\n";
    };
    struct Case {
        const char* name;
        std::string auth;
        const char* answer;                      // after the 100; "" for none
    };
    // The first two cases use the real nonce and fail on one thing each: the password, then the
    // user name. The third has the right login with a nonce the server did not issue, and gets
    // nothing after the 100.
    const Case refused[] = {
        {"wrong_password", credentials("alice", "guess", nonce), "SIP/2.0 403 Forbidden (Bad auth)"},
        {"other_user", credentials("mallory", "secret", nonce), "SIP/2.0 403 Does not match"},
        {"unknown_nonce", credentials("alice", "secret", "0123456789abcdef"), ""},
    };
    // CSeq 10 was used up by the challenged INVITE. The refused attempts take 11 to 13 and the
    // accepted one 14; the refused three share a branch and differ by CSeq.
    int cseq = 11;
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        Receive(Request("INVITE", cseq++, "", c.auth, kOffer, "z9hG4bKinv2"));
        EXPECT_EQ(StartLines(Sent()), std::string("SIP/2.0 100 Trying") + (*c.answer ? " | " : "") + c.answer);
        // A refused digest leaves the leg idle, so the same leg can take the next attempt.
        EXPECT_EQ(CSIP::kIdle, leg->GetState());
    }
    EXPECT_TRUE(m_events.events.empty());

    // The nonce of the first challenge is still good after two answers with it were refused.
    Receive(Request("INVITE", cseq, "", credentials("ALICE", "secret", nonce, "alice"), kOffer, "z9hG4bKinv3"));
    EXPECT_EQ(StartLines(Sent()), "SIP/2.0 100 Trying");
    EXPECT_EQ(CSIP::kIncoming, leg->GetState());
    EXPECT_FALSE(leg->IsSlotRunning(0)) << "an answered challenge stops its timer";
    EXPECT_EQ(1u, m_events.events.size());
}

// Refused credentials of an INVITE count toward the source's brute-force
// limit.
TEST_F(InviteFixture, RefusedDigestsFeedTheBruteForceDetector)
{
    // With a limit of 2 the second failure raises the event.
    m_server.CAttackBruteForceSIP::SetLimit(2, 10);
    AddCatchAll("secret");
    Receive(Request("INVITE", 10, "", "", kOffer));
    auto sent = Sent();
    // The first text is the 100 and the second the 401 that carries the nonce.
    ASSERT_EQ(2u, sent.size());
    const std::string challenge = Header(sent[1], "WWW-Authenticate");
    const auto at = challenge.find("nonce=\"") + 7;
    const std::string nonce = challenge.substr(at, challenge.find('"', at) - at);
    auto credentials = [&](const char* password) {
        CQuorString response;
        sip_digest_response(response, "alice", password, "INVITE", "sip:agent@192.0.2.10", "192.0.2.10",
                            nonce.c_str());
        return "Authorization: Digest username=\"alice\", realm=\"192.0.2.10\", nonce=\"" + nonce +
               "\", uri=\"sip:agent@192.0.2.10\", response=\"" + response.GetBuffer() + "\"\r\n";
    };
    int cseq = 11;
    // Raises the CSeq and makes a new branch for each attempt, z9hG4bKbf11 then z9hG4bKbf12, so
    // the second counts as a new attempt and not as a retransmission of the first.
    auto invite = [&](const char* password) {
        const std::string branch = "z9hG4bKbf" + std::to_string(cseq);
        Receive(Request("INVITE", cseq, "", credentials(password), kOffer, branch.c_str()));
        ++cseq;
        Sent();
    };
    // The INVITE without credentials is not counted as a failure: this is the third-party view of
    // one bad digest, and the log is still empty.
    invite("guess");
    EXPECT_TRUE(m_events.events.empty()) << "one failure is under the limit";
    invite("wrong");
    // The address in the event is the one Receive set on the message, not one taken from its
    // headers.
    EXPECT_EQ(m_events.events, std::vector<std::string>{"brute-force INVITE 2 198.51.100.7:5062"});
}

TEST_F(InviteFixture, AnUnansweredChallengeCancelsTheCall)
{
    AddCatchAll("secret");
    Receive(Request("INVITE", 10, "", "", kOffer));
    CCallSIP* leg = Leg();
    ASSERT_NE(nullptr, leg);
    const auto sent = Sent();
    ASSERT_EQ(2u, sent.size());
    Receive(Request("ACK", 10, SplitTag(Header(sent[1], "To"))));
    // The ACK settles the 401 but brings no credentials. Seven steps run the challenge timer out,
    // and the leg is cancelled once.
    for (int step = 0; step < 7; ++step)
        leg->Step2s();
    EXPECT_EQ(1, m_events.Count("cancelled " + std::to_string(leg->GetId())));
    EXPECT_TRUE(Sent().empty()) << "the 401 is not resent";
}

TEST_F(InviteFixture, RemoteHoldAndUnhold)
{
    CCallSIP* leg = Confirmed();
    ASSERT_NE(nullptr, leg);
    // A re-INVITE needs the leg's tag and a CSeq above 10. The answer mirrors the direction: the
    // caller offers sendonly, so the leg answers recvonly.
    Receive(Request("INVITE", 11, m_tag, "", Sdp("sendonly"), "z9hG4bKre1"));
    auto sent = Sent();
    ASSERT_EQ(StartLines(sent), "SIP/2.0 200 OK");
    EXPECT_NE(std::string::npos, Body(sent[0]).find("a=recvonly")) << sent[0];
    EXPECT_EQ(CCallSIP::kTimerAnswer, leg->GetSlotTimerId(0));
    // The ACK carries the default branch and not that of the re-INVITE. It is still taken, since
    // the ACK of a 2xx is a transaction of its own.
    Receive(Request("ACK", 11, m_tag));
    EXPECT_FALSE(leg->IsSlotRunning(0));
    // A second hold offer (here by address) is no new hold.
    Receive(Request("INVITE", 12, m_tag, "", Sdp("sendrecv", "0.0.0.0"), "z9hG4bKre2"));
    Receive(Request("ACK", 12, m_tag));
    EXPECT_EQ(1, m_events.Count("remote-hold"));
    EXPECT_TRUE(leg->Invite().IsRemoteHold());
    // The unhold takes effect on the offer itself; its ACK is not sent in this test.
    Receive(Request("INVITE", 13, m_tag, "", Sdp("sendrecv"), "z9hG4bKre3"));
    sent = Sent();
    // The 200s of the second and the third re-INVITE.
    ASSERT_EQ(2u, sent.size());
    EXPECT_NE(std::string::npos, Body(sent[1]).find("a=sendrecv")) << sent[1];
    EXPECT_EQ(1, m_events.Count("remote-unhold"));
    EXPECT_FALSE(leg->Invite().IsRemoteHold());
}

TEST_F(InviteFixture, StatusResponses)
{
    CCallSIP* leg = Ringing();
    ASSERT_NE(nullptr, leg);
    const CQuorCodecList none;
    const CMediaCryptoSDES crypto;
    // Starts as true so that the false checked after the first call must have been written by
    // SendStatus.
    bool final = true;
    EXPECT_TRUE(leg->SendStatus(none, 100, "Trying", "", crypto, final));
    EXPECT_FALSE(final);
    EXPECT_TRUE(Sent().empty()) << "100 went out on arrival";
    EXPECT_TRUE(leg->SendStatus(none, 180, "Ringing", "", crypto, final));
    // The repeat reports success although nothing is sent, so a caller need not keep track of what
    // went out.
    EXPECT_TRUE(leg->SendStatus(none, 180, "Ringing", "", crypto, final));
    auto sent = Sent();
    ASSERT_EQ(1u, sent.size()) << "a 180 goes once";
    // The caller supports 100rel, so the 180 carries an RSeq and requires 100rel. The number is
    // kept to show that the next reliable response gets another.
    const std::string rseq180 = Header(sent[0], "RSeq");
    EXPECT_EQ("100rel", Header(sent[0], "Require"));
    CQuorCodecList codecs;
    // A codec list turns the 183 into early media: it brings an SDP body and the P-Early-Media
    // header, which the 180 sent with an empty list did not need.
    codecs.Parse("3");
    EXPECT_TRUE(leg->SendStatus(codecs, 183, "Session Progress", "", crypto, final));
    sent = Sent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("sendrecv", Header(sent[0], "P-Early-Media"));
    EXPECT_NE(rseq180, Header(sent[0], "RSeq"));
    EXPECT_NE(std::string::npos, Body(sent[0]).find("m=audio")) << sent[0];
    EXPECT_EQ(CCallTick::kIdPrack, leg->GetSlotTimerId(CCallTick::kSlotPrack));

    struct Case {
        int status;
        bool ok;
        int error;
    };
    // 401 and 407 are refused with 227 though they lie in the valid range, because challenges do
    // not go through this call. 99 and 700 lie just outside 100 to 699 and give 228.
    const Case refused[] = {{401, false, 227}, {407, false, 227}, {99, false, 228}, {700, false, 228}};
    for (const Case& c : refused) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(c.ok, leg->SendStatus(none, c.status, "x", "", crypto, final));
        EXPECT_EQ(c.error, leg->GetLastError());
    }
    // The refused calls above used nothing up, and no PRACK has arrived for the 183, yet a final
    // response is still accepted. The bare address is put in angle brackets in the Contact header.
    EXPECT_TRUE(leg->SendStatus(none, 302, "Moved", "sip:bob@203.0.113.9", crypto, final));
    EXPECT_TRUE(final);
    sent = Sent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("<sip:bob@203.0.113.9>", Header(sent[0], "Contact"));
    EXPECT_FALSE(leg->SendStatus(none, 486, "Busy Here", "", crypto, final));
    EXPECT_EQ(227, leg->GetLastError()) << "one final response only";
}

TEST_F(InviteFixture, ClosedWhileTheAnswerWaitsSendsByeOnTheAck)
{
    CCallSIP* leg = Ringing();
    ASSERT_NE(nullptr, leg);
    CQuorCodecList codecs;
    codecs.Parse("3");
    ASSERT_TRUE(leg->Accept(0, codecs, CMediaCryptoSDES(), ""));
    const std::string tag = std::string(leg->GetLocalTag());
    Sent();
    // No BYE goes out at this point, as SIP does not let the called side send one before the ACK
    // or the end of the 200's repeats. The hang-up is remembered and carried out when the ACK
    // comes.
    EXPECT_TRUE(leg->Hangup());
    Receive(Request("ACK", 10, tag));
    // The BYE is sent to the address in the caller's Contact. It being the sole text shows that
    // Hangup sent nothing itself.
    EXPECT_EQ(StartLines(Sent()), "BYE sip:alice@198.51.100.7:5062 SIP/2.0");
    EXPECT_EQ(0, m_events.Count("connected"));
    EXPECT_FALSE(leg->IsConnected());
}


// The answer goes out until the ACK; closed meanwhile, the leg no longer
// reaches the 500 ms checks, so the 200 itself gives up and the dialog the
// caller holds is ended with BYE.
TEST_F(InviteFixture, ClosedWhileTheAnswerWaitsAndNoAckComes)
{
    CCallSIP* leg = Ringing();
    ASSERT_NE(nullptr, leg);
    CQuorCodecList codecs;
    codecs.Parse("3");
    ASSERT_TRUE(leg->Accept(0, codecs, CMediaCryptoSDES(), ""));
    Sent();
    EXPECT_TRUE(leg->Hangup());
    // Closing moves the answer timer from slot 3 to slot 0, so the 200 keeps being repeated for a
    // leg that the application has let go.
    m_server.GetCallPool().Close(leg);
    EXPECT_FALSE(leg->IsSlotRunning(3));
    EXPECT_EQ(CCallSIP::kTimerAnswer, leg->GetSlotTimerId(0));
    // A retransmitted INVITE gets the 200 again and changes no timer.
    Receive(Request("INVITE", 10, "", "", kOffer));
    EXPECT_EQ(StartLines(Sent()), "SIP/2.0 200 OK");
    EXPECT_FALSE(leg->IsSlotRunning(3));
    // Each of six steps resends the 200 once. The seventh finds the limit reached and sends the
    // BYE instead, and the closed event comes once.
    for (int step = 0; step < 6; ++step)
        leg->Step2s();
    auto sent = Sent();
    ASSERT_EQ(6u, sent.size());
    for (const auto& text : sent)
        EXPECT_EQ("SIP/2.0 200 OK", StartLine(text));
    leg->Step2s();
    EXPECT_EQ(StartLines(Sent()), "BYE sip:alice@198.51.100.7:5062 SIP/2.0");
    EXPECT_EQ(0, m_events.Count("connected"));
    EXPECT_EQ(1, m_events.Count("closed " + std::to_string(leg->GetId())));
}

// Provisional responses are sent once unless they wait for a PRACK; a
// final refusal is repeated until its ACK.
TEST_F(InviteFixture, WhatAStatusResponseLeavesInTheTimers)
{
    struct Case {
        const char* name;
        const char* supported;
        int status;
        int slot;                                // -1: nothing armed
        int timerId;
    };
    // A 180 waits for a PRACK just when the caller supports 100rel. A 182 does not wait even then.
    // A slot of -1 equals no index, so the loop below then demands that no slot runs.
    const Case cases[] = {
        {"ringing", "", 180, -1, 0},
        {"reliable_ringing", "Supported: 100rel\r\n", 180, CCallTick::kSlotPrack, CCallTick::kIdPrack},
        {"queued", "Supported: 100rel\r\n", 182, -1, 0},
        {"busy", "", 486, 0, CCallSIP::kTimerFinalError},
    };
    AddCatchAll("");
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = Request("INVITE", 10, "", c.supported, kOffer);
        const std::string callId = "status-" + std::to_string(n++);
        text.replace(text.find("inv-1"), 5, callId);
        Receive(text);
        CCallSIP* leg = m_server.GetCallPool().FindByCallId(callId.c_str());
        ASSERT_NE(nullptr, leg);
        // Drops the 100 sent on arrival, so the count below is that of the status response alone.
        Sent();
        bool final = false;
        ASSERT_TRUE(leg->SendStatus(CQuorCodecList(), c.status, "x", "", CMediaCryptoSDES(), final));
        EXPECT_EQ(c.status >= 300, final);
        ASSERT_EQ(1u, Sent().size());
        // Walks through all the slots, so a timer armed in the wrong one fails the test as well as
        // a missing one.
        for (int slot = 0; slot < CCallTick::kSlots; ++slot) {
            EXPECT_EQ(slot == c.slot, leg->IsSlotRunning(slot)) << slot;
            if (slot == c.slot) {
                EXPECT_EQ(c.timerId, leg->GetSlotTimerId(slot));
            }
        }
    }
}

// --- the outgoing side

const char kTarget[] = "<sip:bob@203.0.113.9>";

// Builds the far side's answers. fromTag must be the leg's local tag. The branch is a fixed text
// unlike the INVITE's, so a test cannot rely on it for matching. The Contact is the address that
// later ACK and BYE requests go to, and "out-1" is a placeholder for the Call-ID.
std::string Response(int status, const char* reason, const char* method, int cseq, const std::string& fromTag,
                     const std::string& extra = "", const std::string& body = "")
{
    return WithBody("SIP/2.0 " + std::to_string(status) + " " + reason + "\r\n"
                    "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bKx\r\n"
                    "From: <sip:agent@192.0.2.10>;tag=" + fromTag + "\r\n"
                    "To: <sip:bob@203.0.113.9>;tag=b9\r\n"
                    "Call-ID: out-1\r\n"
                    "CSeq: " + std::to_string(cseq) + " " + method + "\r\n"
                    "Contact: <sip:bob@203.0.113.9:5070>\r\n" + extra,
                    body);
}

class DialFixture : public InviteFixture {
protected:
    // Places the call and keeps what Answer needs. The Call-ID and tag are read after the leg has
    // dialled, and m_invite is the first text sent. The far side's address travels in the prepared
    // message. Null means that no leg was made or that dialling failed, so tests check for it.
    CCallSIP* Dial(std::uint32_t timeoutWord = 0, const char* login = "", const char* password = "")
    {
        CCallSIP* leg = m_server.GetCallPool().CreateOutgoing(false);
        if (!leg)
            return nullptr;
        CMsgSIP prepared;
        prepared.SetAddress(Peer("203.0.113.9", 5070));
        CQuorCodecList codecs;
        codecs.Parse("32");
        if (!leg->Dial(timeoutWord, login, password, "<sip:agent@192.0.2.10>", kTarget, "sip:bob@203.0.113.9:5070",
                       codecs, CMediaCryptoSDES(), prepared))
            return nullptr;
        m_callId = std::string(leg->GetSipCallId());
        m_fromTag = std::string(leg->GetLocalTag());
        m_invite = Sent().at(0);
        return leg;
    }
    // The CSeq comes from m_invite. After a resend with credentials or a hold, a test must store
    // the new INVITE there first, or the answer would belong to the old transaction.
    void Answer(int status, const char* reason, const char* method = "INVITE", const std::string& extra = "",
                const std::string& body = "")
    {
        std::string text = Response(status, reason, method, Cseq(), m_fromTag, extra, body);
        text.replace(text.find("out-1"), 5, m_callId);
        Receive(text);
    }
    // The value reads like "1 INVITE"; stoi stops at the space and gives the number.
    int Cseq() const { return std::stoi(Header(m_invite, "CSeq")); }

    std::string m_callId;
    std::string m_fromTag;
    // The INVITE being answered. Dial sets it, and tests replace it when the leg sends a newer
    // one.
    std::string m_invite;
};

TEST_F(DialFixture, InviteThenAnAnsweredCall)
{
    CCallSIP* leg = Dial();
    ASSERT_NE(nullptr, leg);
    EXPECT_EQ("INVITE sip:bob@203.0.113.9:5070 SIP/2.0", StartLine(m_invite));
    EXPECT_NE(std::string::npos, Body(m_invite).find("a=sendrecv")) << m_invite;
    EXPECT_EQ(CSIP::kInviteSent, leg->GetState());
    // The same slot 3 that repeats the 200 of an incoming call repeats the INVITE of an outgoing
    // one.
    EXPECT_EQ(CCallSIP::kTimerInvite, leg->GetSlotTimerId(3));
    Answer(100, "Trying");
    EXPECT_EQ(CSIP::kTrying, leg->GetState());
    Answer(180, "Ringing");
    EXPECT_EQ(CSIP::kRinging, leg->GetState());
    Answer(200, "OK", "INVITE", "", Sdp("sendrecv"));
    auto sent = Sent();
    ASSERT_EQ(StartLines(sent), "ACK sip:bob@203.0.113.9:5070 SIP/2.0");
    EXPECT_NE(Header(m_invite, "Via"), Header(sent[0], "Via")) << "the ACK of a 2xx is a new transaction";
    // The ACK keeps the INVITE's number under its own method, though its transaction is new.
    EXPECT_EQ(std::to_string(Cseq()) + " ACK", Header(sent[0], "CSeq"));
    EXPECT_EQ(CSIP::kConfirmed, leg->GetState());
    EXPECT_EQ((std::vector<std::string>{"connecting 100", "connecting 180", "dial-connected"}), m_events.events);
    // A retransmitted 200 is acknowledged again, with no second event.
    Answer(200, "OK", "INVITE", "", Sdp("sendrecv"));
    EXPECT_EQ(1u, Sent().size());
    EXPECT_EQ(1, m_events.Count("dial-connected"));
}

TEST_F(DialFixture, FinalFailures)
{
    struct Case {
        int status;
        const char* reason;
        int state;
        const char* event;                       // "" for none
    };
    // Response puts a Contact in each answer, yet just the redirect passes it on; the other events
    // end with an empty contact. A 487 fails the leg without an event.
    const Case cases[] = {
        {486, "Busy Here", CSIP::kFailed, "failed 486 "},
        {302, "Moved Temporarily", CSIP::kRedirected, "failed 302 <sip:bob@203.0.113.9:5070>"},
        {487, "Request Terminated", CSIP::kFailed, ""},
        {603, "Decline", CSIP::kFailed, "failed 603 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        m_events.events.clear();
        CCallSIP* leg = Dial();
        ASSERT_NE(nullptr, leg);
        Answer(c.status, c.reason);
        const auto sent = Sent();
        ASSERT_EQ(1u, sent.size());
        // Position 0 means that the text is an ACK request. The leg acknowledges the refusal and
        // sends nothing else.
        EXPECT_EQ(0u, sent[0].find("ACK "));
        // The text from "branch=" to the end of the header is compared, which leaves out the
        // transport and address before it.
        EXPECT_EQ(Header(m_invite, "Via").substr(Header(m_invite, "Via").find("branch=")),
                  Header(sent[0], "Via").substr(Header(sent[0], "Via").find("branch=")))
            << "the ACK of a failure keeps the INVITE's branch";
        EXPECT_EQ(c.state, leg->GetState());
        if (*c.event) {
            EXPECT_EQ((std::vector<std::string>{c.event}), m_events.events);
        } else {
            EXPECT_TRUE(m_events.events.empty());
        }
    }
}

TEST_F(DialFixture, ChallengeIsAnsweredOnce)
{
    CCallSIP* leg = Dial(0, "agent", "pw");
    ASSERT_NE(nullptr, leg);
    const int first = Cseq();
    Answer(401, "Unauthorized", "INVITE", "WWW-Authenticate: Digest realm=\"203.0.113.9\", nonce=\"n1\"\r\n");
    auto sent = Sent();
    ASSERT_EQ(StartLines(sent), "ACK sip:bob@203.0.113.9:5070 SIP/2.0 | INVITE sip:bob@203.0.113.9:5070 SIP/2.0");
    EXPECT_NE(std::string::npos, Header(sent[1], "Authorization").find("username=\"agent\"")) << sent[1];
    // The INVITE with credentials is a new request, so its CSeq goes up by one.
    EXPECT_EQ(first + 1, std::stoi(Header(sent[1], "CSeq")));
    EXPECT_NE(std::string::npos, Body(sent[1]).find("m=audio")) << "the offer goes again";
    EXPECT_EQ(CSIP::kInviteAuthSent, leg->GetState());
    // Without this the second 401 would carry the CSeq of the first INVITE and not test a second
    // challenge.
    m_invite = sent[1];
    // A second challenge is acknowledged and not answered.
    Answer(401, "Unauthorized", "INVITE", "WWW-Authenticate: Digest realm=\"203.0.113.9\", nonce=\"n2\"\r\n");
    EXPECT_EQ(StartLines(Sent()), "ACK sip:bob@203.0.113.9:5070 SIP/2.0");
    EXPECT_TRUE(m_events.events.empty());
}

TEST_F(DialFixture, DeadlineCancelsAndALate200IsEndedWithBye)
{
    CCallSIP* leg = Dial(0);
    ASSERT_NE(nullptr, leg);
    // Word 0: no slot-3 limit and a 10 s dialog deadline.
    leg->Check500ms(1000);
    leg->Check500ms(11000);
    EXPECT_EQ(StartLines(Sent()), "CANCEL sip:bob@203.0.113.9:5070 SIP/2.0");
    EXPECT_EQ(CSIP::kEnding, leg->GetState());
    EXPECT_EQ(1, m_events.Count("dial-timeout " + std::to_string(leg->GetId())));
    // The 200 has crossed the CANCEL, so the far side holds a dialog. It must be acknowledged and
    // then ended, with no connected event.
    Answer(200, "OK", "INVITE", "", Sdp("sendrecv"));
    EXPECT_EQ(StartLines(Sent()), "ACK sip:bob@203.0.113.9:5070 SIP/2.0 | BYE sip:bob@203.0.113.9:5070 SIP/2.0");
    EXPECT_EQ(0, m_events.Count("dial-connected"));
}

TEST_F(DialFixture, HoldAnsweredAndUnanswered)
{
    CCallSIP* leg = Dial();
    ASSERT_NE(nullptr, leg);
    Answer(200, "OK", "INVITE", "", Sdp("sendrecv"));
    Sent();
    m_events.events.clear();
    ASSERT_TRUE(leg->Invite().Hold(*leg));
    auto sent = Sent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_NE(std::string::npos, Body(sent[0]).find("a=sendonly")) << sent[0];
    // The answers below must carry the CSeq of the hold's re-INVITE, not that of the first INVITE.
    m_invite = sent[0];
    Answer(200, "OK", "INVITE", "", Sdp("recvonly"));
    // The retransmitted 200 gets its own ACK, which makes two texts, but hold-success stays
    // single.
    Answer(200, "OK", "INVITE", "", Sdp("recvonly"));
    EXPECT_EQ(2u, Sent().size());
    EXPECT_EQ((std::vector<std::string>{"hold-trying", "hold-success"}), m_events.events);

    m_events.events.clear();
    // A call on hold accepts another Hold and sends the offer again. This time nobody answers.
    ASSERT_TRUE(leg->Invite().Hold(*leg));
    Sent();
    // Six steps resend the re-INVITE and the seventh gives up. No response brought a status, so
    // the event carries -1.
    for (int step = 0; step < 7; ++step)
        leg->Step2s();
    EXPECT_EQ(6u, Sent().size()) << "six resends";
    EXPECT_EQ((std::vector<std::string>{"hold-trying", "hold-failed -1"}), m_events.events);
}


// Closed before any final answer: our CANCEL goes out; the 487 is only
// acknowledged and a 200 that crossed the CANCEL is acknowledged and ended
// with BYE at once, with no connected event.
TEST_F(DialFixture, AnswersAfterTheCloseAreEnded)
{
    struct Case {
        const char* name;
        int status;
        const char* reason;
        const char* expected;
    };
    // The 603 behaves like the 487 here: once the leg is closed, a refusal is acknowledged and
    // raises no failed event, unlike in FinalFailures.
    const Case cases[] = {
        {"terminated", 487, "Request Terminated", "ACK sip:bob@203.0.113.9:5070 SIP/2.0"},
        {"declined", 603, "Decline", "ACK sip:bob@203.0.113.9:5070 SIP/2.0"},
        {"answered", 200, "OK", "ACK sip:bob@203.0.113.9:5070 SIP/2.0 | BYE sip:bob@203.0.113.9:5070 SIP/2.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_events.events.clear();
        CCallSIP* leg = Dial();
        ASSERT_NE(nullptr, leg);
        Answer(180, "Ringing");
        EXPECT_TRUE(leg->Hangup());
        EXPECT_EQ(StartLines(Sent()), "CANCEL sip:bob@203.0.113.9:5070 SIP/2.0");
        // A body goes with the 200 alone; the refusals have none.
        Answer(c.status, c.reason, "INVITE", "", c.status == 200 ? Sdp("sendrecv") : "");
        EXPECT_EQ(StartLines(Sent()), c.expected);
        EXPECT_EQ(0, m_events.Count("dial-connected"));
        EXPECT_EQ(0, m_events.Count("failed " + std::to_string(c.status) + " "));
        EXPECT_FALSE(leg->IsConnected());
    }
}

// A challenged re-INVITE is re-sent inside the dialog with credentials; a
// second challenge makes the hold fail with its status.
TEST_F(DialFixture, ChallengedHold)
{
    // The login given when dialling is kept by the leg and used again for the hold, which supplies
    // none of its own.
    CCallSIP* leg = Dial(0, "agent", "pw");
    ASSERT_NE(nullptr, leg);
    Answer(200, "OK", "INVITE", "", Sdp("sendrecv"));
    Sent();
    m_events.events.clear();
    ASSERT_TRUE(leg->Invite().Hold(*leg));
    m_invite = Sent().at(0);
    const std::string callId = Header(m_invite, "Call-ID");
    Answer(401, "Unauthorized", "INVITE", "WWW-Authenticate: Digest realm=\"203.0.113.9\", nonce=\"n1\"\r\n");
    auto sent = Sent();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("ACK sip:bob@203.0.113.9:5070 SIP/2.0", StartLine(sent[0]));
    EXPECT_EQ("INVITE sip:bob@203.0.113.9:5070 SIP/2.0", StartLine(sent[1]));
    EXPECT_EQ(callId, Header(sent[1], "Call-ID"));
    // The To tag is the one the far side gave in its first 200. A re-send without it would ask for
    // a new call.
    EXPECT_EQ(";tag=b9", Header(sent[1], "To").substr(Header(sent[1], "To").find(";tag=")))
        << "the re-send stays in the dialog";
    EXPECT_NE(std::string::npos, Header(sent[1], "Authorization").find("username=\"agent\""));
    EXPECT_NE(std::string::npos, Body(sent[1]).find("a=sendonly"));
    // The challenge of a re-INVITE leaves the call confirmed, where a challenged first INVITE
    // moves the leg to kInviteAuthSent.
    EXPECT_EQ(CSIP::kConfirmed, leg->GetState());
    m_invite = sent[1];
    Answer(401, "Unauthorized", "INVITE", "WWW-Authenticate: Digest realm=\"203.0.113.9\", nonce=\"n2\"\r\n");
    EXPECT_EQ(StartLines(Sent()), "ACK sip:bob@203.0.113.9:5070 SIP/2.0");
    // The hold fails, but the call goes on: the state checked next is still confirmed.
    EXPECT_EQ((std::vector<std::string>{"hold-trying", "hold-failed 401"}), m_events.events);
    EXPECT_EQ(CSIP::kConfirmed, leg->GetState());
}


// The high half of the timeout word limits the INVITE's resends: its
// expiry ends the attempt with CANCEL before the dialog deadline.
TEST_F(DialFixture, ResendLimitCancels)
{
    // The high half is 4 and the low half 30, so the word is 4 * 65536 + 30 = 262174.
    CCallSIP* leg = Dial((4u << 16) | 30u);
    ASSERT_NE(nullptr, leg);
    leg->Check500ms(1000);
    leg->Step2s();
    EXPECT_EQ(StartLines(Sent()), "INVITE sip:bob@203.0.113.9:5070 SIP/2.0") << "resent from slot 3";
    // Counted from the first check at 1000, 4000 is 3 s and still under the limit of 4 s, while
    // 5000 reaches it.
    leg->Check500ms(4000);
    EXPECT_TRUE(Sent().empty());
    leg->Check500ms(5000);
    EXPECT_EQ(StartLines(Sent()), "CANCEL sip:bob@203.0.113.9:5070 SIP/2.0");
    EXPECT_EQ(1, m_events.Count("dial-timeout " + std::to_string(leg->GetId())));
    EXPECT_EQ(CSIP::kEnding, leg->GetState());
    // 40000 lies past 1000 + 30000 = 31000, where the deadline of 30 s would have come. The count
    // stays at one, so the attempt is not ended twice.
    leg->Check500ms(40000);
    EXPECT_EQ(1, m_events.Count("dial-timeout " + std::to_string(leg->GetId()))) << "the deadline is off";
}

TEST_F(DialFixture, RecordingInvite)
{
    // The flag makes a recording leg. The Dial helper is not used because it creates an ordinary
    // one.
    CCallSIP* leg = m_server.GetCallPool().CreateOutgoing(true);
    ASSERT_NE(nullptr, leg);
    CMsgSIP prepared;
    prepared.SetAddress(Peer("203.0.113.9", 5070));
    CQuorCodecList codecs;
    codecs.Parse("3");
    ASSERT_TRUE(leg->Dial(0, "", "", "<sip:agent@192.0.2.10>", "<sip:srs@203.0.113.9>", "sip:srs@203.0.113.9:5070",
                          codecs, CMediaCryptoSDES(), prepared));
    const auto sent = Sent();
    ASSERT_EQ(1u, sent.size());
    // A recording INVITE requires siprec and marks its Contact with +sip.src. Its body has two
    // parts, the SDP and the metadata. The offer is sendonly since the recorder takes media and
    // sends none back.
    EXPECT_EQ("siprec", Header(sent[0], "Require"));
    EXPECT_NE(std::string::npos, Header(sent[0], "Contact").find("+sip.src")) << sent[0];
    EXPECT_NE(std::string::npos, Header(sent[0], "Content-Type").find("multipart/mixed")) << sent[0];
    EXPECT_NE(std::string::npos, Body(sent[0]).find("application/rs-metadata+xml"));
    EXPECT_NE(std::string::npos, Body(sent[0]).find("a=sendonly"));
}

// The 2xx of a recording call is taken only when every stream it accepts
// shares a codec with the offer and its crypto matches: otherwise the
// recording fails with the cause's error, nothing reaches the media, the
// 2xx is acknowledged and the dialog it made ends at once with BYE. An
// ordinary call takes an answer without a common codec as it always did.
TEST_F(DialFixture, RecordingAnswerWithoutACommonCodecEndsTheRecordingCall)
{
    struct Case {
        const char* name;
        bool recording;
        const char* codecs;          // our offer
        const char* first;           // the answer's first m= line after "m=audio "
        const char* second;          // its second, "" for none
        bool forcedNone;             // our crypto setting forbids SDES
        int error;                   // 0: connected
        int streams;                 // connected: the streams handed to the media
    };
    // The crypto line is packed in with the m= values because the case's text is pasted right
    // after "m=audio ".
    const char* const kSavp = "4000 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 "
                              "inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVzcyAoZ";
    // In this table code 2 shares payload 8 and code 3 shares payload 0. Port 0 declines a stream,
    // which then needs no common codec, but at least one stream must remain. The crypto case
    // offers code 3 against payload 0, so the codec matches and the crypto setting alone causes
    // the failure.
    const Case cases[] = {
        {"both streams common", true, "3", "4000 RTP/AVP 0", "4002 RTP/AVP 0", false, 0, 2},
        {"the second stream declined", true, "2", "4000 RTP/AVP 8", "0 RTP/AVP 0", false, 0, 1},
        {"no common codec", true, "2", "4000 RTP/AVP 0", "4002 RTP/AVP 0", false, CCallSIP::kErrorNoCodec, 0},
        {"one stream without", true, "2", "4000 RTP/AVP 8", "4002 RTP/AVP 0", false, CCallSIP::kErrorNoCodec, 0},
        {"every stream declined", true, "2", "0 RTP/AVP 8", "0 RTP/AVP 8", false, CCallSIP::kErrorNoCodec, 0},
        {"crypto mismatch", true, "3", kSavp, "", true, CCallSIP::kErrorCryptoMismatch, 0},
        // Connected with no stream set up, as before.
        {"ordinary call, no common codec", false, "2", "4000 RTP/AVP 0", "", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_events.events.clear();
        CCallSIP* leg = m_server.GetCallPool().CreateOutgoing(c.recording);
        ASSERT_NE(nullptr, leg);
        // Both the media log and the error event name the leg by this id.
        const std::string id = std::to_string(leg->GetCallId());
        CMsgSIP prepared;
        prepared.SetAddress(Peer("203.0.113.9", 5070));
        CQuorCodecList codecs;
        codecs.Parse(c.codecs);
        CMediaCryptoSDES crypto;
        if (c.forcedNone)
            crypto.SetCryptoNone(true);
        ASSERT_TRUE(leg->Dial(0, "", "", "<sip:agent@192.0.2.10>", "<sip:srs@203.0.113.9>",
                              "sip:srs@203.0.113.9:5070", codecs, crypto, prepared));
        // Sets by hand what the Dial helper would have stored, since Answer reads these three.
        m_callId = std::string(leg->GetSipCallId());
        m_fromTag = std::string(leg->GetLocalTag());
        m_invite = Sent().at(0);
        // Dialling may already have used the media layer. Clearing its log here leaves just what
        // the answer causes.
        m_media.calls.clear();
        std::string answer = std::string("v=0\r\no=srs 1 1 IN IP4 203.0.113.9\r\ns=-\r\nc=IN IP4 203.0.113.9\r\n"
                                         "t=0 0\r\nm=audio ") + c.first + "\r\na=recvonly\r\n";
        if (*c.second)
            answer += std::string("m=audio ") + c.second + "\r\na=recvonly\r\n";
        Answer(200, "OK", "INVITE", "", answer);
        const auto sent = Sent();
        if (c.error == 0) {
            // The INVITE went to srs, but the ACK goes to bob, the Contact of the 200.
            EXPECT_EQ(StartLines(sent), "ACK sip:bob@203.0.113.9:5070 SIP/2.0");
            EXPECT_EQ(std::vector<std::string>{"dial-connected"}, m_events.events);
            EXPECT_TRUE(leg->IsConnected());
            // One "remote" entry is expected for each stream set up: two when both are common, one
            // when the second is declined, and none for the ordinary call.
            EXPECT_EQ(c.streams, m_media.Count("remote " + id + " ")) << ::testing::PrintToString(m_media.calls);
            continue;
        }
        // The ACK of the 2xx, then the BYE with the recording's stop metadata.
        ASSERT_EQ(StartLines(sent), "ACK sip:bob@203.0.113.9:5070 SIP/2.0 | BYE sip:bob@203.0.113.9:5070 SIP/2.0");
        EXPECT_EQ("application/rs-metadata+xml", Header(sent[1], "Content-Type")) << sent[1];
        EXPECT_EQ(Header(m_invite, "Call-ID"), Header(sent[1], "Call-ID"));
        // The cause comes first and the failure after it. The far side answered 200, so the 488 is
        // the leg's own status for an answer it could not take.
        EXPECT_EQ((std::vector<std::string>{"error " + id + " " + std::to_string(c.error), "failed 488 "}),
                  m_events.events);
        EXPECT_EQ(c.error, leg->GetLastError());
        EXPECT_FALSE(leg->IsConnected());
        EXPECT_EQ(0, m_media.Count("remote ")) << "nothing of the answer applied";
        EXPECT_EQ(1, m_media.Count("delete " + id)) << "its media goes";
        // A retransmission of the 2xx is acknowledged again, with nothing raised.
        m_events.events.clear();
        Answer(200, "OK", "INVITE", "", answer);
        // The ACK stands alone: the dialog has already been ended, so the repeated 200 brings no
        // second BYE.
        EXPECT_EQ(StartLines(Sent()), "ACK sip:bob@203.0.113.9:5070 SIP/2.0");
        EXPECT_TRUE(m_events.events.empty());
    }
}

}  // namespace
