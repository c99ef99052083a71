#pragma once
#include "runtime/CQuorString.h"

class CQuorHtmlLib;
class CQuorHtmlNode;
class CSysWinHTTP;

// What a request reports to the object that opened it, on the opening
// thread. Deleting through this interface is allowed.
class ISysWinHTTP {
public:
    virtual ~ISysWinHTTP() = default;
    virtual void OnSent(int tag, CQuorHtmlNode* node) = 0;
    virtual void OnBody(int tag, const char16_t* body, CQuorHtmlNode* node) = 0;
    virtual void OnLocation(int tag, const char* location, CQuorHtmlNode* node) = 0;
    virtual void OnFailed(int tag, int status, const char* text, CQuorHtmlNode* node) = 0;
};

// The inner half of a CQuorHtmlLib: holds its current request and turns the
// request's reports into the front's callbacks.
class CMainURL : public ISysWinHTTP {
public:
    explicit CMainURL(CQuorHtmlLib* front);
    ~CMainURL() override;                        // closes the current request

    bool OpenRequest(const char* userAgent, const char* verb, const char* host, int port, const char* path,
                     CQuorHtmlNode* node);
    bool AddRequestHeaders(const char* headers);
    bool SendRequest(int tag, const char16_t* body);
    void CloseRequest();

    void SetTrustFile(const char* path) { m_trustFile = path; }
    static void SetDefaultTrustFile(const char* path);

    // The body and failure reports close the request before the callback,
    // so the owner may start the next one inside.
    void OnSent(int tag, CQuorHtmlNode* node) override;
    void OnBody(int tag, const char16_t* body, CQuorHtmlNode* node) override;
    void OnLocation(int tag, const char* location, CQuorHtmlNode* node) override;
    void OnFailed(int tag, int status, const char* text, CQuorHtmlNode* node) override;

private:
    CQuorHtmlLib* m_front;
    CSysWinHTTP* m_request = nullptr;
    CQuorString m_trustFile;
};
