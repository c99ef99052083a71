/*
 * Exercises CMsgDataSIP, the field set of one SIP message: parsing text into fields, writing them
 * back with ToText, the setters and getters of single fields, and cloning and reference counting.
 * The tests run in a fixture that gives the thread an arena and helpers for a minimal request and
 * its text. Expected values come from tables, from a grammar-free reading of the raw text, or from
 * a second object filled another way. Strings of stack objects live in the arena and those of heap
 * objects don't, which decides whether a text can carry a mark, so some tests allocate their
 * messages on purpose. Tests on the bench files skip when the files aren't found.
 */
#include "sip/message/CMsgDataSIP.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/CQuorThreadArena.h"
#include "sip/message/sip_msg_access.h"
#include "tests/sip/message/MsgDataTestSupport.h"

namespace {

using namespace msgdata_test;

// Base of all the tests here. The helpers are members so that test bodies can call them directly.
class MsgData : public ::testing::Test {
protected:
    // Uses EXPECT because the function returns a value: a failed write is recorded and the test
    // goes on with an empty text.
    std::string ToText(const CMsgDataSIP& m)
    {
        CQuorString out;
        EXPECT_TRUE(m.ToText(out));
        return S(out);
    }
    // A minimal request that ToText accepts.
    void MakeRequest(CMsgDataSIP& m)
    {
        m.SetMethod("OPTIONS");
        m.SetRequestUri("sip:bob@example.com");
        m.SetCallId("c1@192.0.2.1");
        m.SetToUri("<sip:bob@example.com>");
        m.SetFrom("<sip:alice@example.com>;tag=f1");
        // The CSeq carries its own copy of the method, so a test that changes the method sets
        // both, as the INVITE in ToTextWritesTheFixedHeaderOrder does.
        m.SetCSeqNumber("OPTIONS", 1);
    }

    // gtest makes a new fixture object for each test, so the arena is there before the test body
    // starts and outlives the messages and strings declared in it.
    CQuorScopedArena arena;
};

// --- the bench messages, field by field

struct ParseCase {
    const char* file;
    // Keyed by the names Fields uses. Only the fields named in a row are checked, so a row may
    // leave out what it doesn't care about.
    std::map<std::string, std::string> expected;
};

// Tries the source tree's neighbour first and then a fixed path, with invite-sdp.sip as the probe:
// a directory counts only if that file can be read and isn't empty. An empty result tells the
// caller to skip.
std::string BenchDir()
{
    for (const std::string& d : {std::string(QUOR_SOURCE_DIR) + "/../shared/bench", std::string("/work/shared/bench")})
        if (!ReadFile(d + "/invite-sdp.sip").empty())
            return d;
    return "";
}

// Values are in the form Fields gives them: "-1" for an expiry that is absent, lists joined with "
// | ", and a credential or challenge as its parts joined with '|'. So "||||" is five empty
// credential parts and "|||" four empty challenge parts. In the REGISTER row the realm and nonce
// of the Authorization header show up in the challenge as well.
const ParseCase kParseCases[] = {
    {"invite-sdp.sip",
     {{"status", "0"},
      {"method", "INVITE"},
      {"request_uri", "sip:bob@biloxi.example.com"},
      {"call_id", "a84b4c76e66710@pc33.atlanta.example.com"},
      {"to", "Bob <sip:bob@biloxi.example.com>"},
      {"to_tag", ""},
      {"from", "Alice <sip:alice@atlanta.example.com>;tag=1928301774"},
      {"from_tag", "1928301774"},
      {"user_agent", "perf-anchor/1.0"},
      {"vias", "SIP/2.0/UDP pc33.atlanta.example.com:5060;branch=z9hG4bK776asdhds;rport"},
      {"cseq", "314159 INVITE"},
      {"cseq_method", "INVITE"},
      {"cseq_number", "314159"},
      {"content_type", "application/sdp"},
      {"contact", "<sip:alice@pc33.atlanta.example.com:5060;transport=udp>"},
      {"contact_expires", "-1"},
      {"expires", "-1"},
      {"record_routes", ""},
      {"supported_100rel", "0"},
      {"has_authorization", "0"},
      {"credentials", "||||"},
      {"challenge", "|||"}}},
    {"register-auth.sip",
     {{"status", "0"},
      {"method", "REGISTER"},
      {"request_uri", "sip:registrar.biloxi.example.com"},
      {"call_id", "843817637684230@998sdasdh09"},
      {"to", "Bob <sip:bob@biloxi.example.com>"},
      {"from", "Bob <sip:bob@biloxi.example.com>;tag=456248"},
      {"from_tag", "456248"},
      {"cseq", "1827 REGISTER"},
      {"contact", "<sip:bob@192.0.2.4:5060;transport=udp>;expires=3600"},
      {"contact_expires", "3600"},
      {"expires", "3600"},
      {"body", ""},
      {"content_type", ""},
      {"has_authorization", "1"},
      {"credentials", "bob|biloxi.example.com|dcd98b7102dd2f0e8b11d0f600bfb0c093|sip:registrar.biloxi.example.com|"
                      "6629fae49393a05397450978507c4ef1"},
      {"challenge", "biloxi.example.com||dcd98b7102dd2f0e8b11d0f600bfb0c093|"}}},
    {"ok200-invite-rr-via3.sip",
     {{"status", "200"},
      {"reason", "OK"},
      {"method", ""},
      {"request_uri", ""},
      {"to", "Bob <sip:bob@biloxi.example.com>;tag=a6c85cf"},
      {"to_tag", "a6c85cf"},
      {"vias", "SIP/2.0/UDP server10.biloxi.example.com;branch=z9hG4bK4b43c2ff8.1;received=192.0.2.3 | "
               "SIP/2.0/UDP bigbox3.site3.atlanta.example.com;branch=z9hG4bK77ef4c2312983.1;received=192.0.2.2 | "
               "SIP/2.0/UDP pc33.atlanta.example.com:5060;branch=z9hG4bK776asdhds;rport=5060;received=192.0.2.1"},
      {"record_routes", "<sip:server10.biloxi.example.com;lr> | <sip:bigbox3.site3.atlanta.example.com;lr>"},
      {"cseq_method", "INVITE"},
      {"contact", "<sip:bob@192.0.2.4:5060>"},
      {"user_agent", ""},
      {"has_authorization", "0"},
      {"credentials", "||||"},
      {"challenge", "|||"}}},
};

// Joins the fixture with a table row, so that each bench file runs and is reported as a test of
// its own.
class ParseBench : public MsgData, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(ParseBench, FillsEveryField)
{
    const std::string dir = BenchDir();
    if (dir.empty())
        GTEST_SKIP() << "bench messages not found";
    const std::string text = ReadFile(dir + "/" + GetParam().file);
    CMsgDataSIP m;
    ASSERT_TRUE(m.Parse(text.c_str()));
    const auto fields = Fields(m);
    // at() throws on a name Fields doesn't give, so a mistyped key in the table fails the test
    // instead of passing unnoticed.
    for (const auto& [name, value] : GetParam().expected)
        EXPECT_EQ(fields.at(name), value) << name;
    // The REGISTER row already expects an empty body. For the others the body must be all that
    // follows the blank line, and the 4 skips its two CRLFs.
    if (std::string(GetParam().file) != "register-auth.sip") {
        const size_t bodyAt = text.find("\r\n\r\n") + 4;
        EXPECT_EQ(fields.at("body"), text.substr(bodyAt));
    }
}

// gtest takes only letters, digits and underscores in a parameter's test name, so "invite-sdp.sip"
// becomes "invite_sdp_sip". The cast keeps isalnum from getting a negative value.
INSTANTIATE_TEST_SUITE_P(Bench, ParseBench, ::testing::ValuesIn(kParseCases), [](const auto& i) {
    std::string n = i.param.file;
    for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return n;
});

TEST_F(MsgData, BenchResponseIsResponseToInvite)
{
    const std::string dir = BenchDir();
    if (dir.empty())
        GTEST_SKIP() << "bench messages not found";
    CMsgDataSIP m;
    // The file's text is a temporary that is gone after this statement, so the answers below can't
    // lean on it.
    ASSERT_TRUE(m.Parse(ReadFile(dir + "/ok200-invite-rr-via3.sip").c_str()));
    // A response has no method of its own, so the CSeq's is compared, without regard to case. An
    // empty method matches nothing.
    EXPECT_TRUE(m.IsResponseTo("invite"));
    EXPECT_FALSE(m.IsResponseTo("BYE"));
    EXPECT_FALSE(m.IsResponseTo(""));
    EXPECT_FALSE(m.IsRequest());
}

// --- every message we have: parse, write, parse again, same fields

// The fields that a line-by-line reading of a plainly written message (long
// header names, one value per line, no folding) gives without any grammar.
std::map<std::string, std::string> PlainFields(const std::string& text)
{
    // Keys that start with '#' hold a number of entries instead of a value; the caller compares
    // them through CountOf. An empty map means the message isn't plain and can't be checked this
    // way.
    std::map<std::string, std::string> f;
    const size_t headerEnd = text.find("\r\n\r\n");
    const size_t firstEnd = text.find("\r\n");
    const std::string start = text.substr(0, firstEnd);
    // In "SIP/2.0 200 OK" the spaces are at 7 and 11, which gives the status "200" and the reason
    // "OK". The reason runs to the end of the line, so it may hold spaces itself. In a request the
    // text before the first space is the method.
    const size_t sp1 = start.find(' ');
    const size_t sp2 = start.find(' ', sp1 + 1);
    // rfind with position 0 can match only at the start, so this is a prefix test; later checks
    // use the same form.
    if (start.rfind("SIP/2.0 ", 0) == 0) {
        f["status"] = start.substr(sp1 + 1, sp2 - sp1 - 1);
        f["reason"] = start.substr(sp2 + 1);
        f["method"] = "";
    } else {
        f["status"] = "0";
        f["method"] = start.substr(0, sp1);
    }
    int vias = 0, recordRoutes = 0;
    std::map<std::string, std::string> first;
    // headerEnd is where the last header line's own CRLF begins, so once that line is read pos is
    // headerEnd + 2 and the loop ends before the blank line.
    for (size_t pos = firstEnd + 2; pos < headerEnd + 2;) {
        const size_t end = text.find("\r\n", pos);
        const std::string line = text.substr(pos, end - pos);
        pos = end + 2;
        const size_t colon = line.find(':');
        std::string name = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        // For a value of blanks only, find_first_not_of gives npos and the erase clears the whole
        // value.
        value.erase(0, value.find_first_not_of(" \t"));
        for (char& c : name)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        if (name.size() == 1)
            return {};                   // a compact name: not a plain message
        // One Via line may carry several entries, so its commas are counted: "a, b" adds 2.
        // Record-Route is counted by lines.
        vias += name == "via" ? static_cast<int>(std::count(value.begin(), value.end(), ',')) + 1 : 0;
        recordRoutes += name == "record-route" ? 1 : 0;
        // emplace keeps what is already there, so for a repeated header the first value stands.
        first.emplace(name, value);
    }
    // A header that is absent gives an empty string, the same as Fields gives for an unset field,
    // so absence is compared too.
    auto copy = [&](const char* header, const char* field) {
        auto it = first.find(header);
        f[field] = it == first.end() ? "" : it->second;
    };
    copy("call-id", "call_id");
    copy("cseq", "cseq");
    copy("user-agent", "user_agent");
    copy("event", "event");
    copy("subscription-state", "subscription_state");
    copy("to", "to");
    copy("from", "from");
    const auto expires = first.find("expires");
    // GetExpires answers -1 when there is no such header, hence the text "-1" here.
    f["expires"] = expires == first.end() ? "-1" : expires->second;
    f["body"] = text.substr(headerEnd + 4);
    f["#vias"] = std::to_string(vias);
    f["#record_routes"] = std::to_string(recordRoutes);
    return f;
}

// Entries of a list field as Fields joins them.
std::string CountOf(const std::string& joined)
{
    // Needed because the count below starts at 1 for the entry before the first separator.
    if (joined.empty())
        return "0";
    // Each separator adds one entry, so "a | b | c" gives 3. The step of 3 is the separator's
    // length.
    size_t n = 1;
    for (size_t at = joined.find(" | "); at != std::string::npos; at = joined.find(" | ", at + 3))
        ++n;
    return std::to_string(n);
}

TEST_F(MsgData, EveryMessageSurvivesParseWriteParse)
{
    const auto files = MessageFiles();
    ASSERT_FALSE(files.empty());
    // parsed counts the messages the codec takes, plainChecked those also compared line by line;
    // both are tested at the end so that the loop can't pass without having checked anything.
    size_t parsed = 0;
    size_t plainChecked = 0;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const std::string raw = ReadFile(file);
        sip_msg_ctx ctx;
        sip_msg_ctx_init(&ctx);
        // The codec is asked directly, so that Parse must accept and refuse exactly the messages
        // it does. A refusal by both is only noted, not a failure.
        const bool codecTakesIt = sip_msg_parse(&ctx, raw.c_str());
        CMsgDataSIP first;
        ASSERT_EQ(first.Parse(raw.c_str()), codecTakesIt);
        if (!codecTakesIt) {
            std::printf("note: the codec rejects %s\n", file.c_str());
            continue;
        }
        ++parsed;
        // Fields against a plain reading of the text's lines.
        const auto f = Fields(first);
        const std::map<std::string, std::string> plain = PlainFields(raw);
        // A key such as "#vias" loses its '#' to find the list field, whose entries are then
        // counted; other keys are compared as text.
        for (const auto& [name, value] : plain)
            EXPECT_EQ(name[0] == '#' ? CountOf(f.at(name.substr(1))) : f.at(name), value) << name;
        plainChecked += plain.empty() ? 0 : 1;
        CQuorString text;
        ASSERT_TRUE(first.ToText(text));
        CMsgDataSIP second;
        ASSERT_TRUE(second.Parse(text)) << S(text);
        // Received credentials and challenges are read into their own
        // fields; what ToText sends is the set's values to send, so these
        // three never travel back.
        auto a = Fields(first);
        auto b = Fields(second);
        for (const char* received : {"credentials", "challenge", "has_authorization"})
            a.erase(received), b.erase(received);
        // Compares whole maps, so a field that is lost, added or changed on the way through the
        // text shows up without being named here.
        EXPECT_EQ(a, b) << S(text);
    }
    // The bench messages at least are all taken, and plainly written.
    EXPECT_GE(parsed, 3u);
    EXPECT_GE(plainChecked, 3u);
    std::printf("%zu messages parsed, %zu of them checked line by line\n", parsed, plainChecked);
}

// --- what ToText writes

TEST_F(MsgData, ToTextWritesTheFixedHeaderOrder)
{
    CMsgDataSIP m;
    MakeRequest(m);
    m.SetMethod("INVITE");
    m.SetCSeqNumber("INVITE", 2);
    m.SetContact("<sip:alice@192.0.2.1:5060>");
    CQuorStringList vias;
    vias.AddTail(CQuorString("SIP/2.0/UDP proxy.example.com;branch=z9hG4bKp"));
    m.SetVias(vias);
    // Called after SetVias, and it adds to the given Vias rather than replacing them. It also
    // writes the empty rport that the receiver is to fill.
    m.BuildVia("UDP", "192.0.2.1", 5060, "z9hG4bKmine");
    CQuorStringList routes;
    routes.AddTail(CQuorString("<sip:proxy.example.com;lr>"));
    m.SetRecordRoutes(routes);
    m.SetRoutes(routes);
    m.SetAccept("application/sdp");
    // An empty type stands for application/sdp, as the Content-Type check below shows.
    m.SetBody("", "v=0\r\n");
    m.SetUserAgent("QuorServerAiSDK/v2.0.0.2");
    m.SetExpires(300);
    m.SetReferTo("<sip:carol@example.com>");
    // The tag is there to be dropped: the Referred-By line below is expected without it.
    m.SetReferredBy("<sip:alice@example.com>;tag=zz");
    m.SetWwwAuthenticate("Digest realm=\"example.com\", nonce=\"n\"");
    m.SetAuthorization("Digest username=\"a\", realm=\"r\", nonce=\"n\", uri=\"sip:h\", response=\"0\"", "");
    m.SetMaxForwards("70");
    m.SetRAck("1 1 INVITE");
    m.SetSubscriptionState("active");
    m.SetEvent("refer");
    m.AddCustomHeader("X-First", "1");
    m.AddCustomHeader("X-Second", "2");
    m.SetRequire("timer");
    m.SetContentDisposition("session");
    m.SetRSeq("9");
    m.SetSupported100rel(true);
    m.SetRequire100rel();

    const std::string text = ToText(m);
    // The setters above run in a different order, so the order here is ToText's own; only the
    // custom headers follow the order they were added in. Require is listed twice because
    // SetRequire and SetRequire100rel give a line each. Allow is written although nothing here
    // sets it.
    const std::vector<std::string> expected = {
        "Via", "Via", "Record-Route", "Route", "From", "To", "Call-ID", "CSeq", "Contact", "Authorization",
        "WWW-Authenticate", "User-Agent", "Expires", "Refer-To", "Referred-By", "Max-Forwards", "RACK",
        "Subscription-state", "Event", "X-First", "X-Second", "Require", "Content-Disposition", "RSeq",
        "Supported", "Require", "Allow", "Content-Type", "Accept", "Content-Length"};
    EXPECT_EQ(HeaderNames(text), expected) << text;
    EXPECT_EQ(text.rfind("INVITE sip:bob@example.com SIP/2.0\r\n", 0), 0u) << text;
    // The Via this message is sent with is the last one written.
    EXPECT_NE(text.find("Via: SIP/2.0/UDP proxy.example.com;branch=z9hG4bKp\r\n"
                        "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bKmine;rport\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Referred-By: <sip:alice@example.com>\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Content-Type: application/sdp\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\n\r\nv=0\r\n"), std::string::npos) << text;
}

TEST_F(MsgData, ResponseFromRequestToWritesTheTagOnce)
{
    CMsgDataSIP request;
    ASSERT_TRUE(request.Parse("BYE sip:bob@192.0.2.4 SIP/2.0\r\n"
                              "Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKb\r\n"
                              "From: <sip:alice@example.com>;tag=f1\r\n"
                              "To: <sip:bob@example.com>;tag=t1\r\n"
                              "Call-ID: d1@192.0.2.1\r\nCSeq: 3 BYE\r\nContent-Length: 0\r\n\r\n"));
    CMsgDataSIP response;
    CQuorString to, from, callId, cseq;
    CQuorStringList vias;
    // The answer is put together from what these getters return, so the texts must fit straight
    // back into the matching setters.
    request.GetToUri(to);
    request.GetFromUri(from);
    request.GetCallId(callId);
    request.GetCSeq(cseq);
    request.GetVias(vias);
    response.SetStatusCode(200);
    response.SetReasonPhrase("OK");
    // No separate tag is set on the response, so the tag in the written To can only come from this
    // text.
    response.SetToUri(to);
    response.SetFrom(from);
    response.SetCallId(callId);
    response.SetCSeq(cseq);
    response.SetVias(vias);
    // Works on the Vias already in the message, so it has to follow SetVias. The request's Via has
    // no rport, and one is added along with received.
    response.SetViaReceived("198.51.100.7", 5062);
    const std::string text = ToText(response);
    EXPECT_EQ(text.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("To: <sip:bob@example.com>;tag=t1\r\n"), std::string::npos) << text;
    // Searches again from just behind the start of the first match; finding nothing means the tag
    // is written once.
    EXPECT_EQ(text.find("tag=t1", text.find("tag=t1") + 1), std::string::npos) << text;
    EXPECT_NE(text.find("Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKb;rport=5062;received=198.51.100.7\r\n"),
              std::string::npos)
        << text;
}

TEST_F(MsgData, ParsedMessageWrittenAgainKeepsOneToTag)
{
    CMsgDataSIP m;
    // After a parse the To tag is in the header's text and is also kept as a field, and the writer
    // must not add the second to the first.
    ASSERT_TRUE(m.Parse("SIP/2.0 180 Ringing\r\nVia: SIP/2.0/UDP h;branch=z9hG4bKx\r\n"
                        "From: <sip:a@h>;tag=1\r\nTo: <sip:b@h>;tag=2\r\nCall-ID: x@h\r\n"
                        "CSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n"));
    const std::string text = ToText(m);
    // The CRLF in the pattern is what catches a repeated tag: ";tag=2;tag=2" would not match.
    EXPECT_NE(text.find("To: <sip:b@h>;tag=2\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("From: <sip:a@h>;tag=1\r\n"), std::string::npos) << text;
}

TEST_F(MsgData, ToTextFailsWithoutUsableToOrFrom)
{
    // Each row spoils one field of a request that is good otherwise: two are empty, "<x>" isn't a
    // URI, and "@h" has nothing before the at sign.
    struct Case {
        const char* name;
        const char* to;
        const char* from;
        const char* callId;
    } cases[] = {
        {"empty_to", "", "<sip:a@h>", "c@h"},
        {"empty_from", "<sip:b@h>", "", "c@h"},
        {"to_does_not_parse", "<x>", "<sip:a@h>", "c@h"},
        {"call_id_does_not_parse", "<sip:b@h>", "<sip:a@h>", "@h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMsgDataSIP m;
        MakeRequest(m);
        m.SetToUri(c.to);
        m.SetFrom(c.from);
        m.SetCallId(c.callId);
        // Filled beforehand to show that a failed write leaves the caller's string as it was.
        CQuorString out("untouched");
        EXPECT_FALSE(m.ToText(out));
        EXPECT_EQ(S(out), "untouched");
    }
}

// --- checks and field operations

TEST_F(MsgData, CheckAcceptTable)
{
    // A missing header allows everything. Accept must list application/sdp somewhere, in any case,
    // and Accept-Encoding must list identity. The sdp_and_gzip row passes the first check and
    // fails the second, so each header is shown to be judged on its own. On success the error text
    // stays empty.
    struct Case {
        const char* name;
        const char* headers;
        bool ok;
        const char* error;
    } cases[] = {
        {"neither", "", true, ""},
        {"text_plain", "Accept: text/plain\r\n", false, "Cannot proceed with media types in the Accept header field"},
        {"sdp_among_others", "Accept: text/plain, application/SDP\r\n", true, ""},
        {"sdp_and_gzip", "Accept: application/sdp\r\nAccept-Encoding: gzip\r\n", false,
         "Cannot proceed with encoding types in the Accept-Encoding header field"},
        {"identity", "Accept-Encoding: gzip, Identity\r\n", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMsgDataSIP m;
        const std::string text = std::string("INVITE sip:b@h SIP/2.0\r\nCall-ID: a@h\r\n"
                                             "From: <sip:a@h>;tag=1\r\nTo: <sip:b@h>\r\n") +
                                 c.headers +
                                 "Content-Length: 0\r\n\r\n";
        ASSERT_TRUE(m.Parse(text.c_str()));
        CQuorString error;
        EXPECT_EQ(m.CheckAccept(error), c.ok);
        EXPECT_EQ(S(error), c.error);
    }
}

TEST_F(MsgData, ExpiresReadings)
{
    // The Expires header and the Contact's expires are read apart, and either is -1 when absent.
    // An expiry of 0 and a missing one differ: only the first makes IsContactExpiresZero true.
    // "0600" is the number 600, so a leading zero alone isn't enough. The parameter also counts
    // inside the angle brackets, and a value too large for an int stops at 2147483647.
    struct Case {
        const char* name;
        const char* headers;
        int expires;
        int contactExpires;
        bool zero;
    } cases[] = {
        {"none", "Contact: <sip:a@h>\r\n", -1, -1, false},
        {"zero", "Expires: 0\r\nContact: <sip:a@h>;expires=0\r\n", 0, 0, true},
        {"spaces_around_equals", "Contact: <sip:a@h>;expires = 0\r\n", -1, 0, true},
        {"leading_zero_is_not_zero", "Contact: <sip:a@h>;expires=0600\r\n", -1, 600, false},
        {"in_uri", "Contact: <sip:a@h;expires=60>\r\n", -1, 60, false},
        {"upper_case_name", "Contact: <sip:a@h>;EXPIRES=0\r\n", -1, 0, true},
        {"huge_is_capped", "Expires: 99999999999\r\n", 2147483647, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMsgDataSIP m;
        const std::string text = std::string("REGISTER sip:h SIP/2.0\r\nCall-ID: a@h\r\n"
                                             "From: <sip:a@h>;tag=1\r\nTo: <sip:b@h>\r\n") +
                                 c.headers +
                                 "Content-Length: 0\r\n\r\n";
        ASSERT_TRUE(m.Parse(text.c_str()));
        EXPECT_EQ(m.GetExpires(), c.expires);
        EXPECT_EQ(m.GetContactExpires(), c.contactExpires);
        EXPECT_EQ(m.IsContactExpiresZero(), c.zero);
    }
}

TEST_F(MsgData, ChallengeAndCredentialsByStatus)
{
    const char* challenge = "Digest realm=\"example.com\", nonce=\"n401\", opaque=\"o1\", qop=\"auth\"";
    // The header is there for all three codes, but only 401 and 407 make the parse read it. With
    // 200 both fields stay empty.
    for (int code : {401, 407, 200}) {
        SCOPED_TRACE(code);
        const char* header = code == 407 ? "Proxy-Authenticate" : "WWW-Authenticate";
        const std::string text = "SIP/2.0 " + std::to_string(code) +
                                 " X\r\nCall-ID: a@h\r\nFrom: <sip:a@h>;tag=1\r\nTo: <sip:b@h>\r\n" + header + ": " +
                                 challenge + "\r\nContent-Length: 0\r\n\r\n";
        CMsgDataSIP m;
        ASSERT_TRUE(m.Parse(text.c_str()));
        const auto f = Fields(m);
        EXPECT_EQ(f.at("challenge"), code == 200 ? "|||" : "example.com|auth|n401|o1");
        // A challenge also fills the realm and nonce of the credentials; the user, URI and
        // response parts stay empty.
        EXPECT_EQ(f.at("credentials"), code == 200 ? "||||" : "|example.com|n401||");
    }
}

TEST_F(MsgData, FieldOperations)
{
    // One object serves all the blocks, so each setter also has to replace what an earlier block
    // left behind.
    CMsgDataSIP m;
    CQuorString a, b;

    // The tag is found in any case, and what follows it goes too: p=1 is gone as well.
    m.SetReferredBy("<sip:al@example.com>;TAG=x;p=1");
    m.GetReferredBy(a);
    EXPECT_EQ(S(a), "<sip:al@example.com>");

    // The brackets and the port are both dropped from what GetRequestUri returns.
    m.SetRequestUri("<sip:alice@host.example:5060>");
    m.GetRequestUri(a);
    EXPECT_EQ(S(a), "sip:alice@host.example");
    m.GetRequestUser(a);
    EXPECT_EQ(S(a), "alice");

    m.SetTo("\"Bob\" <sip:bob@biloxi.example.com:5070>", "t9");
    EXPECT_TRUE(m.HasToTag());
    m.GetToHost(a);
    EXPECT_EQ(S(a), "biloxi.example.com");
    m.GetToUser(a);
    EXPECT_EQ(S(a), "bob");
    // Setting the whole header again must also drop the separate tag "t9" from SetTo, or the new
    // address would carry the old dialog's tag.
    m.SetToUri("<sip:bob@biloxi.example.com>");
    EXPECT_FALSE(m.HasToTag());

    m.SetCSeqNumber("INVITE", 42);
    int number = 0;
    EXPECT_TRUE(m.GetCSeqNumber(a, number));
    EXPECT_EQ(S(a), "INVITE");
    EXPECT_EQ(number, 42);
    m.SetCSeqNumberText("ACK", "43");
    EXPECT_TRUE(m.GetCSeqMethodNumber(a, b));
    EXPECT_EQ(S(a) + " " + S(b), "ACK 43");
    // A number this long can't be stored. The CSeq is then unreadable, and the earlier "ACK 43"
    // isn't returned in its place.
    m.SetCSeqNumberText("ACK", std::string(600, '9').c_str());
    EXPECT_FALSE(m.GetCSeq(a));
    EXPECT_FALSE(m.GetCSeqNumber(a, number));

    m.SetExpires(3600);
    EXPECT_EQ(m.GetExpires(), 3600);

    m.SetBody("", "v=0\r\n");
    m.GetContentType(a);
    EXPECT_EQ(S(a), "application/sdp");
    m.SetBody("message/sipfrag", "SIP/2.0 100 Trying\r\n");
    m.GetContentType(a);
    EXPECT_EQ(S(a), "message/sipfrag");

    // Zero is judged by value, so blanks around the signs and "00" still count as zero, while an
    // expires without a value doesn't.
    m.SetContact("<sip:a@h> ; expires = 0");
    EXPECT_TRUE(m.IsContactExpiresZero());
    m.SetContact("<sip:a@h>;expires=00");
    EXPECT_TRUE(m.IsContactExpiresZero());
    m.SetContact("<sip:a@h>;expires=");
    EXPECT_FALSE(m.IsContactExpiresZero());

    // An empty challenge is refused, and the return value says so.
    EXPECT_FALSE(m.SetWwwAuthenticate(""));
    EXPECT_TRUE(m.SetWwwAuthenticate("Digest realm=\"r\", nonce=\"n\""));
    // No status code was ever set, which makes this a request, and a request is a response to
    // nothing.
    EXPECT_TRUE(m.IsRequest());
    EXPECT_FALSE(m.IsResponseTo("INVITE"));
}

TEST_F(MsgData, BuildContactAgainAfterEachChangeOfItsInputs)
{
    // One message after another on the same thread: each must get the
    // Contact of its own inputs, whichever was built just before.
    struct Case {
        // The first eight rows change at most one input from the row before, so a result left over
        // from the previous message shows which input was overlooked. The second row repeats the
        // first unchanged, and the last comes back to it after others were built. The transport
        // goes inside the angle brackets, the extra parameters behind them.
        const char* host;
        int port;
        const char* user;
        const char* extra;
        const char* transport;
        const char* contact;
    } cases[] = {
        {"192.0.2.1", 5070, "1001", "", "udp", "<sip:1001@192.0.2.1:5070;transport=udp>"},
        {"192.0.2.1", 5070, "1001", "", "udp", "<sip:1001@192.0.2.1:5070;transport=udp>"},
        {"192.0.2.2", 5070, "1001", "", "udp", "<sip:1001@192.0.2.2:5070;transport=udp>"},
        {"192.0.2.2", 5071, "1001", "", "udp", "<sip:1001@192.0.2.2:5071;transport=udp>"},
        {"192.0.2.2", 5071, "1002", "", "udp", "<sip:1002@192.0.2.2:5071;transport=udp>"},
        {"192.0.2.2", 5071, "1002", "", "tcp", "<sip:1002@192.0.2.2:5071;transport=tcp>"},
        {"192.0.2.2", 5071, "1002", "", "", "<sip:1002@192.0.2.2:5071>"},
        {"192.0.2.2", 5071, "1002", "+sip.instance=\"x\"", "", "<sip:1002@192.0.2.2:5071>;+sip.instance=\"x\""},
        {"192.0.2.2", 5071, "", "", "", "<sip:192.0.2.2:5071>"},
        {"192.0.2.1", 5070, "1001", "", "udp", "<sip:1001@192.0.2.1:5070;transport=udp>"},
    };
    // On a thread of its own, each message in an arena of its own that is
    // gone before the next: what one message built must not hang on to
    // another's arena, and a thread's TLS lies inside its stack mapping.
    std::vector<std::string> built;
    // The worker only collects texts; they are compared on the test's own thread after the join.
    std::thread worker([&] {
        for (const Case& c : cases) {
            // Declared first in the loop body, so the message and the string below are destroyed
            // before the arena they draw on.
            CQuorScopedArena scope;
            CMsgDataSIP m;
            m.SetContactUser(c.user, c.extra);
            CQuorString contact;
            if (m.BuildContact(c.host, c.port, c.transport))
                m.GetContact(contact);
            // Copied into a std::string, which outlives the arena. A failed build pushes an empty
            // text, so results and cases keep the same index.
            built.push_back(S(contact));
        }
    });
    // built may be read only from here on, once the worker has finished writing to it.
    worker.join();
    ASSERT_EQ(built.size(), std::size(cases));
    for (std::size_t i = 0; i < built.size(); ++i)
        EXPECT_EQ(built[i], cases[i].contact) << "case " << i;
}

TEST_F(MsgData, BuildContact)
{
    // Unlike the test above, this one also covers a Contact that is already set: it is kept, user
    // and transport are ignored, and BuildContact still returns true.
    struct Case {
        const char* name;
        const char* preset;
        const char* user;
        const char* extra;
        const char* transport;
        const char* contact;
    } cases[] = {
        {"user_and_transport", "", "1001", "", "tcp", "<sip:1001@192.0.2.1:5070;transport=tcp>"},
        {"extra_parameters", "", "1001", "+sip.instance=\"x\"", "udp",
         "<sip:1001@192.0.2.1:5070;transport=udp>;+sip.instance=\"x\""},
        {"no_user_no_transport", "", "", "", "", "<sip:192.0.2.1:5070>"},
        {"contact_already_set", "<sip:kept@h>", "1001", "", "udp", "<sip:kept@h>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMsgDataSIP m;
        // An empty preset counts as no Contact, so the build goes ahead in those rows.
        m.SetContact(c.preset);
        m.SetContactUser(c.user, c.extra);
        EXPECT_TRUE(m.BuildContact("192.0.2.1", 5070, c.transport));
        CQuorString contact;
        m.GetContact(contact);
        EXPECT_EQ(S(contact), c.contact);
    }
    CMsgDataSIP m;
    // Takes the user part of the URI, "al", and not the display name "Al".
    m.SetContactUserFrom("\"Al\" <sip:al@example.com>", "");
    m.BuildContact("192.0.2.1", 5060, "udp");
    CQuorString user;
    m.GetContactUser(user);
    EXPECT_EQ(S(user), "al");
}

TEST_F(MsgData, ViaReceivedOnTheFirstViaOnly)
{
    CMsgDataSIP m;
    // With no Via there is nothing to write to, so the call fails.
    EXPECT_FALSE(m.SetViaReceived("192.0.2.9", 5062));
    CQuorStringList vias;
    vias.AddTail(CQuorString("SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK1;rport"));
    vias.AddTail(CQuorString("SIP/2.0/UDP 10.0.0.2;branch=z9hG4bK2"));
    m.SetVias(vias);
    // Only the first Via changes; the second must come out without received or rport.
    EXPECT_TRUE(m.SetViaReceived("192.0.2.9", 5062));
    CQuorStringList out;
    m.GetVias(out);
    // The client's empty rport is filled: never a second one beside it.
    EXPECT_EQ(Join(out), "SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK1;rport=5062;received=192.0.2.9 | "
                         "SIP/2.0/UDP 10.0.0.2;branch=z9hG4bK2");

    // The same Via again, for the same source, another port, another address
    // and the first source once more, then another Via: each answer is its own.
    struct Again {
        const char* via;
        const char* address;
        int port;
        const char* top;
    };
    const char* const first = "SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK1;rport";
    const Again again[] = {
        {first, "192.0.2.9", 5062, "SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK1;rport=5062;received=192.0.2.9"},
        {first, "192.0.2.9", 5064, "SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK1;rport=5064;received=192.0.2.9"},
        {first, "192.0.2.7", 5064, "SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK1;rport=5064;received=192.0.2.7"},
        {first, "192.0.2.9", 5062, "SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK1;rport=5062;received=192.0.2.9"},
        {"SIP/2.0/UDP 10.0.0.3;branch=z9hG4bK3;rport", "192.0.2.9", 5062,
         "SIP/2.0/UDP 10.0.0.3;branch=z9hG4bK3;rport=5062;received=192.0.2.9"},
    };
    for (const Again& a : again) {
        // A new message for each row, so an answer from the row before could only come from
        // something kept outside the message.
        CMsgDataSIP n;
        CQuorStringList one;
        one.AddTail(CQuorString(a.via));
        n.SetVias(one);
        EXPECT_TRUE(n.SetViaReceived(a.address, a.port));
        // out still holds the list read last; GetVias replaces its contents instead of adding to
        // them.
        n.GetVias(out);
        EXPECT_EQ(Join(out), a.top);
    }

    CQuorStringList broken;
    broken.AddTail(CQuorString("not a via"));
    // A top Via that doesn't parse makes the call fail, and the text stays exactly as it was.
    m.SetVias(broken);
    EXPECT_FALSE(m.SetViaReceived("192.0.2.9", 5062));
    m.GetVias(out);
    EXPECT_EQ(Join(out), "not a via");
}

// Vias, To and From as the writer wrote them (a parse's, an answer's copy,
// an answer's rewritten top Via) are written again as they stand: the text
// must be what a parse of the same headers writes, for every form a phone
// may send, through a clone (the build thread's copy) and once the top Via
// carries received and rport.
TEST_F(MsgData, WrittenHeadersWriteAsTheirParse)
{
    // The rows vary what a reader must cope with: blanks around separators, compact and lower-case
    // names, an IPv6 host, two Vias on one line or on two, a comment, a comma inside quotes, port
    // 0 and a Via with no parameters. A row with two lines carries its own CRLF.
    const char* const forms[] = {
        "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK1;rport",
        "Via: SIP / 2.0 / udp  10.0.0.2 : 5060 ; branch = z9hG4bK2 ;RPort",
        "via: SIP/2.0/TCP [2001:db8::1]:5061;branch=z9hG4bK3",
        "Via: SIP/2.0/UDP a.example.com;branch=z9hG4bKa, SIP/2.0/UDP b.example.com:5070;branch=z9hG4bKb;received=192.0.2.3",
        "v: SIP/2.0/UDP 10.0.0.5;branch=z9hG4bK5;maddr=224.2.0.1;ttl=16\r\nVia: SIP/2.0/TLS proxy.example.com;branch=z9hG4bK6",
        "Via: SIP/2.0/UDP 10.0.0.6;branch=z9hG4bK7 (a comment)",
        "Via: SIP/2.0/UDP 10.0.0.7;branch=z9hG4bK8;x=\"a, b\";flag",
        "Via: SIP/2.0/UDP 10.0.0.8:0;branch=z9hG4bK9;rport=5062",
        "Via: SIP/2.0/UDP 10.0.0.9",
    };
    // Pairs of To and From, handed out in turn by the form's index modulo the number of pairs, so
    // the first pair also goes with the fifth and ninth forms.
    const char* const names[][2] = {
        {"To: <sip:bob@example.com>", "From: <sip:alice@example.com>;tag=f1"},
        {"t: \"Bob \\\"B\\\"\" <sip:bob@example.com;user=phone>;tag=t9", "f: Alice <sip:alice@[2001:db8::2]:5070>;tag=f2;x"},
        {"To: sip:bob@example.com", "From: \"\" <sips:alice@example.com;transport=tls>;TAG=F3"},
        {"To: <tel:+15551234;phone-context=example.com>", "From:   Anonymous   <sip:anonymous@anonymous.invalid>;tag=a"},
    };
    // The text of a clone whose Vias are given again as plain texts, which
    // are parsed and written as any Via set from outside.
    const auto plain = [&](const CMsgDataSIP& m) {
        // Works on a clone so that the message under test keeps its marks. A clone starts with a
        // count of zero, hence the AddRef before the Release that frees it.
        CMsgDataSIP* copy = m.Clone();
        copy->AddRef();
        GivePlainHeaders(*copy);
        CQuorStringList vias;
        copy->GetVias(vias);
        // Makes sure the Vias lost their marks; otherwise both sides of the later comparison could
        // take the same path and prove nothing.
        for (auto* n = vias.GetHead(); n; n = n->next)
            EXPECT_FALSE(n->value.IsTextMarked());
        const std::string text = ToText(*copy);
        CMsgDataSIP::Release(copy);
        return text;
    };
    // Vias, To and From all marked, so that the case takes the path it tests.
    const auto marked = [](const CMsgDataSIP& m) {
        CQuorStringList vias;
        m.GetVias(vias);
        // A message without Vias counts as not marked, because the loop below would find nothing
        // to object to.
        bool all = !vias.IsEmpty();
        for (auto* n = vias.GetHead(); n; n = n->next)
            all = all && n->value.IsTextMarked();
        CQuorString to, from;
        m.GetToUri(to);
        m.GetFromUri(from);
        return all && to.IsTextMarked() && from.IsTextMarked();
    };
    for (std::size_t i = 0; i < std::size(forms); ++i) {
        const char* form = forms[i];
        const auto& name = names[i % std::size(names)];
        SCOPED_TRACE(std::string(form) + " | " + name[0] + " | " + name[1]);
        const std::string text = "OPTIONS sip:bob@example.com SIP/2.0\r\n" + std::string(form) + "\r\n" +
                                 name[0] + "\r\n" + name[1] +
                                 "\r\nCall-ID: c1@192.0.2.1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
        // Heap objects, as the server's are: strings of a stack object take
        // their texts from the job's arena, which carry no mark.
        const auto parsed = std::make_unique<CMsgDataSIP>();
        CMsgDataSIP& m = *parsed;
        ASSERT_TRUE(m.Parse(text.c_str()));
        EXPECT_TRUE(marked(m));
        // The heart of the test: text written as it stands must equal text that was parsed and
        // written afresh.
        EXPECT_EQ(ToText(m), plain(m));
        CMsgDataSIP* clone = m.Clone();
        clone->AddRef();
        // The clone must keep the marks too, or it would write the right text by the other path.
        EXPECT_TRUE(marked(*clone));
        EXPECT_EQ(ToText(*clone), ToText(m));
        CMsgDataSIP::Release(clone);
        for (int round = 0; round < 2; ++round) {   // the second from the thread's last rewrite
            // On the heap like the parsed message, since the marks checked below depend on it.
            const auto built = std::make_unique<CMsgDataSIP>();
            CMsgDataSIP& answer = *built;
            CQuorStringList vias;
            m.GetVias(vias);
            // Supplies the fields the answer needs besides the Vias; its To and From are replaced
            // by the parsed ones further down.
            MakeRequest(answer);
            answer.SetVias(vias);
            // As an answer copies them: the To without a tag of its own.
            CQuorString to, from;
            m.GetToUri(to);
            m.GetFromUri(from);
            answer.SetToUri(to);
            answer.SetFrom(from);
            ASSERT_TRUE(answer.SetViaReceived("192.0.2.44", 5099));
            // The top Via was rewritten by SetViaReceived, and the new text has to be marked as
            // well.
            EXPECT_TRUE(marked(answer));
            EXPECT_EQ(ToText(answer), plain(answer));
            EXPECT_NE(ToText(answer).find("received=192.0.2.44"), std::string::npos);
        }
    }
    // A Via set from outside, or one changed in place, is parsed again.
    CMsgDataSIP m;
    MakeRequest(m);
    CQuorStringList vias;
    // The blanks are there to be cleaned up: the unmarked Via is parsed, so one space is left
    // before the host and none before the semicolon.
    vias.AddTail(CQuorString("SIP/2.0/UDP  10.0.0.1 ;branch=z9hG4bK1"));
    m.SetVias(vias);
    EXPECT_FALSE(marked(m));
    EXPECT_NE(ToText(m).find("Via: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bK1\r\n"), std::string::npos);
    // Heap strings (a stack string here takes its text from the arena,
    // which carries no mark): copies share the mark, an edit drops it.
    std::vector<CQuorString> texts(3);
    texts[0] = "SIP/2.0/UDP 10.0.0.1";
    texts[0].MarkText();
    texts[1] = texts[0];
    EXPECT_TRUE(texts[1].IsTextMarked());
    // The edit must touch only this copy: texts[0] came from the same text and keeps its mark.
    texts[1].MakeLower();
    EXPECT_FALSE(texts[1].IsTextMarked());
    EXPECT_TRUE(texts[0].IsTextMarked());
    // Assigned from the bare characters, so no mark comes along although the bytes are the same.
    texts[2] = texts[0].GetBuffer();
    EXPECT_FALSE(texts[2].IsTextMarked());
    CQuorString onStack("SIP/2.0/UDP 10.0.0.1");
    // Has no effect on a string whose text is in the arena.
    onStack.MarkText();
    EXPECT_FALSE(onStack.IsTextMarked());
}

TEST_F(MsgData, ParseFailureChangesNothing)
{
    CMsgDataSIP m;
    // Set before the failed parses as the witness that a refused text doesn't clear or half-fill
    // the message.
    m.SetCallId("kept@h");
    EXPECT_FALSE(m.Parse("garbage"));
    EXPECT_FALSE(m.Parse(""));
    CQuorString id;
    m.GetCallId(id);
    EXPECT_EQ(S(id), "kept@h");
}

// --- sharing

// A received To, From and Contact answer the questions on their users, host
// and display name from what the parse read; each answer must be the one the
// header's text gives, and a setter of the header must drop what was read.
TEST_F(MsgData, ParsedNameAddrsAnswerAsTheirText)
{
    struct Case {
        const char* value;
    };
    // The values vary what the getters have to pick apart: display names that are quoted, bare or
    // missing, quotes and brackets inside a name, an escaped user, no user at all, an IPv6 host,
    // and tel and urn URIs, which have no host to give.
    const Case cases[] = {
        {"<sip:bob@biloxi.example.com>"},
        {"\"Bob Smith\" <sip:bob@biloxi.example.com:5070;transport=udp>"},
        {"Bob <sips:bob@biloxi.example.com>;p=1"},
        {"\"a \\\"quoted\\\" <name>\" <sip:bob@example.com>"},
        {"sip:bob@example.com;user=phone"},
        {"<sip:+4930123;phone-context=example.com@example.com;user=phone>"},
        {"<sip:al%40ice@example.com>"},
        {"<sip:example.com>"},
        {"<sip:bob@[2001:db8::1]:5062>"},
        {"<sip:bob@example.com:0>"},
        {"<SIP:Bob@EXAMPLE.com>"},
        {"<tel:+4930123456>"},
        {"tel:+4930123456"},
        {"<urn:service:sos>"},
        {"\"Alice\"<sip:alice@atlanta.example.com>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The same value stands in To, From and Contact, so all three headers are tried with each
        // form. Only the From gets a tag.
        const std::string text = std::string("INVITE sip:bob@example.com SIP/2.0\r\n"
                                             "Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK1\r\n"
                                             "To: ") + c.value + "\r\nFrom: " + c.value + ";tag=f1\r\n"
                                 "Contact: " + c.value + "\r\nCall-ID: c1\r\nCSeq: 1 INVITE\r\n"
                                 "Content-Length: 0\r\n\r\n";
        CMsgDataSIP parsed;
        if (!parsed.Parse(text.c_str()))
            continue;   // a value the codec refuses has nothing to read
        CQuorString to, toTag, from, contact;
        parsed.GetToUri(to);
        parsed.GetToTag(toTag);
        parsed.GetFromUri(from);
        parsed.GetContact(contact);
        // Filled through setters alone, so it answers from the text, while the parsed message
        // answers from what its parse read. Any difference between the two is an error in one of
        // the ways.
        CMsgDataSIP written;
        written.SetTo(to, toTag);
        written.SetFrom(from);
        written.SetContact(contact);

        CQuorString a, b, c2, d;
        // The return values are compared as well, so a form with no answer must be refused by
        // both.
        EXPECT_EQ(parsed.GetToHost(a), written.GetToHost(b));
        EXPECT_EQ(S(a), S(b));
        EXPECT_EQ(parsed.GetToUser(a), written.GetToUser(b));
        EXPECT_EQ(S(a), S(b));
        EXPECT_EQ(parsed.GetToHostUser(a, c2), written.GetToHostUser(b, d));
        EXPECT_EQ(S(a), S(b));
        EXPECT_EQ(S(c2), S(d));
        EXPECT_EQ(parsed.GetToUserDisplay(a, c2), written.GetToUserDisplay(b, d));
        EXPECT_EQ(S(a), S(b));
        EXPECT_EQ(S(c2), S(d));
        EXPECT_EQ(parsed.GetFromUserDisplay(a, c2), written.GetFromUserDisplay(b, d));
        EXPECT_EQ(S(a), S(b));
        EXPECT_EQ(S(c2), S(d));
        EXPECT_EQ(parsed.GetContactUser(a), written.GetContactUser(b));
        EXPECT_EQ(S(a), S(b));

        // Once set, each header answers from its new text.
        parsed.SetTo("<sip:carol@chicago.example.com>", "t2");
        parsed.SetFrom("\"Dave\" <sip:dave@example.org>");
        parsed.SetContact("<sip:erin@192.0.2.9>");
        // The order of the outputs differs between the getters: host then user here, user then
        // display name for the From below.
        parsed.GetToHostUser(a, b);
        EXPECT_EQ(S(a), "chicago.example.com");
        EXPECT_EQ(S(b), "carol");
        parsed.GetFromUserDisplay(a, b);
        EXPECT_EQ(S(a), "dave");
        EXPECT_EQ(S(b), "Dave");
        parsed.GetContactUser(a);
        EXPECT_EQ(S(a), "erin");
        // SetToUri must drop the earlier reading just as SetTo does, or the user would still be
        // carol.
        parsed.SetToUri("<sip:frank@example.net>");
        parsed.GetToUser(a);
        EXPECT_EQ(S(a), "frank");
    }
}

TEST_F(MsgData, CloneIsDeepAndStartsUncounted)
{
    auto* original = new CMsgDataSIP;
    original->AddRef();
    MakeRequest(*original);
    CQuorStringList vias;
    vias.AddTail(CQuorString("SIP/2.0/UDP h;branch=z9hG4bK1"));
    original->SetVias(vias);
    original->AddCustomHeader("X-A", "1");

    CMsgDataSIP* copy = original->Clone();
    copy->AddRef();
    // A clone takes no count over from the original, which stands at 1 itself: the one reference
    // here is from the AddRef above.
    EXPECT_EQ(copy->GetRefCount(), 1);
    EXPECT_EQ(Fields(*copy), Fields(*original));
    // Kept as the reference for the rest of the test: nothing done to the original may change this
    // text.
    const std::string before = ToText(*copy);
    EXPECT_EQ(before, ToText(*original));

    // Changes a plain field, the Via list and the custom headers in turn, as any of them could be
    // shared by a shallow copy.
    original->SetUserAgent("changed");
    vias.AddTail(CQuorString("SIP/2.0/UDP h2;branch=z9hG4bK2"));
    original->SetVias(vias);
    original->AddCustomHeader("X-B", "2");
    EXPECT_EQ(ToText(*copy), before);

    // Frees the original and sets the caller's pointer to null. The copy is written once more
    // below to show that it used none of the original's storage.
    CMsgDataSIP::Release(original);
    EXPECT_EQ(original, nullptr);
    EXPECT_EQ(ToText(*copy), before);
    CMsgDataSIP::Release(copy);
    EXPECT_EQ(copy, nullptr);
}

TEST_F(MsgData, LastReleaseDestroys)
{
    auto* set = new CMsgDataSIP;
    set->AddRef();
    // A second pointer to the same object, counted on its own. Release clears only the pointer it
    // is given, so set stays usable after the first release.
    CMsgDataSIP* second = set;
    second->AddRef();
    EXPECT_EQ(set->GetRefCount(), 2);
    CMsgDataSIP::Release(second);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(set->GetRefCount(), 1);
    CMsgDataSIP::Release(set);
    EXPECT_EQ(set, nullptr);
    // Releasing a null pointer is allowed and does nothing, so callers needn't test first.
    CMsgDataSIP* none = nullptr;
    CMsgDataSIP::Release(none);
}

}  // namespace
