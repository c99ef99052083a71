/*
 * Checks the string, array and variant functions for layout, ownership, bounds and conversion
 * results. The three suites share one fixture, which counts live strings and arrays before a case
 * and compares the counts afterwards. A missing free therefore fails a case even when its own
 * checks pass. Strings are copied into and out of arrays, and variants own the string or array
 * they hold unless they are references, so the cases free what they get back and clear what they
 * fill.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "platform/com/ComAutomation.h"

using namespace quor::com;

namespace {

// Puts a BSTR copy of text (elements of a string array are BSTRs, never plain text).
HRESULT PutText(SAFEARRAY* a, const LONG* index, const char16_t* text)
{
    BSTR s = SysAllocString(text);
    const HRESULT hr = SafeArrayPutElement(a, index, s);
    // The array has made its own copy, so the temporary is freed whether or not the put succeeded.
    SysFreeString(s);
    return hr;
}

// Every case ends with as many live strings and arrays as it began with.
class AutomationFixture : public ::testing::Test {
protected:
    // Taken before the body runs, so allocations left by earlier cases do not count against this
    // one.
    void SetUp() override { m_start = LiveAutomationAllocations(); }
    void TearDown() override
    {
        const AutomationAllocations end = LiveAutomationAllocations();
        EXPECT_EQ(end.strings, m_start.strings);
        EXPECT_EQ(end.arrays, m_start.arrays);
    }
    AutomationAllocations m_start{};
};

using BstrTest = AutomationFixture;
using SafeArrayTest = AutomationFixture;
using VariantTest = AutomationFixture;

TEST_F(BstrTest, LayoutPrefixTerminatorAndEmbeddedNuls)
{
    const char16_t text[] = {u'a', 0, u'b', u'c'};
    BSTR s = SysAllocStringLen(text, 4);
    ASSERT_NE(s, nullptr);
    // The length sits in the four bytes before the first character, where the pointer itself does
    // not point. Four characters of two bytes give 8.
    std::uint32_t prefix;
    std::memcpy(&prefix, reinterpret_cast<char*>(s) - 4, 4);
    EXPECT_EQ(prefix, 8u);                       // bytes, not characters
    EXPECT_EQ(SysStringLen(s), 4u);
    EXPECT_EQ(SysStringByteLen(s), 8u);
    EXPECT_EQ(s[1], 0);                          // the embedded NUL is kept
    EXPECT_EQ(s[3], u'c');
    EXPECT_EQ(s[4], 0);                          // terminator after the length
    // A copy by SysAllocString stops at the NUL; one by length keeps it.
    BSTR cut = SysAllocString(s);
    EXPECT_EQ(SysStringLen(cut), 1u);
    BSTR whole = SysAllocStringLen(s, SysStringLen(s));
    // Compares 8 bytes, so the characters after the embedded NUL are covered too.
    EXPECT_EQ(std::memcmp(whole, s, 8), 0);
    SysFreeString(cut);
    SysFreeString(whole);
    SysFreeString(s);
}

TEST_F(BstrTest, NullIsEmptyEverywhere)
{
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);
    BSTR zeroed = SysAllocStringLen(nullptr, 3);  // characters zeroed, not a null string
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(SysStringLen(zeroed), 3u);
    EXPECT_EQ(zeroed[0] | zeroed[1] | zeroed[2] | zeroed[3], 0);
    SysFreeString(zeroed);
    // Empty text gives a real allocation of length 0, unlike a null source, and it has to be
    // freed.
    BSTR empty = SysAllocString(u"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    SysFreeString(empty);
}

// Byte lengths need not be even: 3 bytes count as 3 / 2 = 1 whole character, and a zero still
// follows the third byte. At the other end, 4294967295 characters would need 8589934590 bytes,
// more than a 32-bit prefix can express, so the allocation must return null rather than wrap to a
// small size.
TEST_F(BstrTest, OddByteLengthAndTooLong)
{
    BSTR b = SysAllocStringByteLen("abc", 3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringByteLen(b), 3u);
    EXPECT_EQ(SysStringLen(b), 1u);
    EXPECT_EQ(reinterpret_cast<const char*>(b)[3], 0);
    SysFreeString(b);
    // The 32-bit byte prefix cannot hold this many characters.
    EXPECT_EQ(SysAllocStringLen(nullptr, std::numeric_limits<UINT>::max()), nullptr);
}

TEST_F(BstrTest, ReAllocFromItsOwnText)
{
    BSTR s = SysAllocString(u"hello world");
    // Offset 6 is the w of "world". The new string has to be built before the old one is freed, or
    // the source would be gone.
    ASSERT_EQ(SysReAllocString(&s, s + 6), 1);   // the source lies inside the old string
    EXPECT_EQ(std::u16string(s, SysStringLen(s)), u"world");
    ASSERT_EQ(SysReAllocStringLen(&s, s, 2), 1);
    EXPECT_EQ(std::u16string(s, SysStringLen(s)), u"wo");
    // A null source counts as success: the old string is freed and the pointer becomes null. The
    // fixture's count would show it if the string were kept.
    ASSERT_EQ(SysReAllocString(&s, nullptr), 1);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(SysReAllocString(nullptr, u"x"), 0);
}

TEST_F(SafeArrayTest, ZeroElementsIsAValidArray)
{
    SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 0, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(SafeArrayGetDim(a), 1u);
    // Both start at 7 so that a call which wrote nothing would be noticed. The upper bound is
    // lower + count - 1, here 0 + 0 - 1 = -1.
    LONG lo = 7, hi = 7;
    EXPECT_EQ(SafeArrayGetLBound(a, 1, &lo), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(a, 1, &hi), S_OK);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, -1);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(a, &data), S_OK);
    EXPECT_NE(data, nullptr);                    // accessing an empty array succeeds
    EXPECT_EQ(SafeArrayUnaccessData(a), S_OK);
    // Even the lower bound is out of range when there are no elements.
    const LONG index = 0;
    BSTR out = nullptr;
    EXPECT_EQ(SafeArrayGetElement(a, &index, &out), DISP_E_BADINDEX);
    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(a, &copy), S_OK);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->rgsabound[0].cElements, 0u);
    EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
    EXPECT_EQ(SafeArrayDestroy(a), S_OK);
}

TEST_F(SafeArrayTest, LockedArrayIsNotDestroyed)
{
    SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 0, 1);
    ASSERT_NE(a, nullptr);
    const LONG i = 0;
    ASSERT_EQ(PutText(a, &i, u"kept"), S_OK);
    ASSERT_EQ(SafeArrayLock(a), S_OK);
    EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
    // The variant takes over the same array pointer, so from here there are two ways to destroy
    // it, and the lock must block both.
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_BSTR;
    v.parray = a;
    EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
    BSTR out = nullptr;
    ASSERT_EQ(SafeArrayGetElement(a, &i, &out), S_OK);   // still whole
    EXPECT_EQ(std::u16string(out, SysStringLen(out)), u"kept");
    SysFreeString(out);
    EXPECT_EQ(SafeArrayUnlock(a), S_OK);
    // The single lock is already released; a further unlock is an error and must not push the
    // count below zero.
    EXPECT_EQ(SafeArrayUnlock(a), E_UNEXPECTED);
    // This clear destroys the array through the variant, so the case must not call
    // SafeArrayDestroy on it as well.
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
}

TEST_F(SafeArrayTest, ElementsAreCopiedInAndOut)
{
    SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 5, 2);
    ASSERT_NE(a, nullptr);
    BSTR mine = SysAllocString(u"one");
    // Lower bound 5 with 2 elements makes 5 and 6 valid; 4 and 7 are the nearest indexes outside.
    const LONG first = 5, second = 6, below = 4, above = 7;
    ASSERT_EQ(SafeArrayPutElement(a, &first, mine), S_OK);
    mine[0] = u'X';                              // the array holds its own copy
    ASSERT_EQ(SafeArrayPutElement(a, &second, nullptr), S_OK);  // null string: empty
    EXPECT_EQ(SafeArrayPutElement(a, &below, mine), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayPutElement(a, &above, mine), DISP_E_BADINDEX);
    BSTR out = nullptr;
    ASSERT_EQ(SafeArrayGetElement(a, &first, &out), S_OK);
    EXPECT_EQ(std::u16string(out, SysStringLen(out)), u"one");
    // The element read back is a copy owned by the caller. It is freed before the variable is
    // reused, since the next read simply overwrites the pointer.
    SysFreeString(out);
    ASSERT_EQ(SafeArrayGetElement(a, &second, &out), S_OK);
    EXPECT_EQ(out, nullptr);
    // A copy is deep: changing the original afterwards leaves it alone.
    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(a, &copy), S_OK);
    // Replacing an element must also free the string it held, or the fixture would count one too
    // many.
    ASSERT_EQ(PutText(a, &first, u"two"), S_OK);
    ASSERT_EQ(SafeArrayGetElement(copy, &first, &out), S_OK);
    EXPECT_EQ(std::u16string(out, SysStringLen(out)), u"one");
    SysFreeString(out);
    SysFreeString(mine);
    EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
    EXPECT_EQ(SafeArrayDestroy(a), S_OK);
}

TEST_F(SafeArrayTest, TypesAndDimensions)
{
    EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 1), nullptr);
    EXPECT_EQ(SafeArrayCreateVector(VT_ERROR, 0, 1), nullptr);
    // Each bound is a count followed by a lower bound: one element starting at 0. The valid
    // creation below passes a dimension count of 1 and uses only the first entry.
    SAFEARRAYBOUND two[2] = {{1, 0}, {1, 0}};
    EXPECT_EQ(SafeArrayCreate(VT_I4, 2, two), nullptr);  // one dimension only
    SAFEARRAY* a = SafeArrayCreate(VT_UI8, 1, two);
    ASSERT_NE(a, nullptr);
    VARTYPE vt = 0;
    EXPECT_EQ(SafeArrayGetVartype(a, &vt), S_OK);
    EXPECT_EQ(vt, VT_UI8);
    EXPECT_EQ(SafeArrayGetElemsize(a), 8u);
    LONG bound;
    // Dimensions are numbered from 1, so 2 is past the end here.
    EXPECT_EQ(SafeArrayGetLBound(a, 2, &bound), DISP_E_BADINDEX);
    const LONG i = 0;
    // With all 64 bits set, a copy of fewer than 8 bytes would show. Numbers are passed by
    // address, whereas a string element is passed as the BSTR itself.
    const ULONGLONG big = ~0ull;
    ASSERT_EQ(SafeArrayPutElement(a, &i, &big), S_OK);
    ULONGLONG back = 0;
    ASSERT_EQ(SafeArrayGetElement(a, &i, &back), S_OK);
    EXPECT_EQ(back, big);
    EXPECT_EQ(SafeArrayDestroy(a), S_OK);
    EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST_F(VariantTest, CopyIsDeepAndClearFreesWhatItOwns)
{
    VARIANT a, b;
    VariantInit(&a);
    VariantInit(&b);
    a.vt = VT_BSTR;
    a.bstrVal = SysAllocString(u"text");
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    EXPECT_NE(b.bstrVal, a.bstrVal);
    EXPECT_EQ(std::u16string(b.bstrVal, SysStringLen(b.bstrVal)), u"text");
    // Copying over a variant that holds a string frees that string first.
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    // Copying onto itself must not free the string first, because source and target are the same.
    EXPECT_EQ(VariantCopy(&a, &a), S_OK);
    VARIANT arr;
    VariantInit(&arr);
    arr.vt = VT_ARRAY | VT_BSTR;
    arr.parray = SafeArrayCreateVector(VT_BSTR, 0, 1);
    const LONG i = 0;
    ASSERT_EQ(PutText(arr.parray, &i, u"x"), S_OK);
    VARIANT arrCopy;
    VariantInit(&arrCopy);
    ASSERT_EQ(VariantCopy(&arrCopy, &arr), S_OK);
    EXPECT_NE(arrCopy.parray, arr.parray);
    // By reference: the copy points at the same place and owns nothing.
    LONG target = 42;
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_I4 | VT_BYREF;
    ref.plVal = &target;
    VARIANT refCopy;
    VariantInit(&refCopy);
    ASSERT_EQ(VariantCopy(&refCopy, &ref), S_OK);
    EXPECT_EQ(refCopy.plVal, &target);
    // Unlike the plain copy, this one follows the reference: the tag loses VT_BYREF and the value
    // 42 is stored in the variant.
    ASSERT_EQ(VariantCopyInd(&refCopy, &ref), S_OK);
    EXPECT_EQ(refCopy.vt, VT_I4);
    EXPECT_EQ(refCopy.lVal, 42);
    VARIANT bad;
    VariantInit(&bad);
    bad.vt = 0x0FFF;
    EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantCopy(&b, &bad), DISP_E_BADVARTYPE);
    // The bad variant is left out because clearing it fails. The target of the refused copy is
    // included, so it must still be in a state that can be cleared.
    for (VARIANT* v : {&a, &b, &arr, &arrCopy, &ref, &refCopy})
        EXPECT_EQ(VariantClear(v), S_OK);
}

// One conversion: a source tag and value, a target tag and the outcome. The double is read only
// when the source is VT_R8, and the expected value only when the outcome is S_OK.
struct ChangeCase {
    const char* name;
    VARTYPE from;
    LONGLONG sValue;
    double dValue;
    VARTYPE to;
    HRESULT expected;
    LONGLONG expectedValue;                      // as a signed integer of the target
};

// Rows sit on the edges of the rules. VT_I4 ends at 2147483647, so 0x80000000 overflows while its
// negative just fits. Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. For VT_UI8 a
// source of -1 stands for the largest unsigned value, and a true boolean is -1, not 1.
constexpr ChangeCase kChangeCases[] = {
    {"i2_to_i4", VT_I2, -5, 0, VT_I4, S_OK, -5},
    {"ui8_big_to_i4", VT_UI8, -1, 0, VT_I4, DISP_E_OVERFLOW, 0},
    {"i4_negative_to_ui8", VT_I4, -1, 0, VT_UI8, DISP_E_OVERFLOW, 0},
    {"i4_to_ui8", VT_I4, 7, 0, VT_UI8, S_OK, 7},
    {"i8_over_i4", VT_I8, 0x80000000ll, 0, VT_I4, DISP_E_OVERFLOW, 0},
    {"i8_min_i4", VT_I8, -0x80000000ll, 0, VT_I4, S_OK, -0x80000000ll},
    {"r8_half_even_down", VT_R8, 0, 2.5, VT_I4, S_OK, 2},
    {"r8_half_even_up", VT_R8, 0, 3.5, VT_I4, S_OK, 4},
    {"r8_too_big", VT_R8, 0, 3e9, VT_I4, DISP_E_OVERFLOW, 0},
    {"r8_nan", VT_R8, 0, std::numeric_limits<double>::quiet_NaN(), VT_I4, DISP_E_OVERFLOW, 0},
    {"bool_true_to_i4", VT_BOOL, -1, 0, VT_I4, S_OK, -1},
    {"i4_nonzero_to_bool", VT_I4, 2, 0, VT_BOOL, S_OK, VARIANT_TRUE},
    {"empty_to_i4", VT_EMPTY, 0, 0, VT_I4, S_OK, 0},
    {"null_to_i4", VT_NULL, 0, 0, VT_I4, DISP_E_TYPEMISMATCH, 0},
    {"i4_to_bstr", VT_I4, 1, 0, VT_BSTR, DISP_E_TYPEMISMATCH, 0},
    {"i4_to_r8", VT_I4, 3, 0, VT_R8, S_OK, 3},
    {"to_unknown_tag", VT_I4, 3, 0, 0x0FFF, DISP_E_BADVARTYPE, 0},
};

TEST_F(VariantTest, ChangeTypeTable)
{
    for (const ChangeCase& c : kChangeCases) {
        SCOPED_TRACE(c.name);
        VARIANT src;
        VariantInit(&src);
        src.vt = c.from;
        // The value members share storage, so the one written must suit the tag. The last branch
        // serves the 64-bit types, and also VT_EMPTY and VT_NULL, whose value has no meaning.
        if (c.from == VT_R8)
            src.dblVal = c.dValue;
        else if (c.from == VT_I2)
            src.iVal = static_cast<std::int16_t>(c.sValue);
        else if (c.from == VT_BOOL)
            src.boolVal = static_cast<VARIANT_BOOL>(c.sValue);
        else if (c.from == VT_I4)
            src.lVal = static_cast<LONG>(c.sValue);
        else
            src.llVal = c.sValue;
        // Starts empty for each row, which is what the check after a failed conversion relies on.
        // No row leaves a string or array behind, so nothing is cleared.
        VARIANT dst;
        VariantInit(&dst);
        // A mismatch here ends the whole test, so the rows after it do not run; the trace names
        // the row that failed.
        ASSERT_EQ(VariantChangeType(&dst, &src, 0, c.to), c.expected);
        if (c.expected == S_OK) {
            EXPECT_EQ(dst.vt, c.to);
            switch (c.to) {
            case VT_I4: EXPECT_EQ(dst.lVal, c.expectedValue); break;
            case VT_UI8: EXPECT_EQ(dst.ullVal, static_cast<ULONGLONG>(c.expectedValue)); break;
            case VT_BOOL: EXPECT_EQ(dst.boolVal, c.expectedValue); break;
            case VT_R8: EXPECT_EQ(dst.dblVal, static_cast<double>(c.expectedValue)); break;
            default: break;
            }
        } else {
            EXPECT_EQ(dst.vt, VT_EMPTY);         // a failed conversion leaves the target alone
        }
    }
}

TEST_F(VariantTest, ChangeTypeInPlaceAndThroughReferences)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"s");
    // Source and target are one variant, so its string must survive until the result is in place.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);     // same type, in place
    EXPECT_EQ(std::u16string(v.bstrVal, SysStringLen(v.bstrVal)), u"s");
    VARIANT inner;
    VariantInit(&inner);
    inner.vt = VT_I2;
    inner.iVal = 9;
    VARIANT ref;
    VariantInit(&ref);
    // Takes two steps: the reference leads to the inner variant, then its VT_I2 value 9 is widened
    // to VT_I4.
    ref.vt = VT_VARIANT | VT_BYREF;
    ref.pvarVal = &inner;
    VARIANT out;
    VariantInit(&out);
    ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_I4), S_OK);
    EXPECT_EQ(out.lVal, 9);
    VARIANT empty;
    VariantInit(&empty);
    ASSERT_EQ(VariantChangeType(&out, &empty, 0, VT_BSTR), S_OK);  // empty: the null string
    EXPECT_EQ(out.vt, VT_BSTR);
    EXPECT_EQ(out.bstrVal, nullptr);
    // Only this variant still owns a string; the inner one and the reference to it hold nothing to
    // free.
    VariantClear(&v);
    VariantClear(&out);
}

}  // namespace
