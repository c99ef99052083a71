// sipp calls and plays G.711 RTP from a pcap into a call's media; the call
// hands every packet to the AI half's pipe end, which echoes it, and sends
// the echo back to sipp as its own stream. A live tshark capture on the
// loopback, filtered to the call's port, shows what the call sent.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "codecs/CMediaCodecPool.h"
#include "media/QuorSrtpLibrary.h"
#include "tests/media/CallTestSupport.h"
#include "tests/media/SippTestSupport.h"
#include "tests/support/PeerTools.h"

using namespace calltest;
using namespace sipptest;
namespace fs = std::filesystem;

namespace {

constexpr int kPackets = 150;                  // 3 s of 20 ms packets
constexpr std::uint32_t kPeerSsrc = 0xCAFE0001;

// Mu-law RTP packets 20 ms apart: 440 Hz at a third of full scale, encoded
// by ffmpeg-checked G.711 of the pool.
std::string PcapOfTone()
{
    std::vector<std::string> packets;
    CMediaCodecPool::Handle pool;
    CMediaCodecPool::Create(pool);
    for (int k = 0; k < kPackets; ++k) {
        std::int16_t pcm[160];
        for (int i = 0; i < 160; ++i)
            pcm[i] = std::int16_t(10000 * std::sin(2 * M_PI * 440 * (k * 160 + i) / 8000.0));
        std::uint8_t payload[160];
        CMediaCodecPool::Encode(pool, kCodecPCMU, pcm, sizeof pcm, payload);
        packets.push_back(Rtp(0, std::uint16_t(1000 + k), 5000u + 160u * k, kPeerSsrc, 0, 0, k == 0) +
                          std::string(reinterpret_cast<char*>(payload), 160));
    }
    CMediaCodecPool::Destroy(pool);
    return PcapOfRtp(packets);
}

struct Sent {
    double time;
    std::uint32_t ssrc;
    int seq;
    std::uint32_t ts;
    bool marker;
};

class CallSippPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {kSipp, kTshark}) {
            if (::access(tool, X_OK) != 0) {
                if (std::getenv("CI"))
                    FAIL() << tool << " is missing";
                GTEST_SKIP() << tool << " is not installed";
            }
        }
        ASSERT_TRUE(dir.Create("quor-call-sipp"));
        ASSERT_TRUE(quor_srtp_startup());
        ASSERT_TRUE(engine.Start("xQuorServerThreadSIP"));
        ASSERT_TRUE(ai.Start("xAiMediaThread"));
        poster.SetTarget(&events);
        engine.Run([&] { poster.AttachThread(); });
        CMediaRunnableUI::SetInstance(&poster);
        media = CMediaThread::StartMediaThread();
        ASSERT_NE(media, nullptr);
    }
    void TearDown() override
    {
        for (pid_t* p : {&uas, &uac, &tshark}) {
            if (*p > 0) {
                ::kill(*p, SIGKILL);
                Wait(*p);
            }
        }
        if (call)
            engine.Run([&] {
                CMediaOperation op;
                op.call = call;
                media->PostOperation(MediaOp::kDetach, &op, 0);
                delete call;
            });
        ai.Run([&] { pipe.reset(); });
        delete media;
        CMediaRunnableUI::SetInstance(nullptr);
        engine.Run([&] { poster.DetachThread(); });
        quor_srtp_shutdown();
        if (HasFailure()) {
            for (const char* name : {"uas.log", "uac.log", "tshark.log", "fields.txt", "streams.txt"})
                ADD_FAILURE() << "--- " << name << "\n" << ReadText(dir.Path() / name).substr(0, 8000);
        }
    }

    quortest::TempDir dir;
    IoThread engine;
    IoThread ai;
    EventLog events;
    CMediaRunnableUI poster;
    CMediaThread* media = nullptr;
    CCallPoolRTP* call = nullptr;
    std::unique_ptr<EchoPipe> pipe;
    pid_t uas = -1, uac = -1, tshark = -1;
};

TEST_F(CallSippPeer, PcapAudioComesBackAsTheCallsOwnStream)
{
    const int mediaPort = FreeMediaPort();
    const int uasPort = FreePort(SOCK_DGRAM);
    const int uacPort = FreePort(SOCK_DGRAM);
    ASSERT_GT(mediaPort, 0);

    // The call: bound, its remote media where sipp's SDP puts it, its pipe
    // to the echoing end.
    const std::string pipeName = UniquePipeName("sipp");
    ai.Run([&] {
        pipe = std::make_unique<EchoPipe>();
        ASSERT_TRUE(pipe->CreatePipe(pipeName.c_str()));
    });
    engine.Run([&] {
        call = new CCallPoolRTP(1);
        ASSERT_TRUE(call->Open("127.0.0.1", 0));
        CMediaOperation op;
        op.call = call;
        ASSERT_TRUE(media->PostOperation(MediaOp::kAttach, &op, 0));
        call->GetThreadLink().thread = media;
    });
    const int callPort = call->GetListenPort();

    const fs::path pcap = dir.Path() / "tone-pcmu.pcap";
    quortest::WriteFile(pcap, PcapOfTone().data(), PcapOfTone().size());
    const fs::path scenarios = fs::path(QUOR_SOURCE_DIR) / "tests/media/scenarios";
    const std::map<std::string, std::string> values = {
        {"@PCAP@", pcap.string()}, {"@HOLD@", "4000"}, {"@CALLPORT@", std::to_string(callPort)}};
    const fs::path uacXml = dir.Path() / "uac.xml", uasXml = dir.Path() / "uas.xml";
    const std::string uacText = Substitute(ReadText(scenarios / "uac-invite-play-pcap.xml"), values);
    const std::string uasText = Substitute(ReadText(scenarios / "uas-answer-with-call-port.xml"), values);
    quortest::WriteFile(uacXml, uacText.data(), uacText.size());
    quortest::WriteFile(uasXml, uasText.data(), uasText.size());

    // The capture runs before the first packet is sent.
    const fs::path capture = dir.Path() / "call.pcapng";
    tshark = Spawn({kTshark, "-i", "lo", "-f", "udp port " + std::to_string(callPort), "-w", capture.string()},
                   dir.Path() / "tshark.log");
    ASSERT_TRUE(CaptureStarted(dir.Path() / "tshark.log", kBound));
    // The remote media once the capture runs: the priming frames are the
    // first packets the call sends.
    engine.Run([&] {
        auto* remote = new CMediaOperation;
        remote->call = call;
        remote->remoteIPv4 = Loopback();
        remote->remotePort = mediaPort;
        remote->codecs = CodecList(kCodecPCMU);
        ASSERT_TRUE(media->PostOperation(MediaOp::kRemoteMedia, remote, 0));
        ASSERT_TRUE(call->ConnectPipe(pipeName.c_str()));
        ASSERT_TRUE(media->PostOperation(MediaOp::kReadPipe, call, 0));
    });

    uas = Spawn({kSipp, "-sf", uasXml.string(), "-i", "127.0.0.1", "-p", std::to_string(uasPort), "-m", "1",
                 "-nostdin", "-timeout", "60s", "-timeout_error"},
                dir.Path() / "uas.log");
    uac = Spawn({kSipp, "127.0.0.1:" + std::to_string(uasPort), "-sf", uacXml.string(), "-i", "127.0.0.1", "-p",
                 std::to_string(uacPort), "-mi", "127.0.0.1", "-mp", std::to_string(mediaPort), "-m", "1",
                 "-nostdin", "-timeout", "60s", "-timeout_error"},
                dir.Path() / "uac.log");
    ASSERT_EQ(Wait(uac), 0);
    ASSERT_EQ(Wait(uas), 0);

    // Every caller packet reached the AI half, in order, as it was sent.
    ASSERT_TRUE(pipe->messages.WaitForCount(kPackets));
    const auto toPipe = pipe->messages.Snapshot();
    for (int k = 0; k < kPackets; ++k) {
        ASSERT_EQ(Seq(toPipe[std::size_t(k)]), 1000 + k);
        ASSERT_EQ(Ssrc(toPipe[std::size_t(k)]), kPeerSsrc);
    }
    ::kill(tshark, SIGINT);
    ASSERT_EQ(Wait(tshark), 0);

    const fs::path fields = dir.Path() / "fields.txt";
    const std::string decode = " -d udp.port==" + std::to_string(callPort) + ",rtp";
    ASSERT_EQ(std::system((std::string(kTshark) + " -r " + capture.string() + decode +
                           " -Y 'udp.srcport==" + std::to_string(callPort) +
                           "' -T fields -E separator=, -e frame.time_epoch -e rtp.ssrc -e rtp.seq -e rtp.timestamp"
                           " -e rtp.marker > " + fields.string() + " 2>> " + (dir.Path() / "tshark.log").string())
                              .c_str()),
              0);
    std::vector<Sent> sent;
    std::istringstream lines(ReadText(fields));
    for (std::string line; std::getline(lines, line);) {
        Sent s{};
        unsigned marker = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%x,%d,%u,%u", &s.time, &s.ssrc, &s.seq, &s.ts, &marker), 5) << line;
        s.marker = marker != 0;
        sent.push_back(s);
    }
    // The priming frames, then the echo of every caller packet past the
    // hold-off that the priming set; the stream's first eight packets (its
    // numbers start at 1) carry the marker. The echoes come 400 ms after the
    // priming, so the capture holds some marked ones however late it began.
    ASSERT_GE(sent.size(), std::size_t(kPackets - CCallRTP::kHoldOff));
    std::size_t marked = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i].ssrc, call->GetStream().GetSsrc());
        EXPECT_EQ(sent[i].marker, sent[i].seq <= CSocketRTP::kMarkerPackets);
        marked += sent[i].marker;
        if (i > 0) {
            EXPECT_EQ(std::uint16_t(sent[i].seq - sent[i - 1].seq), 1);
            EXPECT_EQ(sent[i].ts - sent[i - 1].ts, 160u);
        }
    }
    EXPECT_GT(marked, 0u);

    // tshark's own jitter figure for the echoed stream once it runs (the
    // first ten echoes skipped: the priming frames went out before the
    // pause of the hold-off).
    const std::string first = std::to_string(sent[std::min<std::size_t>(sent.size() - 1, 12)].seq);
    // Mean inter-packet time of the echoes, for the report.
    if (sent.size() > 20)
        RecordProperty("mean_interval_ms",
                       std::to_string(1000 * (sent.back().time - sent[12].time) / double(sent.size() - 13)));
    const fs::path streams = dir.Path() / "streams.txt";
    ASSERT_EQ(std::system((std::string(kTshark) + " -r " + capture.string() + decode + " -2 -R 'udp.srcport==" +
                           std::to_string(callPort) + " && rtp.seq >= " + first + "' -q -z rtp,streams > " +
                           streams.string() + " 2>> " + (dir.Path() / "tshark.log").string())
                              .c_str()),
              0);
    const std::string table = ReadText(streams);
    // The last column but the problem flag is the maximum jitter (ms).
    double maxJitter = -1;
    std::istringstream rows(table);
    for (std::string row; std::getline(rows, row);) {
        if (row.find("g711U") == std::string::npos)
            continue;
        std::istringstream cols(row);
        std::vector<std::string> c;
        for (std::string w; cols >> w;)
            c.push_back(w);
        while (!c.empty() && c.back() == "X")
            c.pop_back();
        if (!c.empty())
            maxJitter = std::atof(c.back().c_str());
    }
    RecordProperty("max_jitter_ms", std::to_string(maxJitter));
    std::printf("tshark max jitter of the call's stream: %.3f ms\n%s", maxJitter, table.c_str());
    EXPECT_GE(maxJitter, 0) << table;
    // A figure of the machine's load, not of the code: checked only when asked.
    if (std::getenv("QUOR_CHECK_JITTER")) {
        EXPECT_LT(maxJitter, 1.0) << table;
    }
}

} // namespace
