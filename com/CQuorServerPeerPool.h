#pragma once
#include <cstdint>

#include "runtime/CQuorHash.h"
#include "runtime/CQuorString.h"

namespace QuorServerSIP {

// Kinds of a peer, as the telephony layer takes them as ToPeerType.
inline constexpr int kPeerKindUser = 0;
inline constexpr int kPeerKindLine = 1;

struct CQuorServerPeer {
    CQuorString name;                           // as it was given
    int kind;
};

// The SIP side's table of peer names (registered users and lines), each
// with its kind. Names match without regard to ASCII case only: the table
// is keyed by MakeLowerKey of the name. A user and a line of one name share
// one entry, the later kind replacing the earlier. COM thread only.
class CQuorServerPeerPool {
public:
    static constexpr std::uint32_t kBuckets = 2048;

    CQuorServerPeerPool();
    virtual ~CQuorServerPeerPool();
    CQuorServerPeerPool(const CQuorServerPeerPool&) = delete;
    CQuorServerPeerPool& operator=(const CQuorServerPeerPool&) = delete;

    // A copy in which 'A' to 'Z' become 'a' to 'z'; every other byte (those
    // above 127 included) stays.
    static CQuorString MakeLowerKey(const char* text);

    // An empty name: OnPeerError(247, "") and false. Otherwise replaces any
    // peer of that name and returns true.
    bool AddPeer(const char* name, int kind);
    // An empty name: false, the last error untouched. An unknown name:
    // OnPeerError(253, "") and false.
    bool GetPeerKind(const char* name, int& kind);
    // The entry of name, or null; no error either way.
    const CQuorServerPeer* FindPeer(const char* name) const;
    // Nothing for an empty or unknown name.
    void RemovePeer(const char* name);
    void RemoveAllPeers();

    std::uint32_t GetPeerCount() const { return m_peers.GetCount(); }
    std::uint32_t GetPeerBucketCount() const { return m_peers.GetBucketCount(); }

protected:
    // The failure of a peer check, for the owner's last error.
    virtual void OnPeerError(int code, const char* text) = 0;

private:
    CQuorHash<CQuorString, CQuorServerPeer*> m_peers{kBuckets};
};

}  // namespace QuorServerSIP
