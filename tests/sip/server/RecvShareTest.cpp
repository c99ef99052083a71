// How received messages share the way to the server thread among their
// sources: in order while nothing waits, and in turns once one source fills
// the slots.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sip/server/CQuorSocketRecvShareSIP.h"

namespace {

using Share = CQuorSocketRecvShareSIP;

constexpr std::uint64_t kFlood = 1;
constexpr std::uint64_t kPhone = 2;
constexpr std::uint64_t kOther = 3;

// A message known by its length, which the test uses as its number.
std::unique_ptr<Share::Job> Message(int number)
{
    auto job = std::make_unique<Share::Job>();
    job->length = number;
    return job;
}

bool Queue(Share& share, std::uint64_t source, int number)
{
    std::unique_ptr<Share::Job> job = Message(number);
    return share.Queue(source, job);
}

// Every slot taken by the flood, then waiting messages as given.
void FillSlots(Share& share)
{
    for (int i = 0; i < Share::kSlots; ++i)
        ASSERT_TRUE(share.TakeSlot());
    EXPECT_FALSE(share.TakeSlot());
}

// Frees one slot at a time and records which message takes it, until none waits.
std::vector<int> Drain(Share& share)
{
    std::vector<int> order;
    while (share.GetWaiting() > 0) {
        share.Release();
        std::unique_ptr<Share::Job> job = share.Next();
        if (!job)
            break;
        order.push_back(job->length);
        EXPECT_EQ(nullptr, share.Next()) << "one freed slot lets one message go";
    }
    return order;
}

TEST(RecvShare, MessagesGoStraightThroughWhileNothingWaits)
{
    Share share;
    for (int i = 0; i < Share::kSlots; ++i)
        EXPECT_TRUE(share.TakeSlot());
    EXPECT_EQ(Share::kSlots, share.GetCount());
    share.Release(Share::kSlots);
    EXPECT_EQ(0, share.GetCount());
    EXPECT_EQ(nullptr, share.Next());
}

TEST(RecvShare, AFloodingSourceHoldsAnotherBackByOneTurn)
{
    Share share;
    FillSlots(share);
    constexpr int kFloodWaiting = Share::kSourceWaiting;
    for (int i = 0; i < kFloodWaiting; ++i)
        ASSERT_TRUE(Queue(share, kFlood, i));
    // Past its share the flood's newest are refused, and the room stays for the others.
    EXPECT_FALSE(Queue(share, kFlood, kFloodWaiting));
    EXPECT_TRUE(Queue(share, kPhone, 5000));
    EXPECT_TRUE(Queue(share, kPhone, 5001));
    // A message arriving while others wait queues too, even with a slot free.
    share.Release();
    EXPECT_FALSE(share.TakeSlot());
    EXPECT_TRUE(Queue(share, kOther, 9000));
    EXPECT_EQ(Share::kSlots - 1 + kFloodWaiting + 3, share.GetCount());

    std::vector<int> order;
    if (std::unique_ptr<Share::Job> job = share.Next())
        order.push_back(job->length);
    const std::vector<int> rest = Drain(share);
    order.insert(order.end(), rest.begin(), rest.end());
    ASSERT_EQ(static_cast<std::size_t>(kFloodWaiting + 3), order.size());
    // Turns: flood, phone, other, flood, phone, flood, flood...
    const std::vector<int> head(order.begin(), order.begin() + 6);
    EXPECT_EQ((std::vector<int>{0, 5000, 9000, 1, 5001, 2}), head);
    // Each source's own messages keep their order.
    for (std::size_t i = 6; i < order.size(); ++i)
        EXPECT_EQ(static_cast<int>(i) - 3, order[i]);
    EXPECT_EQ(Share::kSlots, share.GetCount());
}

TEST(RecvShare, ClearFreesTheWaitingAndTheSlots)
{
    Share share;
    FillSlots(share);
    EXPECT_TRUE(Queue(share, kFlood, 1));
    share.Clear();
    EXPECT_EQ(0, share.GetCount());
    EXPECT_EQ(nullptr, share.Next());
    EXPECT_TRUE(share.TakeSlot());
    // Results lost past the slots taken never drive the count below zero.
    share.Release(5);
    EXPECT_EQ(0, share.GetCount());
}

}  // namespace
