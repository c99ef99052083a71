/*
 * Carries one realtime call through its two POST requests: one that creates the call from an SDP
 * offer and the session JSON, and one that hangs it up. The key kept by the first request and the
 * call id it received are what the second one needs. Completion callbacks move m_state on before
 * they tell the owner, because the owner may close the pair from inside the callback and that
 * decision reads the state.
 */
#include "ai/CSessionHtml.h"

namespace QuorOpenHtml {

CSessionHtml::CSessionHtml(ISessionHtml* owner) : m_owner(owner) {}

CSessionHtml::~CSessionHtml()
{
    // Cleared first, so that a callback raised while the requests close cannot reach the front.
    m_owner = nullptr;
    m_open.CloseRequest();
    m_close.CloseRequest();
}

CQuorStringW CSessionHtml::BuildBody(const char* offer, const char16_t* sessionJson)
{
    CQuorString head;
    head.Format("--%s\r\nContent-Disposition: form-data; name=\"sdp\"\r\nContent-Type: application/sdp\r\n\r\n",
                kBoundary);
    CQuorString middle;
    // The leading line break belongs to the delimiter, not to the part before it, so an offer that
    // ends in its own line break keeps it.
    middle.Format("\r\n--%s\r\nContent-Disposition: form-data; name=\"session\"\r\n"
                  "Content-Type: application/json\r\n\r\n",
                  kBoundary);
    CQuorString tail;
    tail.Format("\r\n--%s--\r\n", kBoundary);
    CQuorStringW body(head.GetBuffer());
    body += CQuorStringW(offer ? offer : "");
    body += CQuorStringW(middle.GetBuffer());
    body += sessionJson ? sessionJson : u"";
    body += CQuorStringW(tail.GetBuffer());
    return body;
}

// The slash is 0x2F, so its halves 2 and 15 pick '2' and 'F', and "a/b" becomes "a%2Fb".
CQuorString CSessionHtml::EncodePathSegment(const char* text)
{
    static const char kHex[] = "0123456789ABCDEF";
    CQuorString out;
    for (const char* p = text ? text : ""; *p; ++p) {
        // Without the unsigned cast, a byte of 0x80 or more could be negative and index kHex out
        // of range.
        const auto c = static_cast<unsigned char>(*p);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

bool CSessionHtml::SendCreateCall(const char* serviceKey, const char* offer, const char16_t* sessionJson)
{
    if (m_closing)
        return false;
    // Kept because the hang-up, which may come much later, is sent with the same key.
    m_serviceKey = serviceKey;
    if (!m_open.OpenRequest(serviceKey, "/v1/realtime/calls", nullptr))
        return false;
    CQuorString contentType;
    contentType.Format("Content-Type: multipart/form-data; boundary=%s", kBoundary);
    const CQuorStringW body = BuildBody(offer, sessionJson);
    if (!m_open.AddRequestHeaders(contentType) || !m_open.SendRequest(0, body)) {
        // m_state is still kCreated here, so a later Close does not wait for an answer that will
        // not come.
        m_open.CloseRequest();
        return false;
    }
    m_state = kCreateSent;
    return true;
}

void CSessionHtml::SendHangup()
{
    if (GetCallId().IsEmpty())
        return;
    CQuorString path;
    path.Format("/v1/realtime/calls/%s/hangup", EncodePathSegment(GetCallId()).GetBuffer());
    if (!m_close.OpenRequest(m_serviceKey, path, nullptr) || !m_close.SendRequest(0, u""))
        m_close.CloseRequest();
}

void CSessionHtml::OnCreateSent()
{
    if (m_owner)
        m_owner->OnSessionSent();
}

void CSessionHtml::OnCreateDone(const char16_t* body)
{
    const CQuorString answer(body);
    m_state = kCreateDone;
    if (m_hangupAfterCompletion) {
        // Closed while the request was in flight: the call exists at the
        // service now, and nobody wants its answer.
        m_hangupAfterCompletion = false;
        SendHangup();
        m_state = kHangupSent;
        return;
    }
    if (m_owner)
        m_owner->OnSessionAnswer(answer);
}

void CSessionHtml::OnCreateFailed(const char* message, const char* type, const char* code, const char* param)
{
    m_state = kCreateFailed;
    if (ISessionHtml* owner = m_owner) {
        // Detached before the call, so this failure is the last thing the front hears. The return
        // matters too: the front may close the pair inside, which already sends any hang-up.
        m_owner = nullptr;
        owner->OnSessionFailed(message, type, code, param);
        return;
    }
    if (m_hangupAfterCompletion) {
        // A failure that still named a call (an error object with a
        // Location) leaves a call at the service to hang up.
        m_hangupAfterCompletion = false;
        SendHangup();
        m_state = kHangupSent;
    }
}

void CSessionHtml::OnHangupDone()
{
    // Only marked, not deleted: this runs inside a callback of m_close, which is a member of this
    // object.
    m_retireMark = true;
    m_state = kCreated;
}

}  // namespace QuorOpenHtml
