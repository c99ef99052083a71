/*
 * Turns a late-bound event call into a typed one. Invoke finds the event by its DISPID, has
 * LumoReadEventArgs put the arguments into parameter order, and lets CallHandler pass them to the
 * virtual handler. It then frees the converted copies. The rest is the IUnknown and IDispatch
 * surface that a connection point needs.
 */
#include "com/CServerLibLumoEventsSink.h"

#include <tuple>
#include <utility>

#include "platform/com/ComObject.h"

namespace quor::com {

namespace {

// Reads the union field without looking at vt, so the argument must already have been converted to
// the table's type.
template <class T>
T ArgOf(VARIANT& v);
template <>
BSTR ArgOf<BSTR>(VARIANT& v) { return v.bstrVal; }
template <>
LONG ArgOf<LONG>(VARIANT& v) { return v.lVal; }
template <>
ULONGLONG ArgOf<ULONGLONG>(VARIANT& v) { return v.ullVal; }
template <>
SAFEARRAY* ArgOf<SAFEARRAY*>(VARIANT& v) { return v.parray; }

template <auto Handler, class... A>
void CallHandler(void (CServerLibLumoEventsSink::*)(A...), CServerLibLumoEventsSink* self, VARIANT* args)
{
    using Params = std::tuple<A...>;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (self->*Handler)(ArgOf<std::tuple_element_t<I, Params>>(args[I])...);
    }(std::make_index_sequence<sizeof...(A)>{});
}

}  // namespace

HRESULT CServerLibLumoEventsSink::QueryInterface(REFIID iid, void** out) noexcept
{
    if (out == nullptr)
        return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == DIID__IServerLibLumoEvents) {
        *out = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG CServerLibLumoEventsSink::AddRef() noexcept
{
    return m_refs.fetch_add(1) + 1;
}

ULONG CServerLibLumoEventsSink::Release() noexcept
{
    return m_refs.fetch_sub(1) - 1;
}

HRESULT CServerLibLumoEventsSink::GetTypeInfoCount(UINT* count) noexcept
{
    if (count == nullptr)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT CServerLibLumoEventsSink::GetTypeInfo(UINT, LCID, ITypeInfo** info) noexcept
{
    if (info != nullptr)
        *info = nullptr;
    return DISP_E_BADINDEX;
}

HRESULT CServerLibLumoEventsSink::GetIDsOfNames(REFIID iid, OLECHAR** names, UINT count, LCID,
                                                DISPID* ids) noexcept
{
    return LumoEventIdsOfNames(iid, names, count, ids);
}

HRESULT CServerLibLumoEventsSink::Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params,
                                         VARIANT* result, EXCEPINFO*, UINT* argErr) noexcept
{
    if (!(iid == IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    if (result != nullptr)
        VariantInit(result);
    // An unknown DISPID succeeds before the flags and arguments are looked at.
    const LumoEvent* event = FindLumoEvent(id);
    if (event == nullptr)
        return S_OK;
    if ((flags & DISPATCH_METHOD) == 0)
        return DISP_E_MEMBERNOTFOUND;
    VARIANT args[16];
    const HRESULT read = LumoReadEventArgs(*event, params, args, argErr);
    // Nothing to free here: LumoReadEventArgs clears the arguments itself when it fails.
    if (Failed(read))
        return read;
    // Host code runs in here, and Invoke is noexcept, so an exception leaving it would end the
    // process.
    const HRESULT hr = ComGuard([&]() -> HRESULT {
        switch (id) {
#define QUOR_LUMO_HANDLER_CASE(dispid, name, ...)                                   \
    case dispid:                                                                    \
        CallHandler<&CServerLibLumoEventsSink::name>(&CServerLibLumoEventsSink::name, this, args); \
        break;
            QUOR_LUMO_EVENTS(QUOR_LUMO_HANDLER_CASE)
#undef QUOR_LUMO_HANDLER_CASE
        default:
            break;
        }
        return S_OK;
    });
    for (std::size_t i = 0; i < event->params.size(); ++i)
        VariantClear(&args[i]);
    return hr;
}

}  // namespace quor::com
