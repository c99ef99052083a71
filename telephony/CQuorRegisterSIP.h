/*
 * Links the SIP server's registrar with the layer's main object. Register and unregister events,
 * with their success or failure, climb from the hooks to that object, while RegisterUserExpiry
 * sends a request the other way. Only the hooks depend on SetLayerMain; the request goes down with
 * or without it.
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

// Server object 3: the registrar.
class CQuorRegisterSIP final : public CQuorTeleRegisterSIP {
public:
    void SetLayerMain(CSIPLayerExMain* layerMain) { m_layerMain = layerMain; }

    // Straight to the SIP server; a failure keeps the engine's error number.
    bool RegisterUserExpiry(std::int32_t expiry);

    void OnUnRegisterUser(const char* userName, int flag) override;
    void OnRegisterUser(const char* userName, const char* domain, const char* userAgent, const char* fromIP,
                        int fromPort, std::uint32_t regId) override;
    void OnRegisterUserSuccess(const char* userName, const char* fromIP, int fromPort, std::uint32_t regId) override;
    void OnRegisterUserFailed(const char* userName, const char* fromIP, int fromPort, std::uint32_t regId,
                              int flag) override;

private:
    // Must point to a living object while events can still arrive, as the hooks test it only for
    // null.
    CSIPLayerExMain* m_layerMain = nullptr;
};
