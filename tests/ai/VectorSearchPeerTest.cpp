// The vector-store search against the AI service stand-in over HTTPS with its
// test CA: the request exactly as the stand-in saw it, and what the search
// tool's listener hears of each kind of answer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ai/CQuorFuncTools.h"
#include "ai/JsonHelpers.h"
#include "tests/ai/AiTestSupport.h"
#include "tests/ai/RestTestSupport.h"
#include "tests/support/AiStandIn.h"

namespace {

using namespace std::chrono_literals;
using QuorServerOpenAI::CQuorFuncTools;
using QuorServerOpenAI::CQuorFuncToolsNode;

// Pairs with JsonNewDocument in Parse, so a document is freed on each way out of a test, failed
// assertions included.
struct DocumentFree {
    void operator()(CQuorJsonDocument* d) const noexcept { JsonFreeDocument(d); }
};
using DocumentPtr = std::unique_ptr<CQuorJsonDocument, DocumentFree>;

// Gives null both for text that does not parse and for a root that is not an object, so one null
// check in the test covers the two.
DocumentPtr Parse(const std::string& utf8)
{
    DocumentPtr d(JsonNewDocument());
    if (!JsonParseText(d.get(), CQuorStringW(utf8.c_str())) || !d->IsObject())
        return nullptr;
    return d;
}

// A missing member and one that is not a string both read as "<absent>", which keeps them apart
// from a string that is present but empty.
std::string Text(const CQuorJsonValue& object, const char16_t* name)
{
    auto m = object.FindMember(name);
    if (m == object.MemberEnd() || !m->value.IsString())
        return "<absent>";
    CQuorStringW w;
    w.SetString(m->value.GetString(), static_cast<int>(m->value.GetStringLength()));
    return aitest::Utf8(w);
}

// Lines "trying NAME", "success NAME CALLID CONTENT", "failed NAME TEXT".
class Listener : public QuorServerOpenAI::IQuorVectorSearchHtml {
public:
    void OnVectorSearchTrying(const char* name) override { Add(std::string("trying ") + name); }
    void OnVectorSearchSuccess(const char* name, const char* callId, const char16_t* content) override
    {
        Add(std::string("success ") + name + " " + callId + " " + aitest::Utf8(content));
    }
    void OnVectorSearchFailed(const char* name, const char16_t* text) override
    {
        Add(std::string("failed ") + name + " " + aitest::Utf8(text));
    }
    // Waits until n lines have come.
    std::vector<std::string> Wait(size_t n)
    {
        std::unique_lock lock(m_mutex);
        // After 30 seconds this returns whatever has come, so callers check the size. It may also
        // return more than n lines, which an exact size check catches too.
        m_cv.wait_for(lock, 30s, [&] { return m_lines.size() >= n; });
        return m_lines;
    }

private:
    void Add(const std::string& line)
    {
        {
            // The inner block releases the mutex before notify_all, so a woken waiter need not
            // block on it again.
            std::lock_guard lock(m_mutex);
            m_lines.push_back(line);
        }
        m_cv.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_lines;
};

class VectorSearchPeer : public quortest::AiStandInThreadTest<aitest::AiThread> {
protected:
    VectorSearchPeer() : AiStandInThreadTest("xQuorServerThreadOpenAI") {}
    void ReleaseOnThread() override { m_tools.reset(); }

    // A search tool in a registry of the AI thread, as the engine adds it.
    void AddTool(const char* name, const char* store, const char16_t* filters, int max)
    {
        // The lambda captures by reference, which works because Run returns only after it has
        // finished. The registry is made on the first call and kept for later tools.
        m_thread.Run([&] {
            if (!m_tools)
                m_tools = std::make_unique<CQuorFuncTools>();
            auto node = std::make_unique<CQuorFuncToolsNode>(CQuorFuncToolsNode::kVectorSearch);
            node->vectorStoreId = store;
            node->filters = filters;
            node->maxResults = max;
            // The registry takes the node over only on success. A failed assertion leaves just the
            // lambda, with the unique_ptr still owning the node and freeing it.
            ASSERT_TRUE(m_tools->AddTool(name, u"Searches the documents.", node.get()));
            node.release();
        });
    }
    bool Search(const char* name, const char* callId, const std::string& option, const char16_t* query)
    {
        const std::string key = std::string(quortest::kStandInKey) + (option.empty() ? "" : "." + option);
        bool ok = false;
        m_thread.Run([&] {
            // MakeKey turns the name into the registry's form, so a call to "Docs" finds the tool
            // added as "docs". The search itself gets the name as called, and the listener hears
            // that spelling.
            CQuorFuncToolsNode* node = m_tools->FindNode(CQuorFuncTools::MakeKey(name));
            // Failing here leaves only the lambda; ok stays false, so the caller's own assertion
            // fails as well.
            ASSERT_NE(node, nullptr);
            // The result says only that the search was started. Its outcome comes later through
            // the listener, which must stay alive until then or until the tool is removed.
            ok = node->search.Search(&m_listener, name, callId, key.c_str(), node->vectorStoreId, query, node->filters,
                                     node->maxResults);
        });
        return ok;
    }
    // The n-th vector.search record of the stand-in's log, parsed.
    DocumentPtr SearchRecord(size_t n = 0)
    {
        // Waits for a first record, not for the n-th. For a later one, wait for that search's
        // listener lines beforehand, so that its record is already in the log.
        EXPECT_TRUE(m_standIn.WaitForLog({"\"event\":\"vector.search\""}));
        size_t seen = 0;
        // The counter moves only on matching lines. With n = 1 the first match compares 0 and
        // raises it to 1, and the second match is returned.
        for (const std::string& l : m_standIn.LogLines())
            if (l.find("\"event\":\"vector.search\"") != std::string::npos && seen++ == n)
                return Parse(l);
        return nullptr;
    }

    // Declared before m_tools and so destroyed after it, since searches in the registry keep a
    // pointer to this listener.
    Listener m_listener;
    std::unique_ptr<CQuorFuncTools> m_tools;   // AI thread
};

TEST_F(VectorSearchPeer, TwoEntriesAreJoinedAndTheRequestIsExact)
{
    AddTool("docs", "vs_abc123", u"", 2);
    ASSERT_TRUE(Search("Docs", "call_7", "twotexts", u"opening hours"));
    const std::vector<std::string> lines = m_listener.Wait(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "trying Docs");
    // Each text is followed by two newlines, the last one included.
    EXPECT_EQ(lines[1], "success Docs call_7 t1\n\nt2\n\n");
    DocumentPtr r = SearchRecord();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Text(*r, u"raw_path"), "/v1/vector_stores/vs_abc123/search");
    EXPECT_EQ(Text(*r, u"store"), "vs_abc123");
    // Empty filters leave the "filters" member out altogether instead of sending an empty object.
    EXPECT_EQ(Text(*r, u"body"), "{\"query\":\"opening hours\",\"max_num_results\":2}");
    EXPECT_TRUE(m_standIn.WaitForLog({"\"event\":\"http.request\"", "\"route\":\"vector_search\"", "\"method\":\"POST\"",
                                      "\"user_agent_ok\":true", "\"key_ok\":true",
                                      "\"content_type\":\"application/json\""}));
}

TEST_F(VectorSearchPeer, QueryAndFiltersArriveAsJson)
{
    struct Case {
        const char* tool;
        const char16_t* query;
        const char16_t* filters;
        int members;                 // of the body
    };
    // The first query ends in a backslash, which unescaped would swallow the closing quote of the
    // JSON string. The filters are written without outer braces, yet must arrive as an object.
    const Case cases[] = {
        {"quote", u"the \"best\" caf\u00e9 in \u6771\u4eac\\", u"", 2},
        {"filtered", u"q", u"\"type\":\"eq\",\"key\":\"region\",\"value\":\"eu\"", 3},
    };
    size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        AddTool(c.tool, "vs_1", c.filters, 3);
        ASSERT_TRUE(Search(c.tool, "call_1", "", c.query));
        // Lines pile up over the cases, two for each search: the first case waits for 2, the
        // second for 4.
        ASSERT_EQ(m_listener.Wait(2 * (n + 1)).size(), 2 * (n + 1));
        DocumentPtr r = SearchRecord(n++);
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(r->FindMember(u"body_json_ok")->value.IsTrue());
        const CQuorJsonValue& query = r->FindMember(u"query")->value;
        ASSERT_TRUE(query.IsObject());
        EXPECT_EQ(static_cast<int>(query.MemberCount()), c.members);
        EXPECT_EQ(Text(query, u"query"), aitest::Utf8(c.query));
        EXPECT_EQ(query.FindMember(u"max_num_results")->value.GetInt(), 3);
        if (c.members == 3) {
            const CQuorJsonValue& filters = query.FindMember(u"filters")->value;
            ASSERT_TRUE(filters.IsObject());
            EXPECT_EQ(Text(filters, u"type"), "eq");
            EXPECT_EQ(Text(filters, u"key"), "region");
            EXPECT_EQ(Text(filters, u"value"), "eu");
        }
    }
}

TEST_F(VectorSearchPeer, StoreIdStaysInItsPathSegment)
{
    AddTool("docs", "a/b?c=1#x", u"", 1);
    ASSERT_TRUE(Search("docs", "call_1", "", u"q"));
    ASSERT_EQ(m_listener.Wait(2).size(), 2u);
    DocumentPtr r = SearchRecord();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Text(*r, u"raw_path"), "/v1/vector_stores/a%2Fb%3Fc%3D1%23x/search");
    EXPECT_EQ(Text(*r, u"store"), "a/b?c=1#x");
}

TEST_F(VectorSearchPeer, EachAnswerReachesTheListenerAsTheTableSays)
{
    struct Case {
        const char* option;
        const char* last;
    };
    // A body that is no result page counts as success with empty content, so that line ends in the
    // space after the call id. "mixed" reads as a, b and an empty text, each with its two
    // newlines. A dropped connection has no HTTP status and reports -1 instead.
    const Case cases[] = {
        {"404",
         "failed docs Vector Response Failed: Msg: Failed Http Status [Not Found : 404], Type: Failed Http Status, "
         "Code: 404, Param: "},
        {"error200",
         "failed docs Vector Response Failed: Msg: Stand-in search error., Type: standin_error, Code: standin_error200, "
         "Param: query"},
        {"notpage", "success docs call_2 "},
        {"mixed", "success docs call_2 a\n\nb\n\n\n\n"},
        {"close",
         "failed docs Vector Response Failed: Msg: Failed Http Status [Request error: the connection to the web server "
         "was unexpectedly closed : -1], Type: Failed Http Status, Code: -1, Param: "},
    };
    // One tool serves all the cases, so a search must also work after an earlier one on the same
    // node has failed.
    AddTool("docs", "vs_1", u"", 5);
    size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        ASSERT_TRUE(Search("docs", "call_2", c.option, u"q"));
        n += 2;
        const std::vector<std::string> lines = m_listener.Wait(n);
        ASSERT_EQ(lines.size(), n);
        EXPECT_EQ(lines[n - 2], "trying docs");
        EXPECT_EQ(lines[n - 1], c.last);
    }
}

// Two calls of one tool in flight at once: each call gets its own answer.
TEST_F(VectorSearchPeer, TwoSearchesOfOneToolBothAnswer)
{
    AddTool("docs", "vs_1", u"", 2);
    ASSERT_TRUE(Search("docs", "call_a", "hold", u"first"));
    ASSERT_TRUE(m_standIn.WaitForLog({"\"event\":\"http.held\"", "\"route\":\"vector_search\""}));
    ASSERT_TRUE(Search("docs", "call_b", "twotexts", u"second"));
    // Three lines are two "trying" and the answer to call_b; call_a cannot add its own before the
    // release.
    std::vector<std::string> lines = m_listener.Wait(3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "success docs call_b t1\n\nt2\n\n") << "the held one answered first";
    ASSERT_TRUE(m_standIn.Command("release"));
    lines = m_listener.Wait(4);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "trying docs");
    EXPECT_EQ(lines[1], "trying docs");
    // The result text repeats the query, so "first" under call_a shows that the answers were not
    // swapped.
    EXPECT_EQ(lines[3], "success docs call_a Stand-in result 1 for: first\n\nStand-in result 2 for: first\n\n");
}

// The tool goes while its search is held at the stand-in: once the answer
// comes back, it reaches nobody (a call into the gone listener or the freed
// request would be caught by the sanitizer). A later search of a new tool
// still gets through, so the thread and the client carry on.
TEST_F(VectorSearchPeer, ToolRemovedMidSearchDeliversNothing)
{
    AddTool("docs", "vs_1", u"", 2);
    {
        // Lives only in this block, so it is already destroyed when the held answer is released.
        // The tool must be removed before the block ends, as its search still points here.
        Listener gone;
        bool ok = false;
        const std::string key = std::string(quortest::kStandInKey) + ".hold";
        m_thread.Run([&] {
            // Looks up the stored upper-case key directly. The Search helper is not used because
            // it would pass m_listener.
            CQuorFuncToolsNode* node = m_tools->FindNode("DOCS");
            ok = node->search.Search(&gone, "docs", "call_1", key.c_str(), "vs_1", u"q", u"", 2);
        });
        ASSERT_TRUE(ok);
        // Removing the tool before the request is held would test a different case, and the
        // release might find nothing to let go.
        ASSERT_TRUE(m_standIn.WaitForLog({"\"event\":\"http.held\"", "\"route\":\"vector_search\""}));
        m_thread.Run([&] { m_tools->RemoveTool("docs"); });
    }
    ASSERT_TRUE(m_standIn.Command("release"));
    // Waits until the late answer has been let go, so the next search starts after that.
    ASSERT_TRUE(m_standIn.WaitForLog({"\"event\":\"http.released\"", "\"route\":\"vector_search\""}));
    AddTool("docs", "vs_2", u"", 2);
    ASSERT_TRUE(Search("docs", "call_2", "twotexts", u"q"));
    // The first search reported to the other listener, so just the new search's two lines are
    // expected here; a stray line from call_1 would upset the count or the text.
    const std::vector<std::string> lines = m_listener.Wait(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "success docs call_2 t1\n\nt2\n\n");
}

}  // namespace
