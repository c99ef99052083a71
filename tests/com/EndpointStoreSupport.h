#pragma once
// The AI endpoint as registration leaves it under the component's class key,
// written by tests into a store of their own.
#include <cstdint>
#include <string>

#include "com/ServerLibLumoSettings.h"
#include "com/ServerLibLumoTable.h"
#include "platform/com/ComRegistry.h"

namespace lumotest {

inline std::string LumoClassKey()
{
    char text[39];
    quor::com::FormatGuid(quor::com::CLSID_ServerLibLumo, text);
    return std::string("CLSID\\") + text;
}

// A null host or trust file leaves that value out, as a damaged
// registration would.
inline bool WriteEndpointSetting(quor::com::StoreScope scope, const char* host, std::uint32_t port,
                                 const char* trustFile)
{
    using quor::com::Failed;
    const std::string key = LumoClassKey();
    if (host != nullptr && Failed(quor::com::StoreSetString(scope, key, quor::com::kSettingAiHost, host)))
        return false;
    if (Failed(quor::com::StoreSetDword(scope, key, quor::com::kSettingAiPort, port)))
        return false;
    return trustFile == nullptr ||
           !Failed(quor::com::StoreSetString(scope, key, quor::com::kSettingAiTrustFile, trustFile));
}

}  // namespace lumotest
