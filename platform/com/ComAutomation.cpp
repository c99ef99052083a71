/*
 * Provides length-prefixed strings, one-dimensional typed arrays and tagged variants, with
 * copying, clearing and numeric conversion. The three depend on each other: clearing a variant
 * frees the string, array or interface reference it owns, and destroying an array does the same
 * for its elements, which may be variants again. Replacing a string or variant builds the new
 * value first and releases the old one last, so a failure leaves the target as it was. Conversion
 * runs from VariantChangeType through VariantCopyInd and ConvertValue, with Num as the common
 * number form. Two atomic counters track live strings and arrays.
 */
#include "platform/com/ComAutomation.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace quor::com {

namespace {

std::atomic<std::int64_t> g_liveStrings{0};
std::atomic<std::int64_t> g_liveArrays{0};

// The prefix is a 32-bit byte count; a few bytes stay free for the
// terminator so the whole block size cannot wrap either.
constexpr std::uint64_t kMaxStringBytes = 0xFFFFFFF0u;

// Returns a pointer 4 bytes into the block, just past the byte count: three 16-bit units (6 bytes)
// take 4 + 6 + 3 = 13 bytes. A null src gives zero-filled text of the requested size, not a null
// string; null comes back only for an oversize request or a failed malloc.
BSTR AllocBytes(const void* src, std::uint64_t bytes)
{
    if (bytes > kMaxStringBytes)
        return nullptr;
    // Prefix, the text, and a 16-bit terminator that is whole even after an
    // odd byte count.
    const std::size_t total = static_cast<std::size_t>(4 + bytes + 3);
    auto* block = static_cast<unsigned char*>(std::malloc(total));
    if (block == nullptr)
        return nullptr;
    const auto prefix = static_cast<std::uint32_t>(bytes);
    std::memcpy(block, &prefix, 4);
    if (src != nullptr)
        std::memcpy(block + 4, src, static_cast<std::size_t>(bytes));
    else
        std::memset(block + 4, 0, static_cast<std::size_t>(bytes));
    std::memset(block + 4 + bytes, 0, 3);
    g_liveStrings.fetch_add(1, std::memory_order_relaxed);
    return reinterpret_cast<BSTR>(block + 4);
}

std::size_t TextLength(const OLECHAR* text)
{
    std::size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

// --- SAFEARRAY blocks: the element type sits in front of the descriptor.
struct ArrayBlock {
    // Kept outside the descriptor, so that the functions here can tell from the SAFEARRAY pointer
    // alone how to copy and free elements.
    VARTYPE vt;
    SAFEARRAY desc;
};

ArrayBlock* BlockOf(SAFEARRAY* a)
{
    // Uses offsetof and not sizeof(VARTYPE), because padding may lie between vt and desc. Valid
    // only for a descriptor made by SafeArrayCreateVector; another would have no tag in front of
    // it.
    return reinterpret_cast<ArrayBlock*>(reinterpret_cast<char*>(a) - offsetof(ArrayBlock, desc));
}

// Bytes per element; 0 marks a type that cannot be an array element, which SafeArrayCreateVector
// and ValidTag rely on. VT_ERROR has a size because VariantCopyInd copies a by-reference VT_ERROR
// with it, though both of those refuse it as an element type.
ULONG ElementSize(VARTYPE vt)
{
    switch (vt) {
    case VT_I1:
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
        return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
        return 8;
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
        return sizeof(void*);
    case VT_VARIANT:
        return sizeof(VARIANT);
    default:
        return 0;
    }
}

std::uint16_t FeaturesOf(VARTYPE vt)
{
    switch (vt) {
    case VT_BSTR:
        return FADF_BSTR | FADF_HAVEVARTYPE;
    case VT_VARIANT:
        return FADF_VARIANT | FADF_HAVEVARTYPE;
    case VT_UNKNOWN:
        return FADF_UNKNOWN | FADF_HAVEVARTYPE;
    case VT_DISPATCH:
        return FADF_DISPATCH | FADF_HAVEVARTYPE;
    default:
        return FADF_HAVEVARTYPE;
    }
}

void* ElementAt(SAFEARRAY* a, ULONG i)
{
    return static_cast<char*>(a->pvData) + static_cast<std::size_t>(i) * a->cbElements;
}

// Releases what the elements own and zeroes them.
void ClearElements(SAFEARRAY* a, VARTYPE vt)
{
    const ULONG n = a->rgsabound[0].cElements;
    for (ULONG i = 0; i < n; ++i) {
        void* e = ElementAt(a, i);
        switch (vt) {
        case VT_BSTR: {
            BSTR* s = static_cast<BSTR*>(e);
            SysFreeString(*s);
            *s = nullptr;
            break;
        }
        case VT_VARIANT:
            VariantClear(static_cast<VARIANT*>(e));
            break;
        case VT_UNKNOWN:
        case VT_DISPATCH: {
            IUnknown** p = static_cast<IUnknown**>(e);
            if (*p != nullptr)
                (*p)->Release();
            *p = nullptr;
            break;
        }
        default:
            break;
        }
    }
}

bool IndexOf(SAFEARRAY* a, const LONG* index, ULONG& out)
{
    if (index == nullptr)
        return false;
    // Taken in 64 bits so the difference cannot overflow. With lower bound 5 and 3 elements, index
    // 7 gives 2, while 4 gives -1 and 8 gives 3, both refused.
    const std::int64_t i = static_cast<std::int64_t>(*index) - a->rgsabound[0].lLbound;
    if (i < 0 || i >= static_cast<std::int64_t>(a->rgsabound[0].cElements))
        return false;
    out = static_cast<ULONG>(i);
    return true;
}

// Types a variant may hold directly. VT_VARIANT is absent: a variant nests in another only by
// reference or as an array element.
bool KnownScalar(VARTYPE vt)
{
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
        return true;
    default:
        return false;
    }
}

// A tag this runtime can hold: a scalar, an array of an element type, or a
// reference to either (or to a VARIANT).
bool ValidTag(VARTYPE vt)
{
    const VARTYPE base = vt & VT_TYPEMASK;
    if ((vt & ~(VT_TYPEMASK | VT_ARRAY | VT_BYREF)) != 0)
        return false;
    if (vt & VT_ARRAY)
        return ElementSize(base) != 0 && base != VT_ERROR;
    // VT_EMPTY and VT_NULL carry no data that a reference could point at.
    if (vt & VT_BYREF)
        return base == VT_VARIANT || (KnownScalar(base) && base != VT_EMPTY && base != VT_NULL);
    return KnownScalar(base);
}

}  // namespace

// --- BSTR

BSTR SysAllocString(const OLECHAR* text)
{
    // Null in, null out; SysAllocStringLen instead makes a zero-filled string from a null text.
    if (text == nullptr)
        return nullptr;
    return AllocBytes(text, static_cast<std::uint64_t>(TextLength(text)) * 2);
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length)
{
    // Widened first: a length of 0x80000000 becomes 0x100000000 bytes, which AllocBytes refuses,
    // where a 32-bit product would wrap to 0.
    return AllocBytes(text, static_cast<std::uint64_t>(length) * 2);
}

BSTR SysAllocStringByteLen(const char* bytes, UINT length)
{
    return AllocBytes(bytes, length);
}

// Returns 1 on success and 0 on failure, when *target keeps its old string. A null text frees the
// old string, stores null and counts as success.
std::int32_t SysReAllocString(BSTR* target, const OLECHAR* text)
{
    if (target == nullptr)
        return 0;
    // text may point into *target, so the copy is made before the free.
    BSTR fresh = text == nullptr ? nullptr : SysAllocString(text);
    if (text != nullptr && fresh == nullptr)
        return 0;
    SysFreeString(*target);
    *target = fresh;
    return 1;
}

std::int32_t SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length)
{
    if (target == nullptr)
        return 0;
    // Allocated before the free, since text may lie inside *target. Unlike in SysReAllocString, a
    // null text gives a zero-filled string.
    BSTR fresh = SysAllocStringLen(text, length);
    if (fresh == nullptr)
        return 0;
    SysFreeString(*target);
    *target = fresh;
    return 1;
}

void SysFreeString(BSTR text)
{
    if (text == nullptr)
        return;
    g_liveStrings.fetch_sub(1, std::memory_order_relaxed);
    std::free(reinterpret_cast<unsigned char*>(text) - 4);
}

UINT SysStringByteLen(BSTR text)
{
    if (text == nullptr)
        return 0;
    std::uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<unsigned char*>(text) - 4, 4);
    return bytes;
}

UINT SysStringLen(BSTR text)
{
    // Whole 16-bit units; a string made from 5 bytes has length 2.
    return SysStringByteLen(text) / 2;
}

// --- SAFEARRAY

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count)
{
    // The new array is unlocked and its elements are zeroed, which makes them null pointers or
    // VT_EMPTY variants, so it can be destroyed even when half filled. Null means an unsupported
    // type, too large a count or no memory.
    const ULONG size = ElementSize(vt);
    if (size == 0 || vt == VT_ERROR)
        return nullptr;
    if (count > std::numeric_limits<std::size_t>::max() / size / 2)
        return nullptr;
    auto* block = static_cast<ArrayBlock*>(std::calloc(1, sizeof(ArrayBlock)));
    if (block == nullptr)
        return nullptr;
    // Never a null data pointer, not even for zero elements: callers that
    // check the pointer after AccessData would take an empty array for a failure.
    void* data = std::calloc(count == 0 ? 1 : count, size);
    if (data == nullptr) {
        std::free(block);
        return nullptr;
    }
    block->vt = vt;
    SAFEARRAY* a = &block->desc;
    a->cDims = 1;
    a->fFeatures = FeaturesOf(vt);
    a->cbElements = size;
    a->cLocks = 0;
    a->pvData = data;
    a->rgsabound[0].cElements = count;
    a->rgsabound[0].lLbound = lowerBound;
    g_liveArrays.fetch_add(1, std::memory_order_relaxed);
    return a;
}

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds)
{
    if (dims != 1 || bounds == nullptr)
        return nullptr;
    return SafeArrayCreateVector(vt, bounds[0].lLbound, bounds[0].cElements);
}

HRESULT SafeArrayDestroy(SAFEARRAY* a)
{
    if (a == nullptr)
        return S_OK;
    // Checked before anything is freed, so a locked array stays whole and the caller can unlock it
    // and try again.
    if (a->cLocks != 0)
        return DISP_E_ARRAYISLOCKED;
    ArrayBlock* block = BlockOf(a);
    ClearElements(a, block->vt);
    std::free(a->pvData);
    std::free(block);
    g_liveArrays.fetch_sub(1, std::memory_order_relaxed);
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* a)
{
    if (a == nullptr)
        return E_INVALIDARG;
    if (a->cLocks == 0xFFFF)
        return E_UNEXPECTED;
    ++a->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* a)
{
    if (a == nullptr)
        return E_INVALIDARG;
    if (a->cLocks == 0)
        return E_UNEXPECTED;
    --a->cLocks;
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* a, void** data)
{
    if (a == nullptr || data == nullptr)
        return E_INVALIDARG;
    // The lock taken here lasts until SafeArrayUnaccessData; while it is held SafeArrayDestroy
    // refuses, so the data pointer stays valid.
    const HRESULT hr = SafeArrayLock(a);
    if (Failed(hr))
        return hr;
    *data = a->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* a)
{
    return SafeArrayUnlock(a);
}

UINT SafeArrayGetDim(SAFEARRAY* a)
{
    return a == nullptr ? 0 : a->cDims;
}

UINT SafeArrayGetElemsize(SAFEARRAY* a)
{
    return a == nullptr ? 0 : a->cbElements;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* a, VARTYPE* vt)
{
    if (a == nullptr || vt == nullptr)
        return E_INVALIDARG;
    *vt = BlockOf(a)->vt;
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* a, UINT dim, LONG* bound)
{
    if (a == nullptr || bound == nullptr)
        return E_INVALIDARG;
    if (dim != 1)
        return DISP_E_BADINDEX;
    *bound = a->rgsabound[0].lLbound;
    return S_OK;
}

// Gives the last valid index, not the count: lower bound 1 with 3 elements gives 3. An empty array
// with lower bound 0 gives -1, so a loop from lower to upper bound runs zero times.
HRESULT SafeArrayGetUBound(SAFEARRAY* a, UINT dim, LONG* bound)
{
    if (a == nullptr || bound == nullptr)
        return E_INVALIDARG;
    if (dim != 1)
        return DISP_E_BADINDEX;
    *bound = static_cast<LONG>(static_cast<std::int64_t>(a->rgsabound[0].lLbound) +
                               static_cast<std::int64_t>(a->rgsabound[0].cElements) - 1);
    return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* a, const LONG* index, const void* value)
{
    if (a == nullptr)
        return E_INVALIDARG;
    // Strings and interfaces are passed as themselves, so null is a value
    // (the empty string, no object); every other type is passed by address.
    const VARTYPE vt = BlockOf(a)->vt;
    if (value == nullptr && vt != VT_BSTR && vt != VT_UNKNOWN && vt != VT_DISPATCH)
        return E_INVALIDARG;
    ULONG i;
    if (!IndexOf(a, index, i))
        return DISP_E_BADINDEX;
    void* e = ElementAt(a, i);
    switch (vt) {
    case VT_BSTR: {
        BSTR src = const_cast<BSTR>(static_cast<const OLECHAR*>(value));
        BSTR copy = nullptr;
        if (src != nullptr) {
            // Copied by stored length, so zeros inside the text survive, and before the old string
            // is freed, because value may be that very string.
            copy = SysAllocStringLen(src, SysStringLen(src));
            if (copy == nullptr)
                return E_OUTOFMEMORY;
        }
        BSTR* slot = static_cast<BSTR*>(e);
        SysFreeString(*slot);
        *slot = copy;
        return S_OK;
    }
    case VT_VARIANT:
        return VariantCopy(static_cast<VARIANT*>(e), static_cast<const VARIANT*>(value));
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        auto* p = const_cast<IUnknown*>(static_cast<const IUnknown*>(value));
        // AddRef comes before Release: if the slot already holds this object, releasing first
        // could destroy it.
        if (p != nullptr)
            p->AddRef();
        IUnknown** slot = static_cast<IUnknown**>(e);
        if (*slot != nullptr)
            (*slot)->Release();
        *slot = p;
        return S_OK;
    }
    default:
        std::memcpy(e, value, a->cbElements);
        return S_OK;
    }
}

// Gives the caller a value of its own: a string to free, a variant to clear or a reference to
// release. What value held before is overwritten without being released, so it must not own
// anything.
HRESULT SafeArrayGetElement(SAFEARRAY* a, const LONG* index, void* value)
{
    if (a == nullptr || value == nullptr)
        return E_INVALIDARG;
    ULONG i;
    if (!IndexOf(a, index, i))
        return DISP_E_BADINDEX;
    void* e = ElementAt(a, i);
    switch (BlockOf(a)->vt) {
    case VT_BSTR: {
        BSTR src = *static_cast<BSTR*>(e);
        BSTR copy = nullptr;
        if (src != nullptr) {
            copy = SysAllocStringLen(src, SysStringLen(src));
            if (copy == nullptr)
                return E_OUTOFMEMORY;
        }
        *static_cast<BSTR*>(value) = copy;
        return S_OK;
    }
    case VT_VARIANT: {
        auto* out = static_cast<VARIANT*>(value);
        VariantInit(out);
        return VariantCopy(out, static_cast<VARIANT*>(e));
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        IUnknown* p = *static_cast<IUnknown**>(e);
        if (p != nullptr)
            p->AddRef();
        *static_cast<IUnknown**>(value) = p;
        return S_OK;
    }
    default:
        std::memcpy(value, e, a->cbElements);
        return S_OK;
    }
}

// Makes a deep copy with the same type and bounds: strings and variants are duplicated, interfaces
// get one more reference. A null array copies to null with S_OK, which lets VariantCopy handle a
// VT_ARRAY variant whose parray is null.
HRESULT SafeArrayCopy(SAFEARRAY* a, SAFEARRAY** out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = nullptr;
    if (a == nullptr)
        return S_OK;
    const VARTYPE vt = BlockOf(a)->vt;
    SAFEARRAY* copy = SafeArrayCreateVector(vt, a->rgsabound[0].lLbound, a->rgsabound[0].cElements);
    if (copy == nullptr)
        return E_OUTOFMEMORY;
    const ULONG n = a->rgsabound[0].cElements;
    for (ULONG i = 0; i < n; ++i) {
        void* src = ElementAt(a, i);
        void* dst = ElementAt(copy, i);
        switch (vt) {
        case VT_BSTR: {
            BSTR s = *static_cast<BSTR*>(src);
            if (s != nullptr) {
                BSTR c = SysAllocStringLen(s, SysStringLen(s));
                if (c == nullptr) {
                    SafeArrayDestroy(copy);
                    return E_OUTOFMEMORY;
                }
                *static_cast<BSTR*>(dst) = c;
            }
            break;
        }
        case VT_VARIANT: {
            const HRESULT hr = VariantCopy(static_cast<VARIANT*>(dst), static_cast<VARIANT*>(src));
            if (Failed(hr)) {
                SafeArrayDestroy(copy);
                return hr;
            }
            break;
        }
        case VT_UNKNOWN:
        case VT_DISPATCH: {
            IUnknown* p = *static_cast<IUnknown**>(src);
            if (p != nullptr)
                p->AddRef();
            *static_cast<IUnknown**>(dst) = p;
            break;
        }
        default:
            std::memcpy(dst, src, a->cbElements);
            break;
        }
    }
    *out = copy;
    return S_OK;
}

// --- VARIANT

void VariantInit(VARIANT* v)
{
    if (v == nullptr)
        return;
    // Overwrites without freeing, so this is for storage that owns nothing yet; VariantClear is
    // for the rest.
    std::memset(v, 0, sizeof(VARIANT));
    v->vt = VT_EMPTY;
}

// Frees what v owns and leaves it VT_EMPTY. With an unknown tag or a locked array it fails and
// leaves v unchanged, so callers check the result before overwriting v.
HRESULT VariantClear(VARIANT* v)
{
    if (v == nullptr)
        return E_INVALIDARG;
    if (!ValidTag(v->vt))
        return DISP_E_BADVARTYPE;
    // A by-reference variant borrows its data, so there is nothing to free.
    if (!(v->vt & VT_BYREF)) {
        if (v->vt & VT_ARRAY) {
            const HRESULT hr = SafeArrayDestroy(v->parray);
            if (Failed(hr))
                return hr;
        } else if (v->vt == VT_BSTR) {
            SysFreeString(v->bstrVal);
        } else if ((v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) && v->punkVal != nullptr) {
            v->punkVal->Release();
        }
    }
    std::memset(v, 0, sizeof(VARIANT));
    v->vt = VT_EMPTY;
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src)
{
    if (dest == nullptr || src == nullptr)
        return E_INVALIDARG;
    if (dest == src)
        return S_OK;
    if (!ValidTag(src->vt))
        return DISP_E_BADVARTYPE;
    // Starts as a bitwise copy, in which each owned part is then replaced by a duplicate. dest is
    // untouched until tmp is complete, so src may even lie inside an array that dest owns.
    VARIANT tmp = *src;
    if (!(src->vt & VT_BYREF)) {
        if (src->vt & VT_ARRAY) {
            const HRESULT hr = SafeArrayCopy(src->parray, &tmp.parray);
            if (Failed(hr))
                return hr;
        } else if (src->vt == VT_BSTR && src->bstrVal != nullptr) {
            tmp.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
            if (tmp.bstrVal == nullptr)
                return E_OUTOFMEMORY;
        } else if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal != nullptr) {
            src->punkVal->AddRef();
        }
    }
    // dest must already hold a valid tag. If it holds a locked array the clear fails, tmp is given
    // back and dest keeps its value.
    const HRESULT hr = VariantClear(dest);
    if (Failed(hr)) {
        VariantClear(&tmp);
        return hr;
    }
    *dest = tmp;
    return S_OK;
}

HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src)
{
    if (dest == nullptr || src == nullptr)
        return E_INVALIDARG;
    if (!(src->vt & VT_BYREF))
        return VariantCopy(dest, src);
    if (!ValidTag(src->vt) || src->byref == nullptr)
        return E_INVALIDARG;
    VARIANT value;
    VariantInit(&value);
    const VARTYPE base = src->vt & ~VT_BYREF;
    if (base == VT_VARIANT) {
        // A reference to a reference is not a value.
        if (src->pvarVal->vt & VT_BYREF)
            return E_INVALIDARG;
        value = *src->pvarVal;
    } else {
        value.vt = base;
        if (base & VT_ARRAY)
            value.parray = *src->pparray;
        else
            std::memcpy(&value.llVal, src->byref, ElementSize(base & VT_TYPEMASK));
    }
    // value borrows what src points at; VariantCopy makes dest own a copy.
    VARIANT result;
    VariantInit(&result);
    // Goes to result and not to dest, because src may be dest itself or point into what dest owns.
    const HRESULT hr = VariantCopy(&result, &value);
    if (Failed(hr))
        return hr;
    const HRESULT cleared = VariantClear(dest);
    if (Failed(cleared)) {
        VariantClear(&result);
        return cleared;
    }
    *dest = result;
    return S_OK;
}

namespace {

enum class NumKind { Signed, Unsigned, Real };

// A number read from a variant; kind says which of s, u and d counts, and the other two stay 0.
// The unsigned form is used only for VT_UI8, whose values can exceed the signed 64-bit range.
struct Num {
    NumKind kind;
    std::int64_t s;
    std::uint64_t u;
    double d;
};

bool ReadNumber(const VARIANT& v, Num& n)
{
    n = {NumKind::Signed, 0, 0, 0.0};
    switch (v.vt) {
    case VT_EMPTY: n.s = 0; return true;
    case VT_I1: n.s = v.cVal; return true;
    case VT_UI1: n.s = v.bVal; return true;
    case VT_I2: n.s = v.iVal; return true;
    case VT_UI2: n.s = v.uiVal; return true;
    case VT_I4: n.s = v.lVal; return true;
    case VT_INT: n.s = v.intVal; return true;
    case VT_UI4: n.s = v.ulVal; return true;
    case VT_UINT: n.s = v.uintVal; return true;
    case VT_I8: n.s = v.llVal; return true;
    // True reads as -1 whatever non-zero value is stored, so it converts to -1 in a VT_I4.
    case VT_BOOL: n.s = v.boolVal != 0 ? -1 : 0; return true;
    case VT_UI8: n.kind = NumKind::Unsigned; n.u = v.ullVal; return true;
    case VT_R4: n.kind = NumKind::Real; n.d = v.fltVal; return true;
    case VT_R8: n.kind = NumKind::Real; n.d = v.dblVal; return true;
    default: return false;
    }
}

// The value as a signed or unsigned integer within [lo, hi]; reals are
// rounded half to even first.
template <class T>
bool IntegerIn(const Num& n, T& out)
{
    using L = std::numeric_limits<T>;
    switch (n.kind) {
    case NumKind::Signed:
        if constexpr (L::is_signed) {
            // Both limits of a signed T fit in 64 signed bits, so the comparison is made at that
            // width: 300 into a signed 8-bit T fails against 127.
            if (n.s < static_cast<std::int64_t>(L::min()) || n.s > static_cast<std::int64_t>(L::max()))
                return false;
        } else {
            // Tested for negative before the cast, which would turn -1 into 2^64 - 1 and let it
            // pass for a 64-bit T.
            if (n.s < 0 || static_cast<std::uint64_t>(n.s) > static_cast<std::uint64_t>(L::max()))
                return false;
        }
        out = static_cast<T>(n.s);
        return true;
    case NumKind::Unsigned:
        if (n.u > static_cast<std::uint64_t>(L::max()))
            return false;
        out = static_cast<T>(n.u);
        return true;
    case NumKind::Real: {
        // NaN and infinity have no integer value, and casting them would be undefined behaviour.
        if (!std::isfinite(n.d))
            return false;
        // The range is checked after rounding: for a signed 8-bit T, 127.4 becomes 127 and passes,
        // while 127.5 becomes 128 and fails. Under the default rounding mode 2.5 goes to 2 and 3.5
        // to 4.
        const double r = std::nearbyint(n.d);
        // 2^63 and 2^64 are exact doubles; a rounded value must lie below them.
        if constexpr (L::is_signed) {
            if (r < static_cast<double>(L::min()) || r >= -static_cast<double>(L::min()))
                return false;
        } else {
            if (r < 0 || r >= static_cast<double>(L::max()) + 1.0)
                return false;
        }
        out = static_cast<T>(r);
        return true;
    }
    }
    return false;
}

double RealOf(const Num& n)
{
    switch (n.kind) {
    case NumKind::Signed: return static_cast<double>(n.s);
    case NumKind::Unsigned: return static_cast<double>(n.u);
    case NumKind::Real: return n.d;
    }
    return 0.0;
}

// Converts a value that VariantCopyInd has already dereferenced. out owns its result on success
// and is VT_EMPTY on failure, as the new tag is set last.
HRESULT ConvertValue(const VARIANT& src, VARTYPE vt, VARIANT& out)
{
    VariantInit(&out);
    // The same type, or VT_VARIANT as the target, means a plain copy; this is the only way an
    // array, an interface or VT_NULL gets through.
    if (src.vt == vt || vt == VT_VARIANT)
        return VariantCopy(&out, &src);
    if ((vt & VT_ARRAY) || (src.vt & VT_ARRAY))
        return DISP_E_TYPEMISMATCH;
    if (vt == VT_BSTR) {
        // Only an empty value becomes a (null, so empty) string.
        if (src.vt != VT_EMPTY)
            return DISP_E_TYPEMISMATCH;
        out.vt = VT_BSTR;
        out.bstrVal = nullptr;
        return S_OK;
    }
    if (vt == VT_UNKNOWN || vt == VT_DISPATCH || vt == VT_EMPTY || vt == VT_NULL || vt == VT_ERROR)
        return DISP_E_TYPEMISMATCH;
    Num n;
    if (!ReadNumber(src, n))
        return DISP_E_TYPEMISMATCH;
    bool ok = true;
    switch (vt) {
    case VT_I1: ok = IntegerIn(n, out.cVal); break;
    case VT_UI1: ok = IntegerIn(n, out.bVal); break;
    case VT_I2: ok = IntegerIn(n, out.iVal); break;
    case VT_UI2: ok = IntegerIn(n, out.uiVal); break;
    case VT_I4: ok = IntegerIn(n, out.lVal); break;
    case VT_INT: ok = IntegerIn(n, out.intVal); break;
    case VT_UI4: ok = IntegerIn(n, out.ulVal); break;
    case VT_UINT: ok = IntegerIn(n, out.uintVal); break;
    case VT_I8: ok = IntegerIn(n, out.llVal); break;
    case VT_UI8: ok = IntegerIn(n, out.ullVal); break;
    case VT_R8: out.dblVal = RealOf(n); break;
    case VT_R4: {
        const double d = RealOf(n);
        // Infinity and NaN pass, as float has both; a finite value past the float range, such as
        // 1e39, is an overflow.
        ok = !std::isfinite(d) || std::fabs(d) <= std::numeric_limits<float>::max();
        out.fltVal = static_cast<float>(d);
        break;
    }
    case VT_BOOL:
        // Any non-zero number is true, 0.25 as well, because nothing is rounded first.
        out.boolVal = (n.kind == NumKind::Real ? n.d != 0.0
                       : n.kind == NumKind::Unsigned ? n.u != 0 : n.s != 0)
                          ? VARIANT_TRUE
                          : VARIANT_FALSE;
        break;
    default:
        return DISP_E_BADVARTYPE;
    }
    if (!ok) {
        VariantInit(&out);
        return DISP_E_OVERFLOW;
    }
    out.vt = vt;
    return S_OK;
}

}  // namespace

// src may be by-reference, vt may not. The unnamed third argument has no effect. The value passes
// through two temporaries, the dereferenced copy and the converted result, and dest is replaced
// only when both steps have succeeded.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, std::uint16_t, VARTYPE vt)
{
    if (dest == nullptr || src == nullptr)
        return E_INVALIDARG;
    // VT_VARIANT needs its own exception, since ValidTag refuses it without VT_ARRAY or VT_BYREF;
    // as a target it keeps the type found in src.
    if (!ValidTag(src->vt) || (vt & VT_BYREF) || (vt != VT_VARIANT && !ValidTag(vt)))
        return DISP_E_BADVARTYPE;
    VARIANT value;
    VariantInit(&value);
    HRESULT hr = VariantCopyInd(&value, src);
    if (Failed(hr))
        return hr;
    VARIANT converted;
    hr = ConvertValue(value, vt, converted);
    VariantClear(&value);
    if (Failed(hr))
        return hr;
    // dest may be src: it is cleared only now that nothing reads src any more.
    hr = VariantClear(dest);
    if (Failed(hr)) {
        VariantClear(&converted);
        return hr;
    }
    *dest = converted;
    return S_OK;
}

AutomationAllocations LiveAutomationAllocations()
{
    // Two separate relaxed loads: while other threads allocate or free, the pair need not match
    // any single moment.
    return {g_liveStrings.load(std::memory_order_relaxed), g_liveArrays.load(std::memory_order_relaxed)};
}

}  // namespace quor::com
