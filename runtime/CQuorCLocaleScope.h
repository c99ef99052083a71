#pragma once

#include <locale.h>

// Switches the calling thread to the "C" locale for the lifetime of the scope, so
// that numbers and system messages come out the same whatever locale the host
// process has set (a GUI toolkit sets the user's).
class CQuorCLocaleScope {
public:
    CQuorCLocaleScope() noexcept
    {
        if (locale_t c = CLocale())
            m_previous = ::uselocale(c);
    }
    ~CQuorCLocaleScope()
    {
        if (m_previous)
            ::uselocale(m_previous);
    }
    CQuorCLocaleScope(const CQuorCLocaleScope&) = delete;
    CQuorCLocaleScope& operator=(const CQuorCLocaleScope&) = delete;

private:
    static locale_t CLocale() noexcept
    {
        // Made once and kept for the life of the process.
        static const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        return c;
    }
    locale_t m_previous = nullptr;
};
