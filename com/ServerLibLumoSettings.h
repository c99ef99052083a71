#pragma once
#include <optional>
#include <string>

#include "platform/com/ComBase.h"
#include "platform/com/ComRegistry.h"

// Deployment values of the component, kept in the registration store under
// its class key ("CLSID\{class}"). Registration writes the build settings
// into a class key that does not hold them yet and keeps what an earlier
// registration left; the registration tool's endpoint options set them
// (quor_com_register --ai-host, --ai-port, --ai-trust-file). A host's demo
// mode or a test that points the store at a folder of its own writes its
// stand-in's values there before it creates the object. The component
// reads them at Initialize.
namespace quor::com {

// String: the host name of the AI service's realtime API.
inline constexpr const char* kSettingAiHost = "AIServiceHost";
// Number (DWORD): its HTTPS port, 1 to 65535.
inline constexpr const char* kSettingAiPort = "AIServicePort";
// String: PEM file of the certificate authorities trusted for it; empty: the
// system's trust store.
inline constexpr const char* kSettingAiTrustFile = "AIServiceTrustFile";

// "CLSID\{class}" of ServerLibLumo.
std::string LumoClassKeyPath();

// The endpoint values a deployment gives, as texts from its command line;
// a value not given keeps what the store holds.
struct LumoEndpointChange {
    std::optional<std::string> host;
    std::optional<std::string> port;
    std::optional<std::string> trustFile;

    bool Empty() const { return !host && !port && !trustFile; }
};

// Checks every given value before anything is written: a host that is not
// empty and holds no blank or control character, a port of decimal digits
// from 1 to 65535, a trust file that is empty (the system's trust store) or
// an existing PEM file of certificates. A trust file is kept as its absolute
// path, since the component reads it from whatever folder its host runs in.
// False with problem naming the value and why it was refused.
bool CheckLumoEndpointChange(LumoEndpointChange& change, std::string& problem);

// Writes the given values (already checked) under the class key of scope.
HRESULT WriteLumoEndpointChange(StoreScope scope, const LumoEndpointChange& change);

}  // namespace quor::com
