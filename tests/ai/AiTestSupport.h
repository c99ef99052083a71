/*
 * Copies the runtime's strings into standard ones; Units copies by length, so a zero unit inside
 * the text survives.
 */
#pragma once
#include <string>

#include "runtime/CQuorString.h"
#include "runtime/CQuorStringW.h"

namespace aitest {

inline std::string Utf8(const char16_t* text)
{
    return std::string(CQuorString(text).GetBuffer());
}

inline std::u16string Units(const CQuorStringW& s)
{
    return std::u16string(s.GetBuffer(), static_cast<std::size_t>(s.GetLength()));
}

}  // namespace aitest
