#include "sip/server/CQuorServerLibSIP.h"

#include "sip/server/CCallPoolSIP.h"
#include "sip/server/CQuorServerMainSIP.h"

using Self = CQuorServerLibSIP;

CQuorServerLibSIP::CQuorServerLibSIP() : m_main(std::make_unique<CQuorServerMainSIP>(this))
{
}

CQuorServerLibSIP::~CQuorServerLibSIP() = default;

#define QUOR_SIP_DEFINE_LIB(name, kind, queue, caller, params, args) \
    QUOR_SIP_IF_LIB(caller, QUOR_SIP_RESULT(kind) Self::name params { return m_main->name args; })
QUOR_SIP_SERVER_OPERATIONS(QUOR_SIP_DEFINE_LIB)
#undef QUOR_SIP_DEFINE_LIB

bool Self::OpenNetworkUDP(const char* listenIP, int listenPort)
{
    return m_main->OpenNetwork(0, listenIP, listenPort, "");
}

bool Self::OpenNetworkTCP(const char* listenIP, int listenPort)
{
    return m_main->OpenNetwork(1, listenIP, listenPort, "");
}

bool Self::OpenNetworkTLS(const char* listenIP, int listenPort, const char* certificate)
{
    return m_main->OpenNetwork(2, listenIP, listenPort, certificate);
}

std::uint32_t Self::GetCallCount()
{
    return CCallPoolSIP::GetCallCount();
}
