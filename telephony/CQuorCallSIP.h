/*
 * Declares the receiver of a session's call events, from an incoming call through connecting and
 * connected to failure or hang-up. Apart from the incoming call, each event names its call by
 * session id and leg index together. The object's own state is one pointer to the layer main,
 * which stays null until SetLayerMain is called.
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

// Call-session part 0: the calls of a session.
class CQuorCallSIP final : public CQuorTeleCallSIP {
public:
    // Stores the address without taking ownership: no destructor here deletes it, so the layer
    // main has to be kept alive elsewhere.
    void SetLayerMain(CSIPLayerExMain* layerMain) { m_layerMain = layerMain; }

    void EvtIncomingCall(std::uint32_t sessionId, const char* callerName, const char* callerId, const char* dialNo,
                         std::int32_t peerKind, const char* peerName, const char* userAgent, const char* fromIP,
                         int fromPort) override;
    void EvtCallSessionConnecting(std::uint32_t sessionId, std::int32_t leg, int statusCode,
                                  const char* reasonPhrase) override;
    void EvtCallSessionFailed(std::uint32_t sessionId, std::int32_t leg, int statusCode, const char* reasonPhrase,
                              const char* contact) override;
    void EvtCallSessionConnected(std::uint32_t sessionId, std::int32_t leg) override;
    // These four carry no status code or text, so what happened to the leg is told by which method
    // is called.
    void EvtCallSessionLost(std::uint32_t sessionId, std::int32_t leg) override;
    void EvtCallSessionHangup(std::uint32_t sessionId, std::int32_t leg) override;
    void EvtCallSessionTimeout(std::uint32_t sessionId, std::int32_t leg) override;
    void EvtCallSessionCancelled(std::uint32_t sessionId, std::int32_t leg) override;
    void EvtCallSessionErrorLog(std::uint32_t sessionId, std::int32_t leg, int errorCode,
                                const char* errorText) override;

private:
    CSIPLayerExMain* m_layerMain = nullptr;
};
