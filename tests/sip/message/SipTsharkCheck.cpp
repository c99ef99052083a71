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
#include "tests/support/SipTshark.h"

namespace {

constexpr std::size_t kMaxDatagram = 65000;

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
        const std::string failures = quortest::CheckSipWithTshark(payloads);
        EXPECT_EQ(failures, "");
        if (failures.empty())
            std::printf("[ tshark   ] %zu serialised messages read by the SIP dissector\n", payloads.size());
    }
};

TEST(TsharkCheck, NothingWrittenIsAFailure)
{
    EXPECT_NE(quortest::CheckSipWithTshark({}), "");
}

TEST(TsharkCheck, AMessageWithAWrongLengthIsAFailure)
{
    QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled("/usr/bin/tshark"), "/usr/bin/tshark");
    const std::string bad = "OPTIONS sip:a@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1\r\n"
                            "Call-ID: x@127.0.0.1\r\nCSeq: 1 OPTIONS\r\nFrom: <sip:b@127.0.0.1>;tag=1\r\n"
                            "To: <sip:a@127.0.0.1>\r\nMax-Forwards: 70\r\nContent-Length: 9\r\n\r\nabc";
    EXPECT_NE(quortest::CheckSipWithTshark({bad}), "");
}

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new TsharkCheck);

} // namespace
