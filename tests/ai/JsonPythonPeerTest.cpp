// Every kind of text the helpers write is read back by Python's json module,
// an independent parser. What Python read is dumped again with the member
// order kept; that dump, parsed and written by us, must give our text again
// character for character (the two writers differ only in the case of hex
// escapes).
#include "ai/JsonHelpers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/ai/AiTestSupport.h"
#include "tests/support/PeerTools.h"

namespace {

// Used both for the check that Python is installed and in the command line, so the interpreter
// tested for is the one that runs.
constexpr const char* kPython = "/usr/bin/python3";

// Prints one line per input line, even for a failure, so results can be matched by position.
// Dropping the last piece of the split removes the empty string after the final newline. An object
// with a repeated key is read as None and dumped as null, so a duplicate member written by the
// helpers shows up as a difference.
constexpr const char* kScript = R"(import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    lines = f.read().split("\n")[:-1]
for i, line in enumerate(lines):
    try:
        obj = json.loads(line, object_pairs_hook=lambda pairs: dict(pairs) if len(set(k for k, _ in pairs)) == len(pairs) else None)
        again = json.dumps(obj, separators=(",", ":"), ensure_ascii=False)
        print(again)
    except Exception as e:
        print("ERROR " + str(e))
)";

struct DocFree {
    void operator()(CQuorJsonDocument* d) const { JsonFreeDocument(d); }
};
using DocPtr = std::unique_ptr<CQuorJsonDocument, DocFree>;

std::string Written(CQuorJsonDocument* d)
{
    CQuorStringW out;
    EXPECT_TRUE(JsonToText(d, out));
    return aitest::Utf8(out);
}

// Each block builds one document, writes it and frees it at the closing brace. A text has to stay
// on a single line, because the script takes one text per line; newlines inside strings appear
// only as escapes.
std::vector<std::string> Texts()
{
    std::vector<std::string> texts;
    {
        DocPtr d(JsonNewDocument());
        JsonSetString(d.get(), nullptr, u"type", u"session.update");
        CQuorJsonValue* s = JsonGetOrAddObject(d.get(), nullptr, u"session");
        // Mixes what a writer has to treat differently: quotes, backslash, newline and tab, a
        // control character without a short escape, plain non-ASCII letters and a surrogate pair.
        JsonSetString(d.get(), s, u"instructions", u"Say \"hello\",\nthen wait.\tGr\u00fc\u00dfe \U0001F600 \\ / \x1f");
        JsonSetStringA(d.get(), s, "voice", "alloy");
        JsonSetDouble(d.get(), s, u"speed", 1.2);
        CQuorJsonValue* td = JsonGetOrAddObject(d.get(), s, u"turn_detection");
        JsonSetStringA(d.get(), td, "type", "server_vad");
        JsonSetDouble(d.get(), td, u"threshold", 0.5);
        JsonSetInt(d.get(), td, u"prefix_padding_ms", 300);
        JsonSetInt(d.get(), td, u"silence_duration_ms", 500);
        JsonSetTrue(d.get(), td, u"create_response");
        JsonSetNull(d.get(), s, u"input_audio_transcription");
        CQuorJsonValue* tools = JsonGetOrAddArray(d.get(), s, u"tools");
        CQuorJsonValue* tool = JsonGetOrAddObject(d.get(), tools, nullptr);
        JsonSetStringA(d.get(), tool, "type", "function");
        JsonSetStringA(d.get(), tool, "name", "get_weather");
        CQuorJsonValue* params = JsonGetOrAddObject(d.get(), tool, u"parameters");
        JsonSetStringA(d.get(), params, "type", "object");
        CQuorJsonValue* props = JsonGetOrAddObject(d.get(), params, u"properties");
        CQuorJsonValue* city = JsonGetOrAddObject(d.get(), props, u"city");
        JsonSetStringA(d.get(), city, "type", "string");
        CQuorJsonValue* e = JsonGetOrAddArray(d.get(), city, u"enum");
        JsonSetString(d.get(), e, nullptr, u"Z\u00fcrich");
        JsonSetString(d.get(), e, nullptr, u"Paris");
        JsonSetString(d.get(), JsonGetOrAddArray(d.get(), params, u"required"), nullptr, u"city");
        JsonSetStringA(d.get(), s, "tool_choice", "auto");
        // Setting the member again must replace "auto". If it were added a second time, Python
        // would read the whole session object as None and the comparison would fail.
        JsonSetStringA(d.get(), s, "tool_choice", "none");
        texts.push_back(Written(d.get()));
    }
    {
        DocPtr d(JsonNewDocument());
        JsonSetStringA(d.get(), nullptr, "type", "conversation.item.create");
        CQuorJsonValue* item = JsonGetOrAddObject(d.get(), nullptr, u"item");
        JsonSetStringA(d.get(), item, "type", "function_call_output");
        JsonSetStringA(d.get(), item, "call_id", "call_123");
        // The value is itself JSON text but has to stay a string, so its inner quotes are escaped
        // and Python must not see a nested object.
        JsonSetString(d.get(), item, u"output", u"{\"temp\":21,\"unit\":\"C\"}");
        texts.push_back(Written(d.get()));
    }
    {
        DocPtr d(JsonNewDocument());
        // 5e-324 is the smallest positive double, and a third needs 16 digits. Both must survive
        // two writers and two parsers without changing a digit.
        JsonSetDouble(d.get(), nullptr, u"tiny", 5e-324);
        JsonSetDouble(d.get(), nullptr, u"third", 1.0 / 3.0);
        JsonSetDouble(d.get(), nullptr, u"neg", -0.25);
        JsonSetInt(d.get(), nullptr, u"min", -2147483647 - 1);
        // An empty member name with an empty value is valid JSON and must be kept.
        JsonSetString(d.get(), nullptr, u"", u"");
        JsonGetOrAddObject(d.get(), JsonGetOrAddArray(d.get(), nullptr, u"nested"), nullptr);
        texts.push_back(Written(d.get()));
    }
    {
        // Parsed from the wire, then written: escapes and pairs survive.
        DocPtr d(new CQuorJsonDocument());
        EXPECT_TRUE(JsonParseText(d.get(), u"{\"t\":\"\\ud83d\\ude00 \\u00e9\\n\",\"a\":[1,2.5,true,false,null]}"));
        texts.push_back(Written(d.get()));
    }
    return texts;
}

TEST(JsonPython, ReadsEveryWrittenTextBackInOrder)
{
    // On a build machine with CI set, a missing interpreter is a failure, so the check cannot drop
    // out unnoticed; elsewhere the test is skipped.
    if (::access(kPython, X_OK) != 0) {
        if (std::getenv("CI"))
            FAIL() << kPython << " is missing";
        GTEST_SKIP() << kPython << " is not installed";
    }
    const std::vector<std::string> texts = Texts();
    quortest::TempDir dir;
    ASSERT_TRUE(dir.Create("quor-json"));
    std::string all;
    for (const std::string& t : texts)
        all += t + "\n";
    quortest::WriteFile(dir.Path() / "texts.txt", all.data(), all.size());
    const std::string script(kScript);
    quortest::WriteFile(dir.Path() / "check.py", script.data(), script.size());
    // Error output is merged into the result, so a Python traceback is shown when the status check
    // fails.
    const quortest::ShellResult r = quortest::RunShell(std::string(kPython) + " " + (dir.Path() / "check.py").string()
                                                       + " " + (dir.Path() / "texts.txt").string() + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
    std::vector<std::string> dumps;
    // Splits the output at newlines. If the last line has none, find gives npos, substr takes the
    // rest, and setting at to npos ends the loop.
    for (std::size_t at = 0; at < r.output.size();) {
        const std::size_t end = r.output.find('\n', at);
        dumps.push_back(r.output.substr(at, end - at));
        at = end == std::string::npos ? end : end + 1;
    }
    // Fatal, because the loop below indexes dumps by the position of each text.
    ASSERT_EQ(dumps.size(), texts.size()) << r.output;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        DocPtr back(new CQuorJsonDocument());
        const CQuorStringW wide(dumps[i].c_str());
        ASSERT_TRUE(JsonParseText(back.get(), wide)) << dumps[i];
        // Compares with our first text and not with Python's dump, so differences in hex case
        // between the two writers cancel out.
        EXPECT_EQ(Written(back.get()), texts[i]) << dumps[i];
    }
}

}  // namespace
