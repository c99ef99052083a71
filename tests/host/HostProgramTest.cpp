// The Project program itself, without a display: its options, its settings
// file check, the headless mode without the component, and --demo.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/PeerProcess.h"
#include "tests/support/PeerTools.h"

using namespace quortest;

namespace {

class HostProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.Create("quor-host-program"));
        // An empty user store of its own; DISPLAY unset: no window.
        ::setenv("XDG_DATA_HOME", (dir.Path() / "data").c_str(), 1);
        ::unsetenv("DISPLAY");
        // Under the sanitizer build Project's exit sometimes finds one block
        // that Qt's core library keeps for itself (allocated inside it, never
        // ours to free); the check of our own leaks stays on.
        const auto suppressions = dir.Path() / "lsan.supp";
        std::ofstream(suppressions) << "leak:libQt6Core.so\n";
        ::setenv("LSAN_OPTIONS", ("suppressions=" + suppressions.string() + ":print_suppressions=0").c_str(), 1);
    }
    // Runs Project to its end; its exit status, its output in out.
    int Run(const std::vector<std::string>& args, std::string& out)
    {
        std::vector<std::string> argv{QUOR_PROJECT};
        argv.insert(argv.end(), args.begin(), args.end());
        PeerProcess p;
        const auto log = dir.Path() / ("run" + std::to_string(++runs) + ".log");
        EXPECT_TRUE(p.Start(argv, log));
        const int status = p.Wait(std::chrono::seconds(60));
        out = p.Log();
        return status;
    }
    std::string Settings(const std::string& text, const char* mode)
    {
        const std::string path = (dir.Path() / "host.conf").string();
        std::ofstream(path) << text;
        EXPECT_EQ(std::system(("chmod " + std::string(mode) + " " + path).c_str()), 0);
        return path;
    }

    TempDir dir;
    int runs = 0;
};

TEST_F(HostProgram, HeadlessWithoutTheComponentLogsTheFourLinesAndFails)
{
    std::string out;
    const std::string settings = Settings("ai_key = sk-never-shown\nuser.alice = pw-never-shown\n", "600");
    EXPECT_EQ(Run({"--headless", "--port", "18061", settings}, out), 1);
    EXPECT_NE(out.find("OnQuorErrorLog(, Unable to load QuorServerLumo.so COM component.)\n"
                       "OnQuorErrorLog(, Please run the registration as root, or add --user to register it for "
                       "yourself only.)\n"
                       "OnQuorErrorLog(, Register the COM using quor_com_register and try again.)\n"
                       "OnQuorErrorLog(, e.g. quor_com_register /path/to/QuorServerLumo.so)\n"
                       "Server is not running [Failed]\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("never-shown"), std::string::npos) << out;
}

// The whole road of one AI call on a fresh machine: the component registered
// into the test's own store, the stand-in AI service, one sipp call answered
// by the agent and hung up by sipp.
TEST_F(HostProgram, DemoRunsOneWholeAiCall)
{
    std::string out;
    EXPECT_EQ(Run({"--demo", "--headless"}, out), 0) << out;
    const char* const inOrder[] = {
        "Server is running successfully.",
        "OnCallSessionConnected()",
        "OnCallSessionHangup()",
        "demo call completed",
    };
    std::size_t at = 0;
    for (const char* line : inOrder) {
        const std::size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << out;
        at = found;
    }
    EXPECT_NE(out.find("OnQuorAudioOutputTranscriptOpenAI("), std::string::npos) << out;
    EXPECT_EQ(out.find("Server is not running"), std::string::npos) << out;
}

TEST_F(HostProgram, SettingsOthersCanReadAreRefused)
{
    std::string out;
    const std::string settings = Settings("ai_key = sk-never-shown\n", "644");
    EXPECT_EQ(Run({"--headless", settings}, out), 2);
    EXPECT_NE(out.find("can be read or written by other users"), std::string::npos) << out;
    EXPECT_EQ(out.find("never-shown"), std::string::npos) << out;
    EXPECT_EQ(out.find("Server"), std::string::npos) << out;
}

TEST_F(HostProgram, BadUsage)
{
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{"--port", "x", "--headless"}, "--port takes a number"},
        {{"--port", "70000", "--headless"}, "--port takes a number"},
        {{"--frobnicate"}, "unknown option --frobnicate"},
        {{"a.conf", "b.conf"}, "only one settings file"},
        {{}, "no display: use --headless"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(Run(c.args, out), 2) << c.says;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }
}

}  // namespace
