/*
 * Lets code reach the SIP transport of the thread it runs on without being handed a pointer to it.
 * A transport is registered under the calling thread's id in a mutex-guarded map, and each
 * operation looks up the current thread's entry and forwards to it. On a thread with no
 * registration the operations fail or do nothing, so registering has to come first, on the thread
 * that will use it.
 */
#include "sip/server/CSocketHandleSIP.h"

#include <mutex>
#include <thread>
#include <unordered_map>

#include "sip/server/CSocketSIP.h"

namespace {

// Registrations by thread: kept apart from the thread itself, so a server
// destroyed on another thread still removes its own entry.
struct TransportRegistry {
    std::mutex mutex;
    std::unordered_map<std::thread::id, CSocketSIP*> byThread;
};

TransportRegistry& Registry()
{
    static TransportRegistry registry;
    return registry;
}

}  // namespace

CSocketSIP* CSocketHandleSIP::GetThreadTransport()
{
    // The lock covers the map lookup only; the forwarded call runs after it is released.
    TransportRegistry& r = Registry();
    std::lock_guard lock(r.mutex);
    auto it = r.byThread.find(std::this_thread::get_id());
    return it == r.byThread.end() ? nullptr : it->second;
}

void CSocketHandleSIP::RegisterTransport(CSocketSIP* transport)
{
    TransportRegistry& r = Registry();
    std::lock_guard lock(r.mutex);
    // A second registration on the same thread replaces the first.
    r.byThread[std::this_thread::get_id()] = transport;
}

void CSocketHandleSIP::UnregisterTransport(CSocketSIP* transport)
{
    TransportRegistry& r = Registry();
    std::lock_guard lock(r.mutex);
    // Searches by transport, not by thread id, and so drops every entry that points to it.
    for (auto it = r.byThread.begin(); it != r.byThread.end();) {
        if (it->second == transport)
            it = r.byThread.erase(it);
        else
            ++it;
    }
}

bool CSocketHandleSIP::Resolve(int transport, const char* host, int port, CPeerAddrSIP& out) const
{
    CSocketSIP* t = GetThreadTransport();
    return t && t->CaptureHandle(transport, host, port, out);
}

bool CSocketHandleSIP::Reconnect(CPeerAddrSIP& peer) const
{
    CSocketSIP* t = GetThreadTransport();
    return t && t->ConnectHandle(peer);
}

int CSocketHandleSIP::GetLastError() const
{
    CSocketSIP* t = GetThreadTransport();
    // 0 also means that this thread has no transport.
    return t ? t->GetLastError() : 0;
}

void CSocketHandleSIP::SendKeepAlive(const CPeerAddrSIP& peer) const
{
    if (CSocketSIP* t = GetThreadTransport())
        t->SendKeepAlive(peer);
}

bool CSocketHandleSIP::Send(const CMsgSIP& message) const
{
    CSocketSIP* t = GetThreadTransport();
    return t && t->Send(message);
}
