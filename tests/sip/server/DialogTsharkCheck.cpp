// Every message the dialog tests sent is handed, at the end of the run, to
// tshark's SIP dissector: none may carry a malformed or expert flag.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/PeerTools.h"
#include "tests/support/SipTshark.h"

namespace dialogtest {
std::vector<std::string>& Written();
}

namespace {

using dialogtest::Written;

class TsharkCheck : public ::testing::Environment {
public:
    void TearDown() override
    {
        if (Written().empty() && ::testing::GTEST_FLAG(filter) != "*")
            return;
        if (!quortest::ToolInstalled("/usr/bin/tshark")) {
            if (quortest::InCI())
                ADD_FAILURE() << "/usr/bin/tshark is not installed; CI runs every peer test";
            return;
        }
        const std::string failures = quortest::CheckSipWithTshark(Written());
        EXPECT_EQ(failures, "");
        if (failures.empty())
            std::printf("[ tshark   ] %zu dialog messages read by the SIP dissector\n", Written().size());
    }
};

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new TsharkCheck);

}  // namespace
