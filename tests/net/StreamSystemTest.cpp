// The transport against the system itself: the local address choice inside a
// network namespace with interfaces of its own, the connect time limit
// against an address that drops every packet, and a bind as a user who may
// not bind a privileged port. Each test makes and removes its own namespace;
// no packet leaves the machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/support/PeerTools.h"

namespace {

// What the probe printed, "key value" per line (the first word is the key).
std::map<std::string, std::string> Findings(const std::string& output)
{
    std::map<std::string, std::string> out;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        const std::string line = output.substr(start, end - start);
        const std::size_t space = line.find(' ');
        if (space != std::string::npos) {
            const std::string key = line.substr(0, space);
            out[key] += (out.count(key) && !out[key].empty() ? "\n" : "") + line.substr(space + 1);
        }
        start = end + 1;
    }
    return out;
}

bool CanRunAsRoot(std::string& why)
{
    const quortest::ShellResult id = quortest::RunShell("id -u 2>/dev/null");
    if (id.status != 0 || id.output != "0\n") {
        why = "needs root";
        return false;
    }
    if (quortest::RunShell("command -v ip >/dev/null 2>&1").status != 0) {
        why = "needs iproute2 (ip)";
        return false;
    }
    return true;
}

#define REQUIRE_SYSTEM(ok, why)                                                                                  \
    do {                                                                                                         \
        if (!(ok)) {                                                                                             \
            if (std::getenv("CI"))                                                                               \
                FAIL() << why;                                                                                   \
            GTEST_SKIP() << why;                                                                                 \
        }                                                                                                        \
    } while (0)

// A network namespace of the test's own, removed whatever happens.
class Namespace {
public:
    Namespace()
    {
        std::random_device rd;
        m_name = "quor-t" + std::to_string(rd() % 1000000);
    }
    ~Namespace()
    {
        if (m_made)
            quortest::RunShell("ip netns del " + m_name + " 2>&1");
    }
    bool Make(std::string& log)
    {
        const quortest::ShellResult r = quortest::RunShell("ip netns add " + m_name + " 2>&1 && ip -n " + m_name +
                                                           " link set lo up 2>&1");
        m_made = r.status == 0 || quortest::RunShell("ip netns list | grep -qw " + m_name).status == 0;
        log += r.output;
        return r.status == 0;
    }
    // Runs one ip command inside (the arguments after "ip -n NS").
    bool Ip(const std::string& args, std::string& log)
    {
        const quortest::ShellResult r = quortest::RunShell("ip -n " + m_name + " " + args + " 2>&1");
        log += "ip " + args + ": " + r.output;
        return r.status == 0;
    }
    // An interface that only holds addresses: a dummy where the kernel has
    // them, else a bridge without ports, which behaves alike here.
    bool AddQuietLink(const std::string& name, std::string& log)
    {
        if (!Ip("link add " + name + " type dummy", log) && !Ip("link add " + name + " type bridge", log))
            return false;
        return Ip("link set " + name + " up", log);
    }
    quortest::ShellResult Exec(const std::string& command)
    {
        return quortest::RunShell("ip netns exec " + m_name + " " + command + " 2>&1");
    }

private:
    std::string m_name;
    bool m_made = false;
};

// Every test here needs root and iproute2; those that build a network get a
// namespace of their own, made when the test asks for it.
class StreamSystem : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        REQUIRE_SYSTEM(CanRunAsRoot(why), why);
    }
    // The stream probe with its arguments, run inside the namespace.
    quortest::ShellResult Probe(const std::string& args)
    {
        return ns.Exec(std::string(QUOR_STREAM_PROBE) + " " + args);
    }

    Namespace ns;
    std::string log;   // what the namespace commands said
};

TEST_F(StreamSystem, LocalAddressChoiceInANamespace)
{
    ASSERT_TRUE(ns.Make(log)) << log;
    ASSERT_TRUE(ns.AddQuietLink("q1", log) && ns.Ip("addr add 10.1.2.3/24 dev q1", log)) << log;
    ASSERT_TRUE(ns.AddQuietLink("q2", log) && ns.Ip("addr add 203.0.113.7/24 dev q2", log)
                && ns.Ip("addr add 203.0.113.8/24 dev q2", log))
        << log;
    ASSERT_TRUE(ns.AddQuietLink("q3", log) && ns.Ip("route add 198.51.100.0/24 dev q3", log)) << log;
    const quortest::ShellResult r = Probe("local-addr 10.1.2.50 203.0.113.50 198.51.100.9 8.8.8.8 127.0.0.1");
    ASSERT_EQ(r.status, 0) << r.output;
    const auto found = Findings(r.output);
    ASSERT_TRUE(found.count("choose")) << r.output;
    EXPECT_EQ(found.at("choose"), "203.0.113.7") << r.output;
    const std::string expected = "10.1.2.50 10.1.2.3\n"
                                 "203.0.113.50 203.0.113.7,203.0.113.8\n"
                                 "198.51.100.9 127.0.0.1\n"      // an interface without IPv4 address
                                 "8.8.8.8 203.0.113.7\n"         // no route at all
                                 "127.0.0.1 127.0.0.1";
    EXPECT_EQ(found.count("dest") ? found.at("dest") : "", expected) << r.output << log;
}

// The SIP facade's listeners on 0.0.0.0 advertise, towards each
// destination, the address of the interface that routes there.
TEST_F(StreamSystem, SipListenAddressOnAnyAddressInANamespace)
{
    ASSERT_TRUE(ns.Make(log)) << log;
    ASSERT_TRUE(ns.AddQuietLink("q1", log) && ns.Ip("addr add 10.1.2.3/24 dev q1", log)) << log;
    ASSERT_TRUE(ns.AddQuietLink("q2", log) && ns.Ip("addr add 203.0.113.7/24 dev q2", log)) << log;
    const quortest::ShellResult r = Probe("listen-addr 10.1.2.50 203.0.113.50 8.8.8.8 no-such-host.invalid");
    ASSERT_EQ(r.status, 0) << r.output;
    const auto found = Findings(r.output);
    EXPECT_EQ(found.count("open") ? found.at("open") : "", "udp=1 tcp=1") << r.output;
    // The bound port comes along; a name is not looked up and gets the
    // address chosen without a route, as an unrouted address does.
    const std::string expected = "10.1.2.50 10.1.2.3 1\n"
                                 "203.0.113.50 203.0.113.7 1\n"
                                 "8.8.8.8 203.0.113.7 1\n"
                                 "no-such-host.invalid 203.0.113.7 1";
    EXPECT_EQ(found.count("udp") ? found.at("udp") : "", expected) << r.output << log;
    EXPECT_EQ(found.count("tcp") ? found.at("tcp") : "", expected) << r.output << log;
}

TEST_F(StreamSystem, ConnectToAnAddressThatDropsEverythingTimesOut)
{
    ASSERT_TRUE(ns.Make(log)) << log;
    // Everything towards 203.0.113.0/24 goes to a bridge without ports, past
    // a neighbour that never answers: the SYNs vanish without a word back.
    ASSERT_TRUE(ns.Ip("link add q0 type bridge", log) && ns.Ip("link set q0 up", log)
                && ns.Ip("addr add 198.51.100.2/24 dev q0", log)
                && ns.Ip("neigh add 198.51.100.1 lladdr 02:00:00:00:00:01 dev q0 nud permanent", log)
                && ns.Ip("route add 203.0.113.0/24 via 198.51.100.1 dev q0 onlink", log))
        << log;
    const quortest::ShellResult r = Probe("connect-timeout 203.0.113.9 5060 2000");
    ASSERT_EQ(r.status, 0) << r.output;
    const auto found = Findings(r.output);
    const std::map<std::string, std::string> expected = {
        {"captured", "1"},          {"pending-while-connecting", "1"}, {"connect-failed", "1"},
        {"send-node-closed", "1"},  {"pending-after-failure", "0"},    {"connected", "0"},
    };
    for (const auto& [key, value] : expected) {
        SCOPED_TRACE(key);
        EXPECT_EQ(found.count(key) ? found.at(key) : "(missing)", value) << r.output;
    }
}

TEST_F(StreamSystem, PrivilegedPortRefusedToAnUnprivilegedUserIsReported)
{
    REQUIRE_SYSTEM(quortest::RunShell("command -v setpriv >/dev/null 2>&1").status == 0, "needs setpriv");
    quortest::TempDir dir;
    ASSERT_TRUE(dir.Create("quor-eacces"));
    const std::string probe = (dir.Path() / "probe").string();
    ASSERT_EQ(quortest::RunShell("chmod 755 " + dir.Path().string() + " && cp " + QUOR_STREAM_PROBE + " " + probe +
                                 " && chmod 755 " + probe)
                  .status,
              0);
    const quortest::ShellResult r =
        quortest::RunShell("setpriv --reuid=65534 --regid=65534 --clear-groups " + probe + " bind-privileged 81 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
    const auto found = Findings(r.output);
    // "stream" holds the open line and the count line, in that order.
    EXPECT_EQ(found.count("stream") ? found.at("stream") : "", "ok=0 last=265\nreports=1") << r.output;
    EXPECT_EQ(found.count("media") ? found.at("media") : "", "ok=0 last=265\nreports=1") << r.output;
    EXPECT_EQ(found.count("webrtc") ? found.at("webrtc") : "", "ok=0 own=301 last=265\nreports=1") << r.output;
    ASSERT_TRUE(found.count("report")) << r.output;
    EXPECT_NE(found.at("report").find("QuorError: Unable to bind socket addr or IP [265]"), std::string::npos)
        << r.output;
    EXPECT_NE(found.at("report").find("Addr: 127.0.0.1:81"), std::string::npos) << r.output;
}

}  // namespace
