// The media layer of a started server over the real media engine: a leg's
// RTP port binds, the local RTP address is the bound one and follows a new
// route, the server stop deletes every leg's channel, and RTP that ffmpeg's
// RTP muxer sends (G.711 mu-law) to the leg's port reaches the AI half's end
// of the call's pipe, one packet per pipe message.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ServerTestSupport.h"
#include "sip/server/CCallSIP.h"
#include "sip/server/CMainServerSIP.h"
#include "tests/media/CallTestSupport.h"
#include "tests/support/PeerTools.h"

namespace {

class RealMediaFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.IsRunning());
        ASSERT_TRUE(ai.Start("xPipePoolThreadUI"));
        bool started = false;
        ASSERT_TRUE(server.Run([&] {
            sip = std::make_unique<CMainServerSIP>();
            started = sip->Start(&events);
            if (started)
                sip->GetMediaLayer().SetNetworkMediaRTP("127.0.0.1", -1);
        }));
        ASSERT_TRUE(started);
    }
    void TearDown() override
    {
        server.Run([&] {
            if (sip)
                sip->Stop();
            sip.reset();
        });
        ai.Run([&] { pipe.reset(); });
    }
    // A leg of the server's table with its port bound; its port, or -1.
    int NewLeg(const char* sipCallId)
    {
        int port = -1;
        server.Run([&] {
            CCallSIP* leg = nullptr;
            if (sip->GetCallPool().FindOrCreate(false, sipCallId, leg) && leg->OpenMediaPort(port))
                legId = leg->GetCallId();
        });
        return port;
    }
    CCallSIP* Leg() { return sip->GetCallPool().Find(legId); }

    servertest::ServerThread server;
    calltest::IoThread ai;
    servertest::RecordingTarget events;
    std::unique_ptr<CMainServerSIP> sip;
    std::unique_ptr<calltest::EchoPipe> pipe;
    std::uint32_t legId = 0;
};

} // namespace

TEST_F(RealMediaFixture, ThePortBindsAndTheLocalAddressFollowsTheRoutes)
{
    const int port = NewLeg("bind@127.0.0.1");
    ASSERT_GT(port, 0);
    EXPECT_EQ(port % 2, 0);
    // The port is the leg's: nobody else binds it now.
    calltest::WireSocket other;
    EXPECT_FALSE(other.OpenSocket("127.0.0.1", port, false));

    server.Run([&] {
        CQuorString local;
        ASSERT_TRUE(Leg()->GetLocalAddrRTP("127.0.0.1", local));
        EXPECT_STREQ(local.GetBuffer(), "127.0.0.1");
        // A route for the bound address: the address to announce is the
        // router's from now on, the cached answer is not used.
        CMediaLayer& media = sip->GetMediaLayer();
        ASSERT_TRUE(media.AddRoute("127.0.0.1", "203.0.113.10"));
        EXPECT_EQ(media.GetAddressCacheCount(), 0u);
        ASSERT_TRUE(Leg()->GetLocalAddrRTP("198.51.100.7", local));
        EXPECT_STREQ(local.GetBuffer(), "203.0.113.10");
        media.ClearRoutes();
        ASSERT_TRUE(Leg()->GetLocalAddrRTP("127.0.0.1", local));
        EXPECT_STREQ(local.GetBuffer(), "127.0.0.1");
    });
}

TEST_F(RealMediaFixture, TheServerStopDeletesEveryLegsChannel)
{
    ASSERT_GT(NewLeg("stop@127.0.0.1"), 0);
    server.Run([&] {
        ASSERT_TRUE(Leg()->HasCallMedia());
        sip->Stop();
        EXPECT_FALSE(Leg()->HasCallMedia());
        EXPECT_EQ(sip->GetMediaLayer().GetChannelCount(), 0u);
        int port = 0;
        EXPECT_FALSE(Leg()->OpenMediaPort(port));
        EXPECT_EQ(Leg()->GetMediaError(), CMediaLayer::kErrorUnknownId);
    });
}

TEST_F(RealMediaFixture, RtpFromFfmpegReachesThePipeOfTheCall)
{
    QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kFfmpeg), "ffmpeg");
    quortest::TempDir dir;
    ASSERT_TRUE(dir.Create("quor-media-glue"));
    const std::string pipeName = calltest::UniquePipeName("glue");
    ai.Run([&] {
        pipe = std::make_unique<calltest::EchoPipe>();
        ASSERT_TRUE(pipe->CreatePipe(pipeName.c_str()));
    });
    const int port = NewLeg("ffmpeg@127.0.0.1");
    ASSERT_GT(port, 0);
    calltest::WireSocket far;
    ASSERT_TRUE(ai.Run([&] { ASSERT_TRUE(far.OpenSocket("127.0.0.1", 0, true)); }));
    server.Run([&] {
        CCallSIP* leg = Leg();
        ASSERT_TRUE(leg->ConnectCallPipe(pipeName.c_str()));
        ASSERT_TRUE(leg->SetRemoteMedia(0, "127.0.0.1", far.GetListenPort(), calltest::CodecList(3), 101,
                                        CMediaCryptoSDES()));
    });

    // One second of a tone, 20 ms per packet, to the leg's port.
    ASSERT_TRUE(quortest::RunFfmpeg(dir.Path(), {"-re", "-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=8000:samples_per_frame=160",
                                                 "-ar", "8000", "-ac", "1", "-c:a", "pcm_mulaw", "-packetsize", "172",
                                                 "-f", "rtp", "rtp://127.0.0.1:" + std::to_string(port)}));
    ASSERT_TRUE(pipe->messages.WaitForCount(10)) << "pipe messages: " << pipe->messages.Count();
    const auto packets = pipe->messages.Snapshot();
    const std::uint32_t ssrc = calltest::Ssrc(packets.front());
    for (const std::string& p : packets) {
        ASSERT_GT(p.size(), 12u);
        EXPECT_EQ(std::uint8_t(p[0]) >> 6, 2) << "RTP version";
        EXPECT_EQ(calltest::PayloadType(p), 0) << "mu-law";
        EXPECT_EQ(calltest::Ssrc(p), ssrc) << "one stream";
    }
    // In the order sent, none lost on the loopback, each one whole.
    for (std::size_t i = 1; i < packets.size(); ++i)
        EXPECT_EQ(calltest::Seq(packets[i]), std::uint16_t(calltest::Seq(packets[i - 1]) + 1)) << "packet " << i;
    EXPECT_EQ(packets.front().size(), 12u + 160u);
    ai.Run([&] { far.CloseSocket(); });
}
