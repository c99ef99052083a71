#pragma once
#include <cstdarg>

#include "runtime/CQuorList.h"
#include "runtime/CQuorStringW.h"

class CQuorString;
using CQuorStringList = CQuorList<CQuorString>;

// 8-bit string value of the component (SIP text, names, addresses, table
// keys). One pointer, never null: every empty string points at one shared
// static empty text, and a non-empty one at a buffer of length + 1 bytes.
// The buffer comes from the calling thread's arena when the object itself
// lives on that thread's stack, else from the heap; so a stack string must
// not outlive the job that made it, and strings that cross threads are heap
// objects. A copy of a string with a heap buffer shares that buffer, counted
// atomically on any thread, and no text is changed in place while shared;
// only copies from another string share, never those from a char pointer.
// 8-bit text is UTF-8 where it meets UTF-16.
//
// Rules callers rely on: equality is false when either side is empty (two
// empty strings are not equal); searches and edits quietly do nothing on
// empty strings or out-of-range positions; Format output is bounded by
// 64,000 bytes; TrimRight never removes the first character. Case folding is
// ASCII only.
class CQuorString {
public:
    static constexpr int kFormatLimit = 64000;     // bytes, terminator included

    CQuorString() noexcept : m_text(s_empty) {}
    // The copies and assignments of empty text are inline, as the empty
    // destructor below: they make up most of what a message's fields do.
    CQuorString(const char* text) : m_text(s_empty)
    {
        if (text && text[0])
            CopyOf(text);
    }
    CQuorString(const CQuorString& other) : m_text(s_empty)
    {
        if (other.m_text[0])
            ShareOf(other.m_text);
    }
    CQuorString(CQuorString&& other) noexcept;     // takes over heap buffers, copies arena ones
    explicit CQuorString(const char16_t* text);
    explicit CQuorString(const CQuorStringW& text);
    explicit CQuorString(int value);
    // Inline for the empty case: messages hold dozens of fields and most are
    // empty, so most strings die without a buffer to free.
    ~CQuorString()
    {
        if (m_text != s_empty)
            FreeText();
    }

    CQuorString& operator=(const CQuorString& other)
    {
        if (other.m_text[0])
            ShareOf(other.m_text);
        else
            Release();
        return *this;
    }
    CQuorString& operator=(CQuorString&& other) noexcept;
    // text may point into this string.
    CQuorString& operator=(const char* text)
    {
        if (text && text[0])
            CopyOf(text);
        else
            Release();
        return *this;
    }
    CQuorString& operator=(const char16_t* text);
    CQuorString& operator=(const CQuorStringW& text);

    // The first n characters of text, never reading past its terminator;
    // n <= 0 gives the empty string. text may point into this string.
    void SetString(const char* text, int n);
    // Drops the text; returns n + 1 bytes with only the terminator at n set,
    // for the caller to fill (the empty string and null for n <= 0).
    char* AllocBuffer(int n);
    void Empty();

    const char* GetBuffer() const noexcept { return m_text; }
    operator const char*() const noexcept { return m_text; }
    int GetLength() const noexcept { return TextLength(m_text); }
    bool IsEmpty() const noexcept { return m_text[0] == 0; }

    // One mark a heap text can carry for the code that made it, as a fact
    // about the text itself: every string sharing the text sees it, and a
    // new text (any change, a copy from a char pointer, a text on a job's
    // arena) has none. Marking the empty string or an arena text does
    // nothing. Safe on any thread, as the text never changes.
    void MarkText() noexcept;
    bool IsTextMarked() const noexcept;

    CQuorString& Append(const char* text);
    CQuorString& Append(const char* text, int n);   // at most n characters of text
    CQuorString& operator+=(const char* text) { return Append(text); }
    CQuorString& operator+=(const CQuorString& s) { return Append(s.m_text); }
    CQuorString& operator+=(char c);
    friend CQuorString operator+(const CQuorString& a, const CQuorString& b) { return Join(a.m_text, b.m_text); }
    friend CQuorString operator+(const CQuorString& a, const char* b) { return Join(a.m_text, b); }
    friend CQuorString operator+(const char* a, const CQuorString& b) { return Join(a, b.m_text); }

    bool Equals(const char* text) const noexcept { return TextEquals(m_text, text); }
    bool EqualsNoCase(const char* text) const noexcept { return TextEqualsNoCase(m_text, text); }
    friend bool operator==(const CQuorString& a, const CQuorString& b) noexcept { return TextEquals(a.m_text, b.m_text); }
    friend bool operator==(const CQuorString& a, const char* b) noexcept { return TextEquals(a.m_text, b); }

    // Searches: -1 when absent, when this string or the argument is empty,
    // or when start is outside 0 .. length - 1.
    int Find(char c, int start = 0) const noexcept;
    int Find(const char* text, int start = 0) const noexcept;
    int FindNoCase(const char* text, int start = 0) const noexcept;
    bool ContainsNoCase(const char* text) const noexcept { return FindNoCase(text) >= 0; }
    int ReverseFind(char c) const noexcept;

    // count characters from start; count -1 means up to the end. Empty
    // unless 0 <= start < length, count > 0 and start + count <= length.
    static CQuorString SubText(const char* text, int start, int count);
    CQuorString Mid(int start, int count = -1) const { return SubText(m_text, start, count); }
    CQuorString Left(int count) const { return SubText(m_text, 0, count); }
    CQuorString Right(int count) const;
    // Removes count characters from start under the same range rule.
    void Delete(int start, int count);

    void MakeLower();
    void MakeUpper();

    // Replaces every non-overlapping occurrence, left to right; an empty or
    // null to deletes. Returns the number of occurrences replaced.
    int Replace(const char* from, const char* to);
    int ReplaceAll(const char* from, int fromLength, const char* to, int toLength);
    // Deletes every c; nothing for c = 0.
    int Remove(char c);

    // Leading and trailing runs of " "; the first character survives the
    // right-hand side, so " " stays as it is while "  " becomes empty.
    void Trim();
    bool TrimLeft(const char* text);
    bool TrimRight(const char* text);
    void TrimQuotes();

    // printf-style. Output of 64,000 bytes or more (terminator included), or
    // a formatting failure, gives the empty string; returns the new length,
    // or -1 on such a failure.
    int Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int FormatV(const char* format, va_list args) __attribute__((format(printf, 2, 0)));

    // The leading unsigned decimal number, as "%u" reads it; 0 when none.
    unsigned ToUInt() const noexcept { return ParseUInt(m_text); }

    // Appends every non-empty piece between occurrences of c, and the
    // non-empty rest after the last one; adds nothing when c does not occur.
    static void Split(const char* text, char c, CQuorStringList& list);

    // Helpers on plain text; null counts as "".
    static bool IsEmptyText(const char* p) noexcept { return !p || p[0] == 0; }
    // ASCII letters only: the process locale never decides how a protocol name folds.
    static constexpr char LowerAscii(char c) noexcept
    {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    }
    static int TextLength(const char* p) noexcept;
    // Unbounded, as strcpy/strcat: the caller sizes dst. Nothing when src is empty.
    static void CopyText(char* dst, const char* src) noexcept;
    static void AppendText(char* dst, const char* src) noexcept;
    // False when either side is empty.
    static bool TextEquals(const char* a, const char* b) noexcept;
    static bool TextEqualsNoCase(const char* a, const char* b) noexcept;
    static bool TextContainsNoCase(const char* text, const char* pattern) noexcept;
    static const char* FindCharInText(const char* text, char c) noexcept;
    // Index of pattern in the first n characters of text, ASCII case folded; -1 when absent.
    static int SearchNoCase(const char* text, int n, const char* pattern) noexcept;
    static unsigned ParseUInt(const char* text) noexcept;
    // The character count, or -1 when it fails or does not fit (the buffer
    // then holds the empty text).
    static int FormatToBuffer(char* buffer, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));

private:
    static char s_empty[1];                        // the one empty text of all strings
    void FreeText() noexcept;                      // frees a text that is not the empty one
    static CQuorString Join(const char* a, const char* b);
    char* NewBuffer(int n) const;                  // n + 1 bytes owned by this object, terminator at n
    // Takes a copy of a non-empty terminated text, which may be this string's own.
    void CopyOf(const char* text);
    // The same for another string's text, which a heap text is shared for.
    void ShareOf(const char* text);
    // Makes the text this string's own before it is changed in place.
    void Unshare();
    void Release() noexcept
    {
        if (m_text != s_empty) {
            FreeText();
            m_text = s_empty;
        }
    }
    void Adopt(char* buffer) noexcept;             // frees the old text, takes buffer

    char* m_text;
};
