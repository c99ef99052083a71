#pragma once
#include <cstdarg>

#include "runtime/CQuorList.h"

// UTF-16 string value of the AI half. Same shape as CQuorString: one pointer,
// never null, the shared empty text for every empty string, and a buffer from
// the calling thread's arena when the object lives on that thread's stack
// (heap otherwise). 8-bit text is UTF-8 on both sides of every conversion.
class CQuorStringW {
public:
    CQuorStringW() noexcept : m_text(EmptyText()) {}
    CQuorStringW(const char16_t* text);
    CQuorStringW(const char* utf8);
    CQuorStringW(const CQuorStringW& other);
    CQuorStringW(CQuorStringW&& other) noexcept;   // takes over heap buffers, copies arena ones
    ~CQuorStringW();

    CQuorStringW& operator=(const CQuorStringW& other);
    CQuorStringW& operator=(CQuorStringW&& other) noexcept;
    CQuorStringW& operator=(const char16_t* text);
    CQuorStringW& operator=(const char* utf8);

    const char16_t* GetBuffer() const noexcept { return m_text; }
    operator const char16_t*() const noexcept { return m_text; }
    int GetLength() const noexcept { return TextLength(m_text); }
    bool IsEmpty() const noexcept { return m_text[0] == 0; }

    // Drops the text; returns a zeroed buffer of n code units plus the
    // terminator for the caller to fill (the empty string and null for n <= 0).
    char16_t* AllocBuffer(int n);
    // The first n code units of text, never reading past its terminator.
    void SetString(const char16_t* text, int n);
    void Empty();

    CQuorStringW& Append(const char16_t* text);
    CQuorStringW& operator+=(const char16_t* text) { return Append(text); }
    CQuorStringW& operator+=(const CQuorStringW& s) { return Append(s.m_text); }

    // Code-unit equality; false when either side is empty.
    bool Equals(const char16_t* text) const { return TextEquals(m_text, text); }
    bool EqualsNoCase(const char16_t* text) const { return TextEqualsNoCase(m_text, text); }
    friend bool operator==(const CQuorStringW& a, const CQuorStringW& b) { return TextEquals(a.m_text, b.m_text); }
    friend bool operator==(const CQuorStringW& a, const char16_t* b) { return TextEquals(a.m_text, b); }

    // The text becomes the n bytes of UTF-8 converted; unchanged for empty
    // input. Ill-formed sequences become U+FFFD.
    void SetUtf8(const char* bytes, int n);
    // UTF-8 of the text in a new zeroed block of count + 16 bytes (so it is
    // NUL-terminated; count leaves the NUL out). heap: from the heap, freed
    // with FreeUtf8. Otherwise from the calling thread's arena, valid until
    // its next reset. Null and 0 for the empty string, or without heap on a
    // thread that has no arena; the result says whether a block was made.
    bool ToUtf8(char*& out, int& count, bool heap) const;
    static void FreeUtf8(char* block);

    // printf-style formatting. The format and every %s argument are UTF-8
    // (const char*), so the compiler checks the arguments; the result is
    // converted to UTF-16. Returns the number of code units, 0 (string
    // unchanged) when the output cannot be measured, -1 when it cannot be made.
    int Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int FormatV(const char* format, va_list args) __attribute__((format(printf, 2, 0)));

    static bool IsEmptyText(const char16_t* p) noexcept { return !p || p[0] == 0; }
    static int TextLength(const char16_t* p) noexcept;
    // Copies src with its terminator; nothing when src is empty.
    static void CopyText(char16_t* dst, const char16_t* src) noexcept;
    static bool TextEquals(const char16_t* a, const char16_t* b) noexcept;
    // ASCII letters folded; false when either side is empty.
    static bool TextEqualsNoCase(const char16_t* a, const char16_t* b) noexcept;

private:
    static char16_t* EmptyText() noexcept;
    // A buffer for n units plus the terminator, zeroed, owned by this object.
    char16_t* NewBuffer(int n) const;
    void Release() noexcept;
    void Adopt(char16_t* buffer) noexcept;   // frees the old text, takes buffer

    char16_t* m_text;
};

using CQuorStringListW = CQuorList<CQuorStringW>;
