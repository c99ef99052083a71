/*
 * Runs HTTPS requests asynchronously on one curl multi thread and reports their progress through
 * IHttpEvents. The owner's calls check and collect the target and headers; Send configures a curl
 * easy handle and queues the transfer, and from then on the client thread drives that handle. Add
 * and cancel commands share one queue, and curl's callbacks turn header lines and body pieces into
 * events. Both sides share the transfer object: its gate lock lets Close stop events, and its
 * released flag lets the destructor wait until the client thread has let go.
 */
#include "platform/HttpClient.h"

#include <curl/curl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string_view>

#include "platform/Thread.h"

namespace quor::platform {

namespace {

constexpr long kConnectTimeoutS = 60;            // a server that never answers the connect
// Works with the low-speed limit of one byte per second set in Send. There is no limit on the
// whole transfer, so a long reply that keeps moving is not cut off.
constexpr long kStallTimeS = 30;                 // a reply that stops coming

char FoldAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    return true;
}

// CR and LF go only from the end. A CR inside the text stays, and AddHeaders relies on that to
// find and refuse it.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool IsVisibleAscii(std::string_view s)
{
    // Bytes from 0x80 up are refused whether char is signed or not: as negative values they fail
    // the first test, as large ones the second. An empty text passes, so Open replaces an empty
    // path with "/" first.
    return std::all_of(s.begin(), s.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

// A DNS name or dotted IPv4 text: nothing that could turn the URL into one
// naming another host, user or path.
bool IsHostText(std::string_view h)
{
    // 253 characters is the longest a DNS name can be as text. The set below has no ':', '/' or
    // '@', so neither a port nor an IPv6 literal can come in with the host.
    if (h.empty() || h.size() > 253 || h.front() == '.' || h.front() == '-')
        return false;
    return std::all_of(h.begin(), h.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '-' || c == '_';
    });
}

// Serves for verbs and header names alike. It is stricter than HTTP's own token, which also allows
// characters such as '.', so a header named "X.Y" is refused.
bool IsTokenText(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_';
    });
}

// Name of a header line, empty when the line has none.
std::string_view HeaderName(std::string_view line)
{
    // "Accept: a" gives "Accept", while "Accept : a" gives nothing, since the blank before the
    // colon is no token character. The result points into the line and must not outlive it.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return {};
    std::string_view name = line.substr(0, colon);
    return IsTokenText(name) ? name : std::string_view{};
}

class CHttpClientThread;

}  // namespace

// State of one request, held through shared_ptr by the CHttpRequest and by the client thread's
// queue and active list. Whichever side drops the last reference frees the curl objects.
struct HttpTransfer {
    ~HttpTransfer()
    {
        // The easy handle goes first, because it still refers to the header list.
        if (easy)
            curl_easy_cleanup(easy);
        if (headers)
            curl_slist_free_all(headers);
    }

    // Runs one event unless the request was closed; Close takes the same
    // lock, so an event under way finishes before Close returns.
    template <class F>
    void Notify(F&& f)
    {
        // The lock is held while the event runs and is not recursive, so an event that called
        // Close, Send or AddHeaders on its own request would lock it twice.
        std::lock_guard lock(gate);
        if (!closed)
            f(*events);
    }

    void Release()
    {
        std::lock_guard lock(releaseMutex);
        released = true;
        releasedCond.notify_all();
    }

    void WaitReleased()
    {
        // The flag stays set once Release has run, so a wait that starts later returns at once.
        std::unique_lock lock(releaseMutex);
        releasedCond.wait(lock, [this] { return released; });
    }

    // Used by the owner thread until Send queues the transfer, and by the client thread after
    // that.
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string url;
    std::string verb;
    std::string userAgent;
    std::string trustFile;
    std::string body;                            // curl reads it in place until the transfer ends
    IHttpEvents* events = nullptr;

    std::mutex gate;
    bool closed = false;                         // under gate

    std::mutex releaseMutex;
    std::condition_variable releasedCond;
    bool released = false;                       // the client thread holds no more of it

    // Tells Close who lets go: when set, the client thread calls Release as it handles the cancel;
    // otherwise Close does it itself.
    bool queued = false;                         // owner thread: handed to the client thread

    // Client thread only.
    bool inMulti = false;
    int status = 0;                              // of the head being read
    std::string reason;
    std::string location;
    // Set at the first head with a status of 200 or more. Header lines after it are ignored, and
    // Harvest reports completion only when it is set.
    bool headReported = false;
    char errorText[CURL_ERROR_SIZE] = {};        // curl's own words on a failure
};

namespace {

// The one thread that drives every transfer through a curl multi handle. It
// lives as long as the process: a request may be closed, and so must be
// served, from any thread at any time, static destructors included.
class CHttpClientThread {
public:
    using Transfer = HttpTransfer;

    // Null when the thread cannot run; Send then fails.
    static CHttpClientThread* Get()
    {
        // The static's initialiser runs once, even when several threads call together. A null
        // result is kept too, so after a failed start later calls do not try again.
        static CHttpClientThread* client = [] {
            auto* c = new CHttpClientThread();
            if (!c->Start()) {
                delete c;
                return static_cast<CHttpClientThread*>(nullptr);
            }
            return c;
        }();
        return client;
    }

    void Add(std::shared_ptr<Transfer> t) { Submit(Command{true, std::move(t)}); }
    void Cancel(std::shared_ptr<Transfer> t) { Submit(Command{false, std::move(t)}); }

private:
    // Adds and cancels go through one queue in the order submitted, so a cancel cannot overtake
    // the add of its own transfer.
    struct Command {
        bool add;
        std::shared_ptr<Transfer> transfer;
    };

    CHttpClientThread() = default;
    ~CHttpClientThread()
    {
        // Reached only from Get after a failed Start, possibly before the multi handle was made.
        if (m_multi)
            curl_multi_cleanup(m_multi);
    }

    bool Start()
    {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            return false;
        m_multi = curl_multi_init();
        if (!m_multi)
            return false;
        // Comes last, because Run uses the multi handle from its first pass.
        return m_thread.Start("xQuorHttpClient", 0, [this] { Run(); });
    }

    void Submit(Command c)
    {
        {
            std::lock_guard lock(m_mutex);
            m_commands.push_back(std::move(c));
        }
        // A wake-up that comes before the poll is kept, so none is lost.
        curl_multi_wakeup(m_multi);
    }

    void Run()
    {
        for (;;) {
            std::vector<Command> commands;
            {
                std::lock_guard lock(m_mutex);
                // Taking the whole batch lets Begin and End run events without m_mutex held, so a
                // slow event does not block Submit on other threads.
                commands.swap(m_commands);
            }
            for (Command& c : commands) {
                if (c.add)
                    Begin(c.transfer);
                else
                    End(c.transfer);
            }
            int running = 0;
            curl_multi_perform(m_multi, &running);
            Harvest();
            // Waits up to 1000 ms, less when a socket has activity, a curl timer is due or Submit
            // wakes it. It stands after perform, so a transfer just added starts without waiting.
            curl_multi_poll(m_multi, nullptr, 0, 1000, nullptr);
        }
    }

    void Begin(const std::shared_ptr<Transfer>& t)
    {
        {
            std::lock_guard lock(t->gate);
            if (t->closed)
                return;                          // its cancel is next in line
        }
        const CURLMcode rc = curl_multi_add_handle(m_multi, t->easy);
        if (rc != CURLM_OK) {
            // Multi-handle codes go out negated, which sets them apart from the transfer results
            // that Harvest passes on unchanged. The transfer is not released here; that waits for
            // its cancel.
            t->Notify([rc](IHttpEvents& e) { e.OnHttpFailed(-static_cast<int>(rc), std::string()); });
            return;
        }
        t->inMulti = true;
        m_active.push_back(t);
        // Runs before the next curl_multi_perform on this same thread, so no response event can
        // come ahead of it.
        t->Notify([](IHttpEvents& e) { e.OnHttpSent(); });
    }

    void Detach(const std::shared_ptr<Transfer>& t)
    {
        // A finished transfer was already detached by Harvest, and one closed before Begin was
        // never added. Its cancel still arrives in both cases and must pass through here without
        // effect.
        if (!t->inMulti)
            return;
        curl_multi_remove_handle(m_multi, t->easy);
        t->inMulti = false;
        m_active.erase(std::find(m_active.begin(), m_active.end(), t));
    }

    void End(const std::shared_ptr<Transfer>& t)
    {
        // Detaching first means curl makes no more callbacks for this transfer by the time a
        // waiting destructor is let go.
        Detach(t);
        t->Release();
    }

    void Harvest()
    {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(m_multi, &left)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            // Copied now, because the message does not survive the curl_multi_remove_handle call
            // in Detach.
            const CURLcode result = msg->data.result;
            auto it = std::find_if(m_active.begin(), m_active.end(),
                                   [&](const std::shared_ptr<Transfer>& t) { return t->easy == msg->easy_handle; });
            if (it == m_active.end())
                continue;
            // A copy of the pointer, not a reference: Detach erases the list element that the
            // iterator points to.
            std::shared_ptr<Transfer> t = *it;
            Detach(t);
            // Success needs a reported head as well. A transfer that ends with CURLE_OK but
            // without one is passed on as failed, with the number -1.
            if (result == CURLE_OK && t->headReported) {
                t->Notify([](IHttpEvents& e) { e.OnHttpComplete(); });
                continue;
            }
            const std::string text = result == CURLE_PEER_FAILED_VERIFICATION ? VerifyFailedText(*t) : std::string();
            t->Notify([result, &text](IHttpEvents& e) {
                e.OnHttpFailed(result == CURLE_OK ? -1 : static_cast<int>(result), text);
            });
        }
    }

    // The refusal in the TLS library's own words; a chain that verified but
    // names another host leaves only OpenSSL's "unspecified" result, and
    // curl's own text says what was wrong.
    static std::string VerifyFailedText(Transfer& t)
    {
        std::string trust = t.trustFile;
        if (trust.empty()) {
            char* builtIn = nullptr;
            if (curl_easy_getinfo(t.easy, CURLINFO_CAINFO, &builtIn) == CURLE_OK && builtIn)
                trust = builtIn;
            else
                trust = "(the system's trust store)";
        }
        // Stays X509_V_OK if curl cannot tell, which leads to curl's own text below. With result
        // 20 the message ends in "unable to get local issuer certificate (verify result 20)".
        long verify = X509_V_OK;
        curl_easy_getinfo(t.easy, CURLINFO_SSL_VERIFYRESULT, &verify);
        std::string why;
        if (verify != X509_V_OK && verify != X509_V_ERR_UNSPECIFIED)
            why = std::string(X509_verify_cert_error_string(verify)) + " (verify result " + std::to_string(verify) + ")";
        else
            why = t.errorText[0] ? t.errorText : "host name mismatch";
        return kCertificateRefusedText + trust + ": " + why;
    }

    CURLM* m_multi = nullptr;
    CThread m_thread;
    std::mutex m_mutex;
    std::vector<Command> m_commands;             // under m_mutex
    // These references keep each transfer alive while curl holds a raw pointer to it as callback
    // data.
    std::vector<std::shared_ptr<Transfer>> m_active;  // client thread only
};

// curl hands each header line whole, CR LF included, and an empty line at
// the end of every head: of interim 1xx replies as well as the final one.
std::size_t OnHeaderLine(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* t = static_cast<HttpTransfer*>(user);
    // curl treats a returned count other than n as an error and breaks off the transfer, so
    // ignored lines return n too.
    const std::size_t n = size * count;
    const std::string_view line = Trim(std::string_view(data, n));
    if (t->headReported)
        return n;                                // trailers of a chunked body
    if (line.substr(0, 5) == "HTTP/") {
        // Each status line starts a new head, so nothing from an interim reply carries over into
        // the final one.
        t->status = 0;
        t->reason.clear();
        t->location.clear();
        const std::size_t sp = line.find(' ');
        // In "HTTP/1.1 404 Not Found" the blank is at 8, the code at 9 to 11, the next blank at 12
        // and the reason from 13. "HTTP/1.1 200" has just the 12 characters needed and gives an
        // empty reason. A malformed code leaves the status at 0, and such a head is not reported.
        if (sp != std::string_view::npos && line.size() >= sp + 4) {
            const std::string_view code = line.substr(sp + 1, 3);
            if (std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                (line.size() == sp + 4 || line[sp + 4] == ' ')) {
                t->status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
                if (line.size() > sp + 5)
                    t->reason = std::string(Trim(line.substr(sp + 5)));
            }
        }
        return n;
    }
    if (line.empty()) {
        // The blank line after "HTTP/1.1 100 Continue" ends up here with status 100 and reports
        // nothing; the head that follows is still awaited.
        if (t->status >= 200) {
            t->headReported = true;
            t->Notify([t](IHttpEvents& e) { e.OnHttpHeaders(t->status, t->reason, t->location); });
        }
        return n;
    }
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && EqualsNoCase(Trim(line.substr(0, colon)), "location"))
        t->location = std::string(Trim(line.substr(colon + 1)));
    return n;
}

std::size_t OnBodyData(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* t = static_cast<HttpTransfer*>(user);
    const std::size_t n = size * count;
    // Takes the gate itself instead of using Notify, because the event's answer decides the return
    // value. A closed transfer stops here without waiting for its cancel to be handled.
    std::lock_guard lock(t->gate);
    if (t->closed || !t->events->OnHttpData(data, n))
        return 0;                                // curl ends the transfer with a write error
    return n;
}

}  // namespace

CHttpRequest::CHttpRequest() = default;

// Waits even if Close was called earlier. It must not run on the client thread, for instance from
// another request's event: a queued transfer is released by that thread, which would then wait for
// itself.
CHttpRequest::~CHttpRequest()
{
    Close();
    if (m_transfer)
        m_transfer->WaitReleased();
}

bool CHttpRequest::Open(const Target& target, IHttpEvents* events)
{
    // An existing transfer refuses the call even after Close, since m_transfer is never reset. The
    // text checks matter because the URL below is put together by plain joining.
    if (m_transfer || !events || !IsHostText(target.host) || target.port < 1 || target.port > 65535 ||
        !IsTokenText(target.verb))
        return false;
    std::string path = target.path.empty() ? std::string("/") : target.path;
    if (path.front() != '/' || !IsVisibleAscii(path))
        return false;
    // A CR or LF here would end the User-Agent line and begin another header. Bytes from 0x80 up
    // are let through.
    for (char c : target.userAgent)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;

    auto t = std::make_shared<HttpTransfer>();
    t->easy = curl_easy_init();
    if (!t->easy)
        return false;
    t->url = "https://" + target.host + ":" + std::to_string(target.port) + path;
    t->verb = target.verb;
    t->userAgent = target.userAgent;
    t->trustFile = target.trustFile;
    t->events = events;
    // Assigned only when everything has worked, so after a failed Open the request is still
    // unopened and may be tried again.
    m_transfer = std::move(t);
    return true;
}

bool CHttpRequest::AddHeaders(const std::string& lines)
{
    if (!m_transfer || m_sent)
        return false;
    {
        std::lock_guard lock(m_transfer->gate);
        if (m_transfer->closed)
            return false;
    }
    // Works on a copy that is swapped in at the end, so a bad line leaves the earlier headers as
    // they were, even when good lines came before it.
    std::vector<std::string> headers = m_headers;
    std::string_view rest(lines);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = Trim(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (line.empty())
            continue;
        // Trim has taken the CR of the line ending, so one found here sits inside the line and
        // could split it in two on the wire.
        if (line.find('\r') != std::string_view::npos)
            return false;
        const std::string_view name = HeaderName(line);
        if (name.empty())
            return false;
        // Adding "accept: a" and then "Accept: b" leaves the single line "Accept: b" in the place
        // of the first. The same holds for two such lines within one call.
        auto same = std::find_if(headers.begin(), headers.end(),
                                 [&](const std::string& h) { return EqualsNoCase(HeaderName(h), name); });
        if (same != headers.end())
            *same = std::string(line);
        else
            headers.emplace_back(line);
    }
    m_headers.swap(headers);
    return true;
}

bool CHttpRequest::Send(std::string body)
{
    if (!m_transfer || m_sent)
        return false;
    HttpTransfer& t = *m_transfer;
    {
        std::lock_guard lock(t.gate);
        if (t.closed)
            return false;
    }
    CHttpClientThread* client = CHttpClientThread::Get();
    if (!client)
        return false;

    // curl adds these on its own unless told otherwise: a form-encoded
    // content type that would mislabel the body, and Expect: 100-continue
    // for large bodies, which costs a round trip and confuses some servers.
    bool hasContentType = false;
    for (const std::string& h : m_headers) {
        hasContentType = hasContentType || EqualsNoCase(HeaderName(h), "content-type");
        // The caller's own Expect line is dropped, so that the bare "Expect:" below, which tells
        // curl to leave the header out, stands alone.
        if (EqualsNoCase(HeaderName(h), "expect"))
            continue;
        t.headers = curl_slist_append(t.headers, h.c_str());
    }
    t.headers = curl_slist_append(t.headers, "Expect:");
    if (!hasContentType)
        t.headers = curl_slist_append(t.headers, "Content-Type:");
    if (!t.headers)
        return false;

    t.body = std::move(body);
    CURL* e = t.easy;
    // The first option that fails skips the rest. Send then returns false with nothing queued, so
    // no event follows.
    bool ok = curl_easy_setopt(e, CURLOPT_URL, t.url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    // Without this curl would fold "/a/../b" into "/b" before sending.
    ok = ok && curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    if (!t.trustFile.empty())
        ok = ok && curl_easy_setopt(e, CURLOPT_CAINFO, t.trustFile.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorText) == CURLE_OK;
    // Keeps curl from using signals for timeouts, which do not mix with a process of several
    // threads.
    ok = ok && curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    // Otherwise a proxy's 200 reply to CONNECT would reach OnHeaderLine and be taken for the
    // server's final head.
    ok = ok && curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, kStallTimeS) == CURLE_OK;
    if (!t.userAgent.empty())
        ok = ok && curl_easy_setopt(e, CURLOPT_USERAGENT, t.userAgent.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeaderLine) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_HEADERDATA, &t) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBodyData) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_WRITEDATA, &t) == CURLE_OK;
    if (t.verb == "GET" && t.body.empty()) {
        ok = ok && curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    } else if (t.verb == "HEAD") {
        ok = ok && curl_easy_setopt(e, CURLOPT_NOBODY, 1L) == CURLE_OK;
    } else {
        // A GET with a body comes here too and goes out as a POST under the name GET. A HEAD took
        // the branch above, where its body is not sent.
        ok = ok && curl_easy_setopt(e, CURLOPT_POST, 1L) == CURLE_OK;
        ok = ok && curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size())) == CURLE_OK;
        // curl does not copy this buffer, so t.body must stay unchanged until the transfer ends.
        // The size is given explicitly, so zero bytes in the body do not cut it short.
        ok = ok && curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.body.data()) == CURLE_OK;
        if (t.verb != "POST")
            ok = ok && curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t.verb.c_str()) == CURLE_OK;
    }
    if (!ok)
        return false;

    m_sent = true;
    t.queued = true;
    client->Add(m_transfer);
    return true;
}

void CHttpRequest::Close()
{
    if (!m_transfer)
        return;
    {
        // Getting the lock waits out an event under way; once closed is set, Notify and OnBodyData
        // start no other.
        std::lock_guard lock(m_transfer->gate);
        if (m_transfer->closed)
            return;
        m_transfer->closed = true;
    }
    // Get cannot return null here, because queued is set only after Send has obtained the client.
    if (m_transfer->queued)
        CHttpClientThread::Get()->Cancel(m_transfer);
    else
        m_transfer->Release();
}

}  // namespace quor::platform
