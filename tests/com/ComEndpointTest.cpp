/*
 * Checks how ApplyEndpointSetting turns the endpoint registered for the class into the override
 * that CQuorEndpointOpenAI::Current() returns. The tests write host, port and trust file to a
 * temporary store, apply them and read the result back. A setting that cannot be used must return
 * false with a message and leave the defaults in force. The override is static state that outlasts
 * a test, so TearDown clears it.
 */
#include <gtest/gtest.h>

#include <string>

#include "com/CQuorServerLumoModule.h"
#include "com/ServerLibLumoSettings.h"
#include "com/ServerLibLumoTable.h"
#include "net/CQuorEndpointOpenAI.h"
#include "platform/com/ComRegistry.h"
#include "tests/com/EndpointStoreSupport.h"
#include "tests/platform/com/ComTestSupport.h"

using namespace quor::com;

namespace {

std::string ClassKey()
{
    return lumotest::LumoClassKey();
}

class ComEndpointTest : public ::testing::Test {
protected:
    void TearDown() override { CQuorEndpointOpenAI::ClearOverride(); }
    // A failed ASSERT here leaves only this helper; the calling test runs on.
    void Write(StoreScope scope, const char* host, std::uint32_t port, const char* trust)
    {
        ASSERT_TRUE(lumotest::WriteEndpointSetting(scope, host, port, trust));
    }
    CTempStore m_store;
};

TEST_F(ComEndpointTest, TheRegisteredValuesReachTheEngine)
{
    // The two scopes differ in every value, so a mix of both would show.
    Write(StoreScope::Machine, "machine.example", 443, "");
    Write(StoreScope::User, "127.0.0.1", 18443, "/tmp/stand-in-ca.pem");
    std::string problem;
    ASSERT_TRUE(ApplyEndpointSetting(problem)) << problem;
    const QuorEndpointOpenAI e = CQuorEndpointOpenAI::Current();
    EXPECT_EQ(e.host, "127.0.0.1");             // the user's registration first
    EXPECT_EQ(e.port, 18443);
    EXPECT_EQ(e.trustFile, "/tmp/stand-in-ca.pem");
}

TEST_F(ComEndpointTest, UnreadableValuesFallBackToTheBuildSettingsAndSaySo)
{
    struct Case {
        const char* name;
        const char* host;
        std::uint32_t port;
        const char* trust;
        bool write;
    };
    // 65536 is one above the largest 16-bit port number.
    const Case cases[] = {
        {"not_registered", nullptr, 0, nullptr, false},
        {"no_host", nullptr, 443, "", true},
        {"no_trust_value", "h.example", 443, nullptr, true},
        {"port_zero", "h.example", 0, "", true},
        {"port_too_large", "h.example", 65536, "", true},
        {"empty_host", "", 443, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreDeleteTree(StoreScope::Machine, ClassKey());
        if (c.write)
            Write(StoreScope::Machine, c.host, c.port, c.trust);
        // Plants an older override, so the checks below prove that a failed apply removes it and
        // does not merely skip setting one.
        ASSERT_TRUE(CQuorEndpointOpenAI::SetOverride("stale.example", 1, ""));
        std::string problem;
        EXPECT_FALSE(ApplyEndpointSetting(problem));
        EXPECT_NE(problem.find("using the build settings"), std::string::npos) << problem;
        EXPECT_FALSE(CQuorEndpointOpenAI::HasOverride());
        EXPECT_EQ(CQuorEndpointOpenAI::Current().host, CQuorEndpointOpenAI::Defaults().host);
    }
}

}  // namespace
