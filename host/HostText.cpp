/*
 * Carries text between UTF-8 and BSTR by measuring the converted length first and then filling a
 * buffer of that size. FromBstr and FromBstrArray leave their argument with the caller, while
 * TakeBstr frees it.
 */
#include "host/HostText.h"

#include "runtime/QuorUtf.h"

namespace quor::host {

CHostBstr::CHostBstr(const std::string& text)
{
    const std::size_t units = QuorUtf::Utf16Length(text.data(), text.size());
    // A null source reserves the units, plus a terminator, for the conversion to fill. m_bstr
    // stays null when the allocation fails.
    m_bstr = com::SysAllocStringLen(nullptr, static_cast<com::UINT>(units));
    if (m_bstr != nullptr)
        QuorUtf::Utf8ToUtf16(text.data(), text.size(), m_bstr);
}

std::string FromBstr(com::BSTR text)
{
    // The length comes from the BSTR's own prefix, so embedded nulls are kept.
    const std::size_t units = com::SysStringLen(text);
    std::string out(QuorUtf::Utf8Length(text, units), '\0');
    if (units > 0)
        QuorUtf::Utf16ToUtf8(text, units, out.data());
    return out;
}

std::string TakeBstr(com::BSTR text)
{
    std::string out = FromBstr(text);
    com::SysFreeString(text);
    return out;
}

std::vector<std::string> FromBstrArray(com::SAFEARRAY* array)
{
    std::vector<std::string> out;
    com::VARTYPE vt = com::VT_EMPTY;
    if (array == nullptr || com::SafeArrayGetDim(array) != 1 || com::Failed(com::SafeArrayGetVartype(array, &vt)) ||
        vt != com::VT_BSTR)
        return out;
    com::LONG lower = 0;
    com::LONG upper = -1;
    if (com::Failed(com::SafeArrayGetLBound(array, 1, &lower)) || com::Failed(com::SafeArrayGetUBound(array, 1, &upper)))
        return out;
    void* data = nullptr;
    // An empty array has its upper bound below the lower one and leaves before the data is locked.
    if (upper < lower || com::Failed(com::SafeArrayAccessData(array, &data)))
        return out;
    const auto* strings = static_cast<const com::BSTR*>(data);
    // Widened before subtracting so that far-apart bounds cannot overflow; bounds 1 to 3 give 3.
    const auto count = static_cast<std::size_t>(static_cast<std::int64_t>(upper) - lower + 1);
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(FromBstr(strings[i]));
    com::SafeArrayUnaccessData(array);
    return out;
}

}  // namespace quor::host
