// A vector-search tool inside a whole bridged call against the AI service
// stand-in: the agent calls the tool on the data channel, the engine
// searches the stand-in's vector store over HTTPS on its own, and the found
// text goes back to the agent as the call's output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ai/AiPeerCallFixture.h"

namespace {

using namespace aipeer;

// The stand-in's log lines that hold every one of the texts, in log order.
std::vector<int> LinesWith(const std::vector<std::string>& log, const std::vector<std::string>& texts)
{
    std::vector<int> at;
    for (size_t i = 0; i < log.size(); ++i) {
        bool all = true;
        for (const std::string& t : texts)
            all = all && log[i].find(t) != std::string::npos;
        if (all)
            at.push_back(static_cast<int>(i));
    }
    return at;
}

std::string FunctionCall(const std::string& name, const std::string& callId, const std::string& arguments)
{
    return "{\"type\":\"response.function_call_arguments.done\",\"name\":\"" + name + "\",\"call_id\":\"" + callId +
           "\",\"arguments\":\"" + arguments + "\"}";
}

class VectorSearchCall : public AiPeerCall {
protected:
    // A call whose session is created, with the search tool added first;
    // nth is the stand-in's count of calls made before this one.
    void Connect(std::uint64_t id, const std::string& key, size_t nth = 0, const char16_t* filters = u"")
    {
        ASSERT_TRUE(engine->AddVectorStoreSearchOpenAI(id, "search_docs", u"Searches the shop's documents.", "vs_shop",
                                                       filters, 2));
        ASSERT_TRUE(Accept(id, key));
        // Accepted on "session.created", which came on the open data channel.
        ASSERT_TRUE(WaitCall("accept " + std::to_string(id))) << m_standIn.Log();
        m_call = StandInCallId(nth);
        ASSERT_FALSE(m_call.empty());
    }
    // The lines of what the stand-in received on the data channel for a call id.
    std::vector<int> Received(const std::string& callId, const std::string& what)
    {
        return LinesWith(m_standIn.LogLines(), {"\"dc.recv\"", what, "\"" + callId + "\""});
    }
    std::string m_call;
};

TEST_F(VectorSearchCall, AgentsSearchIsAnsweredWithTheJoinedTexts)
{
    Connect(31, "sk-standin.twotexts");
    // The tool went to the service with its one parameter.
    EXPECT_TRUE(m_standIn.WaitForLog({"\"call.request\"", "\"search_docs\"", "Search query (required)."}));
    ASSERT_TRUE(m_standIn.Command("send " + m_call + " " +
                                  FunctionCall("Search_Docs", "call_v1", "{\\\"query\\\":\\\"opening hours\\\"}")));
    ASSERT_TRUE(WaitCall("search-success 31 Search_Docs:t1\n\nt2\n\n")) << m_standIn.Log();
    const int started = IndexOf("search-started 31 Search_Docs:opening hours");
    const int trying = IndexOf("search-trying 31 Search_Docs");
    const int success = IndexOf("search-success 31 Search_Docs:t1\n\nt2\n\n");
    ASSERT_GE(started, 0);
    EXPECT_LT(started, trying);
    EXPECT_LT(trying, success);
    EXPECT_EQ(CountPrefix("function 31"), 0) << "the host is not asked to serve a search";

    // The request exactly, and the output back to the agent with a response asked for.
    EXPECT_TRUE(m_standIn.WaitForLog({"\"vector.search\"", "\"raw_path\":\"/v1/vector_stores/vs_shop/search\"",
                                      "\"body\":\"{\\\"query\\\":\\\"opening hours\\\",\\\"max_num_results\\\":2}\""}));
    EXPECT_TRUE(m_standIn.WaitForLog({"\"http.request\"", "\"route\":\"vector_search\"", "\"key_ok\":true",
                                      "\"user_agent_ok\":true", "\"content_type\":\"application/json\""}));
    ASSERT_TRUE(m_standIn.WaitForLog({"\"dc.recv\"", "\"function_call_output\"", "\"call_v1\""}));
    ASSERT_TRUE(m_standIn.WaitForLog({"\"dc.recv\"", "\"type\":\"response.create\""}));
    const std::vector<std::string> log = m_standIn.LogLines();
    const std::vector<int> outputs = LinesWith(log, {"\"dc.recv\"", "\"function_call_output\"", "\"call_v1\""});
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_NE(log[outputs[0]].find("\"output\":\"t1\\n\\nt2\\n\\n\""), std::string::npos) << log[outputs[0]];
    const std::vector<int> responses = LinesWith(log, {"\"dc.recv\"", "\"type\":\"response.create\""});
    ASSERT_FALSE(responses.empty());
    EXPECT_LT(outputs[0], responses.back());
    engine->CloseCallSession(31);
}

// A failed HTTP status and an error object in a 200 body alike: 113 then
// 108 with the failure text, and the agent's call gets no output.
TEST_F(VectorSearchCall, FailedSearchReportsTwiceAndLeavesTheCallUnanswered)
{
    struct Case {
        const char* option;
        std::string text;
    };
    const Case cases[] = {
        {"search404", "Vector Response Failed: Msg: Failed Http Status [Not Found : 404], Type: Failed Http Status, "
                      "Code: 404, Param: "},
        {"searcherror200", "Vector Response Failed: Msg: Stand-in search error., Type: standin_error, Code: "
                           "standin_error200, Param: query"},
    };
    std::uint64_t id = 32;
    size_t nth = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        const std::string sid = std::to_string(id);
        const std::string callId = "call_v2_" + sid;
        Connect(id, std::string("sk-standin.") + c.option, nth++);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_standIn.Command("send " + m_call + " " +
                                      FunctionCall("search_docs", callId, "{\\\"q\\\":\\\"x\\\",\\\"other\\\":\\\"y\\\"}")));
        ASSERT_TRUE(WaitCall("error " + sid + " " + c.text)) << m_standIn.Log();
        // The first argument is the query, whatever its name.
        EXPECT_TRUE(Has("search-started " + sid + " search_docs:x"));
        const int trying = IndexOf("search-trying " + sid + " search_docs");
        const int failed = IndexOf("search-failed " + sid + " search_docs:" + c.text);
        ASSERT_GE(trying, 0);
        EXPECT_LT(trying, failed);
        EXPECT_LT(failed, IndexOf("error " + sid + " " + c.text));
        EXPECT_EQ(CountPrefix("search-success " + sid), 0);
        EXPECT_EQ(CountPrefix("error " + sid), 1);
        EXPECT_TRUE(m_standIn.WaitForLog({"\"http.reply\"", "\"route\":\"vector_search\"", "\"status\":"}));
        EXPECT_TRUE(Received(callId, "\"type\"").empty());
        engine->CloseCallSession(id);
        ++id;
    }
}

// A 200 whose body is not a result page is a search that found nothing:
// 112 with no text, and the agent gets an empty output and a response. The
// query with a double quote and non-ASCII text and the host's comparison
// filter reach the service as JSON on the way.
TEST_F(VectorSearchCall, BodyThatIsNoPageGivesAnEmptyOutput)
{
    Connect(35, "sk-standin.notpage", 0, u"\"type\":\"eq\",\"key\":\"lang\",\"value\":\"de\"");
    // The arguments as the agent sends them: {"query":"say \"hi\" grüß"}.
    ASSERT_TRUE(m_standIn.Command("send " + m_call + " " +
                                  FunctionCall("search_docs", "call_v5",
                                               "{\\\"query\\\":\\\"say \\\\\\\"hi\\\\\\\" gr\u00fc\u00df\\\"}")));
    ASSERT_TRUE(WaitCall("search-success 35 search_docs:")) << m_standIn.Log();
    EXPECT_TRUE(Has("search-started 35 search_docs:say \"hi\" gr\u00fc\u00df"));
    EXPECT_LT(IndexOf("search-trying 35 search_docs"), IndexOf("search-success 35 search_docs:"));
    EXPECT_EQ(CountPrefix("error 35"), 0);
    EXPECT_TRUE(m_standIn.WaitForLog({"\"vector.search\"", "\"body_json_ok\":true",
                                      "\"query\":{\"query\":\"say \\\"hi\\\" gr\\u00fc\\u00df\",\"max_num_results\":2,"
                                      "\"filters\":{\"type\":\"eq\",\"key\":\"lang\",\"value\":\"de\"}}"}))
        << m_standIn.Log();
    EXPECT_TRUE(m_standIn.WaitForLog({"\"http.reply\"", "\"route\":\"vector_search\"", "\"page\":false"}));
    ASSERT_TRUE(m_standIn.WaitForLog({"\"dc.recv\"", "\"function_call_output\"", "\"call_v5\""}));
    ASSERT_TRUE(m_standIn.WaitForLog({"\"dc.recv\"", "\"type\":\"response.create\""}));
    const std::vector<std::string> log = m_standIn.LogLines();
    const std::vector<int> outputs = Received("call_v5", "\"function_call_output\"");
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_NE(log[outputs[0]].find("\"output\":\"\""), std::string::npos) << log[outputs[0]];
    const std::vector<int> responses = LinesWith(log, {"\"dc.recv\"", "\"type\":\"response.create\""});
    ASSERT_FALSE(responses.empty());
    EXPECT_LT(outputs[0], responses.back());
    engine->CloseCallSession(35);
}

// The tool is removed while its search is held at the stand-in: the request
// goes with the tool, so the late answer reaches nobody, and the tool added
// again searches afresh in the same call.
TEST_F(VectorSearchCall, RemovingTheToolDuringTheSearchDeliversNothing)
{
    Connect(36, "sk-standin.searchhold");
    ASSERT_TRUE(m_standIn.Command("send " + m_call + " " +
                                  FunctionCall("search_docs", "call_v6a", "{\\\"query\\\":\\\"q\\\"}")));
    ASSERT_TRUE(m_standIn.WaitForLog({"\"http.held\"", "\"route\":\"vector_search\""})) << m_standIn.Log();
    ASSERT_TRUE(WaitCall("search-trying 36 search_docs"));
    engine->RemoveVectorStoreSearchOpenAI(36, "search_docs");
    ASSERT_TRUE(m_standIn.Command("release"));
    ASSERT_TRUE(m_standIn.WaitForLog({"\"http.released\"", "\"route\":\"vector_search\""}));

    ASSERT_TRUE(engine->AddVectorStoreSearchOpenAI(36, "search_docs", u"Searches again.", "vs_shop", u"", 1));
    ASSERT_TRUE(m_standIn.Command("send " + m_call + " " +
                                  FunctionCall("search_docs", "call_v6b", "{\\\"query\\\":\\\"q2\\\"}")));
    // Logged as the stand-in starts to hold it, so the release below is this hold's.
    ASSERT_TRUE(m_standIn.WaitForLog({"\"vector.search\"", "\"query\":\"q2\""})) << m_standIn.Log();
    ASSERT_TRUE(m_standIn.Command("release"));
    ASSERT_TRUE(WaitCall("search-success 36 search_docs:Stand-in result 1 for: q2\n\n")) << m_standIn.Log();
    ASSERT_TRUE(m_standIn.WaitForLog({"\"dc.recv\"", "\"function_call_output\"", "\"call_v6b\""}));
    EXPECT_EQ(CountPrefix("search-success 36"), 1);
    EXPECT_EQ(CountPrefix("search-failed 36"), 0);
    EXPECT_TRUE(Received("call_v6a", "\"type\"").empty());
    engine->CloseCallSession(36);
}

// The call ends while its search is held at the stand-in: the answer that
// comes afterwards reaches neither the host nor the closed peer.
TEST_F(VectorSearchCall, CloseDuringTheSearchDeliversNothing)
{
    Connect(33, "sk-standin.searchhold");
    ASSERT_TRUE(m_standIn.Command("send " + m_call + " " +
                                  FunctionCall("search_docs", "call_v3", "{\\\"query\\\":\\\"q\\\"}")));
    ASSERT_TRUE(m_standIn.WaitForLog({"\"http.held\"", "\"route\":\"vector_search\""})) << m_standIn.Log();
    ASSERT_TRUE(WaitCall("search-trying 33 search_docs"));
    engine->CloseCallSession(33);
    ASSERT_TRUE(m_standIn.Command("release"));
    ASSERT_TRUE(m_standIn.WaitForLog({"\"http.released\"", "\"route\":\"vector_search\""}));
    // A second call's search goes through the same AI thread afterwards.
    Connect(34, "sk-standin.twotexts");
    ASSERT_TRUE(m_standIn.Command("send " + StandInCallId(1) + " " +
                                  FunctionCall("search_docs", "call_v4", "{\\\"query\\\":\\\"q\\\"}")));
    ASSERT_TRUE(WaitCall("search-success 34 search_docs:t1\n\nt2\n\n"));
    EXPECT_EQ(CountPrefix("search-success 33"), 0);
    EXPECT_EQ(CountPrefix("search-failed 33"), 0);
    engine->CloseCallSession(34);
}

}  // namespace
