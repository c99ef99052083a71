/*
 * Runs one HTTPS request at a time for its front object and passes the request's reports back to
 * it. Opening a request closes the one before; headers and sending then go to the current request
 * and fail when there is none. A closed request is handed to the thread's storage to be freed
 * later, since the close may come from inside the request's own callback. The default trust file
 * is shared by all objects and guarded by a mutex.
 */
#include "net/CMainURL.h"

#include <mutex>
#include <string>

#include "net/CQuorHtmlLib.h"
#include "net/CSysWinHTTP.h"
#include "net/CThreadStorageMainURL.h"

namespace {

std::mutex g_defaultTrustMutex;
std::string g_defaultTrustFile;                  // under g_defaultTrustMutex

// Returns a copy, so the caller can use the path after the lock is released while another thread
// replaces it.
std::string DefaultTrustFile()
{
    std::lock_guard lock(g_defaultTrustMutex);
    return g_defaultTrustFile;
}

}  // namespace

CMainURL::CMainURL(CQuorHtmlLib* front) : m_front(front)
{
    CThreadStorageMainURL::Attach();
}

CMainURL::~CMainURL()
{
    CloseRequest();
}

void CMainURL::SetDefaultTrustFile(const char* path)
{
    std::lock_guard lock(g_defaultTrustMutex);
    g_defaultTrustFile = path ? path : "";
}

bool CMainURL::OpenRequest(const char* userAgent, const char* verb, const char* host, int port,
                           const char* path, CQuorHtmlNode* node)
{
    CloseRequest();
    m_request = new CSysWinHTTP(this, node);
    // The object's own trust file wins over the shared default. The choice is made at each open,
    // so a later change affects only later requests.
    const std::string trust = m_trustFile.IsEmpty() ? DefaultTrustFile() : std::string(m_trustFile);
    return m_request->Open(userAgent, verb, host, port, path, trust.c_str());
}

bool CMainURL::AddRequestHeaders(const char* headers)
{
    return m_request && m_request->AddHeaders(headers);
}

bool CMainURL::SendRequest(int tag, const char16_t* body)
{
    return m_request && m_request->Send(tag, body);
}

void CMainURL::CloseRequest()
{
    CSysWinHTTP* request = m_request;
    if (!request)
        return;
    // Cleared before Close, so a nested CloseRequest finds nothing left to close.
    m_request = nullptr;
    request->Close();
    // A request may still be reported on by the HTTPS client for a moment and
    // is usually closed from inside its own delivery, so it is freed later by
    // its thread's sweep rather than here.
    if (CThreadStorageMainURL* storage = CThreadStorageMainURL::Attach())
        storage->Park(request);
    else
        delete request;
}

void CMainURL::OnSent(int tag, CQuorHtmlNode* node)
{
    m_front->OnRequestSent(tag, node);
}

void CMainURL::OnBody(int tag, const char16_t* body, CQuorHtmlNode* node)
{
    // Closing after the callback instead would end a request the front had just started inside it.
    CloseRequest();
    m_front->OnResponseBody(tag, body, node);
}

void CMainURL::OnLocation(int tag, const char* location, CQuorHtmlNode* node)
{
    m_front->OnResponseLocation(tag, location, node);
}

void CMainURL::OnFailed(int tag, int status, const char* text, CQuorHtmlNode* node)
{
    CloseRequest();
    m_front->OnRequestFailed(tag, status, text, node);
}
