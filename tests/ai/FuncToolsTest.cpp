// The tool registry (keys, walk order, parameters, the collector) and the
// engine's tool operations on it, down to the tools a session update writes.
#include "ai/CQuorFuncTools.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ai/CQuorServerMainOpenAI.h"
#include "tests/ai/AiTestSupport.h"
#include "tests/ai/RecordingOwner.h"
#include "tests/ai/TestPeer.h"

namespace {

using QuorOpenHtml::CQuorFuncToolsNodeOpenAI;
using QuorServerOpenAI::CQuorFuncTools;
using QuorServerOpenAI::CQuorFuncToolsNode;

// Gives a bare pointer because a successful AddTool takes the node over. When AddTool refuses, the
// node stays with the caller.
CQuorFuncToolsNode* Fn()
{
    return new CQuorFuncToolsNode(CQuorFuncToolsNode::kFunction);
}

// Writes every visit of a walk as one line.
class Trace : public QuorOpenHtml::IQuorTrvsFuncToolOpenAI {
public:
    // One line per visit, in walk order. A leading "*" marks a visit whose first flag was set, so
    // a test can check both the order and where each list begins.
    std::vector<std::string> lines;
    void OnTool(bool first, const char* name, const char16_t* d) override
    {
        lines.push_back(std::string(first ? "*" : "") + "tool " + name + " " + aitest::Utf8(d));
    }
    void OnToolHead(bool first, const char* name, const char16_t*, CQuorFuncToolsNodeOpenAI* node) override
    {
        const auto* n = dynamic_cast<CQuorFuncToolsNode*>(node);
        // A tool may have been added without a node. The cast then gives null and the line shows
        // kind 0.
        lines.push_back(std::string(first ? "*" : "") + "head " + name + " " + std::to_string(n ? n->kind : 0));
    }
    void OnParam(bool first, const char* name, const char* type, const char16_t* d) override
    {
        lines.push_back(std::string(first ? "*" : "") + "param " + name + " " + type + " " + aitest::Utf8(d));
    }
    void OnEnumValue(bool first, const char16_t* v) override
    {
        lines.push_back(std::string(first ? "*" : "") + "enum " + aitest::Utf8(v));
    }
};

// Lists the tool names in walk order, as they were given to AddTool and not as folded keys.
std::vector<std::string> Heads(const CQuorFuncTools& t)
{
    Trace trace;
    t.WalkHeads(trace);
    std::vector<std::string> names;
    // Cuts the name out from between "tool " and the last space: "*tool a d" gives "a". This works
    // only while the description has no space in it, so tests using this helper keep to
    // descriptions such as "d".
    for (const std::string& l : trace.lines)
        if (l.find("tool ") != std::string::npos)
            names.push_back(l.substr(l.find("tool ") + 5, l.rfind(' ') - l.find("tool ") - 5));
    return names;
}

// Walk order follows the hash buckets, and inside a bucket the newest tool comes first. The bucket
// numbers noted in the table agree with the sum of the upper-case character codes modulo 16:
// SEARCH adds up to 438, which leaves 6. 'A' (65) and 'Q' (81) both leave 1, so they share a
// bucket and their order depends on which was added last. A change to the hash or the table size
// changes these expectations.
TEST(FuncTools, AddOrderGivesWalkOrder)
{
    struct Case {
        const char* name;
        std::vector<const char*> added;
        std::vector<std::string> walked;
    } cases[] = {
        {"a_then_b_buckets_1_and_2", {"a", "b"}, {"a", "b"}},
        {"b_then_a_still_bucket_order", {"b", "a"}, {"a", "b"}},
        {"q_then_a_same_bucket_newest_first", {"Q", "A"}, {"A", "Q"}},
        {"a_then_q", {"A", "Q"}, {"Q", "A"}},
        // 'p' (80, bucket 0) comes before 'a' (bucket 1) whatever the order.
        {"bucket_0_first", {"a", "p", "Q"}, {"p", "Q", "a"}},
        // GET_WEATHER hashes to bucket 15, GET_TIME to 14, SEARCH to 6.
        {"longer_names", {"get_weather", "search", "get_time"}, {"search", "get_time", "get_weather"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CQuorFuncTools t;
        for (const char* n : c.added)
            ASSERT_TRUE(t.AddTool(n, u"d", Fn())) << n;
        EXPECT_EQ(Heads(t), c.walked);
    }
}

TEST(FuncTools, KeysFoldCaseAndRefuseEmptyTexts)
{
    CQuorFuncTools t;
    ASSERT_TRUE(t.AddTool("Get_Weather", u"Weather", Fn()));
    // The test keeps ownership because each of the following calls must fail. The same node can be
    // offered six times only because a refusal neither stores nor frees it; otherwise it would be
    // freed twice.
    std::unique_ptr<CQuorFuncToolsNode> refused(Fn());
    EXPECT_FALSE(t.AddTool("GET_WEATHER", u"Other", refused.get()));
    EXPECT_FALSE(t.AddTool("get_weather", u"Other", refused.get()));
    EXPECT_FALSE(t.AddTool("x", u"", refused.get()));
    EXPECT_FALSE(t.AddTool("x", nullptr, refused.get()));
    EXPECT_FALSE(t.AddTool("", u"d", refused.get()));
    EXPECT_FALSE(t.AddTool(nullptr, u"d", refused.get()));
    EXPECT_EQ(t.GetCount(), 1u);
    ASSERT_NE(t.FindTool("GET_WEATHER"), nullptr);
    EXPECT_STREQ(t.FindTool("GET_WEATHER")->name.GetBuffer(), "Get_Weather");   // as given
    // FindTool does not fold its argument, unlike AddTool and RemoveTool. A caller has to pass the
    // upper-case key, and even the name exactly as it was added is not found.
    EXPECT_EQ(t.FindTool("Get_Weather"), nullptr);                              // lookups take the key
    t.RemoveTool("get_weather");
    EXPECT_TRUE(t.IsEmpty());
    // Removing a name that is already gone, an empty name or null must do nothing.
    t.RemoveTool("get_weather");
    t.RemoveTool("");
    t.RemoveTool(nullptr);
}

TEST(FuncTools, ParametersAndEnumValues)
{
    CQuorFuncTools t;
    ASSERT_TRUE(t.AddTool("get_weather", u"Weather", Fn()));
    // The rows run in order against one registry, so later results depend on earlier ones.
    // "same_name_again" fails because "first" stored city, and "third" can add unit because the
    // refused rows before it left nothing behind. Function names fold case, while parameter names
    // do not.
    struct Case {
        const char* name;
        const char* fn;
        const char* param;
        const char* type;
        const char16_t* description;
        bool ok;
    } cases[] = {
        {"first", "get_weather", "city", "string", u"The city", true},
        {"same_name_again", "GET_WEATHER", "city", "string", u"Again", false},
        {"other_case_is_another", "Get_Weather", "City", "string", u"Also", true},
        {"unknown_tool", "get_time", "zone", "string", u"Zone", false},
        {"empty_name", "get_weather", "", "string", u"d", false},
        {"empty_type", "get_weather", "unit", "", u"d", false},
        {"empty_description", "get_weather", "unit", "string", u"", false},
        {"empty_function", "", "unit", "string", u"d", false},
        {"third", "get_weather", "unit", "string", u"Unit", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(t.AddParam(c.fn, c.param, c.type, c.description), c.ok) << c.name;
    // Both spellings of the function name lead to the same parameter, so C and F end up in one
    // list in the order they were added.
    EXPECT_TRUE(t.AddEnumValue("get_weather", "unit", u"C"));
    EXPECT_TRUE(t.AddEnumValue("GET_weather", "unit", u"F"));
    EXPECT_FALSE(t.AddEnumValue("get_weather", "UNIT", u"K"));   // parameters by exact name
    EXPECT_FALSE(t.AddEnumValue("get_weather", "unit", u""));
    EXPECT_FALSE(t.AddEnumValue("nope", "unit", u"K"));
    Trace trace;
    t.WalkAll(trace);
    // Parameters keep the order in which they were added, unlike tools, which follow their
    // buckets. The first mark starts afresh for each list: city has it among the parameters and C
    // among the enum values. The refused additions leave no line.
    EXPECT_EQ(trace.lines, (std::vector<std::string>{"*head get_weather 101", "*tool get_weather Weather",
                                                      "*param city string The city", "param City string Also",
                                                      "param unit string Unit", "*enum C", "enum F"}));
}

TEST(FuncTools, CollectorTakesOneKindInWalkOrder)
{
    CQuorFuncTools t;
    ASSERT_TRUE(t.AddTool("b", u"d", Fn()));
    ASSERT_TRUE(t.AddTool("docs", u"d", new CQuorFuncToolsNode(CQuorFuncToolsNode::kVectorSearch)));
    ASSERT_TRUE(t.AddTool("a", u"d", Fn()));
    ASSERT_TRUE(t.AddTool("c", u"d", Fn()));
    ASSERT_TRUE(t.AddTool("plain", u"d", nullptr));   // a tool without node is of no kind
    // Collect picks the tools of one kind by their node. The names come out in bucket order a, b,
    // c, although b was added first.
    t.Collect(CQuorFuncToolsNode::kFunction);
    std::vector<std::string> got;
    for (const CQuorString& n : t.GetCollected())
        got.push_back(n.GetBuffer());
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c"}));
    // No tool has this kind, so the list must come back empty. Each Collect replaces the previous
    // result instead of adding to it.
    t.Collect(7);
    EXPECT_TRUE(t.GetCollected().IsEmpty());
    t.RemoveAllOfKind(CQuorFuncToolsNode::kFunction);
    EXPECT_EQ(Heads(t), (std::vector<std::string>{"plain", "docs"}));   // buckets 4 and 9
    t.RemoveAllOfKind(CQuorFuncToolsNode::kVectorSearch);
    EXPECT_EQ(Heads(t), (std::vector<std::string>{"plain"}));
    // A second removal finds nothing of that kind and must leave "plain" in place, since a tool
    // without a node matches no kind.
    t.RemoveAllOfKind(CQuorFuncToolsNode::kVectorSearch);
    EXPECT_EQ(t.GetCount(), 1u);
}

// --- the engine's tool operations

// A peer whose data channel keeps the last text sent, so the tools the
// engine put in its registry are seen as the session update writes them.
class ChannelPeer : public aitest::TestPeer {
public:
    using TestPeer::TestPeer;
    // Names the CPeerRTC version outright, so its body builds the update text instead of anything
    // TestPeer puts in its place. That text still arrives in the SendChannelMessage below, because
    // that call stays virtual.
    bool SendSessionUpdate(const char16_t* prompt, const char* model, const char* noise,
                           const QuorServerOpenAI::CTurnDetectionOpenAI& td, double speed,
                           QuorServerOpenAI::CQuorFuncTools* tools) override
    {
        return CPeerRTC::SendSessionUpdate(prompt, model, noise, td, speed, tools);
    }
    // Holds only the latest message, as UTF-8; each send overwrites the one before.
    std::string last;

protected:
    bool SendChannelMessage(const CQuorStringW& text) override
    {
        // Stores the text instead of sending it and reports success, so a session update can
        // succeed without a real connection.
        last = aitest::Utf8(text);
        return true;
    }
};

// Runs a real engine whose peers are ChannelPeer objects. Tests change tools through the engine's
// operations and then read the result from the session update a peer would send, so registry and
// JSON writer are checked together.
class EngineTools : public ::testing::Test {
protected:
    aitest::PeerScript script;
    aitest::Recorder owner;
    std::unique_ptr<QuorServerOpenAI::CQuorServerMainOpenAI> engine;
    // Borrowed pointers, in the order the peers were made. The fixture does not delete them and
    // does not drop entries, so they may be used only while the engine keeps those peers.
    std::vector<ChannelPeer*> peers;

    void SetUp() override
    {
        engine = std::make_unique<QuorServerOpenAI::CQuorServerMainOpenAI>(&owner);
        // The factory is set before the engine thread starts, so that no peer can be made without
        // it. It also notes each new peer, which is how Tools finds the one for a session.
        engine->SetPeerFactory([this](std::uint64_t id, QuorServerOpenAI::CPeerPool& pool) {
            auto* p = new ChannelPeer(id, pool, script);
            peers.push_back(p);
            return p;
        });
        ASSERT_TRUE(engine->StartEngineThread());
        ASSERT_TRUE(engine->Create());
        ASSERT_TRUE(engine->Initialize());
    }
    // Members are destroyed in reverse order, so the peers list would go before the engine.
    // Resetting the engine here ends it while the list, the script and the owner it works with
    // still exist.
    void TearDown() override { engine.reset(); }

    // The "tools" array of the session update the peer sends now.
    std::string Tools(std::uint64_t id)
    {
        // For a session id not used before, this call also makes the peer. The stored text is read
        // directly afterwards, so the update must have been sent by the time the call returns.
        EXPECT_TRUE(engine->UpdateSessionOpenAI(id, u"p", 1.0));
        for (ChannelPeer* p : peers)
            if (p->GetSessionId() == id) {
                // Takes what stands between the two markers. "tools": with its quotes and colon is
                // 8 characters long, hence the 8 in the cut. If either marker is absent, the whole
                // message is returned, so the failed comparison shows what was sent.
                const std::size_t a = p->last.find("\"tools\":"), b = p->last.find(",\"tool_choice\"");
                return a == std::string::npos || b == std::string::npos ? p->last : p->last.substr(a + 8, b - a - 8);
            }
        return "no peer";
    }
};

TEST_F(EngineTools, FunctionsParametersAndEnumValues)
{
    EXPECT_TRUE(engine->AddFunctionOpenAI(1, "get_weather", u"Weather"));
    EXPECT_FALSE(engine->AddFunctionOpenAI(1, "GET_WEATHER", u"Again"));
    EXPECT_FALSE(engine->AddFunctionOpenAI(1, "x", u""));
    EXPECT_TRUE(engine->AddFunctionParamOpenAI(1, "get_weather", "city", "string", u"City"));
    EXPECT_FALSE(engine->AddFunctionParamOpenAI(1, "get_weather", "city", "string", u"City"));
    EXPECT_TRUE(engine->AddFunctionParamEnumOpenAI(1, "Get_Weather", "city", u"Paris"));
    EXPECT_FALSE(engine->AddFunctionParamEnumOpenAI(1, "get_weather", "City", u"Paris"));
    EXPECT_FALSE(engine->AddFunctionParamEnumOpenAI(1, "", "city", u"Paris"));
    EXPECT_FALSE(engine->AddFunctionParamEnumOpenAI(2, "get_weather", "city", u"Paris"));   // another session
    // The refused calls above must leave no trace: one function, one parameter and one enum value.
    // The parameter is also listed as required, although no call asked for that.
    EXPECT_EQ(Tools(1), R"([{"type":"function","name":"get_weather","description":"Weather","parameters":)"
                        R"({"type":"object","properties":{"city":{"type":"string","description":"City",)"
                        R"("enum":["Paris"]}},"required":["city"]}}])");
    EXPECT_EQ(Tools(2), "[]");
    engine->RemoveFunctionOpenAI(1, "GET_weather");
    EXPECT_EQ(Tools(1), "[]");
    // Session 1 was used by many calls and session 2 by two, yet two peers were made in all: a
    // session keeps its peer between calls.
    EXPECT_EQ(script.made, 2);
}

TEST_F(EngineTools, VectorSearchGetsItsQueryParameter)
{
    // A vector search is written to the session as an ordinary function with a ready-made query
    // parameter. The store id, filters and result limit do not appear in that JSON; they stay on
    // the node, where the checks further down read them.
    ASSERT_TRUE(engine->AddVectorStoreSearchOpenAI(3, "docs", u"Search the docs", "vs_1", u"\"k\":1", 5));
    EXPECT_FALSE(engine->AddVectorStoreSearchOpenAI(3, "DOCS", u"Again", "vs_2", u"", 5));
    // Both kinds share one set of names, so a function cannot take the name of a search, whatever
    // its case.
    EXPECT_FALSE(engine->AddFunctionOpenAI(3, "Docs", u"A function of the same name"));
    EXPECT_EQ(Tools(3), R"([{"type":"function","name":"docs","description":"Search the docs","parameters":)"
                        R"({"type":"object","properties":{"query":{"type":"string",)"
                        R"("description":"Search query (required)."}},"required":["query"]}}])");
    // This test uses a single session, so the last peer made is the one for session 3.
    const CQuorFuncToolsNode* n = peers.back()->GetTools().FindNode("DOCS");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->kind, CQuorFuncToolsNode::kVectorSearch);
    EXPECT_STREQ(n->vectorStoreId.GetBuffer(), "vs_1");
    EXPECT_EQ(aitest::Utf8(n->filters), "\"k\":1");
    EXPECT_EQ(n->maxResults, 5);
    // Either remove-by-name operation removes a tool of any kind.
    engine->RemoveFunctionOpenAI(3, "docs");
    EXPECT_EQ(Tools(3), "[]");
}

TEST_F(EngineTools, RemoveAllTakesOneKind)
{
    for (const char* f : {"f1", "f2", "f3"})
        ASSERT_TRUE(engine->AddFunctionOpenAI(4, f, u"d"));
    ASSERT_TRUE(engine->AddVectorStoreSearchOpenAI(4, "docs", u"d", "vs", u"", 1));
    engine->RemoveFunctionAllOpenAI(4);
    // Keeps the complete text, so the repeated removal below can be checked for changing nothing
    // at all.
    const std::string left = Tools(4);
    EXPECT_NE(left.find("\"name\":\"docs\""), std::string::npos) << left;
    // Looks for any name that starts with f, which covers f1, f2 and f3 in one search; "docs" does
    // not match.
    EXPECT_EQ(left.find("\"name\":\"f"), std::string::npos) << left;
    engine->RemoveFunctionAllOpenAI(4);   // none left: nothing happens
    EXPECT_EQ(Tools(4), left);
    engine->RemoveVectorStoreSearchAllOpenAI(4);
    EXPECT_EQ(Tools(4), "[]");
    engine->RemoveVectorStoreSearchAllOpenAI(5);   // makes the peer, changes nothing
    EXPECT_EQ(Tools(5), "[]");
}

}  // namespace
