#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "com/QuorLumoPP.h"
#include "com/ServerLibLumoTable.h"
#include "platform/com/ComAutomation.h"
#include "platform/com/ComBase.h"

// The component's dual interface, expanded from the table, and the table's
// description for Invoke, GetIDsOfNames, event firing and binding.
namespace quor::com {

// C++ types of the table's type names: as in parameters, and as results.
#define QUOR_LUMO_IN_Bstr BSTR
#define QUOR_LUMO_IN_Long LONG
#define QUOR_LUMO_IN_UI8 ULONGLONG
#define QUOR_LUMO_IN_Double double
#define QUOR_LUMO_IN_Bool VARIANT_BOOL
#define QUOR_LUMO_IN_StrArray SAFEARRAY*
#define QUOR_LUMO_OUT_Bstr BSTR*
#define QUOR_LUMO_OUT_Long LONG*
#define QUOR_LUMO_OUT_UI8 ULONGLONG*
#define QUOR_LUMO_OUT_Bool VARIANT_BOOL*

#define QUOR_LUMO_PARAM_DECL(type, name, form) QUOR_LUMO_IN_##type name
// For bodies that may leave a parameter unread (empty default handlers).
#define QUOR_LUMO_PARAM_DECL_UNREAD(type, name, form) [[maybe_unused]] QUOR_LUMO_IN_##type name
// The result parameter, with the comma before it when there are others.
#define QUOR_LUMO_RESULT_None(rname, ...)
#define QUOR_LUMO_RESULT_Bstr(rname, ...) __VA_OPT__(, ) QUOR_LUMO_OUT_Bstr rname
#define QUOR_LUMO_RESULT_Long(rname, ...) __VA_OPT__(, ) QUOR_LUMO_OUT_Long rname
#define QUOR_LUMO_RESULT_UI8(rname, ...) __VA_OPT__(, ) QUOR_LUMO_OUT_UI8 rname
#define QUOR_LUMO_RESULT_Bool(rname, ...) __VA_OPT__(, ) QUOR_LUMO_OUT_Bool rname

// The signature of a method: (in parameters..., result*).
#define QUOR_LUMO_SIGNATURE(result, rname, ...) \
    QUOR_PP_MAP(QUOR_LUMO_PARAM_DECL, QUOR_PP_COMMA, __VA_ARGS__) QUOR_LUMO_RESULT_##result(rname, __VA_ARGS__)

// The dual interface: the seven slots of IDispatch, then the 68 methods in
// table order. Every method returns S_OK; failure shows in its result.
struct IServerLibLumo : IDispatch {
#define QUOR_LUMO_DECLARE(dispid, name, result, rname, ...) \
    virtual HRESULT name(QUOR_LUMO_SIGNATURE(result, rname, __VA_ARGS__)) noexcept = 0;
    QUOR_LUMO_METHODS(QUOR_LUMO_DECLARE)
#undef QUOR_LUMO_DECLARE

protected:
    ~IServerLibLumo() = default;
};

// --- the table as data
enum class LumoType : std::uint8_t { None, Bstr, Long, UI8, Double, Bool, StrArray };
enum class LumoText : std::uint8_t { Plain, Ansi, Wide, Reencoded, List };

struct LumoParam {
    LumoType type;
    const char* name;
    LumoText text;
};

// Runs one method on an object with arguments already converted to the
// parameter types (args[i] is parameter i); stores the result in *result
// when it is not null, else frees it.
using LumoInvokeFn = HRESULT (*)(IServerLibLumo* self, VARIANT* args, VARIANT* result);

struct LumoMethod {
    DISPID dispid;
    const char* name;
    LumoType result;                            // None: no result parameter
    const char* resultName;
    std::span<const LumoParam> params;          // the in parameters
    LumoInvokeFn invoke;
};

struct LumoEvent {
    DISPID dispid;
    const char* name;
    std::span<const LumoParam> params;
};

// In table order.
std::span<const LumoMethod> LumoMethods();
std::span<const LumoEvent> LumoEvents();
const LumoMethod* FindLumoMethod(DISPID dispid);
const LumoEvent* FindLumoEvent(DISPID dispid);
// The VARIANT type of a parameter type.
VARTYPE LumoVarType(LumoType type);

// IDispatch::GetIDsOfNames over a table: names[0] is a member, the others
// its parameters (their DISPIDs are their positions, from 0). Names compare
// without regard to ASCII case. An unknown name gets DISPID_UNKNOWN and the
// call DISP_E_UNKNOWNNAME; the known ones are still filled in.
HRESULT LumoMethodIdsOfNames(REFIID iid, OLECHAR** names, UINT count, DISPID* ids) noexcept;
HRESULT LumoEventIdsOfNames(REFIID iid, OLECHAR** names, UINT count, DISPID* ids) noexcept;

// IDispatch::Invoke of IServerLibLumo on self. Checks, in this order: the
// interface id (DISP_E_UNKNOWNINTERFACE), the member (DISP_E_MEMBERNOTFOUND,
// also for a property put or a flag without DISPATCH_METHOD or
// DISPATCH_PROPERTYGET), the argument count (DISP_E_BADPARAMCOUNT), the
// named arguments (DISP_E_PARAMNOTFOUND for an unknown or repeated one),
// then each argument's type in parameter order (DISP_E_TYPEMISMATCH,
// DISP_E_OVERFLOW, DISP_E_PARAMNOTOPTIONAL for a missing one). A failing
// argument's index in rgvarg goes to *argErr. Arguments may come by
// reference and in any type that converts without loss of range.
HRESULT LumoInvoke(IServerLibLumo* self, DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) noexcept;

// Reads the arguments of an event call in parameter order into out (n of
// them, n = the event's parameter count), each converted to its type and
// owned by out. Same checks and codes as LumoInvoke.
HRESULT LumoReadEventArgs(const LumoEvent& event, DISPPARAMS* params, VARIANT* out, UINT* argErr) noexcept;

}  // namespace quor::com
