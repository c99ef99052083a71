#pragma once
#include "runtime/CQuorString.h"
#include "sip/message/CMsgSIP.h"

// Tells SIP scanners from real peers by the domain their requests name: a
// request whose To host is not the expected domain (ASCII case folded), or
// whose To is empty or does not parse, is a scan. The server leaves a scan
// unanswered, so a scanner learns nothing of this host. Off while the domain
// is empty, which it is at construction. SIP server thread only.
class CAttackScanSIP {
public:
    virtual ~CAttackScanSIP() = default;

    // An empty domain switches the detector off.
    void SetDomain(const char* domain) { m_domain = domain; }
    const CQuorString& GetDomain() const { return m_domain; }
    bool IsScanOn() const { return !m_domain.IsEmpty(); }

    // True for a scan, after it was reported; false when off.
    bool IsScan(const CMsgSIP& request);

protected:
    // transport 0 UDP, 1 TCP, 2 TLS (-1 and an empty ip when the request
    // came from no address). On the server thread, inside IsScan.
    virtual void OnScanDetected(const char* method, const char* ip, int port, int transport) = 0;

private:
    CQuorString m_domain;
};
