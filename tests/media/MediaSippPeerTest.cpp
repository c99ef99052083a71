// The media engine through its facade alone against sipp: sipp calls, a
// sipp UAS answers with the port of the facade's call media, and a live
// tshark capture on the loopback shows what went where. RFC 2833 digits
// cross both ways (read back by tshark's rtpevent dissector); a whole call
// plays ffmpeg-made waves to sipp, records both legs to a file, streams
// both legs to a second sipp standing for a SIPREC recording server, hands
// the caller's audio to the AI half's pipe, and is torn down with every
// port back in the pool; a caller's iLBC reaches a recording server decoded
// and cut into G.711 packets.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "codecs/CMediaCodecPoolLib.h"
#include "codecs/CiLBC.h"
#include "media/CCallPoolRTP.h"
#include "media/CCallRecRTP.h"
#include "media/CMediaLayerLib.h"
#include "media/CMediaMain.h"
#include "media/CPortPoolRTP.h"
#include "tests/media/CallTestSupport.h"
#include "tests/codecs/IlbcFiles.h"
#include "tests/media/SippTestSupport.h"
#include "tests/support/PeerTools.h"

using namespace calltest;
using namespace sipptest;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kPeerSsrc = 0xCAFE0002;

struct Report {
    char kind;
    CMediaWave* wave;
    CCallPoolRTP* call;
    int number;
};

class Layer : public CMediaLayerLib {
public:
    void OnWaveUnloaded(CMediaWave* w) override { Add({'u', w, nullptr, 0}); }
    void OnPlayWaveDone(CMediaWave* w, CCallPoolRTP* c) override { Add({'d', w, c, 0}); }
    void OnDetectedDigitDTMF(CCallPoolRTP* c, int code, int kind) override { Add({'t', nullptr, c, code * 10 + kind}); }
    void OnAudioSessionLost(CCallPoolRTP* c, CCallPoolRTP*, int) override { Add({'l', nullptr, c, 0}); }
    void OnRecordedWaveMemory(CCallPoolRTP* c, const CQuorDataBlock&) override { Add({'m', nullptr, c, 0}); }
    void OnCallMediaError(CCallPoolRTP* c, int code, const char*) override { Add({'e', nullptr, c, code}); }

    bool WaitFor(char kind, std::size_t n)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(60), [&] { return CountLocked(kind) >= n; });
    }
    std::vector<Report> Snapshot()
    {
        std::lock_guard lock(m_mutex);
        return m_log;
    }

private:
    void Add(Report r)
    {
        {
            std::lock_guard lock(m_mutex);
            m_log.push_back(r);
        }
        m_cv.notify_all();
    }
    std::size_t CountLocked(char kind) const
    {
        return std::size_t(std::count_if(m_log.begin(), m_log.end(), [&](const Report& r) { return r.kind == kind; }));
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Report> m_log;
};

// 20 ms packets of a 440 Hz tone at a third of full scale, mu-law unless
// another G.711 law is given.
std::vector<std::string> TonePackets(int count, int codec = kCodecPCMU)
{
    std::vector<std::string> packets;
    CMediaCodecPoolLib pool;
    for (int k = 0; k < count; ++k) {
        std::int16_t pcm[160];
        for (int i = 0; i < 160; ++i)
            pcm[i] = std::int16_t(10000 * std::sin(2 * M_PI * 440 * (k * 160 + i) / 8000.0));
        std::uint8_t payload[160];
        pool.Encode(codec, pcm, sizeof pcm, payload);
        packets.push_back(Rtp(CQuorCodecList::PayloadTypeOf(codec), std::uint16_t(2000 + k), 7000u + 160u * k,
                              kPeerSsrc, 0, 0, k == 0) +
                          std::string(reinterpret_cast<char*>(payload), 160));
    }
    return packets;
}

// The RFC 2833 packets of one digit as a phone sends them: three start
// packets, three end packets, one timestamp.
void AddDigit(std::vector<std::string>& out, int code, std::uint16_t& seq, std::uint32_t ts)
{
    for (int i = 0; i < 6; ++i) {
        const bool end = i >= 3;
        const std::uint16_t duration = std::uint16_t(160 * (i + 1));
        std::string payload;
        payload += char(code);
        payload += char((end ? 0x80 : 0) | 10);
        payload += char(duration >> 8);
        payload += char(duration);
        out.push_back(Rtp(101, seq++, ts, kPeerSsrc, 0, 0, i == 0) + payload);
    }
}

std::vector<std::uint8_t> Hex(const std::string& text)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ':') {
            ++i;
            continue;
        }
        out.push_back(std::uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

// Where a G.711 byte's level stands in the law's ordering of levels, from
// the most negative to the most positive: neighbours differ by one.
int G711Level(int codec, std::uint8_t byte)
{
    const std::uint8_t x = codec == kCodecPCMA ? std::uint8_t(byte ^ 0x55) : std::uint8_t(~byte);
    const int magnitude = x & 0x7F;
    const bool positive = codec == kCodecPCMA ? (x & 0x80) != 0 : (x & 0x80) == 0;
    return positive ? magnitude : -magnitude - 1;
}

// Compares a G.711 stream with a reference of the same law: the bytes that
// differ, and false when one lies further than the next level.
bool NearG711(int codec, const std::vector<std::uint8_t>& got, const std::uint8_t* want, int& differing)
{
    bool near = true;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] == want[i])
            continue;
        ++differing;
        near = near && std::abs(G711Level(codec, got[i]) - G711Level(codec, want[i])) <= 1;
    }
    return near;
}

// Largest normalised cross-correlation of needle anywhere inside hay.
double BestCorrelation(const std::vector<std::int16_t>& hay, const std::vector<std::int16_t>& needle)
{
    if (needle.empty() || hay.size() < needle.size())
        return 0;
    double nn = 0;
    for (auto v : needle)
        nn += double(v) * v;
    double best = 0;
    for (std::size_t lag = 0; lag + needle.size() <= hay.size(); ++lag) {
        double hn = 0, dot = 0;
        for (std::size_t i = 0; i < needle.size(); ++i) {
            const double h = hay[lag + i];
            hn += h * h;
            dot += h * needle[i];
        }
        if (hn > 0 && nn > 0)
            best = std::max(best, dot / std::sqrt(hn * nn));
    }
    return best;
}

struct Captured {
    int src, dst, seq;
    std::uint32_t ssrc;
    int pt;
    std::uint32_t timestamp;
    std::vector<std::uint8_t> payload;
};

class MediaSippPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(kSipp), "sipp");
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(kTshark), "tshark");
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kFfmpeg), "ffmpeg");
        ASSERT_TRUE(dir.Create("quor-media-sipp"));
        ASSERT_TRUE(engine.Start("xQuorServerThreadSIP"));
        ASSERT_TRUE(ai.Start("xAiMediaThread"));
        engine.Run([&] {
            layer = std::make_unique<Layer>();
            ASSERT_TRUE(layer->Initialize());
            main = layer->GetMediaMain();
            main->SetNetworkMediaRTP("127.0.0.1", -1);
        });
        ASSERT_NE(main, nullptr);
    }
    void TearDown() override
    {
        for (pid_t* p : {&uas, &uac, &rec, &tshark}) {
            if (*p > 0) {
                ::kill(*p, SIGKILL);
                Wait(*p);
            }
        }
        engine.Run([&] {
            if (layer)
                layer->UnInitialize();
            layer.reset();
        });
        ai.Run([&] { pipe.reset(); });
        if (HasFailure())
            for (const char* name : {"uas.log", "uac.log", "rec.log", "tshark.log", "fields.txt"})
                ADD_FAILURE() << "--- " << name << "\n" << ReadText(dir.Path() / name).substr(0, 6000);
    }

    template <class Fn>
    void OnEngine(Fn&& fn)
    {
        engine.Run(std::function<void()>(fn));
    }
    void StartCapture(const std::string& filter)
    {
        capture = dir.Path() / "media.pcapng";
        tshark = Spawn({kTshark, "-i", "lo", "-f", filter, "-w", capture.string()}, dir.Path() / "tshark.log");
        ASSERT_TRUE(CaptureStarted(dir.Path() / "tshark.log"));
    }
    void StopCapture()
    {
        ::kill(tshark, SIGINT);
        ASSERT_EQ(Wait(tshark), 0);
    }
    // sipp UAS answering with callPort, and a UAC playing pcap from mediaPort,
    // its packets intervalUs apart.
    void StartCall(const std::vector<std::string>& rtp, int callPort, int mediaPort, int holdMs,
                   std::uint64_t intervalUs = 20000)
    {
        const fs::path pcap = dir.Path() / "caller.pcap";
        const std::string pcapText = PcapOfRtp(rtp, intervalUs);
        quortest::WriteFile(pcap, pcapText.data(), pcapText.size());
        const fs::path scenarios = fs::path(QUOR_SOURCE_DIR) / "tests/media/scenarios";
        const std::map<std::string, std::string> values = {
            {"@PCAP@", pcap.string()}, {"@HOLD@", std::to_string(holdMs)}, {"@CALLPORT@", std::to_string(callPort)}};
        const fs::path uacXml = dir.Path() / "uac.xml", uasXml = dir.Path() / "uas.xml";
        const std::string uacText = Substitute(ReadText(scenarios / "uac-invite-play-pcap.xml"), values);
        const std::string uasText = Substitute(ReadText(scenarios / "uas-answer-with-call-port.xml"), values);
        quortest::WriteFile(uacXml, uacText.data(), uacText.size());
        quortest::WriteFile(uasXml, uasText.data(), uasText.size());
        const int uasPort = FreePort(SOCK_DGRAM);
        const int uacPort = FreePort(SOCK_DGRAM);
        uas = Spawn({kSipp, "-sf", uasXml.string(), "-i", "127.0.0.1", "-p", std::to_string(uasPort), "-m", "1",
                     "-nostdin", "-timeout", "60s", "-timeout_error"},
                    dir.Path() / "uas.log");
        uac = Spawn({kSipp, "127.0.0.1:" + std::to_string(uasPort), "-sf", uacXml.string(), "-i", "127.0.0.1", "-p",
                     std::to_string(uacPort), "-mi", "127.0.0.1", "-mp", std::to_string(mediaPort), "-m", "1",
                     "-nostdin", "-timeout", "60s", "-timeout_error"},
                    dir.Path() / "uac.log");
    }
    // The recording server's media sockets: sipp's RTP ports from recPort on.
    void StartRecordingServer(int recPort)
    {
        const fs::path xml = dir.Path() / "rec.xml";
        const std::string t = Substitute(ReadText(fs::path(QUOR_SOURCE_DIR) / "tests/media/scenarios/rec-server-media-sink.xml"),
                                         {{"@HOLD@", "9000"}});
        quortest::WriteFile(xml, t.data(), t.size());
        rec = Spawn({kSipp, "127.0.0.1:9", "-sf", xml.string(), "-i", "127.0.0.1", "-p",
                     std::to_string(FreePort(SOCK_DGRAM)), "-mi", "127.0.0.1", "-mp", std::to_string(recPort),
                     "-rtp_echo", "-m", "1", "-nostdin", "-timeout", "60s"},
                    dir.Path() / "rec.log");
    }
    // A recorded call with its port and its SIPREC session call (unbound, with
    // a port of its own) linked to it; its pipe, when a name is given.
    void OpenRecordedCall(CCallPoolRTP*& call, CCallPoolRTP*& session, int& callPort, int& sessionPort,
                          const std::string& pipeName = "")
    {
        OnEngine([&] {
            call = layer->CreateCallMedia(1, false);
            session = layer->CreateCallMedia(2, true);
            ASSERT_TRUE(call && session);
            ASSERT_TRUE(layer->OpenMediaPort(call, callPort));
            ASSERT_TRUE(layer->OpenMediaPort(session, sessionPort));
            if (!pipeName.empty()) {
                ASSERT_TRUE(layer->ConnectCallPipe(call, pipeName.c_str()));
            }
            ASSERT_TRUE(layer->LinkCallMedia(call, session));
        });
    }
    // A recorded call with its port, its pipe to an echoing AI half and its
    // SIPREC session call (unbound, with a port of its own) linked to it.
    void LinkRecordedCall(const char* pipePrefix, CCallPoolRTP*& call, CCallPoolRTP*& session, int& callPort,
                          int& sessionPort)
    {
        const std::string pipeName = UniquePipeName(pipePrefix);
        ai.Run([&] {
            pipe = std::make_unique<EchoPipe>();
            ASSERT_TRUE(pipe->CreatePipe(pipeName.c_str()));
        });
        ASSERT_NO_FATAL_FAILURE(OpenRecordedCall(call, session, callPort, sessionPort, pipeName));
        ASSERT_GT(callPort, 0);
    }
    // The RTP of the capture, the given ports decoded as RTP.
    std::vector<Captured> ReadRtp(const std::vector<int>& ports, const std::string& extra = "")
    {
        std::string decode;
        for (int p : ports)
            decode += " -d udp.port==" + std::to_string(p) + ",rtp";
        const fs::path fields = dir.Path() / "fields.txt";
        const std::string cmd = std::string(kTshark) + " -r " + capture.string() + decode + extra +
                                " -Y rtp -T fields -E separator=, -e udp.srcport -e udp.dstport -e rtp.seq -e rtp.ssrc"
                                " -e rtp.p_type -e rtp.timestamp -e rtp.payload > " + fields.string() + " 2>> " +
                                (dir.Path() / "tshark.log").string();
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        std::vector<Captured> out;
        std::istringstream lines(ReadText(fields));
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> f;
            std::istringstream cols(line);
            for (std::string c; std::getline(cols, c, ',');)
                f.push_back(c);
            if (f.size() < 6)
                continue;
            Captured c{std::stoi(f[0]), std::stoi(f[1]), std::stoi(f[2]), std::uint32_t(std::stoul(f[3], nullptr, 16)),
                       std::stoi(f[4]), std::uint32_t(std::stoul(f[5])),
                       f.size() > 6 ? Hex(f[6]) : std::vector<std::uint8_t>{}};
            out.push_back(c);
        }
        return out;
    }

    quortest::TempDir dir;
    IoThread engine;
    IoThread ai;
    std::unique_ptr<Layer> layer;
    CMediaMain* main = nullptr;
    std::unique_ptr<EchoPipe> pipe;
    fs::path capture;
    pid_t uas = -1, uac = -1, rec = -1, tshark = -1;
};

TEST_F(MediaSippPeer, Rfc2833DigitsCrossBothWays)
{
    const int mediaPort = FreeMediaPort();
    ASSERT_GT(mediaPort, 0);
    CCallPoolRTP* call = nullptr;
    int callPort = -1;
    OnEngine([&] {
        call = layer->CreateCallMedia(1, false);
        ASSERT_NE(call, nullptr);
        ASSERT_TRUE(layer->OpenMediaPort(call, callPort));
        layer->DetectDigitRFC2833(call, true, false);
    });
    ASSERT_GT(callPort, 0);
    StartCapture("udp port " + std::to_string(callPort));
    OnEngine([&] {
        layer->SetRemoteMedia(call, 0, Loopback(), mediaPort, CodecList(kCodecPCMU), 101, CMediaCryptoSDES());
    });

    // The caller presses 1, 5 and #, with audio between.
    std::vector<std::string> rtp = TonePackets(10);
    std::uint16_t seq = 3000;
    std::uint32_t ts = 100000;
    for (int code : {1, 5, 11}) {
        AddDigit(rtp, code, seq, ts);
        ts += 8000;
    }
    StartCall(rtp, callPort, mediaPort, 3000);
    ASSERT_TRUE(layer->WaitFor('t', 3));
    // The call presses 4 and * while sipp still holds the call (and the
    // capture surely runs: it has seen sipp's digits).
    OnEngine([&] {
        EXPECT_TRUE(layer->SendDigitDTMF(false, call, 4));
        EXPECT_TRUE(layer->SendDigitDTMF(false, call, 10));
    });
    std::vector<int> heard;
    for (const auto& r : layer->Snapshot())
        if (r.kind == 't') {
            EXPECT_EQ(r.call, call);
            heard.push_back(r.number);
        }
    EXPECT_EQ(heard, (std::vector<int>{10, 50, 110}));
    ASSERT_EQ(Wait(uac), 0);
    ASSERT_EQ(Wait(uas), 0);
    StopCapture();

    // tshark's reading of both directions.
    const fs::path fields = dir.Path() / "fields.txt";
    const std::string cmd = std::string(kTshark) + " -r " + capture.string() + " -d udp.port==" +
                            std::to_string(callPort) + ",rtp -d rtp.pt==101,rtpevent -Y rtpevent -T fields"
                            " -E separator=, -e udp.srcport -e rtpevent.event_id -e rtpevent.end_of_event"
                            " -e rtpevent.duration > " + fields.string() + " 2>> " + (dir.Path() / "tshark.log").string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::map<int, int> sentStarts, sentEnds, recvEvents;
    std::istringstream lines(ReadText(fields));
    for (std::string line; std::getline(lines, line);) {
        int src = 0, id = 0, end = 0, duration = 0;
        char endText[8] = {};
        if (std::sscanf(line.c_str(), "%d,%d,%7[^,],%d", &src, &id, endText, &duration) != 4)
            continue;
        end = std::string(endText) == "1" || std::string(endText) == "True";
        if (src == callPort) {
            (end ? sentEnds : sentStarts)[id]++;
            if (end) {
                EXPECT_EQ(duration, 1600) << line;
            }
        } else {
            recvEvents[id]++;
        }
    }
    EXPECT_EQ(sentStarts, (std::map<int, int>{{4, 5}, {10, 5}}));
    EXPECT_EQ(sentEnds, (std::map<int, int>{{4, 3}, {10, 3}}));
    EXPECT_EQ(recvEvents, (std::map<int, int>{{1, 6}, {5, 6}, {11, 6}}));
    OnEngine([&] { layer->DeleteCallMedia(call); });
}

TEST_F(MediaSippPeer, WholeCallThroughTheFacade)
{
    // The waves, made by ffmpeg in the layouts the loader accepts.
    struct WaveCase {
        const char* name;
        int hz;
        std::vector<std::string> args;   // output options before the file
        bool memory;
    };
    const std::vector<WaveCase> layouts = {
        {"with-list.wav", 500, {}, false},
        {"plain.wav", 700, {"-bitexact"}, false},
        {"image.wav", 900, {"-bitexact"}, true},
        {"raw.s16", 1100, {"-f", "s16le"}, true},
    };
    std::vector<std::vector<std::int16_t>> expected;
    std::vector<CQuorDataBlock> blocks;
    std::vector<fs::path> files;
    for (const auto& w : layouts) {
        std::vector<std::string> args = {"-f", "lavfi", "-i",
                                         "sine=frequency=" + std::to_string(w.hz) + ":sample_rate=8000:duration=0.4",
                                         "-ac", "1", "-ar", "8000", "-c:a", "pcm_s16le"};
        args.insert(args.end(), w.args.begin(), w.args.end());
        const fs::path file = dir.Path() / w.name;
        args.push_back(file.string());
        ASSERT_TRUE(quortest::RunFfmpeg(dir.Path(), args));
        const bool raw = std::string(w.name) == "raw.s16";
        if (!raw) {
            ASSERT_TRUE(quortest::RunFfmpeg(dir.Path(), {"-i", file.string(), "-f", "s16le", "-ac", "1", "-ar", "8000",
                                                         (dir.Path() / "ref.raw").string()}));
        }
        std::vector<std::uint8_t> ref = quortest::ReadFile(raw ? file : dir.Path() / "ref.raw");
        expected.emplace_back(ref.size() / 2);
        std::memcpy(expected.back().data(), ref.data(), ref.size() & ~std::size_t(1));
        const std::vector<std::uint8_t> bytes = quortest::ReadFile(file);
        blocks.emplace_back(w.memory ? CQuorDataBlock(bytes.data(), int(bytes.size())) : CQuorDataBlock());
        files.push_back(file);
    }
    // Files the loader refuses, with its errors.
    const fs::path wrongRate = dir.Path() / "22050.wav";
    ASSERT_TRUE(quortest::RunFfmpeg(dir.Path(), {"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=22050:duration=0.2",
                                                 "-ac", "1", "-c:a", "pcm_s16le", wrongRate.string()}));
    const fs::path text = dir.Path() / "notes.txt";
    quortest::WriteFile(text, "not a wave\n", 11);
    std::vector<std::uint8_t> cut = quortest::ReadFile(files[1]);
    cut.resize(cut.size() / 2);   // its data chunk now claims more than the file holds
    const fs::path cutFile = dir.Path() / "cut.wav";
    quortest::WriteFile(cutFile, cut.data(), cut.size());
    OnEngine([&] {
        const struct {
            fs::path file;
            int error;
        } refused[] = {{wrongRate, 208}, {text, 207}, {cutFile, 207}, {dir.Path() / "missing.wav", 206}};
        for (const auto& r : refused) {
            EXPECT_EQ(layer->LoadWave(r.file.c_str(), CQuorDataBlock()), nullptr) << r.file;
            EXPECT_EQ(layer->GetLastErrorCode(), r.error) << r.file;
        }
    });

    // The call, its pipe to the AI half, its recording and its SIPREC leg.
    const int mediaPort = FreeMediaPort();
    const int recPort = FreeMediaPort();
    ASSERT_GT(mediaPort, 0);
    ASSERT_GT(recPort, 0);
    const fs::path recording = dir.Path() / "call.wav";
    CCallPoolRTP* call = nullptr;
    CCallPoolRTP* session = nullptr;
    std::vector<CMediaWave*> waves;
    int callPort = -1, sessionPort = -1;
    OnEngine([&] {
        for (std::size_t i = 0; i < files.size(); ++i) {
            waves.push_back(layer->LoadWave(files[i].c_str(), blocks[i]));
            ASSERT_NE(waves.back(), nullptr) << files[i];
        }
    });
    ASSERT_NO_FATAL_FAILURE(LinkRecordedCall("facade", call, session, callPort, sessionPort));
    OnEngine([&] { ASSERT_TRUE(layer->StartRecordCall(recording.c_str(), call, 3200, 1)); });
    StartCapture("udp port " + std::to_string(callPort) + " or udp port " + std::to_string(recPort) +
                 " or udp port " + std::to_string(recPort + 2));
    StartRecordingServer(recPort);
    OnEngine([&] {
        layer->SetRemoteMedia(session, 0, Loopback(), recPort, CodecList(kCodecPCMU), 101, CMediaCryptoSDES());
        layer->SetRemoteMedia(session, 1, Loopback(), recPort + 2, CodecList(kCodecPCMU), 101, CMediaCryptoSDES());
        layer->SetRemoteMedia(call, 0, Loopback(), mediaPort, CodecList(kCodecPCMU), 101, CMediaCryptoSDES());
    });
    const std::vector<std::string> caller = TonePackets(250);   // 5 s
    StartCall(caller, callPort, mediaPort, 6000);
    // The caller is heard on the pipe; then the waves, one after the other,
    // each once played out, replace what the pipe would get.
    ASSERT_TRUE(pipe->messages.WaitForCount(5));
    for (std::size_t i = 0; i < waves.size(); ++i) {
        OnEngine([&] { ASSERT_TRUE(layer->PlayWave(waves[i], call, false, 0)); });
        ASSERT_TRUE(layer->WaitFor('d', i + 1));
    }
    // Once they stop, the caller is heard on the pipe again.
    ASSERT_TRUE(pipe->messages.WaitForCount(pipe->messages.Count() + 20));
    ASSERT_EQ(Wait(uac), 0);
    ASSERT_EQ(Wait(uas), 0);
    OnEngine([&] { layer->StopRecordCall(call); });
    ::kill(rec, SIGKILL);
    Wait(rec);
    StopCapture();
    for (const auto& m : pipe->messages.Snapshot())
        EXPECT_NE(std::find(caller.begin(), caller.end(), m), caller.end()) << "pipe message not from the caller";

    // What the call sent to sipp: every wave, decoded, correlates with ffmpeg's samples.
    const std::vector<Captured> rtp = ReadRtp({callPort, mediaPort, recPort, recPort + 2});
    CMediaCodecPoolLib pool;
    std::vector<std::int16_t> sentPcm;
    std::map<int, std::vector<std::uint8_t>> sentBySeq, recvBySeq;
    std::vector<const Captured*> stream0, stream1;
    for (const auto& c : rtp) {
        if (c.src == callPort && c.dst == mediaPort && c.pt == 0 && c.payload.size() == 160) {
            std::int16_t frame[160];
            ASSERT_TRUE(pool.Decode(kCodecPCMU, c.payload.data(), 160, frame));
            sentPcm.insert(sentPcm.end(), frame, frame + 160);
            sentBySeq[c.seq] = c.payload;
        } else if (c.dst == callPort && c.ssrc == kPeerSsrc) {
            recvBySeq[c.seq] = c.payload;
        } else if (c.src == sessionPort && c.dst == recPort) {
            stream0.push_back(&c);
        } else if (c.src == sessionPort && c.dst == recPort + 2) {
            stream1.push_back(&c);
        }
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const double r = BestCorrelation(sentPcm, expected[i]);
        RecordProperty(std::string("correlation_") + layouts[i].name, std::to_string(r));
        EXPECT_GT(r, 0.95) << layouts[i].name;
    }
    // The recording server got both legs, packet for packet. A loaded
    // machine's capture may miss a datagram of either copy; every pair it
    // holds must agree, and nearly all must be there.
    ASSERT_GT(stream0.size(), 50u);
    ASSERT_GT(stream1.size(), 150u);
    std::size_t paired = 0;
    for (const Captured* c : stream0) {
        EXPECT_EQ(c->ssrc, call->GetStream().GetSsrc());
        if (sentBySeq.count(c->seq) == 0)
            continue;
        ++paired;
        EXPECT_EQ(c->payload, sentBySeq[c->seq]) << c->seq;
    }
    EXPECT_GE(paired * 10, stream0.size() * 9);
    paired = 0;
    for (const Captured* c : stream1) {
        EXPECT_EQ(c->ssrc, kPeerSsrc);
        if (recvBySeq.count(c->seq) == 0)
            continue;
        ++paired;
        EXPECT_EQ(c->payload, recvBySeq[c->seq]) << c->seq;
    }
    EXPECT_GE(paired * 10, stream1.size() * 9);
    // And what sipp sent the recording server saw as it was sent, by the
    // pcap itself, capture or no capture.
    for (const Captured* c : stream1) {
        const int k = c->seq - 2000;
        ASSERT_TRUE(k >= 0 && k < int(caller.size())) << c->seq;
        EXPECT_EQ(std::string(c->payload.begin(), c->payload.end()), caller[std::size_t(k)].substr(12)) << c->seq;
    }

    // The recording: stereo, the caller on the left, the call's audio (the
    // waves' own samples) on the right.
    const std::vector<std::uint8_t> wav = quortest::ReadFile(recording);
    ASSERT_GT(wav.size(), 46u + 4 * 8000u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(wav[22], 2);
    std::vector<std::int16_t> left, right;
    for (std::size_t at = 46; at + 4 <= wav.size(); at += 4) {
        left.push_back(std::int16_t(wav[at] | (wav[at + 1] << 8)));
        right.push_back(std::int16_t(wav[at + 2] | (wav[at + 3] << 8)));
    }
    std::vector<std::int16_t> tone(1600);
    for (int i = 0; i < 1600; ++i)
        tone[std::size_t(i)] = std::int16_t(10000 * std::sin(2 * M_PI * 440 * i / 8000.0));
    EXPECT_GT(BestCorrelation(left, tone), 0.95);
    EXPECT_GT(BestCorrelation(right, std::vector<std::int16_t>(expected[0].begin(), expected[0].begin() + 1600)), 0.99);

    // Torn down: nothing of either call is left bound, every port is back.
    OnEngine([&] {
        layer->DeleteCallMedia(call);
        layer->DeleteCallMedia(session);
        EXPECT_EQ(main->GetPortPool().GetInUseCount(), 0);
        for (CMediaWave* w : waves) {
            bool freed = false;
            layer->UnloadWave(w, freed);
            EXPECT_TRUE(freed);
        }
        EXPECT_EQ(main->GetWaveCount(), 0);
        main->SweepRetired();
        EXPECT_EQ(main->GetRetiredCount(), 0);
    });
}

// A recorded call in one G.711 law whose SIPREC streams both use the other:
// what it sends and what it receives must reach the recording server as
// ffmpeg converts the same packets (the conversion holds no state, so each
// packet stands alone). ffmpeg's encoder takes the nearest level where ours
// keeps G.711's decision levels, so a few bytes in a hundred may sit on the
// neighbouring level; a wrong table entry, sign, segment or rounding moves
// far more, or further. Once the received leg is muted it carries the
// stream law's own silence byte.
class MediaSippSiprec : public MediaSippPeer, public ::testing::WithParamInterface<int> {};

TEST_P(MediaSippSiprec, TranscodedStreamsMatchFfmpegAndTheMutedLegIsSilent)
{
    const int callLaw = GetParam();
    const int streamLaw = callLaw == kCodecPCMA ? kCodecPCMU : kCodecPCMA;
    const int callPt = CQuorCodecList::PayloadTypeOf(callLaw);
    const int streamPt = CQuorCodecList::PayloadTypeOf(streamLaw);
    const char* callFormat = callLaw == kCodecPCMA ? "alaw" : "mulaw";
    const char* streamFormat = streamLaw == kCodecPCMA ? "alaw" : "mulaw";
    const std::vector<std::uint8_t> streamSilence(160, std::uint8_t(CCallRecRTP::SilenceByteOf(streamLaw)));

    const int mediaPort = FreeMediaPort();
    const int recPort = FreeMediaPort();
    ASSERT_GT(mediaPort, 0);
    ASSERT_GT(recPort, 0);
    CCallPoolRTP* call = nullptr;
    CCallPoolRTP* session = nullptr;
    int callPort = -1, sessionPort = -1;
    // The pipe echoes the caller: the call sends the caller's tone back.
    ASSERT_NO_FATAL_FAILURE(LinkRecordedCall("siprec", call, session, callPort, sessionPort));
    StartCapture("udp port " + std::to_string(callPort) + " or udp port " + std::to_string(recPort) +
                 " or udp port " + std::to_string(recPort + 2));
    StartRecordingServer(recPort);
    OnEngine([&] {
        layer->SetRemoteMedia(session, 0, Loopback(), recPort, CodecList(streamLaw), 101, CMediaCryptoSDES());
        layer->SetRemoteMedia(session, 1, Loopback(), recPort + 2, CodecList(streamLaw), 101, CMediaCryptoSDES());
        layer->SetRemoteMedia(call, 0, Loopback(), mediaPort, CodecList(callLaw), 101, CMediaCryptoSDES());
    });
    const std::vector<std::string> caller = TonePackets(250, callLaw);   // 5 s
    StartCall(caller, callPort, mediaPort, 6000);
    // Two seconds of the caller in, the received leg goes silent; a second
    // more of it passes before the end.
    ASSERT_TRUE(pipe->messages.WaitForCount(100));
    OnEngine([&] { ASSERT_TRUE(layer->MuteCallServerREC(call, CCallRecRTP::kMuteReceived)); });
    ASSERT_TRUE(pipe->messages.WaitForCount(pipe->messages.Count() + 50));
    ASSERT_EQ(Wait(uac), 0);
    ASSERT_EQ(Wait(uas), 0);
    ::kill(rec, SIGKILL);
    Wait(rec);
    StopCapture();

    std::map<int, std::vector<std::uint8_t>> sentBySeq, sentLeg, receivedLeg;
    for (const auto& c : ReadRtp({callPort, mediaPort, recPort, recPort + 2})) {
        if (c.src == callPort && c.dst == mediaPort && c.pt == callPt && c.payload.size() == 160) {
            sentBySeq[c.seq] = c.payload;
        } else if (c.src == sessionPort && (c.dst == recPort || c.dst == recPort + 2)) {
            EXPECT_EQ(c.pt, streamPt);
            EXPECT_EQ(c.payload.size(), 160u);
            EXPECT_EQ(c.ssrc, c.dst == recPort ? call->GetStream().GetSsrc() : kPeerSsrc);
            (c.dst == recPort ? sentLeg : receivedLeg)[c.seq] = c.payload;
        }
    }
    ASSERT_GT(sentLeg.size(), 150u);
    ASSERT_GT(receivedLeg.size(), 150u);

    // ffmpeg's conversion of a run of packets of the call's law, 160 bytes each.
    const auto convert = [&](const std::string& name, const std::string& payloads) {
        const fs::path in = dir.Path() / (name + ".in"), out = dir.Path() / (name + ".out");
        quortest::WriteFile(in, payloads.data(), payloads.size());
        EXPECT_TRUE(quortest::RunFfmpeg(dir.Path(), {"-f", callFormat, "-ar", "8000", "-ac", "1", "-i", in.string(),
                                                     "-c:a", std::string("pcm_") + streamFormat, "-f", streamFormat,
                                                     out.string()}));
        std::vector<std::uint8_t> converted = quortest::ReadFile(out);
        EXPECT_EQ(converted.size(), payloads.size()) << name;
        converted.resize(payloads.size());
        return converted;
    };

    // The sent leg, never muted: every packet whose original the capture
    // holds is ffmpeg's conversion of it.
    std::string sentPayloads;
    std::vector<int> sentSeqs;
    for (const auto& [seq, payload] : sentLeg) {
        const auto it = sentBySeq.find(seq);
        if (it == sentBySeq.end())
            continue;
        sentSeqs.push_back(seq);
        sentPayloads.append(it->second.begin(), it->second.end());
    }
    EXPECT_GE(sentSeqs.size() * 10, sentLeg.size() * 9) << "nearly all originals are in the capture";
    const std::vector<std::uint8_t> sentRef = convert("sent", sentPayloads);
    int sentDiffering = 0;
    for (std::size_t i = 0; i < sentSeqs.size(); ++i)
        EXPECT_TRUE(NearG711(streamLaw, sentLeg[sentSeqs[i]], sentRef.data() + 160 * i, sentDiffering))
            << "sent packet " << sentSeqs[i];
    RecordProperty("sent_bytes_on_a_neighbour_level", sentDiffering);
    EXPECT_LE(sentDiffering * 20, int(sentPayloads.size())) << "at most one byte in twenty on a neighbouring level";

    // The received leg: what sipp played, converted, up to the mute; the
    // stream law's silence from there on.
    std::string callerPayloads;
    for (const std::string& p : caller)
        callerPayloads += p.substr(12);
    const std::vector<std::uint8_t> receivedRef = convert("received", callerPayloads);
    int converted = 0, silent = 0, lastConverted = -1, firstSilent = 1 << 30, receivedDiffering = 0;
    for (const auto& [seq, payload] : receivedLeg) {
        const int k = seq - 2000;
        ASSERT_TRUE(k >= 0 && k < int(caller.size())) << seq;
        int differing = 0;
        if (payload != streamSilence && NearG711(streamLaw, payload, receivedRef.data() + 160 * k, differing)) {
            receivedDiffering += differing;
            ++converted;
            lastConverted = std::max(lastConverted, seq);
        } else if (payload == streamSilence) {
            ++silent;
            firstSilent = std::min(firstSilent, seq);
        } else {
            ADD_FAILURE() << "received packet " << seq << " is neither ffmpeg's conversion nor silence";
        }
    }
    RecordProperty("received_bytes_on_a_neighbour_level", receivedDiffering);
    EXPECT_LE(receivedDiffering * 20, converted * 160) << "at most one byte in twenty on a neighbouring level";
    RecordProperty("received_converted", converted);
    RecordProperty("received_silent", silent);
    EXPECT_GE(converted, 50);
    EXPECT_GE(silent, 30);
    EXPECT_LT(lastConverted, firstSilent) << "the mute holds from where it began";

    OnEngine([&] {
        layer->DeleteCallMedia(call);
        layer->DeleteCallMedia(session);
        EXPECT_EQ(main->GetPortPool().GetInUseCount(), 0);
    });
}

INSTANTIATE_TEST_SUITE_P(Laws, MediaSippSiprec, ::testing::Values(int(kCodecPCMA), int(kCodecPCMU)),
                         [](const auto& i) { return i.param == kCodecPCMA ? std::string("ALawCall") : std::string("MuLawCall"); });

// A caller sending iLBC (payload type 98, one 50-byte frame every 30 ms,
// timestamps 240 apart) to a call whose received leg a recording server takes
// in mu-law: the media engine decodes each frame with our iLBC decoder and
// cuts the audio into 20 ms packets, 1.5 for every packet received, numbered
// from 1. They are, byte for byte, our decoder's output of the caller's
// frames in mu-law, and ffmpeg's own decoding of the caller's frames matches
// them at the codec's delay as closely as it matches the RFC's reference
// decoder.
TEST_F(MediaSippPeer, IlbcFromTheCallerReachesTheRecordingServerReframed)
{
    constexpr int kPackets = 100;   // 3 s
    const std::vector<std::int16_t> speech = ilbc_test::ReadInput(2);
    ASSERT_GE(speech.size(), std::size_t(kPackets * 240));
    CiLBC encoder;
    std::vector<std::string> caller;
    std::string frames;
    for (int k = 0; k < kPackets; ++k) {
        std::uint8_t frame[50];
        encoder.Encode(speech.data() + 240 * k, 480, frame);
        frames.append(reinterpret_cast<const char*>(frame), 50);
        caller.push_back(Rtp(98, std::uint16_t(4000 + k), 9000u + 240u * k, kPeerSsrc, 0, 0, k == 0) +
                         std::string(reinterpret_cast<const char*>(frame), 50));
    }

    const int mediaPort = FreeMediaPort();
    const int recPort = FreeMediaPort();
    ASSERT_GT(mediaPort, 0);
    ASSERT_GT(recPort, 0);
    CCallPoolRTP* call = nullptr;
    CCallPoolRTP* session = nullptr;
    int callPort = -1, sessionPort = -1;
    ASSERT_NO_FATAL_FAILURE(LinkRecordedCall("siprec-ilbc", call, session, callPort, sessionPort));
    StartCapture("udp port " + std::to_string(callPort) + " or udp port " + std::to_string(recPort + 2));
    StartRecordingServer(recPort);
    OnEngine([&] {
        // Only the received leg streams.
        layer->SetRemoteMedia(session, 1, Loopback(), recPort + 2, CodecList(kCodecPCMU), 101, CMediaCryptoSDES());
        layer->SetRemoteMedia(call, 0, Loopback(), mediaPort, CodecList(kCodecPCMU), 101, CMediaCryptoSDES());
    });
    StartCall(caller, callPort, mediaPort, 4500, 30000);
    ASSERT_TRUE(pipe->messages.WaitForCount(kPackets));
    ASSERT_EQ(Wait(uac), 0);
    ASSERT_EQ(Wait(uas), 0);
    ::kill(rec, SIGKILL);
    Wait(rec);
    StopCapture();
    OnEngine([&] { EXPECT_EQ(kCodecILBC, layer->GetRecvCodecIndex(call)); });

    std::vector<Captured> received, streamed;
    for (auto& c : ReadRtp({callPort, recPort + 2})) {
        if (c.src == mediaPort && c.dst == callPort)
            received.push_back(std::move(c));
        else if (c.src == sessionPort && c.dst == recPort + 2)
            streamed.push_back(std::move(c));
    }
    ASSERT_EQ(std::size_t(kPackets), received.size());
    for (std::size_t k = 0; k < received.size(); ++k) {
        EXPECT_EQ(98, received[k].pt);
        EXPECT_EQ(50u, received[k].payload.size());
        EXPECT_EQ(int(4000 + k), received[k].seq);
    }
    // 1.5 mu-law packets for each iLBC packet, numbered from 1, with the
    // caller's SSRC.
    ASSERT_EQ(std::size_t(kPackets * 3 / 2), streamed.size());
    std::vector<std::int16_t> streamPcm;
    CMediaCodecPoolLib mulaw;
    for (std::size_t i = 0; i < streamed.size(); ++i) {
        const Captured& c = streamed[i];
        EXPECT_EQ(0, c.pt);
        EXPECT_EQ(int(i + 1), c.seq);
        EXPECT_EQ(kPeerSsrc, c.ssrc);
        ASSERT_EQ(160u, c.payload.size());
        std::int16_t pcm[160];
        ASSERT_TRUE(mulaw.Decode(kCodecPCMU, c.payload.data(), 160, pcm));
        streamPcm.insert(streamPcm.end(), pcm, pcm + 160);
    }

    // Our decoder on the caller's frames, in mu-law: the stream's bytes.
    CiLBC decoder;
    std::vector<std::int16_t> decoded(std::size_t(kPackets) * 240);
    decoder.Decode(reinterpret_cast<const std::uint8_t*>(frames.data()), int(frames.size()), decoded.data());
    int identical = 0;
    for (std::size_t i = 0; i < streamed.size(); ++i) {
        std::uint8_t want[160];
        ASSERT_TRUE(mulaw.Encode(kCodecPCMU, decoded.data() + 160 * i, 320, want));
        identical += std::equal(want, want + 160, streamed[i].payload.begin());
    }
    EXPECT_EQ(int(streamed.size()), identical) << "packets equal to our decoding in mu-law";

    // ffmpeg's decoding of the caller's frames leads ours by the codec's 80
    // samples; from its third frame on it scores against the stream as it
    // does against the RFC reference decoder's output of the same frames
    // (the caller's frames are the reference's bitstream of this speech):
    // about 10 dB on these 3 s.
    const std::vector<std::uint8_t> refBits = ilbc_test::ReadBits(2, 30);
    ASSERT_GE(refBits.size(), frames.size());
    EXPECT_TRUE(std::equal(frames.begin(), frames.end(), refBits.begin(),
                           [](char a, std::uint8_t b) { return std::uint8_t(a) == b; }));
    const std::vector<std::int16_t> refOut = ilbc_test::ReadOutput(2, 30);
    const std::string lbc = "#!iLBC30\n" + frames;
    quortest::WriteFile(dir.Path() / "caller.lbc", lbc.data(), lbc.size());
    ASSERT_TRUE(quortest::RunFfmpeg(dir.Path(), {"-f", "ilbc", "-i", (dir.Path() / "caller.lbc").string(), "-f",
                                                 "s16le", "-acodec", "pcm_s16le", "-ac", "1", "-ar", "8000",
                                                 (dir.Path() / "caller.raw").string()}));
    const std::vector<std::int16_t> ff = ilbc_test::ToSamples(quortest::ReadFile(dir.Path() / "caller.raw"));
    ASSERT_EQ(streamPcm.size(), ff.size());
    const std::size_t skip = 480;
    int bestLag = 0;
    double best = -1e9;
    for (int lag = 0; lag <= 120; ++lag) {
        const double snr = ilbc_test::Snr(streamPcm, skip + lag, ff, skip, ff.size() - skip - 120);
        if (snr > best) {
            best = snr;
            bestLag = lag;
        }
    }
    const double reference = ilbc_test::Snr(refOut, skip + 80, ff, skip, ff.size() - skip - 120);
    RecordProperty("ffmpeg_vs_stream_db", std::to_string(best));
    RecordProperty("ffmpeg_vs_reference_db", std::to_string(reference));
    std::printf("iLBC caller: %zu packets received, %zu mu-law packets streamed, %d equal to our decoding; ffmpeg vs "
                "the stream %.2f dB at lag %d, vs the reference decoder %.2f dB\n",
                received.size(), streamed.size(), identical, best, bestLag, reference);
    EXPECT_EQ(80, bestLag);
    EXPECT_GE(best, reference - 0.5);
    EXPECT_GE(best, 6.0) << "a wrong table or bit order gives 0 dB or less";

    OnEngine([&] {
        layer->DeleteCallMedia(call);
        layer->DeleteCallMedia(session);
        EXPECT_EQ(main->GetPortPool().GetInUseCount(), 0);
    });
}

// Signal-to-noise ratio of x against ref, in dB, over their common length.
double SnrDb(const std::vector<std::int16_t>& ref, const std::vector<std::int16_t>& x)
{
    double signal = 0, noise = 0;
    for (std::size_t i = 0; i < ref.size() && i < x.size(); ++i) {
        const double d = double(ref[i]) - x[i];
        signal += double(ref[i]) * ref[i];
        noise += d * d;
    }
    return noise == 0 ? 200 : 10 * std::log10(signal / noise);
}

// A caller that talks G.729 (our frames of the standard's SPEECH vector,
// two 10-byte frames to each 20 ms packet of payload type 18) to a mu-law
// call that streams to a recording server: the call decodes each packet
// with its own G.729 decoder, and the recording server's received leg is
// byte for byte the mu-law of what a fresh decoder makes of the caller's
// packets in order, under the caller's sequence numbers, timestamps and
// SSRC. ffmpeg decodes the captured G.729 stream to what the recording
// server got, as close as ffmpeg comes to the standard's own output on the
// standard's frames (23 dB), and near the speech itself, as G.729 keeps a
// speech waveform (the standard's output lies 7 dB from its input).
TEST_F(MediaSippPeer, G729CallerReachesTheRecordingServerAsFfmpegDecodesIt)
{
    constexpr int kPackets = 150;   // 3 s
    constexpr int kDelay = 40;      // the coder's look-ahead, in samples
    const std::vector<std::uint8_t> speechBytes =
        quortest::ReadFile(fs::path(QUOR_SOURCE_DIR) / "../shared/codecs/g729a/vectors/SPEECH.IN");
    ASSERT_GE(speechBytes.size(), std::size_t(kPackets) * 320) << "the standard's SPEECH vector is missing";
    std::vector<std::int16_t> speech(std::size_t(kPackets) * 160);
    std::memcpy(speech.data(), speechBytes.data(), speech.size() * 2);

    // The caller's packets, and the recording server's due: a fresh
    // decoder's audio of them, in mu-law.
    CMediaCodecPoolLib coder;
    std::vector<std::string> caller;
    std::vector<std::vector<std::uint8_t>> due(kPackets, std::vector<std::uint8_t>(160));
    for (int k = 0; k < kPackets; ++k) {
        std::uint8_t frames[20];
        ASSERT_TRUE(coder.Encode(kCodecG729, &speech[std::size_t(k) * 160], 320, frames));
        caller.push_back(Rtp(18, std::uint16_t(2000 + k), std::uint32_t(7000 + 160 * k), kPeerSsrc, 0, 0, k == 0) +
                         std::string(reinterpret_cast<char*>(frames), 20));
        std::int16_t pcm[160];
        ASSERT_TRUE(coder.Decode(kCodecG729, frames, 20, pcm));
        ASSERT_TRUE(coder.Encode(kCodecPCMU, pcm, 320, due[std::size_t(k)].data()));
    }

    const int mediaPort = FreeMediaPort();
    const int recPort = FreeMediaPort();
    ASSERT_GT(mediaPort, 0);
    ASSERT_GT(recPort, 0);
    CCallPoolRTP* call = nullptr;
    CCallPoolRTP* session = nullptr;
    int callPort = -1, sessionPort = -1;
    OpenRecordedCall(call, session, callPort, sessionPort);
    ASSERT_GT(callPort, 0);
    StartCapture("udp port " + std::to_string(callPort) + " or udp port " + std::to_string(recPort + 2));
    StartRecordingServer(recPort);
    OnEngine([&] {
        layer->SetRemoteMedia(session, 0, Loopback(), recPort, CodecList(kCodecPCMU), 101, CMediaCryptoSDES());
        layer->SetRemoteMedia(session, 1, Loopback(), recPort + 2, CodecList(kCodecPCMU), 101, CMediaCryptoSDES());
        layer->SetRemoteMedia(call, 0, Loopback(), mediaPort, CodecList(kCodecPCMU), 101, CMediaCryptoSDES());
    });
    StartCall(caller, callPort, mediaPort, 4000);
    ASSERT_EQ(Wait(uac), 0);
    ASSERT_EQ(Wait(uas), 0);
    ::kill(rec, SIGKILL);
    Wait(rec);
    StopCapture();

    std::map<int, Captured> sent, recorded;   // by sequence number
    for (const auto& c : ReadRtp({callPort, mediaPort, recPort + 2})) {
        if (c.src == mediaPort && c.dst == callPort)
            sent[c.seq] = c;
        else if (c.src == sessionPort && c.dst == recPort + 2)
            recorded[c.seq] = c;
    }
    ASSERT_GT(sent.size(), std::size_t(kPackets) * 9 / 10) << "nearly all caller packets are in the capture";
    ASSERT_GT(recorded.size(), std::size_t(kPackets) * 9 / 10) << "nearly all streamed packets are in the capture";
    for (const auto& [seq, c] : sent) {
        EXPECT_EQ(c.pt, 18) << seq;
        EXPECT_EQ(c.payload.size(), 20u) << seq;
    }

    // ffmpeg decodes the caller's whole stream: a gap in the capture then
    // leaves its decoder's state as the engine's was, frame for frame.
    std::string g729;
    for (const auto& packet : caller)
        g729.append(packet, packet.size() - 20, 20);
    const fs::path in = dir.Path() / "caller.g729", out = dir.Path() / "caller.raw";
    quortest::WriteFile(in, g729.data(), g729.size());
    ASSERT_TRUE(quortest::RunFfmpeg(dir.Path(), {"-f", "g729", "-i", in.string(), "-f", "s16le", "-c:a", "pcm_s16le",
                                                 out.string()}));
    const std::vector<std::uint8_t> bytes = quortest::ReadFile(out);
    std::vector<std::int16_t> ffmpeg(bytes.size() / 2);
    std::memcpy(ffmpeg.data(), bytes.data(), ffmpeg.size() * 2);
    ASSERT_EQ(ffmpeg.size(), std::size_t(kPackets) * 160);
    for (const auto& [seq, c] : sent) {
        const std::string& packet = caller[std::size_t(seq - 2000)];
        EXPECT_EQ(std::string(c.payload.begin(), c.payload.end()), packet.substr(packet.size() - 20)) << seq;
    }

    int steps = 0, exact = 0;
    std::vector<std::int16_t> atRecorder; // what the recording server got
    std::vector<std::int16_t> byFfmpeg;   // ffmpeg's audio of the same frames
    for (const auto& [seq, c] : recorded) {
        const int k = seq - 2000;
        ASSERT_TRUE(k >= 0 && k < kPackets) << seq;
        EXPECT_EQ(c.pt, 0) << seq;
        EXPECT_EQ(c.ssrc, kPeerSsrc) << seq;
        EXPECT_EQ(c.timestamp, std::uint32_t(7000 + 160 * k)) << seq;
        const auto next = recorded.find(seq + 1);
        if (next != recorded.end()) {
            EXPECT_EQ(next->second.timestamp - c.timestamp, 160u) << seq;
            ++steps;
        }
        EXPECT_EQ(c.payload, due[std::size_t(k)]) << seq;
        exact += c.payload == due[std::size_t(k)];
        if (c.payload.size() != 160)
            continue;
        std::int16_t pcm[160];
        ASSERT_TRUE(coder.Decode(kCodecPCMU, c.payload.data(), 160, pcm));
        atRecorder.insert(atRecorder.end(), pcm, pcm + 160);
        byFfmpeg.insert(byFfmpeg.end(), &ffmpeg[std::size_t(k) * 160], &ffmpeg[std::size_t(k) * 160] + 160);
    }
    EXPECT_GE(steps * 10, int(recorded.size()) * 9);
    ASSERT_GE(atRecorder.size(), std::size_t(kPackets) * 160 * 8 / 10);
    const double vsRecorder = SnrDb(atRecorder, byFfmpeg);
    const double vsSpeech = SnrDb(std::vector<std::int16_t>(speech.begin(), speech.end() - kDelay),
                                  std::vector<std::int16_t>(ffmpeg.begin() + kDelay, ffmpeg.end()));
    RecordProperty("streamed_packets_exact", exact);
    RecordProperty("ffmpeg_vs_recorder_db", std::to_string(vsRecorder));
    RecordProperty("ffmpeg_vs_speech_db", std::to_string(vsSpeech));
    std::cout << recorded.size() << " streamed packets, " << exact << " exact; ffmpeg against the recording server "
              << vsRecorder << " dB, against the speech " << vsSpeech << " dB\n";
    EXPECT_GE(vsRecorder, 20.0);
    EXPECT_GE(vsSpeech, 5.0);

    OnEngine([&] {
        layer->DeleteCallMedia(call);
        layer->DeleteCallMedia(session);
        EXPECT_EQ(main->GetPortPool().GetInUseCount(), 0);
    });
}

} // namespace


