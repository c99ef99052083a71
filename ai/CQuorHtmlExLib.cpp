/*
 * Runs a POST with a bearer key and sorts its outcome into a success or failure call for the
 * derived class. Opening checks the key, applies the current endpoint's trust, then opens the
 * request and adds the header. Afterwards the base class's callbacks arrive: a body is searched
 * for an error member, a failed status is reworded into the same four failure texts, and a
 * Location header leaves a call id behind.
 */
#include "ai/CQuorHtmlExLib.h"

#include <memory>

#include "ai/JsonHelpers.h"
#include "net/CQuorEndpointOpenAI.h"
#include "runtime/CQuorStringW.h"

namespace QuorOpenHtml {

namespace {

struct DocumentFree {
    void operator()(CQuorJsonDocument* d) const noexcept { JsonFreeDocument(d); }
};

const CQuorJsonValue* Member(const CQuorJsonValue& object, const char16_t* name)
{
    auto m = object.FindMember(name);
    // A search that finds nothing ends one past the last member, so its offset equals the member
    // count; in an empty object that is 0 == 0.
    if (m - object.MemberBegin() == static_cast<std::ptrdiff_t>(object.MemberCount()))
        return nullptr;
    return &m->value;
}

CQuorString TextMember(const CQuorJsonValue& object, const char16_t* name)
{
    const CQuorJsonValue* v = object.IsObject() ? Member(object, name) : nullptr;
    CQuorStringW text;
    if (v && v->IsString())
        text.SetString(v->GetString(), static_cast<int>(v->GetStringLength()));
    return CQuorString(text);
}

}  // namespace

bool CQuorHtmlExLib::IsKeyUsable(const char* key)
{
    for (const char* p = key ? key : ""; *p; ++p) {
        // Without the unsigned cast, bytes from 0x80 up could turn negative and be refused as
        // control characters. A null key counts as empty and passes.
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

bool CQuorHtmlExLib::OpenRequest(const char* serviceKey, const char* path, CQuorHtmlNode* node)
{
    if (!IsKeyUsable(serviceKey)) {
        // The node belongs to the request; with no request it goes now.
        delete node;
        CloseRequest();
        return false;
    }
    // One reading serves the trust, the host and the port, so all three belong to the same
    // endpoint.
    const QuorEndpointOpenAI endpoint = CQuorEndpointOpenAI::Current();
    CQuorEndpointOpenAI::ApplyTrust(*this, endpoint);
    CQuorString header;
    header.Format("Authorization: Bearer %s", serviceKey ? serviceKey : "");
    if (!CQuorHtmlLib::OpenRequest(kUserAgent, "POST", endpoint.host.c_str(), endpoint.port, path, node) ||
        !AddRequestHeaders(header)) {
        CloseRequest();
        return false;
    }
    return true;
}

void CQuorHtmlExLib::OnRequestSent(int, CQuorHtmlNode* node)
{
    OnSent(node);
}

void CQuorHtmlExLib::OnResponseBody(int, const char16_t* body, CQuorHtmlNode* node)
{
    std::unique_ptr<CQuorJsonDocument, DocumentFree> document(new CQuorJsonDocument());
    if (JsonParseText(document.get(), body) && document->IsObject()) {
        // An "error" that is null counts as none. A body that is no JSON object also ends in
        // OnSuccess, so the derived class must check the body itself.
        if (const CQuorJsonValue* error = Member(*document, u"error"); error && !error->IsNull()) {
            // An "error" of another type than an object is a failure all the
            // same, with nothing to tell.
            OnFailure(TextMember(*error, u"message"), TextMember(*error, u"type"), TextMember(*error, u"code"),
                      TextMember(*error, u"param"), node);
            return;
        }
    }
    OnSuccess(body, node);
}

void CQuorHtmlExLib::OnResponseLocation(int tag, const char* location, CQuorHtmlNode*)
{
    OnLocation(tag, location);
}

void CQuorHtmlExLib::OnLocation(int, const char* text)
{
    const CQuorString location(text);
    // For "/calls/abc" the last slash is at 6 and the id is "abc". Text without a slash leaves the
    // earlier id in place.
    const int slash = location.ReverseFind('/');
    if (slash >= 0)
        m_callId = location.Mid(slash + 1);
}

void CQuorHtmlExLib::OnRequestFailed(int tag, int status, const char* text, CQuorHtmlNode* node)
{
    OnHttpStatusFailed(tag, status, text, node);
}

void CQuorHtmlExLib::OnHttpStatusFailed(int, int status, const char* statusText, CQuorHtmlNode* node)
{
    CQuorString message, code;
    // Status 401 with the text "Unauthorized" gives the message "Failed Http Status [Unauthorized
    // : 401]" and the code "401".
    message.Format("Failed Http Status [%s : %d]", statusText ? statusText : "", status);
    code.Format("%d", status);
    OnFailure(message, "Failed Http Status", code, "", node);
}

}  // namespace QuorOpenHtml
