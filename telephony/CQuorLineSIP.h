/*
 * Declares the receiver of line registration events, with trying, failed and success reports for
 * both registering and unregistering. Lines are identified by name here, not by the numeric id.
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

// Server object 1: lines.
class CQuorLineSIP final : public CQuorTeleLineSIP {
public:
    void SetLayerMain(CSIPLayerExMain* layerMain) { m_layerMain = layerMain; }

    void OnLineRegisterTrying(const char* lineName) override;
    // Of the three register reports this one alone carries a status code and reason phrase.
    void OnLineRegisterFailed(const char* lineName, int statusCode, const char* reasonPhrase) override;
    void OnLineRegisterSuccess(const char* lineName) override;
    void OnLineUnRegisterTrying(const char* lineName) override;
    void OnLineUnRegisterFailed(const char* lineName, int statusCode, const char* reasonPhrase) override;
    void OnLineUnRegisterSuccess(const char* lineName) override;

private:
    CSIPLayerExMain* m_layerMain = nullptr;
};
