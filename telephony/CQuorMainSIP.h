#pragma once
#include <cstdint>

#include "runtime/CQuorByteBuffer.h"
#include "runtime/CQuorDataBlock.h"
#include "runtime/CQuorString.h"
#include "telephony/CQuorTeleCallSessionParts.h"
#include "telephony/CQuorTeleChatSIP.h"
#include "telephony/CQuorTeleDigitDTMF.h"
#include "telephony/CQuorTeleServerObjects.h"
#include "telephony/SIPLayerExAdapterHooks.h"

class CSIPLayerExMain;

// Server object 0: network, identity and attack detection.
class CQuorMainSIP final : public CQuorTeleMainSIP {
public:
    void SetLayerMain(CSIPLayerExMain* layerMain) { m_layerMain = layerMain; }

    // The overrides of the rows of QUOR_SIP_LAYER_EVENTS whose hook is here.
#define QUOR_TELE_ADAPTER CQuorMainSIP
    QUOR_SIP_LAYER_EVENTS(QUOR_TELE_DECLARE_HOOK)
#undef QUOR_TELE_ADAPTER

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
    // The server's own reports carry no source name; the host's log tells
    // them from the API's by that.
    void OnQuorErrorLog(int errorCode, const char* errorText) override;

private:
    CSIPLayerExMain* m_layerMain = nullptr;
};
