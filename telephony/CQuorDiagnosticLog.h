/*
 * Declares the receiver of SIP message texts, one event per direction, each with the address and
 * port of the other side.
 */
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

// Server object 4: the SIP texts sent and received.
class CQuorDiagnosticLog final : public CQuorTeleDiagnosticLog {
public:
    // Until this is called the pointer is null; the object borrows the layer main and does not
    // delete it.
    void SetLayerMain(CSIPLayerExMain* layerMain) { m_layerMain = layerMain; }

    void EvtDiagnosticSentSIP(const char* text, const char* toIP, int toPort) override;
    void EvtDiagnosticRecvSIP(const char* text, const char* fromIP, int fromPort) override;

private:
    CSIPLayerExMain* m_layerMain = nullptr;
};
