// The HTTPS client against the AI service stand-in, reached through the AI
// endpoint's override: the stand-in's CA makes the request go through,
// any other trust ends it as a broken connection.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/CQuorEndpointOpenAI.h"
#include "net/CQuorHtmlLib.h"
#include "runtime/CQuorThreadUILib.h"
#include "tests/support/AiStandIn.h"

namespace {

using namespace std::chrono_literals;

const char* const kBoundary = "----WebKitFormBoundary7MA4YWxkTrZu0gW";

// The engine's offer with fixed inputs.
std::u16string GoldenOffer()
{
    const char* lines[] = {
        "v=0", "o=- 1112345 0 IN IP4 0.0.0.0", "s=-", "t=0 0", "a=sendrecv",
        ("a=fingerprint:sha-256 A0:A1:A2:A3:A4:A5:A6:A7:A8:A9:AA:AB:AC:AD:AE:AF:B0:B1:B2:B3:B4:B5:B6:B7:B8:B9:BA:BB:BC:"
         "BD:BE:BF"),
        "a=group:BUNDLE sdparta_0", "a=ice-options:trickle", "m=audio 40000 RTP/AVP 0 8", "c=IN IP4 127.0.0.1",
        "a=candidate:0 1 UDP 2128609535 127.0.0.1 40000 typ host",
        "a=candidate:0 2 UDP 2128609534 127.0.0.1 40001 typ host", "a=sendrecv", "a=ice-ufrag:0a1b2c3d",
        "a=ice-pwd:00112233445566778899aabbccddeeff", "a=mid:sdparta_0", "a=rtcp-mux", "a=rtpmap:0 PCMU/8000",
        "a=rtpmap:8 PCMA/8000", "a=setup:actpass", "a=ssrc:305419896 cname:{5f3c8e2a-7b41-4d96-a0e8-c1d27f6b9a34}",
        "m=application 40000 UDP/DTLS/SCTP webrtc-datachannel", "c=IN IP4 127.0.0.1", "a=ice-ufrag:0a1b2c3d",
        "a=ice-pwd:00112233445566778899aabbccddeeff", "a=mid:sdparta_1", "a=sctp-port:5000",
        "a=max-message-size:1073741823", "a=setup:actpass"};
    std::u16string s;
    for (const char* l : lines) {
        for (const char* p = l; *p; ++p)
            s += static_cast<char16_t>(*p);
        s += u"\r\n";
    }
    return s;
}

std::u16string CreateCallBody()
{
    // Has to match kBoundary, which goes into the Content-Type header. The delimiter lines put two
    // more dashes in front of it, and the last one has two after it as well.
    const std::u16string b = u"----WebKitFormBoundary7MA4YWxkTrZu0gW";
    return u"--" + b + u"\r\nContent-Disposition: form-data; name=\"sdp\"\r\nContent-Type: application/sdp\r\n\r\n" +
           GoldenOffer() + u"\r\n--" + b +
           u"\r\nContent-Disposition: form-data; name=\"session\"\r\nContent-Type: application/json\r\n\r\n"
           u"{\"type\":\"realtime\"}\r\n--" +
           b + u"--\r\n";
}

class OpenerThread : public CQuorThreadUILib {
public:
    // Stops the thread while this class's overrides still exist; once the base destructor runs, a
    // virtual call no longer reaches OnCall here.
    ~OpenerThread() override { StopThread(); }
    // Passes the address of its own parameter, so the call must have finished before Run returns.
    // CreateCall depends on this too: its lambda captures locals by reference, and ok is read
    // straight afterwards.
    void Run(std::function<void()> fn) { ASSERT_TRUE(PostCall(1, &fn, 0, true, false)); }

protected:
    void OnThreadStart() override {}
    void OnThreadEnd() override {}
    void OnCall(int, void* p1, std::intptr_t) override { (*static_cast<std::function<void()>*>(p1))(); }
};

// What the callbacks have reported so far. A status of 0 means that no failure came in, and ended
// is set by a body or a failure, not by a location.
struct Outcome {
    bool sent = false;
    std::string location;
    std::u16string body;
    bool ended = false;
    int status = 0;
    std::string text;
};

class Client : public CQuorHtmlLib {
public:
    Outcome Get()
    {
        std::lock_guard lock(m_mutex);
        return m_out;
    }
    // Polls every 5 ms and gives up after 30 s, so a request that never ends fails the test
    // instead of hanging it.
    bool WaitForEnd()
    {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (!Get().ended) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

protected:
    void OnRequestSent(int, CQuorHtmlNode*) override { Set([](Outcome& o) { o.sent = true; }); }
    void OnResponseBody(int, const char16_t* body, CQuorHtmlNode*) override
    {
        // Body and ended change under one lock, so a poll that sees the end also sees the body.
        Set([&](Outcome& o) {
            o.body = body;
            o.ended = true;
        });
    }
    void OnResponseLocation(int, const char* location, CQuorHtmlNode*) override
    {
        Set([&](Outcome& o) { o.location = location; });
    }
    void OnRequestFailed(int, int status, const char* text, CQuorHtmlNode*) override
    {
        Set([&](Outcome& o) {
            o.status = status;
            o.text = text;
            o.ended = true;
        });
    }

private:
    // Runs f with the mutex held, so f must not call Get or Set: the mutex is not recursive and
    // the thread would block on itself.
    void Set(const std::function<void(Outcome&)>& f)
    {
        std::lock_guard lock(m_mutex);
        f(m_out);
    }
    std::mutex m_mutex;
    Outcome m_out;
};

class AiEndpointPeer : public quortest::AiStandInThreadTest<OpenerThread> {
protected:
    AiEndpointPeer() : AiStandInThreadTest("xQuorAiEndpointTest") {}
    // Requests are made, used and ended on their opening thread.
    void ReleaseOnThread() override { m_client.reset(); }

    // A create-call request as the engine makes it, to wherever the
    // endpoint points now.
    Client* CreateCall(const std::string& key)
    {
        bool ok = false;
        m_thread.Run([&] {
            // A further call in the same test destroys the former Client here, on the opener
            // thread, so the pointer from the earlier CreateCall must no longer be used.
            m_client = std::make_unique<Client>();
            // Read anew for each request, which lets a test call SetOverride just before
            // CreateCall.
            const QuorEndpointOpenAI ep = CQuorEndpointOpenAI::Current();
            CQuorEndpointOpenAI::ApplyTrust(*m_client, ep);
            const std::string headers = "Authorization: Bearer " + key +
                                        "\r\nContent-Type: multipart/form-data; boundary=" + kBoundary;
            ok = m_client->OpenRequest("OpenAI SDP Sender/2.0", "POST", ep.host.c_str(), ep.port,
                                       "/v1/realtime/calls", nullptr) &&
                 m_client->AddRequestHeaders(headers.c_str()) && m_client->SendRequest(0, CreateCallBody().c_str());
        });
        EXPECT_TRUE(ok);
        return m_client.get();
    }

    std::unique_ptr<Client> m_client;
};

TEST_F(AiEndpointPeer, WithTheOverrideTheHttpsClientReachesTheStandIn)
{
    Client* c = CreateCall(quortest::kStandInKey);
    ASSERT_TRUE(c->WaitForEnd());
    // The body ends the wait and the location is read at once, so the location must have been
    // reported before the body.
    const Outcome o = c->Get();
    EXPECT_TRUE(o.sent);
    EXPECT_EQ(o.status, 0) << o.text;
    EXPECT_EQ(o.location.rfind("/v1/realtime/calls/rtc_", 0), 0u) << o.location;
    EXPECT_EQ(o.body.rfind(u"v=0\r\n", 0), 0u);
    EXPECT_NE(o.body.find(u"a=setup:active"), std::u16string::npos);
    EXPECT_TRUE(m_standIn.WaitForLog({"\"event\":\"http.request\"", "\"key_ok\":true", "\"user_agent_ok\":true"}));
    EXPECT_TRUE(m_standIn.WaitForLog({"\"event\":\"call.request\"", "\"boundary\":\"----WebKitFormBoundary"}));
    // The key never reaches the stand-in's log.
    EXPECT_EQ(m_standIn.Log().find(quortest::kStandInKey), std::string::npos);
}

TEST_F(AiEndpointPeer, WithoutTheStandInsCaTheCertificateIsRefused)
{
    struct Case {
        const char* name;
        std::string trust;
    } cases[] = {{"system store", ""}, {"another CA", m_standIn.OtherCaFile().string()}};
    for (const Case& k : cases) {
        ASSERT_TRUE(CQuorEndpointOpenAI::SetOverride("127.0.0.1", m_standIn.Port(), k.trust.c_str()));
        Client* c = CreateCall(quortest::kStandInKey);
        ASSERT_TRUE(c->WaitForEnd()) << k.name;
        const Outcome o = c->Get();
        EXPECT_EQ(o.status, -1) << k.name;
        // Certificate verification is what failed, and the text says so.
        EXPECT_EQ(o.text.rfind(std::string(CQuorHtmlLib::kCertificateRefusedText) + k.trust, 0), 0u) << o.text;
        EXPECT_NE(o.text.find("unable to get local issuer certificate"), std::string::npos) << o.text;
        EXPECT_TRUE(o.body.empty()) << k.name;
    }
    // No request got through the handshake.
    EXPECT_EQ(m_standIn.Log().find("\"event\":\"http.request\""), std::string::npos);
}

TEST_F(AiEndpointPeer, TheStandInsFailuresReachTheClient)
{
    struct Case {
        // Added to the key to pick the failure: with .401 the client must report status 401 and
        // the text Unauthorized. A connection closed without an answer has no HTTP status and is
        // reported as -1.
        const char* option;
        int status;
        const char* text;
    } cases[] = {{".401", 401, "Unauthorized"},
                 {".500", 500, "Internal Server Error"},
                 {".noreason", 503, CQuorHtmlLib::kUnknownStatusText},
                 {".close", -1, CQuorHtmlLib::kBrokenConnectionText}};
    for (const Case& k : cases) {
        Client* c = CreateCall(std::string(quortest::kStandInKey) + k.option);
        ASSERT_TRUE(c->WaitForEnd()) << k.option;
        const Outcome o = c->Get();
        EXPECT_EQ(o.status, k.status) << k.option;
        EXPECT_EQ(o.text, k.text) << k.option;
    }
}

}  // namespace
