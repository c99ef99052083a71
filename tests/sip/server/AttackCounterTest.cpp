// The window step both counting detectors share, on a bare counter: the
// times of a source's events against a window and a limit, and the counts
// at which the source is reported.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sip/server/CAttackCounterSIP.h"

namespace {

TEST(AttackCounterStep, ReportsByWindowAndLimit)
{
    struct Case {
        const char* name;
        std::int64_t windowMs;
        std::uint32_t limit;
        std::vector<std::int64_t> times;
        std::vector<std::uint32_t> reports;   // Step's result for each event
    };
    const Case cases[] = {
        {"opening_event_is_never_tested", 1000, 1, {0, 10, 20}, {0, 2, 0}},
        {"limit_reached_within_window", 1000, 3, {0, 100, 200, 300}, {0, 0, 3, 0}},
        {"late_event_closes_window_uncounted", 1000, 2, {0, 1001, 1002, 1003}, {0, 0, 0, 2}},
        {"window_edge_still_counts", 1000, 2, {0, 1000}, {0, 2}},
        {"no_window_counts_every_event", CAttackCounterSIP::kNoWindow, 3, {0, 50000, 900000, 900001}, {0, 0, 3, 0}},
        {"no_window_limit_one_reports_each", CAttackCounterSIP::kNoWindow, 1, {0, 1}, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAttackCounterSIP counter;
        std::vector<std::uint32_t> reports;
        for (std::int64_t t : c.times)
            reports.push_back(counter.Step(t, c.windowMs, c.limit));
        EXPECT_EQ(c.reports, reports);
    }
}

TEST(AttackCounterStep, ReportClosesTheWindow)
{
    CAttackCounterSIP counter;
    counter.Step(0, 1000, 2);
    EXPECT_EQ(2u, counter.Step(10, 1000, 2));
    EXPECT_EQ(0u, counter.count);
    EXPECT_EQ(-1, counter.windowStartMs);
}

TEST(AttackCounterTable, CountTouchesTheSourceAndForLimitSwitchesOff)
{
    EXPECT_EQ(nullptr, CAttackCounterTableSIP::ForLimit(0));
    EXPECT_EQ(nullptr, CAttackCounterTableSIP::ForLimit(0xFFFFFFFFu));
    auto table = CAttackCounterTableSIP::ForLimit(2);
    ASSERT_NE(nullptr, table);
    EXPECT_EQ(0u, table->GetCount());

    EXPECT_EQ(0u, table->Count("", 0, 1000, 2)) << "an empty key is no source";
    EXPECT_EQ(0u, table->GetCount());
    EXPECT_EQ(0u, table->Count("5060:10.1.1.5:0", 0, 1000, 2));
    table->Purge();   // marks the source idle; the next event clears the mark
    EXPECT_EQ(2u, table->Count("5060:10.1.1.5:0", 5, 1000, 2));
    EXPECT_EQ(0, table->Find("5060:10.1.1.5:0")->idle);
    table->Purge();
    EXPECT_EQ(1u, table->GetCount());
}

}  // namespace
