// The server object's message entry: which requests are answered 200 or 405,
// which are dropped silently, what the scan detector's verdict changes, and
// what an answer built here carries. Messages are fed in parsed; the sends
// are caught before the transport.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/CQuorThreadArena.h"
#include "sip/message/CMsgSIP.h"
#include "sip/server/CMainServerSIP.h"
#include "tests/sip/server/ProbeServerSupport.h"

namespace {

// Feeds parsed SIP text straight into the server's OnMessage and judges the result by what lands
// in the sent list, which the base class fills. The two overrides stand at the points where the
// server asks for a scan verdict and reports a request to the flood counter, so a test can choose
// the verdict and count both calls. Request and Response build the input. The table test runs one
// row per fresh server, while the tests after it look at single answers more closely or at
// responses that match nothing.
class ProbeServer : public servertest::CapturingServer {
public:
    bool IsScanCounted(const CMsgSIP&) override
    {
        ++scanChecks;
        return scan;
    }
    void CountFlood(const CMsgSIP&) override { ++floodCounts; }

    bool scan = false;
    int scanChecks = 0;
    int floodCounts = 0;
};

// The method goes into both the start line and CSeq, so the two always agree. Anything passed as
// extra lands between Max-Forwards and Content-Length and therefore has to be whole header lines,
// each with its own CRLF. To carries no tag, which places the request outside any dialog, and the
// two Via lines let a test see that an answer copies both.
std::string Request(const char* method, const char* extra = "")
{
    std::string m = method;
    return m + " sip:server@127.0.0.1 SIP/2.0\r\n"
               "Via: SIP/2.0/UDP 127.0.0.1:5999;branch=z9hG4bKd1;rport\r\n"
               "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKd0\r\n"
               "From: <sip:alice@127.0.0.1>;tag=f1\r\n"
               "To: <sip:server@127.0.0.1>\r\n"
               "Call-ID: dispatch-1@127.0.0.1\r\n"
               "CSeq: 7 " + m + "\r\n"
               "Max-Forwards: 70\r\n" + extra +
           "Content-Length: 0\r\n\r\n";
}

// A response names no method in its start line, so CSeq is the only place that tells which kind of
// request it answers, and the only part that varies here.
std::string Response(const char* cseqMethod)
{
    return std::string("SIP/2.0 200 OK\r\n"
                       "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKr1\r\n"
                       "From: <sip:server@127.0.0.1>;tag=s1\r\n"
                       "To: <sip:bob@127.0.0.1>;tag=b1\r\n"
                       "Call-ID: unknown-leg@127.0.0.1\r\n"
                       "CSeq: 3 ") + cseqMethod + "\r\nContent-Length: 0\r\n\r\n";
}

struct DispatchCase {
    const char* name;
    const char* method;
    const char* extra;
    bool scan;
    int status;                  // 0: no answer
};

constexpr DispatchCase kCases[] = {
    {"options_answered", "OPTIONS", "", false, 200},
    {"options_from_scanner_silent", "OPTIONS", "", true, 0},
    {"unknown_method_405", "FROBNICATE", "", false, 405},
    {"unknown_method_from_scanner_silent", "FROBNICATE", "", true, 0},
    {"publish_rtcpxr_silent", "PUBLISH", "Event: vq-rtcpxr\r\n", false, 0},
    {"publish_other_405", "PUBLISH", "Event: presence\r\n", false, 405},
    // Presence is the one package served: the subscriber is told at once.
    {"subscribe_not_presence_489", "SUBSCRIBE", "Event: dialog\r\n", false, 489},
    {"bye_unknown_leg_481", "BYE", "", false, 481},
    {"cancel_unknown_leg_481", "CANCEL", "", false, 481},
    {"ack_unknown_leg_silent", "ACK", "", false, 0},
    {"refer_unknown_leg_silent", "REFER", "", false, 0},
    {"prack_unknown_leg_481", "PRACK", "", false, 481},
    {"update_without_leg_200", "UPDATE", "", false, 200},
    {"update_without_leg_scanner_silent", "UPDATE", "", true, 0},
    {"info_without_leg_200", "INFO", "", false, 200},
    {"notify_without_leg_200", "NOTIFY", "Event: refer\r\n", false, 200},
    {"notify_without_leg_scanner_silent", "NOTIFY", "Event: refer\r\n", true, 0},
    {"register_from_scanner_silent", "REGISTER", "", true, 0},
};

class Dispatch : public ::testing::TestWithParam<DispatchCase> {
protected:
    // Declared ahead of the server so that it is built first and destroyed last; the other tests
    // keep the same order with their locals.
    CQuorScopedArena m_arena;
    ProbeServer m_server;
};

TEST_P(Dispatch, AnswerMatchesTable)
{
    const DispatchCase& c = GetParam();
    m_server.scan = c.scan;
    CMsgSIP request;
    ASSERT_TRUE(request.Parse(Request(c.method, c.extra).c_str()));
    m_server.OnMessage(request);
    // Checked before the early return below, so the silent rows also prove that their request was
    // counted exactly once, scanner or not.
    EXPECT_EQ(1, m_server.floodCounts);
    if (c.status == 0) {
        EXPECT_TRUE(m_server.sent.empty());
        return;
    }
    // Has to be an ASSERT: with an empty list the next line would read past its end.
    ASSERT_EQ(1u, m_server.sent.size());
    EXPECT_EQ(c.status, m_server.sent[0].GetStatusCode());
}

INSTANTIATE_TEST_SUITE_P(Table, Dispatch, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DispatchAnswer, CopiesRequestFieldsAndGoesBackToTheSource)
{
    CQuorScopedArena arena;
    ProbeServer server;
    CMsgSIP request;
    ASSERT_TRUE(request.Parse(Request("OPTIONS").c_str()));
    CQuorSocketAddrHandle source;
    source.AttachNew(new CQuorSocketAddr(0x0100007f, "127.0.0.1", 5999, 0), 11);
    const CPeerAddrSIP peer(source);
    request.SetAddress(peer);
    server.OnMessage(request);
    ASSERT_EQ(1u, server.sent.size());
    const CMsgSIP& answer = server.sent[0];

    CQuorString a, b;
    answer.GetReasonPhrase(a);
    EXPECT_STREQ("OK", a.GetBuffer());
    answer.GetCallId(a);
    request.GetCallId(b);
    EXPECT_TRUE(a.Equals(b));
    answer.GetCSeq(a);
    EXPECT_STREQ("7 OPTIONS", a.GetBuffer());
    EXPECT_FALSE(answer.HasToTag()) << "no tag is added outside a dialog";
    CQuorStringList vias;
    answer.GetVias(vias);
    EXPECT_EQ(2, vias.GetCount());
    // Starting kind at 9 means the check for 1 below passes only if GetDestination really wrote
    // it.
    int kind = 9, transport = 9, port = 0;
    CQuorString ip;
    CPeerAddrSIP to;
    ASSERT_TRUE(answer.GetDestination(kind, transport, ip, port, to));
    EXPECT_EQ(1, kind);
    EXPECT_TRUE(to.IsEqual(peer));
}

TEST(DispatchAnswer, MethodNamesFoldCase)
{
    CQuorScopedArena arena;
    ProbeServer server;
    CMsgSIP request;
    // Request puts the lower-case name into CSeq as well, so neither place offers the upper-case
    // spelling.
    ASSERT_TRUE(request.Parse(Request("options").c_str()));
    server.OnMessage(request);
    ASSERT_EQ(1u, server.sent.size());
    EXPECT_EQ(200, server.sent[0].GetStatusCode());
}

TEST(DispatchAnswer, UnparsableToGetsNoAnswer)
{
    CQuorScopedArena arena;
    ProbeServer server;
    CMsgSIP request;
    ASSERT_TRUE(request.Parse(Request("OPTIONS").c_str()));
    // Replaced after parsing, so that Parse still succeeds and the bad To is first met when the
    // answer is built. The same OPTIONS with its To intact gets a 200, which leaves the To as the
    // reason for the silence.
    request.SetToUri("<sip:@>");
    server.OnMessage(request);
    EXPECT_TRUE(server.sent.empty());
}

TEST(DispatchResponses, UnmatchedResponsesAreDroppedUncounted)
{
    CQuorScopedArena arena;
    ProbeServer server;
    // One server takes all the responses, so the counters and the sent list add up over the loop
    // and the checks after it cover every method.
    for (const char* method : {"REGISTER", "SUBSCRIBE", "INVITE", "MESSAGE", "CANCEL", "BYE", "INFO", "REFER",
                               "NOTIFY", "PRACK", "OPTIONS"}) {
        SCOPED_TRACE(method);
        CMsgSIP response;
        ASSERT_TRUE(response.Parse(Response(method).c_str()));
        server.OnMessage(response);
    }
    EXPECT_TRUE(server.sent.empty());
    EXPECT_EQ(0, server.floodCounts) << "only requests are counted";
    EXPECT_EQ(0, server.scanChecks);
}

}  // namespace
