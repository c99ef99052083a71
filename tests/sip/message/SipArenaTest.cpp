/*
 * Checks the ground the SIP message code stands on: arena allocation, pointer lists, a freshly
 * built message and small in-place text helpers. A zeroed sip_arena draws from the thread's
 * current CQuorThreadArena, so those tests need a CQuorScopedArena alive first, while
 * sip_arena_use_buffer makes it carve blocks from a caller's buffer of fixed capacity. Lists and
 * messages take their memory through the same sip_arena, which is why most later tests share one
 * fixture. Failure shows as a null pointer or -1, and the tests also check what a refused call
 * leaves behind.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/CQuorThreadArena.h"
#include "sip/message/sip_message.h"

namespace {

// Reads the 32-bit size kept in the four bytes before a payload. It counts the whole block: those
// four bytes, the n requested and one closing zero, so n = 100 gives 105. memcpy avoids reading an
// int through a char pointer.
std::int32_t SizeField(const void* payload)
{
    std::int32_t size;
    std::memcpy(&size, static_cast<const char*>(payload) - 4, sizeof size);
    return size;
}

// Holding the scope as a member gives each test a current thread arena for its whole run. The
// sip_arena stays zeroed, with no buffer set, so allocations go to that thread arena.
class ThreadArenaTest : public ::testing::Test {
protected:
    CQuorScopedArena scope;
    sip_arena arena{};
};

TEST_F(ThreadArenaTest, ZeroBytesGiveOneZeroByte)
{
    char* p = static_cast<char*>(sip_arena_alloc(0, &arena));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], '\0');
    EXPECT_EQ(SizeField(p), 5);
}

TEST_F(ThreadArenaTest, BlockIsZeroedAndTerminated)
{
    // Sizes 1, 7 and 8 sit around an eight-byte boundary, where rounding mistakes show. The zero
    // check below runs to i == n because the closing byte is part of the promise.
    for (int n : {1, 7, 8, 100, 4095}) {
        SCOPED_TRACE(n);
        char* p = static_cast<char*>(sip_arena_alloc(n, &arena));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignof(void*), 0u);
        EXPECT_EQ(SizeField(p), n + 5);
        for (int i = 0; i <= n; ++i)
            ASSERT_EQ(p[i], '\0') << i;
        // Filling all n requested bytes must leave the closing zero intact, so strlen stops
        // exactly at n.
        std::memset(p, 'x', static_cast<std::size_t>(n));
        EXPECT_EQ(std::strlen(p), static_cast<std::size_t>(n));
    }
}

TEST_F(ThreadArenaTest, NegativeSizeFails)
{
    EXPECT_EQ(sip_arena_alloc(-1, &arena), nullptr);
}

TEST_F(ThreadArenaTest, ReallocKeepsTextAndStaysInside)
{
    char* a = sip_strdup("hello", &arena);
    ASSERT_NE(a, nullptr);
    char* b = static_cast<char*>(sip_arena_realloc(a, 20, &arena));
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b, "hello");
    EXPECT_EQ(SizeField(b), 25);
    // Index 20 is the closing zero of the new block; 5 to 19 show that nothing beyond the old text
    // was carried over.
    for (int i = 5; i <= 20; ++i)
        EXPECT_EQ(b[i], '\0');
    // Shrinking copies only what fits and stays terminated.
    char* c = static_cast<char*>(sip_arena_realloc(b, 3, &arena));
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c, "hel");
}

// Stands outside the fixture because it needs a thread with no current arena. The first assertion
// checks that precondition, and a failed sip_message_init must leave the caller's pointer null.
TEST(ArenaWithoutThread, EveryAllocationFails)
{
    ASSERT_EQ(CQuorThreadArena::Current(), nullptr);
    sip_arena arena{};
    EXPECT_EQ(sip_arena_alloc(1, &arena), nullptr);
    sip_message* msg = nullptr;
    EXPECT_EQ(sip_message_init(&msg, &arena), -1);
    EXPECT_EQ(msg, nullptr);
}

TEST(BufferArena, CarvesBlocksAndRefusesOverflow)
{
    alignas(16) char buffer[64];
    // The pattern fills all 64 bytes although the arena is told of 40, so the last 24 reveal any
    // write past the capacity.
    std::memset(buffer, 0x5a, sizeof buffer);
    sip_arena arena{};
    sip_arena_use_buffer(&arena, buffer, 40);
    char* a = static_cast<char*>(sip_arena_alloc(10, &arena));
    ASSERT_NE(a, nullptr);
    EXPECT_GE(a, buffer + 4);
    EXPECT_EQ(SizeField(a), 15);
    // The first block takes at least 15 of the 40 bytes. The next request of 30 needs 35 with its
    // size field and closing zero, so it cannot fit, and used must stay as saved here.
    std::uint32_t used = arena.used;
    EXPECT_LE(used, 40u);
    // Does not fit in what is left: refused, nothing consumed.
    EXPECT_EQ(sip_arena_alloc(30, &arena), nullptr);
    EXPECT_EQ(arena.used, used);
    // Nothing was written past the capacity.
    for (int i = 40; i < 64; ++i)
        EXPECT_EQ(buffer[i], 0x5a) << i;
    // A small one still fits.
    EXPECT_NE(sip_arena_alloc(4, &arena), nullptr);
    EXPECT_LE(arena.used, 40u);
}

TEST(BufferArena, ExactFitIsTakenAndNextByteIsNot)
{
    alignas(16) char buffer[32];
    sip_arena arena{};
    sip_arena_use_buffer(&arena, buffer, sizeof buffer);
    // Payload at offset 8, n bytes and the zero byte must end at 32.
    char* a = static_cast<char*>(sip_arena_alloc(23, &arena));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(arena.used, 32u);
    // Even a request for zero bytes needs five, and the buffer is full.
    EXPECT_EQ(sip_arena_alloc(0, &arena), nullptr);
}

TEST(BufferArena, ZeroCapacityRefusesEverything)
{
    char buffer[16];
    sip_arena arena{buffer, 0, 0};
    EXPECT_EQ(sip_arena_alloc(0, &arena), nullptr);
}

TEST_F(ThreadArenaTest, ListAppendCountsAndIndexes)
{
    sip_list* list = nullptr;
    ASSERT_EQ(sip_list_init(&list, &arena), 0);
    int values[5] = {0, 1, 2, 3, 4};
    EXPECT_EQ(sip_list_append(list, &values[0], &arena), 1);
    EXPECT_EQ(sip_list_append(list, &values[1], &arena), 2);
    EXPECT_EQ(sip_list_append(list, &values[2], &arena), 3);
    EXPECT_EQ(sip_list_append(list, &values[3], &arena), 4);
    EXPECT_EQ(sip_list_get(list, 3), &values[3]);
    // Positions 0 to 3 are filled, so 3 is inside the list and 4, equal to the count, is its end.
    // A null list gives -1, distinct from both answers.
    EXPECT_EQ(sip_list_eol(list, 3), 0);
    EXPECT_EQ(sip_list_eol(list, 4), 1);
    EXPECT_EQ(sip_list_eol(nullptr, 0), -1);
    EXPECT_EQ(sip_list_append(nullptr, &values[4], &arena), -1);
    EXPECT_EQ(sip_list_remove(list, 1), 0);
    EXPECT_EQ(list->count, 3);
    // Removing position 1 moves the later elements down, so values[2] now answers at 1. The list
    // hands back the very pointers it was given.
    EXPECT_EQ(sip_list_get(list, 1), &values[2]);
    EXPECT_EQ(sip_list_remove(list, 3), -1);
    EXPECT_EQ(sip_list_append(list, &values[4], &arena), 4);
    EXPECT_EQ(sip_list_get(list, 3), &values[4]);
}

TEST_F(ThreadArenaTest, FreshMessageIsEmptyWithEveryList)
{
    sip_message* m = nullptr;
    ASSERT_EQ(sip_message_init(&m, &arena), 0);
    EXPECT_EQ(m->state, 3);
    // The members are listed by hand, so a new list in sip_message has to be entered here too. The
    // pairwise check further down catches two members sharing one list.
    sip_list* lists[] = {m->accepts, m->accept_encodings, m->accept_languages, m->alert_infos, m->allows,
                         m->authentication_infos, m->authorizations, m->call_infos, m->contacts,
                         m->content_encodings, m->error_infos, m->proxy_authenticates,
                         m->proxy_authentication_infos, m->proxy_authorizations, m->record_routes, m->routes,
                         m->vias, m->www_authenticates, m->headers, m->bodies};
    for (sip_list* l : lists) {
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->count, 0);
        EXPECT_EQ(l->head, nullptr);
    }
    // Each list is its own.
    for (std::size_t i = 0; i < std::size(lists); ++i)
        for (std::size_t j = i + 1; j < std::size(lists); ++j)
            EXPECT_NE(lists[i], lists[j]);
    EXPECT_EQ(m->version, nullptr);
    EXPECT_EQ(m->req_uri, nullptr);
    EXPECT_EQ(m->method, nullptr);
    EXPECT_EQ(m->status_code, 0);
    EXPECT_EQ(m->call_id, nullptr);
    EXPECT_EQ(m->from, nullptr);
    EXPECT_EQ(m->to, nullptr);
    EXPECT_EQ(m->cseq, nullptr);
    EXPECT_EQ(m->content_type, nullptr);
    EXPECT_EQ(m->content_length, nullptr);
    EXPECT_EQ(m->mime_version, nullptr);
    EXPECT_EQ(m->text, nullptr);
    EXPECT_EQ(m->text_length, 0u);
}

TEST_F(ThreadArenaTest, ClearViasKeepsTheListAndMarksChanged)
{
    sip_message* m = nullptr;
    ASSERT_EQ(sip_message_init(&m, &arena), 0);
    sip_via* v = nullptr;
    ASSERT_EQ(sip_via_init(&v, &arena), 0);
    sip_list_append(m->vias, v, &arena);
    sip_list* vias = m->vias;
    EXPECT_EQ(sip_message_clear_vias(m), 0);
    EXPECT_EQ(m->vias, vias);
    EXPECT_EQ(vias->count, 0);
    // A fresh message has state 3. The append above was given the list and not the message, so the
    // change to 2 comes from clearing.
    EXPECT_EQ(m->state, 2);
}

struct TrimCase { const char* name; const char* in; const char* out; };
constexpr TrimCase kTrimCases[] = {
    {"nothing_to_trim", "abc", "abc"},
    {"both_sides", " \t abc \r\n", "abc"},
    {"inner_blanks_stay", "  a b  ", "a b"},
    {"only_blanks", " \t\r\n", ""},
    {"empty", "", ""},
};

TEST(SipTrim, Table)
{
    for (const auto& c : kTrimCases) {
        SCOPED_TRACE(c.name);
        char buf[32];
        // sip_trim works in place, so the literal is first copied to writable memory. An input may
        // have at most 31 characters to fit with its zero.
        strcpy(buf, c.in);
        EXPECT_EQ(sip_trim(buf), 0);
        EXPECT_STREQ(buf, c.out);
    }
    EXPECT_EQ(sip_trim(nullptr), -1);
}

TEST(SipTrimCopy, CopiesAtMostNAndZeroFills)
{
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    // The limit of 6 covers the two letters and four zeros of filling, so buf[6] keeps its 'x'.
    EXPECT_EQ(sip_trim_copy(buf, "  ab  ", 6), 0);
    EXPECT_STREQ(buf, "ab");
    for (int i = 2; i < 6; ++i)
        EXPECT_EQ(buf[i], '\0');
    EXPECT_EQ(buf[6], 'x');
    EXPECT_EQ(sip_trim_copy(buf, " abcdef ", 3), 0);
    // The leading blank does not count towards the 3. Three letters use up the limit, leaving no
    // room for a zero, hence memcmp instead of a string comparison.
    EXPECT_EQ(std::memcmp(buf, "abc", 3), 0);
}

TEST_F(ThreadArenaTest, NextToken)
{
    char* tok = nullptr;
    const char* rest = nullptr;
    EXPECT_EQ(sip_next_token(&tok, "INVITE sip:a@b SIP/2.0\r\n", ' ', &rest, &arena), 0);
    EXPECT_STREQ(tok, "INVITE");
    EXPECT_STREQ(rest, "sip:a@b SIP/2.0\r\n");
    // The line ends before the separator.
    EXPECT_EQ(sip_next_token(&tok, "abc\r\ndef ghi", ' ', &rest, &arena), -1);
    // Up to the line end itself.
    EXPECT_EQ(sip_next_token(&tok, "SIP/2.0\r\nVia", '\r', &rest, &arena), 0);
    EXPECT_STREQ(tok, "SIP/2.0");
    EXPECT_STREQ(rest, "\nVia");
    // A separator at the very start would give an empty token and is refused, as is text that ends
    // without one.
    EXPECT_EQ(sip_next_token(&tok, " x", ' ', &rest, &arena), -1);
    EXPECT_EQ(sip_next_token(&tok, "abc", ' ', &rest, &arena), -1);
}

// The field at is the offset of the first unescaped quote, or -1 for none. An odd run of
// backslashes escapes a quote and an even run does not: after two, the quote at 3 counts; after
// three, the one at 3 is skipped and 4 is found.
struct QuoteCase { const char* name; const char* text; int at; };
constexpr QuoteCase kQuoteCases[] = {
    {"plain", "ab\"cd", 2},
    {"at_start", "\"x", 0},
    {"escaped_once", "a\\\"b\"", 4},
    {"escaped_twice_is_a_quote", "a\\\\\"b", 3},
    {"three_slashes_escape", "\\\\\\\"\"", 4},
    {"none", "abc", -1},
    {"only_escaped", "\\\"", -1},
};

TEST(SipFindQuote, Table)
{
    for (const auto& c : kQuoteCases) {
        SCOPED_TRACE(c.name);
        const char* q = sip_find_quote(c.text);
        if (c.at < 0)
            EXPECT_EQ(q, nullptr);
        else
            EXPECT_EQ(q, c.text + c.at);
    }
}

} // namespace

namespace {

// The tail is kept through removals and clearing, so an append after them
// lands at the end and nowhere else.
TEST(SipListTail, AppendAfterRemoveAndClear)
{
    CQuorScopedArena scoped;
    sip_arena a{};
    sip_list* list = nullptr;
    ASSERT_EQ(0, sip_list_init(&list, &a));
    int v[5] = {0, 1, 2, 3, 4};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(i + 1, sip_list_append(list, &v[i], &a));
    ASSERT_EQ(0, sip_list_remove(list, 2));          // the tail itself
    // If the tail still named the removed node, v[3] would hang behind it and be missing at
    // position 2.
    ASSERT_EQ(3, sip_list_append(list, &v[3], &a));
    EXPECT_EQ(&v[3], sip_list_get(list, 2));
    ASSERT_EQ(0, sip_list_remove(list, 0));
    ASSERT_EQ(0, sip_list_remove(list, 0));
    ASSERT_EQ(0, sip_list_remove(list, 0));          // empty again
    ASSERT_EQ(1, sip_list_append(list, &v[4], &a));
    EXPECT_EQ(&v[4], sip_list_get(list, 0));
    ASSERT_EQ(0, sip_list_clear(list));
    // Two appends follow the clear: the first must start the list anew, the second must land
    // behind it.
    ASSERT_EQ(1, sip_list_append(list, &v[0], &a));
    ASSERT_EQ(2, sip_list_append(list, &v[1], &a));
    EXPECT_EQ(&v[1], sip_list_get(list, 1));
    EXPECT_EQ(2, list->count);
}

} // namespace
