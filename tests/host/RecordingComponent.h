/*
 * Stands in for the real component: the host calls it through the COM interface, and the test
 * reads back what arrived. One macro, applied to the interface's method list, generates the
 * overrides, which write the call into calls and then answer from the result maps. Events go the
 * other way, from the test through Events() to whichever sinks the host has connected. Set the
 * maps and offerEvents before the host makes the calls they should affect.
 */
#pragma once
// A component object for the host's tests: it implements the component's
// interface by recording every call as one text line, answers each with a
// result the test chose, and fires events to connected sinks through the
// same connection point code as the component.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "com/CProxy_IServerLibLumoEvents.h"
#include "com/IServerLibLumo.h"
#include "host/HostText.h"

namespace quortest {

using namespace quor::com;

class CRecordingComponent final : public IServerLibLumo, public IConnectionPointContainer {
public:
    CRecordingComponent() : m_events(static_cast<IConnectionPointContainer*>(this)) {}
    // The body runs while m_events is still alive, so sinks are let go before the connection point
    // is destroyed.
    ~CRecordingComponent() { m_events.ConnectionPoint().UnadviseAll(); }

    // Every call, as Name(arg, ...) with texts in double quotes.
    std::vector<std::string> calls;
    // Boolean results by method name (default true); text results (default
    // empty); a result code to return instead of S_OK.
    std::map<std::string, bool> boolResult;
    std::map<std::string, std::string> textResult;
    std::map<std::string, HRESULT> failWith;
    // Returned by every method whose result kind is UI8.
    ULONGLONG idResult = 77;

    CProxy_IServerLibLumoEvents& Events() { return m_events; }
    std::size_t Sinks() { return m_events.ConnectionPoint().ConnectionCount(); }
    // Lets a test check that the host gave back each reference it took.
    ULONG References() const { return m_refs; }

    // IUnknown: the test owns the object; counting never frees it.
    HRESULT QueryInterface(REFIID iid, void** out) noexcept override
    {
        if (out == nullptr)
            return E_POINTER;
        // Both base interfaces derive from IUnknown, so the cast names one of them. IUnknown gives
        // the same pointer whichever interface is asked, as COM's identity rule demands.
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IServerLibLumo)
            *out = static_cast<IServerLibLumo*>(this);
        else if (iid == IID_IConnectionPointContainer && offerEvents)
            *out = static_cast<IConnectionPointContainer*>(this);
        else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        ++m_refs;
        return S_OK;
    }
    ULONG AddRef() noexcept override { return ++m_refs; }
    ULONG Release() noexcept override { return --m_refs; }

    HRESULT GetTypeInfoCount(UINT* count) noexcept override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return DISP_E_BADINDEX; }
    HRESULT GetIDsOfNames(REFIID iid, OLECHAR** names, UINT count, LCID, DISPID* ids) noexcept override
    {
        return LumoMethodIdsOfNames(iid, names, count, ids);
    }
    HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepInfo, UINT* argErr) noexcept override
    {
        return LumoInvoke(this, id, iid, lcid, flags, params, result, excepInfo, argErr);
    }

    // Sinks can be connected only by asking FindConnectionPoint for the event interface by its id.
    HRESULT EnumConnectionPoints(IEnumConnectionPoints**) noexcept override { return E_NOTIMPL; }
    // The returned pointer carries a reference, which the caller must release.
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) noexcept override
    {
        if (!(iid == DIID__IServerLibLumoEvents) || !offerEvents) {
            *out = nullptr;
            return CONNECT_E_NOCONNECTION;
        }
        *out = &m_events.ConnectionPoint();
        (*out)->AddRef();
        return S_OK;
    }

    // Off: the object has no event connection point.
    bool offerEvents = true;

// The argument's own type picks the Append overload; type and form are not used here.
#define QUOR_REC_ARG(type, name, form) Append(line, name);
#define QUOR_REC_RESULT_None(method, rname)
#define QUOR_REC_RESULT_Bool(method, rname) *rname = BoolResult(method);
#define QUOR_REC_RESULT_Bstr(method, rname) *rname = TextResult(method);
#define QUOR_REC_RESULT_Long(method, rname) *rname = 5;
#define QUOR_REC_RESULT_UI8(method, rname) *rname = idResult;
// The result kind is pasted onto QUOR_REC_RESULT_ to choose how the out value is written. A call
// is recorded before failWith is looked up, so a failing call still appears in calls, but its out
// value is left unwritten. A method M called with the text hi and the number 5 is recorded as
// M("hi", 5).
#define QUOR_REC_METHOD(dispid, name, result, rname, ...)                                 \
    HRESULT name(QUOR_LUMO_SIGNATURE(result, rname, __VA_ARGS__)) noexcept override       \
    {                                                                                     \
        std::string line = #name "(";                                                     \
        QUOR_PP_MAP(QUOR_REC_ARG, QUOR_PP_NOTHING, __VA_ARGS__)                           \
        calls.push_back(line + ")");                                                      \
        if (const auto f = failWith.find(#name); f != failWith.end())                     \
            return f->second;                                                             \
        QUOR_REC_RESULT_##result(#name, rname) return S_OK;                               \
    }
    QUOR_LUMO_METHODS(QUOR_REC_METHOD)
#undef QUOR_REC_METHOD

private:
    static void Sep(std::string& line)
    {
        // Only the first argument follows an open parenthesis: a text ending in one is already
        // closed by its quote.
        if (line.back() != '(')
            line += ", ";
    }
    static void Append(std::string& line, BSTR s)
    {
        Sep(line);
        line += "\"" + quor::host::FromBstr(s) + "\"";
    }
    static void Append(std::string& line, LONG n)
    {
        Sep(line);
        line += std::to_string(n);
    }
    static void Append(std::string& line, ULONGLONG n)
    {
        Sep(line);
        line += std::to_string(n);
    }
    static void Append(std::string& line, double d)
    {
        Sep(line);
        char text[32];
        // %g keeps six significant digits: 0.5 stays 0.5, but 1234567 becomes 1.23457e+06, so
        // expected lines must be written in that form.
        std::snprintf(text, sizeof text, "%g", d);
        line += text;
    }
    static void Append(std::string& line, VARIANT_BOOL b)
    {
        Sep(line);
        // A value that is neither constant is recorded as bool?, which exposes a caller passing 1
        // where COM's true is -1.
        line += b == VARIANT_FALSE ? "FALSE" : (b == VARIANT_TRUE ? "TRUE" : "bool?");
    }
    VARIANT_BOOL BoolResult(const char* method) const
    {
        const auto it = boolResult.find(method);
        // Only an entry set to false gives VARIANT_FALSE; a missing one counts as true.
        return it == boolResult.end() || it->second ? VARIANT_TRUE : VARIANT_FALSE;
    }
    BSTR TextResult(const char* method) const
    {
        const auto it = textResult.find(method);
        // Null is COM's other form of an empty string, so a method without an entry returns an
        // empty text.
        if (it == textResult.end())
            return nullptr;
        quor::host::CHostBstr copy(it->second);
        // Allocated anew for each call, because the caller owns a returned BSTR and frees it.
        return SysAllocStringLen(copy, SysStringLen(copy));
    }

    CProxy_IServerLibLumoEvents m_events;
    // Starts at 0, as the test's own hold is not counted; it is back at 0 once every reference has
    // been released.
    ULONG m_refs = 0;
};

// Keeps a recorded list of log lines.
}  // namespace quortest
