// Every message the serialiser wrote during this test program is handed, at
// the end of the run, to tshark's SIP dissector as one UDP datagram each: no
// message may carry a malformed or expert flag, and the Content-Length that
// the dissector reads must count the bytes behind the header block.
#include <gtest/gtest.h>

#include <unistd.h>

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

class TsharkCheck : public ::testing::Environment {
public:
    void TearDown() override
    {
        std::vector<std::string> payloads;
        for (const std::string& m : siptest::Written())
            if (m.size() <= kMaxDatagram)
                payloads.push_back(m);
        if (payloads.empty())
            return;
        if (access("/usr/bin/tshark", X_OK) != 0) {
            ADD_FAILURE() << "tshark is not installed";
            return;
        }
        char dir[] = "/tmp/sip-tshark-XXXXXX";
        if (!mkdtemp(dir)) {
            ADD_FAILURE() << "no temporary folder";
            return;
        }
        std::string pcap = std::string(dir) + "/written.pcap";
        std::string out = std::string(dir) + "/fields.txt";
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
        std::remove(out.c_str());
        std::remove(pcap.c_str());
        rmdir(dir);
        if (rc != 0) {
            ADD_FAILURE() << "tshark failed: " << rc;
            return;
        }
        if (lines.size() != payloads.size()) {
            ADD_FAILURE() << "tshark read " << lines.size() << " of " << payloads.size() << " messages";
            return;
        }
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::vector<std::string> f = Fields(lines[i]);
            const std::string& msg = payloads[i];
            if (f.size() < 6) {
                ADD_FAILURE() << "tshark line: " << lines[i];
                continue;
            }
            bool sip = !f[1].empty() || !f[2].empty();
            std::size_t head = msg.find("\r\n\r\n");
            std::size_t body = head == std::string::npos ? 0 : msg.size() - head - 4;
            EXPECT_TRUE(sip) << "not read as SIP:\n" << msg;
            EXPECT_TRUE(f[4].empty() && f[5].empty()) << "tshark flags: " << f[4] << " " << f[5] << "\n" << msg;
            EXPECT_EQ(std::to_string(body), f[3]) << msg;
        }
        std::printf("[ tshark   ] %zu serialised messages read by the SIP dissector\n", payloads.size());
    }
};

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new TsharkCheck);

} // namespace
