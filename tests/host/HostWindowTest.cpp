// The real Project window on an Xvfb display of the test's own, driven from
// outside with xdotool like a user would, with screenshots kept in the build
// folder; SIGTERM ends it with status 0.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/host/XvfbDisplay.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/PeerTools.h"

using namespace quortest;

namespace {

std::string Shell(const std::string& command)
{
    const ShellResult r = RunShell(command + " 2>&1");
    return r.status == 0 ? r.output : std::string();
}

class HostWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/xdotool", "/usr/bin/import"})
            QUOR_REQUIRE_PEER_TOOL(ToolInstalled(tool), tool);
        ASSERT_TRUE(dir.Create("quor-host-window"));
        display = xvfb.Start(dir.Path());
        ASSERT_FALSE(display.empty()) << xvfb.Log();
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("XDG_DATA_HOME", (dir.Path() / "data").c_str(), 1);
    }
    void TearDown() override
    {
        if (HasFailure())
            std::cout << "--- Project's output\n" << project.Log() << "--- Xvfb\n" << xvfb.Log();
    }
    // xdotool with the display set; its output.
    std::string Xdo(const std::string& args) { return Shell("timeout 30 xdotool " + args); }
    void Screenshot(const char* name)
    {
        const std::filesystem::path kept = std::filesystem::path(QUOR_SHOT_DIR) / name;
        EXPECT_EQ(RunShell("import -window root " + kept.string() + " 2>&1").status, 0);
        EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
        std::cout << "screenshot: " << kept.string() << "\n";
    }

    TempDir dir;
    CXvfbDisplay xvfb;
    std::string display;
    PeerProcess project;
};

TEST_F(HostWindow, DrivenWithXdotool)
{
    ASSERT_TRUE(project.Start({QUOR_PROJECT}, dir.Path() / "project.log"));
    const std::string id = Xdo("search --sync --onlyvisible --name 'QuorServerLumo'");
    ASSERT_FALSE(id.empty()) << project.Log();
    const std::string window = id.substr(0, id.find('\n'));
    const std::string geometry = Xdo("getwindowgeometry --shell " + window);
    EXPECT_NE(geometry.find("WIDTH=923\n"), std::string::npos) << geometry;
    EXPECT_NE(geometry.find("HEIGHT=475\n"), std::string::npos) << geometry;
    // Centred on the 1280 x 1024 screen (no window manager, so no frame).
    EXPECT_NE(geometry.find("X=178\n"), std::string::npos) << geometry;
    EXPECT_NE(geometry.find("Y=274\n"), std::string::npos) << geometry;

    // A port of the test's own, typed into the field, then Start.
    Xdo("mousemove --window " + window + " 190 54 click --repeat 3 1");
    Xdo("key --clearmodifiers ctrl+a");
    Xdo("type --delay 20 18062");
    Xdo("mousemove --window " + window + " 152 142 click 1");
    ASSERT_TRUE(project.WaitForLog("Server is not running [Failed]", std::chrono::seconds(30))) << project.Log();
    const std::string log = project.Log();
    EXPECT_NE(log.find("OnQuorErrorLog(, Unable to load QuorServerLumo.so COM component.)"), std::string::npos);
    Screenshot("host_window_start.png");

    // Clear empties the list: a second failed start shows its lines again.
    Xdo("mousemove --window " + window + " 770 440 click 1");
    Screenshot("host_window_cleared.png");

    // A port that is no number: the conversion error, nothing started.
    Xdo("mousemove --window " + window + " 190 54 click --repeat 3 1");
    Xdo("key --clearmodifiers ctrl+a");
    Xdo("type --delay 20 abc");
    Xdo("mousemove --window " + window + " 152 142 click 1");
    const std::string box = Xdo("search --sync --onlyvisible --name 'Conversion error'");
    EXPECT_FALSE(box.empty()) << project.Log();
    Screenshot("host_window_bad_port.png");

    EXPECT_EQ(project.Terminate(std::chrono::seconds(30)), 0) << project.Log();
}

TEST_F(HostWindow, SigtermExitsZero)
{
    ASSERT_TRUE(project.Start({QUOR_PROJECT}, dir.Path() / "project.log"));
    ASSERT_FALSE(Xdo("search --sync --onlyvisible --name 'QuorServerLumo'").empty()) << project.Log();
    EXPECT_EQ(project.Terminate(std::chrono::seconds(30)), 0) << project.Log();
}

}  // namespace
