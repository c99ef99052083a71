/*
 * Works out the local address to advertise towards a destination and takes the first look at
 * socket events. Addresses are kept in one cache per transport until that cache is cleared.
 * Received data is checked, copied and offered to PostRecvText, which decides by a flag who owns
 * the copy afterwards.
 */
#include "sip/server/CQuorSocketNetSIP.h"

#include <cstring>
#include <memory>

std::atomic<bool> CQuorSocketNetSIP::s_diagRecv{false};
std::atomic<bool> CQuorSocketNetSIP::s_diagSent{false};

void CQuorSocketNetSIP::SetDiagnosticFlags(bool recv, bool sent)
{
    s_diagRecv.store(recv, std::memory_order_relaxed);
    s_diagSent.store(sent, std::memory_order_relaxed);
}

bool CQuorSocketNetSIP::GetRouteAddr(int transport, const char* destIP, const CPeerAddrSIP& peer, CQuorString& ip,
                                     int& port)
{
    if (transport < 0 || transport >= kTransportCount)
        return false;
    CRouteAddrCacheSIP& cache = m_routeCache[transport];
    // The key is destIP alone, so on a hit the peer is not looked at.
    if (cache.Lookup(destIP, ip, port))
        return true;

    CQuorString localIP;
    int localPort = -1;
    if (!GetLocalAddrForPeer(peer.GetHandle(), destIP, localIP, localPort) &&
        !GetListenAddr(transport, destIP, localIP, localPort))
        return false;
    if (localIP.IsEmpty())
        return false;
    FindRouteIP(destIP, localIP, ip);
    port = localPort;
    // Stored with the route already applied, so a later route change does not show while this
    // entry stands.
    cache.Store(destIP, ip, port);
    return true;
}

void CQuorSocketNetSIP::ClearRouteCache(int transport)
{
    if (transport >= 0 && transport < kTransportCount)
        m_routeCache[transport].Clear();
}

int CQuorSocketNetSIP::GetRouteCacheCount(int transport) const
{
    return transport >= 0 && transport < kTransportCount ? m_routeCache[transport].GetCount() : 0;
}

void CQuorSocketNetSIP::OnDisconnected(int, CQuorSocketAddrHandle* handle)
{
    if (!handle)
        return;
    const CPeerAddrSIP peer(*handle);
    OnStreamClosed(peer);
}

void CQuorSocketNetSIP::OnRecvData(int, const char* data, int len, CQuorSocketAddrHandle* handle)
{
    // A message of 8 bytes is dropped here and one of 9 goes on.
    if (!data || len <= kShortestMessage || !handle)
        return;
    // Read once, so that a switch flipped midway cannot make RefusesRecv run twice for one
    // message, or not at all.
    const bool diagnostic = IsDiagnosticRecv();
    // The transport is asked once per message. One it refuses costs no copy;
    // with the diagnostic copy on it is still shown before it is refused.
    if (!diagnostic && RefusesRecv(*handle))
        return;
    // One byte extra for the NUL: a 9-byte message takes 10, with the NUL at index 9.
    std::unique_ptr<char[]> text(new char[static_cast<size_t>(len) + 1]);
    std::memcpy(text.get(), data, static_cast<size_t>(len));
    text[len] = '\0';

    auto peer = std::make_unique<CPeerAddrSIP>(*handle);
    if (diagnostic) {
        CQuorString ip;
        int port = 0;
        peer->GetAddrIP(ip, port);
        OnDiagnosticText(1, text.get(), ip, port);
        if (RefusesRecv(*handle))
            return;
    }
    bool kept = false;
    PostRecvText(text.get(), len, peer.get(), kept);
    // Until kept is true both objects still belong to this method, which frees them on return.
    if (kept) {
        text.release();
        peer.release();
    }
}
