/*
 * Holds the interface and its events as data and serves late-bound calls from it. The method and
 * event lists are expanded first into parameter arrays, then into kMethods and kEvents, whose
 * entries refer to those arrays. A caller that has only names gets ids from IdsOfNames; LumoInvoke
 * then finds the method, has ReadArgs sort and convert the arguments, and reaches the typed method
 * through the entry's invoke pointer. Events share the lookup and ReadArgs, but their sink makes
 * the call itself.
 */
#include <array>
#include <memory>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

#include "com/IServerLibLumo.h"
#include "platform/com/ComObject.h"

namespace quor::com {

namespace {

#define QUOR_LUMO_PARAM_DATA(type, name, form) LumoParam{LumoType::type, #name, LumoText::form}
#define QUOR_LUMO_HAS_RESULT_None false
#define QUOR_LUMO_HAS_RESULT_Bstr true
#define QUOR_LUMO_HAS_RESULT_Long true
#define QUOR_LUMO_HAS_RESULT_UI8 true
#define QUOR_LUMO_HAS_RESULT_Bool true
#define QUOR_LUMO_RNAME_None(r) nullptr
#define QUOR_LUMO_RNAME_Bstr(r) #r
#define QUOR_LUMO_RNAME_Long(r) #r
#define QUOR_LUMO_RNAME_UI8(r) #r
#define QUOR_LUMO_RNAME_Bool(r) #r

// One parameter array per method and per event.
#define QUOR_LUMO_METHOD_PARAMS(dispid, name, result, rname, ...)                  \
    constexpr std::array<LumoParam, QUOR_PP_COUNT(__VA_ARGS__)> kMethodParams_##name{ \
        {QUOR_PP_MAP(QUOR_LUMO_PARAM_DATA, QUOR_PP_COMMA, __VA_ARGS__)}};
// These arrays have static storage, so the table entries below can refer to them for as long as
// the module is loaded.
QUOR_LUMO_METHODS(QUOR_LUMO_METHOD_PARAMS)
#define QUOR_LUMO_EVENT_PARAMS(dispid, name, ...)                                  \
    constexpr std::array<LumoParam, QUOR_PP_COUNT(__VA_ARGS__)> kEventParams_##name{ \
        {QUOR_PP_MAP(QUOR_LUMO_PARAM_DATA, QUOR_PP_COMMA, __VA_ARGS__)}};
QUOR_LUMO_EVENTS(QUOR_LUMO_EVENT_PARAMS)

// Typed access to a converted argument, and the result back into a VARIANT.
template <class T>
T ArgOf(VARIANT& v);
// Reads the union field without checking vt; ReadArgs must have converted the argument first.
template <>
BSTR ArgOf<BSTR>(VARIANT& v) { return v.bstrVal; }
template <>
LONG ArgOf<LONG>(VARIANT& v) { return v.lVal; }
template <>
ULONGLONG ArgOf<ULONGLONG>(VARIANT& v) { return v.ullVal; }
template <>
double ArgOf<double>(VARIANT& v) { return v.dblVal; }
template <>
VARIANT_BOOL ArgOf<VARIANT_BOOL>(VARIANT& v) { return v.boolVal; }

// Takes over r: the string moves into out, or is freed when the caller wants no result. out is
// overwritten without being cleared, so it must hold nothing yet.
void StoreResult(BSTR r, VARIANT* out)
{
    if (out == nullptr) {
        SysFreeString(r);
        return;
    }
    out->vt = VT_BSTR;
    out->bstrVal = r;
}
void StoreResult(LONG r, VARIANT* out)
{
    if (out != nullptr) {
        out->vt = VT_I4;
        out->lVal = r;
    }
}
void StoreResult(ULONGLONG r, VARIANT* out)
{
    if (out != nullptr) {
        out->vt = VT_UI8;
        out->ullVal = r;
    }
}
void StoreResult(VARIANT_BOOL r, VARIANT* out)
{
    if (out != nullptr) {
        out->vt = VT_BOOL;
        out->boolVal = r;
    }
}

template <auto Method, bool HasResult, class... A>
HRESULT CallMember(HRESULT (IServerLibLumo::*)(A...) noexcept, IServerLibLumo* self, VARIANT* args, VARIANT* result)
{
    using Params = std::tuple<A...>;
    if constexpr (HasResult) {
        using Out = std::remove_pointer_t<std::tuple_element_t<sizeof...(A) - 1, Params>>;
        return [&]<std::size_t... I>(std::index_sequence<I...>) -> HRESULT {
            // Starts as zero, so freeing r after a failure that never set it does nothing.
            Out r{};
            const HRESULT hr = (self->*Method)(ArgOf<std::tuple_element_t<I, Params>>(args[I])..., &r);
            if (Failed(hr)) {
                if constexpr (std::is_same_v<Out, BSTR>)
                    SysFreeString(r);
                return hr;
            }
            StoreResult(r, result);
            return hr;
        }(std::make_index_sequence<sizeof...(A) - 1>{});
    } else {
        return [&]<std::size_t... I>(std::index_sequence<I...>) -> HRESULT {
            return (self->*Method)(ArgOf<std::tuple_element_t<I, Params>>(args[I])...);
        }(std::make_index_sequence<sizeof...(A)>{});
    }
}

// Gives the methods one common signature, so a single pointer type in LumoMethod fits them. Method
// is passed again as a value for CallMember to deduce from.
template <auto Method, bool HasResult>
HRESULT InvokeMember(IServerLibLumo* self, VARIANT* args, VARIANT* result)
{
    return CallMember<Method, HasResult>(Method, self, args, result);
}

#define QUOR_LUMO_METHOD_ENTRY(dispid, name, result, rname, ...)                                         \
    LumoMethod{dispid, #name, LumoType::result, QUOR_LUMO_RNAME_##result(rname), kMethodParams_##name, \
               &InvokeMember<&IServerLibLumo::name, QUOR_LUMO_HAS_RESULT_##result>},
const LumoMethod kMethods[] = {QUOR_LUMO_METHODS(QUOR_LUMO_METHOD_ENTRY)};

#define QUOR_LUMO_EVENT_ENTRY(dispid, name, ...) LumoEvent{dispid, #name, kEventParams_##name},
const LumoEvent kEvents[] = {QUOR_LUMO_EVENTS(QUOR_LUMO_EVENT_ENTRY)};

// Compares without regard to ASCII case. A shorter text fails inside the loop, where its
// terminator differs from the name's next letter. A longer one fails at the end: "InitializeX"
// against "Initialize" matches 10 characters, then has 'X' where 0 is needed.
bool SameName(const OLECHAR* text, const char* name)
{
    if (text == nullptr)
        return false;
    std::size_t i = 0;
    for (; name[i] != 0; ++i) {
        OLECHAR a = text[i];
        char b = name[i];
        if (a >= u'A' && a <= u'Z')
            a = static_cast<OLECHAR>(a - u'A' + u'a');
        if (b >= 'A' && b <= 'Z')
            b = static_cast<char>(b - 'A' + 'a');
        // The cast keeps a byte above 127 from turning negative before the comparison.
        if (a != static_cast<unsigned char>(b))
            return false;
    }
    return text[i] == 0;
}

template <class Member>
HRESULT IdsOfNames(std::span<const Member> members, REFIID iid, OLECHAR** names, UINT count, DISPID* ids)
{
    if (!(iid == IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    if (count == 0)
        return S_OK;
    if (names == nullptr || ids == nullptr)
        return E_INVALIDARG;
    // Preset so that names not found, or all of them when the member is unknown, come back as
    // DISPID_UNKNOWN.
    for (UINT i = 0; i < count; ++i)
        ids[i] = DISPID_UNKNOWN;
    const Member* found = nullptr;
    for (const Member& m : members) {
        if (SameName(names[0], m.name)) {
            found = &m;
            break;
        }
    }
    if (found == nullptr)
        return DISP_E_UNKNOWNNAME;
    ids[0] = found->dispid;
    HRESULT hr = S_OK;
    // A parameter's id is its position, which ReadArgs takes back for a named argument. An unknown
    // name does not stop the loop: if only the second of three is unknown, the third still gets
    // its id and the call returns DISP_E_UNKNOWNNAME.
    for (UINT i = 1; i < count; ++i) {
        for (std::size_t k = 0; k < found->params.size(); ++k) {
            if (SameName(names[i], found->params[k].name)) {
                ids[i] = static_cast<DISPID>(k);
                break;
            }
        }
        if (ids[i] == DISPID_UNKNOWN)
            hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

// Converted arguments in parameter order, owned and cleared here.
class CArgs {
public:
    // Allocates without throwing, as LumoInvoke is noexcept; Valid tells whether it worked. Each
    // element is initialised at once because the destructor clears them all.
    explicit CArgs(std::size_t n) : m_n(n), m_args(n == 0 ? nullptr : new (std::nothrow) VARIANT[n])
    {
        for (std::size_t i = 0; m_args && i < n; ++i)
            VariantInit(&m_args[i]);
    }
    ~CArgs()
    {
        for (std::size_t i = 0; m_args && i < m_n; ++i)
            VariantClear(&m_args[i]);
    }
    bool Valid() const { return m_n == 0 || m_args != nullptr; }
    VARIANT* Get() { return m_args.get(); }

private:
    std::size_t m_n;
    std::unique_ptr<VARIANT[]> m_args;
};

// Matches the caller's arguments to the parameters and converts each.
HRESULT ReadArgs(std::span<const LumoParam> formal, DISPPARAMS* params, VARIANT* out, UINT* argErr)
{
    const UINT n = static_cast<UINT>(formal.size());
    const UINT cArgs = params != nullptr ? params->cArgs : 0;
    const UINT cNamed = params != nullptr ? params->cNamedArgs : 0;
    // No parameter is optional, so the counts must match exactly; null params count as no
    // arguments.
    if (cArgs != n)
        return DISP_E_BADPARAMCOUNT;
    if (n == 0)
        return S_OK;
    if (params->rgvarg == nullptr || cNamed > cArgs || (cNamed > 0 && params->rgdispidNamedArgs == nullptr))
        return E_INVALIDARG;
    // source[k]: the index in rgvarg of parameter k. Named arguments come
    // first in rgvarg; the positional rest are in reverse order.
    constexpr UINT kUnset = ~0u;
    UINT source[16];
    if (n > 16)
        return E_UNEXPECTED;
    for (UINT k = 0; k < n; ++k)
        source[k] = kUnset;
    // A named argument's id is the parameter's position. A negative, too large or repeated one is
    // refused.
    for (UINT i = 0; i < cNamed; ++i) {
        const DISPID id = params->rgdispidNamedArgs[i];
        if (id < 0 || static_cast<UINT>(id) >= n || source[id] != kUnset) {
            if (argErr != nullptr)
                *argErr = i;
            return DISP_E_PARAMNOTFOUND;
        }
        source[id] = i;
    }
    const UINT positional = cArgs - cNamed;
    // Takes the rest from the end of rgvarg. With three parameters, a and b by position and the
    // third, c, by name, rgvarg is {c, b, a}: source[2] is 0, then k = 0 takes index 2 and k = 1
    // index 1. As the counts match and repeats are refused, no entry of source stays unset.
    for (UINT k = 0; k < positional; ++k) {
        const UINT index = cArgs - 1 - k;
        if (source[k] != kUnset) {
            // Given by position and by name.
            if (argErr != nullptr)
                *argErr = index;
            return DISP_E_PARAMNOTFOUND;
        }
        source[k] = index;
    }
    for (UINT k = 0; k < n; ++k) {
        const VARIANT& arg = params->rgvarg[source[k]];
        HRESULT hr;
        // This is how a caller marks an argument it left out.
        if (arg.vt == VT_ERROR && arg.scode == DISP_E_PARAMNOTFOUND)
            hr = DISP_E_PARAMNOTOPTIONAL;
        else
            hr = VariantChangeType(&out[k], &arg, 0, LumoVarType(formal[k].type));
        // The index reported is the one in rgvarg, not the parameter's. Arguments converted before
        // the failing one stay in out for the caller to clear.
        if (Failed(hr)) {
            if (argErr != nullptr)
                *argErr = source[k];
            return hr == DISP_E_BADVARTYPE || hr == DISP_E_OVERFLOW || hr == DISP_E_PARAMNOTOPTIONAL ||
                           hr == E_OUTOFMEMORY
                       ? hr
                       : DISP_E_TYPEMISMATCH;
        }
    }
    return S_OK;
}

}  // namespace

std::span<const LumoMethod> LumoMethods()
{
    return kMethods;
}

std::span<const LumoEvent> LumoEvents()
{
    return kEvents;
}

const LumoMethod* FindLumoMethod(DISPID dispid)
{
    for (const LumoMethod& m : kMethods)
        if (m.dispid == dispid)
            return &m;
    return nullptr;
}

const LumoEvent* FindLumoEvent(DISPID dispid)
{
    for (const LumoEvent& e : kEvents)
        if (e.dispid == dispid)
            return &e;
    return nullptr;
}

VARTYPE LumoVarType(LumoType type)
{
    switch (type) {
    case LumoType::Bstr: return VT_BSTR;
    case LumoType::Long: return VT_I4;
    case LumoType::UI8: return VT_UI8;
    case LumoType::Double: return VT_R8;
    case LumoType::Bool: return VT_BOOL;
    case LumoType::StrArray: return VT_ARRAY | VT_BSTR;
    case LumoType::None: break;
    }
    return VT_EMPTY;
}

HRESULT LumoMethodIdsOfNames(REFIID iid, OLECHAR** names, UINT count, DISPID* ids) noexcept
{
    return IdsOfNames<LumoMethod>(kMethods, iid, names, count, ids);
}

HRESULT LumoEventIdsOfNames(REFIID iid, OLECHAR** names, UINT count, DISPID* ids) noexcept
{
    return IdsOfNames<LumoEvent>(kEvents, iid, names, count, ids);
}

HRESULT LumoInvoke(IServerLibLumo* self, DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO*, UINT* argErr) noexcept
{
    if (!(iid == IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    const LumoMethod* method = FindLumoMethod(id);
    // Scripting hosts may ask for a method call and a property read together, so either flag will
    // do; a property write is refused.
    if (method == nullptr || (flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) == 0 ||
        (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0)
        return DISP_E_MEMBERNOTFOUND;
    if (self == nullptr)
        return E_POINTER;
    // Lives until invoke has returned, so the method can read the strings in place; the destructor
    // then frees them on each way out.
    CArgs args(method->params.size());
    if (!args.Valid())
        return E_OUTOFMEMORY;
    const HRESULT read = ReadArgs(method->params, params, args.Get(), argErr);
    if (Failed(read))
        return read;
    // Comes after the arguments are read, so a call refused earlier leaves result untouched.
    if (result != nullptr)
        VariantInit(result);
    return method->invoke(self, args.Get(), result);
}

// out needs room for every parameter of the event. Each is initialised first because
// VariantChangeType needs a valid destination. On failure all are cleared again; on success that
// is left to the caller.
HRESULT LumoReadEventArgs(const LumoEvent& event, DISPPARAMS* params, VARIANT* out, UINT* argErr) noexcept
{
    for (std::size_t i = 0; i < event.params.size(); ++i)
        VariantInit(&out[i]);
    const HRESULT hr = ReadArgs(event.params, params, out, argErr);
    if (Failed(hr)) {
        for (std::size_t i = 0; i < event.params.size(); ++i)
            VariantClear(&out[i]);
    }
    return hr;
}

}  // namespace quor::com
