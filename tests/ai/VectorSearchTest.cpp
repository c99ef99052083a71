// The vector-store search request in-process: its path, its JSON body, the
// reading of a result page and the failure text.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ai/CQuorFuncTools.h"
#include "ai/CQuorVectorSearchHtml.h"
#include "ai/JsonHelpers.h"
#include "tests/ai/AiTestSupport.h"

namespace {

using aitest::Units;
using aitest::Utf8;
using QuorOpenHtml::CVectorSearchMainHtml;

// Pairs with JsonNewDocument, so a document is freed even when a failing ASSERT_ macro returns
// early from the test body.
struct DocumentFree {
    void operator()(CQuorJsonDocument* d) const noexcept { JsonFreeDocument(d); }
};
using DocumentPtr = std::unique_ptr<CQuorJsonDocument, DocumentFree>;

// Whatever is not a letter, a digit or one of the marks that need no escaping in a URL is
// percent-encoded, byte by byte. "a/b" becomes "a%2Fb", so a slash, "?" or "#" in an id cannot add
// a segment, a query or a fragment. Dots are kept, but "../../realtime/calls" is still one segment
// because its slashes are encoded. The two UTF-8 bytes of a non-ASCII letter give two escapes,
// %C3%A9. An empty id is not refused here; it just leaves "//search".
TEST(VectorSearchPath, StoreIdStaysOneSegment)
{
    struct Case {
        const char* id;
        const char* path;
    };
    const Case cases[] = {
        {"vs_abc123", "/v1/vector_stores/vs_abc123/search"},
        {"vs-1.2~x", "/v1/vector_stores/vs-1.2~x/search"},
        {"a/b", "/v1/vector_stores/a%2Fb/search"},
        {"a?x=1", "/v1/vector_stores/a%3Fx%3D1/search"},
        {"../../realtime/calls", "/v1/vector_stores/..%2F..%2Frealtime%2Fcalls/search"},
        {"a#b c%", "/v1/vector_stores/a%23b%20c%25/search"},
        {"\xc3\xa9", "/v1/vector_stores/%C3%A9/search"},
        {"", "/v1/vector_stores//search"},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, since all rows share the same expectation line.
        SCOPED_TRACE(c.id);
        EXPECT_STREQ(CVectorSearchMainHtml::BuildPath(c.id).GetBuffer(), c.path);
    }
}

// The query is JSON-escaped, while the filters text is pasted unchanged between the braces of a
// "filters" object. A caller therefore passes the members without the outer braces, as the
// comparison_filter row does. Null and empty filters both drop the member altogether. The count is
// written as it is given, -1 included.
TEST(VectorSearchBody, QueryEscapedFiltersAsGiven)
{
    struct Case {
        const char* name;
        const char16_t* query;
        const char16_t* filters;
        int max;
        const char16_t* body;
    };
    const Case cases[] = {
        {"plain", u"opening hours", u"", 5, u"{\"query\":\"opening hours\",\"max_num_results\":5}"},
        {"null_filters", u"q", nullptr, 1, u"{\"query\":\"q\",\"max_num_results\":1}"},
        {"quote_and_line_feed", u"say \"hi\"\n\\", u"", 3,
         u"{\"query\":\"say \\\"hi\\\"\\n\\\\\",\"max_num_results\":3}"},
        {"non_ascii", u"caf\u00e9 \u6771\u4eac", u"", 2, u"{\"query\":\"caf\u00e9 \u6771\u4eac\",\"max_num_results\":2}"},
        {"comparison_filter", u"q", u"\"type\":\"eq\",\"key\":\"region\",\"value\":\"eu\"", 10,
         u"{\"query\":\"q\",\"max_num_results\":10,\"filters\":{\"type\":\"eq\",\"key\":\"region\",\"value\":\"eu\"}}"},
        {"negative_max", u"q", u"", -1, u"{\"query\":\"q\",\"max_num_results\":-1}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CQuorStringW body;
        ASSERT_TRUE(CVectorSearchMainHtml::BuildBody(c.query, c.filters, c.max, body));
        // Comparing the exact text also pins the order of the members and the absence of spaces,
        // which parsing alone would not show.
        EXPECT_EQ(Units(body), std::u16string(c.body));
        // Parsing the body again shows that the escaping can be undone: a quote, a line feed and a
        // backslash in the query must come back as the same characters. Each row gets a fresh
        // document.
        DocumentPtr d(JsonNewDocument());
        ASSERT_TRUE(JsonParseText(d.get(), body));
        ASSERT_TRUE(d->IsObject());
        // The found member is dereferenced directly, so every row's body has to carry a "query"
        // string.
        EXPECT_EQ(std::u16string(d->FindMember(u"query")->value.GetString()), std::u16string(c.query));
    }
}

// Each text is followed by two line feeds, the last one too, so "t1" and "t2" give "t1\n\nt2\n\n".
// The "object" value is compared without case. The walk over "data" stops for good at the first
// element that is not an object, but an entry without "content" is only passed over. Within one
// entry the walk stops at the first element without "text", and the next entry is still read: "a",
// an image, "c", then an entry with "d" gives "a\n\nd\n\n". A null text still adds its line feeds.
TEST(VectorSearchResult, TextsOfAPageJoined)
{
    struct Case {
        const char* name;
        const char16_t* body;
        const char16_t* content;
    };
    const Case cases[] = {
        {"two_entries",
         u"{\"object\":\"vector_store.search_results.page\",\"data\":[{\"content\":[{\"type\":\"text\",\"text\":\"t1\"}]},"
         u"{\"content\":[{\"type\":\"text\",\"text\":\"t2\"}]}]}",
         u"t1\n\nt2\n\n"},
        {"object_in_other_case", u"{\"object\":\"Vector_Store.Search_Results.PAGE\",\"data\":[{\"content\":[{\"text\":\"x\"}]}]}",
         u"x\n\n"},
        {"first_entry_not_an_object",
         u"{\"object\":\"vector_store.search_results.page\",\"data\":[1,{\"content\":[{\"text\":\"x\"}]}]}", u""},
        {"walk_ends_at_a_non_object",
         u"{\"object\":\"vector_store.search_results.page\",\"data\":[{\"content\":[{\"text\":\"a\"}]},\"s\","
         u"{\"content\":[{\"text\":\"b\"}]}]}",
         u"a\n\n"},
        {"entry_without_content",
         u"{\"object\":\"vector_store.search_results.page\",\"data\":[{\"file_id\":\"f\"},{\"content\":[{\"text\":\"b\"}]}]}",
         u"b\n\n"},
        {"null_text_adds_only_line_feeds",
         u"{\"object\":\"vector_store.search_results.page\",\"data\":[{\"content\":[{\"text\":null},{\"text\":\"b\"}]}]}",
         u"\n\nb\n\n"},
        {"content_walk_ends_without_text",
         u"{\"object\":\"vector_store.search_results.page\",\"data\":[{\"content\":[{\"text\":\"a\"},{\"type\":\"image\"},"
         u"{\"text\":\"c\"}]},{\"content\":[{\"text\":\"d\"}]}]}",
         u"a\n\nd\n\n"},
        {"content_element_not_an_object",
         u"{\"object\":\"vector_store.search_results.page\",\"data\":[{\"content\":[\"a\",{\"text\":\"c\"}]}]}", u""},
        {"non_ascii_text", u"{\"object\":\"vector_store.search_results.page\",\"data\":[{\"content\":[{\"text\":\"\\u00e9\"}]}]}",
         u"\u00e9\n\n"},
        {"empty_data", u"{\"object\":\"vector_store.search_results.page\",\"data\":[]}", u""},
        {"null_data", u"{\"object\":\"vector_store.search_results.page\",\"data\":null}", u""},
        {"no_data", u"{\"object\":\"vector_store.search_results.page\"}", u""},
        {"data_not_an_array", u"{\"object\":\"vector_store.search_results.page\",\"data\":{\"content\":[]}}", u""},
        {"other_object", u"{\"object\":\"list\",\"data\":[{\"content\":[{\"text\":\"x\"}]}]}", u""},
        {"object_not_a_string", u"{\"object\":1,\"data\":[{\"content\":[{\"text\":\"x\"}]}]}", u""},
        {"no_object", u"{\"data\":[{\"content\":[{\"text\":\"x\"}]}]}", u""},
        {"not_json", u"t1 t2", u""},
        {"json_array", u"[{\"object\":\"vector_store.search_results.page\"}]", u""},
        {"empty_body", u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Units(CVectorSearchMainHtml::ReadResult(c.body)), std::u16string(c.content));
    }
    // A null body reads like an empty one: the result is an empty string.
    EXPECT_TRUE(CVectorSearchMainHtml::ReadResult(nullptr).IsEmpty());
}

// The four parts come in a fixed order, and a label stays even when its value is empty, so the
// text keeps its shape whatever the failure supplied.
TEST(VectorSearchFailure, TextNamesTheFourParts)
{
    EXPECT_EQ(Utf8(CVectorSearchMainHtml::FormatFailure("Failed Http Status [Not Found : 404]", "Failed Http Status",
                                                        "404", "")),
              "Vector Response Failed: Msg: Failed Http Status [Not Found : 404], Type: Failed Http Status, Code: 404, "
              "Param: ");
    // Null type and code count as empty text. The non-ASCII letter goes in as two UTF-8 bytes and
    // must come out of Utf8 as the same two.
    EXPECT_EQ(Utf8(CVectorSearchMainHtml::FormatFailure("caf\xc3\xa9", nullptr, nullptr, "p")),
              "Vector Response Failed: Msg: caf\xc3\xa9, Type: , Code: , Param: p");
}

// One counter serves all three callbacks, because the test only has to know that none of them
// came.
class NoListener : public QuorServerOpenAI::IQuorVectorSearchHtml {
public:
    void OnVectorSearchTrying(const char*) override { ++calls; }
    void OnVectorSearchSuccess(const char*, const char*, const char16_t*) override { ++calls; }
    void OnVectorSearchFailed(const char*, const char16_t*) override { ++calls; }
    int calls = 0;
};

// A key that would end its header line, or a thread that is no framework
// thread, leaves nothing in flight and nothing to report.
TEST(VectorSearchHandle, RefusedRequestLeavesNothingPending)
{
    // Declared before the handle, so it is destroyed after it and outlives whatever the handle
    // might still hold.
    NoListener listener;
    QuorServerOpenAI::CQuorVectorSearchHtml handle;
    EXPECT_FALSE(handle.Search(&listener, "docs", "call_1", "sk\r\nX-Evil: 1", "vs_1", u"q", u"", 3));
    // Differs from the call above only in its key, which is well formed here, so this refusal
    // comes from the calling thread. Both calls use the same handle, and its pending count is
    // checked after the two refusals together.
    EXPECT_FALSE(handle.Search(&listener, "docs", "call_1", "sk-key", "vs_1", u"q", u"", 3));
    EXPECT_EQ(handle.GetPending(), 0);
    EXPECT_EQ(listener.calls, 0);
}

// The engine's search tool: the node carries the store, the filters and the
// count, and the query parameter the agent fills.
TEST(VectorSearchTool, NodeKeepsItsSettingsAndGoesWithItsTool)
{
    QuorServerOpenAI::CQuorFuncTools tools;
    // The test never deletes the node: AddTool hands it to the tools. The raw pointer is for use
    // only until RemoveTool takes the tool away.
    auto* node = new QuorServerOpenAI::CQuorFuncToolsNode(QuorServerOpenAI::CQuorFuncToolsNode::kVectorSearch);
    ASSERT_TRUE(tools.AddTool("docs", u"Searches the docs.", node));
    // Settings can be written after AddTool, because the tools keep this very object; the lookup
    // below must return the same pointer.
    node->vectorStoreId = "vs_1";
    node->maxResults = 4;
    // Tool names are matched without case: added as "docs", found as "DOCS" and removed as "Docs".
    EXPECT_EQ(tools.FindNode("DOCS"), node);
    // Closing with no search started must be harmless: the count stays 0 and the tool can still be
    // removed afterwards.
    tools.CloseSearches();
    EXPECT_EQ(node->search.GetPending(), 0);
    tools.RemoveTool("Docs");
    EXPECT_EQ(tools.FindNode("DOCS"), nullptr);
}

}  // namespace
