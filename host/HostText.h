#pragma once
#include <string>
#include <vector>

#include "platform/com/ComAutomation.h"

// Conversions between the host's UTF-8 strings and the component's BSTRs.
namespace quor::host {

// A BSTR made from UTF-8 text, freed at the end of the full expression that
// passes it (or of its scope).
class CHostBstr {
public:
    explicit CHostBstr(const std::string& text);
    ~CHostBstr() { com::SysFreeString(m_bstr); }
    CHostBstr(const CHostBstr&) = delete;
    CHostBstr& operator=(const CHostBstr&) = delete;
    operator com::BSTR() const noexcept { return m_bstr; }

private:
    com::BSTR m_bstr;
};

// The text of a BSTR as UTF-8 (null is empty; ill-formed UTF-16 gives U+FFFD).
std::string FromBstr(com::BSTR text);
// Frees text after reading it.
std::string TakeBstr(com::BSTR text);
// The strings of a one-dimensional array of BSTR; a null or unreadable array is empty.
std::vector<std::string> FromBstrArray(com::SAFEARRAY* array);

}  // namespace quor::host
