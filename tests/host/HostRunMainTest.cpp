// scripts/run-main.sh with arguments, as a new user runs it after the
// build, on a HOME and a data folder nobody has used yet: it registers the
// component for the user once, starts the server, and a SIGTERM stops it.
// The build is the test's own (QUOR_PREBUILT), so nothing is built here.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/PeerProcess.h"
#include "tests/support/PeerTools.h"
#include "tests/support/SippTools.h"

using namespace quortest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr const char* kRegistered = "run-main.sh: registered ";

class HostRunMain : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.Create("quor-run-main"));
        fs::create_directories(dir.Path() / "home");
        ::setenv("HOME", (dir.Path() / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir.Path() / "data").c_str(), 1);
        ::setenv("QUOR_PREBUILT", QUOR_BUILD_DIR, 1);
        ::unsetenv("DISPLAY");
        // As for Project's own tests under the sanitizer build: a block Qt's
        // core library keeps for itself is not our leak.
        const auto suppressions = dir.Path() / "lsan.supp";
        std::ofstream(suppressions) << "leak:libQt6Core.so\n";
        ::setenv("LSAN_OPTIONS", ("suppressions=" + suppressions.string() + ":print_suppressions=0").c_str(), 1);
        settings = (dir.Path() / "host.conf").string();
        std::ofstream(settings) << "ai_key = sk-run-main-test\nuser.alice = pw-of-alice\n";
        fs::permissions(settings, fs::perms::owner_read | fs::perms::owner_write);
    }
    void TearDown() override
    {
        if (HasFailure())
            std::cout << "--- run-main.sh\n" << script.Log();
    }
    bool Start(const std::string& log)
    {
        return script.Start({"/bin/bash", QUOR_SOURCE_DIR "/scripts/run-main.sh", "--port",
                             std::to_string(FreeLoopbackPort(false)), settings},
                            dir.Path() / log);
    }
    // The values file of the class's server key in the user's store.
    fs::path ServerValues() const
    {
        const fs::path clsid = dir.Path() / "data" / "quor-com" / "classes" / "CLSID";
        std::error_code ec;
        for (const auto& key : fs::directory_iterator(clsid, ec))
            for (const auto& f : fs::directory_iterator(key.path() / "InprocServer32", ec))
                return f.path();
        return {};
    }

    TempDir dir;
    PeerProcess script;
    std::string settings;
};

TEST_F(HostRunMain, RegistersOnceRunsTheServerAndStopsOnSigterm)
{
    ASSERT_TRUE(Start("first.log"));
    ASSERT_TRUE(script.WaitForLog("Server is running successfully.", 60s));
    std::string log = script.Log();
    const std::size_t line = log.find(kRegistered);
    ASSERT_NE(line, std::string::npos) << log;
    EXPECT_EQ(log.find(kRegistered, line + 1), std::string::npos) << "one line, once: " << log;
    EXPECT_NE(log.find("for the current user", line), std::string::npos) << log;
    EXPECT_EQ(script.Terminate(30s), 0);
    const fs::path values = ServerValues();
    ASSERT_FALSE(values.empty()) << "no registration in the user's store";
    const auto written = fs::last_write_time(values);
    const std::vector<std::uint8_t> bytes = ReadFile(values);

    // The second run finds the registration and leaves it alone.
    ASSERT_TRUE(Start("second.log"));
    ASSERT_TRUE(script.WaitForLog("Server is running successfully.", 60s));
    log = script.Log();
    EXPECT_EQ(log.find(kRegistered), std::string::npos) << log;
    EXPECT_EQ(script.Terminate(30s), 0);
    EXPECT_EQ(fs::last_write_time(values), written);
    EXPECT_EQ(ReadFile(values), bytes);
}

TEST_F(HostRunMain, AFailedRegistrationStopsTheScriptWithItsReason)
{
    // The user's data folder is a file: the store cannot be made under it.
    WriteFile(dir.Path() / "data", "x", 1);
    ASSERT_TRUE(Start("failed.log"));
    EXPECT_EQ(script.Wait(60s), 1);
    const std::string log = script.Log();
    EXPECT_NE(log.find("run-main.sh: registering "), std::string::npos) << log;
    EXPECT_NE(log.find("quor_com_register: "), std::string::npos) << "the tool's reason: " << log;
    // A reason the user can act on: the store's folder, not a bare code.
    const std::string root = (dir.Path() / "data" / "quor-com" / "classes").string();
    EXPECT_NE(log.find("the registration store " + root + " cannot be written"), std::string::npos) << log;
    EXPECT_EQ(log.find("Server is"), std::string::npos) << "Project must not start: " << log;
}

}  // namespace
