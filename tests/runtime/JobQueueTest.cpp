/*
 * Checks on a single thread who owns a record after each call and when the queue counts as empty
 * or closed. A push returns null when the queue keeps the record and gives the record back when
 * the queue is closed. Pops take from the front, and PopFrontOrClose closes the queue when it
 * finds nothing.
 */
#include <gtest/gtest.h>

#include <memory>

#include "runtime/CQuorJobQueue.h"

namespace {

using Queue = CQuorJobQueue<int>;

std::unique_ptr<int> Rec(int v)
{
    return std::make_unique<int>(v);
}

}  // namespace

TEST(JobQueue, FifoWithFrontReinsertion)
{
    Queue q;
    EXPECT_EQ(q.PushBack(Rec(1)), nullptr);
    EXPECT_EQ(q.PushBack(Rec(2)), nullptr);
    auto first = q.PopFront();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, 1);
    EXPECT_EQ(q.PushFront(std::move(first)), nullptr);   // a failed re-post goes back first
    EXPECT_EQ(*q.PopFront(), 1);
    EXPECT_EQ(*q.PopFront(), 2);
    EXPECT_EQ(q.PopFront(), nullptr);
}

TEST(JobQueue, FlagDropsOnlyWhenAPopFindsItEmpty)
{
    Queue q;
    EXPECT_TRUE(q.IsEmptyFlag());
    q.PushBack(Rec(1));
    EXPECT_FALSE(q.IsEmptyFlag());
    q.PopFront();
    // Posters keep queueing behind a record that is being re-posted.
    EXPECT_FALSE(q.IsEmptyFlag());
    EXPECT_EQ(q.PopFront(), nullptr);
    EXPECT_TRUE(q.IsEmptyFlag());
}

TEST(JobQueue, ClosedQueueHandsRecordsBack)
{
    Queue q;
    q.PushBack(Rec(1));
    auto r = q.PopFrontOrClose();
    ASSERT_TRUE(r);
    EXPECT_FALSE(q.IsClosed());
    EXPECT_EQ(q.PopFrontOrClose(), nullptr);
    EXPECT_TRUE(q.IsClosed());
    auto back = q.PushBack(Rec(7));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, 7);
    EXPECT_TRUE(q.PushFront(Rec(8)));
    // The count of 1 below shows that the refused records 7 and 8 left nothing behind.
    q.Open();
    EXPECT_EQ(q.PushBack(Rec(9)), nullptr);
    EXPECT_EQ(q.GetCount(), 1u);
}
