/*
 * Exercises the SIP message class CMsgSIP, its offer part COfferSDP and a few small helpers with
 * GoogleTest. The cases take a fixed INVITE or SDP text, often change it by replacing a piece,
 * then parse, answer or rebuild it and check the fields read back or search the written text. A
 * message copy shares its field set with the source, so many cases pin down when Reset,
 * BuildResponse and PrepareBuildCopy have to part the two. The offer cases follow a fixed order:
 * the local address is resolved through the media layer first, and the body is built afterwards,
 * possibly on another thread. The fixtures hold an arena, an SDP builder and a fake media layer
 * for the objects that the tests create.
 */
#include "sip/message/CMsgSIP.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media/CMediaCryptoSDES.h"
#include "runtime/CQuorCodecList.h"
#include "runtime/CQuorThreadArena.h"
#include "sip/message/CPacketBuildREC.h"
#include "sip/message/CPacketBuildSDP.h"
#include "sip/message/CStackBuildLibREC.h"
#include "sip/message/sdp_body.h"
#include "sip/message/sip_util.h"
#include "sip/message/ICallMediaAddrRTP.h"
#include "tests/sip/message/MsgDataTestSupport.h"
#include "tests/support/SocketAddrSupport.h"

namespace {

// Copies the text into a std::string, so checks compare by content and the result stays valid
// after the CQuorString changes or goes away.
std::string S(const CQuorString& s) { return s.GetBuffer(); }

// Tests cut and replace pieces of this text by their exact spelling, among them the To, From, CSeq
// and Content-Length lines, so a change here has to be carried into those tests. The two Via lines
// let a test see that the whole stack survives, and the Event line serves the refer check.
const char kInvite[] =
    "INVITE sip:bob@biloxi.example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP pc33.atlanta.example.com;branch=z9hG4bKnashds8\r\n"
    "Via: SIP/2.0/UDP proxy.example.com;branch=z9hG4bKx1\r\n"
    "Max-Forwards: 70\r\n"
    "To: Bob <sip:bob@biloxi.example.com>\r\n"
    "From: Alice <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
    "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
    "CSeq: 314159 INVITE\r\n"
    "Contact: <sip:alice@pc33.atlanta.example.com>\r\n"
    "Event: refer;id=17\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: 0\r\n\r\n";

// Payload 8 stands before 0, which reads back as the codec string "23". The crypto line carries
// tag 3 rather than the default 1, so a tag that was really read can be told from a default. There
// is no direction line, so GetDirectionSDP must return false for this body.
const char kSdp[] =
    "v=0\r\n"
    "o=- 1 1 IN IP4 192.0.2.10\r\n"
    "s=-\r\n"
    "c=IN IP4 192.0.2.10\r\n"
    "t=0 0\r\n"
    "m=audio 4000 RTP/SAVP 8 0 101\r\n"
    "a=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=crypto:3 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\r\n";

// The transport number comes back unchanged from GetDestination: a peer made with 1 yields
// transport 1 there, while a next hop with transport=tls yields 2.
CPeerAddrSIP MakePeer(const char* ip, int port, int transport)
{
    CPeerAddrSIP peer;
    peer.Create(quortest::UnownedHandle(ip, port, transport));
    return peer;
}

// The media glue as a stand-in: answers with a fixed address and remembers
// what it was asked.
class FakeMedia : public ICallMediaAddrRTP {
public:
    explicit FakeMedia(const char* answer) : m_answer(answer) {}
    // The address is written even when the result is false. A fake made with "" therefore hands
    // back an empty address together with a refusal, which is the input for the error 213 cases.
    bool GetLocalAddrRTP(const char* destination, CQuorString& address) override
    {
        asked.push_back(destination);
        address = m_answer.c_str();
        return !m_answer.empty();
    }
    // Holds one entry per call, in call order, so a test can check both how often the media layer
    // was asked and for which destination.
    std::vector<std::string> asked;

private:
    std::string m_answer;
};

class MsgObject : public ::testing::Test {
protected:
    // Uses EXPECT because GoogleTest's ASSERT macros need a function returning void. After a
    // failed parse the test goes on with the message as Parse left it, and later checks may fail
    // as a consequence.
    CMsgSIP Parsed(const char* text = kInvite)
    {
        CMsgSIP m;
        EXPECT_TRUE(m.Parse(text));
        return m;
    }
    // Being a fixture member, the arena is opened before the test body starts and closed after the
    // body's locals are destroyed, so messages and strings made in a test end before it does. A
    // derived fixture's members also go first.
    CQuorScopedArena arena;
};

// --- sharing, Reset and assignment

TEST_F(MsgObject, CopySeesLaterValuesUntilTheFirstIsResetAfterAChange)
{
    CMsgSIP first;
    CMsgSIP copy(first);
    // Written through one object and read through the other: the copy is not split off by a write,
    // since both still use the same set.
    first.SetUserAgent("ua-1");
    CQuorString v;
    ASSERT_TRUE(copy.GetUserAgent(v));
    EXPECT_EQ(S(v), "ua-1");

    first.SetMethod("INVITE");
    // The set has been changed and is shared, so Reset must give first a new set instead of
    // emptying the common one. "ua-2" then lands in the new set, and copy still reads "ua-1".
    first.Reset();
    first.SetUserAgent("ua-2");
    ASSERT_TRUE(copy.GetUserAgent(v));
    EXPECT_EQ(S(v), "ua-1");
    EXPECT_FALSE(copy.SharesFieldsWith(first));
}

TEST_F(MsgObject, ResetOfAFreshMessageKeepsItsSet)
{
    CMsgSIP m;
    CMsgSIP probe;
    probe = m;                      // shares, so the set's identity can be seen
    probe.Reset();                  // the probe leaves: the set is m's alone again
    // Nothing was changed and nobody shares the set any more, so this Reset must leave the message
    // unmodified and without a Call-ID.
    m.Reset();
    EXPECT_FALSE(m.IsModified());
    CQuorString v;
    EXPECT_FALSE(m.GetCallId(v));
}

TEST_F(MsgObject, ResetAfterSetMethodEmptiesFieldsAndOfferButKeepsAddresses)
{
    CMsgSIP m;
    // Peer address and next hop are not part of the field set. They must outlive the Reset below,
    // while the Call-ID, the method and the offer go.
    m.SetAddress(MakePeer("192.0.2.7", 5070, 0));
    m.SetNextHopUri("<sip:proxy.example.com;transport=tcp>");
    m.SetCallId("c1");
    m.SetMethod("BYE");
    auto sdp = std::make_shared<CPacketBuildSDP>();
    COfferSDP offer(sdp, nullptr, nullptr);
    offer.SetAudioPort(4000);
    offer.SetDirection("sendrecv");
    m.SetOffer(offer);

    m.Reset();
    CQuorString v;
    EXPECT_FALSE(m.GetCallId(v));
    EXPECT_FALSE(m.IsBye());
    EXPECT_FALSE(m.Offer().HasSdpBuilder());
    // -1 is the port of an offer that has none, so a reset offer can be told from one with port 0.
    EXPECT_EQ(m.Offer().GetAudioPort(), -1);
    EXPECT_TRUE(m.Offer().GetDirection().IsEmpty());
    int port = 0;
    ASSERT_TRUE(m.GetSourceAddress(v, port));
    EXPECT_EQ(S(v), "192.0.2.7");
    EXPECT_EQ(port, 5070);
    EXPECT_EQ(S(m.TransportAddr().GetNextHopUri()), "<sip:proxy.example.com;transport=tcp>");
}

// A parsed request kept as a copy (the last INVITE received) must not take
// the fields of the next message built in the object it came from.
TEST_F(MsgObject, ResetDetachesAParsedMessageThatACopyHolds)
{
    CMsgSIP m = Parsed();
    CMsgSIP kept(m);
    // No setter ran on m after the parse, so the parse alone has to be enough for Reset to leave
    // the shared set.
    m.Reset();
    m.SetCallId("other");
    CQuorString v;
    kept.GetCallId(v);
    EXPECT_EQ(S(v), "a84b4c76e66710@pc33.atlanta.example.com");
}

TEST_F(MsgObject, ResetDetachesAnUnchangedCopyFromItsSource)
{
    CMsgSIP source;
    CMsgSIP builder(source);
    source.SetCallId("source");         // builder's flag is still clear
    // The change came through source, so builder cannot learn of it from its own flag. If Reset
    // kept the shared set here, the next line would overwrite the Call-ID "source" with "built".
    builder.Reset();
    builder.SetCallId("built");
    CQuorString v;
    source.GetCallId(v);
    EXPECT_EQ(S(v), "source");
}

TEST_F(MsgObject, SelfAssignmentLeavesTheMessageIntact)
{
    CMsgSIP m = Parsed();
    CMsgSIP& alias = m;
    m = alias;
    m.AssignFrom(&alias);
    // A null source leaves a message as it is. COfferSDP::AssignFrom behaves differently: there
    // null clears the offer except for its codecs.
    m.AssignFrom(nullptr);
    CQuorString v;
    ASSERT_TRUE(m.GetCallId(v));
    EXPECT_EQ(S(v), "a84b4c76e66710@pc33.atlanta.example.com");

    CMsgSIP copy(m);
    // Both sides already hold the same set, so the assignment must not release or empty it before
    // taking it over. Afterwards the values are still there and the sharing goes on.
    m = copy;                            // a copy that shares the set
    ASSERT_TRUE(m.GetCallId(v));
    EXPECT_TRUE(m.SharesFieldsWith(copy));
}

// --- tests of method, status and event

struct StatusCase {
    int code;
    // The expected results of Is1xx to Is6xx, in that order.
    bool c1, c2, c3, c4, c5, c6;
};
// The rows sit on the edges of the classes: 99 and 700 belong to none, 100 and 199 are both 1xx,
// 200 and 299 both 2xx. Code 0 is a message without a status, which makes it a request.
constexpr StatusCase kStatusCases[] = {
    {0, false, false, false, false, false, false},   {99, false, false, false, false, false, false},
    {100, true, false, false, false, false, false},  {199, true, false, false, false, false, false},
    {200, false, true, false, false, false, false},  {299, false, true, false, false, false, false},
    {300, false, false, true, false, false, false},  {487, false, false, false, true, false, false},
    {503, false, false, false, false, true, false},  {699, false, false, false, false, false, true},
    {700, false, false, false, false, false, false},
};

TEST_F(MsgObject, StatusClassesCoverTheirHundredOnly)
{
    for (const auto& c : kStatusCases) {
        SCOPED_TRACE(c.code);
        CMsgSIP m;
        m.SetStatusCode(c.code);
        EXPECT_EQ(m.Is1xx(), c.c1);
        EXPECT_EQ(m.Is2xx(), c.c2);
        EXPECT_EQ(m.Is3xx(), c.c3);
        EXPECT_EQ(m.Is4xx(), c.c4);
        EXPECT_EQ(m.Is5xx(), c.c5);
        EXPECT_EQ(m.Is6xx(), c.c6);
        EXPECT_EQ(m.Is100(), c.code == 100);
        // No row holds 180, 183, 401 or 407, so these four tests must answer false throughout.
        // 199, for example, is a 1xx code but neither 180 nor 183.
        EXPECT_EQ(m.Is180(), c.code == 180);
        EXPECT_EQ(m.Is183(), c.code == 183);
        EXPECT_EQ(m.Is401(), c.code == 401);
        EXPECT_EQ(m.Is407(), c.code == 407);
        // Only code 0 counts as a request. 99 and 700 lie outside the six classes and still do not
        // make the message one.
        EXPECT_EQ(m.IsRequest(), c.code == 0);
    }
}

TEST_F(MsgObject, MethodTestsFoldCase)
{
    using Test = bool (CMsgSIP::*)() const;
    struct Row {
        const char* method;
        Test test;
    };
    const Row rows[] = {
        {"ack", &CMsgSIP::IsAck},         {"Bye", &CMsgSIP::IsBye},           {"CANCEL", &CMsgSIP::IsCancel},
        {"info", &CMsgSIP::IsInfo},       {"invite", &CMsgSIP::IsInvite},     {"MESSAGE", &CMsgSIP::IsMessage},
        {"notify", &CMsgSIP::IsNotify},   {"Options", &CMsgSIP::IsOptions},   {"prack", &CMsgSIP::IsPrack},
        {"PUBLISH", &CMsgSIP::IsPublish}, {"refer", &CMsgSIP::IsRefer},       {"register", &CMsgSIP::IsRegister},
        {"subscribe", &CMsgSIP::IsSubscribe}, {"UPDATE", &CMsgSIP::IsUpdate},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.method);
        CMsgSIP m;
        m.SetMethod(row.method);
        // Each method is put to the tests of all 14 rows, which makes 196 checks, and only the
        // test from its own row may say yes. Comparing the row addresses tells which one that is.
        for (const auto& other : rows)
            EXPECT_EQ((m.*other.test)(), &other == &row) << other.method;
    }
    CMsgSIP none;
    EXPECT_FALSE(none.IsInvite());
    CMsgSIP prefix;
    // The whole name has to match. A comparison that stopped after the length of "INVITE" would
    // take this for an INVITE.
    prefix.SetMethod("INVITEX");
    EXPECT_FALSE(prefix.IsInvite());
}

TEST_F(MsgObject, EventTests)
{
    struct Row {
        const char* event;
        bool presence, refer, rtcpxr;
    };
    // The presence test compares the complete value, so "presence;id=1" is not a match. The refer
    // test accepts parameters after the name, so "refer;id=17" is. All three ignore case.
    const Row rows[] = {
        {"presence", true, false, false},  {"PRESENCE", true, false, false},
        {"presence;id=1", false, false, false}, {"refer", false, true, false},
        {"refer;id=17", false, true, false}, {"Refer", false, true, false},
        {"vq-rtcpxr", false, false, true}, {"VQ-RTCPXR", false, false, true},
        {"dialog", false, false, false},   {"", false, false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.event);
        CMsgSIP m;
        m.SetEvent(r.event);
        EXPECT_EQ(m.IsEventPresence(), r.presence);
        EXPECT_EQ(m.IsEventRefer(), r.refer);
        EXPECT_EQ(m.IsEventRtcpXr(), r.rtcpxr);
    }
    // Takes the value from the parsed Event line "refer;id=17", so the parameter also has to be
    // tolerated when it comes from the wire.
    EXPECT_TRUE(Parsed().IsEventRefer());
}

TEST_F(MsgObject, ParseSetsReadersAndFailedParseLeavesEmptyValues)
{
    CMsgSIP m = Parsed();
    EXPECT_TRUE(m.IsInvite());
    EXPECT_TRUE(m.IsRequest());
    CQuorString method;
    int number = 0;
    // Splits the stored "314159 INVITE" into method and number.
    ASSERT_TRUE(m.GetCSeqNumber(method, number));
    EXPECT_EQ(number, 314159);

    CMsgSIP bad;
    EXPECT_FALSE(bad.Parse("not a sip message"));
    CQuorString v;
    EXPECT_FALSE(bad.GetCallId(v));
    EXPECT_FALSE(bad.IsInvite());
    // With nothing parsed or set there is no text to write, so ToText reports false rather than
    // giving an incomplete message.
    EXPECT_FALSE(bad.ToText(v));
}

// A message that could not be written or answered is no message: without
// To or From, or with a CSeq that is not number and method, Parse refuses
// it whole and the object keeps what it held.
TEST_F(MsgObject, ParseRefusesWhatCouldNotBeWrittenBack)
{
    // The CSeq rows test the limits of the number and method form. 4294967296 is 2 to the power
    // 32, one more than an unsigned 32-bit number can hold. A tab may part number and method, and
    // a method unknown to the class, such as X-PING, is accepted, whereas a further word after the
    // method is not.
    struct Case {
        const char* name;
        const char* from;                        // the line replaced ...
        const char* to;                          // ... by this one ("" drops it)
        bool parses;
    } cases[] = {
        {"as it stands", "", "", true},
        {"no From", "From: Alice <sip:alice@atlanta.example.com>;tag=1928301774\r\n", "", false},
        {"no To", "To: Bob <sip:bob@biloxi.example.com>\r\n", "", false},
        {"From under an unknown name", "From: ", "Frm: ", false},
        {"From without its colon", "From: Alice <sip:alice", "Fro <sip:alice", false},
        {"compact From and To", "From: ", "f: ", true},
        {"CSeq with a request line behind it", "CSeq: 314159 INVITE",
         "CSeq: 10 CACANCEL sip:bob@biloxi.example.com SIP/2.0", false},
        {"CSeq with two methods", "CSeq: 314159 INVITE", "CSeq: 314159 INVITE INVITE", false},
        {"CSeq beyond 32 bits", "CSeq: 314159 INVITE", "CSeq: 4294967296 INVITE", false},
        {"CSeq with tab and extension method", "CSeq: 314159 INVITE", "CSeq: 7\tX-PING", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text(kInvite);
        // The first case has an empty search text and goes in unchanged. It shows that the
        // refusals further down come from the replacement and not from the INVITE itself.
        if (c.from[0]) {
            const std::size_t at = text.find(c.from);
            // Stops here when kInvite no longer contains the piece to be replaced. Otherwise
            // replace would be called with npos as its position and throw.
            ASSERT_NE(at, std::string::npos);
            text.replace(at, std::strlen(c.from), c.to);
        }
        // The object already holds a good message before the changed text is parsed, so a refused
        // parse can be seen to leave the old CSeq in place.
        CMsgSIP m = Parsed();
        EXPECT_EQ(m.Parse(text.c_str()), c.parses);
        CQuorString v;
        if (!c.parses) {
            ASSERT_TRUE(m.GetCSeq(v));
            EXPECT_EQ(S(v), "314159 INVITE");  // the earlier parse stays
            continue;
        }
        CMsgSIP response;
        // What Parse accepts must also be fit for answering and writing, so the accepted cases go
        // through BuildResponse and ToText as well.
        ASSERT_TRUE(m.BuildResponse(200, "OK", response));
        EXPECT_TRUE(response.ToText(v));
    }
}

TEST_F(MsgObject, ToTextRefusesACSeqThatWouldNotReadBack)
{
    CMsgSIP m = Parsed();
    CQuorString text;
    ASSERT_TRUE(m.SetCSeq("12 INVITE"));
    EXPECT_TRUE(m.ToText(text));
    // The setter takes this text, as it has no line break. The check that the CSeq is exactly
    // number and method comes in ToText, so the setter's result alone does not promise a message
    // that can be written.
    ASSERT_TRUE(m.SetCSeq("12 INVITE sip:bob@biloxi.example.com"));
    EXPECT_FALSE(m.ToText(text));
    ASSERT_TRUE(m.SetCSeqNumber("", 12));
    EXPECT_FALSE(m.ToText(text));
    // A good value set later makes the same message writable again; the earlier refusals leave
    // nothing behind.
    ASSERT_TRUE(m.SetCSeqNumber("BYE", 12));
    ASSERT_TRUE(m.ToText(text));
    EXPECT_NE(S(text).find("\r\nCSeq: 12 BYE\r\n"), std::string::npos);
}

// --- branch

TEST_F(MsgObject, SetBranchFillsAnEmptyStringWithANewBranch)
{
    CMsgSIP m;
    CQuorString branch;
    // The argument works both ways: an empty string receives a newly made branch, and that same
    // value is stored in the message.
    ASSERT_TRUE(m.SetBranch(branch));
    // A result of 0 from rfind with start 0 means that the text begins with the cookie SIP
    // requires of a branch. The cookie has 7 characters, so a length above 7 proves that something
    // follows it.
    EXPECT_EQ(S(branch).rfind("z9hG4bK", 0), 0u) << S(branch);
    EXPECT_GT(branch.GetLength(), 7);
    CQuorString stored;
    m.GetBranch(stored);
    EXPECT_EQ(S(stored), S(branch));

    CQuorString given("z9hG4bKgiven");
    // A branch that is not empty is stored as given, and the caller's string stays unchanged.
    ASSERT_TRUE(m.SetBranch(given));
    EXPECT_EQ(S(given), "z9hG4bKgiven");
    m.GetBranch(stored);
    EXPECT_EQ(S(stored), "z9hG4bKgiven");
}

// --- texts with line breaks are refused

TEST_F(MsgObject, SettersRefuseLineBreaksAndKeepTheOldValue)
{
    struct Row {
        const char* name;
        // Lambdas without captures convert to plain function pointers, which lets setters of
        // different shapes share one table. The to_tag row, for instance, fixes the URI and varies
        // the tag.
        bool (*set)(CMsgSIP&, const char*);
        bool (*get)(const CMsgSIP&, CQuorString&);
    };
    const Row rows[] = {
        {"from_display", [](CMsgSIP& m, const char* t) { return m.SetFrom(t); },
         [](const CMsgSIP& m, CQuorString& o) { return m.GetFromUri(o); }},
        {"to", [](CMsgSIP& m, const char* t) { return m.SetToUri(t); },
         [](const CMsgSIP& m, CQuorString& o) { return m.GetToUri(o); }},
        {"to_tag", [](CMsgSIP& m, const char* t) { return m.SetTo("<sip:b@h>", t); },
         [](const CMsgSIP& m, CQuorString& o) { return m.GetToTag(o); }},
        {"user_agent", [](CMsgSIP& m, const char* t) { return m.SetUserAgent(t); },
         [](const CMsgSIP& m, CQuorString& o) { return m.GetUserAgent(o); }},
        {"reason", [](CMsgSIP& m, const char* t) { return m.SetReasonPhrase(t); },
         [](const CMsgSIP& m, CQuorString& o) { return m.GetReasonPhrase(o); }},
        {"contact", [](CMsgSIP& m, const char* t) { return m.SetContact(t); },
         [](const CMsgSIP& m, CQuorString& o) { return m.GetContact(o); }},
        {"refer_to", [](CMsgSIP& m, const char* t) { return m.SetReferTo(t); },
         [](const CMsgSIP& m, CQuorString& o) { return m.GetReferTo(o); }},
        {"event", [](CMsgSIP& m, const char* t) { return m.SetEvent(t); },
         [](const CMsgSIP& m, CQuorString& o) { return m.GetEvent(o); }},
        {"call_id", [](CMsgSIP& m, const char* t) { return m.SetCallId(t); },
         [](const CMsgSIP& m, CQuorString& o) { return m.GetCallId(o); }},
    };
    // Covers a CR LF pair that would start a header of its own, a lone LF and a lone CR. Each of
    // the three is enough for a refusal.
    const char* injected[] = {"\"Eve\r\nX-Evil: 1\" <sip:eve@h>", "a\nb", "a\rb"};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        CMsgSIP m;
        // Quotes, spaces and angle brackets are accepted by every setter in the table, so the
        // refusals below are due to the line breaks alone.
        ASSERT_TRUE(r.set(m, "\"Ok\" <sip:ok@h>"));
        for (const char* bad : injected) {
            EXPECT_FALSE(r.set(m, bad));
            CQuorString v;
            r.get(m, v);
            // The earlier value must still be there in full, neither emptied nor replaced by the
            // part of the text before the break.
            EXPECT_EQ(S(v), "\"Ok\" <sip:ok@h>");
        }
    }
}

TEST_F(MsgObject, CustomHeaderWithLineBreakIsRefusedAndNeverWritten)
{
    CMsgSIP m;
    // The message gets its request line, To, From, Call-ID and CSeq so that ToText succeeds.
    // Without a written text, the search for X-Evil and X-B would prove nothing.
    m.SetMethod("OPTIONS");
    m.SetRequestUri("sip:bob@example.com");
    m.SetCallId("c1@192.0.2.1");
    m.SetToUri("<sip:bob@example.com>");
    m.SetFrom("<sip:alice@example.com>;tag=f1");
    m.SetCSeqNumber("OPTIONS", 1);
    EXPECT_FALSE(m.AddCustomHeader("X-A", "1\r\nX-Evil: 2"));
    EXPECT_FALSE(m.AddCustomHeader("X-B\n", "1"));
    // A header without a name is refused as well, even though its value is fine.
    EXPECT_FALSE(m.AddCustomHeader("", "1"));
    EXPECT_TRUE(m.AddCustomHeader("X-Good", "ok"));
    CQuorString text;
    ASSERT_TRUE(m.ToText(text));
    EXPECT_EQ(S(text).find("X-Evil"), std::string::npos);
    EXPECT_EQ(S(text).find("X-B"), std::string::npos);
    EXPECT_NE(S(text).find("X-Good: ok\r\n"), std::string::npos);
}

TEST_F(MsgObject, ListSettersRefuseAnEntryWithALineBreak)
{
    CMsgSIP m;
    CQuorStringList vias;
    vias.AddTail(CQuorString("SIP/2.0/UDP h;branch=z9hG4bK1"));
    // One bad entry refuses the whole list. The good first entry must not be stored either, which
    // is why GetVias finds nothing at the end.
    vias.AddTail(CQuorString("SIP/2.0/UDP h\r\nX: y"));
    EXPECT_FALSE(m.SetVias(vias));
    EXPECT_FALSE(m.SetRoutes(vias));
    EXPECT_FALSE(m.SetRecordRoutes(vias));
    CQuorStringList out;
    EXPECT_FALSE(m.GetVias(out));
}

// --- custom header list

TEST_F(MsgObject, CustomHeaderListRemovesTheFirstPairOfAName)
{
    CCustomHeaderList list;
    EXPECT_TRUE(list.Add("X-A", "1"));
    EXPECT_TRUE(list.Add("X-B", "2"));
    EXPECT_TRUE(list.Add("x-a", "3"));
    EXPECT_FALSE(list.Add("X-C", "bad\r\nX-Evil: 1"));
    EXPECT_FALSE(list.Add("", "empty name"));
    EXPECT_FALSE(list.Remove(""));
    EXPECT_FALSE(list.Remove("X-None"));
    // Names match without regard to case and only the first match goes: "X-a" removes "X-A" with
    // value 1 and leaves the later "x-a" with value 3.
    EXPECT_TRUE(list.Remove("X-a"));

    CQuorStringList names, values;
    names.AddTail(CQuorString("kept"));
    values.AddTail(CQuorString("kept"));
    // The pairs are added behind what the two lists hold already, so the "kept" entries must come
    // first in the joined text.
    ASSERT_TRUE(list.GetNamesValues(names, values));
    std::string joined;
    // Walks both lists in step, since a name and its value stand at the same position. The joined
    // text checks the pairing and the order at once.
    for (auto *n = names.GetHead(), *v = values.GetHead(); n && v; n = n->next, v = v->next)
        joined += S(n->value) + "=" + S(v->value) + ";";
    EXPECT_EQ(joined, "kept=kept;X-B=2;x-a=3;");

    list.Clear();
    EXPECT_EQ(list.GetCount(), 0);
}

// --- challenge

TEST_F(MsgObject, DigestChallengeRealmIsTheToHost)
{
    CMsgSIP m = Parsed();
    CQuorString text;
    ASSERT_TRUE(m.BuildDigestChallenge("abc123", text));
    EXPECT_NE(S(text).find("realm=\"biloxi.example.com\""), std::string::npos) << S(text);
    EXPECT_NE(S(text).find("nonce=\"abc123\""), std::string::npos) << S(text);

    CMsgSIP noTo;
    EXPECT_FALSE(noTo.BuildDigestChallenge("abc123", text));
}

// --- responses outside a dialog

TEST_F(MsgObject, BuildResponseCopiesTheRequestAndAddsNoTag)
{
    CMsgSIP request = Parsed();
    request.SetAddress(MakePeer("192.0.2.44", 5099, 0));
    CMsgSIP response;
    // Method and user agent are put into the target beforehand to show that BuildResponse clears
    // it. A method left over would otherwise turn the answer into a request.
    response.SetMethod("STALE");
    response.SetUserAgent("stale-ua");
    ASSERT_TRUE(request.BuildResponse(486, "Busy Here", response));

    EXPECT_FALSE(response.IsRequest());
    EXPECT_TRUE(response.Is4xx());
    CQuorString v;
    EXPECT_FALSE(response.GetUserAgent(v));
    EXPECT_FALSE(response.HasToTag());
    response.GetCallId(v);
    EXPECT_EQ(S(v), "a84b4c76e66710@pc33.atlanta.example.com");
    response.GetCSeq(v);
    EXPECT_EQ(S(v), "314159 INVITE");
    int port = 0;
    // The peer address goes over with the fields, so the answer can be sent to where the request
    // came from.
    ASSERT_TRUE(response.GetSourceAddress(v, port));
    EXPECT_EQ(S(v), "192.0.2.44");
    EXPECT_EQ(port, 5099);

    // The third argument is empty, yet the contact written below has the user bob, so the user
    // part is filled in from the message itself.
    response.BuildContact("192.0.2.1", 5060, "");
    CQuorString text;
    ASSERT_TRUE(response.ToText(text));
    const std::string t = S(text);
    EXPECT_EQ(t.rfind("SIP/2.0 486 Busy Here\r\n", 0), 0u) << t;
    EXPECT_NE(t.find("pc33.atlanta.example.com;branch=z9hG4bKnashds8"), std::string::npos) << t;
    EXPECT_NE(t.find("proxy.example.com;branch=z9hG4bKx1"), std::string::npos) << t;
    EXPECT_NE(t.find("tag=1928301774"), std::string::npos) << t;
    EXPECT_NE(t.find("<sip:bob@192.0.2.1"), std::string::npos) << t;

    // The response parses back as an answer to the INVITE.
    CMsgSIP back;
    ASSERT_TRUE(back.Parse(text));
    // A SIP response has no method line and names its request only in the CSeq, so this fails if
    // the CSeq was not copied.
    EXPECT_TRUE(back.IsResponseTo("INVITE"));
    CQuorStringList vias;
    back.GetVias(vias);
    // Both Via entries have to come back, because a response returns along the Via stack hop by
    // hop.
    EXPECT_EQ(vias.GetCount(), 2);
}

TEST_F(MsgObject, BuildResponseKeepsATagTheRequestCarries)
{
    std::string text(kInvite);
    // 36 is the length of the To text searched for: 8 characters for "To: Bob " and 28 for the URI
    // in brackets. The two must change together.
    text.replace(text.find("To: Bob <sip:bob@biloxi.example.com>"), 36, "To: Bob <sip:bob@biloxi.example.com>;tag=t9");
    CMsgSIP request = Parsed(text.c_str());
    CMsgSIP response;
    ASSERT_TRUE(request.BuildResponse(200, "OK", response));
    CQuorString out;
    ASSERT_TRUE(response.ToText(out));
    const std::string t = S(out);
    const size_t first = t.find("tag=t9");
    ASSERT_NE(first, std::string::npos) << t;
    // The second search starts just behind the first hit, so a tag written twice would be found.
    EXPECT_EQ(t.find("tag=t9", first + 1), std::string::npos) << t;
}

TEST_F(MsgObject, BuildResponseFailsWhenTheToDoesNotParse)
{
    CMsgSIP request;
    // The URI has no host after the @, so it cannot be parsed. The setter takes it all the same,
    // and the failure appears only when an answer is built.
    request.SetToUri("<sip:bob@>");
    request.SetCallId("c");
    CMsgSIP response;
    EXPECT_FALSE(request.BuildResponse(200, "OK", response));
    CMsgSIP empty;
    EXPECT_FALSE(empty.BuildResponse(200, "OK", response));
}

// Every request of the captured corpus gets an answer that reads back as the
// answer to it: same Call-ID, From, CSeq and Via stack, status and reason.
TEST_F(MsgObject, ResponsesToTheCorpusRequestsReadBack)
{
    // Counts the requests that were really answered. Files that do not parse and files with
    // responses are skipped, so without the minimum at the end the test would also pass on a
    // corpus that holds no request.
    int answered = 0;
    for (const std::string& file : msgdata_test::MessageFiles()) {
        SCOPED_TRACE(file);
        const std::string text = msgdata_test::ReadFile(file);
        CMsgSIP request;
        if (!request.Parse(text.c_str()) || !request.IsRequest())
            continue;
        CMsgSIP response;
        ASSERT_TRUE(request.BuildResponse(481, "Call/Transaction Does Not Exist", response));
        CQuorString out;
        ASSERT_TRUE(response.ToText(out));
        // Vias, To and From that the answer writes as the writer wrote them
        // give the text their parse gives: set again as plain texts here.
        CMsgSIP plain(response);
        msgdata_test::GivePlainHeaders(plain);
        CQuorString plainText;
        ASSERT_TRUE(plain.ToText(plainText));
        EXPECT_EQ(S(out), S(plainText));
        CMsgSIP back;
        ASSERT_TRUE(back.Parse(out)) << S(out);
        EXPECT_EQ(back.GetStatusCode(), 481);
        CQuorString a, b;
        back.GetReasonPhrase(a);
        EXPECT_EQ(S(a), "Call/Transaction Does Not Exist");
        request.GetCallId(a);
        back.GetCallId(b);
        EXPECT_EQ(S(a), S(b));
        request.GetFromTag(a);
        back.GetFromTag(b);
        EXPECT_EQ(S(a), S(b));
        request.GetCSeq(a);
        back.GetCSeq(b);
        EXPECT_EQ(S(a), S(b));
        CQuorStringList va, vb;
        request.GetVias(va);
        back.GetVias(vb);
        // Joining the lists compares content and order in one check; a reversed Via stack would
        // fail here.
        EXPECT_EQ(msgdata_test::Join(va), msgdata_test::Join(vb));
        CQuorString method;
        request.GetMethod(method);
        EXPECT_TRUE(back.IsResponseTo(method));
        ++answered;
    }
    EXPECT_GE(answered, 5);
}

// --- SDP readers

TEST_F(MsgObject, SdpReadersOfTheBody)
{
    std::string text(kInvite);
    // "Content-Length: 0" has 17 characters. The new length is the array size less its closing
    // zero byte, which is not part of the body.
    text.replace(text.find("Content-Length: 0"), 17, "Content-Length: " + std::to_string(sizeof kSdp - 1));
    text += kSdp;
    CMsgSIP m = Parsed(text.c_str());

    CQuorCodecList codecs;
    ASSERT_TRUE(m.GetAudioCodecsSDP(codecs));
    // Payload 8 reads as 2 and payload 0 as 3, in the order of the media line. The telephone-event
    // payload 101 adds no character of its own.
    EXPECT_EQ(S(codecs.ToString()), "23");

    CMediaCryptoSDES crypto;
    unsigned tag = 0;
    ASSERT_TRUE(m.GetCryptoSDP(crypto, &tag));
    EXPECT_TRUE(crypto.IsRemoteCrypto());
    EXPECT_EQ(tag, 3u);

    CMsgSIP noBody = Parsed();
    EXPECT_FALSE(noBody.GetAudioCodecsSDP(codecs));
    // The tag pointer may be left out, as here, when the caller does not need the number.
    EXPECT_FALSE(noBody.GetCryptoSDP(crypto));
    sdp_body body;
    // The caller initialises the structure before handing it over, even where the parse is
    // expected to fail.
    sdp_body_init(&body);
    EXPECT_FALSE(noBody.ParseBodySDP(body));

    CMsgSIP garbage;
    garbage.SetBody("", "this is no sdp");
    EXPECT_FALSE(garbage.GetAudioCodecsSDP(codecs));
}

// The parse reads a received offer's codecs once; each answer must be the
// one the body gives when read again, added to what the list holds already,
// and a body set later must be read afresh.
TEST_F(MsgObject, CodecsReadAtTheParseAnswerAsTheBody)
{
    // The offers cover the ordinary case, a payload listed twice beside payload 18, video without
    // audio, a direction in mixed case with a malformed crypto line, a crypto line whose key is
    // empty, and text that is no SDP at all.
    const char* const offers[] = {
        kSdp,
        "v=0\r\no=- 1 1 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n"
        "m=audio 4000 RTP/AVP 0 18 8 0\r\n",
        "v=0\r\no=- 1 1 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n"
        "m=video 5000 RTP/AVP 96\r\n",
        "v=0\r\no=- 1 1 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n"
        "m=audio 4000 RTP/SAVP 0\r\na=SendOnly\r\na=crypto:x AES_CM_128_HMAC_SHA1_80 noinline\r\n",
        "v=0\r\no=- 1 1 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n"
        "m=audio 4000 RTP/SAVP 8\r\na=inactive\r\na=crypto:7 AES_CM_128_HMAC_SHA1_80 inline:\r\n",
        "not an offer at all",
    };
    for (const char* offer : offers) {
        SCOPED_TRACE(offer);
        std::string text(kInvite);
        text.replace(text.find("Content-Length: 0"), 17, "Content-Length: " + std::to_string(std::strlen(offer)));
        text += offer;
        CMsgSIP parsed = Parsed(text.c_str());
        // This message gets the same body through SetBody and never went through Parse, so its
        // readers have to work from the body. It supplies the expected value for each comparison
        // with the parsed one.
        CMsgSIP set;
        set.SetBody("application/sdp", offer);
        for (const char* before : {"", "2", "32"}) {
            CQuorCodecList fromParse, fromBody;
            fromParse.Parse(before);
            fromBody.Parse(before);
            // For the empty start text both lists are cleared explicitly, so the case begins with
            // an empty list whatever Parse made of "".
            if (!*before) {
                fromParse.RemoveAll();
                fromBody.RemoveAll();
            }
            EXPECT_EQ(parsed.GetAudioCodecsSDP(fromParse), set.GetAudioCodecsSDP(fromBody));
            EXPECT_EQ(S(fromParse.ToString()), S(fromBody.ToString()));
        }
        // The key into a state that held one already, as a re-INVITE finds it.
        CMediaCryptoSDES keyFromParse, keyFromBody;
        keyFromParse.SetRemote(1, "old");
        keyFromBody.SetRemote(1, "old");
        // 99 occurs in none of the offers. When a reader leaves the tag alone on failure the 99
        // remains, and both paths must agree on that too, as they must on the direction preset to
        // "old".
        unsigned tagFromParse = 99, tagFromBody = 99;
        EXPECT_EQ(parsed.GetCryptoSDP(keyFromParse, &tagFromParse), set.GetCryptoSDP(keyFromBody, &tagFromBody));
        EXPECT_EQ(keyFromParse.GetRemoteState(), keyFromBody.GetRemoteState());
        EXPECT_EQ(S(keyFromParse.GetRemoteKey()), S(keyFromBody.GetRemoteKey()));
        EXPECT_EQ(tagFromParse, tagFromBody);
        CQuorString directionFromParse("old"), directionFromBody("old");
        EXPECT_EQ(parsed.GetDirectionSDP(directionFromParse), set.GetDirectionSDP(directionFromBody));
        EXPECT_EQ(S(directionFromParse), S(directionFromBody));
        // The new body must displace what the parse remembered. Codecs "23" and tag 3 now come
        // from kSdp, and an earlier SendOnly or inactive must not show through, since kSdp has no
        // direction line.
        parsed.SetBody("application/sdp", kSdp);
        CQuorCodecList codecs;
        ASSERT_TRUE(parsed.GetAudioCodecsSDP(codecs));
        EXPECT_EQ(S(codecs.ToString()), "23");
        unsigned tag = 0;
        ASSERT_TRUE(parsed.GetCryptoSDP(keyFromParse, &tag));
        EXPECT_EQ(tag, 3u);
        EXPECT_FALSE(parsed.GetDirectionSDP(directionFromParse));
    }
}

// --- addresses

TEST_F(MsgObject, DestinationFromNextHopElsePeer)
{
    CMsgSIP m;
    int kind = 0, transport = -1, port = 0;
    CQuorString host;
    CPeerAddrSIP peer;
    EXPECT_FALSE(m.GetDestination(kind, transport, host, port, peer));
    // -1 reports that there is neither a next hop nor a peer address.
    EXPECT_EQ(kind, -1);

    CMsgSIP request;
    request.SetAddress(MakePeer("192.0.2.5", 5062, 1));
    // Copies only the address from the request. Kind 1 then says that the destination is the peer
    // address itself.
    m.SetAddressFrom(request);
    ASSERT_TRUE(m.GetDestination(kind, transport, host, port, peer));
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(transport, 1);
    EXPECT_EQ(S(host), "192.0.2.5");
    EXPECT_EQ(port, 5062);
    CPeerAddrSIP copied;
    ASSERT_TRUE(m.CopySourceAddress(copied));
    EXPECT_TRUE(copied.IsEqual(request.TransportAddr().GetPeerAddr()));

    m.SetNextHopUri("<sip:proxy.example.com:5080;transport=tls>");
    // The next hop wins although the peer address is still set. Kind becomes 0, and host, port
    // 5080 and transport 2 all come from the URI.
    ASSERT_TRUE(m.GetDestination(kind, transport, host, port, peer));
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(transport, 2);
    EXPECT_EQ(S(host), "proxy.example.com");
    EXPECT_EQ(port, 5080);
}

// --- offers

class Offer : public MsgObject {
protected:
    // Makes an offer with the fixture's builder and media layer but without a local address; a
    // test has to call ResolveLocalAddress, or have PrepareBuildCopy do it, before a body can be
    // built.
    COfferSDP MakeOffer(const char* direction)
    {
        COfferSDP offer(sdp, nullptr, &media);
        offer.SetOriginUser("alice");
        offer.SetDirection(direction);
        CQuorCodecList codecs;
        codecs.Parse("32");
        offer.SetCodecs(codecs);
        offer.SetAudioPort(40000);
        return offer;
    }
    // GoogleTest creates a new fixture object for each test, so neither the builder nor the list
    // of asked destinations carries over from one test to the next.
    std::shared_ptr<CPacketBuildSDP> sdp = std::make_shared<CPacketBuildSDP>();
    FakeMedia media{"192.0.2.20"};
};

TEST_F(Offer, SendOnlyAnnouncesNoConnectionAddress)
{
    for (const char* direction : {"sendonly", "SENDONLY", "SendOnly"}) {
        SCOPED_TRACE(direction);
        COfferSDP offer = MakeOffer(direction);
        ASSERT_TRUE(offer.ResolveLocalAddress("198.51.100.1"));
        CQuorString type, body;
        ASSERT_TRUE(offer.BuildBody(type, body));
        const std::string b = S(body);
        EXPECT_NE(b.find("c=IN IP4 0.0.0.0\r\n"), std::string::npos) << b;
        EXPECT_NE(b.find("IN IP4 192.0.2.20\r\n"), std::string::npos) << b;
        EXPECT_NE(b.find("o=alice "), std::string::npos) << b;
        // For a plain SDP body the type stays empty here; application/sdp appears in the text only
        // when BuildText writes the whole message.
        EXPECT_TRUE(type.IsEmpty());
    }
    EXPECT_EQ(media.asked.back(), "198.51.100.1");
}

TEST_F(Offer, SendRecvAnnouncesTheLocalAddress)
{
    COfferSDP offer = MakeOffer("sendrecv");
    offer.ResolveLocalAddress("198.51.100.1");
    CQuorString type, body;
    ASSERT_TRUE(offer.BuildBody(type, body));
    EXPECT_NE(S(body).find("c=IN IP4 192.0.2.20\r\n"), std::string::npos) << S(body);
    // The codec string "32" becomes payloads 0 and 8 in that order, and 101 is added without
    // having been asked for.
    EXPECT_NE(S(body).find("m=audio 40000 RTP/AVP 0 8 101"), std::string::npos) << S(body);
    EXPECT_EQ(offer.GetLastError(), 0);
}

TEST_F(Offer, BoundToNoBuilderYieldsNothingAndNoError)
{
    COfferSDP offer(nullptr, nullptr, &media);
    offer.ResolveLocalAddress("198.51.100.1");
    // The strings are filled beforehand so the check can see that a failed build empties the body
    // and does not leave the old text to be sent.
    CQuorString type("stale"), body("stale");
    EXPECT_FALSE(offer.BuildBody(type, body));
    EXPECT_TRUE(body.IsEmpty());
    EXPECT_EQ(offer.GetLastError(), 0);

    COfferSDP unbound;
    // An offer without a media layer has nobody to ask, so resolving fails at once.
    EXPECT_FALSE(unbound.ResolveLocalAddress("198.51.100.1"));
    EXPECT_FALSE(unbound.BuildBody(type, body));
    EXPECT_EQ(unbound.GetLastError(), 0);
}

TEST_F(Offer, WithoutAResolvedAddressTheBuilderIsNotTried)
{
    COfferSDP offer(sdp, nullptr, nullptr);
    offer.SetDirection("sendrecv");
    CQuorString type, body;
    EXPECT_FALSE(offer.BuildBody(type, body));
    // With no address resolved, the build gives up before the builder runs, so there is no error
    // number. The next test reaches the builder and gets 213.
    EXPECT_EQ(offer.GetLastError(), 0);
}

TEST_F(Offer, AnEmptyLocalAddressFailsWith213)
{
    FakeMedia none("");
    COfferSDP offer(sdp, nullptr, &none);
    offer.SetDirection("sendrecv");
    // True here means that the media layer was asked, not that it gave an address: the fake
    // refused and left the address empty. The failure shows only in BuildBody.
    ASSERT_TRUE(offer.ResolveLocalAddress("198.51.100.1"));
    CQuorString type, body;
    EXPECT_FALSE(offer.BuildBody(type, body));
    EXPECT_TRUE(body.IsEmpty());
    EXPECT_EQ(offer.GetLastError(), 213);
}

TEST_F(Offer, AssignFromNoneClearsAllButTheCodecs)
{
    COfferSDP offer = MakeOffer("sendonly");
    CMediaCryptoSDES crypto;
    crypto.SetCryptoSDP(true);
    offer.SetCrypto(crypto);
    offer.SetContentType(kRecContentType);
    offer.ResolveLocalAddress("198.51.100.1");

    // Null resets port, direction, user, type, crypto, builder and media channel, but the codec
    // list "32" set by MakeOffer stays.
    offer.AssignFrom(nullptr);
    EXPECT_EQ(offer.GetAudioPort(), -1);
    EXPECT_TRUE(offer.GetDirection().IsEmpty());
    EXPECT_TRUE(offer.GetOriginUser().IsEmpty());
    EXPECT_TRUE(offer.GetContentType().IsEmpty());
    EXPECT_FALSE(offer.GetCrypto().IsForced());
    EXPECT_FALSE(offer.GetCrypto().IsLocalCrypto());
    EXPECT_EQ(offer.GetCrypto().GetRemoteState(), -1);
    EXPECT_FALSE(offer.HasSdpBuilder());
    EXPECT_FALSE(offer.HasMediaChannel());
    EXPECT_FALSE(offer.HasLocalAddress());
    EXPECT_EQ(S(offer.GetCodecs().ToString()), "32");
}

TEST_F(Offer, RecordingOfferIsNeverSrtp)
{
    auto rec = std::make_shared<CPacketBuildREC>();
    // Only the recording builder is bound, so the body cannot come from the ordinary SDP builder.
    COfferSDP offer(nullptr, rec, &media);
    offer.SetOriginUser("rec");
    // The offer asks for sendrecv, yet the body must say sendonly. In the same way the crypto
    // switched on below must leave no trace in the body.
    offer.SetDirection("sendrecv");
    offer.SetContentType(kRecContentType);
    offer.SetRecordingParties("alice", "sip:alice@a.example", "bob", "sip:bob@b.example");
    CQuorCodecList codecs;
    codecs.Parse("3");
    offer.SetCodecs(codecs);
    offer.SetAudioPort(42000);
    CMediaCryptoSDES crypto;
    crypto.SetCryptoSDP(true);
    offer.SetCrypto(crypto);
    offer.ResolveLocalAddress("198.51.100.9");

    CQuorString type, body;
    ASSERT_TRUE(offer.BuildBody(type, body));
    const std::string b = S(body);
    // Here the type is filled in, unlike with a plain SDP, as this body also carries the metadata
    // part looked for at the end.
    EXPECT_EQ(S(type), kRecContentType);
    EXPECT_EQ(b.find("a=crypto"), std::string::npos) << b;
    EXPECT_EQ(b.find("RTP/SAVP"), std::string::npos) << b;
    EXPECT_NE(b.find("m=audio 42000 RTP/AVP"), std::string::npos) << b;
    EXPECT_NE(b.find("a=sendonly"), std::string::npos) << b;
    EXPECT_EQ(b.find("a=sendrecv"), std::string::npos) << b;
    EXPECT_NE(b.find("rs-metadata+xml"), std::string::npos) << b;
}

TEST_F(Offer, CallLegCryptoGoesIntoAPlainSdp)
{
    COfferSDP offer = MakeOffer("sendrecv");
    CMediaCryptoSDES crypto;
    crypto.SetCryptoSDP(true);
    offer.SetCrypto(crypto);
    offer.ResolveLocalAddress("198.51.100.1");
    CQuorString type, body;
    ASSERT_TRUE(offer.BuildBody(type, body));
    // Crypto changes two places that belong together: the profile in the media line becomes
    // RTP/SAVP and a crypto line appears, with tag 1 when none was set.
    EXPECT_NE(S(body).find("RTP/SAVP"), std::string::npos) << S(body);
    EXPECT_NE(S(body).find("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:"), std::string::npos) << S(body);
}

TEST_F(Offer, AnswerNamesTheAcceptedCryptoLine)
{
    COfferSDP offer = MakeOffer("sendrecv");
    CMediaCryptoSDES crypto;
    crypto.SetCryptoSDP(true);
    offer.SetCrypto(crypto);
    // An SDES answer has to repeat the tag of the crypto line it accepted, so 7 must replace the
    // default 1 in the body.
    offer.SetCryptoTag(7);
    offer.ResolveLocalAddress("198.51.100.1");
    COfferSDP copy(offer);                // the build thread's copy keeps the tag
    CQuorString type, body;
    ASSERT_TRUE(copy.BuildBody(type, body));
    EXPECT_NE(S(body).find("a=crypto:7 AES_CM_128_HMAC_SHA1_80 inline:"), std::string::npos) << S(body);
    offer.AssignFrom(nullptr);
    // A cleared offer goes back to tag 1, the number a new offer starts with, and not to 0.
    EXPECT_EQ(offer.GetCryptoTag(), 1u);
}

// A response goes into whatever object the caller hands over: one holding
// an earlier message with its offer and address, one sharing the request's
// fields, or the request itself. Each comes out as the same response, and
// the request is left as it was unless it was the target.
TEST_F(Offer, BuildResponseIntoAUsedMessageACopyOrTheRequestItself)
{
    CMsgSIP request = Parsed();
    request.SetAddress(MakePeer("192.0.2.44", 5099, 0));
    CMsgSIP fresh;
    ASSERT_TRUE(request.BuildResponse(486, "Busy Here", fresh));
    CQuorString expected;
    ASSERT_TRUE(fresh.ToText(expected));
    CQuorString requestText;
    ASSERT_TRUE(request.ToText(requestText));

    // To tags are fresh for every answer: compared without them.
    const auto untagged = [](const CQuorString& text) {
        std::string t = S(text);
        // The search starts at the To line and the cut runs to the end of that line, so "To: Bob
        // <sip:b@h>;tag=x" becomes "To: Bob <sip:b@h>". A text without a tag there stays whole.
        const std::size_t at = t.find(";tag=", t.find("\nTo:"));
        if (at != std::string::npos)
            t.erase(at, t.find("\r\n", at) - at);
        return t;
    };

    CMsgSIP used;
    used.SetMethod("INVITE");
    used.SetUserAgent("stale-ua");
    used.SetOffer(MakeOffer("sendrecv"));
    used.SetAddress(MakePeer("203.0.113.9", 7000, 0));
    CMsgSIP sharing = request;
    ASSERT_TRUE(sharing.SharesFieldsWith(request));
    // Parsed separately instead of copied, because this object is overwritten by its own answer
    // and must not touch the request that the loop compares against.
    CMsgSIP itself = Parsed();
    itself.SetAddress(MakePeer("192.0.2.44", 5099, 0));

    for (CMsgSIP* out : {&used, &sharing}) {
        ASSERT_TRUE(request.BuildResponse(486, "Busy Here", *out));
        CQuorString text;
        ASSERT_TRUE(out->ToText(text));
        EXPECT_EQ(untagged(text), untagged(expected));
        // The sharing object starts out on the request's own set, so BuildResponse has to move it
        // to another one before writing; otherwise the request would turn into the response.
        EXPECT_FALSE(out->SharesFieldsWith(request));
        EXPECT_FALSE(out->Offer().HasSdpBuilder());     // no earlier offer's body
        EXPECT_TRUE(out->Offer().GetDirection().IsEmpty());
        CQuorString ip;
        int port = 0;
        ASSERT_TRUE(out->GetSourceAddress(ip, port));
        EXPECT_EQ(S(ip), "192.0.2.44");
        EXPECT_EQ(port, 5099);
        CQuorString again;
        ASSERT_TRUE(request.ToText(again));
        EXPECT_EQ(S(again), S(requestText));
    }
    // Source and target are one object, so its values have to be secured before the target is
    // cleared.
    ASSERT_TRUE(itself.BuildResponse(486, "Busy Here", itself));
    CQuorString text;
    ASSERT_TRUE(itself.ToText(text));
    EXPECT_EQ(untagged(text), untagged(expected));
}

// The server thread prepares the copy; the build thread then needs neither
// the media layer nor the call leg that made the offer.
TEST_F(Offer, BuildCopyCarriesTheAddressAndOutlivesTheCallLeg)
{
    CMsgSIP m;
    m.SetMethod("INVITE");
    m.SetRequestUri("sip:bob@198.51.100.3");
    m.SetCallId("call-1");
    m.SetToUri("<sip:bob@198.51.100.3>");
    m.SetFrom("<sip:alice@192.0.2.20>;tag=a1");
    m.SetCSeqNumber("INVITE", 7);
    m.SetAddress(MakePeer("198.51.100.3", 5060, 0));
    m.SetOffer(MakeOffer("sendrecv"));

    CMsgSIP copy;
    // Asks the media layer here, on the calling side, and gives the copy its own fields, the
    // resolved address and no media channel. BuildText can then run without touching m or the
    // media layer.
    ASSERT_TRUE(m.PrepareBuildCopy(copy));
    ASSERT_EQ(media.asked.size(), 1u);
    EXPECT_EQ(media.asked[0], "198.51.100.3");
    EXPECT_FALSE(copy.SharesFieldsWith(m));
    EXPECT_FALSE(copy.Offer().HasMediaChannel());
    EXPECT_EQ(S(copy.Offer().GetLocalAddress()), "192.0.2.20");

    // The call leg goes: its builder and the original message are dropped.
    std::weak_ptr<CPacketBuildSDP> watch = sdp;
    sdp.reset();
    m.Reset();
    // The fixture's pointer and m's offer have let go of the builder, so what keeps it alive is
    // the share held by the copy's offer.
    EXPECT_FALSE(watch.expired());

    CQuorString text;
    ASSERT_TRUE(copy.BuildText(text));
    const std::string t = S(text);
    EXPECT_NE(t.find("Content-Type: application/sdp\r\n"), std::string::npos) << t;
    EXPECT_NE(t.find("c=IN IP4 192.0.2.20\r\n"), std::string::npos) << t;
    CQuorString body;
    EXPECT_FALSE(m.GetBody(body));         // the body went into the copy's own set
    copy = CMsgSIP();
    // Replacing the copy released the last share, which shows that nothing else holds on to the
    // builder.
    EXPECT_TRUE(watch.expired());
}

// The server thread keeps building in its object while the build thread
// serialises the copy it was handed; neither sees the other's writes.
TEST_F(Offer, BuildCopyIsSerialisedOnAnotherThreadWhileTheOriginalChanges)
{
    CMsgSIP m;
    m.SetMethod("INVITE");
    m.SetRequestUri("sip:bob@198.51.100.3");
    m.SetCallId("call-3");
    m.SetToUri("<sip:bob@198.51.100.3>");
    m.SetFrom("<sip:alice@192.0.2.20>;tag=a1");
    m.SetCSeqNumber("INVITE", 9);
    m.SetOffer(MakeOffer("sendrecv"));

    constexpr int kRounds = 200;
    std::vector<CMsgSIP> copies(kRounds);
    // All copies are prepared before the thread starts, so m and the fake media layer are used by
    // this thread alone.
    for (auto& copy : copies)
        m.PrepareBuildCopy(copy);
    std::vector<std::string> texts(kRounds);
    std::thread build([&] {
        // The build thread opens an arena of its own, as the fixture's belongs to the test thread.
        CQuorScopedArena buildArena;
        for (int i = 0; i < kRounds; ++i) {
            {
                // The inner block ends the string's life before the arena is reset; a string still
                // alive at that point could refer to memory already given back. The text needed
                // later is copied into a std::string first.
                CQuorString text;
                copies[i].BuildText(text);
                texts[i] = S(text);
            }
            buildArena->Reset();      // as the build thread's loop does between jobs
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        m.SetUserAgent(("ua-" + std::to_string(i)).c_str());
        m.SetBody("text/plain", "changed");
        // The ports run from 0 to 199 and thus never equal 40000, so a copy that sees the
        // original's writes is caught by the port as well as by the user agent and the body.
        m.Offer().SetAudioPort(i);
    }
    // The join has to come before the texts are read. They are written without a lock, and it is
    // the join that makes the other thread's writes visible here.
    build.join();
    for (const auto& t : texts) {
        ASSERT_NE(t.find("m=audio 40000 "), std::string::npos) << t;
        ASSERT_EQ(t.find("ua-"), std::string::npos) << t;
        ASSERT_EQ(t.find("changed"), std::string::npos) << t;
    }
}

TEST_F(Offer, FailedBodyStillGivesTheText)
{
    FakeMedia none("");
    CMsgSIP m;
    m.SetMethod("INVITE");
    m.SetRequestUri("sip:bob@198.51.100.3");
    m.SetCallId("call-2");
    m.SetToUri("<sip:bob@198.51.100.3>");
    m.SetFrom("<sip:alice@192.0.2.20>;tag=a1");
    m.SetCSeqNumber("INVITE", 8);
    m.SetOffer(COfferSDP(sdp, nullptr, &none));
    CMsgSIP copy;
    m.PrepareBuildCopy(copy);
    CQuorString text;
    // BuildText succeeds although the body could not be built: the message is written without SDP.
    // A caller who needs the body has to look at the offer's error, which stays in the copy.
    ASSERT_TRUE(copy.BuildText(text));
    EXPECT_EQ(S(text).find("v=0"), std::string::npos);
    EXPECT_EQ(copy.Offer().GetLastError(), 213);
}

// --- utilities

TEST(SipUtil, DtmfDigitCodes)
{
    struct Row {
        const char* text;
        bool ok;
        int code;
    };
    // Digits stand for themselves, * is 10, # is 11, and A to D are 12 to 15 in either case. Code
    // 16 can be given as "16", "R" or "flash"; 17 is already out of range.
    const Row rows[] = {
        {"0", true, 0},   {"9", true, 9},    {"16", true, 16}, {"17", false, 0}, {"*", true, 10},
        {"#", true, 11},  {"A", true, 12},   {"b", true, 13},  {"D", true, 15},  {"E", false, 0},
        {"R", true, 16},  {"flash", true, 16}, {"FLASH", true, 16}, {"", false, 0}, {"x", false, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        int code = -7;
        EXPECT_EQ(sip_dtmf_digit_code(r.text, code), r.ok);
        // -7 is no valid code, so finding it afterwards proves that a refused text leaves the
        // caller's variable alone.
        EXPECT_EQ(code, r.ok ? r.code : -7);
    }
}

TEST(SipUtil, FormatLength)
{
    // "123 INVITE" is 3 digits, a space and 6 letters, which makes 10. The closing zero byte is
    // not counted, so the empty text gives 0.
    EXPECT_EQ(sip_format_length("%d %s", 123, "INVITE"), 10);
    EXPECT_EQ(sip_format_length("%s", ""), 0);
}

}  // namespace
