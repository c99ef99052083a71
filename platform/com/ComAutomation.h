#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/com/ComBase.h"

// Automation values: BSTR, VARIANT and one-dimensional SAFEARRAY.
//
// These live in the one shared runtime library, so that every module of a
// process allocates and frees them with the same allocator: a BSTR made by
// the component is freed by the host and the other way round.
namespace quor::com {

// --- BSTR
// A BSTR points at UTF-16 text that follows a 4-byte prefix holding its
// length in bytes and is followed by a 16-bit terminator. Embedded NULs are
// part of the text (the length says where it ends). A null BSTR is a valid
// empty string everywhere.

// Copies up to the first NUL; null in, null out.
BSTR SysAllocString(const OLECHAR* text);
// Copies exactly length characters (NULs included); with a null text the
// characters are zeroed. Null when out of memory or too long for the prefix.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
// Copies length bytes (an odd count keeps its odd byte and the prefix says so).
BSTR SysAllocStringByteLen(const char* bytes, UINT length);
// Replace *target with a fresh copy; the old string is freed only on success.
// Returns 1 on success and 0 on failure (the old string stays).
std::int32_t SysReAllocString(BSTR* target, const OLECHAR* text);
std::int32_t SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
// Characters (bytes / 2, rounded down); 0 for null.
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);

// --- SAFEARRAY
struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};

struct SAFEARRAY {
    std::uint16_t cDims;
    std::uint16_t fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    void* pvData;
    SAFEARRAYBOUND rgsabound[1];
};

inline constexpr std::uint16_t FADF_BSTR = 0x0100;
inline constexpr std::uint16_t FADF_UNKNOWN = 0x0200;
inline constexpr std::uint16_t FADF_DISPATCH = 0x0400;
inline constexpr std::uint16_t FADF_VARIANT = 0x0800;
inline constexpr std::uint16_t FADF_HAVEVARTYPE = 0x0080;

// Only one-dimensional arrays exist. Element types: VT_I1, VT_UI1, VT_I2,
// VT_UI2, VT_I4, VT_UI4, VT_INT, VT_UINT, VT_I8, VT_UI8, VT_R4, VT_R8,
// VT_BOOL, VT_BSTR, VT_VARIANT, VT_UNKNOWN, VT_DISPATCH. Zero elements is a
// valid array. Null on a bad type or no memory.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count);
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds);
// Frees the elements (strings, variants, interface references) and the
// array. A locked array is left alone (DISP_E_ARRAYISLOCKED); null is S_OK.
HRESULT SafeArrayDestroy(SAFEARRAY* array);
HRESULT SafeArrayLock(SAFEARRAY* array);
HRESULT SafeArrayUnlock(SAFEARRAY* array);       // E_UNEXPECTED when not locked
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
UINT SafeArrayGetDim(SAFEARRAY* array);
UINT SafeArrayGetElemsize(SAFEARRAY* array);
HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound);
// The upper bound of an empty array is its lower bound minus 1.
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound);
// Element access by index; strings, variants and interfaces are copied in
// and out (the caller owns what it gets). DISP_E_BADINDEX out of bounds.
HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* index, const void* value);
HRESULT SafeArrayGetElement(SAFEARRAY* array, const LONG* index, void* value);
// A deep copy, with copies of every string, variant and interface reference.
HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** out);

// --- VARIANT
void VariantInit(VARIANT* v);
// Frees what the variant owns (string, array, interface reference) and makes
// it VT_EMPTY. A by-reference variant owns nothing.
HRESULT VariantClear(VARIANT* v);
// Clears dest, then makes it a deep copy of src (by-reference stays by reference).
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// As VariantCopy, but a by-reference source gives a copy of what it points at.
HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src);
// Converts src (dereferenced when by reference) to type vt into dest, which
// may be src itself. Between the integer types, doubles and booleans;
// strings and arrays only to their own type. DISP_E_TYPEMISMATCH when the
// types do not convert, DISP_E_OVERFLOW when the value does not fit,
// DISP_E_BADVARTYPE for a tag this runtime does not know.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, std::uint16_t flags, VARTYPE vt);

// --- allocation counters
// Live BSTRs and SAFEARRAYs of this process; tests expect them back where
// they started once an exchange is over.
struct AutomationAllocations {
    std::int64_t strings;
    std::int64_t arrays;
};
AutomationAllocations LiveAutomationAllocations();

}  // namespace quor::com
