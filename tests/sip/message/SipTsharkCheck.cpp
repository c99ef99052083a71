// Every message the serialiser wrote during this test program is handed, at
// the end of the run, to tshark's SIP dissector as one UDP datagram each: no
// message may carry a malformed or expert flag, and the Content-Length that
// the dissector reads must count the bytes behind the header block.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sip/message/SipTestUtil.h"
#include "tests/support/PeerTools.h"

namespace {

constexpr std::size_t kMaxDatagram = 65000;

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t bar = line.find('|', start);
        out.push_back(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos)
            return out;
        start = bar + 1;
    }
}

// Hands the messages to tshark's SIP dissector; the failures found, one per
// line, or empty when every message is well-formed. No message at all is a
// failure: a check that saw nothing has checked nothing.
std::string CheckWithTshark(const std::vector<std::string>& payloads)
{
    if (payloads.empty())
        return "no serialised message was written, so tshark checked nothing";
    quortest::TempDir dir;
    if (!dir.Create("sip-tshark"))
        return "no temporary folder";
    const std::string pcap = (dir.Path() / "written.pcap").string();
    const std::string out = (dir.Path() / "fields.txt").string();
    {
        std::ofstream f(pcap, std::ios::binary);
        f << quortest::PcapOfUdp(payloads, 5060);
    }
    std::string cmd = "/usr/bin/tshark -r " + pcap +
                      " -d udp.port==5060,sip -T fields -E separator='|' -e frame.number -e sip.Method"
                      " -e sip.Status-Code -e sip.Content-Length -e _ws.expert -e _ws.malformed > " + out +
                      " 2>/dev/null";
    int rc = std::system(cmd.c_str());
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> lines = Lines(text.str());
    if (rc != 0)
        return "tshark failed: " + std::to_string(rc);
    if (lines.size() != payloads.size())
        return "tshark read " + std::to_string(lines.size()) + " of " + std::to_string(payloads.size()) +
               " messages";
    std::string failures;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::vector<std::string> f = Fields(lines[i]);
        const std::string& msg = payloads[i];
        if (f.size() < 6) {
            failures += "tshark line: " + lines[i] + "\n";
            continue;
        }
        const bool sip = !f[1].empty() || !f[2].empty();
        std::size_t head = msg.find("\r\n\r\n");
        std::size_t body = head == std::string::npos ? 0 : msg.size() - head - 4;
        if (!sip)
            failures += "not read as SIP:\n" + msg + "\n";
        if (!f[4].empty() || !f[5].empty())
            failures += "tshark flags: " + f[4] + " " + f[5] + "\n" + msg + "\n";
        if (std::to_string(body) != f[3])
            failures += "Content-Length " + f[3] + " for a body of " + std::to_string(body) + ":\n" + msg + "\n";
    }
    return failures;
}

class TsharkCheck : public ::testing::Environment {
public:
    void TearDown() override
    {
        std::vector<std::string> payloads;
        // The dissector reads a header line as a C string, so a message with
        // a NUL (a legal quoted pair in a display name) is not its to judge.
        for (const std::string& m : siptest::Written())
            if (m.size() <= kMaxDatagram && m.find('\0') == std::string::npos)
                payloads.push_back(m);
        // A filtered run may well serialise nothing; a whole run always does.
        if (payloads.empty() && ::testing::GTEST_FLAG(filter) != "*")
            return;
        if (!quortest::ToolInstalled("/usr/bin/tshark")) {
            if (quortest::InCI())
                ADD_FAILURE() << "/usr/bin/tshark is not installed; CI runs every peer test";
            else
                std::printf("[ tshark   ] not installed: the written messages were not checked\n");
            return;
        }
        const std::string failures = CheckWithTshark(payloads);
        EXPECT_EQ(failures, "");
        if (failures.empty())
            std::printf("[ tshark   ] %zu serialised messages read by the SIP dissector\n", payloads.size());
    }
};

TEST(TsharkCheck, NothingWrittenIsAFailure)
{
    EXPECT_NE(CheckWithTshark({}), "");
}

TEST(TsharkCheck, AMessageWithAWrongLengthIsAFailure)
{
    QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled("/usr/bin/tshark"), "/usr/bin/tshark");
    const std::string bad = "OPTIONS sip:a@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1\r\n"
                            "Call-ID: x@127.0.0.1\r\nCSeq: 1 OPTIONS\r\nFrom: <sip:b@127.0.0.1>;tag=1\r\n"
                            "To: <sip:a@127.0.0.1>\r\nMax-Forwards: 70\r\nContent-Length: 9\r\n\r\nabc";
    EXPECT_NE(CheckWithTshark({bad}), "");
}

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new TsharkCheck);

} // namespace
