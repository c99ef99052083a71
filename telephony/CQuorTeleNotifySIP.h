#pragma once
#include <cstdint>

#include "runtime/CQuorString.h"
#include "telephony/CQuorTeleServerRoot.h"
#include "telephony/CQuorTeleLastError.h"

// Slot 7: stand-alone NOTIFY; its two result events come to the adapter.
class CQuorTeleNotifySIP : public CQuorTeleServerRoot, public CQuorTeleLastError {
public:
    CQuorTeleNotifySIP();

    // To a line (peer kind 1, peerName a LineName) or a registered user
    // (peer kind 0, a UserName). The notify id, or -1: any other peer kind
    // is refused with 247.
    std::uint32_t SendNotifyMsg(const char* text1, const char* text2, std::int32_t peerKind, const char* peerName);
};
