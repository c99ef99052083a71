// How received messages share the way to the server thread among their
// sources: in order while nothing waits, in turns once the slots are taken,
// and a source with a long backlog holds only a slot or so.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

#include "sip/server/CQuorSocketRecvShareSIP.h"

namespace {

using Share = CQuorSocketRecvShareSIP;

constexpr std::uint64_t kFlood = 1;
constexpr std::uint64_t kPhone = 2;
constexpr std::uint64_t kOther = 3;

// A message known by its length, which the test uses as its number.
std::unique_ptr<Share::Job> Message(std::uint64_t source, int number)
{
    auto job = std::make_unique<Share::Job>();
    job->length = number;
    job->source = source;
    return job;
}

bool Queue(Share& share, std::uint64_t source, int number)
{
    std::unique_ptr<Share::Job> job = Message(source, number);
    return share.Queue(source, job);
}

int NextNumber(Share& share)
{
    std::unique_ptr<Share::Job> job = share.Next();
    return job ? job->length : -1;
}

// Every slot taken by source.
void FillSlots(Share& share, std::uint64_t source)
{
    for (int i = 0; i < Share::kSlots; ++i)
        ASSERT_TRUE(share.TakeSlot(source));
    EXPECT_FALSE(share.TakeSlot(source));
    EXPECT_FALSE(share.TakeSlot(kOther));
}

TEST(RecvShare, ASourceThatKeepsUpGoesStraightThroughOnEverySlot)
{
    Share share;
    FillSlots(share, kPhone);
    EXPECT_EQ(Share::kSlots, share.GetCount());
    for (int i = 0; i < Share::kSlots; ++i)
        share.Release(kPhone);
    EXPECT_EQ(0, share.GetCount());
    EXPECT_EQ(nullptr, share.Next());
    EXPECT_TRUE(share.TakeSlot(kPhone));
}

TEST(RecvShare, WaitingSourcesTakeTurnsAndKeepTheirOrder)
{
    Share share;
    FillSlots(share, kOther);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(Queue(share, kFlood, i));
        ASSERT_TRUE(Queue(share, kPhone, 100 + i));
    }
    // A message arriving while others wait queues too, even with a slot free.
    share.Release(kOther);
    EXPECT_FALSE(share.TakeSlot(kOther));
    std::vector<int> order;
    for (int i = 0; i < 6; ++i) {
        order.push_back(NextNumber(share));
        EXPECT_EQ(-1, NextNumber(share)) << "one freed slot lets one message go";
        share.Release(kOther);
    }
    EXPECT_EQ((std::vector<int>{0, 100, 1, 101, 2, 102}), order);
}

TEST(RecvShare, ABackloggedSourceLeavesTheFreedSlotsToTheOthers)
{
    Share share;
    FillSlots(share, kFlood);
    for (int i = 0; i < Share::kSourceWaiting; ++i)
        ASSERT_TRUE(Queue(share, kFlood, i));
    // Past its share the flood's newest are refused, and the room stays for the others.
    EXPECT_TRUE(share.IsSourceFull(kFlood));
    EXPECT_FALSE(Queue(share, kFlood, Share::kSourceWaiting));
    EXPECT_FALSE(share.IsSourceFull(kPhone));
    ASSERT_TRUE(Queue(share, kPhone, 5000));
    ASSERT_TRUE(Queue(share, kPhone, 5001));

    share.Release(kFlood);
    EXPECT_EQ(5000, NextNumber(share));
    EXPECT_EQ(-1, NextNumber(share));
    share.Release(kFlood);
    EXPECT_EQ(5001, NextNumber(share));
    // The flood gets a slot again only once it holds fewer than its few.
    int flood = Share::kSlots - 2;
    while (flood >= Share::kBackloggedSlots) {
        share.Release(kFlood);
        --flood;
        if (flood >= Share::kBackloggedSlots) {
            EXPECT_EQ(-1, NextNumber(share)) << flood << " of the flood's still in flight";
        }
    }
    EXPECT_EQ(0, NextNumber(share)) << "its oldest waiting goes first";
    EXPECT_EQ(-1, NextNumber(share));
    EXPECT_EQ(Share::kBackloggedSlots + 2, share.GetInFlight());
}

// The server thread's dispatch modelled as a queue: results come back in the
// order their messages left, and one is dispatched per step, while the flood
// sends two per step. Once the phone's message is taken in, only the flood's
// one result already in flight (and a turn at most) may be dispatched before
// it, not a result for every slot.
TEST(RecvShare, AFloodDelaysAnotherSourcesMessageByItsFewSlotsOnly)
{
    Share share;
    std::deque<std::unique_ptr<Share::Job>> inFlight;
    int sent = 0;
    const auto take = [&](std::uint64_t source, int number) {
        std::unique_ptr<Share::Job> job = Message(source, number);
        if (share.TakeSlot(source)) {
            inFlight.push_back(std::move(job));
            return;
        }
        share.Queue(source, job);
        while (std::unique_ptr<Share::Job> next = share.Next())
            inFlight.push_back(std::move(next));
    };
    // Returns the number of the dispatched message.
    const auto step = [&] {
        take(kFlood, sent++);
        take(kFlood, sent++);
        if (inFlight.empty())
            return -1;
        std::unique_ptr<Share::Job> done = std::move(inFlight.front());
        inFlight.pop_front();
        share.Release(done->source);
        while (std::unique_ptr<Share::Job> next = share.Next())
            inFlight.push_back(std::move(next));
        return done->length;
    };
    for (int i = 0; i < 3 * Share::kBacklog; ++i)
        step();
    ASSERT_GT(share.GetWaiting(), Share::kBacklog) << "the flood is backlogged";

    constexpr int kPhoneMessage = -7;
    take(kPhone, kPhoneMessage);
    int floodBefore = 0;
    for (int i = 0; i < 4 * Share::kSlots; ++i) {
        const int number = step();
        if (number == kPhoneMessage)
            break;
        ++floodBefore;
    }
    EXPECT_LE(floodBefore, 2);
}

TEST(RecvShare, ClearFreesTheWaitingAndTheSlots)
{
    Share share;
    FillSlots(share, kFlood);
    EXPECT_TRUE(Queue(share, kFlood, 1));
    share.Clear();
    EXPECT_EQ(0, share.GetCount());
    EXPECT_EQ(nullptr, share.Next());
    EXPECT_TRUE(share.TakeSlot(kFlood));
    // Results lost past the slots taken never drive the count below zero.
    for (int i = 0; i < 5; ++i)
        share.Release(kFlood);
    share.Release(kPhone);
    EXPECT_EQ(0, share.GetCount());
    EXPECT_TRUE(share.TakeSlot(kFlood));
}

}  // namespace
