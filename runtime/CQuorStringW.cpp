/*
 * Holds UTF-16 text behind one pointer that is either the shared empty text or a buffer owned by
 * the object. Changes that produce new text measure the result, fill a fresh buffer and only then
 * free the old one, so the source may lie inside the string being changed. UTF-8 input and printf
 * output take the same path after conversion, and ToUtf8 goes the other way into a separate block.
 */
#include "runtime/CQuorStringW.h"

#include "runtime/CQuorSysUtil.h"
#include "runtime/CQuorCLocaleScope.h"
#include "runtime/CQuorThreadArena.h"
#include "runtime/QuorUtf.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Compared by address to tell whether a string owns a buffer, so it must never be freed or written
// to.
char16_t s_emptyW[1] = {0};

// Only A to Z move, by 32 (u'A' 65 becomes 97); accented and other non-ASCII letters stay as they
// are and so compare exactly.
inline char16_t FoldAscii(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}

// The byte just before the text tells heap from arena. Test for s_emptyW first: nothing belonging
// to it lies in front of it.
bool IsHeapBuffer(const char16_t* p)
{
    return reinterpret_cast<const unsigned char*>(p)[-1] != 0;
}

// Checks i < n before reading, so text needs no terminator if it has at least n units.
int BoundedLength(const char16_t* text, int n)
{
    int i = 0;
    while (i < n && text[i] != 0)
        ++i;
    return i;
}

} // namespace

char16_t* CQuorStringW::EmptyText() noexcept
{
    return s_emptyW;
}

// Passes this because the object's own address decides between arena and heap. Leaves m_text
// alone, so callers can still read the old text while filling the new buffer. For n = 3 it takes 2
// * (3 + 1) = 8 bytes.
char16_t* CQuorStringW::NewBuffer(int n) const
{
    const unsigned bytes = 2u * (static_cast<unsigned>(n) + 1u);
    auto* p = static_cast<char16_t*>(CQuorSysUtil::PoolAllocAligned(this, bytes, alignof(char16_t)));
    // Supplies the terminator, which the memcpy callers do not write themselves.
    std::memset(p, 0, bytes);
    return p;
}

void CQuorStringW::Release() noexcept
{
    if (m_text != s_emptyW)
        CQuorSysUtil::PoolFree(m_text);
    m_text = s_emptyW;
}

void CQuorStringW::Adopt(char16_t* buffer) noexcept
{
    if (m_text != s_emptyW)
        CQuorSysUtil::PoolFree(m_text);
    m_text = buffer;
}

CQuorStringW::CQuorStringW(const char16_t* text) : m_text(s_emptyW)
{
    SetString(text, TextLength(text));
}

CQuorStringW::CQuorStringW(const char* utf8) : m_text(s_emptyW)
{
    *this = utf8;
}

CQuorStringW::CQuorStringW(const CQuorStringW& other) : m_text(s_emptyW)
{
    SetString(other.m_text, other.GetLength());
}

CQuorStringW::CQuorStringW(CQuorStringW&& other) noexcept : m_text(s_emptyW)
{
    // Only heap buffers change hands; an arena one is copied (see CQuorString).
    if (other.m_text != s_emptyW && IsHeapBuffer(other.m_text)) {
        m_text = other.m_text;
        other.m_text = s_emptyW;
    } else if (other.m_text != s_emptyW) {
        // Here the source keeps its text, while the heap branch leaves it empty.
        SetString(other.m_text, other.GetLength());
    }
}

CQuorStringW::~CQuorStringW()
{
    Release();
}

CQuorStringW& CQuorStringW::operator=(const CQuorStringW& other)
{
    if (this != &other)
        SetString(other.m_text, other.GetLength());
    return *this;
}

CQuorStringW& CQuorStringW::operator=(CQuorStringW&& other) noexcept
{
    // Without this test a self-move of a heap text would free the buffer and end up empty.
    if (this == &other)
        return *this;
    if (other.m_text != s_emptyW && IsHeapBuffer(other.m_text)) {
        Adopt(other.m_text);
        other.m_text = s_emptyW;
    } else {
        SetString(other.m_text, other.GetLength());
    }
    return *this;
}

CQuorStringW& CQuorStringW::operator=(const char16_t* text)
{
    SetString(text, TextLength(text));
    return *this;
}

CQuorStringW& CQuorStringW::operator=(const char* utf8)
{
    const size_t n8 = utf8 ? std::strlen(utf8) : 0;
    // The limit keeps the byte size within unsigned: 0x3fffffff units need 2 * 0x40000000 =
    // 0x80000000 bytes. Longer input empties the string here, whereas SetUtf8 leaves it unchanged.
    if (n8 == 0 || n8 > 0x3fffffff) {
        Release();
        return *this;
    }
    const size_t n = QuorUtf::Utf16Length(utf8, n8);
    char16_t* p = NewBuffer(static_cast<int>(n));
    QuorUtf::Utf8ToUtf16(utf8, n8, p);
    Adopt(p);
    return *this;
}

char16_t* CQuorStringW::AllocBuffer(int n)
{
    Release();
    if (n <= 0)
        return nullptr;
    m_text = NewBuffer(n);
    return m_text;
}

void CQuorStringW::SetString(const char16_t* text, int n)
{
    if (!text || n <= 0) {
        Release();
        return;
    }
    n = BoundedLength(text, n);
    if (n == 0) {
        Release();
        return;
    }
    // Copy first, Adopt second: text may point into the buffer that Adopt frees.
    char16_t* p = NewBuffer(n);
    std::memcpy(p, text, sizeof(char16_t) * static_cast<size_t>(n));
    Adopt(p);
}

void CQuorStringW::Empty()
{
    Release();
}

CQuorStringW& CQuorStringW::Append(const char16_t* text)
{
    const int n = TextLength(text);
    if (n == 0)
        return *this;
    const int len = GetLength();
    // Appending a string to itself works, since both copies are made before the old buffer goes.
    char16_t* p = NewBuffer(len + n);
    std::memcpy(p, m_text, sizeof(char16_t) * static_cast<size_t>(len));
    std::memcpy(p + len, text, sizeof(char16_t) * static_cast<size_t>(n));
    Adopt(p);
    return *this;
}

void CQuorStringW::SetUtf8(const char* bytes, int n)
{
    if (!bytes || n <= 0 || n > 0x3fffffff)
        return;
    const size_t units = QuorUtf::Utf16Length(bytes, static_cast<size_t>(n));
    if (units == 0)
        return;
    char16_t* p = NewBuffer(static_cast<int>(units));
    QuorUtf::Utf8ToUtf16(bytes, static_cast<size_t>(n), p);
    Adopt(p);
}

bool CQuorStringW::ToUtf8(char*& out, int& count, bool heap) const
{
    // Cleared up front so that every false return leaves null and 0.
    out = nullptr;
    count = 0;
    const int len = GetLength();
    if (len == 0)
        return false;
    const size_t n = QuorUtf::Utf8Length(m_text, static_cast<size_t>(len));
    // The largest n for which n + 16 still fits an int: 0x7fffffef + 16 = 0x7fffffff.
    if (n > 0x7fffffef)
        return false;
    const int size = static_cast<int>(n) + 16;
    char* p = heap ? new char[static_cast<size_t>(size)]
                   : static_cast<char*>(CQuorThreadArena::AllocCurrent(size));
    if (!p)
        return false;
    std::memset(p, 0, static_cast<size_t>(size));
    QuorUtf::Utf16ToUtf8(m_text, static_cast<size_t>(len), p);
    out = p;
    count = static_cast<int>(n);
    return true;
}

// Only for blocks made with heap set; an arena block did not come from new[].
void CQuorStringW::FreeUtf8(char* block)
{
    delete[] block;
}

int CQuorStringW::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = FormatV(format, args);
    va_end(args);
    return n;
}

int CQuorStringW::FormatV(const char* format, va_list args)
{
    if (!format)
        return 0;
    // Stays in force over both vsnprintf passes, whose output, such as the decimal point, depends
    // on the locale.
    const CQuorCLocaleScope cLocale;
    char small[256];
    va_list again;
    // The first pass uses up args, so a second one needs its own copy.
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    if (n < 0) {
        va_end(again);
        return 0;                           // could not be measured: unchanged
    }
    const char* utf8 = small;
    std::unique_ptr<char[]> big;
    // 255 characters still fit with the terminator; 256 do not and go to a block of 257 bytes.
    if (n >= static_cast<int>(sizeof small)) {
        big.reset(new char[static_cast<size_t>(n) + 1]);
        const int m = std::vsnprintf(big.get(), static_cast<size_t>(n) + 1, format, again);
        if (m != n) {
            va_end(again);
            return -1;
        }
        utf8 = big.get();
    }
    va_end(again);
    // Empty output clears the string, while the other returns of 0 leave it unchanged, so 0 alone
    // does not tell them apart.
    if (n == 0) {
        Release();
        return 0;
    }
    const size_t units = QuorUtf::Utf16Length(utf8, static_cast<size_t>(n));
    char16_t* p = NewBuffer(static_cast<int>(units));
    QuorUtf::Utf8ToUtf16(utf8, static_cast<size_t>(n), p);
    Adopt(p);
    return static_cast<int>(units);
}

int CQuorStringW::TextLength(const char16_t* p) noexcept
{
    if (!p)
        return 0;
    int n = 0;
    while (p[n] != 0 && n < 0x7fffffff)
        ++n;
    return n;
}

// An empty src leaves dst as it was, not cleared. The two must not overlap, because of the memcpy.
void CQuorStringW::CopyText(char16_t* dst, const char16_t* src) noexcept
{
    if (!dst || IsEmptyText(src))
        return;
    const int n = TextLength(src);
    std::memcpy(dst, src, sizeof(char16_t) * (static_cast<size_t>(n) + 1));
}

bool CQuorStringW::TextEquals(const char16_t* a, const char16_t* b) noexcept
{
    if (IsEmptyText(a) || IsEmptyText(b))
        return false;
    for (; *a && *a == *b; ++a, ++b) {
    }
    // True only if both ended together: "ab" against "abc" stops at 0 and 'c'.
    return *a == *b;
}

bool CQuorStringW::TextEqualsNoCase(const char16_t* a, const char16_t* b) noexcept
{
    if (IsEmptyText(a) || IsEmptyText(b))
        return false;
    for (; *a && *b; ++a, ++b)
        if (FoldAscii(*a) != FoldAscii(*b))
            return false;
    return *a == *b;
}
