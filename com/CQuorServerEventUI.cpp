/*
 * Delays error reports until the failing call has returned. A report is copied into a record,
 * queued in m_inFlight and posted by address; OnEvent later finds it there and passes it to
 * OnErrorReport.
 */
#include "com/CQuorServerEventUI.h"

#include "runtime/CQuorErrorCatalog.h"

namespace QuorServerSIP {

namespace {

constexpr int kErrorBadParameter = 247;

}  // namespace

void CQuorServerLastError::ResolveLastErrorText()
{
    if (m_text.IsEmpty())
        m_text = ErrorTextOrCatalog(m_code, nullptr);
}

CQuorString ErrorTextOrCatalog(int code, const char* text)
{
    // A given text wins; the catalogue is asked just for null or empty.
    if (!CQuorString::IsEmptyText(text))
        return CQuorString(text);
    char buffer[1024];
    CQuorErrorCatalog::GetErrorText(code, buffer);
    return CQuorString(buffer);
}

CQuorServerEventUI::CQuorServerEventUI() = default;

// The base ends the window without delivering (the owner's part is gone by
// now); reports still queued are freed with m_inFlight.
CQuorServerEventUI::~CQuorServerEventUI() = default;

void CQuorServerEventUI::ReportApiError(CQuorServerLastError& pair, const char* apiName)
{
    pair.ResolveLastErrorText();
    ReportText(apiName, pair.GetLastErrorCode(), pair.GetLastErrorText());
}

void CQuorServerEventUI::ReportText(const char* apiName, int code, const char* text)
{
    // Copies the strings, since the caller's pointers may not last until delivery.
    auto record = std::make_unique<Record>(
        Record{CQuorString(apiName != nullptr ? apiName : ""), code, CQuorString(text != nullptr ? text : "")});
    Record* raw = record.get();
    m_inFlight.push_back(std::move(record));
    // The record is queued before posting so that the address is already owned; on failure it is
    // still the last one and is removed.
    if (!PostEvent(kErrorReportEvent, 0, raw))
        m_inFlight.pop_back();
}

void CQuorServerEventUI::ReportMissingServerAddr(CQuorServerLastError& pair)
{
    // The empty text makes ReportApiError fetch the catalogue's.
    pair.SetLastError(kErrorBadParameter, "");
    ReportApiError(pair, "AddLine");
}

void CQuorServerEventUI::OnEvent(int id, std::intptr_t, void* object)
{
    if (id != kErrorReportEvent)
        return;
    for (auto it = m_inFlight.begin(); it != m_inFlight.end(); ++it) {
        if (it->get() != object)
            continue;
        // Taken off the list before the callback, so a handler may report again, while the local
        // owner keeps the strings alive until it returns.
        std::unique_ptr<Record> record = std::move(*it);
        m_inFlight.erase(it);
        OnErrorReport(record->apiName.GetBuffer(), record->code, record->text.GetBuffer());
        return;
    }
}

}  // namespace QuorServerSIP
