// Whole bridged calls of the AI engine against the AI service stand-in on
// 127.0.0.1: the create-call request over HTTPS, the WebRTC leg to its
// independent stack (aiortc), the data-channel events, and the call's audio
// through the named pipe, whose client end plays the SIP call's media as the
// SIP half does.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "ai/CQuorServerMainOpenAI.h"
#include "net/CQuorClientPipeLib.h"
#include "platform/MessageWindow.h"
#include "platform/Socket.h"
#include "tests/ai/DtlsTestSupport.h"
#include "tests/ai/RecordingOwner.h"
#include "tests/support/AiStandIn.h"

namespace {

using namespace std::chrono_literals;
using QuorServerOpenAI::CQuorServerMainOpenAI;
namespace qp = quor::platform;

constexpr std::uint32_t kForeignSsrc = 0x12345678;

std::string JsonField(const std::string& line, const std::string& name)
{
    const std::string key = "\"" + name + "\":";
    size_t at = line.find(key);
    if (at == std::string::npos)
        return "";
    at += key.size();
    if (at < line.size() && line[at] == '"') {
        const size_t end = line.find('"', at + 1);
        return line.substr(at + 1, end - at - 1);
    }
    const size_t end = line.find_first_of(",}", at);
    return line.substr(at, end - at);
}

std::vector<unsigned char> MakeRtp(std::uint16_t seq, std::uint32_t ts, int seed, std::size_t payload = 160)
{
    std::vector<unsigned char> p(12 + payload);
    p[0] = 0x80;
    p[1] = 0;
    p[2] = static_cast<unsigned char>(seq >> 8);
    p[3] = static_cast<unsigned char>(seq);
    for (int i = 0; i < 4; ++i) {
        p[4 + i] = static_cast<unsigned char>(ts >> (24 - 8 * i));
        p[8 + i] = static_cast<unsigned char>(kForeignSsrc >> (24 - 8 * i));
    }
    for (size_t i = 12; i < p.size(); ++i)
        p[i] = static_cast<unsigned char>((seed * 31 + static_cast<int>(i) * 7) & 0xFF);
    return p;
}

std::uint32_t Be32(const std::string& p, size_t at)
{
    return (std::uint32_t(static_cast<unsigned char>(p[at])) << 24) |
           (std::uint32_t(static_cast<unsigned char>(p[at + 1])) << 16) |
           (std::uint32_t(static_cast<unsigned char>(p[at + 2])) << 8) | static_cast<unsigned char>(p[at + 3]);
}

// The SIP call's end of the pipe: what arrives is kept for the test thread.
class SipPipe : public QuorPipeSIP::CQuorClientPipeLib {
public:
    size_t Count()
    {
        std::lock_guard lock(m_mutex);
        return m_packets.size();
    }
    bool WaitCount(size_t n, std::chrono::milliseconds bound = 30s)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, bound, [&] { return m_packets.size() >= n; });
    }
    std::vector<std::string> Packets()
    {
        std::lock_guard lock(m_mutex);
        return m_packets;
    }

protected:
    void OnPipeData(const char* data, int len) override
    {
        std::lock_guard lock(m_mutex);
        m_packets.emplace_back(data, static_cast<size_t>(len));
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_packets;
};

// A port nobody holds now, for a range of one port.
int FreeEvenPort()
{
    for (int tries = 0; tries < 200; ++tries) {
        int error = 0;
        qp::CUniqueFd probe = qp::OpenSocketUDP(0, 0, error);
        std::uint32_t address = 0;
        int port = -1;
        if (!probe.IsValid() || !qp::GetSocketLocalAddr(probe.Get(), address, port, error))
            continue;
        if (port % 2 == 0 && port >= 1024)
            return port;
    }
    return -1;
}

class AiPeerCall : public quortest::AiStandInTest {
protected:
    void SetUp() override
    {
        quortest::AiStandInTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        engine = std::make_unique<CQuorServerMainOpenAI>(&owner);
        ASSERT_TRUE(engine->StartTransportLibraries());
        ASSERT_TRUE(engine->StartEngineThread());
        ASSERT_TRUE(engine->Create());
        ASSERT_TRUE(engine->Initialize());
        ASSERT_TRUE(engine->SetNetworkMediaRTP("127.0.0.1", -1));
        sip.StartThread("xSipMediaThread");
    }
    void TearDown() override
    {
        if (HasFailure()) {
            std::string calls;
            for (const std::string& c : owner.calls)
                calls += c + "\n";
            ADD_FAILURE() << "owner calls:\n" << calls;
        }
        if (pipe)
            sip.Run([&] { pipe.reset(); });
        sip.StopThread();
        engine.reset();
        quortest::AiStandInTest::TearDown();
    }

    bool Pump(const std::function<bool()>& done, std::chrono::milliseconds bound = 60s)
    {
        return qp::RunWindowQueueUntil(done, bound);
    }
    bool Has(const std::string& line) const
    {
        return std::find(owner.calls.begin(), owner.calls.end(), line) != owner.calls.end();
    }
    bool WaitCall(const std::string& line, std::chrono::milliseconds bound = 60s)
    {
        return Pump([&] { return Has(line); }, bound);
    }
    int CountPrefix(const std::string& prefix) const
    {
        return static_cast<int>(std::count_if(owner.calls.begin(), owner.calls.end(),
                                              [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
    }
    // The index of the first owner call that is line; -1 when none.
    int IndexOf(const std::string& line) const
    {
        auto it = std::find(owner.calls.begin(), owner.calls.end(), line);
        return it == owner.calls.end() ? -1 : static_cast<int>(it - owner.calls.begin());
    }

    bool Accept(std::uint64_t id, const std::string& key)
    {
        return engine->AcceptCallSession(id, PipeName(id).c_str(), key.c_str(), u"Be brief.", "gpt-realtime", "alloy",
                                         1.0);
    }
    static std::string PipeName(std::uint64_t id) { return "\\\\.\\pipe\\QuorLumoTest-" + std::to_string(id); }

    // The stand-in's id of the n-th call it was asked to create (from 0).
    std::string StandInCallId(size_t n = 0)
    {
        size_t seen = 0;
        for (const std::string& line : m_standIn.LogLines())
            if (line.find("\"call.request\"") != std::string::npos && seen++ == n)
                return JsonField(line, "call");
        return "";
    }
    // The SSRC our offer announced, from the offer the stand-in logged.
    std::string OfferedSsrc()
    {
        for (const std::string& line : m_standIn.LogLines())
            if (line.find("\"call.request\"") != std::string::npos) {
                const size_t at = line.find("a=ssrc:");
                if (at == std::string::npos)
                    return "";
                const size_t end = line.find(' ', at);
                return line.substr(at + 7, end - at - 7);
            }
        return "";
    }

    // The SIP call's media opens the pipe as the hub has it do after 105.
    bool ConnectPipe(std::uint64_t id)
    {
        bool ok = false;
        sip.Run([&] {
            pipe = std::make_unique<SipPipe>();
            ok = pipe->ConnectPipe(PipeName(id).c_str());
            pipe->StartPipeRead();
        });
        return ok;
    }
    void Write(const std::vector<unsigned char>& packet)
    {
        sip.Run([&] { pipe->WritePipe(reinterpret_cast<const char*>(packet.data()), static_cast<int>(packet.size())); });
    }

    aitest::Recorder owner;
    std::unique_ptr<CQuorServerMainOpenAI> engine;
    quortest::ClosureThread sip;
    std::unique_ptr<SipPipe> pipe;
};

TEST_F(AiPeerCall, WholeCallCarriesEventsFunctionCallsAndAudioBothWays)
{
    const std::uint64_t id = 77;
    const int port = FreeEvenPort();
    ASSERT_GT(port, 0);
    // One port only: the second call below gets it only when the first gave it back.
    ASSERT_TRUE(engine->SetListenPortRangeRTP(port, port));
    ASSERT_TRUE(engine->SetNetworkMediaRTP("127.0.0.1", -1));
    ASSERT_TRUE(engine->AddFunctionOpenAI(id, "get_weather", u"The weather of a city."));
    ASSERT_TRUE(engine->AddFunctionParamOpenAI(id, "get_weather", "city", "string", u"The city."));
    ASSERT_TRUE(Accept(id, "sk-standin.full"));

    // 102 as the request went, 103 as the answer came, 105 on "session.created".
    ASSERT_TRUE(WaitCall("accept 77")) << m_standIn.Log();
    const int progress = IndexOf("progress 77"), ringing = IndexOf("ringing 77"), accept = IndexOf("accept 77");
    ASSERT_GE(progress, 0);
    EXPECT_LT(progress, ringing);
    EXPECT_LT(ringing, accept);
    EXPECT_EQ(CountPrefix("failed 77"), 0);

    // The rest of the stand-in's opening script: transcripts, the function
    // call of a tool registered in lower case, usage with what it lacks as -1.
    ASSERT_TRUE(WaitCall("updated 77"));
    EXPECT_TRUE(Has("input 77 Hello from the caller."));
    EXPECT_TRUE(Has("output 77 Hello from the stand-in."));
    EXPECT_TRUE(Has("usage 77 42/-1/-1"));
    // The function call takes the AI thread's way round, so it may come later.
    EXPECT_TRUE(WaitCall("function 77 get_weather call_standin_1 city=Paris unit=celsius"));
    EXPECT_TRUE(Has("error 77 Event WebRTC: Msg: Stand-in error., Type: , Code: standin_code, Param: standin_param"));

    // The first binding request the stand-in saw was ours, with USE-CANDIDATE.
    std::string firstRequest;
    for (const std::string& line : m_standIn.LogLines())
        if (line.find("\"stun.request\"") != std::string::npos) {
            firstRequest = line;
            break;
        }
    EXPECT_EQ(JsonField(firstRequest, "use_candidate"), "true") << firstRequest;
    EXPECT_EQ(JsonField(firstRequest, "src"), "127.0.0.1:" + std::to_string(port)) << firstRequest;

    // The function's result goes back with a request for a response, which
    // the stand-in answers with a transcript and usage.
    ASSERT_TRUE(engine->SendFunctionResultOpenAI(id, "call_standin_1", u"{\"temp\":21}"));
    ASSERT_TRUE(m_standIn.WaitForLog({"\"dc.recv\"", "\"function_call_output\"", "\"call_standin_1\""}));
    ASSERT_TRUE(m_standIn.WaitForLog({"\"dc.recv\"", "\"type\":\"response.create\""}));
    ASSERT_TRUE(WaitCall("usage 77 42/30/12"));
    EXPECT_TRUE(Has("output 77 Stand-in answer."));

    // An unknown tool is dropped; a known one in upper case after it arrives.
    const std::string call = StandInCallId();
    ASSERT_FALSE(call.empty());
    ASSERT_TRUE(m_standIn.Command("send " + call +
                                  " {\"type\":\"response.function_call_arguments.done\",\"name\":\"no_such_tool\","
                                  "\"call_id\":\"call_x\",\"arguments\":\"{\\\"a\\\":\\\"b\\\"}\"}"));
    ASSERT_TRUE(m_standIn.Command("send " + call +
                                  " {\"type\":\"response.function_call_arguments.done\",\"name\":\"GET_Weather\","
                                  "\"call_id\":\"call_y\",\"arguments\":\"{\\\"city\\\":\\\"Oslo\\\"}\"}"));
    ASSERT_TRUE(WaitCall("function 77 GET_Weather call_y city=Oslo"));
    EXPECT_EQ(CountPrefix("function 77 no_such_tool"), 0);

    // A session update is answered with session.updated.
    const int updated = CountPrefix("updated 77");
    ASSERT_TRUE(engine->UpdateSessionOpenAI(id, u"Be briefer.", 1.2));
    ASSERT_TRUE(Pump([&] { return CountPrefix("updated 77") > updated; }));
    ASSERT_TRUE(engine->SendInputOpenAI(id, u"Hello there"));
    ASSERT_TRUE(m_standIn.WaitForLog({"\"dc.recv\"", "\"input_text\"", "Hello there"}));

    // The SIP call's audio: nothing but whole version-2 RTP reaches the
    // service; what it sends back leaves the pipe as it was sent.
    ASSERT_TRUE(ConnectPipe(id));
    Write({0x80, 0x00, 0x01, 0x02, 0x03});   // too short for a header
    std::vector<unsigned char> notV2 = MakeRtp(1, 1, 1);
    notV2[0] = 0x40;
    Write(notV2);
    constexpr int kPackets = 1500;
    constexpr size_t kWindow = 4;   // in flight, well within the socket buffers
    std::map<std::uint32_t, std::string> sentPayloads;   // by timestamp
    for (int i = 0; i < kPackets; ++i) {
        const std::uint32_t ts = 1000u + 160u * static_cast<std::uint32_t>(i);
        const auto packet = MakeRtp(static_cast<std::uint16_t>(100 + i), ts, i);
        sentPayloads[ts] = std::string(packet.begin() + 12, packet.end());
        Write(packet);
        if (static_cast<size_t>(i + 1) > kWindow) {
            ASSERT_TRUE(pipe->WaitCount(static_cast<size_t>(i + 1) - kWindow)) << i << " sent, " << pipe->Count()
                                                                               << " back";
        }
    }
    ASSERT_TRUE(pipe->WaitCount(kPackets)) << pipe->Count();
    EXPECT_TRUE(WaitCall("status 77 109:Posted audio data (RTP) to WebRTC"));
    EXPECT_EQ(CountPrefix("status 77 109:"), 1);

    // At the stand-in: our SSRC on every packet, payloads as sent, nothing else.
    const std::string ssrc = OfferedSsrc();
    ASSERT_FALSE(ssrc.empty());
    ASSERT_NE(ssrc, std::to_string(kForeignSsrc));
    int received = 0;
    std::map<std::tuple<std::string, std::string, std::string>, int> standInSent;   // seq, ts, length
    for (const std::string& line : m_standIn.LogLines()) {
        if (line.find("\"rtp.recv\"") != std::string::npos) {
            ++received;
            EXPECT_EQ(JsonField(line, "ssrc"), ssrc) << line;
            EXPECT_EQ(JsonField(line, "length"), "172") << line;
        } else if (line.find("\"rtp.send\"") != std::string::npos) {
            ++standInSent[{JsonField(line, "seq"), JsonField(line, "ts"), JsonField(line, "length")}];
        }
    }
    EXPECT_EQ(received, kPackets);
    // Back through the pipe: each packet the stand-in sent, header and
    // payload, and the payload is the one we sent with that timestamp.
    const auto back = pipe->Packets();
    ASSERT_EQ(back.size(), static_cast<size_t>(kPackets));
    for (const std::string& p : back) {
        ASSERT_GE(p.size(), 12u);
        const std::string seq = std::to_string((static_cast<unsigned char>(p[2]) << 8) | static_cast<unsigned char>(p[3]));
        const std::uint32_t ts = Be32(p, 4);
        auto it = standInSent.find({seq, std::to_string(ts), std::to_string(p.size())});
        ASSERT_NE(it, standInSent.end()) << "seq " << seq << " ts " << ts;
        --it->second;
        ASSERT_EQ(p.substr(12), sentPayloads[ts]);
    }
    for (const auto& [key, left] : standInSent)
        EXPECT_EQ(left, 0);

    // The hang-up names the call by the Location's id; the port comes back.
    engine->CloseCallSession(id);
    ASSERT_TRUE(m_standIn.WaitForLog({"\"call.hangup\"", "\"known\":true", call}));
    ASSERT_TRUE(Accept(id + 1, "sk-standin"));
    ASSERT_TRUE(WaitCall("accept 78"));
    engine->CloseCallSession(id + 1);
}

TEST_F(AiPeerCall, RefusedCallReportsFailureThenError)
{
    ASSERT_TRUE(Accept(5, "sk-standin.401"));
    ASSERT_TRUE(WaitCall("error 5 Session Response Html: Msg: Failed Http Status [Unauthorized : 401], Type: Failed Http "
                         "Status, Code: 401, Param: "));
    const int failed =
        IndexOf("failed 5 Session Response Html: Msg: Failed Http Status [Unauthorized : 401], Type: Failed Http "
                "Status, Code: 401, Param: ");
    ASSERT_GE(failed, 0);
    EXPECT_LT(failed, IndexOf("error 5 Session Response Html: Msg: Failed Http Status [Unauthorized : 401], Type: "
                              "Failed Http Status, Code: 401, Param: "));
    EXPECT_EQ(CountPrefix("ringing 5"), 0);
    engine->CloseCallSession(5);
}

TEST_F(AiPeerCall, WrongFingerprintStopsAtTheHandshakeStart)
{
    ASSERT_TRUE(Accept(6, "sk-standin.badfingerprint"));
    ASSERT_TRUE(WaitCall("status 6 119:DTLS handshake started"));
    ASSERT_TRUE(m_standIn.WaitForLog({"\"dtls.state\"", "\"failed\""}) ||
                m_standIn.WaitForLog({"\"dtls.state\"", "\"closed\""}))
        << m_standIn.Log();
    EXPECT_EQ(CountPrefix("status 6 121:"), 0);
    EXPECT_EQ(CountPrefix("accept 6"), 0);
    engine->CloseCallSession(6);
}

TEST_F(AiPeerCall, IgnoredStunEndsInTheNegotiationFailure)
{
    ASSERT_TRUE(Accept(7, "sk-standin.ignorestun"));
    ASSERT_TRUE(WaitCall("status 7 114:STUN negotiation failed: Error: Timeout", 120s));
    EXPECT_EQ(CountPrefix("status 7 113:"), 0);
    EXPECT_EQ(CountPrefix("accept 7"), 0);
    engine->CloseCallSession(7);
}

TEST_F(AiPeerCall, CloseWhileTheCreateCallIsHeldHangsUpAfterTheAnswer)
{
    ASSERT_TRUE(Accept(8, "sk-standin.hold"));
    ASSERT_TRUE(m_standIn.WaitForLog({"\"http.held\""}));
    ASSERT_TRUE(WaitCall("progress 8"));
    engine->CloseCallSession(8);
    ASSERT_TRUE(m_standIn.Command("release"));
    const std::string call = StandInCallId();
    ASSERT_TRUE(m_standIn.WaitForLog({"\"call.hangup\"", "\"known\":true", call})) << m_standIn.Log();
    // The closed peer heard nothing of the answer.
    EXPECT_EQ(CountPrefix("ringing 8"), 0);
}

}  // namespace
