// The REST calls of an AI session against the AI service stand-in over HTTPS
// with its test CA: what the stand-in records of our requests, and what the
// session front makes of its answers.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ai/CQuorHtmlThreadStorageOpenAI.h"
#include "ai/CSessionConfigJson.h"
#include "ai/CSessionHtml.h"
#include "ai/CSessionMainHtml.h"
#include "tests/ai/RestTestSupport.h"
#include "tests/support/AiStandIn.h"
#include "tests/support/WaitUntil.h"

namespace {

using QuorOpenHtml::CQuorHtmlThreadStorageOpenAI;
using QuorOpenHtml::CSessionHtml;
using QuorOpenHtml::CSessionMainHtml;

// An offer as the engine makes it, with fixed inputs; the stand-in answers
// it (DTLS never starts, so its fingerprint need not be real).
std::string Offer()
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
    std::string s;
    for (const char* l : lines)
        s += std::string(l) + "\r\n";
    return s;
}

// Quotes, a line break and accented letters need JSON escaping or UTF-8 encoding, so the byte
// comparison of the session part covers both.
const char16_t* const kPrompt = u"Be \"brief\".\nAnswer in \u00e9l\u00e9gant French.";

class RestPeer : public quortest::AiStandInThreadTest<aitest::AiThread> {
protected:
    RestPeer() : AiStandInThreadTest("xQuorServerThreadOpenAI") {}
    std::vector<std::string> StandInSwitches() const override { return {"--save-dir", m_dir.Path().string()}; }

    // A test may have emptied the pointer already, as the failure test does; reset on an empty
    // pointer does nothing.
    void ReleaseOnThread() override { m_front.reset(); }

    // Starts a call with the given key and otherwise fixed inputs, creating the front on first
    // use. True means that the request was started, not that it succeeded: a refused key also
    // returns true here and shows up later as a "failed" line of the owner.
    bool Start(const std::string& key)
    {
        bool ok = false;
        m_thread.Run([&] {
            if (!m_front)
                m_front = std::make_unique<CSessionMainHtml>(&m_owner);
            QuorServerOpenAI::CTurnDetectionOpenAI td;
            ok = m_front->StartCreateCall(key.c_str(), kPrompt, "", "", "", "", td, 1.0, nullptr, Offer().c_str());
            // Kept apart from the front, which drops its own pointer when a call fails. This raw
            // copy lets a test look at the session while it waits on the retire list; it dangles
            // once a sweep has freed it.
            m_session = m_front->GetCurrent();
        });
        return ok;
    }
    // Needs an earlier Start, because the front is used without a null check.
    void Close()
    {
        m_thread.Run([&] { m_front->Close(); });
    }
    // Read on the AI thread, where the session lives.
    template <class F>
    auto OnThread(F f)
    {
        // The result type must be default-constructible and assignable, since it is created here
        // and filled on the other thread. Return values, not pointers into the session, if they
        // are to be used later.
        decltype(f()) v{};
        m_thread.Run([&] { v = f(); });
        return v;
    }
    std::string CallId()
    {
        // The text is copied into a std::string while still on the AI thread, so the caller does
        // not hold a buffer that belongs to the session.
        return OnThread([&] { return std::string(m_session->GetCallId().GetBuffer()); });
    }
    // The session is read where it lives: each check runs on the AI thread.
    bool WaitUntil(const std::function<bool()>& done)
    {
        // Each poll is a separate short run, which leaves the AI thread free between polls to
        // handle the response being waited for.
        return quor_test::WaitUntil([&] { return OnThread(done); });
    }
    // Counts lines, not occurrences: the comparison adds 0 or 1 per line. A result of 0 speaks for
    // this moment alone, as a request may still be on its way.
    int CountLog(const std::string& text)
    {
        int n = 0;
        for (const std::string& l : m_standIn.LogLines())
            n += l.find(text) != std::string::npos;
        return n;
    }
    // One sweep of the thread's retire list; whether the session is still on it.
    bool SweepKeeps()
    {
        // Sweep and question share one run, so nothing else on the thread comes between them. The
        // sweep may free the session; after it the pointer is passed to IsRetired and not read
        // here.
        return OnThread([&] {
            CQuorHtmlThreadStorageOpenAI* storage = CQuorHtmlThreadStorageOpenAI::Current();
            storage->OnTimer();
            return storage->IsRetired(m_session);
        });
    }

    // Declared before the front, which holds its address, so that it is destroyed after it.
    aitest::SessionOwner m_owner;
    std::unique_ptr<CSessionMainHtml> m_front;
    CSessionHtml* m_session = nullptr;   // AI thread; may be gone once retired
};

// Builds the owner's line for a failed call. The order is message, type, code, parameter; an
// absent part leaves its label with nothing behind it.
std::string Failure(const std::string& message, const std::string& type, const std::string& code,
                    const std::string& param)
{
    return "failed Session Response Html: Msg: " + message + ", Type: " + type + ", Code: " + code + ", Param: " + param;
}

TEST_F(RestPeer, CreatedCallRelaysTheAnswerAndIsHungUpOnClose)
{
    ASSERT_TRUE(Start(quortest::kStandInKey));
    ASSERT_TRUE(m_owner.WaitFor("answer "));
    const std::vector<std::string> lines = m_owner.Lines();
    // Exactly "sent" and the answer. The assertion also protects the two indexed reads below.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "sent");
    EXPECT_EQ(lines[1].rfind("answer v=0\r\n", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("a=setup:active"), std::string::npos);
    const std::string id = CallId();
    // Asserted, because the id is used below to find log lines and to name the saved files.
    ASSERT_EQ(id.rfind("rtc_", 0), 0u) << id;
    EXPECT_EQ(OnThread([&] { return m_session->GetState(); }), CSessionHtml::kCreateDone);

    // The request as the stand-in saw it: our user agent and key, the
    // multipart type with our boundary, both parts byte for byte.
    EXPECT_TRUE(m_standIn.WaitForLog({"\"event\":\"http.request\"", "\"route\":\"create_call\"", "\"method\":\"POST\"",
                                      "\"path\":\"/v1/realtime/calls\"", "\"user_agent_ok\":true", "\"key_ok\":true",
                                      "\"content_type\":\"multipart/form-data; boundary=----WebKitFormBoundary7MA4YWxkTrZu0gW\""}));
    EXPECT_TRUE(m_standIn.WaitForLog({"\"event\":\"call.request\"", "\"call\":\"" + id + "\"",
                                      "\"boundary\":\"----WebKitFormBoundary7MA4YWxkTrZu0gW\"",
                                      "\"parts\":[\"sdp\",\"session\"]", "\"sdp_type\":\"application/sdp\"",
                                      "\"session_type\":\"application/json\"", "\"session_json_ok\":true"}));
    const std::vector<uint8_t> sdp = quortest::ReadFile(m_dir.Path() / (id + ".sdp"));
    EXPECT_EQ(std::string(sdp.begin(), sdp.end()), Offer());
    // Only the prompt is set. Start passes empty strings, a default turn detection and 1.0, so the
    // byte comparison holds just as long as those inputs give the same JSON as the defaults of
    // this struct. A changed default on one side shows up here.
    QuorOpenHtml::CSessionSettingsOpenAI s;
    s.prompt = kPrompt;
    CQuorStringW json;
    ASSERT_TRUE(QuorOpenHtml::CCreateCall().Build(s, json));
    const std::vector<uint8_t> session = quortest::ReadFile(m_dir.Path() / (id + ".session.json"));
    EXPECT_EQ(std::string(session.begin(), session.end()), aitest::Utf8(json));

    Close();
    EXPECT_TRUE(m_standIn.WaitForLog({"\"event\":\"call.hangup\"", "\"call\":\"" + id + "\"", "\"known\":true",
                                      "\"body_length\":0", "\"raw_path\":\"/v1/realtime/calls/" + id + "/hangup\""}));
    EXPECT_TRUE(m_standIn.WaitForLog({"\"event\":\"http.request\"", "\"route\":\"hangup\"", "\"user_agent_ok\":true",
                                      "\"key_ok\":true"}));
    // The answered hang-up marks the call, so the first sweep takes it.
    ASSERT_TRUE(WaitUntil([&] { return m_session->GetRetireMark(); }));
    EXPECT_EQ(OnThread([&] { return m_session->GetState(); }), CSessionHtml::kCreated);
    // This sweep frees the session, so m_session must not be used after it.
    EXPECT_FALSE(SweepKeeps());
    // The hang-up is not reported to the owner: the count is still the two lines from before.
    EXPECT_EQ(m_owner.Lines().size(), 2u);
    // The key travels in the request, but its text must not turn up in the log.
    EXPECT_EQ(m_standIn.Log().find(quortest::kStandInKey), std::string::npos);
}

TEST_F(RestPeer, FailuresGiveTheFailureText)
{
    const std::string broken = "Request error: the connection to the web server was unexpectedly closed";
    struct Case {
        const char* name;
        std::string key;
        std::string failure;
    } cases[] = {
        {"401_status", "sk-standin.401",
         Failure("Failed Http Status [Unauthorized : 401]", "Failed Http Status", "401", "")},
        {"wrong_key", "sk-not-the-key", Failure("Failed Http Status [Unauthorized : 401]", "Failed Http Status", "401", "")},
        {"500_status", "sk-standin.500",
         Failure("Failed Http Status [Internal Server Error : 500]", "Failed Http Status", "500", "")},
        {"no_reason_phrase", "sk-standin.noreason",
         Failure("Failed Http Status [UnKnown : 503]", "Failed Http Status", "503", "")},
        {"error_object_in_200", "sk-standin.error200",
         Failure("Stand-in error object.", "standin_error", "standin_error200", "session")},
        {"broken_connection", "sk-standin.close",
         Failure("Failed Http Status [" + broken + " : -1]", "Failed Http Status", "-1", "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the start, so the checks below count this round's lines alone, whatever was
        // recorded earlier.
        const std::size_t before = m_owner.Lines().size();
        ASSERT_TRUE(Start(c.key));
        ASSERT_TRUE(m_owner.WaitFor("failed ")) << c.name;
        const std::vector<std::string> lines = m_owner.Lines();
        ASSERT_EQ(lines.size(), before + 2);
        EXPECT_EQ(lines[before], "sent");
        EXPECT_EQ(lines[before + 1], c.failure);
        // The failed call is retired; the front holds none.
        EXPECT_EQ(OnThread([&] { return m_front->GetCurrent(); }), nullptr);
        // The state reads kHangupSent although no hang-up request goes out for a failed call; the
        // count after the loop confirms that.
        EXPECT_EQ(OnThread([&] { return m_session->GetState(); }), CSessionHtml::kHangupSent);
        m_thread.Run([&] { m_front.reset(); });
        // Old lines have to go, or the next WaitFor("failed ") could be satisfied by this round's
        // failure.
        m_owner.Clear();
    }
    EXPECT_EQ(CountLog("\"event\":\"call.hangup\""), 0);
}

TEST_F(RestPeer, WithoutLocationNoHangupIsEverSent)
{
    ASSERT_TRUE(Start("sk-standin.nolocation"));
    ASSERT_TRUE(m_owner.WaitFor("answer v=0"));
    // The id is taken from the response's location. Without one it stays empty, and Close has no
    // call to address.
    EXPECT_EQ(CallId(), "");
    Close();
    // Without a hang-up nothing marks it: it goes on the second sweep.
    EXPECT_TRUE(SweepKeeps());
    EXPECT_FALSE(SweepKeeps());
    // A later call of the same front is hung up; it is the only hang-up.
    ASSERT_TRUE(Start(quortest::kStandInKey));
    // Waits on the new session's state, because the owner's lines still contain the answer of the
    // first call.
    ASSERT_TRUE(WaitUntil([&] { return m_session->GetState() == CSessionHtml::kCreateDone; }));
    const std::string id = CallId();
    Close();
    ASSERT_TRUE(m_standIn.WaitForLog({"\"event\":\"call.hangup\"", "\"call\":\"" + id + "\""}));
    EXPECT_EQ(CountLog("\"event\":\"call.hangup\""), 1);
}

TEST_F(RestPeer, ACloseInFlightHangsUpAfterTheAnswerAndDropsIt)
{
    ASSERT_TRUE(Start("sk-standin.hold"));
    ASSERT_TRUE(m_owner.WaitFor("sent"));
    ASSERT_TRUE(m_standIn.WaitForLog({"\"event\":\"http.held\""}));
    Close();
    // Close leaves the state alone and sets a flag instead: the call id is not known until the
    // answer arrives, so the hang-up has to wait for it.
    EXPECT_EQ(OnThread([&] { return m_session->GetState(); }), CSessionHtml::kCreateSent);
    EXPECT_TRUE(OnThread([&] { return m_session->GetHangupAfterCompletion(); }));
    EXPECT_EQ(CountLog("\"event\":\"call.hangup\""), 0);
    ASSERT_TRUE(m_standIn.Command("release"));
    ASSERT_TRUE(m_standIn.WaitForLog({"\"event\":\"call.hangup\"", "\"known\":true"}));
    const std::string id = CallId();
    EXPECT_EQ(id.rfind("rtc_", 0), 0u) << id;
    EXPECT_TRUE(m_standIn.WaitForLog({"\"event\":\"call.hangup\"", "\"call\":\"" + id + "\""}));
    ASSERT_TRUE(WaitUntil([&] { return m_session->GetRetireMark(); }));
    EXPECT_EQ(m_owner.Lines(), (std::vector<std::string>{"sent"}));   // the answer went nowhere
    EXPECT_FALSE(SweepKeeps());
}

TEST_F(RestPeer, ACallIdWithAQueryStaysOneEncodedPathSegment)
{
    ASSERT_TRUE(Start("sk-standin.querylocation"));
    ASSERT_TRUE(m_owner.WaitFor("answer v=0"));
    const std::string id = CallId();
    // "rtc_" is 4 characters, then come 24 of id and 4 of "?x=1", together 32.
    ASSERT_EQ(id.size(), 4u + 24u + 4u) << id;
    ASSERT_EQ(id.substr(id.size() - 4), "?x=1");
    Close();
    const std::string base = id.substr(0, id.size() - 4);
    // The question mark and equals sign go out as %3F and %3D. Sent raw, the question mark would
    // end the path and "/hangup" would land in the query; the empty query shows that it did not.
    EXPECT_TRUE(m_standIn.WaitForLog({"\"event\":\"call.hangup\"", "\"call\":\"" + id + "\"", "\"known\":true",
                                      "\"raw_path\":\"/v1/realtime/calls/" + base + "%3Fx%3D1/hangup\"",
                                      "\"query\":\"\""}));
}

}  // namespace
