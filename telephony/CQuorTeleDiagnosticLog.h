#pragma once
#include <cstdint>

#include "runtime/CQuorString.h"
#include "telephony/CQuorTeleServerRoot.h"
#include "telephony/CQuorTeleLastError.h"

// Slot 4: the SIP text sent and received, when switched on.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
class CQuorTeleDiagnosticLog : public CQuorTeleServerRoot, public CQuorTeleLastError {
public:
    CQuorTeleDiagnosticLog();

    bool SetDiagnosticLog(bool sent, bool received);

    // Each diagnostic event is handed to its outgoing operation below.
    void OnDiagnosticSentSIP(const char* text, const char* toIP, int toPort) override;
    void OnDiagnosticRecvSIP(const char* text, const char* fromIP, int fromPort) override;

    // Outgoing; the adapter passes them up.
    virtual void EvtDiagnosticSentSIP(const char* text, const char* toIP, int toPort) {}
    virtual void EvtDiagnosticRecvSIP(const char* text, const char* fromIP, int fromPort) {}
};
#pragma GCC diagnostic pop
