#pragma once
#include <memory>

#include "platform/HttpClient.h"

class CMainURL;

// The owner's context of one request: handed back with every callback and
// deleted together with the request.
class CQuorHtmlNode {
public:
    virtual ~CQuorHtmlNode() = default;
};

// One asynchronous HTTPS request at a time. Everything, the callbacks
// included, happens on the framework thread that opened the request; the
// transfer itself runs on the HTTPS client's thread. The server's
// certificate and host name are always verified; nothing of a request is
// logged.
//
// A request that ends (closed, answered, failed) is parked on its thread and
// freed 60 to 120 seconds later, or when the thread ends; the owner's node
// lives as long, so a node may be read inside the last callback.
class CQuorHtmlLib {
public:
    CQuorHtmlLib();
    virtual ~CQuorHtmlLib();                     // closes the current request
    CQuorHtmlLib(const CQuorHtmlLib&) = delete;
    CQuorHtmlLib& operator=(const CQuorHtmlLib&) = delete;

    // Closes the current request, then opens a secure one on the calling
    // framework thread. The node (may be null) belongs to the request from
    // now on, also when this fails. False for a thread that is not a
    // framework thread or a host, port, verb or path that is refused.
    bool OpenRequest(const char* userAgent, const char* verb, const char* host, int port, const char* path,
                     CQuorHtmlNode* node);
    // Adds header lines ("Name: value", several separated by CR LF) to the
    // open request, replacing lines of the same name. False without an
    // unsent request or for an ill-formed line.
    bool AddRequestHeaders(const char* headers);
    // Sends the open request with the body converted to UTF-8 (null or empty:
    // no body). OnRequestSent follows when the transfer has started. False,
    // with no callback to follow, without an open unsent request.
    bool SendRequest(int tag, const char16_t* body);
    // Ends the current request; no callback of it follows. Nothing without one.
    void CloseRequest();

    // PEM file of the certificate authorities that requests of this object
    // trust; empty (the default) takes the process default below. Read by
    // OpenRequest.
    void SetTrustFile(const char* path);
    // Process-wide default for objects without a trust file of their own;
    // empty (the default): the system's trust store.
    static void SetDefaultTrustFile(const char* path);

protected:
    // On the opening thread, with no lock held. The owner may open a new
    // request or delete this object inside; the node stays valid until the
    // callback returns.
    virtual void OnRequestSent(int tag, CQuorHtmlNode* node) = 0;
    // The whole body of a 2xx response, decoded from UTF-8; the request is
    // already closed.
    virtual void OnResponseBody(int tag, const char16_t* body, CQuorHtmlNode* node) = 0;
    // The response's Location header; before the body, the request stays open.
    virtual void OnResponseLocation(int tag, const char* location, CQuorHtmlNode* node) = 0;
    // A status outside 200..299 with its reason phrase ("UnKnown" when the
    // server sent none), or -1 and kBrokenConnectionText when the transfer
    // broke off (no connection, a connection closed early); a refused server
    // certificate gives -1 with a text that begins kCertificateRefusedText
    // and names the trust file and the verify result. The request is already
    // closed.
    virtual void OnRequestFailed(int tag, int status, const char* text, CQuorHtmlNode* node) = 0;

public:
    static constexpr const char* kBrokenConnectionText =
        "Request error: the connection to the web server was unexpectedly closed";
    static constexpr const char* kUnknownStatusText = "UnKnown";
    static constexpr const char* kCertificateRefusedText = quor::platform::kCertificateRefusedText;

private:
    friend class CMainURL;
    std::unique_ptr<CMainURL> m_main;
};
