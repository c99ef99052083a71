#pragma once
#include <cstdint>

#include "runtime/CQuorByteBuffer.h"
#include "runtime/CQuorDataBlock.h"
#include "runtime/CQuorHash.h"
#include "runtime/CQuorString.h"
#include "telephony/CQuorTeleCallSessionRoot.h"
#include "telephony/CQuorTeleCallSessionPart.h"

class CQuorTeleCallSessionSIP;

// Part 8: streaming legs to a SIPREC recording server. Its five events are
// the root's, which the adapter implements.
class CQuorTeleServerREC : public CQuorTeleCallSessionPart {
public:
    CQuorTeleServerREC();

    bool ConnectToServerREC(std::uint32_t sessionId, std::int32_t leg, const char* callerName,
                            const char* callerId, const char* dialNo, std::int32_t peerKind,
                            const char* toPeerName, std::uint32_t timeout);
    bool MuteCallServerREC(std::uint32_t sessionId, std::int32_t leg, std::int32_t muteType);
    bool SetExtDataREC(std::uint32_t sessionId, std::int32_t leg, const char* extData);
};
