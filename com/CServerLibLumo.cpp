/*
 * Carries COM calls to the engine's facade and ties the object's parts into one lifetime. A typed
 * call checks the thread and the result pointer, then converts and calls inside ComGuard, and
 * StoreResult turns the facade's return into the COM one. Late-bound calls enter at Invoke, go
 * through the method table in LumoInvoke and come back into the same typed methods. Methods not
 * written by hand get their bodies from QUOR_LUMO_METHODS through the macros at the end.
 */
#include "com/CServerLibLumo.h"

#include <cstdint>
#include <string>

#include "com/CQuorServerLumoModule.h"
#include "com/QuorComText.h"

namespace quor::com {

namespace {

// A BSTR argument as the facade's UTF-8, alive until the call's full
// expression ends.
class CAnsiArg {
public:
    explicit CAnsiArg(BSTR text) : m_text(BstrToUtf8(text)) {}
    const char* Get() const noexcept { return m_text.c_str(); }

private:
    std::string m_text;
};

// COM treats a null BSTR as an empty string, so null becomes an empty literal. Nothing is copied:
// the text stays the caller's.
const char16_t* WideArg(BSTR text) noexcept
{
    return text != nullptr ? text : u"";
}

// The overloads are picked by the facade's return type. VARIANT_TRUE is -1, so a plain cast of
// true, which gives 1, would not do.
HRESULT StoreResult(bool value, VARIANT_BOOL* out) noexcept
{
    *out = value ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}
HRESULT StoreResult(int value, LONG* out) noexcept
{
    *out = static_cast<LONG>(value);
    return S_OK;
}
HRESULT StoreResult(std::uint64_t value, ULONGLONG* out) noexcept
{
    *out = static_cast<ULONGLONG>(value);
    return S_OK;
}
HRESULT StoreResult(const char* value, BSTR* out) noexcept
{
    *out = Utf8ToBstr(value, -1);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// The caller releases the result with SysFreeString, so a literal must be copied into a BSTR, not
// handed out.
HRESULT StoreConstant(const char16_t* value, BSTR* out) noexcept
{
    *out = SysAllocString(value);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

CServerLibLumo::CServerLibLumo(IUnknown* outer) : CServerLibLumo(outer, std::make_unique<CQuorServerExLib>()) {}

// member must not be null, as the body uses it at once. SetOwner waits for the body, when the
// bases and m_creator are in place. The thread running this constructor becomes the one
// OnCreatorThread accepts.
CServerLibLumo::CServerLibLumo(IUnknown* outer, std::unique_ptr<CQuorServerExLib> member)
    : CComObjectRoot(outer),
      CProxy_IServerLibLumoEvents(static_cast<IConnectionPointContainer*>(this)),
      m_member(std::move(member)),
      m_creator(std::this_thread::get_id())
{
    m_member->SetOwner(this);
    CQuorServerLumoModule::Instance().Lock();
}

CServerLibLumo::~CServerLibLumo()
{
    // The engine goes first: its teardown may still deliver events, which
    // must find the sinks connected and the object whole.
    m_member.reset();
    ConnectionPoint().UnadviseAll();
    // Pairs with Lock in the constructor and comes last, so the module stays locked while the
    // engine and the sinks go.
    CQuorServerLumoModule::Instance().Unlock();
}

// Each cast picks the base whose vtable the caller expects; a bare this could give the wrong one.
// No reference is added here.
void* CServerLibLumo::FindInterface(REFIID iid) noexcept
{
    if (iid == IID_IServerLibLumo || iid == IID_IDispatch)
        return static_cast<IServerLibLumo*>(this);
    if (iid == IID_IConnectionPointContainer)
        return static_cast<IConnectionPointContainer*>(this);
    return nullptr;
}

HRESULT CServerLibLumo::GetTypeInfoCount(UINT* count) noexcept
{
    if (count == nullptr)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT CServerLibLumo::GetTypeInfo(UINT, LCID, ITypeInfo** info) noexcept
{
    if (info != nullptr)
        *info = nullptr;
    return DISP_E_BADINDEX;
}

// Needs no thread check, as the lookup only reads constant tables.
HRESULT CServerLibLumo::GetIDsOfNames(REFIID iid, OLECHAR** names, UINT count, LCID, DISPID* ids) noexcept
{
    return LumoMethodIdsOfNames(iid, names, count, ids);
}

HRESULT CServerLibLumo::Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                               EXCEPINFO* excepInfo, UINT* argErr) noexcept
{
    if (!OnCreatorThread())
        return RPC_E_WRONG_THREAD;
    return LumoInvoke(this, id, iid, lcid, flags, params, result, excepInfo, argErr);
}

HRESULT CServerLibLumo::EnumConnectionPoints(IEnumConnectionPoints** out) noexcept
{
    if (out != nullptr)
        *out = nullptr;
    return E_NOTIMPL;
}

// The point is handed out with a reference that the caller must release. For any other id, out is
// left null.
HRESULT CServerLibLumo::FindConnectionPoint(REFIID iid, IConnectionPoint** out) noexcept
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (!(iid == DIID__IServerLibLumoEvents))
        return CONNECT_E_NOCONNECTION;
    *out = &ConnectionPoint();
    (*out)->AddRef();
    return S_OK;
}

HRESULT CServerLibLumo::GetVersionFile(BSTR* Result) noexcept
{
    if (!OnCreatorThread())
        return RPC_E_WRONG_THREAD;
    if (Result == nullptr)
        return E_POINTER;
    return StoreConstant(u"2.0.2.3", Result);
}

HRESULT CServerLibLumo::GetVersionSDK(BSTR* Result) noexcept
{
    if (!OnCreatorThread())
        return RPC_E_WRONG_THREAD;
    if (Result == nullptr)
        return E_POINTER;
    return StoreConstant(u"2.0", Result);
}

HRESULT CServerLibLumo::Initialize(BSTR DomainRealm, VARIANT_BOOL* Result) noexcept
{
    if (!OnCreatorThread())
        return RPC_E_WRONG_THREAD;
    if (Result == nullptr)
        return E_POINTER;
    return ComGuard([&]() -> HRESULT {
        // The AI service's endpoint is a setting of the deployment, kept
        // with the registration; the engine takes it when it starts. One
        // that cannot be used leaves the build's endpoint, and the host is
        // told so: a call to the wrong service would otherwise be a puzzle.
        // The report goes out once Initialize has made the SIP side's window.
        std::string problem;
        // problem must outlive the engine's start, since the report waits until after it. Result
        // carries started alone; the endpoint trouble is told only through the report.
        const bool endpointUsable = ApplyEndpointSetting(problem);
        const bool started = m_member->Initialize(CAnsiArg(DomainRealm).Get());
        if (!endpointUsable)
            m_member->ReportSettingProblem("Initialize", problem.c_str());
        return StoreResult(started, Result);
    });
}

// Per parameter: the facade's argument made from the COM one.
#define QUOR_COMCLASS_ARG_Bstr_Ansi(name) CAnsiArg(name).Get()
#define QUOR_COMCLASS_ARG_Bstr_Wide(name) WideArg(name)
#define QUOR_COMCLASS_ARG_Long_Plain(name) static_cast<int>(name)
#define QUOR_COMCLASS_ARG_UI8_Plain(name) static_cast<std::uint64_t>(name)
#define QUOR_COMCLASS_ARG_Double_Plain(name) name
#define QUOR_COMCLASS_ARG_Bool_Plain(name) ((name) != 0)
// Pastes type and form into a macro name: (Bstr, Text, Wide) becomes
// QUOR_COMCLASS_ARG_Bstr_Wide(Text), then WideArg(Text). A pair with no macro above does not
// compile.
#define QUOR_COMCLASS_ARG(type, name, form) QUOR_COMCLASS_ARG_##type##_##form(name)
#define QUOR_COMCLASS_CALL(name, ...) m_member->name(QUOR_PP_MAP(QUOR_COMCLASS_ARG, QUOR_PP_COMMA, __VA_ARGS__))

#define QUOR_COMCLASS_BODY_None(name, rname, ...) \
    QUOR_COMCLASS_CALL(name, __VA_ARGS__);        \
    return S_OK;
#define QUOR_COMCLASS_BODY_RESULT(name, rname, ...) return StoreResult(QUOR_COMCLASS_CALL(name, __VA_ARGS__), rname);
#define QUOR_COMCLASS_BODY_Bool QUOR_COMCLASS_BODY_RESULT
#define QUOR_COMCLASS_BODY_Long QUOR_COMCLASS_BODY_RESULT
#define QUOR_COMCLASS_BODY_UI8 QUOR_COMCLASS_BODY_RESULT
#define QUOR_COMCLASS_BODY_Bstr QUOR_COMCLASS_BODY_RESULT
#define QUOR_COMCLASS_CHECK_None(rname)
#define QUOR_COMCLASS_CHECK_RESULT(rname) \
    if (rname == nullptr)                 \
        return E_POINTER;
#define QUOR_COMCLASS_CHECK_Bool QUOR_COMCLASS_CHECK_RESULT
#define QUOR_COMCLASS_CHECK_Long QUOR_COMCLASS_CHECK_RESULT
#define QUOR_COMCLASS_CHECK_UI8 QUOR_COMCLASS_CHECK_RESULT
// Nulls the string before the facade runs, so a call that fails on the way leaves nothing for the
// caller to free.
#define QUOR_COMCLASS_CHECK_Bstr(rname) \
    if (rname == nullptr)              \
        return E_POINTER;              \
    *rname = nullptr;

// The order matters: a call from the wrong thread is refused before the result pointer is written
// to. Conversion runs inside ComGuard because an exception leaving a noexcept method ends the
// process.
#define QUOR_COMCLASS_DEFINE_0(dispid, name, result, rname, ...)                                     \
    HRESULT CServerLibLumo::name(QUOR_LUMO_SIGNATURE(result, rname, __VA_ARGS__)) noexcept          \
    {                                                                                               \
        if (!OnCreatorThread())                                                                     \
            return RPC_E_WRONG_THREAD;                                                              \
        QUOR_COMCLASS_CHECK_##result(rname)                                                         \
        return ComGuard([&]() -> HRESULT { QUOR_COMCLASS_BODY_##result(name, rname, __VA_ARGS__) }); \
    }
#define QUOR_COMCLASS_DEFINE_1(...)
// Written out above: the versions (no facade call) and Initialize.
#define QUOR_COMCLASS_BY_HAND_GetVersionFile QUOR_PP_MARK
#define QUOR_COMCLASS_BY_HAND_GetVersionSDK QUOR_PP_MARK
#define QUOR_COMCLASS_BY_HAND_Initialize QUOR_PP_MARK
// A name with a BY_HAND mark goes to DEFINE_1, which expands to nothing, the others to DEFINE_0.
// GetVersionSDK is marked; without its mark it would be defined twice.
#define QUOR_COMCLASS_DEFINE(dispid, name, ...) \
    QUOR_PP_CAT(QUOR_COMCLASS_DEFINE_, QUOR_PP_IS_MARKED(QUOR_COMCLASS_BY_HAND_, name))(dispid, name, __VA_ARGS__)
QUOR_LUMO_METHODS(QUOR_COMCLASS_DEFINE)

}  // namespace quor::com
