// The AI endpoint's build settings and the process-wide override.
#include <gtest/gtest.h>

#include "net/CQuorEndpointOpenAI.h"

namespace {

// Checks which host, port and trust file Current returns: the build's settings by default, or an
// override once SetOverride has accepted one. The override is shared by the whole process, so the
// fixture clears it after each test, even one that stopped at a failed assertion.
class AiEndpoint : public ::testing::Test {
protected:
    void TearDown() override { CQuorEndpointOpenAI::ClearOverride(); }
};

TEST_F(AiEndpoint, DefaultsAreTheBuildSettings)
{
    const QuorEndpointOpenAI d = CQuorEndpointOpenAI::Defaults();
    EXPECT_EQ(d.host, QUOR_EXPECT_AI_HOST);
    EXPECT_EQ(d.port, QUOR_EXPECT_AI_PORT);
    EXPECT_EQ(d.trustFile, QUOR_EXPECT_AI_TRUST_FILE);
    // Holds only if no earlier test in the process left an override behind.
    EXPECT_FALSE(CQuorEndpointOpenAI::HasOverride());
    const QuorEndpointOpenAI c = CQuorEndpointOpenAI::Current();
    EXPECT_EQ(std::tie(c.host, c.port, c.trustFile), std::tie(d.host, d.port, d.trustFile));
}

TEST_F(AiEndpoint, OverrideReplacesAllThreeUntilCleared)
{
    ASSERT_TRUE(CQuorEndpointOpenAI::SetOverride("127.0.0.1", 8443, "/tmp/ca.pem"));
    EXPECT_TRUE(CQuorEndpointOpenAI::HasOverride());
    QuorEndpointOpenAI c = CQuorEndpointOpenAI::Current();
    EXPECT_EQ(c.host, "127.0.0.1");
    EXPECT_EQ(c.port, 8443);
    EXPECT_EQ(c.trustFile, "/tmp/ca.pem");

    // An override without a trust file means the system store, not the
    // build's trust file.
    ASSERT_TRUE(CQuorEndpointOpenAI::SetOverride("localhost", 1, nullptr));
    c = CQuorEndpointOpenAI::Current();
    // Nothing of the first override may remain: the null trust file reads back as empty, not as
    // /tmp/ca.pem.
    EXPECT_EQ(std::tie(c.host, c.port, c.trustFile), std::make_tuple("localhost", 1, ""));

    CQuorEndpointOpenAI::ClearOverride();
    EXPECT_FALSE(CQuorEndpointOpenAI::HasOverride());
    EXPECT_EQ(CQuorEndpointOpenAI::Current().host, CQuorEndpointOpenAI::Defaults().host);
}

TEST_F(AiEndpoint, RefusedOverrideChangesNothing)
{
    ASSERT_TRUE(CQuorEndpointOpenAI::SetOverride("127.0.0.1", 9000, "ca.pem"));
    // Each row has one bad value: no host, or a port outside 1 to 65535.
    struct Case {
        const char* host;
        int port;
    } cases[] = {{nullptr, 443}, {"", 443}, {"127.0.0.1", 0}, {"127.0.0.1", -1}, {"127.0.0.1", 65536}};
    for (const Case& k : cases) {
        // If a refused call stored part of its arguments before checking them, other.pem would
        // show up in the comparison below.
        EXPECT_FALSE(CQuorEndpointOpenAI::SetOverride(k.host, k.port, "other.pem")) << k.port;
        const QuorEndpointOpenAI c = CQuorEndpointOpenAI::Current();
        EXPECT_EQ(std::tie(c.host, c.port, c.trustFile), std::make_tuple("127.0.0.1", 9000, "ca.pem"));
    }
    EXPECT_TRUE(CQuorEndpointOpenAI::SetOverride("127.0.0.1", 65535, ""));
}

}  // namespace
