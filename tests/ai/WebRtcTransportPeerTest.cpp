// The WebRTC transport against the stand-in AI service's independent WebRTC
// stack (aiortc) on 127.0.0.1: STUN, DTLS, SRTP and the data channel on one
// UDP port, with the statuses each step reports.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ai/CQuorWebCOMM.h"
#include "ai/QuorSctpLibrary.h"
#include "media/QuorSrtpLibrary.h"
#include "tests/ai/WebRtcTransportSupport.h"
#include "tests/support/AiStandIn.h"

using namespace quortest;
using namespace std::chrono_literals;

namespace {

// Finds a field by plain text search, without parsing the JSON, so there must be no space after
// the colon. A quoted value ends at the next quote, with escapes left undecoded; a number or
// boolean ends at the next comma or brace. From "ssrc":77, it returns 77, and an absent field
// gives an empty string.
std::string JsonField(const std::string& line, const std::string& name)
{
    const std::string key = "\"" + name + "\":";
    size_t at = line.find(key);
    if (at == std::string::npos)
        return "";
    at += key.size();
    if (line[at] == '"') {
        size_t end = line.find('"', at + 1);
        return line.substr(at + 1, end - at - 1);
    }
    size_t end = line.find_first_of(",}", at);
    return line.substr(at, end - at);
}

class WebRtcTransportPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!AiStandIn::Available(&why)) {
            if (InCI())
                FAIL() << why;
            GTEST_SKIP() << why;
        }
        ASSERT_TRUE(quor_srtp_startup());
        ASSERT_TRUE(quor_sctp_startup());
        // Set once both libraries are up. TearDown also runs after a skip or a failed SetUp, and
        // uses this to decide whether to shut them down.
        m_started = true;
        ASSERT_TRUE(m_dir.Create("quor-webrtc-transport"));
        ASSERT_TRUE(m_standIn.StartWebRtcOnly(m_dir.Path(), Switches())) << m_standIn.Log();
        ASSERT_TRUE(m_threads.Start());
    }
    void TearDown() override
    {
        if (HasFailure()) {
            std::string ours;
            for (auto& h : m_handles)
                if (h)
                    ours += h->Describe();
            ADD_FAILURE() << "our statuses:\n" << ours << "stand-in log:\n" << m_standIn.Log();
        }
        for (auto& h : m_handles)
            m_threads.Release(h);
        m_threads.media.StopThread();
        m_threads.ai.StopThread();
        m_standIn.Stop();
        if (m_started) {
            quor_sctp_shutdown();
            quor_srtp_shutdown();
        }
    }
    virtual std::vector<std::string> Switches() const { return {"--rtp-log", "all"}; }

    // A transport made and offered on the AI thread, answered by the
    // stand-in with the call's options, attached on the media thread.
    RecordingHandle* Connect(const std::string& options, std::string* callId = nullptr, std::string* answerOut = nullptr)
    {
        std::string offer;
        // Stored before any check, so TearDown releases the handle even when a later step returns
        // null. The raw pointer handed out stays valid as the vector grows, since the vector moves
        // the owning pointers and not the handles.
        m_handles.push_back(m_threads.MakeOpened(&offer));
        RecordingHandle* handle = m_handles.back().get();
        if (!handle || offer.empty())
            return nullptr;
        std::string id, answer;
        if (!m_standIn.Offer(offer, options, &id, &answer))
            return nullptr;
        if (callId)
            *callId = id;
        if (answerOut)
            *answerOut = answer;
        if (!m_threads.Attach(*handle, answer))
            return nullptr;
        return handle;
    }

    // Sends RTP packets from the media thread until n have come back.
    bool ExchangeAudio(RecordingHandle& handle, size_t n, std::vector<std::vector<unsigned char>>* sent)
    {
        const std::uint32_t foreign = 0x12345678;   // replaced by ours
        // Sends one packet per wait of up to 100 ms, giving up after 600 packets or about a
        // minute. More packets may go out than come back, so callers should compare against the
        // whole sent list.
        for (int i = 0; i < 600; ++i) {
            const auto packet = MakeRtp(static_cast<std::uint16_t>(100 + i), 1000u + 160u * i, foreign, i);
            bool ok = false;
            // ok is read on the next line, so this relies on OnMedia returning after the lambda
            // has run.
            m_threads.OnMedia([&] { ok = handle.GetTransport().SendRTP(packet.data(), static_cast<int>(packet.size())); });
            if (!ok)
                return false;
            if (sent)
                sent->push_back(packet);
            if (handle.WaitAudio(n, 100ms))
                return true;
        }
        return false;
    }

    bool m_started = false;
    TempDir m_dir;
    AiStandIn m_standIn;
    TransportThreads m_threads;
    std::vector<std::unique_ptr<RecordingHandle>> m_handles;
};

TEST_F(WebRtcTransportPeer, WholePathReportsEachStatusOnceAndCarriesAudioAndTexts)
{
    std::string callId, answer;
    RecordingHandle* handle = Connect("", &callId, &answer);
    ASSERT_NE(handle, nullptr) << m_standIn.Log();
    QuorWebRTC::CQuorMainWebRTC& transport = handle->GetTransport();

    // The stand-in's first event on the open channel.
    ASSERT_TRUE(handle->WaitMessage([](const std::string& m) { return m.find("session.created") != std::string::npos; }))
        << handle->Describe();
    ASSERT_TRUE(m_standIn.WaitForLog({"\"dc.open\"", "\"label_ok\":true"}));

    // Ours reaches its log.
    bool sent = false;
    m_threads.OnMedia([&] { sent = transport.SendMessage(CQuorStringW(u"{\"type\":\"session.update\",\"n\":\"\u00e9\"}")); });
    ASSERT_TRUE(sent);
    ASSERT_TRUE(m_standIn.WaitForLog({"\"dc.recv\"", "\"session.update\""})) << m_standIn.Log();

    // Its text, sent on command, reaches the handle.
    ASSERT_TRUE(m_standIn.Command("send " + callId + " {\"type\":\"response.done\",\"k\":\"t-1\"}"));
    ASSERT_TRUE(handle->WaitMessage([](const std::string& m) { return m == "{\"type\":\"response.done\",\"k\":\"t-1\"}"; }))
        << handle->Describe();

    // SRTP both ways: the echo carries our payloads back byte for byte.
    std::vector<std::vector<unsigned char>> ours;
    ASSERT_TRUE(ExchangeAudio(*handle, 3, &ours)) << handle->Describe();
    const auto back = handle->Audio();
    // Payloads go into a set because the echo may return fewer packets than were sent; each one
    // returned has to match some payload of ours, whatever its position.
    std::set<std::string> sentPayloads;
    for (const auto& p : ours)
        sentPayloads.insert(std::string(p.begin() + 12, p.end()));
    for (const auto& p : back) {
        ASSERT_GE(p.size(), 12u);
        // The top two bits of the first RTP byte are the version, and 0x80 stands for version 2.
        EXPECT_EQ(p[0] & 0xC0, 0x80);
        // The low four bits count the contributing sources, each adding 4 bytes: a first byte of
        // 0x80 gives a 12-byte header, 0x82 one of 20.
        const size_t header = 12 + 4 * (p[0] & 0x0F);
        EXPECT_TRUE(sentPayloads.count(std::string(p.begin() + static_cast<long>(header), p.end())))
            << "a payload came back changed";
    }
    // The stand-in saw our SSRC on every packet.
    ASSERT_TRUE(m_standIn.WaitForLog({"\"rtp.recv\""}));
    int seen = 0;
    for (const std::string& line : m_standIn.LogLines())
        if (line.find("\"rtp.recv\"") != std::string::npos) {
            ++seen;
            // The packets were handed to SendRTP with a foreign SSRC, so a match here proves the
            // transport put its own in before sending.
            EXPECT_EQ(JsonField(line, "ssrc"), std::to_string(transport.GetSSRC())) << line;
        }
    // Without this count the loop would pass even if no log line had matched.
    EXPECT_GE(seen, 1);

    // Its first logged binding request is ours (the first one was not lost
    // to a socket not yet on the media thread's port).
    std::string answerUfrag;
    {
        std::istringstream in(answer);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("a=ice-ufrag:", 0) == 0) {
                // Skips the 12 characters of "a=ice-ufrag:". getline leaves the CR of the line
                // ending in place, so it is removed afterwards.
                answerUfrag = line.substr(12);
                if (!answerUfrag.empty() && answerUfrag.back() == '\r')
                    answerUfrag.pop_back();
                break;
            }
    }
    std::string firstRequest;
    for (const std::string& line : m_standIn.LogLines())
        if (line.find("\"stun.request\"") != std::string::npos) {
            firstRequest = line;
            break;
        }
    EXPECT_EQ(JsonField(firstRequest, "username"), answerUfrag + ":" + transport.GetLocalUfrag().GetBuffer())
        << firstRequest;
    EXPECT_EQ(JsonField(firstRequest, "use_candidate"), "true");
    EXPECT_EQ(JsonField(firstRequest, "src"), "127.0.0.1:" + std::to_string(transport.GetLocalPort()));

    // Every status of the path exactly once; the client-role and RTCP
    // sending statuses never.
    const std::vector<int> once = {101, 103, 105, 107, 108, 110, 111, 112, 113, 116,
                                   118, 119, 121, 122, 123, 125, 127};
    for (int code : once)
        EXPECT_EQ(handle->Count(code), 1) << code << "\n" << handle->Describe();
    for (int code : {102, 104, 106, 114, 117, 120, 124, 126, 128, 130, 131, 132})
        EXPECT_EQ(handle->Count(code), 0) << code << "\n" << handle->Describe();
    // Codes 114 and 124 are left out of the comparison with the fixed texts; a 114 text, for one,
    // carries its own reason, as the timeout test shows.
    for (const auto& [code, text] : handle->Statuses())
        if (code != 114 && code != 124) {
            EXPECT_EQ(text, QuorWebRTC::webrtc_status_text(code));
        }
    // 115 and 129 only come with the stand-in's RTCP, and then together.
    EXPECT_LE(handle->Count(115), 1);
    EXPECT_EQ(handle->Count(129), handle->Count(115));
}

TEST_F(WebRtcTransportPeer, SecondAnswerStartsANewRun)
{
    RecordingHandle* handle = Connect("");
    ASSERT_NE(handle, nullptr) << m_standIn.Log();
    ASSERT_TRUE(handle->WaitStatus(123)) << handle->Describe();
    // Marks where the second run begins in the handle's status list, which keeps growing across
    // runs.
    const size_t firstRun = handle->Statuses().size();

    // A new offer from the same transport, a new call at the stand-in.
    std::string offer;
    // Same split as in Connect: the offer is made on the AI thread and the answer accepted on the
    // media thread.
    m_threads.ai.Run([&] {
        CQuorString text;
        if (handle->CreateOffer(text))
            offer = text.GetBuffer();
    });
    ASSERT_FALSE(offer.empty());
    std::string id, answer;
    ASSERT_TRUE(m_standIn.Offer(offer, "", &id, &answer));
    bool ok = false;
    m_threads.OnMedia([&] { ok = handle->GetTransport().AcceptAnswer(answer.c_str()); });
    ASSERT_TRUE(ok);
    // The count covers the whole list, so 2 means one 123 from each run.
    ASSERT_TRUE(handle->WaitStatusCount(123, 2)) << handle->Describe();

    const auto all = handle->Statuses();
    std::vector<int> second;
    for (size_t i = firstRun; i < all.size(); ++i)
        second.push_back(all[i].first);
    ASSERT_GE(second.size(), 4u);
    EXPECT_EQ(second[0], 101);
    EXPECT_EQ(second[1], 103);
    // The whole-path test expects no 106 at all; on a second run it comes between 103 and 105.
    EXPECT_EQ(second[2], 106);
    EXPECT_EQ(second[3], 105);
    for (int code : {107, 108, 110, 111, 113, 118, 119, 121, 122, 123})
        EXPECT_EQ(std::count(second.begin(), second.end(), code), 1) << code << "\n" << handle->Describe();
}

TEST_F(WebRtcTransportPeer, WrongFingerprintStopsAtTheHandshakeStart)
{
    RecordingHandle* handle = Connect("badfingerprint");
    ASSERT_NE(handle, nullptr) << m_standIn.Log();
    ASSERT_TRUE(handle->WaitStatus(119)) << handle->Describe();
    // The stand-in's DTLS side gives up once our side refused its certificate.
    ASSERT_TRUE(m_standIn.WaitForLog({"\"dtls.state\"", "\"failed\""}) ||
                m_standIn.WaitForLog({"\"dtls.state\"", "\"closed\""}))
        << m_standIn.Log();
    for (int code : {120, 121, 122, 123})
        EXPECT_EQ(handle->Count(code), 0) << code << "\n" << handle->Describe();
}

TEST_F(WebRtcTransportPeer, IgnoredStunEndsInTimeout)
{
    RecordingHandle* handle = Connect("ignorestun");
    ASSERT_NE(handle, nullptr) << m_standIn.Log();
    // The wait is long because the transport has to run through its own STUN timeout before it
    // reports 114.
    ASSERT_TRUE(handle->WaitStatus(114, 120s)) << handle->Describe();
    for (const auto& [code, text] : handle->Statuses())
        if (code == 114) {
            EXPECT_EQ(text, "STUN negotiation failed: Error: Timeout");
        }
    // 113 and 119 both appear on a successful path; their absence shows that the run stopped in
    // the STUN step and no handshake began.
    EXPECT_EQ(handle->Count(113), 0);
    EXPECT_EQ(handle->Count(119), 0);
}

TEST_F(WebRtcTransportPeer, OneDroppedDtlsDatagramStillConnects)
{
    RecordingHandle* handle = Connect("dropdtls2");
    ASSERT_NE(handle, nullptr) << m_standIn.Log();
    // DTLS recovers a lost datagram by retransmitting on a timer, hence the longer wait.
    ASSERT_TRUE(handle->WaitStatus(123, 120s)) << handle->Describe();
    // Proves that a datagram really was dropped; otherwise the test would also pass on a call that
    // lost nothing.
    ASSERT_TRUE(m_standIn.WaitForLog({"\"dtls.recv\"", "\"dropped\":true"})) << m_standIn.Log();
    EXPECT_EQ(handle->Count(121), 1);
}

class WebRtcTransportBigMessage : public WebRtcTransportPeer {
protected:
    // Logs less RTP than the base fixture's "all", as the test on this fixture looks at messages
    // and not at audio.
    std::vector<std::string> Switches() const override { return {"--rtp-log", "first"}; }
};

TEST_F(WebRtcTransportBigMessage, TwoHundredKilobyteTextArrivesWhole)
{
    RecordingHandle* handle = Connect("big");
    ASSERT_NE(handle, nullptr) << m_standIn.Log();
    // The limit is 64 bytes under the full 204800, so a slightly short message still gets to the
    // exact size check below instead of ending in a bare timeout.
    ASSERT_TRUE(handle->WaitMessage([](const std::string& m) { return m.size() >= 200 * 1024 - 64; }, 120s))
        << handle->Describe();
    for (const std::string& m : handle->Messages())
        if (m.size() > 100000) {
            EXPECT_EQ(m.size(), 200u * 1024u);
            EXPECT_EQ(m.rfind("{\"type\":\"response.output_audio_transcript.done\"", 0), 0u);
            EXPECT_EQ(m.substr(m.size() - 2), "\"}");
            const size_t head = std::string("{\"type\":\"response.output_audio_transcript.done\",\"transcript\":\"").size();
            // Between the head and the closing quote and brace there must be nothing but x. The
            // first other character therefore sits at size - 2, and a lost or altered piece in the
            // middle would move it forward.
            EXPECT_EQ(m.find_first_not_of('x', head), m.size() - 2);
        }
}

}  // namespace
