#pragma once
#include <cstdint>

#include "runtime/CQuorString.h"
#include "sip/message/CMsgSIP.h"
#include "sip/message/CPeerAddrSIP.h"
#include "sip/server/CDigestAuth.h"
#include "sip/server/CLineRegTick.h"
#include "sip/server/CMainHandleSIP.h"
#include "sip/server/CSocketHandleSIP.h"

// One line's registration at its outside server: the REGISTERs of one
// Call-ID (start, digest answers, refreshes, un-registration), each with the
// next CSeq of the process-wide REGISTER counter, resent until answered, and
// the refresh before the granted expiry runs out. Owned by CLineRegPool; SIP
// server thread only. The host hears of every step through the up-calls
// (the trying steps posted straight), inside the registration's own
// processing: nothing there may delete the registration.
class CLineReg : public CLineRegTick, public CSocketHandleSIP, public CMainHandleSIP, public CDigestAuth {
public:
    static constexpr int kResendSeconds = 2;
    static constexpr int kAnswerDeadlineSeconds = 16;
    static constexpr int kTryingDeadlineSeconds = 20;
    static constexpr int kRefreshMargin = 5;
    static constexpr int kRefreshWithoutExpiry = 15;
    // Challenges answered in a row before the attempt counts as failed.
    static constexpr int kMaxChallenges = 2;

    explicit CLineReg(std::uint32_t lineId);

    // Registers afresh: a new From tag, a REGISTER without credentials to
    // the server address that prepared carries. False when the
    // address-of-record does not parse.
    bool Start(std::int64_t now, int expiry, const char* login, const char* password, const char* addressOfRecord,
               const CMsgSIP& prepared);
    // The un-REGISTER (Expires 0) on the same Call-ID. False when the
    // address-of-record does not parse.
    bool UnRegister(std::int64_t now, const char* login, const char* password, const char* addressOfRecord,
                    const CMsgSIP& prepared);
    // A response of this registration's Call-ID.
    void OnResponse(const CMsgSIP& response, std::int64_t now);
    // CR LF CR LF to the server while registered.
    void KeepAlive();

    std::uint32_t GetLineId() const { return m_lineId; }
    const CQuorString& GetCallId() const { return m_callId; }
    bool IsRegistering() const { return m_registering != 0; }
    bool IsRegistered() const { return m_registered != 0; }
    int GetLastCSeq() const { return m_lastCSeq; }
    // The refresh delay the answer to a registration grants (at least 1 s).
    static int RefreshDelay(const CMsgSIP& response);
    // The next REGISTER CSeq of the process, from 1 to 2^31 - 1.
    static int NextCSeq();
    // The value that follows value in that sequence.
    static std::uint32_t FollowingCSeq(std::uint32_t value);

protected:
    void OnResend(std::uint8_t kind, const CMsgSIP& request) override;
    void OnDeadline(std::uint8_t kind) override;

private:
    // The REGISTER with the stored expiry, the credentials answering the
    // latest challenge of this attempt and the next CSeq; false when the address-of-record does not parse.
    bool Build(CMsgSIP& out);
    // Build, send, then wait for the answer with resends.
    bool SendNew(std::int64_t now);
    // A new attempt (start, refresh, un-registration) forgets the
    // credentials and challenges of the last one.
    void NewAttempt();
    void AnswerChallenge(const CMsgSIP& response, std::int64_t now);
    void Fail(int statusCode, const char* reasonPhrase);

    std::uint32_t m_lineId;
    std::uint8_t m_registering = 0;
    std::uint8_t m_registered = 0;
    std::uint8_t m_firstTryingRegister = 0;
    std::uint8_t m_firstTryingUnRegister = 0;
    int m_expiry = 0;
    CQuorString m_addressOfRecord;
    CQuorString m_login;
    CQuorString m_password;
    CQuorString m_fromTag;
    CQuorString m_callId;
    CPeerAddrSIP m_server;

    int m_lastCSeq = -1;
    int m_challenges = 0;
    CQuorString m_authorization;
    CQuorString m_proxyAuthorization;
    CQuorString m_answeredNonce;
};
