#pragma once
#include <cstdint>

#include "runtime/CQuorString.h"
#include "telephony/CQuorTeleServerRoot.h"

// The server-wide telephony objects of a SIP-layer thread: network and media
// settings, lines, registrar users, diagnostic logging, application timers
// and stand-alone NOTIFY. Each registers itself in its engine slot when it is
// built (making the thread's engine when it is the first server object) and
// leaves it when it goes. Their operations forward to the thread's engine and
// return its result; a failure leaves the engine's error number in the
// object's own last error, which the SIP layer reads after a failed request.
// The SIP-layer adapters derive them and implement the events they pass up.
// SIP-layer thread only; nothing here is locked.

// The last error every server object keeps, and the one rule of taking it
// from the engine.
class CQuorTeleLastError {
public:
    std::int32_t GetLastError() const { return m_lastError; }

protected:
    // The engine's result; when it is the operation's failure value the
    // engine's error number becomes ours.
    bool Forwarded(bool ok);
    std::uint32_t Forwarded(std::uint32_t id);
    CQuorString Forwarded(CQuorString text);
    void TakeEngineError();

    std::int32_t m_lastError = 0;
};

// Slot 0: network, media and identity settings; the server-wide events.
class CQuorTeleMainSIP : public CQuorTeleServerRoot, public CQuorTeleLastError {
public:
    CQuorTeleMainSIP();

    bool Initialize(const char* domainRealm);
    bool OpenNetworkUDP(const char* listenIP, std::int32_t listenPort);
    bool OpenNetworkTCP(const char* listenIP, std::int32_t listenPort);
    bool OpenNetworkTLS(const char* listenIP, std::int32_t listenPort, const char* certPEM);
    bool AddNetworkRouteSIP(const char* assignedIP, const char* routerIP);
    bool AddNetworkRouteRTP(const char* assignedIP, const char* routerIP);
    bool SetListenPortRangeRTP(std::int32_t listenStartPort, std::int32_t listenEndPort);
    bool SetNetworkMediaRTP(const char* listenIP, std::int32_t listenStartPort);
    bool SetUserAgentName(const char* name);
    bool SetSessionNameSDP(const char* name);
    // The User-Agent every outgoing message carries; an empty text is a
    // failure, with the engine's error number.
    CQuorString GetUserAgentName();
    // The SDP session name; an empty text is a failure.
    CQuorString GetSessionNameSDP();
    bool AudioSessionLost(bool enable, std::uint32_t timeout);

    // Left to the adapter, which must pass each of them up.
    void OnServerMainStatus() override = 0;
    void OnAttackDetectedScanSIP(const char* reqMethod, const char* addrIP, int addrPort, int addrType) override = 0;
    void OnAttackDetectedFloodSIP(const char* addrIP, int addrPort, int addrType) override = 0;
    void OnAttackDetectedBruteForceSIP(const char* reqMethod, int authFailureCount, const char* addrIP, int addrPort,
                                       int addrType) override = 0;
    void OnQuorErrorLog(int errorCode, const char* errorText) override = 0;
};

// Slot 1: the lines, by LineName; their six registration events come to
// the adapter through the root's operations.
class CQuorTeleLineSIP : public CQuorTeleServerRoot, public CQuorTeleLastError {
public:
    CQuorTeleLineSIP();

    // reserved and reservedNumber are handed on unchanged.
    bool AddLine(const char* lineName, std::int32_t lineType, const char* displayName, const char* userName,
                 const char* authLogin, const char* authPwd, const char* domainRealm, const char* serverAddr,
                 std::int32_t serverPort, const char* reserved, std::int32_t reservedNumber,
                 const char* audioCodecList);
    bool RegisterLine(const char* lineName, std::int32_t expire);
    bool UnRegisterLine(const char* lineName);
};

// Slot 3: the registrar's users and the answers to their registrations.
class CQuorTeleRegisterSIP : public CQuorTeleServerRoot, public CQuorTeleLastError {
public:
    CQuorTeleRegisterSIP();

    bool AddUser(const char* userName, const char* password, const char* audioCodecList);
    bool AcceptRegister(std::uint32_t regId);
    bool AuthRegister(std::uint32_t regId);
    bool AttachRegister(std::uint32_t regId, const char* userName);
    bool RejectRegister(std::uint32_t regId, std::int32_t statusCode, const char* reasonPhrase);
};

// Slot 4: the SIP text sent and received, when switched on.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
class CQuorTeleDiagnosticLog : public CQuorTeleServerRoot, public CQuorTeleLastError {
public:
    CQuorTeleDiagnosticLog();

    bool SetDiagnosticLog(bool sent, bool received);

    // Each diagnostic event is handed to its outgoing operation below.
    void OnDiagnosticSentSIP(const char* text, const char* toIP, int toPort) override;
    void OnDiagnosticRecvSIP(const char* text, const char* fromIP, int fromPort) override;

    // Outgoing; the adapter passes them up.
    virtual void EvtDiagnosticSentSIP(const char* text, const char* toIP, int toPort) {}
    virtual void EvtDiagnosticRecvSIP(const char* text, const char* fromIP, int fromPort) {}
};
#pragma GCC diagnostic pop

// Slot 5: application timers; OnTimer comes to the adapter.
class CQuorTeleTick : public CQuorTeleServerRoot, public CQuorTeleLastError {
public:
    CQuorTeleTick();

    bool SetTimer(std::uint32_t timerId, std::int32_t interval);
    bool KillTimer(std::uint32_t timerId);
};

// Slot 7: stand-alone NOTIFY; its two result events come to the adapter.
class CQuorTeleNotifySIP : public CQuorTeleServerRoot, public CQuorTeleLastError {
public:
    CQuorTeleNotifySIP();

    // To a line (peer kind 1, peerName a LineName) or a registered user
    // (peer kind 0, a UserName). The notify id, or -1: any other peer kind
    // is refused with 247.
    std::uint32_t SendNotifyMsg(const char* text1, const char* text2, std::int32_t peerKind, const char* peerName);
};
