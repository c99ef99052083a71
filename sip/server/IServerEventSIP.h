#pragma once
#include <cstdint>

// The event target of the SIP server object: everything the host must learn
// about leaves the server through it. The SIP server API object implements
// it; tests implement it themselves. Called on the SIP server thread; texts
// are valid during the call only. Operations are added with the server parts
// that raise them.
class IServerEventSIP {
public:
    virtual void OnDiagnosticSentSIP(const char* text, const char* toIP, int toPort) = 0;
    virtual void OnDiagnosticRecvSIP(const char* text, const char* fromIP, int fromPort) = 0;
    // callId -1 when the error concerns no call.
    virtual void OnQuorErrorCode(std::uint32_t callId, int errorCode, const char* errorText) = 0;

protected:
    ~IServerEventSIP() = default;
};
