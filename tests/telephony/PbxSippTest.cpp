// The PBX library object over the real SIP layer and server, with sipp as the
// phone on 127.0.0.1. The test thread is the owner: it pumps the window queue
// that the object's events come through, and its event operations decide
// registrations and calls there, as the layer above would.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sip/server/CQuorServerMainSIP.h"
#include "tests/support/AnyPort.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/PeerTools.h"
#include "tests/support/SippTools.h"
#include "tests/telephony/PbxOwnerSupport.h"

using namespace quor_test;

namespace {

struct Transport {
    const char* sipp;   // sipp's -t
    bool stream;
};

class PbxSipp : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override
    {
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kSipp), quortest::kSipp);
        ASSERT_TRUE(dir.Create("quor-pbx-sipp"));
        ASSERT_TRUE(pbx.Initialize(""));
        ASSERT_NO_FATAL_FAILURE(Open());
        ASSERT_TRUE(pbx.AddUser("alice", "secret", ""));
    }
    void TearDown() override
    {
        if (HasFailure())
            for (const std::string& e : log.Calls())
                std::cerr << "  event: " << e.substr(0, 300) << "\n";
    }

    // The transport on a port that the system picks.
    void Open()
    {
        port = quortest::OpenOnAnyPort(GetParam().stream, [&](int any) {
            return GetParam().stream ? pbx.OpenNetworkTCP("127.0.0.1", any) : pbx.OpenNetworkUDP("127.0.0.1", any);
        });
        ASSERT_GT(port, 0) << "no transport opened";
    }

    std::string Args(const char* folder, const char* scenario, const char* service, int localPort) const
    {
        return "127.0.0.1:" + std::to_string(port) + " -sf " + ScenarioFile(folder, scenario) + " -t " +
               GetParam().sipp + " -s " + service + " -m 1 -p " + std::to_string(localPort);
    }

    // Runs sipp to its end while the owner pumps; its exit status. sipp
    // binds its media ports at start-up, before it sends anything; one taken
    // by another test running beside this one ends it at once, and it is
    // started again (in a folder of its own, so its logs tell the runs apart).
    int RunPumping(const std::filesystem::path& where, const std::string& args, std::string& logs)
    {
        int rc = -1;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const std::filesystem::path folder = attempt == 0 ? where : where / ("again-" + std::to_string(attempt));
            std::filesystem::create_directories(folder);
            SippPeer sipp(folder);
            sipp.Start(args);
            const bool ended = PumpLong([&] { return sipp.Finished(); });
            rc = sipp.Join();
            logs = sipp.Logs();
            if (!ended)
                return -1;
            if (rc == 0 || logs.find("Unable to bind") == std::string::npos ||
                logs.find("Address already in use") == std::string::npos)
                return rc;
        }
        return rc;
    }

    quortest::TempDir dir;
    CallLog log;
    OwnerPBX pbx{log};
    int port = -1;
};

TEST_P(PbxSipp, RegisteredPhoneCallsIsAcceptedAndHangsUp)
{
    std::string logs;
    const int phonePort = quortest::FreeLoopbackPort(GetParam().stream);
    ASSERT_EQ(RunPumping(dir.Path() / "phone", Args("telephony", "uac-register-call-bye.xml", "alice", phonePort),
                         logs),
              0)
        << logs;
    ASSERT_TRUE(PumpUntil([&] { return log.Contains("OnCallSessionClosed("); }));
    const std::vector<std::string> created = Starting(log, "OnCallSessionCreated(");
    ASSERT_EQ(created.size(), 1u);
    const std::string id = std::to_string(FirstId(created.front()));
    EXPECT_EQ(created.front(), "OnCallSessionCreated(" + id + "|0)");
    EXPECT_EQ(Starting(log, "AuthRegister("), (std::vector<std::string>{"AuthRegister(1)"}));
    ASSERT_EQ(Starting(log, "OnRegisterUserSuccess(").size(), 1u);
    EXPECT_EQ(Starting(log, "OnRegisterUserSuccess(alice|127.0.0.1|").size(), 1u);
    EXPECT_EQ(Starting(log, "AcceptCallSession("), (std::vector<std::string>{"AcceptCallSession(1)"}));
    // From the registered user, by its name.
    const std::vector<std::string> incoming = Starting(log, "OnIncomingCall(" + id + "|");
    ASSERT_EQ(incoming.size(), 1u);
    EXPECT_NE(incoming.front().find("|100|0|alice|sipp-phone|127.0.0.1|"), std::string::npos) << incoming.front();

    // The session's events in their order, and one close after the hangup.
    std::vector<std::string> session;
    for (const std::string& c : log.Calls())
        if (c.find("(" + id + "|") != std::string::npos || c == "OnCallSessionConnected(" + id + ")")
            session.push_back(c.substr(0, c.find('(')));
    EXPECT_EQ(session, (std::vector<std::string>{"OnCallSessionCreated", "OnIncomingCall", "OnCallSessionConnected",
                                                 "OnCallSessionHangup", "OnCallSessionClosed"}));
    EXPECT_EQ(Starting(log, "OnCallSessionHangup("), (std::vector<std::string>{"OnCallSessionHangup(" + id + "|0)"}));
    // A later message of the window could carry a second closed record: one
    // more event through it shows there is none.
    const auto closed = Starting(log, "OnCallSessionClosed(");
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed.front().rfind("OnCallSessionClosed(" + id + "|0|", 0), 0u) << closed.front();
    ASSERT_TRUE(Settle(pbx));
    EXPECT_EQ(Starting(log, "OnCallSessionClosed(").size(), 1u);
    EXPECT_EQ(pbx.GetLiveSessionCount(), 0u);
    EXPECT_EQ(Starting(log, "OnLastError(").size(), 0u);
}

TEST_P(PbxSipp, DialToARegisteredPhoneCreatesTheSessionBeforeReturning)
{
    pbx.acceptIncoming = false;
    quortest::PeerProcess phone;
    RegisteredPhone phoneSetup;
    phoneSetup.serverPort = port;
    phoneSetup.transport = GetParam().sipp;
    phoneSetup.scenario = ScenarioFile("sip/server", "uac-register-then-wait.xml");
    phoneSetup.outOfCall = ScenarioFile("sip/server", "uas-call-answer.xml");
    ASSERT_GT(StartRegisteredPhone(phone, dir.Path(), "phone", phoneSetup, log), 0) << phone.Log();

    // A dial to a user the server does not know fails inside the call.
    log.Clear();
    EXPECT_EQ(pbx.DialCallSession("Host", "host", "alice", 0, "nobody", 30), -1);
    EXPECT_EQ(log.Calls(), (std::vector<std::string>{"OnLastError(224|)"}));
    EXPECT_EQ(pbx.GetLiveSessionCount(), 0u);

    log.Clear();
    const std::int32_t id = pbx.DialCallSession("Host", "host", "alice", 0, "alice", 30);
    ASSERT_NE(id, -1);
    const std::string s = std::to_string(id);
    // Raised inside the call, before anything came through the window.
    EXPECT_EQ(log.Calls(), (std::vector<std::string>{"OnCallSessionCreated(" + s + "|1)"}));
    EXPECT_TRUE(pbx.IsLiveSession(static_cast<std::uint32_t>(id)));
    ASSERT_TRUE(PumpLong([&] { return log.Contains("OnCallSessionConnected(" + s + ")"); })) << phone.Log();
    EXPECT_TRUE(pbx.CloseCallSession(static_cast<std::uint32_t>(id)));
    ASSERT_TRUE(PumpLong([&] { return log.Contains("OnCallSessionClosed(" + s + "|"); })) << phone.Log();
    EXPECT_EQ(Starting(log, "OnCallSessionCreated(").size(), 1u);
    EXPECT_EQ(Starting(log, "OnCallSessionClosed(").size(), 1u);
    EXPECT_EQ(Starting(log, "OnLastError(").size(), 0u);
    phone.Kill();
}

// UnInitialize then Initialize: a new SIP server thread, and the users of the
// old one are gone, so the phone's REGISTER is refused.
TEST_P(PbxSipp, ReinitializedLayerHasANewServerThreadAndNoOldUsers)
{
    std::string logs;
    ASSERT_EQ(RunPumping(dir.Path() / "first", Args("sip/server", "uac-register-digest.xml", "alice",
                                                    quortest::FreeLoopbackPort(GetParam().stream)) +
                                                   " -key expires 300",
                         logs),
              0)
        << logs;
    const std::set<long> before = ThreadsNamed(CQuorServerMainSIP::kThreadName);
    ASSERT_EQ(before.size(), 1u);

    pbx.UnInitialize();
    ASSERT_TRUE(pbx.Initialize(""));
    const std::set<long> after = ThreadsNamed(CQuorServerMainSIP::kThreadName);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(*after.begin(), *before.begin());
    // The old transport went with the old server.
    ASSERT_NO_FATAL_FAILURE(Open());

    log.Clear();
    ASSERT_EQ(RunPumping(dir.Path() / "second", Args("telephony", "uac-register-404.xml", "alice",
                                                     quortest::FreeLoopbackPort(GetParam().stream)),
                         logs),
              0)
        << logs;
    EXPECT_EQ(Starting(log, "AuthRegister("), (std::vector<std::string>{"AuthRegister(0)"}));
    EXPECT_EQ(Starting(log, "OnLastError("), (std::vector<std::string>{"OnLastError(224|)"}));
    EXPECT_TRUE(Starting(log, "OnRegisterUserSuccess(").empty());
}

INSTANTIATE_TEST_SUITE_P(Transports, PbxSipp, ::testing::Values(Transport{"u1", false}, Transport{"t1", true}),
                         [](const auto& info) { return std::string(info.param.stream ? "Tcp" : "Udp"); });

}  // namespace
