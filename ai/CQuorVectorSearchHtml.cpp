/*
 * Runs vector-store searches over HTTP and hands their outcome to a listener. Search builds the
 * JSON body, starts one CVectorSearchMainHtml and keeps it in m_requests. The request's HTTP
 * callbacks turn the reply into text and call the handle, which reads the tool name and call id
 * from the context node and tells the listener. A request is only marked finished in its last
 * callback; a later Search sweeps it out, or Close drops it.
 */
#include "ai/CQuorVectorSearchHtml.h"

#include <algorithm>
#include <string>

#include "ai/CSessionHtml.h"
#include "ai/JsonHelpers.h"

namespace QuorOpenHtml {

namespace {

// Lets DocumentPtr free a document through JsonFreeDocument on each return path, instead of a
// plain delete.
struct DocumentFree {
    void operator()(CQuorJsonDocument* d) const noexcept { JsonFreeDocument(d); }
};
using DocumentPtr = std::unique_ptr<CQuorJsonDocument, DocumentFree>;

// Gives null both for a value that is no object and for a missing member, so callers need one
// test. The result points into the document and dies with it.
const CQuorJsonValue* Member(const CQuorJsonValue& object, const char16_t* name)
{
    if (!object.IsObject())
        return nullptr;
    auto m = object.FindMember(name);
    return m == object.MemberEnd() ? nullptr : &m->value;
}

}  // namespace

CQuorString CVectorSearchMainHtml::BuildPath(const char* vectorStoreId)
{
    CQuorString path;
    // The encoded id is a temporary that lives to the end of this statement, long enough for
    // Format to read its buffer.
    path.Format("/v1/vector_stores/%s/search", CSessionHtml::EncodePathSegment(vectorStoreId).GetBuffer());
    return path;
}

bool CVectorSearchMainHtml::BuildBody(const char16_t* query, const char16_t* filters, int maxResults,
                                      CQuorStringW& out)
{
    DocumentPtr d(JsonNewDocument());
    JsonSetString(d.get(), nullptr, u"query", query);
    JsonSetInt(d.get(), nullptr, u"max_num_results", maxResults);
    CQuorStringW text;
    if (!JsonToText(d.get(), text))
        return false;
    if (CQuorStringW::IsEmptyText(filters)) {
        out = text;
        return true;
    }
    // The filters are the host's own members; they go in as given, so the
    // object closes after them.
    std::u16string body(text.GetBuffer(), static_cast<size_t>(text.GetLength()));
    // Drops the closing brace so that more members can follow. {"query":"tea","max_num_results":5}
    // with the filters "type":"eq" becomes
    // {"query":"tea","max_num_results":5,"filters":{"type":"eq"}}. The filters must therefore come
    // without outer braces, and JsonToText must end its text with the brace.
    body.pop_back();
    body += u",\"filters\":{";
    body += filters;
    body += u"}}";
    out = body.c_str();
    return true;
}

// A page without texts gives the same empty result as a body that is no page, so the caller cannot
// tell the two apart.
CQuorStringW CVectorSearchMainHtml::ReadResult(const char16_t* body)
{
    DocumentPtr d(JsonNewDocument());
    if (!JsonParseText(d.get(), body ? body : u"") || !d->IsObject())
        return CQuorStringW();
    const CQuorJsonValue* object = Member(*d, u"object");
    CQuorStringW kind;
    if (object && object->IsString())
        kind.SetString(object->GetString(), static_cast<int>(object->GetStringLength()));
    const CQuorJsonValue* data = Member(*d, u"data");
    if (!kind.EqualsNoCase(CQuorStringW(kPageObject)) || !data || !data->IsArray())
        return CQuorStringW();
    std::u16string joined;
    for (const CQuorJsonValue& entry : data->GetArray()) {
        // An entry that is no object ends the walk and keeps what was joined so far, while an
        // object without a content array is merely skipped.
        if (!entry.IsObject())
            break;
        const CQuorJsonValue* content = Member(entry, u"content");
        if (!content || !content->IsArray())
            continue;
        for (const CQuorJsonValue& part : content->GetArray()) {
            const CQuorJsonValue* text = Member(part, u"text");
            // A part without a text member ends this entry's parts; the next entry is still read.
            if (!text)
                break;
            // A text member of another type, such as a number, adds no characters but still gets
            // its two line feeds.
            if (text->IsString())
                joined.append(text->GetString(), text->GetStringLength());
            joined += u"\n\n";
        }
    }
    CQuorStringW out;
    out.SetString(joined.c_str(), static_cast<int>(joined.size()));
    return out;
}

CQuorStringW CVectorSearchMainHtml::FormatFailure(const char* message, const char* type, const char* code,
                                                  const char* param)
{
    CQuorStringW text;
    // Null arguments are replaced because passing null for %s is undefined.
    text.Format("Vector Response Failed: Msg: %s, Type: %s, Code: %s, Param: %s", message ? message : "",
                type ? type : "", code ? code : "", param ? param : "");
    return text;
}

bool CVectorSearchMainHtml::Start(const char* serviceKey, const char* vectorStoreId, const char16_t* body,
                                  CQuorHtmlNode* context)
{
    // Counts as finished until the send has succeeded, so a failed start never shows up as
    // pending.
    m_finished = true;
    if (!OpenRequest(serviceKey, BuildPath(vectorStoreId), context))
        return false;
    if (!AddRequestHeaders("Content-Type: application/json") || !SendRequest(0, body)) {
        CloseRequest();
        return false;
    }
    // Set after SendRequest, so the last callback must come later and not inside that call, or its
    // mark would be overwritten here.
    m_finished = false;
    return true;
}

void CVectorSearchMainHtml::OnSent(CQuorHtmlNode* node)
{
    // Sending is not the last callback, so m_finished stays false and the request is kept.
    m_handle->OnSearchSent(node);
}

void CVectorSearchMainHtml::OnSuccess(const char16_t* body, CQuorHtmlNode* node)
{
    // Marked before the handle is told, because the listener may start a new search inside the
    // call, and its Sweep then frees this very request.
    m_finished = true;
    m_handle->OnSearchResult(ReadResult(body), node);
}

void CVectorSearchMainHtml::OnFailure(const char* message, const char* type, const char* code, const char* param,
                                      CQuorHtmlNode* node)
{
    m_finished = true;
    m_handle->OnSearchFailure(FormatFailure(message, type, code, param), node);
}

}  // namespace QuorOpenHtml

namespace QuorServerOpenAI {

CQuorVectorSearchHtml::~CQuorVectorSearchHtml()
{
    Close();
}

void CQuorVectorSearchHtml::Close()
{
    // Each request is closed as it goes, so no callback of it follows.
    m_requests.clear();
    // The three callbacks test this pointer and do nothing once it is null.
    m_listener = nullptr;
}

int CQuorVectorSearchHtml::GetPending() const
{
    // Finished requests stay in the list until the next sweep, so its size can be too high: three
    // held with one finished gives 2.
    return static_cast<int>(std::count_if(m_requests.begin(), m_requests.end(),
                                          [](const auto& r) { return !r->IsFinished(); }));
}

void CQuorVectorSearchHtml::Sweep()
{
    m_requests.erase(std::remove_if(m_requests.begin(), m_requests.end(), [](const auto& r) { return r->IsFinished(); }),
                     m_requests.end());
}

bool CQuorVectorSearchHtml::Search(IQuorVectorSearchHtml* listener, const char* name, const char* callId,
                                   const char* serviceKey, const char* vectorStoreId, const char16_t* query,
                                   const char16_t* filters, int maxResults)
{
    Sweep();
    // The handle has a single listener, so outcomes of earlier searches still in flight also go to
    // the one given last.
    m_listener = listener;
    CQuorStringW body;
    if (!QuorOpenHtml::CVectorSearchMainHtml::BuildBody(query, filters, maxResults, body))
        return false;
    auto request = std::make_unique<QuorOpenHtml::CVectorSearchMainHtml>(this);
    // The request joins the list only once it has started; after a failure the unique_ptr deletes
    // it here.
    if (!request->Start(serviceKey, vectorStoreId, body, new CQuorVectorSearchHtmlNode(name, callId)))
        return false;
    m_requests.push_back(std::move(request));
    return true;
}

void CQuorVectorSearchHtml::OnSearchSent(CQuorHtmlNode* context)
{
    // The cast gives null for a null context as well as for a node of another type, so one test
    // covers both.
    const auto* node = dynamic_cast<const CQuorVectorSearchHtmlNode*>(context);
    if (!m_listener || !node)
        return;
    m_listener->OnVectorSearchTrying(node->name);
}

void CQuorVectorSearchHtml::OnSearchResult(const char16_t* content, CQuorHtmlNode* context)
{
    const auto* node = dynamic_cast<const CQuorVectorSearchHtmlNode*>(context);
    if (!m_listener || !node)
        return;
    m_listener->OnVectorSearchSuccess(node->name, node->callId, content);
}

void CQuorVectorSearchHtml::OnSearchFailure(const char16_t* text, CQuorHtmlNode* context)
{
    const auto* node = dynamic_cast<const CQuorVectorSearchHtmlNode*>(context);
    if (!m_listener || !node)
        return;
    m_listener->OnVectorSearchFailed(node->name, text);
}

}  // namespace QuorServerOpenAI
