/*
 * Builds or parses documents, changes and reads them through the JSON helpers, and compares the
 * exact text they write. A null target in these calls means the root of the document, while a
 * pointer names a value inside it. The small wrappers at the top own a document and carry their
 * own expectations, so a failed parse or write is reported inside the calling test. One table
 * drives the string reads, and the last test repeats parsing, writing and freeing on a separate
 * thread with very deep input.
 */
#include "ai/JsonHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "tests/ai/AiTestSupport.h"
#include "tests/runtime/ThreadTestSupport.h"

namespace {

// Both JsonNewDocument and a plain new feed DocPtr, so every document held by one is released
// through JsonFreeDocument. unique_ptr does not call the deleter for a null pointer.
struct DocFree {
    void operator()(CQuorJsonDocument* d) const { JsonFreeDocument(d); }
};
using DocPtr = std::unique_ptr<CQuorJsonDocument, DocFree>;

// The root made here accepts members at once. A default-constructed document has a null root and
// refuses them, which is why the parse tests use new and the building tests use this.
DocPtr NewDoc()
{
    return DocPtr(JsonNewDocument());
}

// The expectation is not fatal, so the caller gets the document even after a failed parse; the
// text is printed to show which input it was.
DocPtr Parse(const char16_t* text)
{
    DocPtr d(new CQuorJsonDocument());
    EXPECT_TRUE(JsonParseText(d.get(), text)) << aitest::Utf8(text);
    return d;
}

// Comparing the whole text makes member order, spacing and number form part of each expectation,
// not just the values.
std::string Text(const CQuorJsonDocument* d)
{
    CQuorStringW out;
    EXPECT_TRUE(JsonToText(d, out));
    return aitest::Utf8(out);
}

TEST(JsonHelpers, SettingAMemberAgainKeepsItsPlace)
{
    DocPtr d = NewDoc();
    JsonSetString(d.get(), nullptr, u"type", u"session.update");
    JsonSetString(d.get(), nullptr, u"tool_choice", u"auto");
    JsonSetInt(d.get(), nullptr, u"n", 1);
    // Only the value changes: tool_choice stays second, between type and n, and is neither moved
    // to the end nor written twice.
    EXPECT_TRUE(JsonSetString(d.get(), nullptr, u"tool_choice", u"none"));
    EXPECT_EQ(Text(d.get()), R"({"type":"session.update","tool_choice":"none","n":1})");
    // A member may change its type in place too.
    JsonSetNull(d.get(), nullptr, u"type");
    JsonSetTrue(d.get(), nullptr, u"n");
    JsonSetDouble(d.get(), nullptr, u"speed", 1.25);
    EXPECT_EQ(Text(d.get()), R"({"type":null,"tool_choice":"none","n":true,"speed":1.25})");
}

TEST(JsonHelpers, ArrayTargetsAppendAndIgnoreTheName)
{
    DocPtr d = NewDoc();
    CQuorJsonValue* tools = JsonGetOrAddArray(d.get(), nullptr, u"tools");
    ASSERT_NE(tools, nullptr);
    // The target is an array, so the name plays no part and each call appends a new object. The
    // second call with the same name therefore returns another element instead of finding the
    // first.
    CQuorJsonValue* first = JsonGetOrAddObject(d.get(), tools, u"ignored");
    ASSERT_NE(first, nullptr);
    JsonSetStringA(d.get(), first, "name", "get_weather");
    CQuorJsonValue* second = JsonGetOrAddObject(d.get(), tools, u"ignored");
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    JsonSetString(d.get(), tools, u"x", u"s");
    JsonSetInt(d.get(), tools, nullptr, -7);
    JsonSetNull(d.get(), tools, nullptr);
    JsonGetOrAddArray(d.get(), tools, nullptr);
    // Six appends in call order: the named object, the empty one, the string, the number, null and
    // the empty array. This also gives the Size of 6 below.
    EXPECT_EQ(Text(d.get()), R"({"tools":[{"name":"get_weather"},{},"s",-7,null,[]]})");
    // Asking again for the array returns the same one, untouched.
    EXPECT_EQ(JsonGetOrAddArray(d.get(), nullptr, u"tools"), tools);
    EXPECT_EQ(tools->Size(), 6u);
}

TEST(JsonHelpers, GetOrAddResetsAValueOfAnotherType)
{
    DocPtr d = NewDoc();
    JsonSetString(d.get(), nullptr, u"a", u"text");
    JsonSetInt(d.get(), nullptr, u"b", 3);
    // The string under a is replaced by an empty object in the same member, which can then take x.
    // The number under b becomes an empty array in the same way.
    CQuorJsonValue* a = JsonGetOrAddObject(d.get(), nullptr, u"a");
    ASSERT_NE(a, nullptr);
    JsonSetInt(d.get(), a, u"x", 1);
    EXPECT_EQ(JsonGetOrAddObject(d.get(), nullptr, u"a"), a);   // an object stays as it is
    EXPECT_NE(JsonGetOrAddArray(d.get(), nullptr, u"b"), nullptr);
    EXPECT_EQ(Text(d.get()), R"({"a":{"x":1},"b":[]})");
}

TEST(JsonHelpers, ScalarTargetsAreRefused)
{
    DocPtr d = NewDoc();
    JsonSetInt(d.get(), nullptr, u"n", 5);
    // Points at the number itself, which can hold neither members nor elements. Each call must
    // report failure and leave the 5 as it was, which the text comparison confirms.
    CQuorJsonValue* n = &(*d)[u"n"];
    EXPECT_EQ(JsonGetOrAddObject(d.get(), n, u"x"), nullptr);
    EXPECT_EQ(JsonGetOrAddArray(d.get(), n, u"x"), nullptr);
    EXPECT_FALSE(JsonSetString(d.get(), n, u"x", u"y"));
    EXPECT_FALSE(JsonSetInt(d.get(), n, u"x", 1));
    EXPECT_FALSE(JsonSetNull(d.get(), n, u"x"));
    EXPECT_FALSE(JsonSetString(nullptr, nullptr, u"x", u"y"));
    EXPECT_EQ(Text(d.get()), R"({"n":5})");
    // A root that was never made an object is refused as well.
    CQuorJsonDocument bare;
    // The setter must not turn a null root into an object on its own, so the root is still null
    // after the refusal.
    EXPECT_FALSE(JsonSetTrue(&bare, nullptr, u"x"));
    EXPECT_TRUE(bare.IsNull());
}

// A row with found false leaves value null, because the test then compares with the preset text
// instead.
struct ReadCase {
    const char* name;
    const char16_t* json;
    const char* member;
    bool found;
    const char* value;
};

// A read succeeds only for a non-empty string. For an array the lookup goes to its first element,
// and only if that is an object: with b in the first element and a in the second, a is not found.
constexpr ReadCase kReadCases[] = {
    {"string", u"{\"a\":\"x\"}", "a", true, "x"},
    {"null", u"{\"a\":null}", "a", false, nullptr},
    {"number", u"{\"a\":12}", "a", false, nullptr},
    {"empty_string", u"{\"a\":\"\"}", "a", false, nullptr},
    {"object", u"{\"a\":{}}", "a", false, nullptr},
    {"absent", u"{\"b\":\"x\"}", "a", false, nullptr},
    {"array_first_element", u"[{\"a\":\"one\"},{\"a\":\"two\"}]", "a", true, "one"},
    {"array_only_first_element_read", u"[{\"b\":\"one\"},{\"a\":\"two\"}]", "a", false, nullptr},
    {"empty_array", u"[]", "a", false, nullptr},
    {"array_of_strings", u"[\"a\"]", "a", false, nullptr},
    {"array_of_arrays", u"[[{\"a\":\"x\"}]]", "a", false, nullptr},
    {"scalar_root", u"\"a\"", "a", false, nullptr},
    {"non_ascii", u"{\"t\":\"gr\u00fc\u00df \u20ac\"}", "t", true, "gr\xc3\xbc\xc3\x9f \xe2\x82\xac"},
};

class JsonRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(JsonRead, MatchesTable)
{
    const ReadCase& c = GetParam();
    DocPtr d = Parse(c.json);
    // The preset text shows that a failed read leaves the output alone instead of clearing it.
    CQuorString out("unchanged");
    EXPECT_EQ(JsonGetStringA(d.get(), nullptr, c.member, out), c.found);
    EXPECT_STREQ(out.GetBuffer(), c.found ? c.value : "unchanged");
}

// The row name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, JsonRead, ::testing::ValuesIn(kReadCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(JsonHelpers, ReadsFromATargetInside)
{
    DocPtr d = Parse(u"{\"item\":{\"name\":\"f\",\"call_id\":\"c1\"},\"list\":[{\"k\":\"v\"}]}");
    CQuorString out;
    EXPECT_TRUE(JsonGetStringA(d.get(), &(*d)[u"item"], "call_id", out));
    EXPECT_STREQ(out.GetBuffer(), "c1");
    EXPECT_TRUE(JsonGetStringA(d.get(), &(*d)[u"list"], "k", out));
    EXPECT_STREQ(out.GetBuffer(), "v");
    // call_id exists only inside item; a lookup at the root does not descend into nested objects.
    EXPECT_FALSE(JsonGetStringA(d.get(), nullptr, "call_id", out));
    EXPECT_FALSE(JsonGetStringA(nullptr, nullptr, "call_id", out));
}

TEST(JsonHelpers, EscapesQuotesAndControlCharacters)
{
    DocPtr d = NewDoc();
    JsonSetString(d.get(), nullptr, u"instructions", u"say \"hi\"\nthen\tstop\\ \x01");
    EXPECT_EQ(Text(d.get()), R"({"instructions":"say \"hi\"\nthen\tstop\\ \u0001"})");
}

TEST(JsonHelpers, NumbersInTheirShortestForm)
{
    DocPtr d = NewDoc();
    JsonSetDouble(d.get(), nullptr, u"a", 0.5);
    JsonSetDouble(d.get(), nullptr, u"b", 1.0);
    JsonSetDouble(d.get(), nullptr, u"c", 0.1);
    JsonSetDouble(d.get(), nullptr, u"d", -1.5e-300);
    // Written as a subtraction because 2147483648 does not fit an int, so the minimum cannot be
    // spelled as one negated int literal.
    JsonSetInt(d.get(), nullptr, u"e", -2147483647 - 1);
    EXPECT_EQ(Text(d.get()), R"({"a":0.5,"b":1.0,"c":0.1,"d":-1.5e-300,"e":-2147483648})");
}

TEST(JsonHelpers, ARefusedValueGivesNoText)
{
    // JSON has no form for NaN or the infinities. The bad number sits after a valid type member,
    // so a writer that handed over its partial result would change out; it must still read
    // "before".
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        DocPtr d = NewDoc();
        JsonSetString(d.get(), nullptr, u"type", u"session.update");
        CQuorJsonValue* session = JsonGetOrAddObject(d.get(), nullptr, u"session");
        JsonSetDouble(d.get(), session, u"speed", bad);
        CQuorStringW out(u"before");
        EXPECT_FALSE(JsonToText(d.get(), out));
        EXPECT_EQ(aitest::Utf8(out), "before");
    }
    CQuorStringW out(u"before");
    EXPECT_FALSE(JsonToText(nullptr, out));
}

TEST(JsonHelpers, SurrogatePairsRoundTrip)
{
    DocPtr d = Parse(u"{\"t\":\"a\\ud83d\\ude00b\",\"raw\":\"\U0001F600\"}");
    const std::u16string expected = u"a\U0001F600b";
    ASSERT_TRUE((*d)[u"t"].IsString());
    EXPECT_EQ(std::u16string((*d)[u"t"].GetString(), (*d)[u"t"].GetStringLength()), expected);
    EXPECT_EQ(std::u16string((*d)[u"raw"].GetString()), u"\U0001F600");
    CQuorStringW text;
    ASSERT_TRUE(JsonToText(d.get(), text));
    EXPECT_EQ(aitest::Units(text), u"{\"t\":\"a\U0001F600b\",\"raw\":\"\U0001F600\"}");
    DocPtr again = Parse(text);
    EXPECT_TRUE(*again == *d);
    CQuorString utf8;
    EXPECT_TRUE(JsonGetStringA(again.get(), nullptr, "raw", utf8));
    EXPECT_STREQ(utf8.GetBuffer(), "\xf0\x9f\x98\x80");
}

TEST(JsonHelpers, TextThatIsNotJson)
{
    // In order: nothing at all, an unclosed object, a missing value, a bare word, text after the
    // end, and a trailing comma.
    for (const char16_t* bad : {u"", u"{", u"{\"a\":}", u"nope", u"{\"a\":1}x", u"[1,]"}) {
        DocPtr d(new CQuorJsonDocument());
        EXPECT_FALSE(JsonParseText(d.get(), bad)) << aitest::Utf8(bad);
    }
    EXPECT_FALSE(JsonParseText(nullptr, u"{}"));
    DocPtr d(new CQuorJsonDocument());
    // The length 7 covers exactly {"a":1}, so the parser never sees the rest. Without a length,
    // text after the value is refused, as the x in the list above shows.
    EXPECT_TRUE(JsonParseText(d.get(), u"{\"a\":1} trailing", 7));
}

// A media thread has the default stack; deep data-channel input must neither
// overflow it in the parser nor when the document is written or freed.
TEST(JsonHelpers, DeepNestingOnAMediaThreadStack)
{
    constexpr int kDepth = 100000;
    // 100000 opening and 100000 closing brackets make 200000 units of valid JSON. The open string
    // lacks the closing half, so the parser meets the end with every level still open and has to
    // refuse.
    std::u16string deep(kDepth, u'[');
    deep.append(kDepth, u']');
    std::u16string open(kDepth, u'[');
    bool parsed = false, refused = false;
    std::size_t written = 0;
    quor_test::TestThread media;
    media.onCall = [&](int, void*, std::intptr_t) {
        // Both documents are local to this callback, so their nested values are also freed on this
        // thread's stack.
        DocPtr d(new CQuorJsonDocument());
        parsed = JsonParseText(d.get(), deep.c_str(), static_cast<int>(deep.size()));
        CQuorStringW text;
        if (parsed && JsonToText(d.get(), text))
            written = static_cast<std::size_t>(text.GetLength());
        CQuorString out;
        JsonGetStringA(d.get(), nullptr, "a", out);
        DocPtr broken(new CQuorJsonDocument());
        refused = !JsonParseText(broken.get(), open.c_str(), static_cast<int>(open.size()));
    };
    ASSERT_TRUE(media.StartThreadEx("xMediaThread", 0, true));
    ASSERT_TRUE(media.PostCall(1, nullptr, 0, true, true));
    media.StopThread();
    EXPECT_TRUE(parsed);
    // written stays 0 if parsing or writing fails. On success the text has no spaces, so its
    // length equals the input's 200000 units.
    EXPECT_EQ(written, deep.size());
    EXPECT_TRUE(refused);
}

}  // namespace
