// The library object alone, end to end: a subclass on a framework thread
// standing in for the SIP-layer thread starts the server, a sipp UAC calls
// it on 127.0.0.1 through a catch-all line, and the subclass answers from
// its event operations (accept on the incoming call, close once it is
// connected). Every event of the call arrives on that thread, in order, up
// to the leg's removal.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/runtime/ThreadTestSupport.h"
#include "tests/sip/server/ServerLibSupport.h"
#include "tests/sip/server/SippServerSupport.h"
#include "tests/support/AnyPort.h"
#include "tests/support/PeerTools.h"
#include "tests/support/SippTools.h"

using namespace quor_test;
using servertest::Scenario;

namespace {

// The first number of "OnName(id,...)".
std::uint32_t IdOf(const std::string& line)
{
    return static_cast<std::uint32_t>(std::stoul(line.substr(line.find('(') + 1)));
}

TEST(ServerLibSipp, SubclassAnswersACallFromItsEventsAndSeesItToTheEnd)
{
    QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kSipp), quortest::kSipp);
    quortest::TempDir dir;
    ASSERT_TRUE(dir.Create("quor-lib-sipp"));
    TestThread layer;
    layer.onCall = [](int id, void* p1, std::intptr_t) {
        if (id == -1)
            (*static_cast<std::function<void()>*>(p1))();
    };
    ASSERT_TRUE(layer.StartThreadEx("xSipLayer", 0, true));
    auto onLayer = [&](const std::function<void()>& f) {
        ASSERT_TRUE(layer.PostCall(-1, const_cast<std::function<void()>*>(&f), 0, true, false));
    };
    std::unique_ptr<LoggingServerLib> lib;
    int port = -1;
    std::vector<std::string> failures;
    onLayer([&] {
        lib = std::make_unique<LoggingServerLib>();
        ASSERT_TRUE(lib->Initialize(0));
        port = quortest::OpenOnAnyPort(false, [&](int any) { return lib->OpenNetworkUDP("127.0.0.1", any); });
        ASSERT_GT(port, 0);
        ASSERT_TRUE(lib->AddLine(7, 0, "", "any", "", "", "127.0.0.1", "255.255.255.255", 0));
        // The event operations run here, one at a time: they may call the
        // library's operations.
        lib->onEvent = [&] {
            const std::vector<std::string> lines = lib->log.Lines();
            const std::string& last = lines.back();
            if (last.rfind("OnIncomingCallLine(", 0) == 0 && !lib->AcceptCall(IdOf(last), "4321", 0, ""))
                failures.push_back("accept " + std::to_string(lib->GetQuorErrorCode()));
            if (last.rfind("OnCallConnected(", 0) == 0 && !lib->CloseCall(IdOf(last)))
                failures.push_back("close " + std::to_string(lib->GetQuorErrorCode()));
        };
    });
    quortest::SippRun run(dir.Path());
    EXPECT_EQ(0, run.Run("127.0.0.1:" + std::to_string(port) + " -sf " + Scenario("uac-call-basic.xml") +
                         " -t u1 -s agent -m 1 -p " + std::to_string(quortest::FreeLoopbackPort(false))))
        << run.Logs();
    // Our BYE's answer retires the leg: its removal is the last event.
    bool removed = false;
    for (int i = 0; i < 1500 && !removed; ++i) {
        onLayer([&] {
            for (const std::string& l : lib->log.Lines())
                removed = removed || l.rfind("OnCallRemoved(", 0) == 0;
        });
        if (!removed)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(removed);
    std::vector<std::string> names;
    std::vector<std::string> threads;
    std::uint32_t callId = 0;
    onLayer([&] {
        for (const std::string& l : lib->log.Lines())
            names.push_back(l.substr(0, l.find('(')));
        threads = lib->log.Threads();
        if (!lib->log.Lines().empty())
            callId = IdOf(lib->log.Lines().front());
        EXPECT_TRUE(lib->GetCallIdSIP(callId).IsEmpty()) << "a removed leg has no Call-ID";
        lib->onEvent = nullptr;
        lib.reset();
    });
    layer.StopThread();
    EXPECT_EQ(std::vector<std::string>(), failures);
    EXPECT_EQ((std::vector<std::string>{"OnIncomingCallLine", "OnCallConnected", "OnCallClosed", "OnCallRemoved"}),
              names);
    for (const std::string& t : threads)
        EXPECT_EQ("xSipLayer", t);
}

}  // namespace
