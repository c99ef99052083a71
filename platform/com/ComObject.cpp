/*
 * Implements the inner unknown of a reference-counted object and an event source that keeps a list
 * of connected sinks. The inner count alone decides when the object is deleted, while an interface
 * the object finds for a caller is counted through its own AddRef. A connection point has no count
 * of its own and borrows its container's. Advise stores a counted sink in a slot, FireDispatch
 * walks the slots, and Unadvise or UnadviseAll gives the reference back. Sinks may call back in
 * during these steps, so a slot is emptied before its sink is released.
 */
#include "platform/com/ComObject.h"

#include <memory>

namespace quor::com {

// --- CComObjectRoot

HRESULT CComObjectRoot::Inner::QueryInterface(REFIID iid, void** out) noexcept
{
    if (out == nullptr)
        return E_POINTER;
    if (iid == IID_IUnknown) {
        *out = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    void* p = m_owner->FindInterface(iid);
    if (p == nullptr) {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    *out = p;
    // Through the interface: an aggregated object's interfaces count on the outer.
    static_cast<IUnknown*>(p)->AddRef();
    return S_OK;
}

ULONG CComObjectRoot::Inner::AddRef() noexcept
{
    return m_refs.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG CComObjectRoot::Inner::Release() noexcept
{
    // Acquire-release ordering lets the thread that takes the count to zero see what other threads
    // wrote to the object before they dropped their references.
    const ULONG left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        // A destructor that hands out and drops a reference to itself must not
        // start a second delete: the count is parked far from zero.
        m_refs.store(0x40000000u, std::memory_order_relaxed);
        delete m_owner;
    }
    return left;
}

// --- CComConnectionPoint

CComConnectionPoint::CComConnectionPoint(IConnectionPointContainer* container, REFIID eventIid) noexcept
    : m_container(container), m_eventIid(eventIid)
{
}

CComConnectionPoint::~CComConnectionPoint()
{
    UnadviseAll();
}

HRESULT CComConnectionPoint::QueryInterface(REFIID iid, void** out) noexcept
{
    if (out == nullptr)
        return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
        *out = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

// Counting on the container means that a client holding just this connection point keeps the whole
// container alive.
ULONG CComConnectionPoint::AddRef() noexcept
{
    return m_container->AddRef();
}

ULONG CComConnectionPoint::Release() noexcept
{
    return m_container->Release();
}

HRESULT CComConnectionPoint::GetConnectionInterface(IID* iid) noexcept
{
    if (iid == nullptr)
        return E_POINTER;
    *iid = m_eventIid;
    return S_OK;
}

HRESULT CComConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** out) noexcept
{
    if (out == nullptr)
        return E_POINTER;
    m_container->AddRef();
    *out = m_container;
    return S_OK;
}

HRESULT CComConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) noexcept
{
    if (cookie == nullptr)
        return E_POINTER;
    *cookie = 0;
    if (sink == nullptr)
        return E_POINTER;
    // The reference that QueryInterface adds here becomes the slot's own, so each failing exit
    // below has to release it.
    void* p = nullptr;
    if (Failed(sink->QueryInterface(m_eventIid, &p)) || p == nullptr)
        return CONNECT_E_CANNOTCONNECT;
    auto* dispatch = static_cast<IDispatch*>(p);
    return ComGuard([&]() -> HRESULT {
        // The first empty slot is reused before the array grows: with slots {A, null, C} the new
        // sink gets slot 1 and cookie 2. An old cookie may therefore come to name a different
        // sink.
        std::size_t slot = 0;
        while (slot < m_sinks.size() && m_sinks[slot] != nullptr)
            ++slot;
        if (slot >= 0xFFFFFFFEu) {
            dispatch->Release();
            return CONNECT_E_ADVISELIMIT;
        }
        try {
            if (slot == m_sinks.size())
                m_sinks.push_back(dispatch);
            else
                m_sinks[slot] = dispatch;
        } catch (...) {
            dispatch->Release();
            throw;
        }
        *cookie = static_cast<DWORD>(slot + 1);
        return S_OK;
    });
}

HRESULT CComConnectionPoint::Unadvise(DWORD cookie) noexcept
{
    // Advise never gives out cookie 0, and refusing it also keeps cookie - 1 from wrapping around.
    if (cookie == 0 || cookie > m_sinks.size() || m_sinks[cookie - 1] == nullptr)
        return CONNECT_E_NOCONNECTION;
    IDispatch* sink = m_sinks[cookie - 1];
    // The slot is empty before the sink hears its last Release, which may
    // call back into us.
    m_sinks[cookie - 1] = nullptr;
    sink->Release();
    return S_OK;
}

HRESULT CComConnectionPoint::EnumConnections(IEnumConnections** out) noexcept
{
    if (out != nullptr)
        *out = nullptr;
    return E_NOTIMPL;
}

std::size_t CComConnectionPoint::ConnectionCount() const noexcept
{
    std::size_t n = 0;
    for (IDispatch* s : m_sinks)
        n += s != nullptr;
    return n;
}

void CComConnectionPoint::UnadviseAll() noexcept
{
    for (std::size_t i = 0; i < m_sinks.size(); ++i) {
        IDispatch* sink = m_sinks[i];
        m_sinks[i] = nullptr;
        if (sink != nullptr)
            sink->Release();
    }
    m_sinks.clear();
}

HRESULT CComConnectionPoint::FireDispatch(DISPID id, const VARIANT* args, UINT n) noexcept
{
    std::unique_ptr<VARIANT[]> copies;
    if (n > 0) {
        copies.reset(new (std::nothrow) VARIANT[n]);
        if (!copies)
            return E_OUTOFMEMORY;
    }
    HRESULT last = S_OK;
    // A sink that a handler connects in a slot at or past count misses this event; one placed in
    // an emptied slot further on still gets it.
    const std::size_t count = m_sinks.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (i >= m_sinks.size() || m_sinks[i] == nullptr)
            continue;
        IDispatch* sink = m_sinks[i];
        // Keeps the sink alive through Invoke even when its handler unadvises it.
        sink->AddRef();
        // Copies are made afresh for each sink, so a handler that changes its arguments does not
        // affect the next one. If copying args[2] fails, made is 2 and copies 0 and 1 are cleared.
        UINT made = 0;
        HRESULT copied = S_OK;
        for (; made < n; ++made) {
            VariantInit(&copies[made]);
            copied = VariantCopy(&copies[made], &args[made]);
            if (Failed(copied))
                break;
        }
        if (Failed(copied)) {
            for (UINT k = 0; k < made; ++k)
                VariantClear(&copies[k]);
            sink->Release();
            return E_OUTOFMEMORY;
        }
        DISPPARAMS params{copies.get(), nullptr, n, 0};
        VARIANT result;
        VariantInit(&result);
        last = sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr,
                            nullptr);
        VariantClear(&result);
        for (UINT k = 0; k < n; ++k)
            VariantClear(&copies[k]);
        sink->Release();
    }
    return last;
}

}  // namespace quor::com
