/*
 * Generates the body of each Fire_ method from the event table. A method wraps its arguments in a
 * VARIANT array on the stack and passes it with the DISPID to the connection point, which calls
 * the sinks.
 */
#include "com/CProxy_IServerLibLumoEvents.h"

namespace quor::com {

namespace {

// The argument as a VARIANT that borrows it.
void Borrow(VARIANT& v, BSTR s)
{
    // Ownership stays with the caller, so these VARIANTs must not be passed to VariantClear, which
    // would free the string.
    v.vt = VT_BSTR;
    v.bstrVal = s;
}
void Borrow(VARIANT& v, LONG n)
{
    v.vt = VT_I4;
    v.lVal = n;
}
void Borrow(VARIANT& v, ULONGLONG n)
{
    v.vt = VT_UI8;
    v.ullVal = n;
}
void Borrow(VARIANT& v, SAFEARRAY* a)
{
    // A list that could not be made travels as a null array of strings.
    v.vt = VT_ARRAY | VT_BSTR;
    v.parray = a;
}

}  // namespace

// Counting k down fills the array from its end, the order IDispatch::Invoke expects: of three
// arguments the first lands in args[2].
#define QUOR_LUMO_FIRE_ARG(type, name, form) Borrow(args[--k], name);
// Overload resolution on the parameter's type picks the VARIANT tag. An event needs at least one
// argument, as args cannot have zero length.
#define QUOR_LUMO_FIRE_DEFINE(dispid, name, ...)                                                     \
    HRESULT CProxy_IServerLibLumoEvents::Fire_##name(                                               \
        QUOR_PP_MAP(QUOR_LUMO_PARAM_DECL, QUOR_PP_COMMA, __VA_ARGS__)) noexcept                     \
    {                                                                                               \
        constexpr UINT n = QUOR_PP_COUNT(__VA_ARGS__);                                              \
        VARIANT args[n];                                                                            \
        for (VARIANT& a : args)                                                                     \
            VariantInit(&a);                                                                        \
        UINT k = n;                                                                                 \
        QUOR_PP_MAP(QUOR_LUMO_FIRE_ARG, QUOR_PP_NOTHING, __VA_ARGS__)                               \
        return m_point.FireDispatch(dispid, args, n);                                               \
    }
QUOR_LUMO_EVENTS(QUOR_LUMO_FIRE_DEFINE)

}  // namespace quor::com
