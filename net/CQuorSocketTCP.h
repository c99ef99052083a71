#pragma once
#include "net/CQuorSocketClientRegistry.h"
#include "net/CQuorSocketStreamParts.h"
#include "net/CQuorSocketSysTCP.h"
#include "net/CQuorSocketSysThreadTCP.h"

// The TCP forms of the stream transport's objects.
using CQuorSocketServerPeerSysTCP = CQuorSocketServerPeerSysT<CQuorSocketSysThreadTCP>;
using CQuorSocketServerSysTCP = CQuorSocketServerSysT<CQuorSocketSysThreadTCP>;
using CQuorSocketServerTCP = CQuorSocketServerT<CQuorSocketSysThreadTCP>;
using CQuorSocketClientSysTCP = CQuorSocketClientSysT<CQuorSocketSysThreadTCP>;
using CQuorSocketClientNodeTCP = CQuorSocketClientNodeT<CQuorSocketSysThreadTCP>;

// The TCP part of the SIP transport: the listener with its accepted
// connections, and the client part with the registry of outgoing
// connections (CQuorSocketPartT). Every event arrives on the thread that
// opened the listener (accepted connections) or the connection (outgoing
// ones) and reaches the slots OnAccepted to OnRecvData, which the composite
// implements, with transport 1.
class CQuorSocketTCP : public CQuorSocketPartT<CQuorSocketSysThreadTCP, CQuorSocketClientTCP> {
public:
    CQuorSocketTCP();
    ~CQuorSocketTCP() override;
};
