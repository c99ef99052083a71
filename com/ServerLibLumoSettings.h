#pragma once

// Deployment values of the component, kept in the registration store under
// its class key ("CLSID\{class}"). Registration writes the build settings;
// a host's demo mode or a test that points the store at a folder of its own
// writes its stand-in's values there before it creates the object. The
// component reads them at Initialize.
namespace quor::com {

// String: the host name of the AI service's realtime API.
inline constexpr const char* kSettingAiHost = "AIServiceHost";
// Number (DWORD): its HTTPS port, 1 to 65535.
inline constexpr const char* kSettingAiPort = "AIServicePort";
// String: PEM file of the certificate authorities trusted for it; empty: the
// system's trust store.
inline constexpr const char* kSettingAiTrustFile = "AIServiceTrustFile";

}  // namespace quor::com
