// The real Project, headless, with the component registered in the test's
// own store and the stand-in AI service as its AI endpoint, against sipp
// phones and a kamailio registrar on 127.0.0.1: registrations with digest,
// a whole AI call with G.711 RTP from a pcap, the agent's function calls,
// the blind transfer of DepartmentTalk, Add Line, a busy port and SIGTERM.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/host/HostPeerSupport.h"
#include "tests/support/PeerProcess.h"

using namespace quortest;
using namespace std::chrono_literals;

namespace {

constexpr const char* kKamailio = "/usr/sbin/kamailio";

class HostEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUOR_REQUIRE_PEER_TOOL(ToolInstalled(kSipp), kSipp);
        std::string why;
        QUOR_REQUIRE_PEER_TOOL(AiStandIn::Available(&why), why);
        ASSERT_TRUE(dir.Create("quor-host-e2e"));
        ::unsetenv("DISPLAY");
        ASSERT_TRUE(peers.Start(dir.Path(), {"--rtp-log", "first"}, why)) << why;
        port = FreeLoopbackPort(false);
    }
    void TearDown() override
    {
        project.Kill();
        kamailio.Terminate(10s);
        if (HasFailure())
            std::cout << "--- Project\n"
                      << project.Log() << "--- stand-in\n"
                      << peers.StandIn().Log().substr(0, 30000) << "--- kamailio\n"
                      << kamailio.Log().substr(0, 8000);
    }

    std::string Settings(const std::string& extra = "")
    {
        return WritePrivateSettings(dir.Path() / "host.conf", std::string("ai_key = ") + kStandInKey +
                                                                  "\nuser.u = pw-of-u\n" + extra);
    }
    // Project --headless on the test's port; true once the server runs.
    bool StartProject(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> argv{QUOR_PROJECT, "--headless", "--port", std::to_string(port)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(Settings(lineSettings));
        return project.Start(argv, dir.Path() / "project.log") &&
               project.WaitForLog("Server is running successfully.", 60s);
    }
    // A sipp run of a scenario of tests/host/scenarios against Project.
    int Sipp(const char* scenario, const std::string& args, const char* runDir)
    {
        const auto at = dir.Path() / runDir;
        std::filesystem::create_directories(at);
        SippRun run(at);
        const int status = run.Run(std::string("-sf ") + QUOR_SCENARIOS + "/" + scenario + " " + args +
                                   " -m 1 127.0.0.1:" + std::to_string(port));
        if (status != 0)
            ADD_FAILURE() << scenario << " " << args << "\n" << run.Logs();
        return status;
    }
    bool StandInSaw(const std::vector<std::string>& texts) { return peers.StandIn().WaitForLog(texts, 60s); }
    // The lines of Project's output, in order, from a point on.
    std::size_t ExpectInOrder(const std::vector<std::string>& lines, std::size_t from = 0)
    {
        const std::string log = project.Log();
        for (const std::string& line : lines) {
            const std::size_t at = log.find(line + "\n", from);
            if (at == std::string::npos) {
                ADD_FAILURE() << "not in order: " << line;
                return std::string::npos;
            }
            from = at + line.size();
        }
        return from;
    }
    // One function call from the agent, sent by the stand-in on the call's channel.
    bool AgentCalls(const std::string& name, const std::string& callId, const std::string& arguments)
    {
        return peers.StandIn().Command(
            "send * {\"type\":\"response.function_call_arguments.done\",\"name\":\"" + name + "\",\"call_id\":\"" +
            callId + "\",\"arguments\":" + arguments + "}");
    }
    // The whole AI call up to the agent's greeting: 183, 180, 200 to sipp,
    // the agent's two tools, "Hello" and the caller's audio at the stand-in.
    void ExpectConnectedAiCall()
    {
        ASSERT_TRUE(project.WaitForLog("OnCallSessionConnected()", 90s)) << caller.Logs();
        // The session the host asked for, with both tools and their parameters.
        EXPECT_TRUE(StandInSaw({"\"call.request\"", "\"gpt-realtime\"", "\"coral\"", "You are a FEMALE agent",
                                "\"add_two_numbers\"", "First number to add", "Second number to add",
                                "\"DepartmentTalk\"", "Department Name"}));
        EXPECT_TRUE(StandInSaw({"\"dc.recv\"", "\"conversation.item.create\"", "\"input_text\"", "\"Hello\""}));
        // The caller's G.711 from the pcap reaches the agent over SRTP.
        EXPECT_TRUE(StandInSaw({"\"rtp.recv\""}));
    }

    TempDir dir;
    CHostPeers peers;
    PeerProcess project, kamailio;
    CSippCaller caller;
    int port = -1;
    std::string lineSettings;
};

TEST_F(HostEndToEnd, RegistrationsWithDigest)
{
    ASSERT_TRUE(StartProject()) << project.Log();
    struct Case {
        const char* name;
        const char* user;
        const char* password;
        const char* scenario;
        const char* logs;          // after "OnRegisterUser(user)"; null: nothing more
    };
    // A wrong password first: once u is bound, a REGISTER from its address
    // and contact is a refresh.
    const Case cases[] = {
        {"wrong_password", "u", "not-the-password", "register-refused.xml", "OnRegisterUserFailed(u)"},
        {"right_password", "u", "pw-of-u", "register-digest.xml", "OnRegisterUserSuccess(u)"},
        {"unknown_name", "zed", "pw-of-u", "register-refused.xml", nullptr},
    };
    std::size_t from = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Sipp(c.scenario, std::string("-s ") + c.user + " -au " + c.user + " -ap " + c.password, c.name), 0);
        std::vector<std::string> lines{std::string("OnRegisterUser(") + c.user + ")"};
        if (c.logs != nullptr)
            lines.emplace_back(c.logs);
        ASSERT_TRUE(project.WaitForLog(lines.back(), 30s)) << project.Log();
        from = ExpectInOrder(lines, from);
    }
    // The unknown name is refused by the host, not by a failed digest.
    const std::string log = project.Log();
    EXPECT_EQ(log.find("OnRegisterUserFailed(zed)"), std::string::npos) << log;
    EXPECT_EQ(log.find("OnRegisterUserSuccess(zed)"), std::string::npos) << log;
    EXPECT_EQ(log.find("pw-of-u"), std::string::npos) << log;
    EXPECT_EQ(log.find(kStandInKey), std::string::npos) << log;
    EXPECT_EQ(project.Terminate(30s), 0) << project.Log();
}

TEST_F(HostEndToEnd, WholeAiCallWithFunctionCallsAndCallerHangup)
{
    ASSERT_TRUE(StartProject()) << project.Log();
    ASSERT_TRUE(caller.Start(dir.Path(), "caller.xml", port));
    ExpectConnectedAiCall();
    // The agent adds (its tool declares string parameters): the result
    // comes back on the channel, in 64 bits; a value that is no number counts 0.
    ASSERT_TRUE(AgentCalls("ADD_TWO_NUMBERS", "call_e2e_add",
                           "\"{\\\"a\\\":\\\"2147483647\\\",\\\"b\\\":\\\"1\\\"}\""));
    EXPECT_TRUE(StandInSaw({"\"dc.recv\"", "\"function_call_output\"", "\"call_e2e_add\"", "\"2147483648\""}));
    ASSERT_TRUE(AgentCalls("add_two_numbers", "call_e2e_x", "\"{\\\"a\\\":\\\"2\\\",\\\"b\\\":\\\"x\\\"}\""));
    EXPECT_TRUE(StandInSaw({"\"dc.recv\"", "\"function_call_output\"", "\"call_e2e_x\"", "\"output\":\"2\""}));
    // Transcripts both ways reach the log.
    ASSERT_TRUE(peers.StandIn().Command("send * {\"type\":\"conversation.item.input_audio_transcription.completed\","
                                        "\"transcript\":\"Caller said hi.\"}"));
    EXPECT_TRUE(project.WaitForLog("OnQuorAudioInputTranscriptOpenAI(Caller said hi.)", 30s));
    EXPECT_TRUE(project.WaitForLog("OnQuorAudioOutputTranscriptOpenAI(Stand-in answer.)", 30s));

    ASSERT_TRUE(caller.HangUp());
    EXPECT_EQ(caller.Wait(60s), 0) << caller.Logs();
    EXPECT_TRUE(project.WaitForLog("OnCallSessionHangup()", 30s));
    EXPECT_TRUE(StandInSaw({"\"call.hangup\"", "\"known\":true"}));
    ExpectInOrder({"Server is running successfully.", "OnCallSessionConnected()", "OnCallSessionHangup()"});
    EXPECT_EQ(project.Log().find("OnCallSessionFailed("), std::string::npos) << project.Log();
    EXPECT_EQ(project.Terminate(30s), 0) << project.Log();
}

// The agent's DepartmentTalk transfers the caller blind to 7878 by REFER.
TEST_F(HostEndToEnd, DepartmentTalkTransfersTheCallerBlind)
{
    ASSERT_TRUE(StartProject()) << project.Log();
    ASSERT_TRUE(caller.Start(dir.Path(), "transferee.xml", port));
    ExpectConnectedAiCall();
    ASSERT_TRUE(AgentCalls("DepartmentTalk", "call_e2e_dept", "\"{\\\"Department\\\":\\\"sales\\\"}\""));
    EXPECT_TRUE(StandInSaw({"\"dc.recv\"", "\"function_call_output\"", "\"call_e2e_dept\"",
                            "\"Please wait Transfering\""}));
    // sipp checked the REFER (its own Contact, Refer-To 7878 at our address),
    // answered 202 and NOTIFY 200, and took our BYE.
    EXPECT_EQ(caller.Wait(90s), 0) << caller.Logs();
    EXPECT_TRUE(project.WaitForLog("OnCallSessionHangup()", 30s));
    EXPECT_TRUE(StandInSaw({"\"call.hangup\"", "\"known\":true"}));
    ExpectInOrder({"OnCallSessionConnected()", "OnCallSessionHangup()"});
    // The phone then calls that target: its INVITE reaches us, not itself.
    EXPECT_EQ(Sipp("transferred.xml", "-p " + std::to_string(FreeLoopbackPort(false)), "transferred"), 0);
    ExpectInOrder({"OnCallSessionConnected()", "OnCallSessionHangup()", "OnCallSessionConnected()"});
    EXPECT_EQ(project.Terminate(30s), 0) << project.Log();
}

TEST_F(HostEndToEnd, AddLineRegistersAtKamailio)
{
    QUOR_REQUIRE_PEER_TOOL(ToolInstalled(kKamailio), kKamailio);
    const int kamPort = FreeLoopbackPort(false);
    const auto cfg = dir.Path() / "kamailio.cfg";
    std::ofstream(cfg) << "#!KAMAILIO\n"
                          "debug=2\nlog_stderror=yes\nchildren=1\ndisable_tcp=yes\nauto_aliases=no\n"
                          "listen=udp:127.0.0.1:"
                       << kamPort << "\n"
                          "mpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n"
                          "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"pv.so\"\n"
                          "loadmodule \"textops.so\"\nloadmodule \"usrloc.so\"\nloadmodule \"registrar.so\"\n"
                          "loadmodule \"auth.so\"\n"
                          "modparam(\"usrloc\", \"db_mode\", 0)\n"
                          "request_route {\n"
                          "  if (!is_method(\"REGISTER\")) { sl_send_reply(\"405\", \"Method Not Allowed\"); exit; }\n"
                          // A 100 first, as a stateful registrar sends: the line's "trying".
                          "  sl_send_reply(\"100\", \"Trying\");\n"
                          "  if ($au != \"4711\" || !pv_www_authenticate(\"$td\", \"line-pw-9\", \"0\")) {\n"
                          "    www_challenge(\"$td\", \"1\"); exit;\n"
                          "  }\n"
                          "  if (!save(\"location\")) { sl_reply_error(); }\n"
                          "}\n";
    ASSERT_TRUE(kamailio.Start({kKamailio, "-f", cfg.string(), "-DD", "-E", "-Y", dir.Path().string()},
                               dir.Path() / "kamailio.log"));
    for (int i = 0; i < 300 && kamailio.Running() && !LoopbackPortTaken(false, kamPort); ++i)
        std::this_thread::sleep_for(100ms);    // polling for kamailio's socket, not a sync point
    ASSERT_TRUE(LoopbackPortTaken(false, kamPort)) << kamailio.Log();

    lineSettings = "line_login = 4711\nline_password = line-pw-9\nline_server = 127.0.0.1\nline_port = " +
                   std::to_string(kamPort) + "\n";
    ASSERT_TRUE(StartProject({"--add-line"})) << project.Log();
    ASSERT_TRUE(project.WaitForLog("OnLineRegisterSuccess(TestLine)", 60s)) << kamailio.Log();
    ExpectInOrder({"Server is running successfully.", "OnLineRegisterTrying(TestLine)",
                   "OnLineRegisterSuccess(TestLine)"});
    EXPECT_EQ(project.Log().find("OnLineRegisterFailed("), std::string::npos);
    EXPECT_EQ(project.Log().find("line-pw-9"), std::string::npos);
    EXPECT_EQ(project.Terminate(30s), 0) << project.Log();
}

TEST_F(HostEndToEnd, BusyPortFailsTheStart)
{
    // Something else holds the port on every address.
    const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
    ASSERT_TRUE(project.Start({QUOR_PROJECT, "--headless", "--port", std::to_string(port), Settings()},
                              dir.Path() / "project.log"));
    EXPECT_EQ(project.Wait(60s), 1) << project.Log();
    ::close(holder);
    const std::string log = project.Log();
    EXPECT_NE(log.find("Server is not running [Failed]\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Server is running successfully."), std::string::npos) << log;
}

}  // namespace
