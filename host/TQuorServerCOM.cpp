/*
 * Binds the host to the COM component in both directions. A constructor gets hold of the object
 * and Connect subscribes m_sink to its events; m_pCOM is set only when both worked, so the
 * generated wrappers test that one pointer. A wrapper converts its arguments, calls the component
 * and turns a failing HRESULT into an OnQuorErrorLog event plus a fallback value. Events come the
 * other way: the sink converts their arguments and calls its owner's virtual handler of the same
 * name.
 */
#include "host/TQuorServerCOM.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "host/HostText.h"
#include "platform/com/ComActivation.h"

namespace quor::host {

const char* const kComponentMissingLines[4] = {
    "Unable to load QuorServerLumo.so COM component.",
    "Please run the registration as root, or add --user to register it for yourself only.",
    "Register the COM using quor_com_register and try again.",
    "e.g. quor_com_register /path/to/QuorServerLumo.so",
};

const char* const kComponentNotLoadedText = "The QuorServerLumo.so COM component is not loaded.";

namespace {

// Host arguments as the interface takes them.
inline com::VARIANT_BOOL ComBool(bool b) { return b ? com::VARIANT_TRUE : com::VARIANT_FALSE; }

// Event arguments in the host's types.
inline std::string FromCom(com::BSTR s) { return FromBstr(s); }
// QUOR_HOST_FROM ignores the table's type name and lets the argument's COM type pick the overload,
// so an event with a new kind of argument needs its own FromCom here.
inline std::int32_t FromCom(com::LONG n) { return n; }
inline std::uint64_t FromCom(com::ULONGLONG n) { return n; }
inline std::vector<std::string> FromCom(com::SAFEARRAY* a) { return FromBstrArray(a); }

}  // namespace

// A failure is kept in m_loadResult and not logged here: a virtual call made while the base is
// being built would not reach a derived class's OnQuorErrorLog.
TQuorServerCOM::TQuorServerCOM()
{
    IServerLibLumo* component = nullptr;
    m_loadResult = com::CreateInstance(com::CLSID_ServerLibLumo, nullptr, com::IID_IServerLibLumo,
                                       reinterpret_cast<void**>(&component));
    if (com::Succeeded(m_loadResult) && component != nullptr) {
        Connect(component);
        component->Release();                   // Connect holds its own reference
    } else if (com::Succeeded(m_loadResult)) {
        // Success without an object becomes an error, so that LoadResult does not say S_OK while
        // nothing is bound.
        m_loadResult = com::E_POINTER;
    }
}

TQuorServerCOM::TQuorServerCOM(IServerLibLumo* component)
{
    if (component != nullptr)
        Connect(component);
    else
        m_loadResult = com::REGDB_E_CLASSNOTREG;
}

TQuorServerCOM::~TQuorServerCOM()
{
    // Runs before m_sink is destroyed, so the component drops its pointer to the sink while that
    // still exists. The derived part is already gone: an event fired now reaches the empty base
    // handler.
    Disconnect();
}

void TQuorServerCOM::Connect(IServerLibLumo* component)
{
    // Without its events the host cannot serve a call, so an object that
    // offers no event connection counts as not loaded.
    com::IConnectionPointContainer* container = nullptr;
    HRESULT hr = component->QueryInterface(com::IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
    if (com::Succeeded(hr)) {
        hr = container->FindConnectionPoint(com::DIID__IServerLibLumoEvents, &m_point);
        container->Release();
    }
    if (com::Succeeded(hr))
        hr = m_point->Advise(&m_sink, &m_cookie);
    // m_point is null if the query or the lookup failed and set if only Advise did. Clearing it
    // also keeps Disconnect from calling Unadvise with a cookie that was not issued.
    if (com::Failed(hr)) {
        if (m_point != nullptr)
            m_point->Release();
        m_point = nullptr;
        m_loadResult = hr;
        return;
    }
    // Taken last, so the failure path above has no component reference to give back.
    component->AddRef();
    m_pCOM = component;
    m_bLoadedCOM = true;
    m_loadResult = com::S_OK;
}

void TQuorServerCOM::Disconnect() noexcept
{
    // The sink is unhooked before the component is released. Nulling both pointers makes a second
    // call do nothing.
    if (m_point != nullptr) {
        m_point->Unadvise(m_cookie);
        m_point->Release();
        m_point = nullptr;
    }
    if (m_pCOM != nullptr) {
        m_pCOM->Release();
        m_pCOM = nullptr;
    }
    m_bLoadedCOM = false;
}

// StartServer begins with UnInitialize, which stays silent here, so a start without the component
// logs just the four lines from Initialize, each as its own event with an empty function name.
void TQuorServerCOM::ReportNotLoaded(const char* method)
{
    if (std::strcmp(method, "Initialize") == 0) {
        for (const char* line : kComponentMissingLines)
            OnQuorErrorLog("", -1, line);
    } else if (std::strcmp(method, "UnInitialize") != 0) {
        OnQuorErrorLog(method, -1, kComponentNotLoadedText);
    }
}

void TQuorServerCOM::ReportFailed(const char* method, HRESULT hr)
{
    char text[64];
    // HRESULT is signed; the cast makes it print as the usual eight digits, so E_POINTER gives
    // 0x80004003. The text takes 33 characters and a terminator.
    std::snprintf(text, sizeof text, "The COM call failed (0x%08" PRIX32 ").", static_cast<std::uint32_t>(hr));
    OnQuorErrorLog(method, hr, text);
}

// --- the wrappers
#define QUOR_HOST_ARG_Bstr(name) CHostBstr(name)
#define QUOR_HOST_ARG_Long(name) name
#define QUOR_HOST_ARG_UI8(name) name
#define QUOR_HOST_ARG_Double(name) name
#define QUOR_HOST_ARG_Bool(name) ComBool(name)
#define QUOR_HOST_ARG(type, name, form) QUOR_HOST_ARG_##type(name)

#define QUOR_HOST_OUTVAR_None
// Starts as null so that the drop after a failed call can hand it to SysFreeString, which ignores
// null, whether or not the callee set it.
#define QUOR_HOST_OUTVAR_Bstr com::BSTR out = nullptr;
#define QUOR_HOST_OUTVAR_Long com::LONG out = 0;
#define QUOR_HOST_OUTVAR_UI8 com::ULONGLONG out = 0;
#define QUOR_HOST_OUTVAR_Bool com::VARIANT_BOOL out = com::VARIANT_FALSE;
#define QUOR_HOST_OUTARG_None(...)
#define QUOR_HOST_OUTARG_Bstr(...) __VA_OPT__(, ) &out
#define QUOR_HOST_OUTARG_Long(...) __VA_OPT__(, ) &out
#define QUOR_HOST_OUTARG_UI8(...) __VA_OPT__(, ) &out
#define QUOR_HOST_OUTARG_Bool(...) __VA_OPT__(, ) &out
#define QUOR_HOST_FAIL_None
#define QUOR_HOST_FAIL_Bstr std::string()
#define QUOR_HOST_FAIL_Long kHostFailLong
#define QUOR_HOST_FAIL_UI8 kHostFailId
#define QUOR_HOST_FAIL_Bool false
#define QUOR_HOST_DROP_None
#define QUOR_HOST_DROP_Bstr com::SysFreeString(out);
#define QUOR_HOST_DROP_Long
#define QUOR_HOST_DROP_UI8
#define QUOR_HOST_DROP_Bool
#define QUOR_HOST_TAKE_None
#define QUOR_HOST_TAKE_Bstr TakeBstr(out)
#define QUOR_HOST_TAKE_Long out
#define QUOR_HOST_TAKE_UI8 out
// VARIANT_TRUE is -1, not 1, so the test is against VARIANT_FALSE and any nonzero value counts as
// true.
#define QUOR_HOST_TAKE_Bool (out != com::VARIANT_FALSE)

// A method with no parameters passes only its result, so the result's comma
// depends on the list: QUOR_HOST_OUTARG_x sees the list to decide.
#define QUOR_HOST_WRAPPER_DEFINE(dispid, name, result, rname, ...)                                               \
    QUOR_HOST_OUT_##result TQuorServerCOM::name(QUOR_PP_MAP(QUOR_HOST_PARAM_DECL, QUOR_PP_COMMA, __VA_ARGS__))   \
    {                                                                                                            \
        if (m_pCOM == nullptr) {                                                                                 \
            ReportNotLoaded(#name);                                                                              \
            return QUOR_HOST_FAIL_##result;                                                                      \
        }                                                                                                        \
        QUOR_HOST_OUTVAR_##result                                                                                \
        const HRESULT hr = m_pCOM->name(QUOR_PP_MAP(QUOR_HOST_ARG, QUOR_PP_COMMA, __VA_ARGS__)                   \
                                            QUOR_HOST_OUTARG_##result(__VA_ARGS__));                             \
        if (com::Failed(hr)) {                                                                                   \
            QUOR_HOST_DROP_##result                                                                              \
            ReportFailed(#name, hr);                                                                             \
            return QUOR_HOST_FAIL_##result;                                                                      \
        }                                                                                                        \
        return QUOR_HOST_TAKE_##result;                                                                          \
    }
// Makes one function body per table row. Only a failing HRESULT is logged: a method that succeeds
// but hands back false returns that false without a line.
QUOR_LUMO_METHODS(QUOR_HOST_WRAPPER_DEFINE)
#undef QUOR_HOST_WRAPPER_DEFINE

// --- the sink: each event in the host's types, to the handler of the same name
#define QUOR_HOST_FROM(type, name, form) FromCom(name)
#define QUOR_HOST_SINK_DEFINE(dispid, name, ...)                                               \
    void TQuorServerCOM::CEventSink::name(QUOR_PP_MAP(QUOR_LUMO_PARAM_DECL, QUOR_PP_COMMA, __VA_ARGS__)) \
    {                                                                                          \
        m_owner.name(QUOR_PP_MAP(QUOR_HOST_FROM, QUOR_PP_COMMA, __VA_ARGS__));                 \
    }
QUOR_LUMO_EVENTS(QUOR_HOST_SINK_DEFINE)
#undef QUOR_HOST_SINK_DEFINE

}  // namespace quor::host
