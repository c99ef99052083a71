#pragma once
#include <memory>
#include <mutex>

#include "platform/HttpClient.h"
#include "runtime/CQuorByteBuffer.h"
#include "runtime/CQuorRunnableUILib.h"
#include "runtime/CQuorStringW.h"

class CQuorHtmlNode;
class ISysWinHTTP;

// The payload of a posted request event: the body, the status text or the
// location.
class CEventWinHTTP : public CQuorRunnableNodeUI {
public:
    CQuorStringW text;
};

// One request: a runnable attached to the opening thread, to which the
// HTTPS client's reports are posted as events. Reports that arrive after
// Close find the runnable detached and are dropped.
class CSysWinHTTP : public CQuorRunnableUILib, private quor::platform::IHttpEvents {
public:
    static constexpr int kEventBody = 101;
    static constexpr int kEventStatus = 102;     // p2: the status code
    static constexpr int kEventLocation = 103;
    static constexpr int kEventError = 104;
    static constexpr int kEventSent = 105;
    static constexpr int kBodyGrowStep = 1024;

    // Takes the node; it is deleted with this object.
    CSysWinHTTP(ISysWinHTTP* main, CQuorHtmlNode* node);
    // Closes, waits until the HTTPS client has let go of the transfer, then
    // deletes the node. On the opening thread.
    ~CSysWinHTTP() override;

    // On the opening thread: attaches there and sets up the transfer.
    bool Open(const char* userAgent, const char* verb, const char* host, int port, const char* path,
              const char* trustFile);
    bool AddHeaders(const char* headers);
    bool Send(int tag, const char16_t* body);
    // Forgets the owner, detaches, and ends the transfer. Harmless twice.
    void Close();

    void OnRun(int id, void* p1, std::intptr_t p2, CQuorRunnableNodeUI* payload) override;

private:
    // The HTTPS client's thread.
    void OnHttpSent() override;
    void OnHttpHeaders(int status, const std::string& reason, const std::string& location) override;
    bool OnHttpData(const char* bytes, std::size_t n) override;
    void OnHttpComplete() override;
    void OnHttpFailed(int error, const std::string& text) override;
    void PostEvent(int id, std::intptr_t value, const char* utf8, std::size_t n);

    // Opening thread only.
    ISysWinHTTP* m_main;
    CQuorHtmlNode* m_node;
    int m_tag = 0;
    bool m_opened = false;
    std::unique_ptr<quor::platform::CHttpRequest> m_http;

    // The HTTPS client's thread only, after Send.
    CQuorByteBuffer m_body;
};
