#include "net/CQuorSocketTCP.h"

#include "net/quor_local_addr.h"

CQuorSocketTCP::CQuorSocketTCP() = default;

CQuorSocketTCP::~CQuorSocketTCP()
{
    // The connections and the listener go while every slot they may call
    // still exists.
    Close();
}

void CQuorSocketTCP::ClearClients()
{
    m_registry.Clear();
}

CQuorSocketClientNode* CQuorSocketTCP::MakeClientNode(CQuorSocketClientRegistry* registry, const char* peerIP,
                                                      int peerPort, bool madeBySend)
{
    return new CQuorSocketClientNodeTCP(registry, peerIP, peerPort, madeBySend);
}

void CQuorSocketTCP::SendTo(const char* data, int len, const char* IP, int port)
{
    m_registry.SendTo(data, len, IP, port);
}

bool CQuorSocketTCP::CaptureConnection(const char* IP, int port, const char* localIP, CQuorSocketAddrHandle& handle)
{
    CQuorSocketClientNode* node = MakeClientNode(&m_registry, IP, port, false);
    if (node->BindHandle(localIP ? localIP : "", handle) && m_registry.AddCaptured(node))
        return true;
    delete node;
    return false;
}

bool CQuorSocketTCP::GetListenAddr(const char* destination, CQuorString& IP, int& port)
{
    if (!IsListening() || !GetLocalAddrCmd(IP, port))
        return false;
    if (IP.IsEmpty() || IP == "0.0.0.0")
        IP = FirstLocalAddrForDest(destination);
    return true;
}
