// The telephony engine's call operations over the real SIP server against
// sipp on 127.0.0.1: a call dialled through a line whose own codec list
// beats the one given, recorded as outgoing with the dialled number; an
// incoming call rung with an armed dial tone (one start for two 180s),
// answered, confirmed (the tone stops) and closed by the host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/AnyPort.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/PeerTools.h"
#include "tests/support/SippTools.h"
#include "sip/server/CLineSIP.h"
#include "tests/telephony/EngineTestSupport.h"

using namespace quor_test;

namespace {

std::string Scenario(const char* name)
{
    return std::string(QUOR_SOURCE_DIR) + "/tests/sip/server/scenarios/" + name;
}

// The call id of an event text "OnName(id,...)".
std::uint32_t CallIdOf(const std::string& event)
{
    // "OnIncomingCallLine(12,Any,...)" gives 12, as stoul stops at the comma. Text without a
    // parenthesis gives 0xFFFFFFFF, the id that stands for no call; a parenthesis with no number
    // after it makes stoul throw.
    const auto open = event.find('(');
    return open == std::string::npos ? 0xFFFFFFFFu : static_cast<std::uint32_t>(std::stoul(event.substr(open + 1)));
}

// Adds an open UDP port on the engine and one sipp process to the Engine fixture. Events are read
// back as text, so a test can check both what the host was told and what the server sent.
class EngineSipp : public Engine {
protected:
    void SetUp() override
    {
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kSipp), quortest::kSipp);
        Engine::SetUp();
        ASSERT_TRUE(m_dir.Create("quor-engine-sipp"));
        OnLayer([&] {
            ASSERT_TRUE(engine->Initialize(""));
            // The port is whichever one OpenNetworkUDP accepted, above 0 on success. m_port keeps
            // it because the incoming test has to aim sipp at it.
            m_port = quortest::OpenOnAnyPort(false, [&](int any) { return engine->OpenNetworkUDP("127.0.0.1", any); });
            ASSERT_GT(m_port, 0) << engine->GetLastError();
            // What the server sends reaches slot 4.
            ASSERT_TRUE(engine->SetDiagnosticLog(true, false));
        });
    }
    // Googletest runs this even when SetUp stopped early, so m_sipp may not have been started yet.
    // sipp is killed first, so its logs have stopped growing when a failure prints them.
    void TearDown() override
    {
        m_sipp.Kill();
        if (HasFailure()) {
            std::cerr << "sipp log:\n" << m_sipp.Log() << "\n" << quortest::ReadText(m_dir.Path() / "errors.log");
            for (const std::string& e : AllEvents())
                std::cerr << e << "\n";
        }
        Engine::TearDown();
    }
    // The caller's options go between the program name and the shared ones. "-m 1" lets sipp exit
    // after one call, which the waits on its exit code depend on; "-timeout 60s" ends a run whose
    // call does not come.
    bool StartSipp(std::vector<std::string> args)
    {
        args.insert(args.begin(), quortest::kSipp);
        for (const char* a : {"-i", "127.0.0.1", "-t", "u1", "-m", "1", "-nostdin", "-timeout", "60s", "-trace_err"})
            args.push_back(a);
        args.push_back("-error_file");
        args.push_back((m_dir.Path() / "errors.log").string());
        args.push_back("-mp");
        args.push_back(std::to_string(quortest::FreeLoopbackPort(false)));
        return m_sipp.Start(args, m_dir.Path() / "sipp.log");
    }
    // The messages the server sent whose start line begins with prefix,
    // each once (quortest::EachOnce).
    std::vector<std::string> Sent(const std::string& prefix)
    {
        // The event text begins with the message itself, so matching from position 0 tests the
        // start line and not, say, an INVITE named in a CSeq header. SIP over UDP resends
        // unanswered messages; without EachOnce a count would depend on timing.
        std::vector<std::string> out;
        for (const std::string& e : Events(kSlotTeleDiagnosticLog))
            if (e.rfind("OnDiagnosticSentSIP(" + prefix, 0) == 0)
                out.push_back(e);
        return quortest::EachOnce(out);
    }
    // Unlike Sent, this counts repeats, so a tone started twice shows as 2.
    std::size_t Count(std::int32_t slot, const std::string& prefix)
    {
        std::size_t n = 0;
        for (const std::string& e : Events(slot))
            n += e.rfind(prefix, 0) == 0;
        return n;
    }

    // Declared before m_sipp and so destroyed after it, as the process writes its logs here.
    quortest::TempDir m_dir;
    quortest::PeerProcess m_sipp;
    int m_port = 0;
};

TEST_F(EngineSipp, DialledThroughALineWithItsOwnCodecList)
{
    const int uasPort = quortest::FreeLoopbackPort(false);
    ASSERT_TRUE(StartSipp({"-sf", Scenario("uas-call-answer.xml"), "-p", std::to_string(uasPort)}));
    // Polls up to 400 times at 25 ms, about ten seconds, until sipp holds its port; an INVITE sent
    // earlier would find nobody listening.
    for (int i = 0; i < 400 && !quortest::LoopbackPortTaken(false, uasPort); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::uint32_t id = 0xFFFFFFFFu;
    OnLayer([&] {
        ASSERT_TRUE(engine->AddLine("Desk", 0, "Desk", "desk", "desk", "pw", "127.0.0.1", "127.0.0.1", uasPort, "", 0,
                                    "2"))
            << engine->GetLastError();
        // The name "Agent" and the list "32" both lose to the line's own values, as the checks
        // below show. An ASSERT that fails in here leaves only the lambda, so the test body goes
        // on after it.
        id = engine->DialCallLine("Desk", "Agent", "agent", "32", "bob", 0);
        ASSERT_NE(id, 0xFFFFFFFFu) << engine->GetLastError();
        const CQuorCallInfoTableSIP& calls = engine->CallInfo();
        EXPECT_STREQ(calls.GetCalledParty(id), "bob");
        EXPECT_STREQ(calls.GetCallCodecList(id), "2") << "the line's list beats the given one";
        EXPECT_STREQ(calls.GetPeerCodecList(id), "2");
        EXPECT_FALSE(calls.IsIncoming(id));
        CQuorString name, callerId, user;
        ASSERT_TRUE(calls.GetCaller(id, name, callerId, user));
        EXPECT_STREQ(name, "Desk");
        EXPECT_STREQ(user, "desk");
    });
    ASSERT_EQ(WaitForEvent(kSlotCallSession, "OnDialCallConnected("), "OnDialCallConnected(" + std::to_string(id) + ")");
    OnLayer([&] {
        EXPECT_TRUE(engine->CallInfo().IsConnected(id));
        EXPECT_STREQ(engine->GetCallCodecListLocal(id), "2");
        // The peer's answer is kept in its own order, even mu-law, which the offer of "2" left
        // out.
        EXPECT_STREQ(engine->GetCallCodecListRemote(id), "32") << "sipp answered mu-law, then A-law";
        EXPECT_FALSE(engine->GetCallIdSIP(id).IsEmpty());
        EXPECT_TRUE(engine->CloseCall(id)) << engine->GetLastError();
        EXPECT_FALSE(engine->CallInfo().IsConnected(id));
    });
    EXPECT_EQ(WaitForEvent(kSlotCallSession, "OnCallClosed("), "OnCallClosed(" + std::to_string(id) + ")");
    EXPECT_EQ(m_sipp.Wait(std::chrono::seconds(60)), 0);
    const auto invites = Sent("INVITE sip:bob@127.0.0.1:" + std::to_string(uasPort));
    ASSERT_EQ(invites.size(), 1u);
    // "2" alone is offered as payload type 8, A-law. Had the given "32" won, 0 for mu-law would
    // stand before the 8.
    EXPECT_NE(invites[0].find("RTP/AVP 8 101"), std::string::npos) << invites[0];
    EXPECT_NE(invites[0].find("<sip:desk@127.0.0.1:"), std::string::npos) << "the line's user in Contact";
    EXPECT_EQ(Sent("BYE ").size(), 1u);
}

TEST_F(EngineSipp, IncomingCallRungWithADialToneAnsweredAndClosed)
{
    OnLayer([&] {
        ASSERT_TRUE(engine->AddLine("Any", 0, "", "any", "", "", "127.0.0.1", CLineSIP::kCatchAllAddress, 0, "", 0,
                                    ""))
            << engine->GetLastError();
        ASSERT_TRUE(engine->AddCustomHeader(4, "Organization", "answered-by-host"));
        ASSERT_TRUE(engine->SetUserAgentName("QuorOpsTest/1.0"));
    });
    // sipp places its call as soon as it runs, so the line has to exist before this.
    ASSERT_TRUE(StartSipp({"127.0.0.1:" + std::to_string(m_port), "-sf", Scenario("uac-call-early-media.xml"), "-s",
                           "agent", "-p", std::to_string(quortest::FreeLoopbackPort(false))}));
    const std::string incoming = WaitForEvent(kSlotCallSession, "OnIncomingCallLine(");
    ASSERT_FALSE(incoming.empty());
    const std::uint32_t id = CallIdOf(incoming);
    OnLayer([&] {
        EXPECT_STREQ(engine->CallInfo().GetCallCodecList(id), "23") << "the caller's offer, A-law first";
        // Arms tone 7. This has to come before the first 180, since that status is what starts the
        // tone.
        EXPECT_TRUE(engine->EnableEarlyMedia(id, 7)) << engine->GetLastError();
        // Starts as true, so the check for false proves that the call wrote it.
        bool ended = true;
        EXPECT_TRUE(engine->SendStatusResponse(id, 180, "Ringing", "", ended)) << engine->GetLastError();
        EXPECT_FALSE(ended);
        EXPECT_TRUE(engine->SendStatusResponse(id, 180, "Ringing", "", ended)) << "sent once, succeeds again";
        EXPECT_TRUE(engine->AcceptCall(id, 0, "")) << engine->GetLastError();
        EXPECT_TRUE(engine->CallInfo().IsConnected(id));
        // The accepted call is connected and takes no further status, hence 245. The single 183
        // counted at the end is therefore not this one.
        EXPECT_FALSE(engine->SendStatusResponse(id, 183, "Session Progress", "", ended));
        EXPECT_EQ(engine->GetLastError(), 245);
    });
    ASSERT_EQ(WaitForEvent(kSlotCallSession, "OnCallConnected("), "OnCallConnected(" + std::to_string(id) + ")");
    OnLayer([&] { EXPECT_TRUE(engine->CloseCall(id)) << engine->GetLastError(); });
    EXPECT_EQ(WaitForEvent(kSlotCallSession, "OnCallClosed("), "OnCallClosed(" + std::to_string(id) + ")");
    EXPECT_EQ(m_sipp.Wait(std::chrono::seconds(60)), 0);
    EXPECT_EQ(Count(kSlotCallSession, "OnDialToneStart(" + std::to_string(id) + ",7)"), 1u);
    EXPECT_EQ(Count(kSlotCallSession, "OnDialToneStop(" + std::to_string(id) + ",7)"), 1u);
    EXPECT_EQ(Sent("SIP/2.0 180").size(), 1u);
    EXPECT_EQ(Sent("SIP/2.0 183").size(), 1u) << "early media follows the 180 with SDP";
}

}  // namespace
