#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "com/CServerLibLumoEventsSink.h"
#include "com/IServerLibLumo.h"

// The host's binding to the component: one wrapper per interface method in
// the host's own types, and one empty virtual handler per event, both
// expanded from the interface table. Strings are UTF-8 std::string on this
// side; the wrappers make and free the BSTRs.
namespace quor::host {

using com::HRESULT;
using com::IServerLibLumo;
// The interface's own types, as the table's expansions name them.
using com::BSTR;
using com::LONG;
using com::SAFEARRAY;
using com::ULONGLONG;
using com::VARIANT_BOOL;

// Host types of the table's type names: as parameters, and as results.
#define QUOR_HOST_IN_Bstr const std::string&
#define QUOR_HOST_IN_Long std::int32_t
#define QUOR_HOST_IN_UI8 std::uint64_t
#define QUOR_HOST_IN_Double double
#define QUOR_HOST_IN_Bool bool
#define QUOR_HOST_IN_StrArray const std::vector<std::string>&
#define QUOR_HOST_OUT_None void
#define QUOR_HOST_OUT_Bstr std::string
#define QUOR_HOST_OUT_Long std::int32_t
#define QUOR_HOST_OUT_UI8 std::uint64_t
#define QUOR_HOST_OUT_Bool bool

#define QUOR_HOST_PARAM_DECL(type, name, form) QUOR_HOST_IN_##type name
#define QUOR_HOST_PARAM_DECL_UNREAD(type, name, form) [[maybe_unused]] QUOR_HOST_IN_##type name

// What a wrapper returns when the call cannot be made: no component, or a
// failing result code. Ids follow the component's own "-1" for failure.
inline constexpr std::int32_t kHostFailLong = 0;
inline constexpr std::uint64_t kHostFailId = ~std::uint64_t{0};

// The component's four lines when it cannot be loaded, in order.
extern const char* const kComponentMissingLines[4];
// The line a wrapper other than Initialize and UnInitialize logs without a component.
extern const char* const kComponentNotLoadedText;

class TQuorServerCOM {
public:
    // Creates the component's object through the registration store and
    // connects this binding's sink to its events. The calling thread must
    // be in its apartment and pump it: it becomes the component's COM thread.
    TQuorServerCOM();
    // Binds to an object made elsewhere (AddRef'd here); null binds to none,
    // as when the component is missing.
    explicit TQuorServerCOM(IServerLibLumo* component);
    virtual ~TQuorServerCOM();
    TQuorServerCOM(const TQuorServerCOM&) = delete;
    TQuorServerCOM& operator=(const TQuorServerCOM&) = delete;

    bool IsLoadedCOM() const noexcept { return m_bLoadedCOM; }
    // Why the object could not be made or connected (S_OK when it was).
    HRESULT LoadResult() const noexcept { return m_loadResult; }

    // The 68 wrappers, in the interface's order. Without a component,
    // Initialize raises OnQuorErrorLog with the four lines and returns
    // false, UnInitialize does nothing, and every other wrapper raises one
    // OnQuorErrorLog line under its own name and returns false, 0, an id of
    // -1 or an empty text. A failing result code is reported the same way;
    // nothing is thrown.
#define QUOR_HOST_WRAPPER_DECLARE(dispid, name, result, rname, ...) \
    QUOR_HOST_OUT_##result name(QUOR_PP_MAP(QUOR_HOST_PARAM_DECL, QUOR_PP_COMMA, __VA_ARGS__));
    QUOR_LUMO_METHODS(QUOR_HOST_WRAPPER_DECLARE)
#undef QUOR_HOST_WRAPPER_DECLARE

    // The 48 event handlers, empty; a host overrides those it needs. They
    // run on the COM thread while the component fires the event, so they
    // may call back into it.
#define QUOR_HOST_HANDLER_DECLARE(dispid, name, ...) \
    virtual void name(QUOR_PP_MAP(QUOR_HOST_PARAM_DECL_UNREAD, QUOR_PP_COMMA, __VA_ARGS__)) {}
    QUOR_LUMO_EVENTS(QUOR_HOST_HANDLER_DECLARE)
#undef QUOR_HOST_HANDLER_DECLARE

    // The sink the component calls; tests invoke it as the component would.
    com::IDispatch* EventSink() noexcept { return &m_sink; }

private:
    class CEventSink final : public com::CServerLibLumoEventsSink {
    public:
        explicit CEventSink(TQuorServerCOM& owner) : m_owner(owner) {}
        ~CEventSink() = default;
#define QUOR_HOST_SINK_DECLARE(dispid, name, ...) \
    void name(QUOR_PP_MAP(QUOR_LUMO_PARAM_DECL, QUOR_PP_COMMA, __VA_ARGS__)) override;
        QUOR_LUMO_EVENTS(QUOR_HOST_SINK_DECLARE)
#undef QUOR_HOST_SINK_DECLARE
    private:
        TQuorServerCOM& m_owner;
    };

    void Connect(IServerLibLumo* component);
    void Disconnect() noexcept;
    void ReportNotLoaded(const char* method);
    void ReportFailed(const char* method, HRESULT hr);

    CEventSink m_sink{*this};
    IServerLibLumo* m_pCOM = nullptr;
    com::IConnectionPoint* m_point = nullptr;
    com::DWORD m_cookie = 0;
    bool m_bLoadedCOM = false;
    HRESULT m_loadResult = com::S_OK;
};

}  // namespace quor::host
