// A call leg made by an incoming INVITE from a catch-all line's caller,
// in any dialog state, with the caller's requests and answers as texts:
// the fixture of the leg transaction tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/CQuorThreadArena.h"
#include "sip/server/CCallSIP.h"
#include "sip/server/CLineSIP.h"
#include "tests/sip/server/LegTestSupport.h"

namespace legtest {

inline constexpr const char* kLegCallId = "bye-1";

inline std::string Invite(const std::string& callId)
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

// A request of the caller inside the dialog (a CANCEL carries no To tag),
// with extra header lines and a body.
inline std::string FromCaller(const std::string& callId, const char* method, int cseq, const std::string& toTag,
                              const char* branch, const std::string& extra = "", const std::string& body = "")
{
    return std::string(method) + " sip:agent@192.0.2.10 SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 198.51.100.7:5062;branch=" + branch + "\r\n"
           "From: \"Alice\" <sip:alice@example.com>;tag=a1\r\n"
           "To: <sip:agent@192.0.2.10>" + (toTag.empty() ? "" : ";tag=" + toTag) + "\r\n"
           "Call-ID: " + callId + "\r\n"
           "CSeq: " + std::to_string(cseq) + " " + method + "\r\n" + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The caller's answer to a request we sent, with its Via, From, To, Call-ID and CSeq.
inline std::string AnswerTo(const std::string& request, int status, const char* reason, const std::string& extra = "")
{
    std::string to = Header(request, "To");
    if (to.find(";tag=") == std::string::npos)
        to += ";tag=a1";
    return "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\n"
           "Via: " + Header(request, "Via") + "\r\n"
           "From: " + Header(request, "From") + "\r\n"
           "To: " + to + "\r\n"
           "Call-ID: " + Header(request, "Call-ID") + "\r\n"
           "CSeq: " + Header(request, "CSeq") + "\r\n" + extra +
           "Content-Length: 0\r\n\r\n";
}

// An incoming call from a catch-all line's caller at 198.51.100.7:5062,
// its legs made in any dialog state.
class LegFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_server.UseTarget(&m_events);
        ASSERT_EQ(0, m_server.GetLines().Add(new CLineSIP(7, CLineSIP::kTransportUDP, "<sip:any@192.0.2.10>", "any",
                                                          "any", "", "192.0.2.10", CLineSIP::kCatchAllAddress,
                                                          -1)));
    }
    void TearDown() override { m_server.UseTarget(nullptr); }

    void Receive(const std::string& text)
    {
        CMsgSIP m;
        ASSERT_TRUE(m.Parse(text.c_str())) << text;
        m.SetAddress(Peer("198.51.100.7", 5062));
        m_server.OnMessage(m);
    }
    std::vector<std::string> Sent() { return m_server.TakeTexts(); }
    CCallSIP* Leg() { return m_server.GetCallPool().FindByCallId(m_callId.c_str()); }
    // A request of the caller in the current leg's dialog.
    std::string Caller(const char* method, int cseq, const std::string& toTag, const char* branch,
                       const std::string& extra = "", const std::string& body = "")
    {
        return FromCaller(m_callId, method, cseq, toTag, branch, extra, body);
    }
    // An incoming leg of a new Call-ID in the given dialog state; 9 is connected.
    CCallSIP* InState(int state)
    {
        m_callId = "bye-" + std::to_string(++m_legs);
        Receive(Invite(m_callId));
        CCallSIP* leg = Leg();
        if (!leg)
            return nullptr;
        leg->SetState(state);
        leg->SetConnected(state == CSIP::kConfirmed);
        m_tag = std::string(leg->GetLocalTag());
        m_id = std::to_string(leg->GetId());
        Sent();
        m_events.events.clear();
        return leg;
    }
    // Our BYE of a confirmed call; its text.
    std::string OurBye(CCallSIP* leg)
    {
        EXPECT_TRUE(leg->Hangup());
        const auto sent = Sent();
        EXPECT_EQ(1u, sent.size());
        return sent.empty() ? "" : sent[0];
    }
    // The events of a leg closed with reason 1 or 3: retired at once.
    std::vector<std::string> Retired() const { return {"closed " + m_id, "removed " + m_id}; }
    // Steps the leg's timers until nothing more runs (at most 20 steps); the texts they sent.
    std::vector<std::string> StepOut(CCallSIP* leg)
    {
        std::vector<std::string> all;
        for (int step = 0; step < 20; ++step) {
            leg->Step2s();
            for (auto& t : Sent())
                all.push_back(t);
        }
        return all;
    }

    CQuorScopedArena m_arena;
    EventLog m_events;
    LegServer m_server;
    std::string m_tag;
    std::string m_id;
    std::string m_callId = kLegCallId;
    int m_legs = 0;
};

}  // namespace legtest
