// The session documents and the data-channel messages against their exact
// texts, and the senders of the peer against a recording data channel.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "tests/ai/SessionJsonCases.h"

namespace {

using QuorServerOpenAI::CPeerRTC;
using QuorServerOpenAI::CTurnDetectionOpenAI;

// The trace names the case in each failure. A builder that fails ends the whole test at that case,
// while a wrong text is reported and the loop goes on.
TEST(SessionJson, EveryDocumentMatchesItsText)
{
    for (const aitest::JsonCase& c : aitest::SessionJsonCases()) {
        SCOPED_TRACE(c.name);
        CQuorStringW out;
        ASSERT_TRUE(c.build(out));
        EXPECT_EQ(aitest::Utf8(out), c.expected);
    }
}

TEST(SessionJson, UpdateEventIdIsFourLowerCaseHexNumbers)
{
    QuorOpenHtml::CSessionSettingsOpenAI s;
    CQuorStringW a, b;
    ASSERT_TRUE(QuorOpenHtml::CUpdateSession().Build(s, a));
    ASSERT_TRUE(QuorOpenHtml::CUpdateSession().Build(s, b));
    // Four groups joined by hyphens, each without leading zeros: "1a-0-3c-4d" matches, "01-2-3-4"
    // does not. Only the start of the document is matched, since the rest depends on the settings.
    const std::regex id(R"(^\{"type":"session\.update","event_id":"([1-9a-f][0-9a-f]*|0)(-([1-9a-f][0-9a-f]*|0)){3}",)");
    EXPECT_TRUE(std::regex_search(aitest::Utf8(a), id)) << aitest::Utf8(a);
    // Both documents come from the same settings, so only the event id can make them differ.
    EXPECT_NE(aitest::Utf8(a), aitest::Utf8(b));
}

// NaN and infinity cannot be written as JSON numbers, so Build has to refuse the whole document
// instead of writing a broken one.
TEST(SessionJson, ANumberWithoutJsonFormFailsTheDocument)
{
    struct Case {
        const char* name;
        double speed;
        double threshold;
    } cases[] = {{"nan_speed", std::nan(""), 0.5},
                 {"infinite_speed", std::numeric_limits<double>::infinity(), 0.5},
                 {"nan_threshold", 1.0, std::nan("")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuorOpenHtml::CSessionSettingsOpenAI s;
        s.speed = c.speed;
        // The threshold is written only for this kind; with the default semantic detection the
        // third case would never reach the NaN.
        s.turnDetection.kind = CTurnDetectionOpenAI::kServerVAD;
        s.turnDetection.threshold = c.threshold;
        // The preset text shows that a failing Build leaves its output argument as it was, for
        // both kinds of document.
        CQuorStringW out(u"untouched");
        EXPECT_FALSE(QuorOpenHtml::CCreateCall().Build(s, out));
        EXPECT_FALSE(QuorOpenHtml::CUpdateSession().Build(s, out));
        EXPECT_EQ(aitest::Utf8(out), "untouched");
    }
}

// A peer whose data channel records what is sent and refuses the n-th send.
class RecordingPeer : public CPeerRTC {
public:
    // Accepted messages only, as UTF-8 and in order of sending; a refused one leaves no entry.
    std::vector<std::string> sent;
    // The default can never equal the number of messages sent, so nothing is refused.
    int refuseAt = -1;   // 0-based index of the send that fails

protected:
    bool SendChannelMessage(const CQuorStringW& text) override
    {
        // A refusal adds nothing to the list, so its size would match again at the next call.
        // Changing refuseAt makes the refusal happen once: a sender that wrongly carried on would
        // have its next message recorded, and the count would give it away.
        if (static_cast<int>(sent.size()) == refuseAt) {
            refuseAt = -2;
            return false;
        }
        sent.push_back(aitest::Utf8(text));
        return true;
    }
};

// Each sender gives two messages, the item and then the request for a response, so two calls leave
// four entries in exactly this order.
TEST(PeerSenders, InputAndOutputAreFollowedByResponseCreate)
{
    RecordingPeer p;
    EXPECT_TRUE(p.SendInput(u"Hello"));
    EXPECT_TRUE(p.SendFunctionOutput("call_1", u"42"));
    EXPECT_EQ(p.sent, (std::vector<std::string>{
                          R"({"type":"conversation.item.create","item":{"type":"message","role":"user","content":[{"type":"input_text","text":"Hello"}]}})",
                          R"({"type":"response.create"})",
                          R"({"type":"conversation.item.create","item":{"type":"function_call_output","call_id":"call_1","output":"42"}})",
                          R"({"type":"response.create"})"}));
}

TEST(PeerSenders, AFailedSendIsTheResult)
{
    struct Case {
        const char* name;
        // At 0 the item itself is refused, and the response request must not follow. At 1 the item
        // has gone out and the response request is refused, which leaves one entry but must still
        // make the sender return false.
        int refuseAt;
        std::size_t sentAfter;
    } cases[] = {{"first_refused_nothing_follows", 0, 0}, {"second_refused", 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingPeer in, out;
        in.refuseAt = out.refuseAt = c.refuseAt;
        EXPECT_FALSE(in.SendInput(u"x"));
        EXPECT_FALSE(out.SendFunctionOutput("c", u"x"));
        EXPECT_EQ(in.sent.size(), c.sentAfter);
        EXPECT_EQ(out.sent.size(), c.sentAfter);
    }
}

TEST(PeerSenders, SessionUpdateIsOneMessage)
{
    RecordingPeer p;
    QuorServerOpenAI::CQuorFuncTools tools;
    aitest::AddWeatherTools(tools);
    CTurnDetectionOpenAI td;
    // The arguments repeat the settings of the case "update_transcribed_with_tools", so its
    // expected text can be used again here.
    ASSERT_TRUE(p.SendSessionUpdate(u"Be brief.", "whisper-1", "far_field", td, 1.5, &tools));
    ASSERT_EQ(p.sent.size(), 1u);
    const std::string& t = p.sent[0];
    // Everything after the random event id is fixed.
    const std::size_t at = t.find(R"(","session":)");
    ASSERT_NE(at, std::string::npos) << t;
    for (const aitest::JsonCase& c : aitest::SessionJsonCases()) {
        if (std::string(c.name) == "update_transcribed_with_tools") {
            // Both texts are cut at the end of the event id, which leaves the part that must be
            // equal. The comparison runs only for the case with this name, so a rename in the
            // table has to be made here too.
            EXPECT_EQ(t.substr(at), c.expected.substr(c.expected.find(R"(","session":)")));
        }
    }
    // Without a data channel, and with a number the writer refuses, nothing goes.
    CPeerRTC bare;
    EXPECT_FALSE(bare.SendSessionUpdate(u"x", "", "", td, 1.0, nullptr));
    EXPECT_FALSE(bare.SendInput(u"x"));
    EXPECT_FALSE(bare.SendFunctionOutput("c", u"x"));
    // This peer does have a channel, so the false comes from the NaN speed; the count below is
    // still the one message of the first update.
    EXPECT_FALSE(p.SendSessionUpdate(u"x", "", "", td, std::nan(""), nullptr));
    EXPECT_EQ(p.sent.size(), 1u);
}

}  // namespace
