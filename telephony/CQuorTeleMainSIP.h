#pragma once
#include <cstdint>

#include "runtime/CQuorString.h"
#include "telephony/CQuorTeleServerRoot.h"
#include "telephony/CQuorTeleLastError.h"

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
