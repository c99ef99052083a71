#pragma once
#include <memory>
#include <vector>

#include "ai/CQuorHtmlExLib.h"
#include "runtime/CQuorString.h"
#include "runtime/CQuorStringW.h"

// The vector-store search of a search tool: the agent's query goes to the
// service's vector store as one REST request, and the texts of the result
// page come back joined, to be sent to the agent as the call's output.
//
// Everything here runs on the AI thread; the HTTP client delivers there.

namespace QuorServerOpenAI {

// What a search reports to the peer that started it.
class IQuorVectorSearchHtml {
public:
    virtual ~IQuorVectorSearchHtml() = default;
    // The request is on its way (event 111).
    virtual void OnVectorSearchTrying(const char* name) = 0;
    // The joined texts of the result page; empty when the body was no page
    // (event 112, then the output of the call).
    virtual void OnVectorSearchSuccess(const char* name, const char* callId, const char16_t* content) = 0;
    // "Vector Response Failed: Msg: %s, Type: %s, Code: %s, Param: %s"
    // (events 113 and 108; the call stays unanswered).
    virtual void OnVectorSearchFailed(const char* name, const char16_t* text) = 0;
};

// The context of one search, handed back with each of its callbacks.
class CQuorVectorSearchHtmlNode : public CQuorHtmlNode {
public:
    CQuorVectorSearchHtmlNode(const char* toolName, const char* id) : name(toolName), callId(id) {}
    CQuorString name;
    CQuorString callId;
};

}  // namespace QuorServerOpenAI

namespace QuorOpenHtml {

// What a search request tells its handle. The handle may close or delete
// the request inside (the HTTP client allows it; nothing of the request is
// touched after the call).
class CQuorVectorSearchLibHtml {
public:
    virtual ~CQuorVectorSearchLibHtml() = default;
    virtual void OnSearchSent(CQuorHtmlNode* context) = 0;
    virtual void OnSearchResult(const char16_t* content, CQuorHtmlNode* context) = 0;
    virtual void OnSearchFailure(const char16_t* text, CQuorHtmlNode* context) = 0;
};

// One search request: a POST to the store's search route with a JSON body,
// whose result page is read into the joined texts.
class CVectorSearchMainHtml : public CQuorHtmlExLib {
public:
    static constexpr const char* kPageObject = "vector_store.search_results.page";

    explicit CVectorSearchMainHtml(CQuorVectorSearchLibHtml* handle) : m_handle(handle) {}
    ~CVectorSearchMainHtml() override { CloseRequest(); }

    // Opens and sends the request; the context belongs to it from now on.
    // False, with the request closed, when it cannot be opened or sent.
    bool Start(const char* serviceKey, const char* vectorStoreId, const char16_t* body, CQuorHtmlNode* context);
    // Whether its last callback has come (or it never went out).
    bool IsFinished() const { return m_finished; }

    // "/v1/vector_stores/<id>/search", the id percent-encoded as one segment.
    static CQuorString BuildPath(const char* vectorStoreId);
    // {"query":..,"max_num_results":n} with the query as a JSON string and,
    // when the filters text is not empty, "filters":{<filters>} after them,
    // the host's members as they stand. False when the query cannot be
    // written.
    static bool BuildBody(const char16_t* query, const char16_t* filters, int maxResults, CQuorStringW& out);
    // Every "text" of every "content" of every "data" entry of a result
    // page, in order, each followed by two line feeds; empty for a body that
    // is not a page.
    static CQuorStringW ReadResult(const char16_t* body);
    static CQuorStringW FormatFailure(const char* message, const char* type, const char* code, const char* param);

protected:
    void OnSent(CQuorHtmlNode* node) override;
    void OnSuccess(const char16_t* body, CQuorHtmlNode* node) override;
    void OnFailure(const char* message, const char* type, const char* code, const char* param,
                   CQuorHtmlNode* node) override;

private:
    CQuorVectorSearchLibHtml* m_handle;
    bool m_finished = true;
};

}  // namespace QuorOpenHtml

namespace QuorServerOpenAI {

// The search handle of one search tool. Each search has a request of its
// own, so a second call of the tool while one is in flight loses neither.
// Deleting the handle closes every request still in flight: nothing of them
// reaches the listener afterwards. The listener may search again, close or
// delete the handle inside its callbacks.
class CQuorVectorSearchHtml : public QuorOpenHtml::CQuorVectorSearchLibHtml {
public:
    CQuorVectorSearchHtml() = default;
    ~CQuorVectorSearchHtml() override;
    CQuorVectorSearchHtml(const CQuorVectorSearchHtml&) = delete;
    CQuorVectorSearchHtml& operator=(const CQuorVectorSearchHtml&) = delete;

    // Starts a search whose outcome goes to the listener (not owned; it
    // must outlive the search or Close it). False, with nothing to follow,
    // when the request cannot be opened or sent.
    bool Search(IQuorVectorSearchHtml* listener, const char* name, const char* callId, const char* serviceKey,
                const char* vectorStoreId, const char16_t* query, const char16_t* filters, int maxResults);
    // Closes every request in flight; nothing of them reaches the listener.
    void Close();

    // Requests in flight.
    int GetPending() const;

protected:
    void OnSearchSent(CQuorHtmlNode* context) override;
    void OnSearchResult(const char16_t* content, CQuorHtmlNode* context) override;
    void OnSearchFailure(const char16_t* text, CQuorHtmlNode* context) override;

private:
    // Frees the requests that are done.
    void Sweep();

    IQuorVectorSearchHtml* m_listener = nullptr;
    std::vector<std::unique_ptr<QuorOpenHtml::CVectorSearchMainHtml>> m_requests;
};

}  // namespace QuorServerOpenAI
