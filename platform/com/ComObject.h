#pragma once
#include <atomic>
#include <cstdint>
#include <new>
#include <vector>

#include "platform/com/ComAutomation.h"
#include "platform/com/ComBase.h"

// Helpers for implementing objects: the one guard at an interface boundary,
// reference counting with identity and aggregation, a class factory, and a
// connection point with a dynamic sink array.
namespace quor::com {

// Runs body and turns any exception into a result code: nothing thrown
// inside an implementation ever reaches the caller of an interface.
template <class F>
HRESULT ComGuard(F&& body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;                    // a bug, never the host's crash
    }
}

// Reference count and identity of an object that may be aggregated.
//
// The object's own interfaces delegate their IUnknown slots to the
// controlling unknown: the outer object when aggregated, else the object's
// inner unknown. The inner unknown counts references and answers
// IID_IUnknown with itself, so every interface of a plain object gives the
// same IUnknown pointer, and an aggregated object gives its outer's.
class CComObjectRoot {
public:
    // outer: the controlling unknown when the object is aggregated, else null.
    explicit CComObjectRoot(IUnknown* outer) noexcept
        : m_inner(this), m_outer(outer != nullptr ? outer : &m_inner)
    {
    }
    CComObjectRoot(const CComObjectRoot&) = delete;
    CComObjectRoot& operator=(const CComObjectRoot&) = delete;

    // The non-delegating unknown; the aggregating outer keeps this one.
    IUnknown* InnerUnknown() noexcept { return &m_inner; }
    IUnknown* ControllingUnknown() noexcept { return m_outer; }
    bool IsAggregated() const noexcept { return m_outer != &m_inner; }

protected:
    virtual ~CComObjectRoot() = default;

    // The pointer to hand out for iid (never asked for IID_IUnknown), or null.
    virtual void* FindInterface(REFIID iid) noexcept = 0;

    HRESULT OuterQueryInterface(REFIID iid, void** out) noexcept { return m_outer->QueryInterface(iid, out); }
    ULONG OuterAddRef() noexcept { return m_outer->AddRef(); }
    ULONG OuterRelease() noexcept { return m_outer->Release(); }

private:
    struct Inner final : IUnknown {
        explicit Inner(CComObjectRoot* owner) noexcept : m_owner(owner) {}
        HRESULT QueryInterface(REFIID iid, void** out) noexcept override;
        ULONG AddRef() noexcept override;
        ULONG Release() noexcept override;
        CComObjectRoot* m_owner;
        std::atomic<ULONG> m_refs{0};
    };

    Inner m_inner;
    IUnknown* m_outer;
};

// The IUnknown slots of an implementation class, delegating to its root.
#define QUOR_COM_DELEGATING_IUNKNOWN                                                         \
    ::quor::com::HRESULT QueryInterface(::quor::com::REFIID iid, void** out) noexcept override \
    {                                                                                        \
        return OuterQueryInterface(iid, out);                                                \
    }                                                                                        \
    ::quor::com::ULONG AddRef() noexcept override { return OuterAddRef(); }                  \
    ::quor::com::ULONG Release() noexcept override { return OuterRelease(); }

// A class factory for T, which derives from CComObjectRoot and is made with
// new T(outer). Meant to be one object for the process: a function-local
// static in the module's class-object entry point is made once, safely from
// any thread, and its counting never frees it. LockServer counts in the
// module's lock count.
template <class T>
class CComStaticClassFactory final : public IClassFactory {
public:
    explicit CComStaticClassFactory(std::atomic<std::int32_t>* moduleLocks) noexcept : m_locks(moduleLocks) {}

    HRESULT QueryInterface(REFIID iid, void** out) noexcept override
    {
        if (out == nullptr)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() noexcept override { return 2; }
    ULONG Release() noexcept override { return 1; }

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) noexcept override
    {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        // An aggregating outer must keep the inner unknown; any other
        // interface would hand it a pointer that delegates to itself.
        if (outer != nullptr && !(iid == IID_IUnknown))
            return CLASS_E_NOAGGREGATION;
        return ComGuard([&]() -> HRESULT {
            T* object = new T(outer);
            IUnknown* inner = object->InnerUnknown();
            inner->AddRef();
            const HRESULT hr = inner->QueryInterface(iid, out);
            inner->Release();                   // frees the object when the query failed
            return hr;
        });
    }
    HRESULT LockServer(std::int32_t lock) noexcept override
    {
        if (m_locks != nullptr) {
            if (lock != 0)
                m_locks->fetch_add(1);
            else
                m_locks->fetch_sub(1);
        }
        return S_OK;
    }

private:
    std::atomic<std::int32_t>* m_locks;
};

// A connection point with a dynamic array of sinks. It lives inside its
// container object and counts its references there. Sinks are dispatch
// interfaces that answer the event interface's IID; a cookie is the slot
// index plus one, and a disconnected slot stays in place as null.
//
// Used on the container's apartment thread only, like the container.
class CComConnectionPoint final : public IConnectionPoint {
public:
    CComConnectionPoint(IConnectionPointContainer* container, REFIID eventIid) noexcept;
    ~CComConnectionPoint();                     // releases every sink still connected
    CComConnectionPoint(const CComConnectionPoint&) = delete;
    CComConnectionPoint& operator=(const CComConnectionPoint&) = delete;

    HRESULT QueryInterface(REFIID iid, void** out) noexcept override;
    ULONG AddRef() noexcept override;
    ULONG Release() noexcept override;
    HRESULT GetConnectionInterface(IID* iid) noexcept override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) noexcept override;
    HRESULT Advise(IUnknown* sink, DWORD* cookie) noexcept override;
    HRESULT Unadvise(DWORD cookie) noexcept override;
    HRESULT EnumConnections(IEnumConnections** out) noexcept override;

    const IID& EventIid() const noexcept { return m_eventIid; }
    // Slots, the disconnected ones included.
    std::size_t SlotCount() const noexcept { return m_sinks.size(); }
    std::size_t ConnectionCount() const noexcept;
    // Drops every connection (the container is being destroyed).
    void UnadviseAll() noexcept;

    // Calls Invoke(id, DISPATCH_METHOD) on every sink with copies of the n
    // arguments, which the caller gives in reverse order (args[0] is the last
    // parameter). The slot count is read once and every slot re-checked at
    // its turn, so a sink may unadvise itself or another from its handler.
    // A failing sink does not stop the others; the result is the last
    // Invoke's. When a copy cannot be made the event reaches no further sink
    // (never one with a partial argument list) and E_OUTOFMEMORY is returned.
    HRESULT FireDispatch(DISPID id, const VARIANT* args, UINT n) noexcept;

private:
    IConnectionPointContainer* m_container;
    IID m_eventIid;
    std::vector<IDispatch*> m_sinks;
};

}  // namespace quor::com
