#pragma once
#include <cstdint>

#include "media/CMediaCryptoSDES.h"
#include "sip/message/CMsgSIP.h"
#include "sip/server/CAttackBruteForceSIP.h"
#include "sip/server/CAttackFloodSIP.h"
#include "sip/server/CAttackScanSIP.h"
#include "sip/server/CMainServerTick.h"
#include "sip/server/CSocketSIP.h"
#include "sip/server/IServerEventSIP.h"

// The SIP server: every parsed message enters here and goes, by method
// (requests) or by CSeq method (responses), to the object that handles it;
// what the host must learn leaves through the event target. Lives on the SIP
// server thread, which is the only thread that calls it; nothing here locks.
//
// The handlers of the call legs, registrar, line registrations, chat,
// presence, standalone NOTIFYs and general requests join the dispatch as
// they are built; until then their rows find no object, and the message is
// answered or dropped as the tables say for "no such object".
class CMainServerSIP : public CSocketSIP,
                       public CMainServerTick,
                       public CAttackScanSIP,
                       public CAttackFloodSIP,
                       public CAttackBruteForceSIP {
public:
    static constexpr int kErrorStart = 217;

    CMainServerSIP();
    ~CMainServerSIP() override;
    CMainServerSIP(const CMainServerSIP&) = delete;
    CMainServerSIP& operator=(const CMainServerSIP&) = delete;

    // Keeps the event target (not owned), arms the 500 ms tick on the calling
    // thread and readies the server; false with the last error when a part
    // cannot start (the server is stopped again).
    bool Start(IServerEventSIP* target);
    // Closes the transports and clears the server-wide state.
    void Stop();
    bool IsStarted() const { return m_target != nullptr; }

    int GetQuorErrorCode() const { return m_lastError; }
    // Both diagnostic copies on or off.
    void SetDiagnosticLog(bool enable) { SetDiagnostics(enable, enable); }
    void SetUserAgentName(const char* name) { SetUserAgent(name); }

    // The message entry: requests are counted by the flood detector first.
    void OnMessage(CMsgSIP& message);
    void DispatchRequest(CMsgSIP& request);
    void DispatchResponse(CMsgSIP& response);

    // Detector settings; each discards the detector's counters. Always true.
    bool AttackDetectScanSIP(const char* domain);
    bool AttackDetectFloodSIP(std::int32_t limit);
    bool AttackDetectBruteForceSIP(std::int32_t limit, std::int32_t intervalSeconds);
    // Tick 206: idle flood and password-guess counters leave in two passes.
    void PurgeAttackCounters();

    const CMediaCryptoSDES& GetCryptoSetting() const { return m_crypto; }
    int GetRecordFormat() const { return m_recordFormat; }

protected:
    // The attack detectors' view of a request. A request that the scan
    // detector counts gets no answer at all.
    virtual void CountFlood(const CMsgSIP& request) { CAttackFloodSIP::OnRequest(request); }
    virtual bool IsScanCounted(const CMsgSIP& request) { return CAttackScanSIP::IsScan(request); }

    void OnTick500(std::uint64_t nowMs) override { (void)nowMs; }
    void OnTickCode(int code) override;

    void OnScanDetected(const char* method, const char* ip, int port, int transport) override;
    void OnFloodDetected(const char* ip, int port, int transport) override;
    void OnBruteForceDetected(const char* method, std::uint32_t failures, const char* ip, int port,
                              int transport) override;

    void OnDiagnosticRecv(const char* text, const char* ip, int port) override;
    void OnDiagnosticSent(const char* text, const char* ip, int port) override;
    void OnMessageEntry(CMsgSIP& message) override { OnMessage(message); }
    void OnErrorReport(int code, const char* text) override;

private:
    // Answers a request outside any dialog and sends the answer back to its
    // source; nothing when its To does not parse.
    void AnswerRequest(const CMsgSIP& request, int status, const char* reason);
    // The "no leg" path of UPDATE, INFO and NOTIFY: a scan check, then 200.
    void AnswerWithoutLeg(const CMsgSIP& request);

    // The handlers of the dispatch rows; each returns whether an object took
    // the message.
    bool OfferToCallLeg(CMsgSIP& message) { (void)message; return false; }
    bool OfferNewInvite(CMsgSIP& request) { (void)request; return false; }
    bool OfferToRegistrar(CMsgSIP& request) { (void)request; return false; }
    bool OfferToLineRegistrations(CMsgSIP& response) { (void)response; return false; }
    bool OfferToSubscriptions(CMsgSIP& message) { (void)message; return false; }
    bool OfferToChat(CMsgSIP& message) { (void)message; return false; }
    bool OfferToStandaloneNotify(CMsgSIP& response) { (void)response; return false; }
    bool OfferToGeneralRequests(CMsgSIP& response) { (void)response; return false; }

    IServerEventSIP* m_target = nullptr;
    int m_lastError = 0;
    int m_recordFormat = -1;
    CMediaCryptoSDES m_crypto;
};
