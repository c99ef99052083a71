/*
 * Helpers for the host's tests: a view that stores status texts in arrival order, and two owners
 * that turn UTF-8 into the BSTR and SAFEARRAY arguments events take. The owners convert implicitly
 * to the raw handle, which stays valid only as long as the owner lives.
 */
#pragma once
#include <string>
#include <vector>

#include "com/IServerLibLumo.h"
#include "host/HostText.h"
#include "host/TQuorServerExCOM.h"

namespace quortest {

// A view that keeps the log lines.
class CLogView final : public quor::host::IQuorHostView {
public:
    std::vector<std::string> lines;
    void SetStatus(const std::string& text) override { lines.push_back(text); }
};

// An owned BSTR from UTF-8, for firing events.
class CBstr {
public:
    explicit CBstr(const std::string& s) : m_b(Make(s)) {}
    ~CBstr() { quor::com::SysFreeString(m_b); }
    // A copy would free the same string twice.
    CBstr(const CBstr&) = delete;
    CBstr& operator=(const CBstr&) = delete;
    operator quor::com::BSTR() const { return m_b; }

private:
    static quor::com::BSTR Make(const std::string& s)
    {
        quor::host::CHostBstr t(s);
        // The length is passed along, so a text with an embedded null is not cut there.
        return quor::com::SysAllocStringLen(t, quor::com::SysStringLen(t));
    }
    quor::com::BSTR m_b;
};

// An owned one-dimensional array of BSTR.
class CBstrArray {
public:
    explicit CBstrArray(const std::vector<std::string>& items)
        : m_a(quor::com::SafeArrayCreateVector(quor::com::VT_BSTR, 0, static_cast<quor::com::ULONG>(items.size())))
    {
        for (quor::com::LONG i = 0; i < static_cast<quor::com::LONG>(items.size()); ++i) {
            // s frees its string at the end of each pass, so the array must hold its own copy.
            CBstr s(items[static_cast<std::size_t>(i)]);
            quor::com::SafeArrayPutElement(m_a, &i, static_cast<quor::com::BSTR>(s));
        }
    }
    ~CBstrArray() { quor::com::SafeArrayDestroy(m_a); }
    CBstrArray(const CBstrArray&) = delete;
    CBstrArray& operator=(const CBstrArray&) = delete;
    operator quor::com::SAFEARRAY*() const { return m_a; }

private:
    quor::com::SAFEARRAY* m_a;
};

}  // namespace quortest
