// The dialog of a call leg: set-up from an INVITE and from the answers to
// ours, loose and strict route sets, the CSeq rules, every request and
// response builder, custom headers by kind and the matching of in-dialog
// requests. Every message built here is sent through the envelope the send
// path wraps around it, serialised, read back by our parser and, at the end
// of the run, handed to tshark's SIP dissector.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/Ipv4Address.h"
#include "runtime/CQuorThreadArena.h"
#include "sip/message/CMsgSIP.h"
#include "sip/server/CSIP.h"
#include "sip/server/CSendEnvelopeSIP.h"
#include "sip/message/sip_header_values.h"

namespace dialogtest {

// Sits outside the unnamed namespace and so has external linkage, unlike the helpers below. The
// vector is created on the first call and lives until the program ends, so the texts of all tests
// gather in it in the order they were sent.
std::vector<std::string>& Written()
{
    static std::vector<std::string> written;
    return written;
}

}  // namespace dialogtest

namespace {

using dialogtest::Written;

// The result of the parse is not looked at, so ip has to be a dotted IPv4 literal; a host name
// does not belong here. With transport 0 the fifth constructor argument is -1, with any other
// value it is 3.
CPeerAddrSIP Peer(const char* ip, int port, int transport = 0)
{
    std::uint32_t number = 0;
    QuorParseIPv4(ip, number);
    CQuorSocketAddrHandle handle;
    handle.AttachNew(new CQuorSocketAddr(number, ip, port, transport, transport ? 3 : -1), 7);
    return CPeerAddrSIP(handle);
}

// What a test can look at after a send: the text on the wire, the same text read back by our
// parser, and the destination the envelope chose. The -1 defaults show a destination that was not
// filled in.
struct Wire {
    std::string text;
    CMsgSIP parsed;
    // The tests expect 0 when the first route is the next hop and 1 when the peer address set on
    // the message is used.
    int kind = -1;
    // Not always an address: a route given by name comes back as that name, as "p1.example.net"
    // does in the test of the final answer.
    CQuorString ip;
    int port = -1;
};

// What the send path does with a built message: the envelope resolves the
// destination and adds Contact and Via; the text is what goes on the wire.
Wire Send(const CMsgSIP& msg, const char* branch = "")
{
    Wire w;
    CSendEnvelopeSIP envelope(msg);
    int transport = 0;
    CPeerAddrSIP peer;
    envelope.GetDestination(w.kind, transport, w.ip, w.port, peer);
    envelope.SetContact("192.0.2.10", 5060);
    // Without a branch from the caller, the one the builder stored in the message goes into the
    // Via. Tests pass one explicitly for a CANCEL and for the ACK of a failure, which share the
    // branch of the INVITE.
    CQuorString b(branch);
    if (b.IsEmpty())
        envelope.GetMessage().GetBranch(b);
    envelope.SetVia("192.0.2.10", 5060, b);
    CQuorString text;
    // EXPECT and not ASSERT, here and below: the ASSERT macros return without a value, which does
    // not compile in a function that returns a Wire.
    EXPECT_TRUE(envelope.GetMessage().ToText(text));
    w.text = text.GetBuffer();
    // Recorded before the parse check, so a text that our own parser rejects is still in the list.
    Written().push_back(w.text);
    EXPECT_TRUE(w.parsed.Parse(w.text.c_str())) << w.text;
    return w;
}

// Header names are compared without case: the serialiser writes some in
// its own spelling ("RAck" as "RACK").
std::vector<std::string> Headers(const std::string& text, const char* name)
{
    std::vector<std::string> out;
    // Searching is done in a lower-case copy, but values are cut from the original. Lowering goes
    // character by character and keeps the length, so an offset in one is valid in the other.
    std::string lower = text;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The leading line break ties the name to the start of a line: "Route" does not find
    // "Record-Route", and the start line is never taken for a header. The key also wants exactly
    // one space after the colon.
    std::string key = std::string("\r\n") + name + ": ";
    for (char& c : key)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The search goes on one character after the last hit, not after its value. The line break
    // that ends one header is also the start of the key of the next, so two adjacent Via lines are
    // both found.
    for (auto at = lower.find(key); at != std::string::npos; at = lower.find(key, at + 1)) {
        const auto start = at + key.size();
        out.push_back(text.substr(start, text.find("\r\n", start) - start));
    }
    return out;
}

// Gives the first value only. An absent header and one with an empty value both give "", and the
// tests use "" to mean that the header is not there.
std::string Header(const std::string& text, const char* name)
{
    const auto all = Headers(text, name);
    return all.empty() ? "" : all.front();
}

std::string StartLine(const std::string& text) { return text.substr(0, text.find("\r\n")); }

// atoi stops at the space, so "314 INVITE" gives 314. A message without CSeq gives 0.
int CSeqNumber(const std::string& text) { return std::atoi(Header(text, "CSeq").c_str()); }

// Turns the string into one that gtest can compare by content and print when an expectation fails.
std::string Str(const CQuorString& s) { return s.GetBuffer(); }

// The INVITE of a caller behind two proxies that record-route.
const char kInvite[] =
    "INVITE sip:bob@192.0.2.10 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 198.51.100.1:5060;branch=z9hG4bKproxy1\r\n"
    "Via: SIP/2.0/UDP 198.51.100.7:5062;branch=z9hG4bKcaller1\r\n"
    "Record-Route: <sip:198.51.100.1;lr>\r\n"
    "Record-Route: <sip:198.51.100.2;lr;ftag=a1>\r\n"
    "From: \"Alice\" <sip:alice@example.com>;tag=a1\r\n"
    "To: <sip:bob@192.0.2.10>\r\n"
    "Call-ID: dialog-1@198.51.100.7\r\n"
    "CSeq: 314 INVITE\r\n"
    "Contact: <sip:alice@198.51.100.7:5062>\r\n"
    "Supported: 100rel\r\n"
    "Max-Forwards: 69\r\n"
    "Content-Length: 0\r\n\r\n";

// Holds one dialog and the INVITE that may set it up. Nothing is set up beforehand: a test calls
// Answer for the called side, or starts with the dialog still idle.
class DialogFixture : public ::testing::Test {
protected:
    CMsgSIP Parse(const std::string& text)
    {
        CMsgSIP m;
        EXPECT_TRUE(m.Parse(text.c_str())) << text;
        // The source is the first proxy, the host of the topmost Via in kInvite. The received and
        // rport values expected in the response test come from this address.
        m.SetAddress(Peer("198.51.100.1", 5060));
        return m;
    }
    // An answering dialog set up from text (kInvite unless given).
    void Answer(const std::string& text = kInvite)
    {
        m_invite = Parse(text);
        // A failed ASSERT in a helper leaves the helper only; the calling test runs on and its
        // later expectations fail as well. The request stays in m_invite because the response
        // builders need it.
        ASSERT_TRUE(m_dialog.SetupFromInvite(m_invite));
    }

    // Declared first, so it exists before the dialog and the messages are constructed and is
    // destroyed after them. Members added later belong below it.
    CQuorScopedArena m_arena;
    // The same Call-ID as in kInvite and kOk, so that the canned messages belong to this dialog.
    CSIP m_dialog{"dialog-1@198.51.100.7"};
    CMsgSIP m_invite;
};

TEST(DialogIdentity, NewDialogHasCallIdTagAndRoomyCSeq)
{
    // The start values may differ from one dialog to the next, so a single one in range would
    // prove little. The first value out of range ends the test.
    for (int i = 0; i < 200; ++i) {
        CSIP dialog("");
        ASSERT_FALSE(dialog.GetCallIdText().IsEmpty());
        // Room for 2^30 requests below 2^31: no CSeq ever goes negative.
        ASSERT_GE(dialog.GetCSeqCounter(), 1);
        ASSERT_LE(dialog.GetCSeqCounter(), 0x40000000);
        ASSERT_GE(dialog.GetLastRSeq(), 1);
        ASSERT_LE(dialog.GetLastRSeq(), 0x40000000);
        ASSERT_EQ(CSIP::kIdle, dialog.GetState());
    }
    // An empty argument makes the dialog create its own Call-ID, and two of them must differ. A
    // given one is kept as it is.
    CSIP a(""), b("");
    EXPECT_NE(Str(a.GetCallIdText()), Str(b.GetCallIdText()));
    CSIP given("given@host");
    EXPECT_EQ("given@host", Str(given.GetCallIdText()));
}

TEST_F(DialogFixture, AnsweringSideTakesPartiesRoutesInHeaderOrderAndContact)
{
    Answer();
    // Both the Request-URI and the To of kInvite name bob, so this does not tell which of them the
    // user is taken from.
    EXPECT_EQ("bob", Str(m_dialog.GetContactUser()));
    // This is the number the caller chose. Our own requests count from the dialog's own counter
    // and have nothing to do with 314.
    EXPECT_EQ(314, m_dialog.GetInviteCSeq());
    EXPECT_EQ("\"Alice\" <sip:alice@example.com>;tag=a1", Str(m_dialog.GetRemoteParty()));
    EXPECT_EQ("a1", Str(m_dialog.GetRemoteTag()));
    EXPECT_FALSE(m_dialog.GetLocalTag().IsEmpty());
    // Kept in angle brackets as the Contact had it; the builder strips them when the target
    // becomes the Request-URI of the BYE below.
    EXPECT_EQ("<sip:alice@198.51.100.7:5062>", Str(m_dialog.GetRemoteTarget()));
    ASSERT_EQ(2, m_dialog.GetRouteSet().GetCount());
    EXPECT_EQ("<sip:198.51.100.1;lr>", Str(m_dialog.GetRouteSet().GetHead()->value));

    CMsgSIP bye;
    ASSERT_TRUE(m_dialog.BuildBye(bye, "", "", "", "", ""));
    const Wire w = Send(bye);
    EXPECT_EQ("BYE sip:alice@198.51.100.7:5062 SIP/2.0", StartLine(w.text));
    // The first route has the lr parameter, so the Request-URI stays the caller's Contact and both
    // routes go out as Route headers, in the order of the Record-Routes.
    EXPECT_EQ((std::vector<std::string>{"<sip:198.51.100.1;lr>", "<sip:198.51.100.2;lr;ftag=a1>"}),
              Headers(w.text, "Route"));
    EXPECT_EQ(0, w.kind) << "to the first route as next hop";
    EXPECT_EQ("198.51.100.1", Str(w.ip));
    EXPECT_EQ("70", Header(w.text, "Max-Forwards"));
    // The parties swap sides: the caller's From, tag included, is the To of our request, and our
    // own tag goes into the From.
    EXPECT_EQ("\"Alice\" <sip:alice@example.com>;tag=a1", Header(w.text, "To"));
    EXPECT_EQ(Str(m_dialog.GetLocalTag()), Str(CSIP::TagOf(Header(w.text, "From").c_str())));
    EXPECT_EQ("dialog-1@198.51.100.7", Header(w.text, "Call-ID"));
    EXPECT_NE(std::string::npos, Header(w.text, "Contact").find("sip:bob@192.0.2.10"));
}

TEST_F(DialogFixture, StrictRouterBecomesRequestUriAndContactGoesLast)
{
    std::string text = kInvite;
    // "lrx" begins with "lr" but is another parameter. Code that merely looked for the letters
    // "lr" would take this proxy for a loose router, so the name has to be compared as a whole.
    text.replace(text.find("<sip:198.51.100.1;lr>"), 21, "<sip:198.51.100.1;lrx=1>");
    Answer(text);
    EXPECT_EQ("<sip:198.51.100.1;lrx=1>", Str(m_dialog.GetRemoteTarget()));

    CMsgSIP bye;
    ASSERT_TRUE(m_dialog.BuildBye(bye, "", "", "", "", ""));
    const Wire w = Send(bye);
    EXPECT_EQ("BYE sip:198.51.100.1;lrx=1 SIP/2.0", StartLine(w.text));
    // The first route has moved into the Request-URI and is no longer listed. The caller's Contact
    // would be lost by that, so it closes the list and the last proxy can still reach the caller.
    EXPECT_EQ((std::vector<std::string>{"<sip:198.51.100.2;lr;ftag=a1>", "<sip:alice@198.51.100.7:5062>"}),
              Headers(w.text, "Route"));
    EXPECT_EQ("198.51.100.1", Str(w.ip)) << "the strict router is still the next hop";
}

// The 200 to our INVITE: its Record-Routes are read backwards (RFC 3261
// section 12.1.2), its Contact is the remote target, its To the remote party.
const char kOk[] =
    "SIP/2.0 200 OK\r\n"
    "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bKours\r\n"
    "Record-Route: <sip:p2.example.net;lr>\r\n"
    "Record-Route: <sip:p1.example.net;lr>\r\n"
    "From: <sip:bob@192.0.2.10>;tag=OURTAG\r\n"
    "To: <sip:carol@example.net>;tag=c9\r\n"
    "Call-ID: dialog-1@198.51.100.7\r\n"
    "CSeq: CSEQ INVITE\r\n"
    "Contact: <sip:carol@203.0.113.5:5070>\r\n"
    "Content-Length: 0\r\n\r\n";

// The tests expect this text back character for character in the Authorization header, so a
// builder must neither reorder nor requote it.
const char kCredentials[] = "Digest username=\"bob\", realm=\"example.net\", nonce=\"n1\", "
                            "uri=\"sip:carol@example.net:5080\", response=\"0123456789abcdef0123456789abcdef\", "
                            "algorithm=MD5";

// The calling side of the same dialog object: SetUp sends no text but builds the first INVITE, and
// Reply then makes answers that fit it. Answer is not used here, as it would set the dialog up as
// the called side.
class CallingFixture : public DialogFixture {
protected:
    void SetUp() override
    {
        m_inviteOut.SetAddress(Peer("203.0.113.5", 5080));
        ASSERT_TRUE(m_dialog.BuildInvite(m_inviteOut, "\"Bob\" <sip:bob@192.0.2.10>",
                                         "<sip:carol@example.net:5080>", "sip:carol@example.net:5080", "", "",
                                         "", "", m_branch));
        // Kept apart because the dialog's counter has already moved on to the next request, while
        // ACK, CANCEL and RAck still refer to this number.
        m_inviteCSeq = m_dialog.GetInviteCSeq();
    }
    // Makes an answer to the INVITE out of a template. The tag and the CSeq are created by the
    // dialog at run time, so the template holds the words OURTAG and CSEQ in their place. A
    // negative cseq stands for the number of the INVITE.
    std::string Reply(const char* text, int cseq = -1)
    {
        std::string r = text;
        r.replace(r.find("OURTAG"), 6, Str(m_dialog.GetLocalTag()));
        r.replace(r.find("CSEQ"), 4, std::to_string(cseq < 0 ? m_inviteCSeq : cseq));
        return r;
    }
    CMsgSIP m_inviteOut;
    CQuorString m_branch;
    int m_inviteCSeq = 0;
};

TEST_F(CallingFixture, InviteCarriesDialogAndGivesItsBranch)
{
    const Wire w = Send(m_inviteOut);
    EXPECT_EQ("INVITE sip:carol@example.net:5080 SIP/2.0", StartLine(w.text));
    EXPECT_EQ("<sip:carol@example.net>", Header(w.text, "To")) << "the To without its port";
    EXPECT_EQ(std::to_string(m_inviteCSeq) + " INVITE", Header(w.text, "CSeq"));
    // The counter holds the number of the next request, not of the last one: with an INVITE
    // numbered n it reads n + 1.
    EXPECT_EQ(m_inviteCSeq + 1, m_dialog.GetCSeqCounter());
    // rfind with position 0 can only match at the start, so this is a prefix test. The prefix is
    // the cookie that RFC 3261 demands of every branch.
    EXPECT_TRUE(Str(m_branch).rfind("z9hG4bK", 0) == 0);
    EXPECT_NE(std::string::npos, Header(w.text, "Via").find(Str(m_branch)));
    EXPECT_EQ(Str(m_dialog.GetLocalTag()), Str(CSIP::TagOf(Header(w.text, "From").c_str())));
    EXPECT_EQ("", Header(w.text, "Route"));
    EXPECT_EQ(1, w.kind) << "no route set: to the leg's peer address";

    // The re-send with credentials keeps the tag and takes the next CSeq.
    const CQuorString tag = m_dialog.GetLocalTag();
    CMsgSIP again;
    again.SetAddress(Peer("203.0.113.5", 5080));
    CQuorString branch2;
    ASSERT_TRUE(m_dialog.BuildInvite(again, "\"Bob\" <sip:bob@192.0.2.10>", "<sip:carol@example.net:5080>",
                                     "sip:carol@example.net:5080", kCredentials, "", "", "",
                                     branch2));
    const Wire w2 = Send(again);
    EXPECT_EQ(Str(tag), Str(m_dialog.GetLocalTag()));
    EXPECT_EQ(m_inviteCSeq + 1, CSeqNumber(w2.text));
    EXPECT_EQ(kCredentials, Header(w2.text, "Authorization"));
    EXPECT_NE(Str(m_branch), Str(branch2));

    // A new dial attempt is a new dialog attempt: a new tag.
    CMsgSIP fresh;
    // No credentials this time, which is what sets a new attempt apart from the re-send above. The
    // given From already has a tag, and neither that one nor the previous local tag may be used.
    ASSERT_TRUE(m_dialog.BuildInvite(fresh, "<sip:bob@192.0.2.10>;tag=stale", "<sip:carol@example.net>",
                                     "sip:carol@example.net", "", "", "", "", branch2));
    EXPECT_NE(Str(tag), Str(m_dialog.GetLocalTag()));
    EXPECT_NE("stale", Str(m_dialog.GetLocalTag()));
}

TEST_F(CallingFixture, FinalAnswerReversesRecordRoutesAndTakesContact)
{
    const CMsgSIP ok = Parse(Reply(kOk));
    ASSERT_TRUE(m_dialog.MatchesResponse(ok));
    // Has to come before BuildAck: the Request-URI and the routes of the ACK to a 2xx come from
    // the Contact and Record-Routes taken here.
    m_dialog.UpdateFromFinal(ok);
    EXPECT_EQ("c9", Str(m_dialog.GetRemoteTag()));
    EXPECT_EQ("<sip:carol@203.0.113.5:5070>", Str(m_dialog.GetRemoteTarget()));

    CMsgSIP ack;
    ASSERT_TRUE(m_dialog.BuildAck(ack, ok, m_branch));
    const Wire w = Send(ack);
    EXPECT_EQ("ACK sip:carol@203.0.113.5:5070 SIP/2.0", StartLine(w.text));
    // kOk lists p2 first and p1 second. Read backwards this gives p1, then p2, which makes p1 the
    // next hop.
    EXPECT_EQ((std::vector<std::string>{"<sip:p1.example.net;lr>", "<sip:p2.example.net;lr>"}),
              Headers(w.text, "Route"));
    EXPECT_EQ("p1.example.net", Str(w.ip));
    EXPECT_EQ(std::to_string(m_inviteCSeq) + " ACK", Header(w.text, "CSeq"));
    EXPECT_EQ(std::string::npos, Header(w.text, "Via").find(Str(m_branch))) << "a 2xx ACK is a new transaction";
    EXPECT_EQ("<sip:carol@example.net>;tag=c9", Header(w.text, "To"));
    EXPECT_EQ(m_inviteCSeq + 1, m_dialog.GetCSeqCounter()) << "an ACK never advances the counter";
}

TEST_F(CallingFixture, ProvisionalTakesRouteSetAndContactOnlyWithRoutes)
{
    std::string ringing = Reply(kOk);
    ringing.replace(0, 15, "SIP/2.0 180 Ringing");
    std::string plain = ringing;
    // The two Record-Route lines are next to each other and directly before From, so one erase
    // takes both and leaves everything else as it was.
    const auto rr = plain.find("Record-Route");
    plain.erase(rr, plain.find("From:") - rr);

    // The answer without routes comes first on purpose. It may set the remote tag but not the
    // target, which is still the URI given to BuildInvite; the second answer then changes the
    // target, and the two effects can be told apart.
    m_dialog.UpdateFromProvisional(Parse(plain));
    EXPECT_EQ("c9", Str(m_dialog.GetRemoteTag()));
    EXPECT_EQ("sip:carol@example.net:5080", Str(m_dialog.GetRemoteTarget())) << "no routes: target kept";
    m_dialog.UpdateFromProvisional(Parse(ringing));
    EXPECT_EQ("<sip:carol@203.0.113.5:5070>", Str(m_dialog.GetRemoteTarget()));
    EXPECT_EQ("<sip:p1.example.net;lr>", Str(m_dialog.GetRouteSet().GetHead()->value));
}

TEST_F(CallingFixture, AckOfAFailureReusesTheInviteBranchAndLongCSeqGetsNone)
{
    std::string busy = Reply(kOk);
    busy.replace(0, 15, "SIP/2.0 486 Busy Here");
    const CMsgSIP response = Parse(busy);
    CMsgSIP ack;
    // No update from the response is made first. An ACK of a failure belongs to the transaction of
    // the INVITE, so it needs the branch of that INVITE.
    ASSERT_TRUE(m_dialog.BuildAck(ack, response, m_branch));
    const Wire w = Send(ack, m_branch);
    EXPECT_NE(std::string::npos, Header(w.text, "Via").find(Str(m_branch)));
    CQuorString branch;
    // Send was handed the branch, so the Via above would show it in any case. This reads the one
    // that the builder itself stored in the message.
    ack.GetBranch(branch);
    EXPECT_EQ(Str(m_branch), Str(branch));

    // 512 characters of CSeq are the most an ACK copies.
    for (int length : {512, 513}) {
        SCOPED_TRACE(length);
        std::string text = busy;
        const std::string cseq = std::to_string(m_inviteCSeq) + " INVITE";
        text.replace(text.find(cseq), cseq.size(),
                     std::to_string(m_inviteCSeq) + std::string(length - cseq.size(), ' ') + "INVITE");
        const CMsgSIP r = Parse(text);
        CQuorString parsed;
        r.GetCSeq(parsed);
        CMsgSIP a;
        EXPECT_EQ(parsed.GetLength() <= 512, m_dialog.BuildAck(a, r, m_branch)) << parsed.GetLength();
    }
}

TEST_F(CallingFixture, CSeqRulesAcrossEveryBuilder)
{
    m_dialog.UpdateFromFinal(Parse(Reply(kOk)));
    const int start = m_dialog.GetCSeqCounter();
    EXPECT_EQ(m_inviteCSeq + 1, start);

    CMsgSIP cancel;
    // Built after the final answer, when the remote tag c9 is known, to show that the To is still
    // the one of the INVITE, which had no tag.
    ASSERT_TRUE(m_dialog.BuildCancel(cancel, m_branch));
    const Wire c = Send(cancel, m_branch);
    EXPECT_EQ(std::to_string(m_inviteCSeq) + " CANCEL", Header(c.text, "CSeq"));
    EXPECT_EQ("<sip:carol@example.net>", Header(c.text, "To")) << "a CANCEL's To has no tag";
    EXPECT_NE(std::string::npos, Header(c.text, "Via").find(Str(m_branch)));
    CQuorString cancelBranch;
    cancel.GetBranch(cancelBranch);
    EXPECT_EQ(Str(m_branch), Str(cancelBranch));

    CMsgSIP bye, refer, notify, prack, reinvite;
    ASSERT_TRUE(m_dialog.BuildBye(bye, "", "", "", "", ""));
    ASSERT_TRUE(m_dialog.BuildRefer(refer, "dave", "", "", ""));
    ASSERT_TRUE(m_dialog.BuildReferNotify(notify, 77));
    std::string provisional = Reply(kOk);
    provisional.replace(0, 15, "SIP/2.0 183 Session Progress");
    // Inserted before Content-Length so that the lines stay within the header part. BuildPrack
    // needs the RSeq to form its RAck.
    provisional.insert(provisional.find("Content-Length"), "RSeq: 4711\r\nRequire: 100rel\r\n");
    ASSERT_TRUE(m_dialog.BuildPrack(prack, Parse(provisional), "", ""));
    CQuorString branch;
    ASSERT_TRUE(m_dialog.BuildReInvite(reinvite, "", "", "", "", branch));
    int expected = start;
    // All five were built before the first is sent, so numbers are given out by the builders and
    // not by the send. The list has to keep the order of building: with an INVITE numbered n, the
    // BYE has n + 1, REFER n + 2, NOTIFY n + 3, PRACK n + 4 and the re-INVITE n + 5, and the
    // counter ends at n + 6.
    for (const CMsgSIP* m : {&bye, &refer, &notify, &prack, &reinvite}) {
        const Wire w = Send(*m);
        EXPECT_EQ(expected++, CSeqNumber(w.text)) << w.text;
    }
    EXPECT_EQ(m_inviteCSeq, m_dialog.GetInviteCSeq()) << "a re-INVITE leaves the dialog's INVITE CSeq";
    EXPECT_EQ(expected, m_dialog.GetCSeqCounter());
    EXPECT_EQ(m_inviteCSeq, CSeqNumber(Send(cancel, m_branch).text)) << "a CANCEL never advances";
}

TEST_F(CallingFixture, PrackNotifyAndReInviteSpecifics)
{
    m_dialog.UpdateFromFinal(Parse(Reply(kOk)));
    std::string provisional = Reply(kOk);
    provisional.replace(0, 15, "SIP/2.0 180 Ringing");
    provisional.insert(provisional.find("Content-Length"), "RSeq: 4711\r\nRequire: 100rel\r\n");
    CMsgSIP prack;
    ASSERT_TRUE(m_dialog.BuildPrack(prack, Parse(provisional), "", ""));
    Wire w = Send(prack);
    // RAck is made of the response's RSeq followed by its CSeq number and method, so that the far
    // end can tell which provisional response is meant.
    EXPECT_EQ("4711 " + std::to_string(m_inviteCSeq) + " INVITE", Header(w.text, "RAck"));
    EXPECT_EQ("<sip:carol@example.net>;tag=c9", Header(w.text, "To"));

    CMsgSIP notify;
    ASSERT_TRUE(m_dialog.BuildReferNotify(notify, 77));
    w = Send(notify);
    // The number given to BuildReferNotify comes back as the id parameter.
    EXPECT_EQ("refer;id=77", Header(w.text, "Event"));
    EXPECT_EQ("terminated;reason=noresource", Header(w.text, "Subscription-State"));
    EXPECT_EQ("message/sipfrag; version=2.0", Header(w.text, "Content-Type"));
    // The 4 skips the empty line that ends the headers. The body is the bare status line, with no
    // line break after it.
    EXPECT_EQ("SIP/2.0 200 OK", w.text.substr(w.text.find("\r\n\r\n") + 4));

    CMsgSIP reinvite;
    CQuorString branch;
    const CQuorString tag = m_dialog.GetLocalTag();
    // User and display name replace those of the first INVITE, but the tag must stay: with another
    // tag the far end would not recognise the dialog.
    ASSERT_TRUE(m_dialog.BuildReInvite(reinvite, "frank", "Frank", "", "", branch));
    w = Send(reinvite);
    EXPECT_EQ("\"Frank\" <sip:frank@192.0.2.10>;tag=" + Str(tag), Header(w.text, "From"));
    EXPECT_EQ("<sip:carol@example.net>;tag=c9", Header(w.text, "To"));
}

TEST_F(DialogFixture, ReferToBlindAndConsult)
{
    Answer();
    // An empty replaces makes a blind transfer, anything else a consultation transfer.
    struct Case {
        const char* name;
        const char* target;
        const char* replaces;
        const char* referTo;
    };
    const Case cases[] = {
        {"blind_user_at_remote_host", "dave", "", "<sip:dave@198.51.100.7:5062>"},
        {"blind_name_addr_as_is", "\"Dave\" <sip:dave@example.org>", "", "\"Dave\" <sip:dave@example.org>"},
        {"consult_escaped", "<sip:erin@example.org>", "abc@host;to-tag=t1;from-tag=f1",
         "<sip:erin@example.org?Replaces=abc%40host%3Bto-tag%3Dt1%3Bfrom-tag%3Df1>"},
        {"consult_bare_uri_gets_brackets", "sip:erin@example.org", "x@y;to-tag=1;from-tag=2",
         "<sip:erin@example.org?Replaces=x%40y%3Bto-tag%3D1%3Bfrom-tag%3D2>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMsgSIP refer;
        ASSERT_TRUE(m_dialog.BuildRefer(refer, c.target, c.replaces, "", ""));
        const Wire w = Send(refer);
        EXPECT_EQ(c.referTo, Header(w.text, "Refer-To"));
        const std::string by = Header(w.text, "Referred-By");
        EXPECT_NE(std::string::npos, by.find("sip:bob@192.0.2.10"));
        // The local party of the dialog does carry a tag, so the builder has to take it off for
        // this header.
        EXPECT_EQ(std::string::npos, by.find("tag=")) << "Referred-By carries no tag";
        CQuorString user, callId, toTag, fromTag;
        CQuorString referTo;
        // Taken from the message that was parsed back, so the escaping is checked in both
        // directions: what BuildRefer wrote must be split again into Call-ID and the two tags.
        w.parsed.GetReferTo(referTo);
        if (*c.replaces) {
            ASSERT_TRUE(sip_refer_to_parse_replaces(referTo, user, callId, toTag, fromTag));
            EXPECT_EQ("erin", Str(user));
            EXPECT_FALSE(callId.IsEmpty());
            EXPECT_FALSE(toTag.IsEmpty());
            EXPECT_FALSE(fromTag.IsEmpty());
        }
    }
    // This dialog was never set up and has no remote target, so there is no host to complete
    // "dave" with and the builder must refuse.
    CSIP noTarget("x");
    CMsgSIP refer;
    EXPECT_FALSE(noTarget.BuildRefer(refer, "dave", "", "", "")) << "a remote target without host";
}

TEST_F(DialogFixture, ResponsesTagsReliableProvisionalsAnd487)
{
    Answer();
    CMsgSIP r;
    ASSERT_TRUE(m_dialog.BuildResponse(r, m_invite, 100, "Trying", "", ""));
    Wire w = Send(r);
    EXPECT_EQ("<sip:bob@192.0.2.10>", Header(w.text, "To")) << "a 100 adds no tag";
    // Only the topmost Via gets rport and received, from the address set in Parse; the one below
    // is copied untouched, because the first proxy needs it to pass the response on. There are
    // exactly two, so the envelope adds none of its own to a response.
    EXPECT_EQ((std::vector<std::string>{"SIP/2.0/UDP 198.51.100.1:5060;branch=z9hG4bKproxy1;rport=5060;received=198.51.100.1",
                                        "SIP/2.0/UDP 198.51.100.7:5062;branch=z9hG4bKcaller1"}),
              Headers(w.text, "Via"));
    EXPECT_EQ(1, w.kind) << "back where the request came from";

    ASSERT_TRUE(m_dialog.BuildResponse(r, m_invite, 180, "Ringing", "", ""));
    // The same message object is built anew for each response, so each result is sent and kept in
    // a Wire before the next build overwrites it.
    const Wire ringing = Send(r);
    ASSERT_TRUE(m_dialog.BuildResponse(r, m_invite, 183, "Session Progress", "", ""));
    const Wire progress = Send(r);
    EXPECT_EQ(Str(m_dialog.GetLocalTag()), Str(CSIP::TagOf(Header(ringing.text, "To").c_str())));
    EXPECT_EQ("100rel", Header(ringing.text, "Require"));
    EXPECT_EQ("sendrecv", Header(progress.text, "P-Early-Media"));
    EXPECT_EQ("", Header(ringing.text, "P-Early-Media"));
    const long rseq180 = std::atol(Header(ringing.text, "RSeq").c_str());
    const long rseq183 = std::atol(Header(progress.text, "RSeq").c_str());
    // atol gives 0 for a missing header, so this also proves that the RSeq is there.
    EXPECT_GT(rseq180, 0);
    EXPECT_EQ(rseq180 + 1, rseq183) << "each new reliable response takes the next RSeq (RFC 3262)";
    EXPECT_NE("314", Header(ringing.text, "RSeq")) << "RSeq is not the CSeq";
    EXPECT_EQ((std::vector<std::string>{"<sip:198.51.100.1;lr>", "<sip:198.51.100.2;lr;ftag=a1>"}),
              Headers(ringing.text, "Record-Route"));
    EXPECT_EQ("314 INVITE", Header(ringing.text, "CSeq"));

    // Without Supported 100rel nothing is reliable.
    std::string text = kInvite;
    text.erase(text.find("Supported: 100rel\r\n"), 19);
    const CMsgSIP plain = Parse(text);
    ASSERT_TRUE(m_dialog.BuildResponse(r, plain, 180, "Ringing", "", ""));
    w = Send(r);
    EXPECT_EQ("", Header(w.text, "RSeq"));
    EXPECT_EQ("", Header(w.text, "Require"));

    // The 487 that a CANCEL ends the INVITE with.
    std::string cancelText = text;
    // A CANCEL differs from its INVITE in two places, the request line and the method in the CSeq;
    // the number stays 314.
    cancelText.replace(0, 6, "CANCEL");
    cancelText.replace(cancelText.find("314 INVITE"), 10, "314 CANCEL");
    const CMsgSIP cancel = Parse(cancelText);
    // The status code decides whose CSeq is used. Although the CANCEL is passed in, a 487 answers
    // the INVITE and is sent with its method, while the 200 below answers the CANCEL itself.
    ASSERT_TRUE(m_dialog.BuildResponse(r, cancel, 487, "Request Terminated", "", ""));
    w = Send(r);
    EXPECT_EQ("314 INVITE", Header(w.text, "CSeq"));
    ASSERT_TRUE(m_dialog.BuildResponse(r, cancel, 200, "OK", "", ""));
    EXPECT_EQ("314 CANCEL", Header(Send(r).text, "CSeq"));

    // A challenge, a redirection target and a Contact user.
    ASSERT_TRUE(m_dialog.BuildResponse(r, plain, 401, "Unauthorized", "", "Digest realm=\"x\", nonce=\"n\""));
    EXPECT_EQ("Digest realm=\"x\", nonce=\"n\"", Header(Send(r).text, "WWW-Authenticate"));
    // The same argument serves two purposes: here a whole URI that becomes the Contact in angle
    // brackets, in the 200 below a mere user name for our own Contact.
    ASSERT_TRUE(m_dialog.BuildResponse(r, plain, 302, "Moved Temporarily", "sip:zoe@203.0.113.8", ""));
    EXPECT_EQ("<sip:zoe@203.0.113.8>", Header(Send(r).text, "Contact"));
    ASSERT_TRUE(m_dialog.BuildResponse(r, plain, 200, "OK", "agent", ""));
    EXPECT_NE(std::string::npos, Header(Send(r).text, "Contact").find("sip:agent@"));

    std::string noCSeq = text;
    noCSeq.erase(noCSeq.find("CSeq: 314 INVITE\r\n"), 18);
    CMsgSIP bad;
    // Parsed directly and without a check, as the fixture's Parse would expect success. What
    // counts is only that the builder refuses to answer without a CSeq to copy.
    bad.Parse(noCSeq.c_str());
    EXPECT_FALSE(m_dialog.BuildResponse(r, bad, 200, "OK", "", ""));
}

TEST_F(DialogFixture, InviteWithoutContactOrCSeqMakesNoDialog)
{
    std::string text = kInvite;
    text.erase(text.find("Contact: <sip:alice@198.51.100.7:5062>\r\n"), 40);
    CMsgSIP noContact = Parse(text);
    // Without a Contact there is no remote target for later requests. The refusal must come before
    // anything is stored, or a later set-up would start from a half-filled dialog.
    EXPECT_FALSE(m_dialog.SetupFromInvite(noContact));
    EXPECT_TRUE(m_dialog.GetRemoteParty().IsEmpty()) << "nothing of it was taken";
    EXPECT_TRUE(m_dialog.GetRouteSet().IsEmpty());
}

TEST_F(DialogFixture, CustomHeadersByKind)
{
    Answer();
    // Two of one name are both sent; remove takes the first only.
    EXPECT_TRUE(m_dialog.Add(CCustomHeader::kBye, "Subject", "one"));
    EXPECT_TRUE(m_dialog.Add(CCustomHeader::kBye, "Subject", "two"));
    EXPECT_TRUE(m_dialog.Add(CCustomHeader::kBye, "Organization", "3"));
    CMsgSIP bye;
    ASSERT_TRUE(m_dialog.BuildBye(bye, "", "", "", "", ""));
    EXPECT_EQ((std::vector<std::string>{"one", "two"}), Headers(Send(bye).text, "Subject"));
    // Names are compared without case, and the first of equal names goes: "one" is removed and
    // "two" stays.
    EXPECT_TRUE(m_dialog.Remove(CCustomHeader::kBye, "subject"));
    ASSERT_TRUE(m_dialog.BuildBye(bye, "", "", "", "", ""));
    Wire w = Send(bye);
    EXPECT_EQ((std::vector<std::string>{"two"}), Headers(w.text, "Subject"));
    EXPECT_EQ("3", Header(w.text, "Organization"));
    // A line break in a value would end the header and start another one, so such a value is
    // refused. The two calls below are refused for their kind, since valid kinds run from 0 to 6.
    EXPECT_FALSE(m_dialog.Add(CCustomHeader::kBye, "Subject", "a\r\nInjected: 1"));
    EXPECT_FALSE(m_dialog.Add(7, "Subject", "1"));
    EXPECT_FALSE(m_dialog.Add(-1, "Subject", "1"));

    // Each builder takes its own kind and no other.
    struct KindCase {
        int kind;
        const char* name;
    };
    // A different header name for each kind, so that a header which strays into the wrong message
    // can be seen by its name.
    const KindCase kinds[] = {{0, "Call-Info"}, {1, "Alert-Info"}, {2, "Priority"}, {3, "Reason"},
                              {4, "Server"}, {5, "Warning"}, {6, "In-Reply-To"}};
    // Drops the headers left over from the first half of the test.
    m_dialog.Clear();
    // Indexed by kind, so the order has to follow the numbers in the table above.
    const char* const kindValues[] = {"<http://example.com/k0>", "<http://example.com/k1>", "urgent",
                                  "SIP;cause=200;text=\"k3\"", "k4", "399 example.com \"k5\"", "k6@example.com"};
    for (const KindCase& k : kinds)
        m_dialog.Add(k.kind, k.name, kindValues[k.kind]);
    CMsgSIP m;
    CQuorString branch;
    // Sends the message and looks for all seven headers: the one of expectedKind must have its
    // value and the other six must be absent. With -1 none may be present.
    auto only = [&](const CMsgSIP& msg, int expectedKind) {
        const Wire out = Send(msg);
        for (const KindCase& k : kinds)
            EXPECT_EQ(k.kind == expectedKind ? kindValues[k.kind] : "", Header(out.text, k.name))
                << k.name << " in " << StartLine(out.text);
    };
    ASSERT_TRUE(m_dialog.BuildRefer(m, "dave", "", "", ""));
    only(m, 1);
    ASSERT_TRUE(m_dialog.BuildCancel(m, "z9hG4bKproxy1"));
    only(m, 2);
    ASSERT_TRUE(m_dialog.BuildAnswerOk(m, m_invite, ""));
    only(m, 4);
    // Differs from the plain BuildResponse two lines further on, which adds no custom headers of
    // any kind.
    ASSERT_TRUE(m_dialog.BuildCallResponse(m, m_invite, 183, "Session Progress", ""));
    only(m, 5);
    ASSERT_TRUE(m_dialog.BuildResponse(m, m_invite, 180, "Ringing", "", ""));
    only(m, -1);
    ASSERT_TRUE(m_dialog.BuildReferNotify(m, 1));
    only(m, -1);
    ASSERT_TRUE(m_dialog.BuildReInvite(m, "", "", "", "", branch));
    only(m, -1);
    // A second dialog, because kind 0 belongs to the first INVITE of a calling leg and m_dialog is
    // the answering side.
    CSIP caller("");
    caller.CopyCustomHeaders(m_dialog, 0);
    ASSERT_TRUE(caller.BuildInvite(m, "<sip:a@192.0.2.10>", "<sip:b@192.0.2.11>", "sip:b@192.0.2.11", "", "",
                                   "", "", branch));
    // This leg has no route set, so the envelope takes the destination from the message's peer
    // address; it has to be set before the send but not before the build.
    m.SetAddress(Peer("192.0.2.11", 5060));
    only(m, 0);

    // Copying a kind replaces the leg's list; clearing empties all seven.
    CQuorStringList names, values;
    EXPECT_TRUE(caller.GetNamesValues(0, names, values));
    EXPECT_FALSE(caller.GetNamesValues(1, names, values));
    // Copying an emptied kind must leave the copy empty too, which would fail if the copy merely
    // appended.
    m_dialog.RemoveAll(0);
    caller.CopyCustomHeaders(m_dialog, 0);
    EXPECT_EQ(0, caller.GetCount(0));
    m_dialog.Clear();
    for (int kind = 0; kind < CCustomHeader::kKinds; ++kind)
        EXPECT_EQ(0, m_dialog.GetCount(kind));
}

TEST_F(DialogFixture, SiprecInviteAndStopBye)
{
    CMsgSIP invite;
    CQuorString branch;
    // The dialog is still idle here, with no INVITE answered, so the builder works from its
    // arguments alone.
    ASSERT_TRUE(m_dialog.BuildInviteRec(invite, "<sip:rec@192.0.2.10>", "<sip:srs@203.0.113.20>",
                                        "sip:srs@203.0.113.20", "", "", branch));
    invite.SetAddress(Peer("203.0.113.20", 5060));
    Wire w = Send(invite);
    EXPECT_EQ("siprec", Header(w.text, "Require"));
    // The feature tag has to follow the closing bracket: there it is a parameter of the Contact
    // header, inside the brackets it would be part of the URI.
    EXPECT_NE(std::string::npos, Header(w.text, "Contact").find(">;+sip.src"));

    CMsgSIP bye;
    ASSERT_TRUE(m_dialog.BuildByeRec(bye, "", "", "<?xml version=\"1.0\"?><recording xmlns='urn:ietf:params:xml:ns:recording:1'/>"));
    w = Send(bye);
    EXPECT_EQ("application/rs-metadata+xml", Header(w.text, "Content-Type"));
    EXPECT_EQ("recording-session", Header(w.text, "Content-Disposition"));
}

// Matching of requests to the dialog (RFC 3261 section 12.2.2): tags, not
// addresses, decide.
TEST_F(DialogFixture, InDialogRequestsMatchByCallIdAndBothTags)
{
    Answer();
    // Created during the set-up and therefore unknown to the table of cases, which only says by a
    // flag where it is to be used.
    const std::string ours = Str(m_dialog.GetLocalTag());
    // Builds a request as the far end would send it. An empty tag leaves out the whole parameter
    // instead of writing an empty one. Via and source address are those of a host that plays no
    // part in the dialog, so a match can never be due to the address.
    auto request = [&](const char* method, const char* callId, const char* fromTag, const char* toTag) {
        std::string t = std::string(method) + " sip:bob@192.0.2.10 SIP/2.0\r\n"
                        "Via: SIP/2.0/UDP 203.0.113.99:5060;branch=z9hG4bKother\r\n"
                        "From: <sip:alice@example.com>" + (*fromTag ? std::string(";tag=") + fromTag : "") + "\r\n"
                        "To: <sip:bob@192.0.2.10>" + (*toTag ? std::string(";tag=") + toTag : "") + "\r\n"
                        "Call-ID: " + callId + "\r\nCSeq: 400 " + method + "\r\nContent-Length: 0\r\n\r\n";
        CMsgSIP m;
        EXPECT_TRUE(m.Parse(t.c_str()));
        m.SetAddress(Peer("203.0.113.99", 5060)) ;
        return m;
    };
    struct Case {
        const char* name;
        const char* method;
        const char* callId;
        const char* fromTag;
        bool ourTag;
        const char* toTag;
        bool matches;
    };
    // A missing To tag is fatal for a BYE but not for an INVITE, which has none when it is sent
    // again; then the From tag decides. These requests have CSeq 400 and not 314, so the number
    // plays no part in the match either.
    const Case cases[] = {
        {"right_tags_from_another_address", "BYE", "dialog-1@198.51.100.7", "a1", true, "", true},
        {"wrong_to_tag", "BYE", "dialog-1@198.51.100.7", "a1", false, "zz", false},
        {"wrong_from_tag", "BYE", "dialog-1@198.51.100.7", "a2", true, "", false},
        {"no_to_tag", "BYE", "dialog-1@198.51.100.7", "a1", false, "", false},
        {"other_call_id", "BYE", "dialog-2@198.51.100.7", "a1", true, "", false},
        {"invite_retransmission", "INVITE", "dialog-1@198.51.100.7", "a1", false, "", true},
        {"invite_of_another_caller", "INVITE", "dialog-1@198.51.100.7", "b7", false, "", false},
        {"reinvite", "INVITE", "dialog-1@198.51.100.7", "a1", true, "", true},
        {"reinvite_wrong_to_tag", "INVITE", "dialog-1@198.51.100.7", "a1", false, "zz", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // When ourTag is set, the toTag of the case is ignored.
        EXPECT_EQ(c.matches, m_dialog.MatchesRequest(request(c.method, c.callId, c.fromTag,
                                                             c.ourTag ? ours.c_str() : c.toTag)));
    }
}

}  // namespace
