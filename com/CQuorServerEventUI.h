#pragma once
#include <cstdint>
#include <list>
#include <memory>

#include "runtime/CQuorRunnableEventUILib.h"
#include "runtime/CQuorString.h"

namespace QuorServerSIP {

// The last error of the SIP side: the number and text of the latest failure
// that the telephony layer or a peer check left, read by the COM class's
// GetQuorErrorCode and GetQuorErrorText. 0 and empty until the first.
class CQuorServerLastError {
public:
    int GetLastErrorCode() const { return m_code; }
    const char* GetLastErrorText() const { return m_text.GetBuffer(); }
    void SetLastError(int code, const char* text)
    {
        m_code = code;
        m_text = text != nullptr ? text : "";
    }
    // An empty text becomes the catalogue's text of the number.
    void ResolveLastErrorText();

private:
    int m_code = 0;
    CQuorString m_text;
};

// A 32-bit id of the telephony layer (session, message, subscription,
// registration) as the COM side's 64-bit id: sign-extended, so the failure
// value -1 stays all bits set.
inline std::uint64_t WidenId(std::uint32_t id)
{
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(id)));
}

// The text of an error notification: the given one, or the catalogue's
// text of code when it is null or empty.
CQuorString ErrorTextOrCatalog(int code, const char* text);

// Receives the SIP side's error reports through a message-only window on
// the thread that created it, so that a report made inside a failing API
// method reaches the host once the method has returned and the thread
// dispatches its messages again.
class CQuorServerEventUI : public CQuorRunnableEventUILib {
public:
    static constexpr int kErrorReportEvent = 100;

    CQuorServerEventUI();
    ~CQuorServerEventUI() override;

    // Resolves the pair's text (the catalogue's when empty) and stores it
    // back, so the getters return what is reported; then posts {apiName,
    // number, text}. Without a window the report is dropped; the pair is
    // set regardless.
    void ReportApiError(CQuorServerLastError& pair, const char* apiName);
    // 247 with its catalogue text, reported under "AddLine".
    void ReportMissingServerAddr(CQuorServerLastError& pair);
    // A report that is not the last error of a call (a fallback the call
    // took and went on with): posted as given, no pair touched.
    void ReportText(const char* apiName, int code, const char* text);

protected:
    // On the window's thread, after the method that reported has returned.
    virtual void OnErrorReport(const char* apiName, int code, const char* text) = 0;

private:
    struct Record {
        CQuorString apiName;
        int code;
        CQuorString text;
    };
    void OnEvent(int id, std::intptr_t param, void* object) override;

    // Records in flight, owned here, so that those still queued when the
    // window goes are freed with this object.
    std::list<std::unique_ptr<Record>> m_inFlight;
};

}  // namespace QuorServerSIP
