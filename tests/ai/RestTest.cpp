// The REST request's reading of responses, the create-call body, the
// hang-up path, the refused keys and the retire list, without a service.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ai/CQuorHtmlExLib.h"
#include "ai/CQuorHtmlThreadStorageOpenAI.h"
#include "ai/CSessionHtml.h"
#include "ai/CSessionMainHtml.h"
#include "tests/ai/RestTestSupport.h"

namespace {

using QuorOpenHtml::CQuorHtmlExLib;
using QuorOpenHtml::CQuorHtmlThreadStorageOpenAI;
using QuorOpenHtml::CSessionHtml;
using QuorOpenHtml::CSessionMainHtml;

// Feeds responses straight into the request class, without a connection, and records which of the
// two protected hooks they lead to. The public methods play the part of the HTTP layer.
class Reader : public CQuorHtmlExLib {
public:
    // Holds the latest result alone; each hook call overwrites it.
    std::string outcome;
    void Body(const char16_t* body) { OnResponseBody(0, body, nullptr); }
    void Status(int status, const char* text) { OnRequestFailed(0, status, text, nullptr); }
    void Locate(const char* text) { OnResponseLocation(0, text, nullptr); }

protected:
    void OnSuccess(const char16_t* body, CQuorHtmlNode*) override { outcome = "success " + aitest::Utf8(body); }
    void OnFailure(const char* m, const char* t, const char* c, const char* p, CQuorHtmlNode*) override
    {
        // The four fields are joined by bars, so empty ones stay visible: a failure with no usable
        // text reads "failure |||".
        outcome = std::string("failure ") + m + "|" + t + "|" + c + "|" + p;
    }
};

// A body is a failure when its root is an object whose "error" member is present and not null. The
// value's kind does not matter, so 0 and false count as errors too. Members of the error object
// that are not strings come out empty: a numeric code of 401 is dropped, not converted.
TEST(RestReading, BodiesAreAnswersOrFailures)
{
    struct Case {
        const char* name;
        const char16_t* body;
        std::string outcome;
    } cases[] = {
        {"sdp_answer", u"v=0\r\ns=-\r\n", "success v=0\r\ns=-\r\n"},
        {"empty", u"", "success "},
        {"json_without_error", u"{\"id\":\"x\"}", "success {\"id\":\"x\"}"},
        {"error_null", u"{\"error\":null}", "success {\"error\":null}"},
        {"array_root", u"[{\"error\":{\"message\":\"m\"}}]", "success [{\"error\":{\"message\":\"m\"}}]"},
        {"error_object",
         u"{\"error\":{\"message\":\"Bad key\",\"type\":\"invalid_request_error\",\"code\":\"invalid_api_key\",\"param\":null}}",
         "failure Bad key|invalid_request_error|invalid_api_key|"},
        {"error_members_of_other_types", u"{\"error\":{\"message\":[\"m\"],\"type\":1,\"code\":401,\"param\":{}}}",
         "failure |||"},
        {"error_string", u"{\"error\":\"boom\"}", "failure |||"},
        {"error_number", u"{\"error\":0}", "failure |||"},
        {"error_false", u"{\"error\":false}", "failure |||"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new reader per row, so that a body that triggers no hook leaves an empty outcome
        // instead of the previous row's.
        Reader r;
        r.Body(c.body);
        EXPECT_EQ(r.outcome, c.outcome);
    }
}

TEST(RestReading, StatusFailuresAndLocations)
{
    Reader r;
    r.Status(401, "Unauthorized");
    EXPECT_EQ(r.outcome, "failure Failed Http Status [Unauthorized : 401]|Failed Http Status|401|");
    r.Status(-1, CQuorHtmlLib::kBrokenConnectionText);
    EXPECT_EQ(r.outcome, std::string("failure Failed Http Status [") + CQuorHtmlLib::kBrokenConnectionText +
                             " : -1]|Failed Http Status|-1|");
    // The rows share one reader and depend on their order: the two marked "kept" expect the id set
    // by the first. The id is what follows the last slash, so "/trailing/" replaces it with an
    // empty one, whereas a text without a slash changes nothing.
    struct Case {
        const char* location;
        const char* callId;
    } cases[] = {
        {"/v1/realtime/calls/rtc_1", "rtc_1"},
        {"", "rtc_1"},                        // kept
        {"no-slash", "rtc_1"},                // kept
        {"https://h/v1/realtime/calls/rtc_2?x=1", "rtc_2?x=1"},
        {"/trailing/", ""},
    };
    for (const Case& c : cases) {
        r.Locate(c.location);
        EXPECT_STREQ(r.GetCallId().GetBuffer(), c.callId) << c.location;
    }
}

TEST(RestRequest, CreateCallBodyAndHangupPath)
{
    // Each delimiter is two dashes plus the boundary, and the closing one has two more at its end.
    // The SDP ends in its own CR LF and the part adds another, hence the seemingly empty line
    // after it.
    EXPECT_EQ(aitest::Utf8(CSessionHtml::BuildBody("v=0\r\ns=-\r\n", u"{\"type\":\"realtime\"}")),
              "------WebKitFormBoundary7MA4YWxkTrZu0gW\r\n"
              "Content-Disposition: form-data; name=\"sdp\"\r\n"
              "Content-Type: application/sdp\r\n"
              "\r\n"
              "v=0\r\ns=-\r\n"
              "\r\n"
              "------WebKitFormBoundary7MA4YWxkTrZu0gW\r\n"
              "Content-Disposition: form-data; name=\"session\"\r\n"
              "Content-Type: application/json\r\n"
              "\r\n"
              "{\"type\":\"realtime\"}\r\n"
              "------WebKitFormBoundary7MA4YWxkTrZu0gW--\r\n");
    // Letters, digits and - . _ ~ stay; other bytes become a percent sign and two hex digits. An
    // accented letter is two bytes in UTF-8 and so gives two escapes. Encoding the slash keeps
    // "../../v1/models" a single segment that cannot lead to another path.
    struct Case {
        const char* id;
        const char* encoded;
    } cases[] = {
        {"rtc_0123abcDEF-._~", "rtc_0123abcDEF-._~"},
        {"rtc_1?x=1", "rtc_1%3Fx%3D1"},
        {"../../v1/models", "..%2F..%2Fv1%2Fmodels"},
        {"a b#c%d", "a%20b%23c%25d"},
        {"\xc3\xa9\r\n", "%C3%A9%0D%0A"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(CSessionHtml::EncodePathSegment(c.id).GetBuffer(), c.encoded) << c.id;
}

TEST(RestRequest, AKeyWithAControlCharacterIsRefused)
{
    // Refused are bytes below 0x20 and 0x7f; bytes from 0x80 up pass, as does an empty key. A line
    // break inside the key would end its header line and begin another.
    struct Case {
        const char* key;
        bool usable;
    } cases[] = {{"sk-abc.DEF_123", true}, {"", true},         {"sk\nX-Injected: 1", false}, {"sk\r", false},
                 {"sk\tx", false},         {"sk\x7f", false},  {"sk\x01", false},            {"sk-\xc3\xa9", true}};
    for (const Case& c : cases)
        EXPECT_EQ(CQuorHtmlExLib::IsKeyUsable(c.key), c.usable) << c.key;

    aitest::AiThread thread;
    ASSERT_TRUE(thread.StartThread("xQuorRestTest"));
    aitest::SessionOwner owner;
    thread.Run([&] {
        // Lives inside the lambda, so it is created and destroyed on the AI thread.
        CSessionMainHtml front(&owner);
        QuorServerOpenAI::CTurnDetectionOpenAI td;
        EXPECT_FALSE(front.StartCreateCall("sk-standin\nX: y", u"p", "", "", "", "", td, 1.0, nullptr, "v=0\r\n"));
        EXPECT_EQ(front.GetCurrent(), nullptr);
        // A number without a JSON form fails before anything is opened.
        EXPECT_FALSE(front.StartCreateCall("sk", u"p", "", "", "", "", td, std::nan(""), nullptr, "v=0\r\n"));
        EXPECT_EQ(front.GetCurrent(), nullptr);
    });
    // Stopping the thread before the owner is read means that no late report can slip in after the
    // check.
    thread.StopThread();
    EXPECT_TRUE(owner.Lines().empty());
}

// A sweep frees a session that already has its mark and marks one that has not. A marked session
// therefore goes on the first sweep, an unmarked one on the second.
TEST(RestRetire, OneOrTwoSweeps)
{
    aitest::AiThread thread;
    ASSERT_TRUE(thread.StartThread("xQuorRestTest"));
    thread.Run([&] {
        CQuorHtmlThreadStorageOpenAI* storage = CQuorHtmlThreadStorageOpenAI::Attach();
        ASSERT_NE(storage, nullptr);
        EXPECT_EQ(CQuorHtmlThreadStorageOpenAI::Attach(), storage);
        // Created with new and not deleted here: from Retire on, the storage owns the session and
        // frees it.
        auto* hungUp = new CSessionHtml(nullptr);
        hungUp->SetRetireMark();   // as when its hang-up was answered
        auto* waiting = new CSessionHtml(nullptr);
        storage->Retire(hungUp);
        storage->Retire(waiting);
        storage->OnTimer();
        EXPECT_FALSE(storage->IsRetired(hungUp));
        EXPECT_TRUE(storage->IsRetired(waiting));
        EXPECT_TRUE(waiting->GetRetireMark());
        storage->OnTimer();
        EXPECT_EQ(storage->GetRetiredCount(), 0);
    });
    thread.StopThread();
}

TEST(RestRetire, TheSweepRunsOnItsTimerAndTheThreadFreesTheRest)
{
    aitest::AiThread thread;
    ASSERT_TRUE(thread.StartThread("xQuorRestTest"));
    CQuorHtmlThreadStorageOpenAI* storage = nullptr;
    thread.Run([&] {
        // A short interval, so that the two sweeps which unmarked sessions need come soon. An
        // ASSERT inside the lambda leaves just the lambda, not the test.
        storage = CQuorHtmlThreadStorageOpenAI::Attach(20);
        ASSERT_NE(storage, nullptr);
        storage->Retire(new CSessionHtml(nullptr));
        storage->Retire(new CSessionHtml(nullptr));
    });
    // Starts at -1 so that the loop is entered and a count that was not read cannot pass for an
    // empty list.
    std::int64_t left = -1;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         left != 0 && std::chrono::steady_clock::now() < end;) {
        // The list belongs to the AI thread, so the count is read there; the sleep lets the timer
        // run between reads. The deadline uses the steady clock and is not affected by changes to
        // the system time.
        thread.Run([&] { left = storage->GetRetiredCount(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(left, 0);
    // What is still retired when the thread ends goes with its storage.
    thread.Run([&] { storage->Retire(new CSessionHtml(nullptr)); });
    thread.StopThread();
}

// The test's own thread is not one of the framework's, so there is no storage to attach to.
// Starting a call must then fail cleanly, with false and without a line to the owner.
TEST(RestRetire, NoStorageOffAFrameworkThread)
{
    EXPECT_EQ(CQuorHtmlThreadStorageOpenAI::Attach(), nullptr);
    aitest::SessionOwner owner;
    CSessionMainHtml front(&owner);
    QuorServerOpenAI::CTurnDetectionOpenAI td;
    EXPECT_FALSE(front.StartCreateCall("sk", u"p", "", "", "", "", td, 1.0, nullptr, "v=0\r\n"));
    EXPECT_TRUE(owner.Lines().empty());
}

}  // namespace
