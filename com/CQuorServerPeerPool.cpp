/*
 * Keeps peer entries on the heap behind raw pointers in one hash table. Adding, finding and
 * removing all build their key with MakeLowerKey, so they agree on what the same name is. The pool
 * owns the entries: RemovePeer deletes what Detach hands back, and the destructor empties the
 * table.
 */
#include "com/CQuorServerPeerPool.h"

#include <cstring>
#include <memory>

namespace QuorServerSIP {

namespace {

constexpr int kErrorBadParameter = 247;
constexpr int kErrorNoSuchId = 253;

}  // namespace

CQuorServerPeerPool::CQuorServerPeerPool() = default;

CQuorServerPeerPool::~CQuorServerPeerPool()
{
    RemoveAllPeers();
}

CQuorString CQuorServerPeerPool::MakeLowerKey(const char* text)
{
    CQuorString key;
    const int n = text != nullptr ? static_cast<int>(std::strlen(text)) : 0;
    char* out = n > 0 ? key.AllocBuffer(n) : nullptr;
    if (out == nullptr)
        return key;
    for (int i = 0; i < n; ++i) {
        const char c = text[i];
        // Adding 32 turns 'A' (65) into 'a' (97); the range test leaves the bytes of UTF-8
        // sequences alone.
        out[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    }
    return key;
}

bool CQuorServerPeerPool::AddPeer(const char* name, int kind)
{
    if (CQuorString::IsEmptyText(name)) {
        OnPeerError(kErrorBadParameter, "");
        return false;
    }
    RemovePeer(name);
    auto peer = std::make_unique<CQuorServerPeer>(CQuorServerPeer{CQuorString(name), kind});
    if (!m_peers.SetAtNew(MakeLowerKey(name), peer.get()))
        return false;
    // Let go only once SetAtNew has succeeded; on failure the unique_ptr frees the new entry, and
    // the earlier one is already gone.
    peer.release();
    return true;
}

bool CQuorServerPeerPool::GetPeerKind(const char* name, int& kind)
{
    if (CQuorString::IsEmptyText(name))
        return false;
    const CQuorServerPeer* peer = FindPeer(name);
    if (peer == nullptr) {
        OnPeerError(kErrorNoSuchId, "");
        return false;
    }
    kind = peer->kind;
    return true;
}

// The pointer stays the pool's and dangles once that peer is removed or added again.
const CQuorServerPeer* CQuorServerPeerPool::FindPeer(const char* name) const
{
    if (CQuorString::IsEmptyText(name))
        return nullptr;
    CQuorServerPeer* peer = nullptr;
    return m_peers.Lookup(MakeLowerKey(name), peer) ? peer : nullptr;
}

void CQuorServerPeerPool::RemovePeer(const char* name)
{
    if (CQuorString::IsEmptyText(name))
        return;
    CQuorServerPeer* peer = nullptr;
    if (m_peers.Detach(MakeLowerKey(name), peer))
        delete peer;
}

void CQuorServerPeerPool::RemoveAllPeers()
{
    m_peers.DeleteAll();
}

}  // namespace QuorServerSIP
