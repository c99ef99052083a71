// What the tests share that put sipp in front of the server object on its
// real transport: the scenario folder, the transports sipp is run over and
// the check of what the server sent.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sip/server/CMainServerSIP.h"
#include "tests/sip/server/ServerTestSupport.h"
#include "tests/support/PeerTools.h"
#include "tests/support/SipTshark.h"
#include "tests/support/SippTools.h"

namespace servertest {

inline std::string Scenario(const char* name)
{
    return std::string(QUOR_SOURCE_DIR) + "/tests/sip/server/scenarios/" + name;
}

struct TransportCase {
    const char* name;
    const char* sipp;                            // sipp -t
};
constexpr TransportCase kTransports[] = {{"udp", "u1"}, {"tcp", "t1"}};

// The texts the server sent, as its diagnostics reported them.
inline std::vector<std::string> SentTexts(RecordingTarget& target)
{
    std::vector<std::string> out;
    for (const auto& d : target.Diagnostics())
        if (d.sent)
            out.push_back(d.text);
    return out;
}

// tshark's SIP dissector reads every message the server sent.
inline void CheckSentWithTshark(RecordingTarget& target)
{
    if (!quortest::ToolInstalled(quortest::kTshark)) {
        QUOR_REQUIRE_PEER_TOOL(false, quortest::kTshark);
    }
    EXPECT_EQ("", quortest::CheckSipWithTshark(SentTexts(target)));
}

}  // namespace servertest
