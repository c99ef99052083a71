/*
 * Checks how settings text turns into a CQuorHostSettings, first from strings through
 * ParseHostSettings, then from real files through LoadHostSettings. Both fill a struct and, on
 * refusal, a reason text, so the tests look at the return value, the fields and the wording
 * together. The refusal cases also check that the reason never repeats a secret from the input.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "host/HostSettings.h"
#include "tests/support/PeerTools.h"

using quor::host::CQuorHostSettings;
using quor::host::LoadHostSettings;
using quor::host::ParseHostSettings;

namespace {

TEST(HostSettings, ParsesEveryKey)
{
    CQuorHostSettings s;
    std::string why;
    // The text mixes the forms a line may take: a comment, a blank line, missing or extra spaces
    // around the equals sign, and a CRLF ending whose \r must not end up in the password. Only the
    // first equals sign splits a line, so alice's password keeps its own.
    ASSERT_TRUE(ParseHostSettings("# test\n\nai_key = sk-1 2\n line_login=4711\nline_password = 0815\r\n"
                                  "line_server = 192.0.2.1\nuser.Alice = pw = with equals\nuser.bob=\n",
                                  s, why))
        << why;
    EXPECT_EQ(s.aiKey, "sk-1 2");
    EXPECT_EQ(s.lineLogin, "4711");
    EXPECT_EQ(s.linePassword, "0815");
    EXPECT_EQ(s.lineServer, "192.0.2.1");
    // The text has no line_port, so this is the default.
    EXPECT_EQ(s.linePort, 5060);
    ASSERT_NE(s.PasswordOf("ALICE"), nullptr);
    EXPECT_EQ(*s.PasswordOf("alice"), "pw = with equals");
    ASSERT_NE(s.PasswordOf("Bob"), nullptr);
    EXPECT_EQ(*s.PasswordOf("Bob"), "");
    // An unknown user gives null, while bob above has an entry with an empty password; callers
    // must keep the two apart. The shortened name alic shows that a prefix is no match.
    EXPECT_EQ(s.PasswordOf("carol"), nullptr);
    EXPECT_EQ(s.PasswordOf("alic"), nullptr);
}

TEST(HostSettings, NothingHasABuiltInValue)
{
    CQuorHostSettings s;
    std::string why;
    ASSERT_TRUE(ParseHostSettings("", s, why));
    EXPECT_TRUE(s.aiKey.empty());
    EXPECT_TRUE(s.lineServer.empty());
    EXPECT_TRUE(s.lineLogin.empty());
    EXPECT_TRUE(s.users.empty());
}

TEST(HostSettings, RefusesBadLinesWithoutShowingValues)
{
    struct Case {
        const char* text;
        const char* why;
    };
    // Duplicates are found without regard to case, and 65536 is one past the highest port.
    const Case cases[] = {
        {"ai_key = a\nsecret-without-equals\n", "line 2: not of the form key = value"},
        {"sk-secret = x\n", "line 1: unknown key"},
        {"line_port = 0\n", "line 1: line_port must be a number from 1 to 65535"},
        {"line_port = 65536\n", "line 1: line_port must be"},
        {"line_port = 50x\n", "line 1: line_port must be"},
        {"ai_key = a\nAI_KEY = b\n", "line 2: \"AI_KEY\" is given twice"},
        {"user.a = 1\nuser.A = 2\n", "line 2: \"user.A\" is given twice"},
        {"user. = 1\n", "line 1: unknown key"},
    };
    for (const Case& c : cases) {
        CQuorHostSettings s;
        s.aiKey = "kept";
        std::string why;
        EXPECT_FALSE(ParseHostSettings(c.text, s, why)) << c.text;
        // rfind from position 0 matches only at the start, so an entry may give just the beginning
        // of the message.
        EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
        EXPECT_EQ(why.find("secret"), std::string::npos) << why;
        EXPECT_EQ(s.aiKey, "kept");
    }
}

TEST(HostSettings, FileMustBeItsOwnersOnly)
{
    quortest::TempDir dir;
    ASSERT_TRUE(dir.Create("quor-host-settings"));
    const std::string path = (dir.Path() / "host.conf").string();
    std::ofstream(path) << "ai_key = sk-file\nline_port = 5070\n";
    CQuorHostSettings s;
    std::string why;
    // Each mode opens the file to group or others for reading or writing; one such bit is enough
    // for a refusal.
    for (const char* mode : {"644", "640", "604", "620", "602"}) {
        ASSERT_EQ(std::system(("chmod " + std::string(mode) + " " + path).c_str()), 0);
        EXPECT_FALSE(LoadHostSettings(path, s, why)) << mode;
        EXPECT_NE(why.find("other users"), std::string::npos) << why;
        EXPECT_EQ(why.find("sk-file"), std::string::npos);
    }
    ASSERT_EQ(std::system(("chmod 600 " + path).c_str()), 0);
    ASSERT_TRUE(LoadHostSettings(path, s, why)) << why;
    EXPECT_EQ(s.aiKey, "sk-file");
    EXPECT_EQ(s.linePort, 5070);
    EXPECT_FALSE(LoadHostSettings((dir.Path() / "missing.conf").string(), s, why));
    EXPECT_NE(why.find("cannot be opened"), std::string::npos);
    EXPECT_FALSE(LoadHostSettings(dir.Path().string(), s, why));
    EXPECT_NE(why.find("not a regular file"), std::string::npos);
}

}  // namespace
