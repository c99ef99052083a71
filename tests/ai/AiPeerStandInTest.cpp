// Whole bridged calls of the AI engine against the AI service stand-in on
// 127.0.0.1: the create-call request over HTTPS, the WebRTC leg to its
// independent stack (aiortc), the data-channel events, and the call's audio
// through the named pipe, whose client end plays the SIP call's media as the
// SIP half does.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "net/CQuorHtmlLib.h"
#include "tests/ai/AiPeerCallFixture.h"

namespace {

using namespace aipeer;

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
    // The number the agent wrote bare reaches the host as its text.
    EXPECT_TRUE(WaitCall("function 77 get_weather call_standin_1 city=Paris days=3 unit=celsius"));
    EXPECT_TRUE(Has("error 77 Event WebRTC: Msg: Stand-in error., Type: , Code: standin_code, Param: standin_param"));

    // The first binding request the stand-in saw was ours, with USE-CANDIDATE.
    std::string firstRequest;
    for (const std::string& line : m_standIn.LogLines())
        if (line.find("\"stun.request\"") != std::string::npos) {
            firstRequest = line;
            break;
        }
    EXPECT_EQ(JsonField(firstRequest, "use_candidate"), "true") << firstRequest;
    const std::string offerUfrag = OfferLine("a=ice-ufrag:");
    ASSERT_FALSE(offerUfrag.empty());
    const std::string user = JsonField(firstRequest, "username");
    EXPECT_EQ(user.substr(user.find(':') + 1), offerUfrag) << firstRequest;
    EXPECT_EQ(JsonField(firstRequest, "src"), "127.0.0.1:" + std::to_string(port)) << firstRequest;

    // The function's result goes back with a request for a response, which
    // the stand-in answers with a transcript and usage.
    ASSERT_TRUE(engine->SendFunctionResultOpenAI(id, "call_standin_1", u"{\"temp\":21}"));
    ASSERT_TRUE(m_standIn.WaitForLog({"\"dc.recv\"", "\"function_call_output\"", "\"call_standin_1\""}));
    ASSERT_TRUE(m_standIn.WaitForLog({"\"dc.recv\"", "\"type\":\"response.create\""}));
    {
        int output = -1, respond = -1, n = 0;
        for (const std::string& line : m_standIn.LogLines()) {
            if (line.find("\"dc.recv\"") != std::string::npos) {
                if (output < 0 && line.find("\"function_call_output\"") != std::string::npos)
                    output = n;
                if (respond < 0 && line.find("\"type\":\"response.create\"") != std::string::npos)
                    respond = n;
            }
            ++n;
        }
        EXPECT_LT(output, respond);
    }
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

    // Booleans as text; arguments that cannot be read get an answer at the
    // service, which goes on with a response, and the next call still works.
    ASSERT_TRUE(m_standIn.Command("send " + call +
                                  " {\"type\":\"response.function_call_arguments.done\",\"name\":\"get_weather\","
                                  "\"call_id\":\"call_b\",\"arguments\":\"{\\\"city\\\":\\\"Rome\\\",\\\"metric\\\":true,"
                                  "\\\"hourly\\\":false}\"}"));
    ASSERT_TRUE(WaitCall("function 77 get_weather call_b city=Rome metric=true hourly=false"));
    const int usages = CountPrefix("usage 77 ");
    ASSERT_TRUE(m_standIn.Command("send " + call +
                                  " {\"type\":\"response.function_call_arguments.done\",\"name\":\"get_weather\","
                                  "\"call_id\":\"call_bad\",\"arguments\":\"city=Paris\"}"));
    ASSERT_TRUE(m_standIn.WaitForLog({"\"dc.recv\"", "\"function_call_output\"", "\"call_bad\"",
                                      "could not be read"}));
    ASSERT_TRUE(Pump([&] { return CountPrefix("usage 77 ") > usages; }));
    EXPECT_EQ(CountPrefix("function 77 get_weather call_bad"), 0);
    EXPECT_EQ(CountPrefix("error 77 Event WebRTC: Msg: Unable to Parse FunctionCall payload"), 1);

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
    // The checks give up some 12 s after the answer, close to the peer's own
    // 15 s set-up bound: a bound well past them lets them end on their own,
    // however slow the machine.
    ASSERT_TRUE(Accept(7, "sk-standin.ignorestun", 60));
    ASSERT_TRUE(WaitCall("status 7 114:STUN negotiation failed: Error: Timeout", 120s));
    EXPECT_EQ(CountPrefix("status 7 113:"), 0);
    EXPECT_EQ(CountPrefix("accept 7"), 0);
    engine->CloseCallSession(7);
}

// A service that answers but never completes the set-up: when the accept's
// bound runs out the host hears which step is missing, the SIP call its
// failure, the service its hang-up, and the peer is gone from the pool (its
// only media port is free for the next call) without anyone closing it.
TEST_F(AiPeerCall, SetUpThatNeverCompletesEndsAtTheBound)
{
    const int port = FreeEvenPort();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(engine->SetListenPortRangeRTP(port, port));
    std::uint64_t id = 40;
    for (const quortest::SetUpStall& c : quortest::kSetUpStalls) {
        SCOPED_TRACE(c.option);
        const std::string n = std::to_string(id);
        // The bound starts only with the answer, after the accept returned.
        const auto accepted = std::chrono::steady_clock::now();
        ASSERT_TRUE(Accept(id, std::string("sk-standin.") + c.option, 1));
        ASSERT_TRUE(WaitCall("ringing " + n));
        const std::string reason = std::string("AI set-up timed out after 1 s: ") + c.text;
        ASSERT_TRUE(WaitCall("error " + n + " " + reason, 30s));
        EXPECT_GE(std::chrono::steady_clock::now() - accepted, 1s);
        const int status = IndexOf("status " + n + " " + std::to_string(c.status) + ":" + c.text);
        const int failed = IndexOf("failed " + n + " " + reason), error = IndexOf("error " + n + " " + reason);
        ASSERT_GE(status, 0);
        EXPECT_LT(status, failed);
        EXPECT_LT(failed, error);
        EXPECT_EQ(CountPrefix("accept " + n), 0);
        const std::string call = StandInCallId(static_cast<size_t>(id - 40));
        ASSERT_FALSE(call.empty());
        EXPECT_TRUE(m_standIn.WaitForLog({"\"call.hangup\"", "\"known\":true", call}));
        ++id;
    }
    // The last peer let go of the port too: a call after it gets started.
    ASSERT_TRUE(Accept(id, "sk-standin"));
    ASSERT_TRUE(WaitCall("accept " + std::to_string(id)));
    engine->CloseCallSession(id);
}

// The service presents a certificate that another CA signed: the failure the
// host hears says that the certificate could not be verified, and against
// which trust file, not that the connection broke.
class AiPeerForeignCertificate : public AiPeerCall {
protected:
    bool ForeignCertificate() const override { return true; }
};

TEST_F(AiPeerForeignCertificate, TheRefusalNamesCertificateVerification)
{
    ASSERT_TRUE(Accept(9, "sk-standin"));
    const std::string text = "Session Response Html: Msg: Failed Http Status [" +
                             std::string(CQuorHtmlLib::kCertificateRefusedText) + m_standIn.CaFile().string() +
                             ": unable to get local issuer certificate (verify result 20) : -1], Type: Failed Http "
                             "Status, Code: -1, Param: ";
    ASSERT_TRUE(WaitCall("error 9 " + text));
    EXPECT_TRUE(Has("failed 9 " + text));
    // Nothing got through the handshake.
    EXPECT_EQ(m_standIn.Log().find("\"event\":\"http.request\""), std::string::npos);
    engine->CloseCallSession(9);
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
