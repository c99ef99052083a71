/*
 * Pins down the value rules of CQuorString and CQuorStringList: comparison, sharing, ranges,
 * searching, replacing, trimming, splitting and formatting. Most tests build a string, change it
 * and compare GetBuffer with the expected text, often from a table whose rows are named by
 * SCOPED_TRACE. Two themes recur: empty text is a special value that equals nothing, and copies
 * share one text until a holder edits it. Formatting is compared with snprintf, and once more
 * under a locale with a decimal comma.
 */
#include "runtime/CQuorString.h"
#include "runtime/CQuorThreadArena.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Comparison with an empty or null operand is false on either side, even when both are empty, so
// code that wants to know whether a string is empty must call IsEmpty.
TEST(QuorString, EmptyNeverEqualsEmpty)
{
    CQuorString a, b, c("x");
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a != b);
    EXPECT_FALSE(a.Equals(""));
    EXPECT_FALSE(c.Equals(""));
    EXPECT_FALSE(c.Equals(nullptr));
    EXPECT_FALSE(a.EqualsNoCase(""));
    EXPECT_FALSE(CQuorString::TextEquals(nullptr, nullptr));
    EXPECT_FALSE(CQuorString::TextEqualsNoCase("", ""));
    EXPECT_TRUE(c == CQuorString("x"));
    EXPECT_TRUE(c == "x");
    EXPECT_TRUE(CQuorString("aBc").EqualsNoCase("AbC"));
    EXPECT_FALSE(CQuorString("abc").Equals("ABC"));
    EXPECT_FALSE(CQuorString("abc").EqualsNoCase("abcd"));
    // Folding is ASCII only: bytes above 0x7F compare as they are.
    EXPECT_FALSE(CQuorString("\xc3\xa9").EqualsNoCase("\xc3\x89"));
}

// EXPECT_EQ on the buffers compares addresses, not characters. Each way of becoming empty
// (default, null, zero count, deleting all the text, assignment) must lead back to the same shared
// empty text.
TEST(QuorString, EmptyStringsShareOneText)
{
    CQuorString a, b(""), c(static_cast<const char*>(nullptr));
    EXPECT_EQ(a.GetBuffer(), b.GetBuffer());
    EXPECT_EQ(a.GetBuffer(), c.GetBuffer());
    CQuorString d("abc");
    d.SetString("xyz", 0);
    EXPECT_EQ(a.GetBuffer(), d.GetBuffer());
    d = "abc";
    d.Delete(0, 3);
    EXPECT_EQ(a.GetBuffer(), d.GetBuffer());
    EXPECT_STREQ(CQuorString(-42).GetBuffer(), "-42");
    // Copies and assignments of an empty string, over empty and non-empty ones.
    CQuorString e("abc"), f(a);
    e = a;
    EXPECT_EQ(a.GetBuffer(), e.GetBuffer());
    EXPECT_EQ(a.GetBuffer(), f.GetBuffer());
    e = "abc";
    e = static_cast<const char*>(nullptr);
    EXPECT_EQ(a.GetBuffer(), e.GetBuffer());
    e = "abc";
    e = "";
    EXPECT_EQ(a.GetBuffer(), e.GetBuffer());
}

TEST(QuorString, AssignmentFromItsOwnText)
{
    CQuorString s("hello world");
    const CQuorString& same = s;   // through a name the compiler does not flag
    s = same;
    EXPECT_STREQ(s.GetBuffer(), "hello world");
    // The source lies inside the text being replaced, so the new text must be made before the old
    // one is let go. Skipping the 6 characters of "hello " leaves "world".
    s = s.GetBuffer() + 6;
    EXPECT_STREQ(s.GetBuffer(), "world");
    CQuorString copy(s), other("x");
    other = copy;
    // Gives copy a new text; other and s, which held the same value, must keep "world".
    copy = "changed";
    EXPECT_STREQ(other.GetBuffer(), "world");
    EXPECT_STREQ(s.GetBuffer(), "world");
}

// Copies of a heap string share its text; each stays a value of its own.
TEST(QuorString, CopiesShareTheTextAndStayValues)
{
    // Made with new so that a holder can be deleted while the others live on.
    auto* first = new CQuorString("Mixed Case");
    auto* second = new CQuorString(*first);
    CQuorString third;
    third = *second;
    // Equal addresses show that copying took no second text, both by constructor and by
    // assignment.
    EXPECT_EQ(first->GetBuffer(), second->GetBuffer());
    EXPECT_EQ(first->GetBuffer(), third.GetBuffer());
    // Changed in place only once it is its own.
    third.MakeUpper();
    second->MakeLower();
    EXPECT_STREQ(first->GetBuffer(), "Mixed Case");
    EXPECT_STREQ(second->GetBuffer(), "mixed case");
    EXPECT_STREQ(third.GetBuffer(), "MIXED CASE");
    // The text outlives the string it was made for, and every edit of a
    // holder leaves the others as they were.
    CQuorString fourth(*first);
    delete first;
    EXPECT_STREQ(fourth.GetBuffer(), "Mixed Case");
    CQuorString fifth(fourth);
    // Traced: "Mixed Case" without its first 6 characters is "Case", and TrimLeft("C") then leaves
    // "ase". The Append to fourth between the two steps must not show up in fifth.
    fifth.Delete(0, 6);
    fourth.Append("!");
    fifth.TrimLeft("C");
    EXPECT_STREQ(fourth.GetBuffer(), "Mixed Case!");
    EXPECT_STREQ(fifth.GetBuffer(), "ase");
    delete second;
    // A string with a single holder goes through the same in-place change.
    CQuorString alone("x");
    alone.MakeUpper();
    EXPECT_STREQ(alone.GetBuffer(), "X");
}

// Threads copy and drop one text at once; the count must hold it until the
// last holder, wherever that one is.
TEST(QuorString, CopiesOnManyThreadsAtOnce)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    auto* shared = new CQuorString("a text shared by every thread");
    // Each thread writes only its own slot, so the vector needs no lock; it has its full size
    // before the threads start.
    std::vector<CQuorString*> kept(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Every round adds holders and drops them again at the end of the scope, so the count
            // of the shared text moves up and down on four threads at once.
            for (int i = 0; i < kRounds; ++i) {
                CQuorString copy(*shared);
                CQuorString again;
                again = copy;
                // A damaged text ends the thread early and leaves its slot null, which the check
                // after the join reports.
                if (std::strcmp(again.GetBuffer(), "a text shared by every thread") != 0)
                    return;
            }
            kept[t] = new CQuorString(*shared);
        });
    for (std::thread& t : threads)
        t.join();
    // From here the copies in kept are the only holders, and the threads below drop them at the
    // same time, so any of them may be the last.
    delete shared;
    std::vector<std::thread> droppers;
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_NE(kept[t], nullptr);
        EXPECT_STREQ(kept[t]->GetBuffer(), "a text shared by every thread");
        droppers.emplace_back([&, t] { delete kept[t]; });
    }
    for (std::thread& t : droppers)
        t.join();
}

// A count of -1 means up to the end of the text. A range that doesn't fit is refused as a whole,
// not shortened: start 4 with count 3 needs 7 characters of "abcdef", so Mid gives nothing and
// Delete changes nothing. Other negative counts and negative starts are refused in the same way.
struct RangeCase {
    const char* text;
    int start;
    int count;
    const char* mid;        // Mid(start, count)
    const char* deleted;    // after Delete(start, count)
};
constexpr RangeCase kRangeCases[] = {
    {"abcdef", 2, -1, "cdef", "ab"},
    {"abcdef", 4, 3, "", "abcdef"},
    {"abcdef", 0, 6, "abcdef", ""},
    {"abcdef", 5, 1, "f", "abcde"},
    {"abcdef", 6, 1, "", "abcdef"},
    {"abcdef", -1, 2, "", "abcdef"},
    {"abcdef", 1, 0, "", "abcdef"},
    {"abcdef", 1, -2, "", "abcdef"},
    {"", 0, -1, "", ""},
};

TEST(QuorString, RangeRules)
{
    for (const auto& c : kRangeCases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.start) + "," + std::to_string(c.count));
        CQuorString s(c.text);
        EXPECT_STREQ(s.Mid(c.start, c.count).GetBuffer(), c.mid);
        s.Delete(c.start, c.count);
        EXPECT_STREQ(s.GetBuffer(), c.deleted);
    }
    CQuorString s("abcdef");
    EXPECT_STREQ(s.Left(2).GetBuffer(), "ab");
    // Asking for more characters than there are gives an empty string, not the whole text.
    EXPECT_STREQ(s.Left(7).GetBuffer(), "");
    EXPECT_STREQ(s.Right(2).GetBuffer(), "ef");
}

TEST(QuorString, Searches)
{
    CQuorString s("hello");
    EXPECT_EQ(s.Find('l'), 2);
    EXPECT_EQ(s.Find('l', 3), 3);
    // A start past the end or below zero finds nothing; it is not moved into range.
    EXPECT_EQ(s.Find('l', 10), -1);
    EXPECT_EQ(s.Find('l', -1), -1);
    EXPECT_EQ(s.Find('z'), -1);
    EXPECT_EQ(s.Find("ll"), 2);
    EXPECT_EQ(s.Find("ll", 3), -1);
    // An empty or null pattern is never found, unlike strstr, which matches an empty pattern at
    // the start.
    EXPECT_EQ(s.Find(""), -1);
    EXPECT_EQ(s.Find(static_cast<const char*>(nullptr)), -1);
    EXPECT_EQ(CQuorString().Find('a'), -1);
    EXPECT_EQ(CQuorString("banana").ReverseFind('a'), 5);
    EXPECT_EQ(CQuorString("banana").ReverseFind('z'), -1);
    EXPECT_EQ(CQuorString("Via: SIP/2.0").FindNoCase("sip"), 5);
    // The search starts at index 2, inside the first "SIP" at 1, so the match is the second one at
    // 4. The result counts from the start of the text, not from the start of the search.
    EXPECT_EQ(CQuorString("xSIPsip").FindNoCase("sip", 2), 4);
    EXPECT_EQ(CQuorString("abc").FindNoCase("abcd"), -1);
    EXPECT_TRUE(CQuorString("Content-Type").ContainsNoCase("TYPE"));
    EXPECT_FALSE(CQuorString("").ContainsNoCase("a"));
    // The middle argument limits how many characters are searched: the first 3 are "abc", which
    // match at 0.
    EXPECT_EQ(CQuorString::SearchNoCase("abcABC", 3, "ABC"), 0);
    EXPECT_EQ(CQuorString::SearchNoCase("xxABC", 4, "abc"), -1);    // the match ends past n
    EXPECT_EQ(CQuorString::FindCharInText("", 'a'), nullptr);
    EXPECT_TRUE(CQuorString::TextContainsNoCase("To: Bob", "bob"));
}

// Matches are taken from left to right without overlap, so "aaa" with "aa" to "b" gives "ba" and a
// count of 1. Replaced text is not searched again, or "aa" to "aa" would not end. A null
// replacement acts as an empty one, and an empty pattern replaces nothing.
struct ReplaceCase {
    const char* text;
    const char* from;
    const char* to;
    const char* result;
    int count;
};
constexpr ReplaceCase kReplaceCases[] = {
    {"aaaa", "aa", "b", "bb", 2},
    {"aaaa", "aa", "aa", "aaaa", 2},
    {"abcabc", "b", "", "acac", 2},
    {"abcabc", "b", nullptr, "acac", 2},
    {"abcabc", "bc", "XYZ", "aXYZaXYZ", 2},
    {"abc", "x", "y", "abc", 0},
    {"abc", "", "y", "abc", 0},
    {"abc", "abc", "", "", 1},
    {"aaa", "aa", "b", "ba", 1},
    {"a.b.c", ".", "::", "a::b::c", 2},
};

TEST(QuorString, Replace)
{
    for (const auto& c : kReplaceCases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.from);
        CQuorString s(c.text);
        EXPECT_EQ(s.Replace(c.from, c.to), c.count);
        EXPECT_STREQ(s.GetBuffer(), c.result);
    }
    // Counted arguments need no terminator: the pattern "ab" is the first
    // two bytes of an exact-size buffer.
    std::unique_ptr<char[]> counted(new char[2]{'a', 'b'});
    std::unique_ptr<char[]> replacement(new char[1]{'Z'});
    CQuorString c("xabyab");
    EXPECT_EQ(c.ReplaceAll(counted.get(), 2, replacement.get(), 1), 2);
    EXPECT_STREQ(c.GetBuffer(), "xZyZ");
    CQuorString s("a-b-c");
    EXPECT_EQ(s.Remove('-'), 2);
    EXPECT_STREQ(s.GetBuffer(), "abc");
    // The terminator is not part of the text, so removing character 0 finds nothing.
    EXPECT_EQ(s.Remove(0), 0);
    // Beyond the stack arrays of the replacement: many matches in a long text.
    std::string big;
    for (int i = 0; i < 20000; ++i)
        big += "ab";
    CQuorString b(big.c_str());
    EXPECT_EQ(b.Replace("a", "xyz"), 20000);
    // Each "ab" becomes "xyzb", 4 characters, and 20000 of them make 80000.
    EXPECT_EQ(b.GetLength(), 80000);
    EXPECT_EQ(b.Find("xyzbxyzb"), 0);
}

// The field changed is compared only for the "L" and "R" rows, because the loop doesn't read a
// result from Trim or TrimQuotes.
struct TrimCase {
    const char* text;
    const char* op;     // "L", "R", "T" (Trim), "Q" (TrimQuotes)
    const char* arg;
    const char* result;
    bool changed;
};
// The argument is cut off as a whole string, again and again, not as a set of characters: "xabab"
// loses "ab" twice and leaves "x". TrimRight does not take a match that begins at the first
// character, so "abab" ends as "ab", while TrimLeft empties the same text. Trim does empty a text
// made of blanks only.
constexpr TrimCase kTrimCases[] = {
    {" ", "R", " ", " ", false},
    {"  ", "T", nullptr, "", true},
    {"xabab", "R", "ab", "x", true},
    {"abab", "R", "ab", "ab", true},      // the first character stays
    {"ab", "R", "ab", "ab", false},
    {"ababx", "L", "ab", "x", true},
    {"abab", "L", "ab", "", true},
    {"x", "L", "ab", "x", false},
    {"  a b  ", "T", nullptr, "a b", true},
    {"\"\"quoted\"\"", "Q", nullptr, "quoted", true},
    {"\"", "Q", nullptr, "", true},
    {"abc", "R", "", "abc", false},
};

TEST(QuorString, Trimming)
{
    for (const auto& c : kTrimCases) {
        SCOPED_TRACE(std::string("[") + c.text + "] " + c.op);
        CQuorString s(c.text);
        const std::string op = c.op;
        bool changed = true;
        if (op == "L")
            changed = s.TrimLeft(c.arg);
        else if (op == "R")
            changed = s.TrimRight(c.arg);
        else if (op == "T")
            s.Trim();
        else
            s.TrimQuotes();
        EXPECT_STREQ(s.GetBuffer(), c.result);
        if (op == "L" || op == "R") {
            EXPECT_EQ(changed, c.changed);
        }
    }
}

// Empty pieces are dropped, and the piece after the last separator counts if it has text. A text
// without any separator adds nothing at all: "abc" is not returned as one piece.
TEST(QuorString, SplitKeepsNonEmptyPieces)
{
    struct Case {
        const char* text;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"a,,b,", {"a", "b"}},
        {"abc", {}},
        {",a", {"a"}},
        {",,,", {}},
        {"x,yz", {"x", "yz"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CQuorStringList list;
        // Split adds to the list and doesn't clear it. The entry made here stays at index 0, so
        // piece i is expected at index i + 1.
        list.AddTail("before");
        CQuorString::Split(c.text, ',', list);
        ASSERT_EQ(list.GetCount(), static_cast<int64_t>(c.pieces.size() + 1));
        for (size_t i = 0; i < c.pieces.size(); ++i)
            EXPECT_STREQ(list.GetAtIndex(static_cast<int64_t>(i + 1)).GetBuffer(), c.pieces[i].c_str());
    }
}

TEST(QuorString, SetStringStopsAtTheTerminator)
{
    // The source is a short text inside a larger buffer whose tail must never be read.
    char buffer[8] = {'a', 'b', 0, 'X', 'X', 'X', 'X', 'X'};
    CQuorString s;
    // The count is only an upper limit; copying ends at the zero after "ab".
    s.SetString(buffer, 100);
    EXPECT_STREQ(s.GetBuffer(), "ab");
    // A negative count empties the string; it does not mean up to the end as it does for Mid.
    s.SetString(buffer, -1);
    EXPECT_TRUE(s.IsEmpty());
    s = "hello world";
    s.SetString(s.GetBuffer() + 6, 5);      // from its own text
    EXPECT_STREQ(s.GetBuffer(), "world");
    // The source is the string's own text, which must stay readable while the longer text is
    // built.
    s.Append(s.GetBuffer());
    EXPECT_STREQ(s.GetBuffer(), "worldworld");
    s.Append("abc", 2);
    EXPECT_STREQ(s.GetBuffer(), "worldworldab");
    // Gives room for 3 characters to be written directly, with the terminator already in place at
    // p[3].
    char* p = s.AllocBuffer(3);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[3], 0);
    p[0] = 'x'; p[1] = 'y'; p[2] = 'z';
    EXPECT_STREQ(s.GetBuffer(), "xyz");
    // A zero size leaves nothing to write into: the result is null and the string becomes empty.
    EXPECT_EQ(s.AllocBuffer(0), nullptr);
    EXPECT_TRUE(s.IsEmpty());
}

TEST(QuorString, ConcatenationCaseAndNumbers)
{
    CQuorString a("Abc"), b("dEf");
    EXPECT_STREQ((a + b).GetBuffer(), "AbcdEf");
    EXPECT_STREQ(("<" + a + ">").GetBuffer(), "<Abc>");
    EXPECT_TRUE((CQuorString() + CQuorString()).IsEmpty());
    a += b;
    a += '!';
    a.MakeUpper();
    EXPECT_STREQ(a.GetBuffer(), "ABCDEF!");
    a.MakeLower();
    EXPECT_STREQ(a.GetBuffer(), "abcdef!");
    // Reading stops at the first character that is not a digit. "-1" wraps round to 4294967295,
    // while a number too large for 32 bits stays at that largest value.
    struct {
        const char* text;
        unsigned value;
    } const numbers[] = {{"12abc", 12}, {"abc", 0}, {"  7", 7}, {"+5", 5}, {"-1", 4294967295u},
                         {"4294967295", 4294967295u}, {"99999999999", 4294967295u}, {"", 0}};
    for (const auto& n : numbers) {
        SCOPED_TRACE(n.text);
        EXPECT_EQ(CQuorString(n.text).ToUInt(), n.value);
    }
    EXPECT_EQ(CQuorString::ParseUInt(nullptr), 0u);
}

// Each case formats the same arguments with Format and with snprintf.
using FormatCase = std::function<void(CQuorString&, int&, char*, size_t, int&)>;
// The arguments are expanded twice, once for Format and once for snprintf, so they must have no
// side effects. The lambda captures nothing, so a case can use constants and statics but not the
// test's ordinary locals.
#define FORMAT_CASE(...)                                                         \
    [](CQuorString& s, int& n, char* buf, size_t size, int& m) {                 \
        n = s.Format(__VA_ARGS__);                                               \
        m = std::snprintf(buf, size, __VA_ARGS__);                               \
    }

TEST(QuorString, FormatMatchesSnprintf)
{
    const std::string longText(1000, 'q');
    // Static so that the lambdas without captures can name it.
    static std::string s_long;
    s_long = longText;
    const FormatCase cases[] = {
        FORMAT_CASE("%d", 0),
        FORMAT_CASE("%d %u %x %X %o", -123, 4000000000u, 0xbeef, 0xbeef, 8),
        FORMAT_CASE("%lld|%llu", -9000000000000LL, 18000000000000000000ULL),
        FORMAT_CASE("%s:%d;%s", "sip", 5060, "transport=udp"),
        FORMAT_CASE("%-8s|%8s|%.2s", "ab", "cd", "efgh"),
        FORMAT_CASE("%.3f %e %g", 3.14159, 1e-10, 2.5),
        FORMAT_CASE("%c%c%%", 'x', 'y'),
        FORMAT_CASE("%08x-%04x", 0x1234u, 0xabu),
        FORMAT_CASE("%s", s_long.c_str()),
        FORMAT_CASE("%s%s", s_long.c_str(), "tail"),
        FORMAT_CASE("caf\xc3\xa9 %s", "\xe2\x82\xac"),
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // Old content shows that Format replaces the text and does not add to it.
        CQuorString s("old");
        int n = 0, m = 0;
        // Must hold the longest result, 1000 characters plus "tail", or the reference text itself
        // would be cut.
        std::vector<char> buf(4096);
        cases[i](s, n, buf.data(), buf.size(), m);
        EXPECT_EQ(n, m);
        EXPECT_STREQ(s.GetBuffer(), buf.data());
        EXPECT_EQ(s.GetLength(), m);
    }
}

TEST(QuorString, FormatLimitAndSelfReference)
{
    CQuorString s("keep");
    // The width pads "x" to the wanted length. 63999 characters is the longest accepted result;
    // one more returns -1 and leaves the string empty, not cut short.
    EXPECT_EQ(s.Format("%*s", 63999, "x"), 63999);
    EXPECT_EQ(s.GetLength(), 63999);
    EXPECT_EQ(s.Format("%*s", 64000, "x"), -1);
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.Format("%s", ""), 0);
    EXPECT_TRUE(s.IsEmpty());
    s = "ab";
    // Both arguments point into the string being written, so its old text has to last until the
    // output is complete.
    s.Format("%s-%s", s.GetBuffer(), s.GetBuffer());
    EXPECT_STREQ(s.GetBuffer(), "ab-ab");
    const std::string longText(300, 'z');
    s = longText.c_str();
    s.Format("%s+%s", s.GetBuffer(), s.GetBuffer());     // the second, in-place pass
    // 300 characters, the plus sign and 300 more make 601.
    EXPECT_EQ(s.GetLength(), 601);
    EXPECT_EQ(s.Find('+'), 300);
    char buf[8];
    EXPECT_EQ(CQuorString::FormatToBuffer(buf, sizeof buf, "%s", "1234567"), 7);
    // Eight bytes hold seven characters and the terminator. A longer result gives -1 and an empty
    // buffer, never a partial text.
    EXPECT_EQ(CQuorString::FormatToBuffer(buf, sizeof buf, "%s", "12345678"), -1);
    EXPECT_STREQ(buf, "");
}

// A host may set a locale whose decimal separator is a comma; our formatting
// must not follow it. The test builds such a locale (numbers only) with
// localedef into a temporary folder.
TEST(QuorString, FormatIgnoresTheProcessLocale)
{
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char dir[] = "/tmp/quor-locale-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string base = dir;
    {
        std::FILE* f = std::fopen((base + "/comma").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n", f);
        std::fclose(f);
    }
    const std::string cmd = "localedef -c -i " + base + "/comma -f UTF-8 " + base + "/xx_XX.UTF-8 >/dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    (void)rc;
    // Tells the C library to look for locales in the temporary folder; it has to be set before
    // setlocale runs.
    setenv("LOCPATH", base.c_str(), 1);
    // The outcome of setlocale, not the exit code of localedef, decides whether the locale can be
    // used.
    const bool set = std::setlocale(LC_NUMERIC, "xx_XX.UTF-8") != nullptr;
    char reference[16] = "";
    if (set)
        std::snprintf(reference, sizeof reference, "%.1f", 1.5);
    CQuorString s;
    s.Format("%.1f", 1.5);
    CQuorStringW w;
    w.Format("%.2f", 2.25);
    // The locale belongs to the whole process, so it is put back and the folder removed before any
    // check can leave the test. The strings compared below were made while the comma was in force.
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
    std::system(("rm -rf " + base).c_str());
    if (!set)
        GTEST_SKIP() << "localedef could not build a test locale";
    ASSERT_STREQ(reference, "1,5");         // the locale really is in force
    EXPECT_STREQ(s.GetBuffer(), "1.5");
    EXPECT_EQ(std::u16string(w.GetBuffer()), u"2.25");
}

TEST(QuorStringList, Operations)
{
    CQuorStringList list;
    list.AddTail("a");
    // AddTail returns the position of the new entry, which Find and RemoveAt take further down.
    auto* b = list.AddTail("b");
    list.AddTail("");
    list.AddHead("z");
    EXPECT_EQ(list.GetCount(), 4);
    EXPECT_TRUE(list.Contains("b"));
    EXPECT_FALSE(list.Contains(""));        // empty never matches
    EXPECT_EQ(list.Find("b"), b);
    // The search begins after the given position, so the only "b" is not found again.
    EXPECT_EQ(list.Find("b", b), nullptr);
    EXPECT_STREQ(list.GetAtIndex(0).GetBuffer(), "z");
    // An index outside the list gives an empty string, not a failure.
    EXPECT_TRUE(list.GetAtIndex(4).IsEmpty());
    EXPECT_TRUE(list.GetAtIndex(-1).IsEmpty());
    CQuorStringList copy(list);
    const CQuorStringList& self = copy;   // assigned to itself, through a name the compiler does not flag
    copy = self;
    EXPECT_EQ(copy.GetCount(), 4);
    // The copy holds "z", "a", "b" and an empty entry. Taking both ends off leaves "a" and "b",
    // which is what list holds after the assignment below. Removing from either list must not
    // touch the other.
    EXPECT_STREQ(copy.RemoveHead().GetBuffer(), "z");
    EXPECT_STREQ(copy.RemoveTail().GetBuffer(), "");
    list.RemoveAt(b);
    EXPECT_EQ(list.GetCount(), 3);
    list = copy;
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_STREQ(list.GetAtIndex(1).GetBuffer(), "b");
}

} // namespace
