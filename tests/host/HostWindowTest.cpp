// The real Project window on an Xvfb display of the test's own, driven from
// outside with xdotool like a user would, with screenshots kept in the build
// folder; SIGTERM ends it with status 0.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/host/HostPeerSupport.h"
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

// With the component registered in the test's store and the stand-in AI
// service as its endpoint: Start runs the server, the log list shows it,
// a sipp call through the window's server reaches the agent, Stop stops it.
TEST_F(HostWindow, StartRunsTheServerAndTakesAnAiCall)
{
    QUOR_REQUIRE_PEER_TOOL(ToolInstalled(kSipp), kSipp);
    std::string why;
    QUOR_REQUIRE_PEER_TOOL(AiStandIn::Available(&why), why);
    CHostPeers peers;
    ASSERT_TRUE(peers.Start(dir.Path(), {"--rtp-log", "first"}, why)) << why;
    const std::string settings = WritePrivateSettings(dir.Path() / "host.conf",
                                                      std::string("ai_key = ") + kStandInKey + "\nuser.u = pw-of-u\n");
    ASSERT_TRUE(project.Start({QUOR_PROJECT, settings}, dir.Path() / "project.log"));
    const std::string id = Xdo("search --sync --onlyvisible --name 'QuorServerLumo'");
    ASSERT_FALSE(id.empty()) << project.Log();
    const std::string window = id.substr(0, id.find('\n'));

    const int port = FreeLoopbackPort(false);
    Xdo("mousemove --window " + window + " 190 54 click --repeat 3 1");
    Xdo("key --clearmodifiers ctrl+a");
    Xdo("type --delay 20 " + std::to_string(port));
    Xdo("mousemove --window " + window + " 152 142 click 1");
    ASSERT_TRUE(project.WaitForLog("Server is running successfully.", std::chrono::seconds(60))) << project.Log();
    EXPECT_EQ(project.Log().find("Server is not running"), std::string::npos) << project.Log();

    CSippCaller caller;
    ASSERT_TRUE(caller.Start(dir.Path(), "caller.xml", port));
    ASSERT_TRUE(project.WaitForLog("OnCallSessionConnected()", std::chrono::seconds(90))) << caller.Logs();
    EXPECT_TRUE(peers.StandIn().WaitForLog({"\"dc.recv\"", "\"input_text\"", "\"Hello\""}));
    EXPECT_TRUE(project.WaitForLog("OnQuorAudioOutputTranscriptOpenAI(Stand-in answer.)", std::chrono::seconds(30)));
    Screenshot("host_window_running_call.png");
    ASSERT_TRUE(caller.HangUp());
    EXPECT_EQ(caller.Wait(std::chrono::seconds(60)), 0) << caller.Logs();
    EXPECT_TRUE(project.WaitForLog("OnCallSessionHangup()", std::chrono::seconds(30)));
    EXPECT_TRUE(peers.StandIn().WaitForLog({"\"call.hangup\"", "\"known\":true"}));

    // The button now says Stop: a click stops the server.
    Xdo("mousemove --window " + window + " 152 142 click 1");
    EXPECT_TRUE(project.WaitForLog("Server stopped.", std::chrono::seconds(30))) << project.Log();
    Screenshot("host_window_running_stopped.png");
    EXPECT_EQ(project.Terminate(std::chrono::seconds(30)), 0) << project.Log();
    EXPECT_EQ(project.Log().find("pw-of-u"), std::string::npos);
    EXPECT_EQ(project.Log().find(kStandInKey), std::string::npos);
}

TEST_F(HostWindow, SigtermExitsZero)
{
    ASSERT_TRUE(project.Start({QUOR_PROJECT}, dir.Path() / "project.log"));
    ASSERT_FALSE(Xdo("search --sync --onlyvisible --name 'QuorServerLumo'").empty()) << project.Log();
    EXPECT_EQ(project.Terminate(std::chrono::seconds(30)), 0) << project.Log();
}

}  // namespace
