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

    // Attack reports; addrType 0 UDP, 1 TCP, 2 TLS. A target that does not
    // watch for attacks may leave them out.
    virtual void OnAttackDetectedScanSIP(const char* reqMethod, const char* addrIP, int addrPort, int addrType)
    {
        (void)reqMethod, (void)addrIP, (void)addrPort, (void)addrType;
    }
    virtual void OnAttackDetectedFloodSIP(const char* addrIP, int addrPort, int addrType)
    {
        (void)addrIP, (void)addrPort, (void)addrType;
    }
    virtual void OnAttackDetectedBruteForceSIP(const char* reqMethod, int authFailureCount, const char* addrIP,
                                               int addrPort, int addrType)
    {
        (void)reqMethod, (void)authFailureCount, (void)addrIP, (void)addrPort, (void)addrType;
    }

protected:
    ~IServerEventSIP() = default;
};
