#pragma once
#include <memory>
#include <thread>

#include "com/CProxy_IServerLibLumoEvents.h"
#include "com/CQuorServerExLib.h"
#include "com/IServerLibLumo.h"
#include "platform/com/ComObject.h"

namespace quor::com {

// The component's one creatable class, ServerLibLumo. Every method of
// IServerLibLumo is a thin wrapper: it converts its arguments, calls the
// facade's operation of the same name and converts the result back.
//
// - A BSTR becomes UTF-8 up to its first NUL (null: empty); the copies live
//   until the method returns. A parameter the table marks wide reaches the
//   facade as the caller's UTF-16 text (null: empty).
// - A VARIANT_BOOL of any nonzero value is true; results are VARIANT_TRUE or
//   VARIANT_FALSE. Ids pass unchanged both ways (-1 is all 64 bits set).
// - A text result is a new BSTR of the facade's whole text; the caller frees it.
// - Every method returns S_OK; failure shows in the result. A null result
//   pointer gives E_POINTER, a result string that cannot be allocated
//   E_OUTOFMEMORY with a null result.
//
// Apartment-threaded: only the creating thread may call, and it must pump
// its window queue, where events are fired. A call from any other thread is
// refused with RPC_E_WRONG_THREAD before anything is touched. References may
// be counted from any thread.
//
// While an object lives it holds a lock on the module.
class CServerLibLumo final : public CComObjectRoot,
                             public IConnectionPointContainer,
                             public CProxy_IServerLibLumoEvents,
                             public IServerLibLumo {
public:
    // outer: the controlling unknown when aggregated, else null. Builds the
    // engine through its facade member.
    explicit CServerLibLumo(IUnknown* outer);
    // With a facade of the caller's (a stand-in for the engine in tests).
    CServerLibLumo(IUnknown* outer, std::unique_ptr<CQuorServerExLib> member);

    QUOR_COM_DELEGATING_IUNKNOWN

    // IDispatch: served from the interface table; no type information.
    HRESULT GetTypeInfoCount(UINT* count) noexcept override;
    HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) noexcept override;
    HRESULT GetIDsOfNames(REFIID iid, OLECHAR** names, UINT count, LCID lcid, DISPID* ids) noexcept override;
    HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepInfo, UINT* argErr) noexcept override;

    // IConnectionPointContainer: the one point of _IServerLibLumoEvents.
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) noexcept override;
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) noexcept override;

#define QUOR_COMCLASS_DECLARE(dispid, name, result, rname, ...) \
    HRESULT name(QUOR_LUMO_SIGNATURE(result, rname, __VA_ARGS__)) noexcept override;
    QUOR_LUMO_METHODS(QUOR_COMCLASS_DECLARE)
#undef QUOR_COMCLASS_DECLARE

    CQuorServerExLib& Member() noexcept { return *m_member; }

protected:
    void* FindInterface(REFIID iid) noexcept override;

private:
    // Releases the engine, then the sinks still connected, then the module lock.
    ~CServerLibLumo() override;

    bool OnCreatorThread() const noexcept { return std::this_thread::get_id() == m_creator; }

    std::unique_ptr<CQuorServerExLib> m_member;
    std::thread::id m_creator;
};

}  // namespace quor::com
