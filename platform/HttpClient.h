#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace quor::platform {

struct HttpTransfer;                             // the state the client thread shares

// The start of the failure text of a refused server certificate; the trust
// file and the verify result follow.
inline constexpr const char* kCertificateRefusedText =
    "Request error: the web server's certificate could not be verified against the trust file ";

// What one HTTPS request tells its owner. Every call comes from the HTTPS
// client's own thread, never from the owner's, under the request's event
// lock (so Close waits for a call under way); an implementation only
// records or posts, and must not call back into the request.
class IHttpEvents {
public:
    // The request was handed to the network stack; before any response.
    virtual void OnHttpSent() = 0;
    // The final response's head (interim 1xx heads are skipped): the status
    // code, the reason phrase as sent (empty when none) and the Location
    // header's value (empty when none).
    virtual void OnHttpHeaders(int status, const std::string& reason, const std::string& location) = 0;
    // A piece of the response body; false aborts the transfer, which then
    // ends in OnHttpFailed.
    virtual bool OnHttpData(const char* bytes, std::size_t n) = 0;
    // The whole body has arrived.
    virtual void OnHttpComplete() = 0;
    // The transfer broke off: no connection, a failed TLS handshake or
    // certificate check, a connection closed early, a stall. The number is
    // the transport's own, for diagnosis only. The text is empty, except
    // when the server's certificate was refused: then it says so, names the
    // trust file checked against and gives the TLS library's verify result,
    // for an operator cannot tell a wrong CA from a dead server otherwise.
    virtual void OnHttpFailed(int error, const std::string& text) = 0;

protected:
    ~IHttpEvents() = default;
};

// One asynchronous HTTPS request, run by a process-wide client thread. The
// server's certificate chain and host name are always verified (against
// the trust file when one is given, else the system's store), the host
// name goes out as SNI, only HTTP/1.1 over TLS is spoken, redirects are not
// followed, and no "Expect: 100-continue" is ever sent. Nothing of a request
// (headers, body, reply) is written to any log.
//
// Open, AddHeaders, Send and Close belong to one owner thread; a request is
// used once.
class CHttpRequest {
public:
    struct Target {
        std::string userAgent;
        std::string verb;                         // "GET", "POST", ...
        std::string host;                         // DNS name or IPv4 text
        int port = 443;
        std::string path;                         // from its first '/'; empty is "/"
        std::string trustFile;                    // PEM CA bundle; empty: the system store
    };

    CHttpRequest();
    // Closes, then waits until the client thread has let go of the request,
    // so that the events object may be freed once this returns.
    ~CHttpRequest();
    CHttpRequest(const CHttpRequest&) = delete;
    CHttpRequest& operator=(const CHttpRequest&) = delete;

    // False for a refused target (an empty or ill-formed host, a port outside
    // 1..65535, a verb or path with blanks or control characters), on a
    // second call, or when the transfer cannot be set up.
    bool Open(const Target& target, IHttpEvents* events);
    // Header lines ("Name: value"), one or several separated by CR LF. A line
    // replaces an earlier one of the same name (ASCII case folded) or is
    // added. False, with nothing changed, before Open, after Send or Close,
    // or for a line without a name and colon.
    bool AddHeaders(const std::string& lines);
    // Starts the transfer with this body (empty: none; a verb other than GET
    // and HEAD then carries Content-Length 0). False, with no event to
    // follow, before Open, on a second call or after Close.
    bool Send(std::string body);
    // Ends the request: once this returns, no event runs or starts. Harmless
    // twice.
    void Close();

private:
    std::shared_ptr<HttpTransfer> m_transfer;
    std::vector<std::string> m_headers;
    bool m_sent = false;
};

}  // namespace quor::platform
