// sipp at the far end of a call transfer, over UDP and TCP, with a host
// thread driving the legs as the layer above would: a caller we transfer
// blind (it checks our REFER, accepts it and reports the transfer in
// sipfrag NOTIFYs, after which we end our leg) and a caller that asks us
// to transfer it (we accept with 202 and the final NOTIFY, then close the
// leg). Everything we send is read back by tshark.
#include <gtest/gtest.h>

#include "tests/sip/server/CallSippSupport.h"

namespace {

using namespace callsipp;

class TransferSipp : public CallSippFixture, public ::testing::WithParamInterface<TransportCase> {
protected:
    bool Tcp() const { return GetParam().sipp[0] == 't'; }

    bool Prepare()
    {
        if (Open(Tcp()) <= 0)
            return false;
        On([&] { m_server->SetDiagnostics(true, true); });
        AddCatchAll(Tcp(), "");
        return !HasFailure();
    }
    std::uint32_t FirstCall()
    {
        for (const auto& e : m_target.Events())
            if (e.rfind("IncomingCall ", 0) == 0)
                return CallIdOf(e);
        return 0;
    }
    // The names of the call's events, its closing and removal too.
    std::string NamesOf(std::uint32_t id)
    {
        std::string out;
        for (const auto& e : m_target.Events()) {
            if (CallIdOf(e) == id)
                out += (out.empty() ? "" : " ") + e.substr(0, e.find(' '));
        }
        return out;
    }
};

// We transfer the caller to 7878: our REFER (target at our own address as
// the caller reached us, Referred-By our party) is accepted, the sipfrag 100 changes nothing, the
// sipfrag 200 ends our leg: one hang-up event, one BYE, closed by its 200.
// The caller then calls the target it was given, and that call reaches us
// (the host answers it busy).
TEST_P(TransferSipp, BlindTransferOfTheCaller)
{
    ASSERT_TRUE(Prepare());
    React([this](const std::string& e) {
        const std::uint32_t id = CallIdOf(e);
        const std::string toTarget = " 7878";
        if (e.rfind("IncomingCall ", 0) == 0 && e.size() > toTarget.size() &&
            e.compare(e.size() - toTarget.size(), toTarget.size(), toTarget) == 0) {
            EXPECT_TRUE(SendStatus(id, 486, "Busy Here"));
        } else if (e.rfind("IncomingCall ", 0) == 0) {
            EXPECT_TRUE(Accept(id));
        } else if (e.rfind("CallConnected ", 0) == 0) {
            EXPECT_TRUE(TransferBlind(id, "7878"));
        } else if (e.rfind("CallHangup ", 0) == 0) {
            Hangup(id);
        }
    });
    EXPECT_EQ(0, RunUac("uac-transferee.xml", GetParam().sipp)) << m_uacLogs;
    EXPECT_EQ(1, m_uacSuccess) << m_uacLogs;
    const std::uint32_t id = FirstCall();
    ASSERT_NE(0u, id);
    ASSERT_TRUE(m_target.WaitForEvents("CallClosed", 1, std::chrono::seconds(40)));
    EXPECT_EQ(0u, NamesOf(id).find("IncomingCall CallConnected TransferAccepted CallHangup CallClosed"))
        << NamesOf(id);
    const auto refers = SentStarting("REFER ");
    ASSERT_EQ(1u, refers.size());
    // Not the caller's own Contact: the transferee would call itself.
    const std::string referTo = Header(refers[0], "Refer-To");
    EXPECT_EQ("<sip:7878@127.0.0.1:" + std::to_string(m_port) + ">", referTo);
    // The transferee's INVITE to that target reaches us: sipp gets its 100
    // and the busy answer of the host, which heard a call to 7878.
    EXPECT_EQ(0, RunUac("uac-transferred-call.xml", GetParam().sipp)) << m_uacLogs;
    EXPECT_EQ(1, m_uacSuccess) << m_uacLogs;
    int toTarget = 0;
    for (const auto& e : m_target.Events())
        toTarget += e.rfind("IncomingCall ", 0) == 0 && e.find(" 7878") != std::string::npos;
    EXPECT_EQ(1, toTarget);
    EXPECT_EQ(1u, SentStartingOnceThere("BYE ").size());
    // Both NOTIFYs answered.
    int answered = 0;
    for (const auto& s : SentStarting("SIP/2.0 200"))
        answered += Header(s, "CSeq").find("NOTIFY") != std::string::npos;
    EXPECT_EQ(2, answered);
    CheckWithTshark();
}

// The caller asks us to transfer it to carol: the host hears the blind
// transfer, accepts it and closes the leg; the caller gets 202, the final
// NOTIFY of its REFER and our BYE.
TEST_P(TransferSipp, AcceptedTransferRequest)
{
    ASSERT_TRUE(Prepare());
    React([this](const std::string& e) {
        const std::uint32_t id = CallIdOf(e);
        if (e.rfind("IncomingCall ", 0) == 0) {
            EXPECT_TRUE(Accept(id));
        } else if (e.rfind("RecvTransferBlind ", 0) == 0) {
            EXPECT_TRUE(AcceptTransfer(id));
            EXPECT_FALSE(AcceptTransfer(id)) << "a second accept";
            // The close follows the phone's answer to the NOTIFY: sipp over
            // TCP aborts the call when our BYE follows the NOTIFY at once.
            EXPECT_TRUE(m_target.WaitFor([&] {
                for (const auto& d : m_target.diagnostics)
                    if (!d.sent && StartLine(d.text).rfind("SIP/2.0 200", 0) == 0 &&
                        Header(d.text, "CSeq").find("NOTIFY") != std::string::npos)
                        return true;
                return false;
            }));
            EXPECT_TRUE(Hangup(id));
        }
    });
    EXPECT_EQ(0, RunUac("uac-transferor.xml", GetParam().sipp)) << m_uacLogs;
    EXPECT_EQ(1, m_uacSuccess) << m_uacLogs;
    const std::uint32_t id = FirstCall();
    ASSERT_NE(0u, id);
    ASSERT_TRUE(m_target.WaitForEvents("CallClosed", 1, std::chrono::seconds(40)));
    bool blind = false;
    for (const auto& e : m_target.Events())
        blind |= e == "RecvTransferBlind " + std::to_string(id) + " alice carol <sip:carol@127.0.0.1>";
    EXPECT_TRUE(blind);
    const auto accepted = SentStarting("SIP/2.0 202");
    ASSERT_EQ(1u, accepted.size());
    EXPECT_EQ("7 REFER", Header(accepted[0], "CSeq"));
    const auto notifies = SentStarting("NOTIFY ");
    ASSERT_FALSE(notifies.empty());
    EXPECT_EQ("refer;id=7", Header(notifies[0], "Event"));
    EXPECT_EQ(1u, SentStartingOnceThere("BYE ").size());
    CheckWithTshark();
}

INSTANTIATE_TEST_SUITE_P(Sipp, TransferSipp, ::testing::ValuesIn(kTransports),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
