/*
 * Keeps a string as one pointer, m_text, to either the shared empty text or a buffer that
 * NewBuffer takes from the heap or an arena. Methods such as Append, Delete and ReplaceAll fill a
 * fresh buffer first and then hand it to Adopt, which lets the old text go last, so their
 * arguments may point into the string being changed. An empty result goes through Release there
 * instead of a zero-length buffer. The case changes write in place and therefore call Unshare
 * first. The static helpers near the end work on plain C texts.
 */
#include "runtime/CQuorString.h"

#include "runtime/CQuorSysUtil.h"
#include "runtime/CQuorCLocaleScope.h"
#include "runtime/QuorUtf.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

// Shared by empty strings and not preceded by a pool tag, so it must not reach IsHeapBuffer,
// Holders or Mark; that is why m_text is compared with it first.
char CQuorString::s_empty[1] = {0};

namespace {

inline char FoldAscii(char c)
{
    return CQuorString::LowerAscii(c);
}

// Reads n bytes of both texts without looking for a terminator, so the caller must know that both
// are that long. SearchNoCase ensures it by stopping at n - m.
bool EqualNoCaseN(const char* a, const char* b, int n)
{
    for (int i = 0; i < n; ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    return true;
}

// Reads the tag byte just before the text, so p must be a buffer from NewBuffer, not a pointer
// into the middle of a text or to a literal.
bool IsHeapBuffer(const char* p)
{
    return static_cast<const unsigned char*>(static_cast<const void*>(p))[-1] != 0;
}

// A heap text starts kShareHead bytes into its block, and the block's first
// four bytes count the strings that hold it: copies of a string share its
// text, which is never changed while more than one holds it. Arena texts
// live only as long as their job and are copied instead. The byte before
// the pool's tag (the last of the head) holds the text's mark.
constexpr unsigned kShareHead = 8;
constexpr unsigned kMarkByte = 2;   // counted back from the text

// Valid for heap texts only: an arena text has no count in front of it, and touching one there
// would change foreign bytes.
std::atomic_ref<std::uint32_t> Holders(const char* heapText)
{
    void* block = const_cast<char*>(heapText) - kShareHead;
    return std::atomic_ref<std::uint32_t>(*static_cast<std::uint32_t*>(block));
}

std::atomic_ref<unsigned char> Mark(const char* heapText)
{
    return std::atomic_ref<unsigned char>(
        *reinterpret_cast<unsigned char*>(const_cast<char*>(heapText) - kMarkByte));
}

// Length of text, looking at no more than n bytes.
int BoundedLength(const char* text, int n)
{
    const void* nul = std::memchr(text, 0, static_cast<size_t>(n));
    return nul ? static_cast<int>(static_cast<const char*>(nul) - text) : n;
}

} // namespace

// Makes room for n characters plus the terminator, which is set here; the characters themselves
// are left for the caller to fill. A heap buffer starts with one holder and no mark. For a heap
// text at p the count is at p - 8, the mark at p - 2 and the tag at p - 1.
char* CQuorString::NewBuffer(int n) const
{
    char* p = static_cast<char*>(CQuorSysUtil::PoolAllocAligned(this, static_cast<unsigned>(n) + 1, kShareHead));
    if (IsHeapBuffer(p)) {
        new (p - kShareHead) std::uint32_t(1);
        p[-static_cast<int>(kMarkByte)] = 0;
    }
    p[n] = 0;
    return p;
}

// The mark sits in the block, so strings sharing the text see the same one, while a copy made by
// CopyOf starts unmarked. Empty and arena texts silently stay unmarked, so IsTextMarked may be
// false right after this call.
void CQuorString::MarkText() noexcept
{
    if (m_text != s_empty && IsHeapBuffer(m_text))
        Mark(m_text).store(1, std::memory_order_relaxed);
}

bool CQuorString::IsTextMarked() const noexcept
{
    return m_text != s_empty && IsHeapBuffer(m_text) && Mark(m_text).load(std::memory_order_relaxed) != 0;
}

// text must be the buffer of another string and not the shared empty text, since its tag byte is
// read at once.
void CQuorString::ShareOf(const char* text)
{
    if (!IsHeapBuffer(text)) {
        CopyOf(text);
        return;
    }
    // Counted before the old text goes, so a string given itself keeps it.
    Holders(text).fetch_add(1, std::memory_order_relaxed);
    Adopt(const_cast<char*>(text));
}

void CQuorString::Unshare()
{
    if (m_text == s_empty || !IsHeapBuffer(m_text))
        return;
    // The acquire pairs with the release in FreeText: once the count reads 1, former holders have
    // finished reading and the text may be written. With a count of 2, CopyOf makes a private copy
    // and its Adopt lowers the old count to 1, leaving the other holder's text as it was. The copy
    // may come from an arena, hence the second heap test below.
    if (Holders(m_text).load(std::memory_order_acquire) != 1)
        CopyOf(m_text);
    // The text is about to change: what its mark said of it no longer holds.
    if (IsHeapBuffer(m_text))
        Mark(m_text).store(0, std::memory_order_relaxed);
}

// Takes over a buffer whose count already includes this string: 1 from NewBuffer, or raised by
// ShareOf. The buffer must be completely filled by now, because freeing the old text may
// invalidate the source it was filled from.
void CQuorString::Adopt(char* buffer) noexcept
{
    if (m_text != s_empty)
        FreeText();
    m_text = buffer;
}

void CQuorString::CopyOf(const char* text)
{
    // The length is the terminator's place: nothing to bound, and assigning
    // text to itself holds, as the new buffer is filled before the old goes.
    const int n = TextLength(text);
    char* p = NewBuffer(n);
    std::memcpy(p, text, static_cast<size_t>(n));
    Adopt(p);
}

CQuorString::CQuorString(CQuorString&& other) noexcept : m_text(s_empty)
{
    // An arena buffer may move only within the stack it was made for; a copy
    // is always safe, so only heap buffers change hands.
    if (other.m_text != s_empty && IsHeapBuffer(other.m_text)) {
        // The holder count stays as it is, since one holder merely replaces another.
        m_text = other.m_text;
        other.m_text = s_empty;
    } else if (other.m_text[0]) {
        CopyOf(other.m_text);   // out of memory here ends the process
    }
}

CQuorString::CQuorString(const char16_t* text) : m_text(s_empty)
{
    *this = text;
}

CQuorString::CQuorString(const CQuorStringW& text) : m_text(s_empty)
{
    *this = text.GetBuffer();
}

CQuorString::CQuorString(int value) : m_text(s_empty)
{
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, "%d", value);
    SetString(buffer, n);
}

// Leaves m_text pointing at the text it let go, so the caller must set it right afterwards, and
// must not call this for the shared empty text. With two holders the first call sees 2 and
// returns; the second sees 1 and frees. Arena texts have no count and go straight to PoolFree.
void CQuorString::FreeText() noexcept
{
    // The last holder frees; the release and acquire order every holder's
    // reads of the text before the free.
    if (IsHeapBuffer(m_text) && Holders(m_text).fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    CQuorSysUtil::PoolFree(m_text);
}

// A heap text changes hands, but an arena text is copied and the source keeps it, so a moved-from
// string is not necessarily empty.
CQuorString& CQuorString::operator=(CQuorString&& other) noexcept
{
    if (this == &other)
        return *this;
    if (other.m_text != s_empty && IsHeapBuffer(other.m_text)) {
        Adopt(other.m_text);
        other.m_text = s_empty;
    } else if (other.m_text[0]) {
        CopyOf(other.m_text);
    } else {
        Release();
    }
    return *this;
}

CQuorString& CQuorString::operator=(const char16_t* text)
{
    const int n16 = CQuorStringW::TextLength(text);
    if (n16 == 0) {
        Release();
        return *this;
    }
    // Measured first because one UTF-16 unit can need several bytes: U+00E9 gives n16 = 1 but n =
    // 2. The conversion must write exactly this many bytes, as NewBuffer has already put the
    // terminator behind them.
    const size_t n = QuorUtf::Utf8Length(text, static_cast<size_t>(n16));
    char* p = NewBuffer(static_cast<int>(n));
    QuorUtf::Utf16ToUtf8(text, static_cast<size_t>(n16), p);
    Adopt(p);
    return *this;
}

CQuorString& CQuorString::operator=(const CQuorStringW& text)
{
    return *this = text.GetBuffer();
}

// n is an upper limit, and an earlier terminator wins: "abc" with n = 10 stores three characters.
// Null text or n of zero or less empties the string.
void CQuorString::SetString(const char* text, int n)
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
    // Filled before the old buffer goes, so text may point into it.
    char* p = NewBuffer(n);
    std::memcpy(p, text, static_cast<size_t>(n));
    Adopt(p);
}

// Lets the old text go before the new buffer exists, so unlike SetString the caller cannot fill it
// from this string's former text. The caller may write n characters through the result, which are
// uninitialised until then. For n of zero or less the string ends up empty and the result is null.
char* CQuorString::AllocBuffer(int n)
{
    Release();
    if (n <= 0)
        return nullptr;
    m_text = NewBuffer(n);
    return m_text;
}

void CQuorString::Empty()
{
    Release();
}

CQuorString& CQuorString::Append(const char* text)
{
    return Append(text, TextLength(text));
}

CQuorString& CQuorString::Append(const char* text, int n)
{
    if (!text || n <= 0)
        return *this;
    n = BoundedLength(text, n);
    if (n == 0)
        return *this;
    const int len = GetLength();
    // Sized exactly, with no spare room, so each append copies the whole text; appending in a long
    // loop costs quadratic time.
    char* p = NewBuffer(len + n);
    std::memcpy(p, m_text, static_cast<size_t>(len));
    std::memcpy(p + len, text, static_cast<size_t>(n));
    Adopt(p);
    return *this;
}

CQuorString& CQuorString::operator+=(char c)
{
    const char one[2] = {c, 0};
    return Append(one, 1);
}

CQuorString CQuorString::Join(const char* a, const char* b)
{
    const int na = TextLength(a);
    const int nb = TextLength(b);
    CQuorString r;
    if (na + nb == 0)
        return r;
    char* p = r.NewBuffer(na + nb);
    if (na)
        std::memcpy(p, a, static_cast<size_t>(na));
    if (nb)
        std::memcpy(p + na, b, static_cast<size_t>(nb));
    r.m_text = p;
    return r;
}

int CQuorString::Find(char c, int start) const noexcept
{
    const int len = GetLength();
    if (len == 0 || start < 0 || start >= len)
        return -1;
    // The search covers the characters without the terminator, so looking for 0 gives -1. The
    // result counts from the start of the text, not from start: 'b' in "abcb" from 2 is found at
    // 3.
    const void* p = std::memchr(m_text + start, c, static_cast<size_t>(len - start));
    return p ? static_cast<int>(static_cast<const char*>(p) - m_text) : -1;
}

int CQuorString::Find(const char* text, int start) const noexcept
{
    const int len = GetLength();
    if (len == 0 || IsEmptyText(text) || start < 0 || start >= len)
        return -1;
    const char* p = std::strstr(m_text + start, text);
    return p ? static_cast<int>(p - m_text) : -1;
}

int CQuorString::FindNoCase(const char* text, int start) const noexcept
{
    const int len = GetLength();
    if (len == 0 || IsEmptyText(text) || start < 0 || start >= len)
        return -1;
    const int i = SearchNoCase(m_text + start, len - start, text);
    // SearchNoCase counts from the shifted pointer, so start is added back, but not to the -1 of a
    // miss.
    return i < 0 ? -1 : i + start;
}

int CQuorString::ReverseFind(char c) const noexcept
{
    const char* p = std::strrchr(m_text, c);
    // strrchr also matches the terminator, so a search for 0 is turned into a miss here.
    return (p && c != 0) ? static_cast<int>(p - m_text) : -1;
}

CQuorString CQuorString::SubText(const char* text, int start, int count)
{
    CQuorString r;
    const int len = TextLength(text);
    if (start < 0 || start >= len)
        return r;
    if (count == -1)
        count = len - start;
    // A count reaching past the end gives an empty result instead of being cut: "hello" from 3 has
    // two characters left, so a count of 5 yields nothing. Only -1 means "up to the end". Right
    // and Delete are equally strict.
    if (count <= 0 || count > len - start)
        return r;
    r.SetString(text + start, count);
    return r;
}

CQuorString CQuorString::Right(int count) const
{
    const int len = GetLength();
    if (count <= 0 || count > len)
        return CQuorString();
    return SubText(m_text, len - count, count);
}

void CQuorString::Delete(int start, int count)
{
    const int len = GetLength();
    if (start < 0 || start >= len)
        return;
    if (count == -1)
        count = len - start;
    if (count <= 0 || count > len - start)
        return;
    const int rest = len - count;
    if (rest == 0) {
        Release();
        return;
    }
    // For "abcdef" with start 1 and count 2, rest is 4: one byte "a" is copied, then the three
    // from offset 3, giving "adef".
    char* p = NewBuffer(rest);
    std::memcpy(p, m_text, static_cast<size_t>(start));
    std::memcpy(p + start, m_text + start + count, static_cast<size_t>(len - start - count));
    Adopt(p);
}

void CQuorString::MakeLower()
{
    // Other strings may hold the same text and must not see the change. The shared empty text is
    // left alone by Unshare, and the loop ends there before it writes. Only A to Z change, so the
    // bytes of multi-byte UTF-8 characters survive.
    Unshare();
    for (char* p = m_text; *p; ++p)
        if (*p >= 'A' && *p <= 'Z')
            *p = static_cast<char>(*p + ('a' - 'A'));
}

void CQuorString::MakeUpper()
{
    Unshare();
    for (char* p = m_text; *p; ++p)
        if (*p >= 'a' && *p <= 'z')
            *p = static_cast<char>(*p - ('a' - 'A'));
}

int CQuorString::Replace(const char* from, const char* to)
{
    if (IsEmpty() || IsEmptyText(from))
        return 0;
    const int nFrom = TextLength(from);
    const int nTo = TextLength(to);
    // A null or empty replacement has length 0 and always differs from the non-empty pattern, so
    // removals go to ReplaceAll as well.
    if (nFrom != nTo)
        return ReplaceAll(from, nFrom, to, nTo);
    // Same length: in place. The buffer is this string's own (not the shared
    // empty text, which IsEmpty excluded).
    int count = 0;
    for (char* p = std::strstr(m_text, from); p; p = std::strstr(p + nFrom, from)) {
        std::memcpy(p, to, static_cast<size_t>(nTo));
        ++count;
    }
    return count;
}

int CQuorString::ReplaceAll(const char* from, int fromLength, const char* to, int toLength)
{
    if (IsEmpty() || IsEmptyText(from) || fromLength <= 0)
        return 0;
    fromLength = BoundedLength(from, fromLength);
    if (!to || toLength < 0)
        toLength = 0;
    toLength = toLength ? BoundedLength(to, toLength) : 0;
    // strstr needs a terminated pattern, and a counted one may have no
    // terminator at fromLength: search with a terminated copy.
    char shortPattern[64];
    CQuorString longPattern;
    const char* pat = shortPattern;
    if (fromLength < static_cast<int>(sizeof shortPattern)) {
        std::memcpy(shortPattern, from, static_cast<size_t>(fromLength));
        shortPattern[fromLength] = 0;
    } else {
        longPattern.SetString(from, fromLength);
        pat = longPattern.m_text;
    }
    const int len = GetLength();
    // Match positions; small texts keep them on the stack.
    int local[64];
    std::vector<int> heap;
    int* pos = local;
    int cap = 64;
    int k = 0;
    // Matches do not overlap, because the search resumes behind the whole pattern: "aa" in "aaaa"
    // is found at 0 and 2. Only the original text is searched, so a replacement that contains the
    // pattern is not replaced again.
    for (const char* p = std::strstr(m_text, pat); p; p = std::strstr(p + fromLength, pat)) {
        if (k == cap) {
            heap.assign(pos, pos + k);
            heap.resize(static_cast<size_t>(cap) * 2);
            cap *= 2;
            pos = heap.data();
        }
        pos[k++] = static_cast<int>(p - m_text);
    }
    if (k == 0)
        return 0;
    // Computed in 64 bits, as the growth times the match count can exceed an int; the limit leaves
    // room for the terminator. Replacing "," by "--" in "a,b,c" gives 5 + 2 * (2 - 1) = 7.
    const long long newLen = len + static_cast<long long>(k) * (toLength - fromLength);
    if (newLen > 0x7ffffffe)
        throw std::bad_alloc();
    if (newLen == 0) {
        Release();
        return k;
    }
    char* out = NewBuffer(static_cast<int>(newLen));
    char* o = out;
    int from0 = 0;
    for (int i = 0; i < k; ++i) {
        std::memcpy(o, m_text + from0, static_cast<size_t>(pos[i] - from0));
        o += pos[i] - from0;
        if (toLength) {
            std::memcpy(o, to, static_cast<size_t>(toLength));
            o += toLength;
        }
        // Continue behind the match just replaced; the stretch after the last match is copied once
        // the loop ends.
        from0 = pos[i] + fromLength;
    }
    std::memcpy(o, m_text + from0, static_cast<size_t>(len - from0));
    Adopt(out);
    return k;
}

int CQuorString::Remove(char c)
{
    if (c == 0)
        return 0;
    const char one[2] = {c, 0};
    return ReplaceAll(one, 1, nullptr, 0);
}

bool CQuorString::TrimLeft(const char* text)
{
    const int n = TextLength(text);
    const int len = GetLength();
    if (n == 0 || len == 0)
        return false;
    int i = 0;
    // Strips whole repeats of text only: "ababc" without "ab" leaves i = 4 and "c". When
    // everything matches, as in "abab", SetString gets a length of 0 and empties the string.
    while (i + n <= len && std::memcmp(m_text + i, text, static_cast<size_t>(n)) == 0)
        i += n;
    if (i == 0)
        return false;
    SetString(m_text + i, len - i);
    return true;
}

// Walks back in steps of the pattern's length: "xabab" without "ab" matches at 3 and 1 and leaves
// "x", while "abab" matches only at 2 and leaves "ab".
bool CQuorString::TrimRight(const char* text)
{
    const int n = TextLength(text);
    const int len = GetLength();
    if (n == 0 || len == 0)
        return false;
    int end = len;
    // Stops before position 0, so the first character always stays.
    for (int pos = len - n; pos >= 1; pos -= n) {
        if (std::memcmp(m_text + pos, text, static_cast<size_t>(n)) != 0)
            break;
        end = pos;
    }
    if (end == len)
        return false;
    SetString(m_text, end);
    return true;
}

void CQuorString::Trim()
{
    // Removes spaces only, not tabs or line ends. A text of nothing but spaces is emptied here, so
    // the character that TrimRight keeps does not remain.
    TrimLeft(" ");
    TrimRight(" ");
}

void CQuorString::TrimQuotes()
{
    // Removes runs of quotes and does not ask for pairs, so a quote on one side only goes too.
    TrimLeft("\"");
    TrimRight("\"");
}

int CQuorString::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = FormatV(format, args);
    va_end(args);
    return n;
}

int CQuorString::FormatV(const char* format, va_list args)
{
    if (IsEmptyText(format)) {
        Release();
        return 0;
    }
    // Most results are short: one pass into a small stack buffer, and a
    // second pass straight into the string's buffer only when it did not fit.
    // Only the bytes written are touched.
    const CQuorCLocaleScope cLocale;
    char small[256];
    va_list again;
    // The first pass uses up args, so the second pass needs a copy of its own, which every way out
    // has to end.
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    if (n < 0 || n >= kFormatLimit) {
        va_end(again);
        Release();
        return -1;
    }
    if (n == 0) {
        va_end(again);
        Release();
        return 0;
    }
    // n leaves out the terminator, so 255 characters still fit the stack buffer and 256 take the
    // second pass.
    if (n < static_cast<int>(sizeof small)) {
        va_end(again);
        SetString(small, n);
        return n;
    }
    char* p = NewBuffer(n);
    const int m = std::vsnprintf(p, static_cast<size_t>(n) + 1, format, again);
    va_end(again);
    if (m != n) {
        // Not yet adopted and held by nobody else, so it goes straight back to the pool without
        // the holder count.
        CQuorSysUtil::PoolFree(p);
        Release();
        return -1;
    }
    // Formatted before the old text goes, so an argument may be this string.
    Adopt(p);
    return n;
}

void CQuorString::Split(const char* text, char c, CQuorStringList& list)
{
    // A text without the separator adds nothing at all, not even itself; a caller that wants the
    // whole text as one piece must handle that case. Pieces are added to what the list already
    // holds.
    if (IsEmptyText(text) || c == 0 || !std::strchr(text, c))
        return;
    const char* piece = text;
    for (const char* p = text;; ++p) {
        // The terminator closes the last piece just as a separator does. Empty pieces are skipped,
        // so "a,,b," split at ',' gives "a" and "b".
        if (*p == c || *p == 0) {
            if (p > piece) {
                CQuorString s;
                s.SetString(piece, static_cast<int>(p - piece));
                list.AddTail(std::move(s));
            }
            if (*p == 0)
                break;
            piece = p + 1;
        }
    }
}

int CQuorString::TextLength(const char* p) noexcept
{
    if (!p)
        return 0;
    const size_t n = std::strlen(p);
    // Capped at the largest int, so that a longer text does not turn into a negative length.
    return n > 0x7fffffff ? 0x7fffffff : static_cast<int>(n);
}

void CQuorString::CopyText(char* dst, const char* src) noexcept
{
    if (!dst || IsEmptyText(src))
        return;
    std::strcpy(dst, src);
}

void CQuorString::AppendText(char* dst, const char* src) noexcept
{
    if (!dst || IsEmptyText(src))
        return;
    std::strcat(dst, src);
}

bool CQuorString::TextEquals(const char* a, const char* b) noexcept
{
    // An empty text equals nothing, not even another empty one; TextEqualsNoCase does the same.
    if (IsEmptyText(a) || IsEmptyText(b))
        return false;
    return std::strcmp(a, b) == 0;
}

bool CQuorString::TextEqualsNoCase(const char* a, const char* b) noexcept
{
    if (IsEmptyText(a) || IsEmptyText(b))
        return false;
    for (; *a && *b; ++a, ++b)
        if (FoldAscii(*a) != FoldAscii(*b))
            return false;
    // The loop stops when either text ends, so this tells equal texts from a mere prefix: "Ab"
    // against "abc" compares 0 with 'c' and fails.
    return *a == *b;
}

bool CQuorString::TextContainsNoCase(const char* text, const char* pattern) noexcept
{
    return SearchNoCase(text, TextLength(text), pattern) >= 0;
}

const char* CQuorString::FindCharInText(const char* text, char c) noexcept
{
    if (IsEmptyText(text))
        return nullptr;
    // Unlike Find, a search for 0 succeeds here and gives the terminator's address.
    return std::strchr(text, c);
}

int CQuorString::SearchNoCase(const char* text, int n, const char* pattern) noexcept
{
    const int m = TextLength(pattern);
    if (!text || n <= 0 || m == 0 || n < m)
        return -1;
    // n is only a limit, so a terminator inside it shortens the range, and the pattern must be
    // checked against the real length again. For "xAB" and "ab" the starts tried are 0 and 1, with
    // the match at 1.
    n = BoundedLength(text, n);
    if (n < m)
        return -1;
    const char first = FoldAscii(pattern[0]);
    for (int i = 0; i <= n - m; ++i)
        if (FoldAscii(text[i]) == first && EqualNoCaseN(text + i, pattern, m))
            return i;
    return -1;
}

unsigned CQuorString::ParseUInt(const char* text) noexcept
{
    return CQuorSysUtil::ScanUInt(text);
}

// Writes directly into buffer, so unlike with FormatV no argument may point into it.
int CQuorString::FormatToBuffer(char* buffer, int size, const char* format, ...)
{
    if (!buffer || size <= 0)
        return -1;
    if (!format) {
        buffer[0] = 0;
        return -1;
    }
    const CQuorCLocaleScope cLocale;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, static_cast<size_t>(size), format, args);
    va_end(args);
    // A result that does not fit is discarded, not cut: with size 4, "123" is kept, but "1234"
    // leaves an empty buffer and returns -1.
    if (n < 0 || n >= size) {
        buffer[0] = 0;
        return -1;
    }
    return n;
}
