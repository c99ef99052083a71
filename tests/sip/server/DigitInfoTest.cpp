// Keypad digits in INFO bodies: how a body reads, that each INFO of a call
// is reported once however often the phone resends it, how long a key is
// remembered, and what goes out and up when INFOs enter the server through
// a call leg's dialog or outside any call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/CQuorThreadArena.h"
#include "sip/server/CCallSIP.h"
#include "sip/server/CDetectDigitINFO.h"
#include "sip/server/CLineSIP.h"
#include "tests/sip/server/LegTestSupport.h"

namespace {

using legtest::LegServer;
using legtest::Peer;
using legtest::StartLine;

class DigitLog : public legtest::EventLog {
public:
    void OnDetectedDigitDTMF(std::uint32_t callId, int digit, int type, bool enabled) override
    {
        events.push_back("digit " + std::to_string(callId) + " " + std::to_string(digit) + " t" +
                         std::to_string(type) + " on=" + std::to_string(enabled));
    }
};

std::string Invite(const char* callId)
{
    return std::string("INVITE sip:agent@192.0.2.10 SIP/2.0\r\n"
                       "Via: SIP/2.0/UDP 198.51.100.7:5062;branch=z9hG4bKinv1\r\n"
                       "From: \"Alice\" <sip:alice@example.com>;tag=a1\r\n"
                       "To: <sip:agent@192.0.2.10>\r\n"
                       "Call-ID: ") + callId + "\r\n"
           "CSeq: 10 INVITE\r\n"
           "Contact: <sip:alice@198.51.100.7:5062>\r\n"
           "Content-Length: 0\r\n\r\n";
}

std::string Info(const std::string& callId, const std::string& toTag, int cseq, const std::string& body,
                 const char* branch = "z9hG4bKinfo")
{
    return "INFO sip:agent@192.0.2.10 SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 198.51.100.7:5062;branch=" + std::string(branch) + std::to_string(cseq) + "\r\n"
           "From: <sip:alice@example.com>;tag=a1\r\n"
           "To: <sip:agent@192.0.2.10>" + (toTag.empty() ? "" : ";tag=" + toTag) + "\r\n"
           "Call-ID: " + callId + "\r\n"
           "CSeq: " + std::to_string(cseq) + " INFO\r\n" +
           (body.empty() ? std::string("Content-Length: 0\r\n\r\n")
                         : "Content-Type: application/dtmf-relay\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body);
}

TEST(DigitInfoBody, SignalLinesReadAsDigitCodes)
{
    struct Case {
        const char* body;
        int code;                                // -1: no digit
    } cases[] = {
        {"Signal=5\r\nDuration=160\r\n", 5},
        {"signal= #\r\nduration=100\r\n", 11},   // spaces are removed
        {"SIGNAL = 1 2\r\n", 12},
        {"Signal=5", -1},                        // no line end after the value
        {"Signal=5\n", -1},
        {"signal=flash\r\n", 16},
        {"signal=R\r\n", 16},
        {"signal=*\r\n", 10},
        {"signal=a\r\n", 12},
        {"signal=D\r\n", 15},
        {"signal=0\r\n", 0},
        {"signal=16\r\n", 16},
        {"signal=17\r\n", -1},
        {"signal=x\r\n", -1},                    // no digit name
        {"signal=\r\n", -1},
        {"duration=160\r\n", -1},
        {"", -1},
        {"Duration=160\r\nSignal=9\r\n", 9},     // the line need not come first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        int code = -1;
        const bool read = CDetectDigitINFO::ReadSignal(c.body, code);
        EXPECT_EQ(c.code >= 0, read);
        if (c.code >= 0) {
            EXPECT_EQ(c.code, code);
        }
    }
}

class DigitInfoFixture : public ::testing::Test {
protected:
    void SetUp() override { m_server.UseTarget(&m_events); }
    void TearDown() override { m_server.UseTarget(nullptr); }

    void Receive(const std::string& text)
    {
        CMsgSIP m;
        ASSERT_TRUE(m.Parse(text.c_str())) << text;
        m.SetAddress(Peer("198.51.100.7", 5062));
        m_server.OnMessage(m);
    }
    // An incoming call through the catch-all line; its local tag.
    std::string Incoming(const char* callId)
    {
        if (!m_server.GetLines().Find(7))
            m_server.GetLines().Add(new CLineSIP(7, CLineSIP::kTransportUDP, "<sip:any@192.0.2.10>", "any", "any",
                                                 "", "192.0.2.10", CLineSIP::kCatchAllAddress, -1));
        Receive(Invite(callId));
        m_server.TakeTexts();
        m_events.events.clear();
        CCallSIP* leg = m_server.GetCallPool().FindByCallId(callId);
        return leg ? std::string(leg->GetLocalTag()) : std::string();
    }
    std::vector<std::string> TakeEvents()
    {
        auto out = m_events.events;
        m_events.events.clear();
        return out;
    }

    CQuorScopedArena m_arena;
    DigitLog m_events;
    LegServer m_server;
};

TEST_F(DigitInfoFixture, EachInfoOfACallIsReportedOnceAfterItsAnswer)
{
    const std::string tag = Incoming("info-1");
    ASSERT_FALSE(tag.empty());
    const std::uint32_t id = m_server.GetCallPool().FindByCallId("info-1")->GetCallId();
    const std::string digit = "digit " + std::to_string(id);

    Receive(Info("info-1", tag, 11, "Signal=5\r\nDuration=160\r\n"));
    auto sent = m_server.TakeTexts();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("SIP/2.0 200 OK", StartLine(sent[0]));
    EXPECT_EQ(std::vector<std::string>{digit + " 5 t1 on=0"}, TakeEvents());

    // A resend is answered again but raises nothing.
    Receive(Info("info-1", tag, 11, "Signal=5\r\nDuration=160\r\n"));
    EXPECT_EQ(1u, m_server.TakeTexts().size());
    EXPECT_TRUE(TakeEvents().empty());

    // The next CSeq is a new key press; the leg's INFO flag rides along.
    ASSERT_TRUE(m_server.DetectDigitDTMF(1, id, true));
    Receive(Info("info-1", tag, 12, "signal=#\r\n"));
    EXPECT_EQ(std::vector<std::string>{digit + " 11 t1 on=1"}, TakeEvents());
    m_server.TakeTexts();

    // Answered, but no digit: an unreadable signal, no body at all.
    Receive(Info("info-1", tag, 13, "signal=x\r\n"));
    Receive(Info("info-1", tag, 14, ""));
    EXPECT_EQ(2u, m_server.TakeTexts().size());
    EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(DigitInfoFixture, InfoOutsideACallIsAnsweredAndReadsNoDigit)
{
    const std::string tag = Incoming("info-2");
    Receive(Info("nobody", "x1", 5, "signal=5\r\n"));
    Receive(Info("info-2", "not-ours", 5, "signal=5\r\n"));    // wrong tag: not the leg's dialog
    const auto sent = m_server.TakeTexts();
    ASSERT_EQ(2u, sent.size());
    // Both name a dialog by their To tag that is not ours.
    EXPECT_EQ("SIP/2.0 481 Call/Transaction Does Not Exist", StartLine(sent[0]));
    EXPECT_EQ("SIP/2.0 481 Call/Transaction Does Not Exist", StartLine(sent[1]));
    EXPECT_TRUE(TakeEvents().empty());
    EXPECT_EQ(0u, m_server.GetDigitInfo().GetSeenCount());
}

TEST_F(DigitInfoFixture, AKeyIsRememberedForOneToTwoSweeps)
{
    const std::string tag = Incoming("info-3");
    Receive(Info("info-3", tag, 20, "signal=1\r\n"));
    ASSERT_EQ(1u, TakeEvents().size());
    m_server.OnTickCode(205);                                   // marked
    Receive(Info("info-3", tag, 20, "signal=1\r\n"));
    EXPECT_TRUE(TakeEvents().empty());
    Receive(Info("info-3", tag, 21, "signal=2\r\n"));           // seen after the first sweep
    ASSERT_EQ(1u, TakeEvents().size());
    m_server.OnTickCode(205);                                   // 20 goes, 21 is marked
    EXPECT_EQ(1u, m_server.GetDigitInfo().GetSeenCount());
    Receive(Info("info-3", tag, 21, "signal=2\r\n"));
    EXPECT_TRUE(TakeEvents().empty());
    Receive(Info("info-3", tag, 20, "signal=1\r\n"));           // forgotten: new again
    EXPECT_EQ(1u, TakeEvents().size());
    m_server.OnTickCode(205);
    m_server.OnTickCode(205);
    EXPECT_EQ(0u, m_server.GetDigitInfo().GetSeenCount());
}

TEST_F(DigitInfoFixture, ADigitOfALegGoneRaisesNothing)
{
    const std::string tag = Incoming("info-4");
    CMsgSIP info;
    ASSERT_TRUE(info.Parse(Info("info-4", tag, 30, "signal=3\r\n").c_str()));
    const std::uint32_t id = m_server.GetCallPool().FindByCallId("info-4")->GetCallId();
    ASSERT_TRUE(m_server.CloseCall(id));
    m_events.events.clear();
    m_server.GetDigitInfo().OnInfo(info, id);
    EXPECT_TRUE(TakeEvents().empty());
}

}  // namespace
