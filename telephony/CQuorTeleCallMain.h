#pragma once
#include <cstdint>

#include "runtime/CQuorByteBuffer.h"
#include "runtime/CQuorDataBlock.h"
#include "runtime/CQuorHash.h"
#include "runtime/CQuorString.h"
#include "telephony/CQuorTeleCallSessionRoot.h"
#include "telephony/CQuorTeleCallSessionPart.h"

class CQuorTeleCallSessionSIP;

// Part 5: what concerns a session as a whole.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
class CQuorTeleCallMain : public CQuorTeleCallSessionPart {
public:
    CQuorTeleCallMain();

    bool CallSessionSendStatusResponse(std::uint32_t sessionId, std::int32_t statusCode, const char* reasonPhrase,
                                       const char* contactURI);
    // Closes leg 0 and then leg 1 with reason; true also for a session that
    // is unknown or already closing.
    bool CloseCallSession(std::uint32_t sessionId, std::int32_t reason);
    // The payload type sent (send) or received, or -1.
    std::int32_t GetCallCodec(std::uint32_t sessionId, std::int32_t leg, bool send);
    CQuorString GetCallIdSIP(std::uint32_t sessionId, std::int32_t leg);
    CQuorString GetUserAgentNameCall(std::uint32_t sessionId, std::int32_t leg);

    void OnCallSessionClosed(std::uint32_t sessionId, std::int32_t leg, std::int32_t reason, std::uint32_t leg0,
                             std::uint32_t leg1) override;

    // Outgoing, with the arguments of OnCallSessionClosed.
    virtual void EvtCallSessionClosing(std::uint32_t sessionId, std::int32_t leg, std::int32_t reason,
                                       std::uint32_t leg0, std::uint32_t leg1) {}
};
#pragma GCC diagnostic pop
