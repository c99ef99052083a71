#pragma once
#include "net/CQuorNetworkRouteLib.h"
#include "runtime/CQuorString.h"

// The route tables of the server: one for signalling (a base of the SIP
// transport), one for media (a base of the media layer). Each maps the local
// address a message leaves from onto the address that peers must see, the
// router's public address behind NAT. Used on the SIP server thread only.
class CNetworkRouteSIP : public CQuorNetworkRouteLib {
public:
    CNetworkRouteSIP() { CreateRouteTable(); }

    // The router address that the table picks for destIP, else localIP.
    void FindRouteIP(const char* destIP, const char* localIP, CQuorString& advertisedIP)
    {
        if (!CQuorNetworkRouteLib::FindRouteIP(destIP, localIP, advertisedIP))
            advertisedIP = localIP;
    }
};

class CNetworkRouteRTP : public CQuorNetworkRouteLib {
public:
    CNetworkRouteRTP() { CreateRouteTable(); }

    // The address the call's media announces to destIP instead of localIP.
    void FindRouteIP(const char* destIP, const char* localIP, CQuorString& advertisedIP)
    {
        if (!CQuorNetworkRouteLib::FindRouteIP(destIP, localIP, advertisedIP))
            advertisedIP = localIP;
    }
};
