/*
 * Checks the line table and the call information table on their own, with no engine, server or
 * network. The line tests show that ids come from a counter, that names are matched through a
 * folded key, and that an entry is reached both by name and by id. The call tests show that
 * SetCallInfo creates or rewrites the entry of a given call id, while the other setters need one
 * that exists. Each test builds its own table, so none depends on another's counter or entries.
 */
#include <gtest/gtest.h>

#include <string>

#include "telephony/CQuorCallInfoTableSIP.h"
#include "telephony/CQuorLineTableSIP.h"

namespace {

// Only the name varies, so the result, a new id or -1 when refused, depends on the name and the
// table's state alone.
std::int32_t AddNamed(CQuorLineTableSIP& t, const char* name)
{
    return t.AddLineInfo(name, 1, "Display", "user", "login", "pwd", "realm", "10.0.0.1", 5060, "2");
}

TEST(LineTable, FirstIdsAre232And233)
{
    CQuorLineTableSIP t;
    EXPECT_EQ(AddNamed(t, "one"), 232);
    EXPECT_EQ(AddNamed(t, "two"), 233);
    EXPECT_EQ(t.GetCount(), 2u);
}

struct WrapCase {
    const char* name;
    // The counter holds the last id given and is stepped before use: 0 yields 1.
    std::int32_t counter;
    std::int32_t expected;
};
// A step onto -1 or 0 is not used as an id: -2 steps to -1 and yields 9, -1 steps to 0 and yields
// 10. Other negative values are ordinary ids, so 0x7FFFFFFF goes on to 0x80000000.
constexpr WrapCase kWrapCases[] = {
    {"step_lands_on_minus_one", -2, 9},
    {"step_lands_on_zero", -1, 10},
    {"ordinary_step", 0, 1},
    {"through_the_sign_bit", 0x7FFFFFFF, static_cast<std::int32_t>(0x80000000u)},
    {"negative_ids_are_ids", -5, -4},
};

TEST(LineTable, CounterSkipsZeroAndMinusOne)
{
    for (const WrapCase& c : kWrapCases) {
        SCOPED_TRACE(c.name);
        CQuorLineTableSIP t;
        t.SetNextLineId(c.counter);
        EXPECT_EQ(AddNamed(t, "line"), c.expected);
        EXPECT_EQ(t.GetNextLineId(), c.expected);
        EXPECT_EQ(t.FindLineId("LINE"), c.expected);
    }
}

TEST(LineTable, IdsInUseArePassedOver)
{
    CQuorLineTableSIP t;
    t.SetNextLineId(-3);
    ASSERT_EQ(AddNamed(t, "a"), -2);
    ASSERT_EQ(AddNamed(t, "b"), 9);        // -1 stepped over
    t.SetNextLineId(-3);
    // -2 and 9 are taken: the next free one on the same road is 10.
    EXPECT_EQ(AddNamed(t, "c"), 10);
    // 231 steps to 232. Set to 231 again, the counter finds 232 taken and goes on to 233.
    t.SetNextLineId(231);
    ASSERT_EQ(AddNamed(t, "d"), 232);
    t.SetNextLineId(231);
    EXPECT_EQ(AddNamed(t, "e"), 233);
    EXPECT_EQ(t.GetCount(), 5u);
}

TEST(LineTable, NamesMatchInAnyLetterCase)
{
    CQuorLineTableSIP t;
    const std::int32_t id = AddNamed(t, "Office-Line");
    ASSERT_EQ(id, 232);
    // A duplicate is refused, not written over the first entry.
    EXPECT_EQ(AddNamed(t, "office-line"), -1);
    EXPECT_EQ(AddNamed(t, "OFFICE-LINE"), -1);
    EXPECT_EQ(t.GetCount(), 1u);
    EXPECT_EQ(t.FindLineId("oFfIcE-lInE"), id);

    std::int32_t foundId = 0;
    CQuorString display, user, codecs;
    ASSERT_TRUE(t.GetLineByName("OFFICE-line", foundId, display, user, codecs));
    EXPECT_EQ(foundId, id);
    EXPECT_STREQ(display, "Display");
    EXPECT_STREQ(user, "user");
    EXPECT_STREQ(codecs, "2");

    // The entry keeps the name as it was given.
    CQuorString name;
    ASSERT_TRUE(t.GetLineById(id, name, user, codecs));
    EXPECT_STREQ(name, "Office-Line");
    EXPECT_STREQ(t.GetLineName(id), "Office-Line");
}

TEST(LineTable, FoldsAsciiLettersOnly)
{
    CQuorLineTableSIP t;
    ASSERT_NE(AddNamed(t, "line[A]"), -1);
    // '[' and '{' are 32 apart like letters, but only A-Z fold.
    EXPECT_NE(AddNamed(t, "line{a}"), -1);
    // Bytes of 8-bit text above ASCII are left alone.
    ASSERT_NE(AddNamed(t, "\xC3\x84-line"), -1);
    // In UTF-8 these bytes are the small form of the letter above, yet the two names stay two
    // lines.
    EXPECT_NE(AddNamed(t, "\xC3\xA4-line"), -1);
    EXPECT_EQ(t.FindLineId("LINE[a]"), 232);
    // '@' and '[' stand just outside A-Z, '`' and '{' just outside a-z, so this pins both ends of
    // the folded range.
    EXPECT_STREQ(CQuorLineTableSIP::NameKey("AbZ@[`z{09"), "abz@[`z{09");
}

TEST(LineTable, RefusesAndMisses)
{
    CQuorLineTableSIP t;
    EXPECT_EQ(AddNamed(t, ""), -1);
    EXPECT_EQ(AddNamed(t, nullptr), -1);
    EXPECT_EQ(t.GetCount(), 0u);
    // A refused name does not use up an id.
    EXPECT_EQ(AddNamed(t, "x"), 232);
    EXPECT_EQ(t.FindLineId("y"), -1);
    EXPECT_EQ(t.FindLineId(""), -1);
    // The outputs are given known values before the miss, as a failed lookup has to leave them
    // unwritten.
    std::int32_t id = 7;
    CQuorString a("keep"), b, c;
    EXPECT_FALSE(t.GetLineByName("y", id, a, b, c));
    EXPECT_EQ(id, 7);
    EXPECT_STREQ(a, "keep");
    EXPECT_FALSE(t.GetLineById(999, a, b, c));
    EXPECT_TRUE(t.GetLineName(999).IsEmpty());
    // Removing an unknown or null name does nothing; the line "x" is still counted.
    t.RemoveLineInfo("y");
    t.RemoveLineInfo(nullptr);
    EXPECT_EQ(t.GetCount(), 1u);
}

TEST(LineTable, RemoveDropsBothIndexes)
{
    CQuorLineTableSIP t;
    const std::int32_t id = AddNamed(t, "Sales");
    const CQuorLineInfoSIP* info = t.FindById(id);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->authLogin, "login");
    EXPECT_STREQ(info->authPwd, "pwd");
    EXPECT_STREQ(info->domainRealm, "realm");
    EXPECT_STREQ(info->serverAddr, "10.0.0.1");
    EXPECT_EQ(info->serverPort, 5060);
    EXPECT_EQ(info->lineType, 1);

    // One removal by name, here in another letter case, has to clear the id lookup too; otherwise
    // FindById would still find the dropped line.
    t.RemoveLineInfo("SALES");
    EXPECT_EQ(t.GetCount(), 0u);
    EXPECT_EQ(t.FindLineId("Sales"), -1);
    EXPECT_EQ(t.FindById(id), nullptr);
    EXPECT_TRUE(t.GetLineName(id).IsEmpty());
    // The name is free again, with a new id: ids are not handed back.
    EXPECT_EQ(AddNamed(t, "sales"), id + 1);
}

TEST(CallInfoTable, WriteCreatesWithDefaults)
{
    CQuorCallInfoTableSIP t;
    EXPECT_FALSE(t.HasCallInfo(5));
    // The sixth argument is the peer's own codec list and the seventh the call's; two different
    // getters read them back below.
    t.SetCallInfo(5, "Alice", "alice", "peer", "100", "2", "32", true);
    ASSERT_TRUE(t.HasCallInfo(5));
    EXPECT_TRUE(t.IsIncoming(5));
    EXPECT_FALSE(t.IsConnected(5));
    // These start opposite to the expected defaults, so a getter that wrote nothing would be
    // noticed.
    bool armed = true, playing = true;
    std::int32_t wave = 0;
    ASSERT_TRUE(t.GetTone(5, armed, wave));
    EXPECT_FALSE(armed);
    EXPECT_EQ(wave, -1);
    ASSERT_TRUE(t.GetToneState(5, playing, armed));
    EXPECT_FALSE(playing);
    std::int32_t kind = 9;
    CQuorString peer("x");
    ASSERT_TRUE(t.GetCallPeer(5, kind, peer));
    EXPECT_EQ(kind, -1);
    EXPECT_TRUE(peer.IsEmpty());
    EXPECT_STREQ(t.GetCallCodecList(5), "32");
    EXPECT_STREQ(t.GetPeerCodecList(5), "2");
    EXPECT_STREQ(t.GetCalledParty(5), "100");
    CQuorString name, id, user;
    ASSERT_TRUE(t.GetCaller(5, name, id, user));
    EXPECT_STREQ(name, "Alice");
    EXPECT_STREQ(id, "alice");
    EXPECT_STREQ(user, "peer");
}

TEST(CallInfoTable, RewriteKeepsFlagsToneAndPeer)
{
    CQuorCallInfoTableSIP t;
    t.SetCallInfo(7, "A", "a", "u", "1", "", "32", true);
    ASSERT_TRUE(t.SetConnected(7, true));
    ASSERT_TRUE(t.SetTone(7, true, 42));
    ASSERT_TRUE(t.SetTonePlaying(7, true));
    ASSERT_TRUE(t.SetCallPeer(7, 1, "Line-1"));

    // The caller, called number, both lists and the direction are replaced. The connected flag,
    // the tone and the call peer have setters of their own and survive the rewrite.
    t.SetCallInfo(7, "B", "b", "v", "2", "3", "2", false);
    EXPECT_TRUE(t.IsConnected(7));
    bool armed = false, playing = false;
    std::int32_t wave = 0;
    ASSERT_TRUE(t.GetTone(7, armed, wave));
    EXPECT_TRUE(armed);
    EXPECT_EQ(wave, 42);
    ASSERT_TRUE(t.GetToneState(7, playing, armed));
    EXPECT_TRUE(playing);
    std::int32_t kind = -1;
    CQuorString peer;
    ASSERT_TRUE(t.GetCallPeer(7, kind, peer));
    EXPECT_EQ(kind, 1);
    EXPECT_STREQ(peer, "Line-1");
    // Only the named fields changed.
    EXPECT_FALSE(t.IsIncoming(7));
    EXPECT_STREQ(t.GetCalledParty(7), "2");
    EXPECT_STREQ(t.GetCallCodecList(7), "2");
    EXPECT_STREQ(t.GetPeerCodecList(7), "3");
    EXPECT_EQ(t.GetCount(), 1u);
}

TEST(CallInfoTable, MissingEntriesAnswerFalseOrEmpty)
{
    CQuorCallInfoTableSIP t;
    // The reserved id is not stored, so no entry can be found under it.
    t.SetCallInfo(CQuorCallInfoTableSIP::kNoCall, "A", "a", "u", "1", "", "32", true);
    EXPECT_EQ(t.GetCount(), 0u);
    EXPECT_FALSE(t.HasCallInfo(CQuorCallInfoTableSIP::kNoCall));
    // These setters report the missing entry and do not create one, so the count is still 0 at the
    // end.
    EXPECT_FALSE(t.SetCallPeer(3, 0, "u"));
    EXPECT_FALSE(t.SetConnected(3, true));
    EXPECT_FALSE(t.SetTone(3, true, 1));
    EXPECT_FALSE(t.SetTonePlaying(3, true));
    EXPECT_FALSE(t.IsConnected(3));
    EXPECT_FALSE(t.IsIncoming(3));
    bool a = true, b = true;
    std::int32_t n = 5;
    CQuorString s("keep"), s2, s3;
    EXPECT_FALSE(t.GetTone(3, a, n));
    EXPECT_FALSE(t.GetToneState(3, a, b));
    EXPECT_FALSE(t.GetCallPeer(3, n, s));
    EXPECT_FALSE(t.GetCaller(3, s, s2, s3));
    EXPECT_TRUE(a);
    EXPECT_EQ(n, 5);
    EXPECT_STREQ(s, "keep");
    EXPECT_TRUE(t.GetCallCodecList(3).IsEmpty());
    EXPECT_TRUE(t.GetPeerCodecList(3).IsEmpty());
    EXPECT_TRUE(t.GetCalledParty(3).IsEmpty());
    EXPECT_EQ(t.GetCount(), 0u);
}

TEST(CallInfoTable, RemoveFreesOnlyThatEntry)
{
    CQuorCallInfoTableSIP t;
    // Call ids from the whole unsigned range, the sign bit included.
    const std::uint32_t ids[] = {1, 2, 0x80000000u, 0xFFFFFFFEu, 8193, 16385};
    // Each entry carries its own id as the called number, so a mix-up would show. 1, 8193 and
    // 16385 share their low 13 bits, so a table keyed on those bits alone would fail here.
    for (std::uint32_t id : ids)
        t.SetCallInfo(id, "n", "i", "u", std::to_string(id).c_str(), "", "32", false);
    EXPECT_EQ(t.GetCount(), 6u);
    // The second removal and the one of 99 find nothing, so the count falls from 6 to 5 and no
    // further.
    t.RemoveCallInfo(8193);
    t.RemoveCallInfo(8193);
    t.RemoveCallInfo(99);
    EXPECT_FALSE(t.HasCallInfo(8193));
    EXPECT_EQ(t.GetCount(), 5u);
    for (std::uint32_t id : ids) {
        if (id != 8193) {
            EXPECT_STREQ(t.GetCalledParty(id), std::to_string(id).c_str());
        }
    }
}

}  // namespace
