/*
 * Declares the registrar's server object, whose operations forward to the thread's engine and keep
 * the error number of a failure. Registrations are answered by regId, the number the
 * OnRegisterUser event carries.
 */
#pragma once
#include <cstdint>

#include "runtime/CQuorString.h"
#include "telephony/CQuorTeleServerRoot.h"
#include "telephony/CQuorTeleLastError.h"

// Slot 3: the registrar's users and the answers to their registrations.
class CQuorTeleRegisterSIP : public CQuorTeleServerRoot, public CQuorTeleLastError {
public:
    CQuorTeleRegisterSIP();

    bool AddUser(const char* userName, const char* password, const char* audioCodecList);
    bool AcceptRegister(std::uint32_t regId);
    bool AuthRegister(std::uint32_t regId);
    bool AttachRegister(std::uint32_t regId, const char* userName);
    bool RejectRegister(std::uint32_t regId, std::int32_t statusCode, const char* reasonPhrase);
};
