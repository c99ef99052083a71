#pragma once
#include <cstdint>

#include "runtime/CQuorString.h"
#include "sip/message/CMsgSIP.h"
#include "sip/server/CDigestAuth.h"

class CCallSIP;

// The REFER transaction of a call leg (RFC 3515): our blind or attended
// transfer of a confirmed call, followed through the REFER's answer and the
// "message/sipfrag" NOTIFYs of its implicit subscription; and a REFER from
// the other side, reported to the layer above and answered when it accepts
// (202 and the final NOTIFY) or rejects it (403). Server thread only; the
// handlers may close the leg, never destroy it.
class CObjREFER : public CDigestAuth {
public:
    // State of the REFER received.
    static constexpr std::uint8_t kNone = 255;
    static constexpr std::uint8_t kWaiting = 0;          // reported, not yet answered
    static constexpr std::uint8_t kAccepted = 1;
    static constexpr std::uint8_t kRejected = 2;

    static constexpr int kErrorNoSuchValue = 253;
    static constexpr int kErrorTransferRequest = 256;

    explicit CObjREFER(CCallSIP& leg) : m_leg(leg) {}

    // --- our transfer
    // A blind transfer with an empty replaces, an attended one with the
    // Replaces text of the other dialog. False with 237 on the leg when the
    // REFER cannot be built.
    bool SendRefer(const char* target, const char* replaces);
    void OnResponse(const CMsgSIP& response);
    // A NOTIFY of event refer: answered, then its sipfrag status decides.
    void OnNotify(const CMsgSIP& notify);
    // Our REFER went unanswered.
    void OnTimeout();

    // --- their transfer
    void OnRefer(const CMsgSIP& refer);
    // AcceptTransferCall and RejectTransferCall: false with 256 or 253 when
    // no REFER waits for an answer.
    bool Accept();
    bool Reject();

    // Part of the dialog reset.
    void ClearIncoming();

    std::uint8_t GetIncomingState() const { return m_state; }
    std::int64_t GetIncomingCSeq() const { return m_receivedCSeq; }
    const CQuorString& GetTarget() const { return m_target; }
    const CQuorString& GetReplaces() const { return m_replaces; }

    // The status line of a sipfrag body: the code is the text between the
    // first and the second space, read as a number (0 when it is none), the
    // reason the text after the second space up to the first line end.
    // False, with nothing written, when the body has no two spaces.
    static bool ReadSipfrag(const char* body, int& code, CQuorString& reason);

private:
    bool BuildRefer(CMsgSIP& refer, const char* authorization, const char* proxyAuthorization);
    bool Answer(int status, const char* reason);
    void SendNotify();
    void Failed(int status, const char* reason);

    CCallSIP& m_leg;
    std::uint8_t m_state = kNone;
    // -1 for none; a REFER's CSeq number is a 32-bit unsigned value.
    std::int64_t m_receivedCSeq = -1;
    CMsgSIP m_received;
    CMsgSIP m_sent;
    bool m_sending = false;                      // a REFER of ours is under way
    // Our REFER answered one challenge already: a second one fails the
    // transfer rather than have a server keep us sending.
    bool m_challengeAnswered = false;
    CQuorString m_target;
    CQuorString m_replaces;
};
