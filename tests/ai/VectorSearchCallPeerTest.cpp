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
    // A call whose session is created, with the search tool added first.
    void Connect(std::uint64_t id, const std::string& key)
    {
        ASSERT_TRUE(engine->AddVectorStoreSearchOpenAI(id, "search_docs", u"Searches the shop's documents.", "vs_shop",
                                                       u"", 2));
        ASSERT_TRUE(Accept(id, key));
        // Accepted on "session.created", which came on the open data channel.
        ASSERT_TRUE(WaitCall("accept " + std::to_string(id))) << m_standIn.Log();
        m_call = StandInCallId();
        ASSERT_FALSE(m_call.empty());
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

TEST_F(VectorSearchCall, FailedSearchReportsTwiceAndLeavesTheCallUnanswered)
{
    Connect(32, "sk-standin.search404");
    ASSERT_TRUE(m_standIn.Command("send " + m_call + " " +
                                  FunctionCall("search_docs", "call_v2", "{\\\"q\\\":\\\"x\\\",\\\"other\\\":\\\"y\\\"}")));
    const std::string text = "Vector Response Failed: Msg: Failed Http Status [Not Found : 404], Type: Failed Http "
                             "Status, Code: 404, Param: ";
    ASSERT_TRUE(WaitCall("error 32 " + text)) << m_standIn.Log();
    // The first argument is the query, whatever its name.
    EXPECT_TRUE(Has("search-started 32 search_docs:x"));
    const int failed = IndexOf("search-failed 32 search_docs:" + text);
    ASSERT_GE(failed, 0);
    EXPECT_LT(failed, IndexOf("error 32 " + text));
    EXPECT_EQ(CountPrefix("search-success 32"), 0);
    EXPECT_TRUE(LinesWith(m_standIn.LogLines(), {"\"dc.recv\"", "\"call_v2\""}).empty());
    engine->CloseCallSession(32);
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
