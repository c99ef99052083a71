#pragma once
#include <cstdint>

#include "runtime/CQuorString.h"
#include "telephony/CQuorTeleServerRoot.h"
#include "telephony/CQuorTeleLastError.h"

// Slot 1: the lines, by LineName; their six registration events come to
// the adapter through the root's operations.
class CQuorTeleLineSIP : public CQuorTeleServerRoot, public CQuorTeleLastError {
public:
    CQuorTeleLineSIP();

    // reserved and reservedNumber are handed on unchanged.
    bool AddLine(const char* lineName, std::int32_t lineType, const char* displayName, const char* userName,
                 const char* authLogin, const char* authPwd, const char* domainRealm, const char* serverAddr,
                 std::int32_t serverPort, const char* reserved, std::int32_t reservedNumber,
                 const char* audioCodecList);
    bool RegisterLine(const char* lineName, std::int32_t expire);
    bool UnRegisterLine(const char* lineName);
};
