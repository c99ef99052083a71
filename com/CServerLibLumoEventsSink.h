#pragma once
#include <atomic>

#include "com/IServerLibLumo.h"

namespace quor::com {

// The host's side of the events: a dispatch sink for _IServerLibLumoEvents
// that reads each call by its DISPID, checks and converts the arguments as
// the table gives them, and calls the virtual handler of the event with the
// arguments in declaration order. Every handler is empty; a host overrides
// the ones it needs. Strings and arrays are the caller's, valid during the
// handler only. A DISPID the table does not know is ignored.
//
// The sink counts references but never frees itself: its owner keeps it
// alive for as long as it is connected.
class CServerLibLumoEventsSink : public IDispatch {
public:
    CServerLibLumoEventsSink() = default;
    CServerLibLumoEventsSink(const CServerLibLumoEventsSink&) = delete;
    CServerLibLumoEventsSink& operator=(const CServerLibLumoEventsSink&) = delete;

    HRESULT QueryInterface(REFIID iid, void** out) noexcept override;
    ULONG AddRef() noexcept override;
    ULONG Release() noexcept override;
    HRESULT GetTypeInfoCount(UINT* count) noexcept override;
    HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) noexcept override;
    HRESULT GetIDsOfNames(REFIID iid, OLECHAR** names, UINT count, LCID lcid, DISPID* ids) noexcept override;
    HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepInfo, UINT* argErr) noexcept override;

    ULONG References() const noexcept { return m_refs.load(); }

    // Called on the thread that fires, inside Invoke.
#define QUOR_LUMO_HANDLER_DECLARE(dispid, name, ...) \
    virtual void name(QUOR_PP_MAP(QUOR_LUMO_PARAM_DECL_UNREAD, QUOR_PP_COMMA, __VA_ARGS__)) {}
    QUOR_LUMO_EVENTS(QUOR_LUMO_HANDLER_DECLARE)
#undef QUOR_LUMO_HANDLER_DECLARE

protected:
    ~CServerLibLumoEventsSink() = default;

private:
    std::atomic<ULONG> m_refs{0};
};

}  // namespace quor::com
