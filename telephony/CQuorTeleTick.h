#pragma once
#include <cstdint>

#include "runtime/CQuorString.h"
#include "telephony/CQuorTeleServerRoot.h"
#include "telephony/CQuorTeleLastError.h"

// Slot 5: application timers; OnTimer comes to the adapter.
class CQuorTeleTick : public CQuorTeleServerRoot, public CQuorTeleLastError {
public:
    CQuorTeleTick();

    bool SetTimer(std::uint32_t timerId, std::int32_t interval);
    bool KillTimer(std::uint32_t timerId);
};
