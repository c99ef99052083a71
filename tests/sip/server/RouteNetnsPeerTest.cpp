// The SIP route table on a real route: a server behind a router advertises
// the router's address in the Via and Contact of what it sends to peers
// that it reaches through its default gateway, and its own address to
// peers on its link and whenever no route names its address.
//
// The loopback cannot show this (127.0.0.1 has a route of its own), so the
// test builds a network of two namespaces of its own: ours, with the
// address 198.18.0.1/24 and a default route via 198.18.0.2, and the far one,
// which holds 198.18.0.2 (the router's inside), the far peer's 198.19.0.10
// and the router's outside address 198.19.0.1 that the route table names.
// The outer test (in the test's own namespace) builds and removes that
// network and runs this binary once more inside our namespace, where the
// inner tests put the server and dial a sipp running in the far namespace,
// which checks the Via and Contact with its regular expressions; tshark
// reads the same from a capture of our side of the link.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "platform/Ipv4Address.h"
#include "platform/NetInterfaces.h"
#include "tests/sip/server/CallSippSupport.h"
#include "tests/support/TestNetns.h"

namespace {

using namespace callsipp;
using namespace std::chrono_literals;

// The name of the far namespace, set only for the run inside ours.
constexpr const char* kFarNetnsVariable = "QUOR_ROUTE_NETNS_FAR";
// The inner tests; the outer run leaves them out.
constexpr const char* kInnerTests = "*RouteInNamespace*";

constexpr const char* kOurAddr = "198.18.0.1";
constexpr const char* kGatewayAddr = "198.18.0.2";
constexpr const char* kFarPeerAddr = "198.19.0.10";
constexpr const char* kRouterAddr = "198.19.0.1";
constexpr const char* kOurLink = "q-our";
constexpr const char* kFarLink = "q-far";

std::uint32_t Ip(const char* text)
{
    std::uint32_t v = 0;
    QuorParseIPv4(text, v);
    return v;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(line);
    return out;
}

struct RouteCase {
    const char* name;
    const char* transport;                      // "udp" or "tcp"
    const char* peer;                            // where sipp listens
    bool route;                                  // AddNetworkRouteSIP(our address, router's)
    const char* advertised;                      // in every Via and Contact we send
};

void PrintTo(const RouteCase& c, std::ostream* out)
{
    *out << c.name;
}

// The router's address goes out only towards a peer beyond the gateway, and
// only while a route names the address we send from.
const RouteCase kCases[] = {
    {"udp_beyond_gateway", "udp", kFarPeerAddr, true, kRouterAddr},
    {"tcp_beyond_gateway", "tcp", kFarPeerAddr, true, kRouterAddr},
    {"udp_beyond_gateway_no_route", "udp", kFarPeerAddr, false, kOurAddr},
    {"tcp_beyond_gateway_no_route", "tcp", kFarPeerAddr, false, kOurAddr},
    {"udp_on_the_link", "udp", kGatewayAddr, true, kOurAddr},
    {"tcp_on_the_link", "tcp", kGatewayAddr, true, kOurAddr},
};

// --- the outer test: the network, and this binary run inside it

// Builds the two namespaces and the link between them; false with the
// reason in why.
bool BuildNetwork(quortest::TestNetns& ours, quortest::TestNetns& far, std::string& why)
{
    const std::string ourNet = std::string(kOurAddr) + "/24";
    const std::string farNet = std::string(kGatewayAddr) + "/24";
    return ours.Create("quor-rt", why) && far.Create("quor-rt", why) &&
           ours.Run(std::string("ip link add ") + kOurLink + " type veth peer name " + kFarLink + " netns " +
                        far.Name(),
                    why) &&
           ours.Run("ip addr add " + ourNet + " dev " + kOurLink, why) &&
           ours.Run(std::string("ip link set ") + kOurLink + " up", why) &&
           far.Run("ip addr add " + farNet + " dev " + kFarLink, why) &&
           far.Run(std::string("ip link set ") + kFarLink + " up", why) &&
           far.Run(std::string("ip addr add ") + kFarPeerAddr + "/32 dev lo", why) &&
           far.Run(std::string("ip addr add ") + kRouterAddr + "/32 dev lo", why) &&
           ours.Run(std::string("ip route add default via ") + kGatewayAddr + " dev " + kOurLink, why);
}

TEST(RoutedPeers, RouterAddressOnlyTowardsPeersBeyondTheGateway)
{
    QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kSipp), quortest::kSipp);
    QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kTshark), quortest::kTshark);
    quortest::TempDir dir;
    ASSERT_TRUE(dir.Create("quor-route-netns"));
    std::string ourName, farName;
    {
        quortest::TestNetns ours, far;
        std::string why;
        // No skip here: CI runs as root, and a machine that cannot make
        // namespaces cannot show this path at all.
        ASSERT_TRUE(BuildNetwork(ours, far, why)) << "cannot build the test network: " << why;
        ourName = ours.Name();
        farName = far.Name();

        quortest::PeerProcess inner;
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        // Its own process group: a run cut short takes its sipp and tshark along.
        ASSERT_TRUE(inner.Start({"ip", "netns", "exec", ours.Name(), "env",
                                 std::string(kFarNetnsVariable) + "=" + far.Name(), self, "--gtest_color=no"},
                                dir.Path() / "inner.log", true));
        const int status = inner.Wait(540s);
        const std::string log = inner.Log();
        EXPECT_EQ(0, status) << log;
        // Every case and the check of the network itself, all of them run.
        const std::string passed = "[  PASSED  ] " + std::to_string(std::size(kCases) + 1) + " tests.";
        EXPECT_NE(std::string::npos, log.find(passed)) << log;
        for (const std::string& line : Lines(log))
            if (line.rfind("[       OK ]", 0) == 0 || line.rfind("[  FAILED  ]", 0) == 0)
                std::cout << "  inside: " << line << "\n";
    }
    // Gone, with everything that ran in them.
    EXPECT_FALSE(quortest::NetnsExists(ourName)) << ourName;
    EXPECT_FALSE(quortest::NetnsExists(farName)) << farName;
}

// --- the inner tests, inside our namespace

const char* FarNetns()
{
    return std::getenv(kFarNetnsVariable);
}

TEST(RouteInNamespaceNetwork, FarPeerBeyondTheGatewayGatewayOnTheLink)
{
    quor::platform::BestRoute far, near;
    ASSERT_TRUE(quor::platform::GetSystemNetInterfaces().FindBestRoute(Ip(kFarPeerAddr), 0, far));
    EXPECT_EQ(0u, far.destination) << "the far peer is reached by the default route";
    EXPECT_EQ(Ip(kGatewayAddr), far.nextHop);
    ASSERT_TRUE(quor::platform::GetSystemNetInterfaces().FindBestRoute(Ip(kGatewayAddr), 0, near));
    EXPECT_NE(0u, near.destination) << "the gateway is on our link";
    EXPECT_EQ(0u, near.nextHop);
}

std::string EscapeDots(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '.')
            out += '\\';
        out += c;
    }
    return out;
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with)
{
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

class RouteInNamespace : public CallSippFixture, public ::testing::WithParamInterface<RouteCase> {
protected:
    bool Tcp() const { return std::string(GetParam().transport) == "tcp"; }

    template <class F>
    auto Op(F f)
    {
        decltype(f(*m_server)) result{};
        On([&] { result = f(*m_server); });
        return result;
    }

    // The answering sipp's scenario, with what it must find.
    std::filesystem::path WriteScenario()
    {
        std::string text = quortest::ReadText(Scenario("uas-call-answer-advertised.xml"));
        ReplaceAll(text, "@TRANSPORT@", Tcp() ? "TCP" : "UDP");
        ReplaceAll(text, "@ADVERTISED@", EscapeDots(GetParam().advertised));
        const auto path = m_dir.Path() / "uas.xml";
        quortest::WriteFile(path, text.data(), text.size());
        return path;
    }

    // sipp answering on the peer address inside the far namespace, up once
    // this returns true.
    bool StartFarUas(const std::filesystem::path& scenario, int port, int mediaPort)
    {
        const std::string ns = FarNetns();
        if (!m_sipp.Start({"ip", "netns", "exec", ns, quortest::kSipp, "-sf", scenario.string(), "-i",
                           GetParam().peer, "-p", std::to_string(port), "-mp", std::to_string(mediaPort), "-t",
                           Tcp() ? "t1" : "u1", "-m", "1", "-nostdin", "-timeout", "120s", "-trace_err",
                           "-error_file", (m_dir.Path() / "errors.log").string()},
                          m_dir.Path() / "sipp.log"))
            return false;
        const std::string probe = "ip netns exec " + ns + " ss -Hln" + (Tcp() ? "t" : "u") + " 'sport = :" +
                                  std::to_string(port) + "'";
        for (int i = 0; i < 400; ++i) {
            if (!quortest::RunShell(probe).output.empty())
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
};

TEST_P(RouteInNamespace, ViaAndContactOfADialledCall)
{
    const RouteCase& c = GetParam();
    ASSERT_NE(nullptr, FarNetns()) << "run by RoutedPeers inside its network only";
    const int transport = Tcp() ? 1 : 0;

    // Every address of our namespace, so the one towards the peer is chosen per message.
    int listenPort = -1;
    On([&] {
        ASSERT_TRUE(m_server->OpenNetwork(transport, "0.0.0.0", Tcp() ? -1 : 0, ""));
        CQuorString ip;
        ASSERT_TRUE(m_server->GetListenAddr(transport, c.peer, ip, listenPort));
    });
    ASSERT_GT(listenPort, 0);
    if (c.route) {
        ASSERT_TRUE(Op([](CMainServerSIP& s) { return s.AddNetworkRouteSIP(kOurAddr, kRouterAddr); }));
    }

    // The far namespace runs nothing but this sipp, one case after another:
    // fixed ports there meet no one.
    static int run = 0;
    const int sippPort = 15060 + run;
    const int mediaPort = 16000 + 2 * run;
    ++run;

    quortest::LoopbackCapture capture;
    ASSERT_TRUE(capture.StartOn(m_dir.Path(), c.transport, sippPort, kOurLink, kGatewayAddr)) << capture.Log();
    ASSERT_TRUE(StartFarUas(WriteScenario(), sippPort, mediaPort)) << UasLogs();
    ASSERT_TRUE(Op([&](CMainServerSIP& s) {
        return s.AddLine(5, transport, "Line", "alice", "alice", "secret", c.peer, c.peer, sippPort);
    }));
    React([&](const std::string& e) {
        if (e.rfind("DialCallConnected ", 0) == 0)
            Op([&](CMainServerSIP& s) { return s.CloseCall(CallIdOf(e)); });
    });
    const std::uint32_t id = Op([](CMainServerSIP& s) {
        return s.DialCallLine(5, "Agent", "agent", "Line", "alice", "alice", "bob", "32", 0);
    });
    ASSERT_NE(CMainServerSIP::kNoCall, id) << Op([](CMainServerSIP& s) { return s.GetQuorErrorCode(); });
    // sipp's regular expressions: the Via of the INVITE, ACK and BYE, the Contact of the INVITE.
    EXPECT_EQ(0, WaitUas()) << UasLogs();
    ASSERT_TRUE(m_target.WaitForEvents("CallClosed " + std::to_string(id), 1));
    EXPECT_TRUE(capture.Stop()) << capture.Log();

    // What the send path wrote, as the diagnostics saw it.
    const std::string sentBy = std::string(Tcp() ? "SIP/2.0/TCP " : "SIP/2.0/UDP ") + c.advertised + ":" +
                               std::to_string(listenPort) + ";";
    for (const char* method : {"INVITE ", "ACK ", "BYE "}) {
        const auto requests = SentStarting(method);
        ASSERT_FALSE(requests.empty()) << method;
        for (const auto& r : requests)
            EXPECT_EQ(0u, Header(r, "Via").rfind(sentBy, 0)) << r;
    }
    const std::string invite = SentStarting("INVITE ")[0];
    EXPECT_NE(std::string::npos,
              Header(invite, "Contact").find(std::string("@") + c.advertised + ":" + std::to_string(listenPort)))
        << invite;

    // What left our side of the link: every request's sent-by, every Contact's host.
    const quortest::ShellResult read = quortest::RunShell(
        std::string(quortest::kTshark) + " -r " + capture.File().string() + " -n -d " + c.transport +
        ".port==" + std::to_string(sippPort) + ",sip -Y 'sip.Method && ip.src==" + kOurAddr +
        "' -T fields -E separator=/t -e sip.Method -e sip.Via.sent-by.address -e sip.contact.host 2> " +
        (m_dir.Path() / "tshark-read.log").string());
    ASSERT_EQ(0, read.status) << quortest::ReadText(m_dir.Path() / "tshark-read.log");
    std::set<std::string> methods;
    for (const std::string& line : Lines(read.output)) {
        std::vector<std::string> f;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');)
            f.push_back(cell);
        ASSERT_GE(f.size(), 2u) << line;
        methods.insert(f[0]);
        EXPECT_EQ(c.advertised, f[1]) << line;
        if (f.size() > 2 && !f[2].empty()) {
            EXPECT_EQ(c.advertised, f[2]) << line;
        }
        if (f[0] == "INVITE") {
            EXPECT_TRUE(f.size() > 2 && f[2] == c.advertised) << "the INVITE's Contact: " << line;
        }
    }
    EXPECT_EQ((std::set<std::string>{"ACK", "BYE", "INVITE"}), methods) << read.output;
    CheckWithTshark();
}

INSTANTIATE_TEST_SUITE_P(Routes, RouteInNamespace, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RouteCase>& info) { return info.param.name; });

}  // namespace

// The outer run leaves the inner tests out; the run inside our namespace
// runs only them.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    std::string filter = GTEST_FLAG_GET(filter);
    if (FarNetns())
        filter = kInnerTests;
    else
        filter += std::string(filter.find('-') == std::string::npos ? "-" : ":") + kInnerTests;
    GTEST_FLAG_SET(filter, filter);
    return RUN_ALL_TESTS();
}
