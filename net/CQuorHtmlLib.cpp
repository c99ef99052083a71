/*
 * Forwards the request calls to the CMainURL it owns, which is constructed with a pointer back to
 * this object; the process-wide trust default goes to a static method instead.
 */
#include "net/CQuorHtmlLib.h"

#include "net/CMainURL.h"

CQuorHtmlLib::CQuorHtmlLib() : m_main(std::make_unique<CMainURL>(this))
{
}

// Defaulted here, where CMainURL is complete: unique_ptr cannot delete a type that is only
// forward-declared.
CQuorHtmlLib::~CQuorHtmlLib() = default;

bool CQuorHtmlLib::OpenRequest(const char* userAgent, const char* verb, const char* host, int port,
                               const char* path, CQuorHtmlNode* node)
{
    return m_main->OpenRequest(userAgent, verb, host, port, path, node);
}

bool CQuorHtmlLib::AddRequestHeaders(const char* headers)
{
    return m_main->AddRequestHeaders(headers);
}

bool CQuorHtmlLib::SendRequest(int tag, const char16_t* body)
{
    return m_main->SendRequest(tag, body);
}

void CQuorHtmlLib::CloseRequest()
{
    m_main->CloseRequest();
}

void CQuorHtmlLib::SetTrustFile(const char* path)
{
    m_main->SetTrustFile(path);
}

void CQuorHtmlLib::SetDefaultTrustFile(const char* path)
{
    CMainURL::SetDefaultTrustFile(path);
}
