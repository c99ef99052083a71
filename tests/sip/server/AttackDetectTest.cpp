// The three attack detectors on their own (times handed in by the test) and
// inside the server object: what counts as a scan, when a flood or a run of
// failed digests is reported, what a success or a new setting forgets, and
// that idle sources leave the tables within two purges (the tick stepped by
// hand).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/CQuorThreadArena.h"
#include "sip/message/CMsgSIP.h"
#include "sip/server/CAttackBruteForceSIP.h"
#include "sip/server/CAttackFloodSIP.h"
#include "sip/server/CAttackScanSIP.h"
#include "sip/server/CMainServerSIP.h"
#include "tests/sip/server/ProbeServerSupport.h"
#include "tests/sip/server/ServerTestSupport.h"

namespace {

// One report in a form that all three detectors share: method stays empty for a flood, and
// failures is 0 for a scan or a flood.
struct Report {
    std::string method;
    unsigned failures;
    std::string ip;
    int port;
    int transport;
};

// Joins the three detectors in one object and turns their report hooks into lists that a test can
// read after each step.
class Detectors : public CAttackScanSIP, public CAttackFloodSIP, public CAttackBruteForceSIP {
public:
    std::vector<Report> scans, floods, guesses;

protected:
    void OnScanDetected(const char* method, const char* ip, int port, int transport) override
    {
        scans.push_back({method, 0, ip, port, transport});
    }
    void OnFloodDetected(const char* ip, int port, int transport) override
    {
        floods.push_back({"", 0, ip, port, transport});
    }
    void OnBruteForceDetected(const char* method, std::uint32_t failures, const char* ip, int port,
                              int transport) override
    {
        guesses.push_back({method, failures, ip, port, transport});
    }
};

// Builds a complete request. A null to leaves the To line out altogether, which ScanTable needs to
// show that the parser refuses such a request.
std::string RequestText(const char* method, const char* to)
{
    std::string m = method;
    std::string toLine = to ? std::string("To: ") + to + "\r\n" : std::string();
    return m + " sip:server@example.com SIP/2.0\r\n"
               "Via: SIP/2.0/UDP 192.0.2.7:5070;branch=z9hG4bKa1;rport\r\n"
               "From: <sip:alice@example.com>;tag=f1\r\n" +
           toLine +
           "Call-ID: attack-1@192.0.2.7\r\n"
           "CSeq: 1 " + m + "\r\n"
           "Max-Forwards: 70\r\n"
           "Contact: <sip:alice@192.0.2.7:5070>\r\n"
           "Content-Length: 0\r\n\r\n";
}

// A request of method from ip:port over transport (connection id for streams).
CMsgSIP From(const char* method, const char* ip, int port, int transport = 0, long long connection = -1,
             const char* to = "<sip:bob@example.com>")
{
    CMsgSIP request;
    // EXPECT and not ASSERT: a failing gtest ASSERT returns without a value, which does not
    // compile in a function that returns a message.
    EXPECT_TRUE(request.Parse(RequestText(method, to).c_str()));
    CQuorSocketAddrHandle handle;
    // The detectors take the source from this address and not from the Via or Contact of the text,
    // which name port 5070 whatever port is passed here.
    handle.AttachNew(new CQuorSocketAddr(0, ip, port, transport, connection), 7);
    request.SetAddress(CPeerAddrSIP(handle));
    return request;
}

class AttackFixture : public ::testing::Test {
protected:
    // Declared before m_d, so the arena is destroyed after the detectors and after the messages
    // that a test body keeps on its stack.
    CQuorScopedArena m_arena;
    Detectors m_d;
};

// --- scan

struct ScanCase {
    // Becomes the last part of the gtest name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    // An empty domain turns the scan check off.
    const char* domain;
    const char* to;          // null: a To emptied after the parse
    bool hit;
};

// The verdict rests on the host in To: it must be the domain itself, letter case aside, while
// port, display name and tag play no part. A sub domain is a different host and hits. A To from
// which no host can be read hits as well.
constexpr ScanCase kScanCases[] = {
    {"off_never_hits", "", "<sip:bob@192.0.2.1>", false},
    {"same_domain_passes", "example.com", "<sip:bob@example.com>", false},
    {"domain_other_letter_case_passes", "example.com", "<sip:bob@EXAMPLE.Com>", false},
    {"domain_with_port_passes", "example.com", "\"Bob\" <sip:bob@example.com:5080>;tag=x", false},
    {"ip_host_hits", "example.com", "<sip:bob@192.0.2.1>", true},
    {"other_domain_hits", "example.com", "<sip:bob@example.org>", true},
    {"sub_domain_hits", "example.com", "<sip:bob@sip.example.com>", true},
    {"unparsable_to_hits", "example.com", "<sip:@>", true},      // set after the parse
    {"empty_to_hits", "example.com", nullptr, true},
};

class ScanTable : public AttackFixture, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(ScanTable, VerdictMatches)
{
    const ScanCase& c = GetParam();
    m_d.SetDomain(c.domain);
    CMsgSIP request;
    // The null test has to come first, because a std::string must not be built from a null
    // pointer.
    if (c.to && std::string(c.to) == "<sip:@>") {
        // The parser refuses such a To; a message can still carry one.
        request = From("OPTIONS", "192.0.2.7", 5070);
        ASSERT_TRUE(request.SetToUri(c.to));
    } else if (c.to) {
        request = From("OPTIONS", "192.0.2.7", 5070, 0, -1, c.to);
    } else {
        // The parser refuses a request without To, so only an emptied one can reach the check.
        request = From("OPTIONS", "192.0.2.7", 5070);
        ASSERT_TRUE(request.SetToUri(""));
        ASSERT_FALSE(request.Parse(RequestText("OPTIONS", nullptr).c_str()));
    }
    EXPECT_EQ(c.hit, m_d.IsScan(request));
    // IsScan both gives the verdict and raises the report, so a hit leaves exactly one entry and a
    // pass leaves none.
    ASSERT_EQ(c.hit ? 1u : 0u, m_d.scans.size());
    if (c.hit) {
        EXPECT_EQ("OPTIONS", m_d.scans[0].method);
        EXPECT_EQ("192.0.2.7", m_d.scans[0].ip);
        EXPECT_EQ(5070, m_d.scans[0].port);
        EXPECT_EQ(0, m_d.scans[0].transport);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ScanTable, ::testing::ValuesIn(kScanCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The transport must reach the report as it was given, here 2 with connection id 12. The same
// request then passes once the domain is emptied, so the check can be switched off on a detector
// that has already reported.
TEST_F(AttackFixture, ScanReportsTheTransportOfTheSource)
{
    m_d.SetDomain("example.com");
    EXPECT_TRUE(m_d.IsScan(From("REGISTER", "192.0.2.9", 40000, 2, 12, "<sip:x@10.0.0.1>")));
    ASSERT_EQ(1u, m_d.scans.size());
    EXPECT_EQ("REGISTER", m_d.scans[0].method);
    EXPECT_EQ(2, m_d.scans[0].transport);
    m_d.SetDomain("");
    EXPECT_FALSE(m_d.IsScan(From("REGISTER", "192.0.2.9", 40000, 2, 12, "<sip:x@10.0.0.1>")));
}

// --- flood

TEST_F(AttackFixture, FloodLimitFiveReportsAtTheFifthThenCountsAgain)
{
    // The base is named because the flood and the brute force detector each have a SetLimit, and a
    // plain call on m_d would be ambiguous.
    m_d.CAttackFloodSIP::SetLimit(5);
    const CMsgSIP r = From("OPTIONS", "192.0.2.7", 5070);
    // These four arrive at 1000, 1100, 1200 and 1300 and bring the count to 4. The one at 1400 is
    // the fifth, still within the window that opened at 1000, and reaches the limit.
    for (int i = 0; i < 4; ++i)
        m_d.OnRequest(r, 1000 + i * 100);
    EXPECT_TRUE(m_d.floods.empty());
    m_d.OnRequest(r, 1400);
    ASSERT_EQ(1u, m_d.floods.size());
    EXPECT_EQ("192.0.2.7", m_d.floods[0].ip);
    EXPECT_EQ(5070, m_d.floods[0].port);
    EXPECT_EQ(0, m_d.floods[0].transport);
    CQuorString key;
    // The table files a source under the key that its peer address makes, so the lookup has to
    // build the same key.
    r.TransportAddr().GetPeerAddr().GetKey(key);
    const CAttackCounterSIP* counter = m_d.GetFloodCounters()->Find(key);
    ASSERT_NE(nullptr, counter);
    // A count of 0 with a start of -1 is the closed state: the report keeps the source in the
    // table but leaves it without an open window.
    EXPECT_EQ(0u, counter->count);
    EXPECT_EQ(-1, counter->windowStartMs);

    // The sixth opens a new window with count 1: four more stay quiet, the fifth reports.
    for (int i = 0; i < 4; ++i)
        m_d.OnRequest(r, 1500 + i * 10);
    EXPECT_EQ(1u, m_d.floods.size());
    m_d.OnRequest(r, 1600);
    EXPECT_EQ(2u, m_d.floods.size());
}

// The opening request sets the count to 1 but is not tested against the limit, so even a limit of
// 1 needs a second request. The one at 999 reports and closes the window, 1500 opens the next, and
// 2500 lies 1,000 ms after that start.
TEST_F(AttackFixture, FloodLimitOneReportsAtTheSecondNeverTheFirst)
{
    m_d.CAttackFloodSIP::SetLimit(1);
    const CMsgSIP r = From("INVITE", "192.0.2.7", 5070);
    m_d.OnRequest(r, 0);
    EXPECT_TRUE(m_d.floods.empty());
    m_d.OnRequest(r, 999);
    EXPECT_EQ(1u, m_d.floods.size());
    m_d.OnRequest(r, 1500);
    EXPECT_EQ(1u, m_d.floods.size()) << "a report closes the window; the next request opens one";
    m_d.OnRequest(r, 2500);
    EXPECT_EQ(2u, m_d.floods.size()) << "exactly 1,000 ms after the start is still inside";
}

// A request later than 1,000 ms after the start does nothing but close the window. If the one at
// 1001 opened the next window itself, the limit of 3 would be reached at 1003; as it is not
// counted, the report comes at 1004.
TEST_F(AttackFixture, FloodWindowOverClosesWithoutCountingTheLateRequest)
{
    m_d.CAttackFloodSIP::SetLimit(3);
    const CMsgSIP r = From("OPTIONS", "192.0.2.7", 5070);
    m_d.OnRequest(r, 0);
    m_d.OnRequest(r, 500);
    m_d.OnRequest(r, 1001);      // closes the window, not counted
    m_d.OnRequest(r, 1002);      // opens a new one: 1
    m_d.OnRequest(r, 1003);      // 2
    EXPECT_TRUE(m_d.floods.empty());
    m_d.OnRequest(r, 1004);      // 3
    EXPECT_EQ(1u, m_d.floods.size());
}

// Address, port and transport together make a source. Port 5070 over transport 0, port 5071 over
// transport 0 and port 5070 over transport 1 are three entries with a count of 1 each, and only
// the second request from 5071 brings one of them to the limit of 2.
TEST_F(AttackFixture, FloodCountsEverySourcePortApart)
{
    m_d.CAttackFloodSIP::SetLimit(2);
    m_d.OnRequest(From("OPTIONS", "192.0.2.7", 5070), 0);
    m_d.OnRequest(From("OPTIONS", "192.0.2.7", 5071), 1);
    m_d.OnRequest(From("OPTIONS", "192.0.2.7", 5070, 1, 4), 2);
    EXPECT_TRUE(m_d.floods.empty());
    EXPECT_EQ(3u, m_d.GetFloodCounters()->GetCount());
    m_d.OnRequest(From("OPTIONS", "192.0.2.7", 5071), 3);
    ASSERT_EQ(1u, m_d.floods.size());
    EXPECT_EQ(5071, m_d.floods[0].port);
}

// Setting a limit drops the counters even when the value stays the same. Otherwise the request at
// 10 would be the second in the window opened at 0 and would reach the limit of 2.
TEST_F(AttackFixture, FloodOffValuesAndReconfigurationDiscardCounters)
{
    EXPECT_FALSE(m_d.IsFloodOn()) << "off at construction";
    m_d.CAttackFloodSIP::SetLimit(2);
    const CMsgSIP r = From("OPTIONS", "192.0.2.7", 5070);
    m_d.OnRequest(r, 0);
    m_d.CAttackFloodSIP::SetLimit(2);
    EXPECT_EQ(0u, m_d.GetFloodCounters()->GetCount());
    m_d.OnRequest(r, 10);
    EXPECT_TRUE(m_d.floods.empty()) << "the count began again after the new setting";
    // Both off values leave the detector without a table, so GetFloodCounters gives null and
    // OnRequest has to do without one.
    for (std::uint32_t off : {0u, 0xFFFFFFFFu}) {
        m_d.CAttackFloodSIP::SetLimit(off);
        EXPECT_FALSE(m_d.IsFloodOn());
        EXPECT_EQ(nullptr, m_d.GetFloodCounters());
        m_d.OnRequest(r, 20);
        m_d.OnRequest(r, 30);
        EXPECT_TRUE(m_d.floods.empty());
    }
}

// --- brute force

TEST_F(AttackFixture, BruteForceThreeInTenSecondsReportsOnceWithCountThree)
{
    // The interval is given in seconds, while GetWindowMs and the event times are in milliseconds.
    // The third failure, at 10000, falls exactly on the edge of the window opened at 0 and still
    // counts.
    m_d.CAttackBruteForceSIP::SetLimit(3, 10);
    EXPECT_EQ(10000, m_d.GetWindowMs());
    const CMsgSIP r = From("REGISTER", "192.0.2.7", 5070);
    m_d.OnAuthFailure(r, 0);
    m_d.OnAuthFailure(r, 4000);
    EXPECT_TRUE(m_d.guesses.empty());
    m_d.OnAuthFailure(r, 10000);
    ASSERT_EQ(1u, m_d.guesses.size());
    EXPECT_EQ("REGISTER", m_d.guesses[0].method);
    EXPECT_EQ(3u, m_d.guesses[0].failures);
    EXPECT_EQ("192.0.2.7", m_d.guesses[0].ip);
    EXPECT_EQ(5070, m_d.guesses[0].port);
    // These two are only the first and second of a new window, one short of the limit.
    m_d.OnAuthFailure(r, 10001);
    m_d.OnAuthFailure(r, 10002);
    EXPECT_EQ(1u, m_d.guesses.size()) << "the report started the count over";
}

// A success removes the source's entry, so the table is empty afterwards. Had the failures at 0
// and 1000 been kept, the one at 2000 would be the third and report; now the third is the one at
// 4000.
TEST_F(AttackFixture, BruteForceSuccessInBetweenResets)
{
    m_d.CAttackBruteForceSIP::SetLimit(3, 10);
    const CMsgSIP r = From("REGISTER", "192.0.2.7", 5070);
    m_d.OnAuthFailure(r, 0);
    m_d.OnAuthFailure(r, 1000);
    m_d.OnAuthSuccess(r);
    EXPECT_EQ(0u, m_d.GetAuthCounters()->GetCount());
    m_d.OnAuthFailure(r, 2000);
    m_d.OnAuthFailure(r, 3000);
    EXPECT_TRUE(m_d.guesses.empty());
    m_d.OnAuthFailure(r, 4000);
    EXPECT_EQ(1u, m_d.guesses.size());
}

// The failure at 10001 is one millisecond past the edge, so it closes the window and is lost to
// the count. If it opened the next window, the limit of 2 would be reached at 10002 instead of
// 10003.
TEST_F(AttackFixture, BruteForceFailureAfterTheWindowIsNotCounted)
{
    m_d.CAttackBruteForceSIP::SetLimit(2, 10);
    const CMsgSIP r = From("INVITE", "192.0.2.7", 5070);
    m_d.OnAuthFailure(r, 0);
    m_d.OnAuthFailure(r, 10001);     // closes the window
    m_d.OnAuthFailure(r, 10002);     // opens a new one: 1
    EXPECT_TRUE(m_d.guesses.empty());
    m_d.OnAuthFailure(r, 10003);
    ASSERT_EQ(1u, m_d.guesses.size());
    EXPECT_EQ("INVITE", m_d.guesses[0].method);
    EXPECT_EQ(2u, m_d.guesses[0].failures);
}

// An interval of -1 means no window: failures add up however far apart they are, here at 0, one
// hour and 48 hours. No purge runs in this test, so the source keeps its count throughout.
TEST_F(AttackFixture, BruteForceWithoutWindowReportsTheThirdWhateverTheSpacing)
{
    m_d.CAttackBruteForceSIP::SetLimit(3, -1);
    EXPECT_EQ(CAttackBruteForceSIP::kNoWindow, m_d.GetWindowMs());
    const CMsgSIP r = From("REGISTER", "192.0.2.7", 5070);
    m_d.OnAuthFailure(r, 0);
    m_d.OnAuthFailure(r, 3600LL * 1000);
    EXPECT_TRUE(m_d.guesses.empty());
    m_d.OnAuthFailure(r, 48LL * 3600 * 1000);
    ASSERT_EQ(1u, m_d.guesses.size());
    EXPECT_EQ(3u, m_d.guesses[0].failures);
}

// An interval of 0 seconds is raised to a window of one second. The long one gives 3,000,000 *
// 1,000 = 3,000,000,000 ms, more than a signed 32-bit integer holds. Its third failure comes
// exactly on that edge, so a product cut short would lose the report.
TEST_F(AttackFixture, BruteForceIntervalsAndOffValues)
{
    m_d.CAttackBruteForceSIP::SetLimit(3, 0);
    EXPECT_EQ(1000, m_d.GetWindowMs());
    // Seconds times 1,000 beyond 32 bits keeps its value.
    m_d.CAttackBruteForceSIP::SetLimit(3, 3000000);
    EXPECT_EQ(3000000000LL, m_d.GetWindowMs());
    const CMsgSIP r = From("REGISTER", "192.0.2.7", 5070);
    m_d.OnAuthFailure(r, 0);
    m_d.OnAuthFailure(r, 2999999999LL);
    m_d.OnAuthFailure(r, 3000000000LL);
    EXPECT_EQ(1u, m_d.guesses.size());
    // A fresh object is needed here, since m_d already has a limit set.
    EXPECT_FALSE(Detectors().IsBruteForceOn()) << "off at construction";
    for (std::uint32_t off : {0u, 0xFFFFFFFFu}) {
        m_d.CAttackBruteForceSIP::SetLimit(off, 10);
        EXPECT_FALSE(m_d.IsBruteForceOn());
        for (int i = 0; i < 5; ++i)
            m_d.OnAuthFailure(r, i);
        // The one report is left from the long window above; the five failures under each off
        // value add none.
        EXPECT_EQ(1u, m_d.guesses.size());
    }
}

// --- inside the server object

class RecordingTarget : public IServerEventSIP {
public:
    void OnDiagnosticSentSIP(const char*, const char*, int) override {}
    void OnDiagnosticRecvSIP(const char*, const char*, int) override {}
    void OnQuorErrorCode(std::uint32_t, int, const char*) override {}
    void OnAttackDetectedScanSIP(const char* method, const char* ip, int port, int type) override
    {
        scans.push_back({method, 0, ip, port, type});
    }
    void OnAttackDetectedFloodSIP(const char* ip, int port, int type) override
    {
        floods.push_back({"", 0, ip, port, type});
    }
    void OnAttackDetectedBruteForceSIP(const char* method, int count, const char* ip, int port, int type) override
    {
        // The event hands the count over as an int, and braces do not allow an int variable to
        // narrow to the unsigned member without a cast.
        guesses.push_back({method, static_cast<unsigned>(count), ip, port, type});
    }
    std::vector<Report> scans, floods, guesses;
};

// The server with its sends caught before the transport, started on a
// framework thread of its own. Each test body runs there in one job (parsed
// messages live in that job's arena); the tick is stepped by hand.
class ProbeServer : public servertest::CapturingServer {
public:
    using CMainServerSIP::CountFlood;
    // Calls OnTimer by hand until the tick reaches untilMs, which is a point in time and not a
    // span; a time already reached runs nothing. The loop ends only because OnTimer moves the tick
    // forward.
    void StepTick(std::uint64_t untilMs)
    {
        while (GetTickMs() < untilMs)
            OnTimer();
    }
};

class ServerAttack : public servertest::CapturingServerTest<ProbeServer, RecordingTarget> {
protected:
    // Only the hand steps move the clock.
    void Prepare() override { m_server->StopTick(); }
};

// A scan hit drops the request whatever its method, as the OPTIONS and the REGISTER to IP hosts
// show. The OPTIONS between them is answered with 200, so the silence comes from the scan check
// and not from a server that answers nothing.
TEST_F(ServerAttack, ScanHitGetsNoAnswerAndOneEvent)
{
    On([&] {
        ProbeServer& server = *m_server;
        EXPECT_TRUE(server.AttackDetectScanSIP("example.com"));
        CMsgSIP options = From("OPTIONS", "192.0.2.7", 5070, 0, -1, "<sip:bob@192.0.2.1>");
        server.OnMessage(options);
        EXPECT_TRUE(server.sent.empty());
        ASSERT_EQ(1u, m_target.scans.size());
        EXPECT_EQ("OPTIONS", m_target.scans[0].method);
        EXPECT_EQ("192.0.2.7", m_target.scans[0].ip);
        EXPECT_EQ(5070, m_target.scans[0].port);

        CMsgSIP fine = From("OPTIONS", "192.0.2.7", 5070, 0, -1, "<sip:bob@Example.COM>");
        server.OnMessage(fine);
        ASSERT_EQ(1u, server.sent.size());
        EXPECT_EQ(200, server.sent[0].GetStatusCode());

        CMsgSIP reg = From("REGISTER", "192.0.2.7", 5070, 0, -1, "<sip:bob@127.0.0.1>");
        server.OnMessage(reg);
        EXPECT_EQ(1u, server.sent.size());
        EXPECT_EQ(2u, m_target.scans.size());
    });
}

// Unlike a scan hit, a flood report does not hold the request back: all three are answered,
// including the third, which reaches the limit and raises the event.
TEST_F(ServerAttack, FloodIsReportedButTheRequestStillAnswered)
{
    On([&] {
        ProbeServer& server = *m_server;
        EXPECT_TRUE(server.AttackDetectFloodSIP(3));
        for (int i = 0; i < 3; ++i) {
            CMsgSIP options = From("OPTIONS", "192.0.2.7", 5070);
            server.OnMessage(options);
        }
        EXPECT_EQ(3u, server.sent.size());
        ASSERT_EQ(1u, m_target.floods.size());
        EXPECT_EQ(5070, m_target.floods[0].port);
        // Converted to 32 unsigned bits, -1 is 0xFFFFFFFF, the off value of the detector tests
        // above.
        EXPECT_TRUE(server.AttackDetectFloodSIP(-1));
        EXPECT_FALSE(server.IsFloodOn());
    });
}

// The server's OnAuthFailure is called without a time. With no window set, the spacing of the two
// failures does not matter, so the test does not hang on the clock.
TEST_F(ServerAttack, BruteForceReportsThroughTheTarget)
{
    On([&] {
        ProbeServer& server = *m_server;
        EXPECT_TRUE(server.AttackDetectBruteForceSIP(2, -1));
        const CMsgSIP r = From("REGISTER", "192.0.2.7", 5070, 1, 3);
        server.OnAuthFailure(r);
        server.OnAuthFailure(r);
        ASSERT_EQ(1u, m_target.guesses.size());
        EXPECT_EQ("REGISTER", m_target.guesses[0].method);
        EXPECT_EQ(2u, m_target.guesses[0].failures);
        EXPECT_EQ(1, m_target.guesses[0].transport);
    });
}

// A purge marks each source it finds unmarked and removes one that still carries the mark; an
// event in between clears it. The quiet source is marked at 240,000 ms and goes at 480,000. The
// busy one, first seen after the first purge, is marked at 480,000 and goes at 720,000.
TEST_F(ServerAttack, IdleSourcesLeaveBothTablesWithinEightMinutes)
{
    On([&] {
        ProbeServer& server = *m_server;
        // One event per source stays far below the limits of 100, so no report interferes with the
        // counters.
        server.AttackDetectFloodSIP(100);
        server.AttackDetectBruteForceSIP(100, -1);
        const CMsgSIP quiet = From("REGISTER", "192.0.2.7", 5070);
        const CMsgSIP busy = From("REGISTER", "192.0.2.8", 5070);
        server.CountFlood(quiet);
        server.OnAuthFailure(quiet);
        server.StepTick(240000);       // first purge: marked
        EXPECT_EQ(1u, server.GetFloodCounters()->GetCount());
        EXPECT_EQ(1u, server.GetAuthCounters()->GetCount());
        server.CountFlood(busy);
        server.OnAuthFailure(busy);
        server.StepTick(479500);
        EXPECT_EQ(2u, server.GetFloodCounters()->GetCount()) << "no purge between the 4-minute ticks";
        server.StepTick(480000);       // second purge: the quiet source goes
        EXPECT_EQ(1u, server.GetFloodCounters()->GetCount());
        EXPECT_EQ(1u, server.GetAuthCounters()->GetCount());
        server.StepTick(720000);
        EXPECT_EQ(0u, server.GetFloodCounters()->GetCount());
        EXPECT_EQ(0u, server.GetAuthCounters()->GetCount());
    });
}

}  // namespace
