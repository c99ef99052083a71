/*
 * Checks the generated SIP identifiers, the hex writer and the string joiner. Generated values
 * cannot be predicted, so the tests look at their form, at how far they move the shared counter,
 * and at whether they ever repeat. The counter serves the whole process, so the tests that measure
 * its steps need no other thread drawing from it meanwhile; the one threaded test joins its
 * threads before it ends.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/CQuorSysUtil.h"
#include "runtime/CQuorThreadArena.h"
#include "sip/message/sip_identifiers.h"
#include "sip/message/sip_util.h"

namespace {

// Empty text is refused, so a missing part cannot pass as hex. The loop stops before the
// terminator, which strchr would otherwise find in the digit string and accept.
bool IsLowerHex(const char* p)
{
    if (!*p)
        return false;
    for (; *p; ++p)
        if (!std::strchr("0123456789abcdef", *p))
            return false;
    return true;
}

// A random source that fails on each request, used to force the Call-ID fallback.
bool FailingSource(void*, std::size_t) { return false; }

TEST(Identifiers, CounterValuesAreConsecutive)
{
    std::int64_t a = sip_next_id();
    std::int64_t b = sip_next_id();
    EXPECT_EQ(a + 1, b);
}

TEST(Identifiers, BranchHasMagicCookieAndDiffers)
{
    CQuorScopedArena arena;
    CQuorString a, b;
    sip_new_branch(a);
    sip_new_branch(b);
    EXPECT_EQ(0, std::strncmp(a.GetBuffer(), "z9hG4bK", 7));
    // At least one hex digit must follow the seven characters of the cookie.
    EXPECT_TRUE(IsLowerHex(a.GetBuffer() + 7));
    EXPECT_FALSE(a == b);
}

TEST(Identifiers, TagTakesTwoCounterValues)
{
    CQuorScopedArena arena;
    CQuorString a, b;
    std::int64_t before = sip_next_id();
    sip_new_tag(a);
    std::int64_t after = sip_next_id();
    // The tag takes before + 1 and before + 2, so the next draw is before + 3.
    EXPECT_EQ(before + 3, after);
    sip_new_tag(b);
    EXPECT_TRUE(IsLowerHex(a.GetBuffer()));
    EXPECT_FALSE(a == b);
}

// Tags and branches are written without printf: the digits must be what
// %llx writes, zero and the top bit included.
TEST(Identifiers, HexTextIsWhatPrintfWrites)
{
    const unsigned long long values[] = {0,          1,           9,          10,         15,
                                         16,         0xabcdefull, 0x10000ull, 0xffffffffull,
                                         1ull << 63, ~0ull,       0x0123456789abcdefull};
    for (unsigned long long v : values) {
        SCOPED_TRACE(v);
        char expected[32];
        std::snprintf(expected, sizeof expected, "%llx", v);
        // 64 bits are at most 16 hex digits, so the buffer has no room for a terminator; the
        // returned count alone marks the end of the text.
        char text[16];
        const int n = sip_hex_text(v, text);
        EXPECT_EQ(std::string(text, static_cast<std::size_t>(n)), expected);
    }
}

TEST(Identifiers, JoinIsTheConcatenationAndMayReadItsOwnTarget)
{
    CQuorScopedArena arena;
    CQuorString out = "keep";
    ASSERT_TRUE(sip_join(out, {"<sip:a@b>", ";tag=", "x1"}));
    EXPECT_STREQ(out.GetBuffer(), "<sip:a@b>;tag=x1");
    // A piece that is the target's own text.
    ASSERT_TRUE(sip_join(out, {out.GetBuffer(), ";p", ""}));
    EXPECT_STREQ(out.GetBuffer(), "<sip:a@b>;tag=x1;p");
    ASSERT_TRUE(sip_join(out, {"", ""}));
    EXPECT_TRUE(out.IsEmpty());
    // Past the bound that Format keeps, nothing: as Format would leave it.
    const std::string big(CQuorString::kFormatLimit, 'a');
    out = "keep";
    EXPECT_FALSE(sip_join(out, {big}));
    EXPECT_TRUE(out.IsEmpty());
    // kFormatLimit characters are already one too many; one fewer is the longest text that fits.
    ASSERT_TRUE(sip_join(out, {std::string_view(big).substr(1)}));
    EXPECT_EQ(out.GetLength(), CQuorString::kFormatLimit - 1);
}

TEST(Identifiers, CallIdCarriesGuidAfterOneAt)
{
    CQuorScopedArena arena;
    CQuorString id;
    sip_new_call_id(id);
    const char* at = std::strchr(id.GetBuffer(), '@');
    ASSERT_NE(nullptr, at);
    EXPECT_EQ(nullptr, std::strchr(at + 1, '@'));
    std::string before(id.GetBuffer(), at);
    EXPECT_TRUE(IsLowerHex(before.c_str()));
    std::string guid(at + 1);
    // 32 hex digits and 4 dashes. The assertion stops the test on any other size, which keeps the
    // index 14 below in range.
    ASSERT_EQ(36u, guid.size());
    for (std::size_t i = 0; i < guid.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ('-', guid[i]);
        else
            EXPECT_TRUE(std::strchr("0123456789abcdef", guid[i])) << guid;
    }
    EXPECT_EQ('4', guid[14]);                          // random version-4 GUID
}

TEST(Identifiers, CallIdWithoutGuidSourceIsAllHex)
{
    CQuorScopedArena arena;
    auto previous = CQuorSysUtil::SetRandomBytesSourceForTest(&FailingSource);
    CQuorString id;
    sip_new_call_id(id);
    // The source is restored before any check, because a failed ASSERT leaves the test at once and
    // would leave later tests without random bytes.
    CQuorSysUtil::SetRandomBytesSourceForTest(previous);
    const char* at = std::strchr(id.GetBuffer(), '@');
    ASSERT_NE(nullptr, at);
    EXPECT_EQ(nullptr, std::strchr(at + 1, '@'));
    EXPECT_TRUE(IsLowerHex(std::string(id.GetBuffer(), at).c_str()));
    EXPECT_TRUE(IsLowerHex(at + 1));
}

TEST(Identifiers, NonceIsShortLowerHex)
{
    CQuorScopedArena arena;
    // The length of a nonce varies between 2 and 32, so many draws are examined, not one.
    for (int i = 0; i < 200; ++i) {
        CQuorString n;
        sip_new_nonce(n);
        EXPECT_GE(n.GetLength(), 2);
        EXPECT_LE(n.GetLength(), 32);
        EXPECT_TRUE(IsLowerHex(n.GetBuffer())) << n.GetBuffer();
    }
}

TEST(Identifiers, RandomStaysIn31Bits)
{
    for (int i = 0; i < 1000; ++i)
        EXPECT_LE(sip_random32(), 0x7fffffffu);
}

// Eight threads draw branches, tags, Call-IDs and nonces at once; no value
// may repeat anywhere.
TEST(Identifiers, UniqueAcrossEightThreads)
{
    constexpr int kThreads = 8;
    constexpr int kEach = 2000;
    std::vector<std::vector<std::string>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread writes only to its own element of the presized vector, so no lock is needed.
        // The index is captured by value because the loop goes on changing it, and the arena is
        // opened inside the thread that uses it.
        threads.emplace_back([&made, t] {
            CQuorScopedArena arena;
            for (int i = 0; i < kEach; ++i) {
                CQuorString b, g, c, n;
                sip_new_branch(b);
                sip_new_tag(g);
                sip_new_call_id(c);
                sip_new_nonce(n);
                // The text is copied into a std::string that outlives the thread's arena. The
                // leading letter keeps the kinds apart, so equal digits in a tag and a counter
                // value are no repeat.
                made[t].push_back(std::string("b") + b.GetBuffer());
                made[t].push_back(std::string("g") + g.GetBuffer());
                made[t].push_back(std::string("c") + c.GetBuffer());
                made[t].push_back(std::string("n") + n.GetBuffer());
                made[t].push_back("i" + std::to_string(sip_next_id()));
            }
        });
    }
    for (auto& th : threads)
        th.join();
    std::set<std::string> all;
    std::size_t total = 0;
    for (auto& v : made) {
        total += v.size();
        all.insert(v.begin(), v.end());
    }
    // 8 threads, 2000 rounds and 5 values make 80,000 entries; a repeated one would be stored once
    // and leave the set smaller than the total.
    EXPECT_EQ(total, all.size());
}

} // namespace
