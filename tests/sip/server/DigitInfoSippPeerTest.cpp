// sipp calls over UDP and TCP and presses 1 and # as INFO requests inside
// the answered call, the first INFO sent twice: each key press reaches the
// host once, every INFO is answered 200, and tshark reads everything the
// server sent.
#include <gtest/gtest.h>

#include "tests/sip/server/CallSippSupport.h"

namespace {

using namespace callsipp;

class InfoFromSipp : public CallSippFixture, public ::testing::WithParamInterface<TransportCase> {
protected:
    bool DetectDigit(std::uint32_t callId, int type, bool on)
    {
        bool ok = false;
        m_thread.Run([&] { ok = m_server->DetectDigitDTMF(type, callId, on); });
        return ok;
    }
};

TEST_P(InfoFromSipp, EachKeyPressIsReportedOnce)
{
    const bool tcp = GetParam().sipp[0] == 't';
    ASSERT_GT(Open(tcp), 0);
    AddCatchAll(tcp, "");
    std::atomic<int> digits{0};
    React([&](const std::string& e) {
        if (e.rfind("IncomingCall ", 0) == 0) {
            // Switched on before the answer: the INFOs follow the ACK at once.
            EXPECT_TRUE(DetectDigit(CallIdOf(e), 1, true));
            EXPECT_TRUE(Accept(CallIdOf(e)));
        } else if (e.rfind("DetectedDigitDTMF ", 0) == 0 && ++digits == 2) {
            EXPECT_TRUE(Hangup(CallIdOf(e)));
        }
    });
    // Over UDP sipp would answer the repeated 200 by sending the INFO again,
    // and that INFO would be answered again: no retransmissions of its own.
    EXPECT_EQ(0, RunUac("uac-call-info.xml", GetParam().sipp, tcp ? "" : "-nr")) << m_uacLogs;
    EXPECT_EQ(1, m_uacSuccess) << m_uacLogs;
    std::uint32_t id = 0;
    for (const auto& e : m_target.Events())
        if (e.rfind("IncomingCall ", 0) == 0)
            id = CallIdOf(e);
    ASSERT_NE(0u, id);
    EXPECT_EQ((std::vector<std::string>{"CallConnected", "DetectedDigitDTMF 1 t1 on", "DetectedDigitDTMF 11 t1 on"}),
              m_target.EventsOf(id));
    // Three INFOs, the resend among them, each answered.
    std::size_t infoAnswers = 0;
    for (const auto& s : SentStarting("SIP/2.0 200"))
        infoAnswers += Header(s, "CSeq").find("INFO") != std::string::npos;
    EXPECT_EQ(3u, infoAnswers);
    CheckWithTshark();
}

INSTANTIATE_TEST_SUITE_P(Sipp, InfoFromSipp, ::testing::ValuesIn(kTransports),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
