/*
 * Keeps outgoing connections in two tables: those made by SendTo under their peer address,
 * captured ones under their node pointer. SendTo finds or makes a node, clears its idle mark and
 * sends. Retire, reached from the tick or from a handle's Release, closes a node and only queues
 * it, because a method of that node may still be running; PurgeRetired deletes it later. No lock
 * guards the tables, so all of this belongs on one thread.
 */
#include "net/CQuorSocketClientRegistry.h"

#include <cstdio>
#include <vector>

#include "platform/Ipv4Address.h"

// --- connections

namespace {

// Only a dotted address is read: a name lookup would hold the thread that
// every SIP event runs on.
std::uint32_t ResolveOrZero(const char* IP)
{
    std::uint32_t address = 0;
    if (!CQuorString::IsEmptyText(IP) && QuorParseIPv4(IP, address) && address != 0xffffffffu)
        return address;
    return 0;
}

}  // namespace

CQuorSocketClientNode::CQuorSocketClientNode(CQuorSocketClientRegistry* registry, const char* peerIP, int peerPort,
                                             bool madeBySend)
    : m_registry(registry), m_peerIPv4(ResolveOrZero(peerIP)), m_peerIP(peerIP), m_peerPort(peerPort),
      m_madeBySend(madeBySend ? 1 : 0)
{
    // A captured connection is not registered, so idleness does not retire it.
    if (madeBySend)
        CQuorSocketTickUI::RegisterTick(this);
}

CQuorSocketClientNode::~CQuorSocketClientNode() = default;

void CQuorSocketClientNode::MakeEventHandle(CQuorSocketAddrHandle& handle)
{
    // Unlike MakeAddr, this gives the record the connection id, so two connections to one peer can
    // be told apart.
    auto* record = new CQuorSocketAddr(m_peerIPv4, m_peerIP, m_peerPort, GetTransport(), GetConnectionId());
    AddAddr(record);
    handle.AttachNew(record, GetSocketSerial());
}

bool CQuorSocketClientNode::BindHandle(const char* localIP, CQuorSocketAddrHandle& handle)
{
    // Cuts off the records of an earlier use, so handles kept from then can no longer reach this
    // node.
    DetachAll();
    CQuorSocketAddrHandle made;
    MakeEventHandle(made);
    handle.Assign(made);
    return OpenSocket(localIP, -1);
}

// The address passed in is ignored, as the connection has one fixed peer.
void CQuorSocketClientNode::SendRaw(const char* data, int len, const char* ipText, int port)
{
    (void)ipText;
    (void)port;
    ClearIdleMark();
    SendData(data, len, m_peerIP, m_peerPort);
}

bool CQuorSocketClientNode::Connect()
{
    return ConnectPeer(m_peerIP, m_peerPort);
}

void CQuorSocketClientNode::Release()
{
    if (m_registry)
        m_registry->Retire(this);
}

void CQuorSocketClientNode::OnTick()
{
    // Retiring takes two visits with no send between them. Marked on tick 1 and cleared by a send,
    // the node is marked again on tick 2 and retired on tick 3 if still unused.
    if (!m_idle) {
        m_idle = 1;
        return;
    }
    if (m_registry)
        m_registry->Retire(this);
}

// --- registry

CQuorSocketClientRegistry::CQuorSocketClientRegistry(CQuorSocketClientTCP* owner) : m_owner(owner) {}

CQuorSocketClientRegistry::~CQuorSocketClientRegistry()
{
    Clear();
}

std::uint64_t CQuorSocketClientRegistry::KeyOf(const CQuorSocketClientNode* node)
{
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(node));
}

CQuorString CQuorSocketClientRegistry::MakeAddrKey(const char* IP, int port)
{
    char key[320];
    std::snprintf(key, sizeof key, "%s:%d", IP ? IP : "", port);
    // Only A to Z are folded, whatever the locale: "Host.A" with port 5060 becomes "host.a:5060".
    for (char* c = key; *c; ++c) {
        if (*c >= 'A' && *c <= 'Z')
            *c = static_cast<char>(*c - 'A' + 'a');
    }
    return CQuorString(key);
}

CQuorSocketClientNode* CQuorSocketClientRegistry::Find(const char* IP, int port) const
{
    return m_byAddr.Lookup(MakeAddrKey(IP, port));
}

void CQuorSocketClientRegistry::Clear()
{
    // Taken out of the tables first: a closing connection must not find
    // itself still listed.
    std::vector<CQuorSocketClientNode*> nodes;
    nodes.reserve(m_byAddr.GetCount() + m_byPointer.GetCount());
    for (auto pos = m_byAddr.GetStartPosition(); pos;)
        nodes.push_back(m_byAddr.GetNextNode(pos)->value);
    m_byAddr.RemoveAll();
    for (auto pos = m_byPointer.GetStartPosition(); pos;)
        nodes.push_back(m_byPointer.GetNextNode(pos)->value);
    m_byPointer.RemoveAll();
    // With the tables empty, a Retire during these deletes finds no entry and cannot queue the
    // node for a second delete.
    for (CQuorSocketClientNode* node : nodes)
        delete node;
    PurgeRetired();
}

void CQuorSocketClientRegistry::PurgeRetired()
{
    while (!m_retired.IsEmpty())
        delete m_retired.RemoveHead();
}

bool CQuorSocketClientRegistry::AddCaptured(CQuorSocketClientNode* node)
{
    return node && m_byPointer.SetAtNew(KeyOf(node), node);
}

void CQuorSocketClientRegistry::SendTo(const char* data, int len, const char* IP, int port)
{
    CQuorSocketClientNode* node = Find(IP, port);
    if (!node && m_owner) {
        node = m_owner->MakeClientNode(this, IP, port, true);
        if (node) {
            node->DetachAll();
            node->OpenSocket("", -1);
            // Kept also when the open failed: the next send tries again.
            if (!m_byAddr.SetAtNew(MakeAddrKey(IP, port), node)) {
                delete node;
                node = nullptr;
            }
        }
    }
    if (node) {
        node->ClearIdleMark();
        node->SendData(data, len, IP, port);
    }
    // Stays after the last use of node, which a Retire during the send may have queued.
    PurgeRetired();
}

void CQuorSocketClientRegistry::Retire(CQuorSocketClientNode* node)
{
    if (!node)
        return;
    node->CloseNode();
    bool found = false;
    if (node->IsMadeBySend()) {
        const CQuorString key = MakeAddrKey(node->GetPeerIP(), node->GetPeerPort());
        // The address may by now belong to a newer connection; removing by key alone would take
        // that one out instead.
        if (m_byAddr.Lookup(key) == node)
            found = m_byAddr.RemoveKey(key);
    } else {
        found = m_byPointer.RemoveKey(KeyOf(node));
    }
    // A second Retire of the same node finds no entry, so the node is queued, and later deleted,
    // only once.
    if (found)
        m_retired.AddTail(node);
}
