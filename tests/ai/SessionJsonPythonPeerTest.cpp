// Every session document and data-channel message the AI half writes, read
// back by Python's json module: no duplicate member, the member order kept,
// and Python's compact dump of what it read is our text character for
// character.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ai/SessionJsonCases.h"
#include "tests/support/PeerTools.h"

namespace {

constexpr const char* kPython = "/usr/bin/python3";

constexpr const char* kScript = R"(import json, sys
def pairs(p):
    keys = [k for k, _ in p]
    if len(set(keys)) != len(keys):
        raise ValueError("duplicate member")
    return dict(p)
with open(sys.argv[1], encoding="utf-8") as f:
    lines = f.read().split("\n")[:-1]
for line in lines:
    try:
        print(json.dumps(json.loads(line, object_pairs_hook=pairs), separators=(",", ":"), ensure_ascii=False))
    except Exception as e:
        print("ERROR " + str(e))
)";

TEST(SessionJsonPython, ReadsEveryDocumentBackAsWritten)
{
    QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(kPython), kPython);
    std::vector<std::string> names, texts;
    for (const aitest::JsonCase& c : aitest::SessionJsonCases()) {
        CQuorStringW out;
        ASSERT_TRUE(c.build(out)) << c.name;
        names.push_back(c.name);
        texts.push_back(aitest::Utf8(out));
    }
    quortest::TempDir dir;
    ASSERT_TRUE(dir.Create("quor-session-json"));
    std::string all;
    for (const std::string& t : texts) {
        // JSON escapes every line break inside a string, so one text is one line.
        ASSERT_EQ(t.find('\n'), std::string::npos) << t;
        all += t + "\n";
    }
    quortest::WriteFile(dir.Path() / "texts.txt", all.data(), all.size());
    const std::string script(kScript);
    quortest::WriteFile(dir.Path() / "check.py", script.data(), script.size());
    const quortest::ShellResult r = quortest::RunShell(std::string(kPython) + " " + (dir.Path() / "check.py").string() +
                                                       " " + (dir.Path() / "texts.txt").string() + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
    std::vector<std::string> dumps;
    for (std::size_t at = 0; at < r.output.size();) {
        const std::size_t end = r.output.find('\n', at);
        dumps.push_back(r.output.substr(at, end - at));
        at = end == std::string::npos ? end : end + 1;
    }
    ASSERT_EQ(dumps.size(), texts.size()) << r.output;
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(dumps[i], texts[i]) << names[i];
}

}  // namespace
