// The UTF-8/UTF-16 codec against glibc's iconv, an independent implementation.
#include "runtime/CQuorString.h"
#include "runtime/CQuorThreadArena.h"
#include "runtime/QuorUtf.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <random>
#include <string>

namespace {

// When ok is false, bytes is empty, but converting empty input also gives empty bytes, so ok has
// to be looked at first.
struct IconvResult {
    bool ok;
    std::string bytes;
};

// Whole-buffer conversion; ok is false when iconv finds an ill-formed or truncated sequence.
IconvResult Iconv(const char* to, const char* from, const void* data, size_t n)
{
    iconv_t cd = iconv_open(to, from);
    // iconv_open reports failure with the handle -1; it comes back as ok == false, just like
    // rejected input.
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {false, {}};
    // One iconv call is enough with this room. UTF-8 to UTF-16LE needs at most 2 output bytes per
    // input byte, and the way back at most 3 per 2, so the output can't run full. The extra 16
    // keep the buffer non-empty for n == 0.
    std::string out(n * 4 + 16, '\0');
    char* in = const_cast<char*>(static_cast<const char*>(data));
    size_t inLeft = n;
    char* o = out.data();
    size_t outLeft = out.size();
    const size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
    // Closed before r is looked at, so that both exits release the descriptor.
    iconv_close(cd);
    if (r == static_cast<size_t>(-1))
        return {false, {}};
    // iconv has lowered outLeft by what it wrote. For "a" to UTF-16LE the buffer is 20 bytes,
    // outLeft ends at 18 and the result is cut to 2.
    out.resize(out.size() - outLeft);
    return {true, out};
}

// Utf16Length sizes the buffer and Utf8ToUtf16 fills it, so the two must agree on every input,
// ill-formed ones included. EXPECT rather than ASSERT, since ASSERT can't be used in a function
// that returns a value.
std::u16string Ours16(const std::string& s)
{
    std::u16string out(QuorUtf::Utf16Length(s.data(), s.size()), u'\0');
    EXPECT_EQ(QuorUtf::Utf8ToUtf16(s.data(), s.size(), out.data()), out.size());
    return out;
}

// The mirror of Ours16: Utf8Length has to predict exactly what Utf16ToUtf8 writes.
std::string Ours8(const std::u16string& s)
{
    std::string out(QuorUtf::Utf8Length(s.data(), s.size()), '\0');
    EXPECT_EQ(QuorUtf::Utf16ToUtf8(s.data(), s.size(), out.data()), out.size());
    return out;
}

// Builds the units from byte pairs, low byte first, so the host's byte order doesn't matter: AC 20
// gives 0x20AC. The unsigned char casts stop bytes from 0x80 up from being sign-extended into the
// high half.
std::u16string FromLE(const std::string& b)
{
    std::u16string s(b.size() / 2, u'\0');
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<char16_t>(static_cast<unsigned char>(b[2 * i]) | (static_cast<unsigned char>(b[2 * i + 1]) << 8));
    return s;
}

std::string Hex(const std::string& s)
{
    std::string h;
    // Two hex digits, a space and the terminator.
    char b[4];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02X ", c);
        h += b;
    }
    return h;
}

// Ill-formed sequences and the replacement each gets (one U+FFFD per maximal subpart).
struct BadCase {
    const char* name;
    // Built from a plain literal, so it would end at a NUL; no row contains one.
    std::string bytes;
    std::u16string expected;
};

// How many U+FFFD come out depends on how far a sequence could still have been valid. E2 82 before
// 'z' is a good start, so it counts once. In ED A0 80 the A0 may not follow ED, so ED, A0 and 80
// count separately and give three.
const BadCase kBadCases[] = {
    {"lone continuation", "a\x80z", u"a\uFFFDz"},
    {"C0 overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
    {"E0 overlong", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
    {"F0 overlong", "\xF0\x80\x80\xAF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"encoded high surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
    {"encoded low surrogate", "\xED\xBF\xBF", u"\uFFFD\uFFFD\uFFFD"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"F5 lead", "\xF5\x80", u"\uFFFD\uFFFD"},
    {"FF byte", "x\xFF", u"x\uFFFD"},
    {"truncated two-byte at end", "ab\xC3", u"ab\uFFFD"},
    {"truncated three-byte at end", "\xE2\x82", u"\uFFFD"},
    {"truncated four-byte at end", "\xF0\x9F\x98", u"\uFFFD"},
    {"truncated then ASCII", "\xE2\x82z", u"\uFFFDz"},
    {"truncated then lead", "\xF0\x9F\xC3\xA9", u"\uFFFD\u00E9"},
};

TEST(UtfCodec, IllFormedUtf8BecomesReplacementAsIconvRejects)
{
    for (const auto& c : kBadCases) {
        SCOPED_TRACE(c.name);
        // Checks the table itself too: a row iconv took would not be ill-formed.
        EXPECT_FALSE(Iconv("UTF-16LE", "UTF-8", c.bytes.data(), c.bytes.size()).ok) << "iconv accepted " << Hex(c.bytes);
        EXPECT_FALSE(QuorUtf::IsValidUtf8(c.bytes.data(), c.bytes.size()));
        EXPECT_EQ(Ours16(c.bytes), c.expected);
        // A prefix cut anywhere never reads beyond the cut (ASan watches the copy).
        for (size_t cut = 0; cut <= c.bytes.size(); ++cut) {
            std::string part = c.bytes.substr(0, cut);
            // A heap block of just cut bytes puts the end of the allocation right behind the data,
            // which a std::string with its terminator would not. Cut 0 still gets one byte.
            std::unique_ptr<char[]> exact(new char[cut ? cut : 1]);
            std::memcpy(exact.get(), part.data(), cut);
            std::u16string out(QuorUtf::Utf16Length(exact.get(), cut), u'\0');
            QuorUtf::Utf8ToUtf16(exact.get(), cut, out.data());
        }
    }
}

TEST(UtfCodec, WellFormedTextMatchesIconvBothWays)
{
    // The edge row holds U+0080, U+07FF, U+0800, U+FFFF, U+10000 and U+10FFFF, the first and last
    // code points of the two-, three- and four-byte forms. The next holds U+D7FF and U+E000. The
    // last passes its length, 3 + 1 + 6 = 10, to keep the NUL inside.
    const std::string texts[] = {
        "", "plain ASCII", "caf\xC3\xA9", "\xE2\x82\xAC 100", "\xF0\x9F\x98\x80 smile",
        "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",   // range edges
        "\xED\x9F\xBF\xEE\x80\x80",                                                   // around the surrogates
        std::string("nul\0inside", 10),
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(Hex(t));
        const IconvResult ref = Iconv("UTF-16LE", "UTF-8", t.data(), t.size());
        ASSERT_TRUE(ref.ok);
        EXPECT_TRUE(QuorUtf::IsValidUtf8(t.data(), t.size()));
        const std::u16string ours = Ours16(t);
        EXPECT_EQ(ours, FromLE(ref.bytes));
        // Well-formed UTF-8 has one encoding per code point, so the way back must give the same
        // bytes.
        EXPECT_EQ(Ours8(ours), t);
    }
}

TEST(UtfCodec, RandomInputAgreesWithIconv)
{
    // The fixed seed gives the same inputs on each run, so a failure can be repeated.
    std::mt19937 rng(12345);
    // Bytes drawn mostly from the interesting lead and continuation ranges.
    const unsigned char pool[] = {'a', 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                                  0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
    int valid = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string s(1 + rng() % 8, '\0');
        for (auto& ch : s)
            ch = static_cast<char>(pool[rng() % sizeof pool]);
        const IconvResult ref = Iconv("UTF-16LE", "UTF-8", s.data(), s.size());
        ASSERT_EQ(QuorUtf::IsValidUtf8(s.data(), s.size()), ref.ok) << Hex(s);
        if (ref.ok) {
            ++valid;
            ASSERT_EQ(Ours16(s), FromLE(ref.bytes)) << Hex(s);
        }
    }
    // Keeps the comparison above from passing merely because hardly any random string was valid.
    EXPECT_GT(valid, 100);

    for (int i = 0; i < 20000; ++i) {
        std::u16string s(1 + rng() % 6, u'\0');
        for (auto& u : s) {
            // A quarter high surrogates, a quarter low ones and the rest any non-zero unit, so
            // both proper pairs and unpaired halves turn up often.
            const unsigned pick = rng() % 4;
            u = static_cast<char16_t>(pick == 0 ? 0xD800 + rng() % 0x400
                                    : pick == 1 ? 0xDC00 + rng() % 0x400
                                    : 1 + rng() % 0xFFFF);
        }
        // Written low byte first by hand to match the UTF-16LE named to iconv, whatever the host's
        // order.
        std::string le;
        for (char16_t u : s) {
            le += static_cast<char>(u & 0xFF);
            le += static_cast<char>(u >> 8);
        }
        const IconvResult ref = Iconv("UTF-8", "UTF-16LE", le.data(), le.size());
        ASSERT_EQ(QuorUtf::IsValidUtf16(s.data(), s.size()), ref.ok);
        if (ref.ok)
            ASSERT_EQ(Ours8(s), ref.bytes);
        else {
            // iconv gives no bytes to compare with here, so only properties are checked: the
            // output is valid UTF-8 and holds a U+FFFD.
            const std::string o = Ours8(s);
            ASSERT_TRUE(QuorUtf::IsValidUtf8(o.data(), o.size()));
            ASSERT_NE(o.find("\xEF\xBF\xBD"), std::string::npos);
        }
    }
}

TEST(UtfCodec, UnpairedSurrogatesBecomeReplacement)
{
    // Order matters: DC00 D800 gives two replacements, while D83D DE00 is a proper pair and joins
    // to U+1F600. The literal before "b" is split because a hex escape would otherwise take the b
    // as another digit.
    const struct {
        std::u16string in;
        std::string out;
    } cases[] = {
        {u"a\xD800", "a\xEF\xBF\xBD"},
        {std::u16string(1, char16_t(0xDC00)) + u"b", "\xEF\xBF\xBD" "b"},
        {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {std::u16string{char16_t(0xD83D), char16_t(0xDE00)}, "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Ours8(c.in), c.out);
    }
}

TEST(QuorStringW, ConversionsAndUtf8Blocks)
{
    CQuorStringW w("caf\xC3\xA9 \xF0\x9F\x98\x80");
    // Counted in UTF-16 units: "caf", é and the space are 5, and the emoji's surrogate pair adds
    // 2.
    EXPECT_EQ(w.GetLength(), 7);
    EXPECT_EQ(w.GetBuffer()[3], u'\u00E9');
    CQuorString back(w);
    EXPECT_STREQ(back.GetBuffer(), "caf\xC3\xA9 \xF0\x9F\x98\x80");
    EXPECT_TRUE(CQuorString(u"").IsEmpty());
    EXPECT_TRUE(CQuorStringW(static_cast<const char*>(nullptr)).IsEmpty());
    EXPECT_TRUE(CQuorStringW::TextEqualsNoCase(u"Hello", u"hELLO"));
    // Empty texts don't compare equal, not even to each other, and operator== below behaves the
    // same; IsEmpty is the test for emptiness.
    EXPECT_FALSE(CQuorStringW::TextEqualsNoCase(u"", u""));
    EXPECT_FALSE(CQuorStringW() == CQuorStringW());

    CQuorStringW s(u"keep");
    // A zero length leaves the old text in place instead of clearing it.
    s.SetUtf8("", 0);
    EXPECT_TRUE(s.Equals(u"keep"));
    s.SetUtf8("\xE2\x82\xAC!", 4);
    EXPECT_TRUE(s.Equals(u"\u20AC!"));

    char* p = nullptr;
    int n = -1;
    // With true the block doesn't come from the arena, and it is given back through FreeUtf8.
    ASSERT_TRUE(s.ToUtf8(p, n, true));
    EXPECT_EQ(n, 4);
    EXPECT_EQ(std::string(p), "\xE2\x82\xAC!");
    // Callers get at least 16 zero bytes behind the text, not just one terminator.
    for (int i = n; i < n + 16; ++i)
        EXPECT_EQ(p[i], 0);
    CQuorStringW::FreeUtf8(p);

    // An empty string fails, and p and n must be reset: p still holds the freed address at this
    // point.
    EXPECT_FALSE(CQuorStringW().ToUtf8(p, n, true));
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(n, 0);
    // From the arena only where the thread has one.
    EXPECT_FALSE(s.ToUtf8(p, n, false));
    {
        CQuorScopedArena arena;
        ASSERT_TRUE(s.ToUtf8(p, n, false));
        EXPECT_EQ(n, 4);
        EXPECT_GT(arena->GetUsed(), 0u);
    }
}

// The same arguments go to both formatters. The lambda captures nothing, so it converts to the
// plain function pointer the table holds.
#define WIDE_FORMAT_CASE(...)                                                    \
    [](CQuorStringW& s, int& n, char* buf, size_t size, int& m) {                \
        n = s.Format(__VA_ARGS__);                                               \
        m = std::snprintf(buf, size, __VA_ARGS__);                               \
    }

TEST(QuorStringW, FormatMatchesSnprintfConvertedByIconv)
{
    using Case = void (*)(CQuorStringW&, int&, char*, size_t, int&);
    const Case cases[] = {
        WIDE_FORMAT_CASE("%d-%s", 42, "x"),
        WIDE_FORMAT_CASE("{\"type\":\"%s\",\"n\":%u}", "session.update", 7u),
        WIDE_FORMAT_CASE("%s %.2f", "\xE2\x82\xAC", 9.5),
        WIDE_FORMAT_CASE("%0300d", 1),
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        CQuorStringW s(u"old");
        int n = 0, m = 0;
        char buf[1024];
        cases[i](s, n, buf, sizeof buf, m);
        const IconvResult ref = Iconv("UTF-16LE", "UTF-8", buf, static_cast<size_t>(m));
        ASSERT_TRUE(ref.ok);
        const std::u16string expected = FromLE(ref.bytes);
        // Format returns UTF-16 units, not bytes: the euro row is 8 bytes from snprintf but 6
        // units here.
        EXPECT_EQ(n, static_cast<int>(expected.size()));
        EXPECT_EQ(std::u16string(s.GetBuffer()), expected);
    }
    CQuorStringW s(u"old");
    // An empty result does replace the old text, unlike SetUtf8 with length 0.
    EXPECT_EQ(s.Format("%s", ""), 0);
    EXPECT_TRUE(s.IsEmpty());
}

} // namespace
