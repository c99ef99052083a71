#include "net/CSysWinHTTP.h"

#include <string>

#include "net/CMainURL.h"
#include "net/CQuorHtmlLib.h"
#include "runtime/QuorUtf.h"

namespace {

std::string ToUtf8(const char16_t* text)
{
    const std::size_t n = static_cast<std::size_t>(CQuorStringW::TextLength(text));
    std::string out(QuorUtf::Utf8Length(text, n), '\0');
    QuorUtf::Utf16ToUtf8(text, n, out.data());
    return out;
}

}  // namespace

CSysWinHTTP::CSysWinHTTP(ISysWinHTTP* main, CQuorHtmlNode* node)
    : m_main(main), m_node(node), m_http(std::make_unique<quor::platform::CHttpRequest>())
{
    m_body.SetGrowStep(kBodyGrowStep);
}

CSysWinHTTP::~CSysWinHTTP()
{
    Close();
    m_http.reset();
    delete m_node;
}

bool CSysWinHTTP::Open(const char* userAgent, const char* verb, const char* host, int port, const char* path,
                       const char* trustFile)
{
    if (m_opened || !AttachThread())
        return false;
    quor::platform::CHttpRequest::Target target;
    target.userAgent = userAgent ? userAgent : "";
    target.verb = verb ? verb : "";
    target.host = host ? host : "";
    target.port = port;
    target.path = path ? path : "";
    target.trustFile = trustFile ? trustFile : "";
    m_opened = m_http->Open(target, this);
    return m_opened;
}

bool CSysWinHTTP::AddHeaders(const char* headers)
{
    return m_opened && headers && m_http->AddHeaders(headers);
}

bool CSysWinHTTP::Send(int tag, const char16_t* body)
{
    if (!m_opened)
        return false;
    m_tag = tag;
    m_body.Empty();
    return m_http->Send(ToUtf8(body));
}

void CSysWinHTTP::Close()
{
    m_main = nullptr;
    // The transfer first: once it is closed no report posts anything, and
    // the detach then drops what was posted before.
    if (m_http)
        m_http->Close();
    DetachThread();
}

void CSysWinHTTP::OnRun(int id, void*, std::intptr_t p2, CQuorRunnableNodeUI* payload)
{
    ISysWinHTTP* main = m_main;
    if (!main)
        return;
    const auto* event = static_cast<CEventWinHTTP*>(payload);
    const char16_t* text = event ? event->text.GetBuffer() : u"";
    // Each branch ends with the report: the owner may close, reopen or delete
    // inside, so nothing of this object is touched afterwards.
    switch (id) {
    case kEventBody:
        main->OnBody(m_tag, text, m_node);
        break;
    case kEventStatus:
        if (p2 < 200 || p2 > 299)
            main->OnFailed(m_tag, static_cast<int>(p2), ToUtf8(text).c_str(), m_node);
        break;
    case kEventLocation:
        main->OnLocation(m_tag, ToUtf8(text).c_str(), m_node);
        break;
    case kEventError:
        // A refused certificate comes with its own text; every other break
        // reads the same.
        main->OnFailed(m_tag, -1, *text ? ToUtf8(text).c_str() : CQuorHtmlLib::kBrokenConnectionText, m_node);
        break;
    case kEventSent:
        main->OnSent(m_tag, m_node);
        break;
    default:
        break;
    }
}

void CSysWinHTTP::PostEvent(int id, std::intptr_t value, const char* utf8, std::size_t n)
{
    auto* event = new CEventWinHTTP();
    if (n > 0)
        event->text.SetUtf8(utf8, static_cast<int>(n));
    // Refused when the request was closed meanwhile or its thread ended.
    if (!Post(id, nullptr, value, event))
        delete event;
}

void CSysWinHTTP::OnHttpSent()
{
    PostEvent(kEventSent, 0, nullptr, 0);
}

void CSysWinHTTP::OnHttpHeaders(int status, const std::string& reason, const std::string& location)
{
    const std::string& text = reason.empty() ? std::string(CQuorHtmlLib::kUnknownStatusText) : reason;
    PostEvent(kEventStatus, status, text.data(), text.size());
    if (!location.empty())
        PostEvent(kEventLocation, 0, location.data(), location.size());
}

bool CSysWinHTTP::OnHttpData(const char* bytes, std::size_t n)
{
    return n <= static_cast<std::size_t>(INT32_MAX - m_body.GetLength()) &&
           m_body.Append(bytes, static_cast<int>(n));
}

void CSysWinHTTP::OnHttpComplete()
{
    PostEvent(kEventBody, 0, reinterpret_cast<const char*>(m_body.GetData()),
              static_cast<std::size_t>(m_body.GetLength()));
    // The request stays parked for a minute or two; its body need not.
    m_body.Free();
    m_body.SetGrowStep(kBodyGrowStep);
}

void CSysWinHTTP::OnHttpFailed(int, const std::string& text)
{
    PostEvent(kEventError, 0, text.data(), text.size());
}
