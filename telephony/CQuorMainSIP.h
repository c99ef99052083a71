#pragma once
#include <cstdint>

#include "runtime/CQuorByteBuffer.h"
#include "runtime/CQuorDataBlock.h"
#include "runtime/CQuorString.h"
#include "telephony/CQuorTeleCallSessionParts.h"
#include "telephony/CQuorTeleChatSIP.h"
#include "telephony/CQuorTeleDigitDTMF.h"
#include "telephony/CQuorTeleServerObjects.h"

class CSIPLayerExMain;

// Server object 0: network, identity and attack detection.
class CQuorMainSIP final : public CQuorTeleMainSIP {
public:
    void SetLayerMain(CSIPLayerExMain* layerMain) { m_layerMain = layerMain; }

    // Straight to the engine; a failure keeps the engine's error number.
    bool AddCustomHeader(std::int32_t messageKind, const char* headerName, const char* value);
    bool RemoveCustomHeader(std::int32_t messageKind, const char* headerName);
    bool RemoveCustomHeaderAll(std::int32_t messageKind);
    bool AttackDetectScanSIP(const char* domainName);
    bool AttackDetectFloodSIP(std::int32_t reqRecvLimit);
    bool AttackDetectBruteForceSIP(std::int32_t failureCount, std::int32_t failureInterval);
    // Stops the SIP server on its own thread.
    void UnInitialize();

    void OnServerMainStatus() override;
    void OnAttackDetectedScanSIP(const char* reqMethod, const char* addrIP, int addrPort, int addrType) override;
    void OnAttackDetectedFloodSIP(const char* addrIP, int addrPort, int addrType) override;
    void OnAttackDetectedBruteForceSIP(const char* reqMethod, int authFailureCount, const char* addrIP, int addrPort,
                                       int addrType) override;
    // The server's own reports carry no source name; the host's log tells
    // them from the API's by that.
    void OnQuorErrorLog(int errorCode, const char* errorText) override;

private:
    CSIPLayerExMain* m_layerMain = nullptr;
};
