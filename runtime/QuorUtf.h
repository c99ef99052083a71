#pragma once
#include <cstddef>

// UTF-8 <-> UTF-16 conversion of our own, independent of the process locale.
// Ill-formed input never fails a conversion: every maximal ill-formed
// subsequence (Unicode 15, 3.9 "U+FFFD substitution of maximal subparts")
// becomes one U+FFFD, as does every unpaired surrogate. Nothing is read
// beyond the n units given, and no terminator is written.
namespace QuorUtf {

constexpr char16_t kReplacement = 0xFFFD;

// Code units that Utf8ToUtf16 writes for these n bytes.
std::size_t Utf16Length(const char* text, std::size_t n);
// Writes Utf16Length(text, n) units to out and returns their count.
std::size_t Utf8ToUtf16(const char* text, std::size_t n, char16_t* out);

// Bytes that Utf16ToUtf8 writes for these n code units.
std::size_t Utf8Length(const char16_t* text, std::size_t n);
// Writes Utf8Length(text, n) bytes to out and returns their count.
std::size_t Utf16ToUtf8(const char16_t* text, std::size_t n, char* out);

// True when the input holds no ill-formed sequence.
bool IsValidUtf8(const char* text, std::size_t n);
bool IsValidUtf16(const char16_t* text, std::size_t n);

} // namespace QuorUtf
