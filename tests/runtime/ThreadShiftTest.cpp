#include "runtime/CQuorThreadShiftUI.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each part notes its hook calls in a shared journal.
struct Journal {
    std::vector<std::string> lines;
    std::vector<std::thread::id> threads;
};

class Part : public CQuorThreadShiftUI {
public:
    Part(Journal* j, std::string name) : m_journal(j), m_name(std::move(name)) {}
    std::function<void()> onIn;

protected:
    void OnShiftIn() override
    {
        m_journal->lines.push_back("in " + m_name);
        m_journal->threads.push_back(std::this_thread::get_id());
        if (onIn)
            onIn();
    }
    void OnShiftOut() override { m_journal->lines.push_back("out " + m_name); }

private:
    Journal* m_journal;
    std::string m_name;
};

// The usual composite: its bases and members join one group while it is
// built, and its constructor closes the group at the end.
class Composite : public Part {
public:
    explicit Composite(Journal* j) : Part(j, "peer"), m_socket(j, "socket"), m_channel(j, "channel")
    {
        CloseGroup();
    }
    Part m_socket;
    Part m_channel;
};

class ThreadShiftTest : public ::testing::Test {
protected:
    void SetUp() override { CQuorThreadShiftUI::CloseGroup(); }
    void TearDown() override { CQuorThreadShiftUI::CloseGroup(); }
    Journal j;
};

} // namespace

TEST_F(ThreadShiftTest, ObjectsBuiltBeforeCloseShareAGroup)
{
    Part a(&j, "a"), b(&j, "b");
    EXPECT_TRUE(CQuorThreadShiftUI::HasOpenGroup());
    CQuorThreadShiftUI::CloseGroup();
    EXPECT_FALSE(CQuorThreadShiftUI::HasOpenGroup());
    Part c(&j, "c");
    EXPECT_TRUE(a.SharesGroupWith(b));
    EXPECT_FALSE(a.SharesGroupWith(c));
    c.ShiftInGroup();
    EXPECT_EQ(j.lines, (std::vector<std::string>{"in c"}));
}

TEST_F(ThreadShiftTest, AnyMemberReachesAllInConstructionOrder)
{
    Composite peer(&j);
    for (CQuorThreadShiftUI* caller : std::vector<CQuorThreadShiftUI*>{&peer, &peer.m_socket, &peer.m_channel}) {
        j.lines.clear();
        caller->ShiftInGroup();
        caller->ShiftOutGroup();
        EXPECT_EQ(j.lines, (std::vector<std::string>{"in peer", "in socket", "in channel", "out peer", "out socket",
                                                     "out channel"}));
    }
}

TEST_F(ThreadShiftTest, ShiftInRunsOnTheReceivingThread)
{
    auto peer = std::make_unique<Composite>(&j);
    std::thread media([&] { peer->ShiftInGroup(); });
    auto mediaId = media.get_id();
    media.join();
    ASSERT_EQ(j.threads.size(), 3u);
    for (auto id : j.threads)
        EXPECT_EQ(id, mediaId);
    peer.reset();   // destroyed on the building thread after its run elsewhere
}

TEST_F(ThreadShiftTest, GroupsArePerThread)
{
    Part mine(&j, "mine");
    std::unique_ptr<Part> theirs;
    std::thread([&] { theirs = std::make_unique<Part>(&j, "theirs"); }).join();
    EXPECT_FALSE(mine.SharesGroupWith(*theirs));
    Part mineToo(&j, "mine2");
    EXPECT_TRUE(mine.SharesGroupWith(mineToo));
}

TEST_F(ThreadShiftTest, GroupFreedWhileOpenClearsTheThreadsPointer)
{
    {
        Part a(&j, "a");
        Part b(&j, "b");
        EXPECT_TRUE(CQuorThreadShiftUI::HasOpenGroup());
    }
    EXPECT_FALSE(CQuorThreadShiftUI::HasOpenGroup());
    Part c(&j, "c");   // must not join the freed group
    c.ShiftInGroup();
    EXPECT_EQ(j.lines, (std::vector<std::string>{"in c"}));
}

TEST_F(ThreadShiftTest, GroupFreedFromAnotherThreadWhileOpen)
{
    std::promise<Part*> built;
    std::promise<void> freed;
    std::vector<std::string> after;
    bool openAfterFree = true;
    std::thread builder([&] {
        built.set_value(new Part(&j, "a"));   // the group stays open here
        freed.get_future().wait();
        openAfterFree = CQuorThreadShiftUI::HasOpenGroup();
        Journal own;
        Part b(&own, "b");
        b.ShiftInGroup();
        after = own.lines;
        CQuorThreadShiftUI::CloseGroup();
    });
    delete built.get_future().get();
    freed.set_value();
    builder.join();
    EXPECT_FALSE(openAfterFree);
    EXPECT_EQ(after, (std::vector<std::string>{"in b"}));
}

TEST_F(ThreadShiftTest, GroupOutlivesTheThreadThatOpenedIt)
{
    std::unique_ptr<Part> a, b;
    std::thread([&] {
        a = std::make_unique<Part>(&j, "a");
        b = std::make_unique<Part>(&j, "b");
    }).join();   // ends with the group still open
    a->ShiftOutGroup();
    EXPECT_EQ(j.lines, (std::vector<std::string>{"out a", "out b"}));
    a.reset();
    b->ShiftInGroup();
    EXPECT_EQ(j.lines.back(), "in b");
}

TEST_F(ThreadShiftTest, MemberMayDestroyItselfInItsHook)
{
    auto* a = new Part(&j, "a");
    Part b(&j, "b");
    auto* c = new Part(&j, "c");
    CQuorThreadShiftUI::CloseGroup();
    a->onIn = [a] { delete a; };
    c->onIn = [c] { delete c; };
    b.ShiftInGroup();
    EXPECT_EQ(j.lines, (std::vector<std::string>{"in a", "in b", "in c"}));
    j.lines.clear();
    b.ShiftInGroup();
    EXPECT_EQ(j.lines, (std::vector<std::string>{"in b"}));
}

TEST_F(ThreadShiftTest, MembersLeavingFromAnotherThreadDuringAWalkAreSkipped)
{
    // The walk is inside a's hook when another thread destroys the members
    // after it, the last of the group among them: the walk must neither touch
    // them nor the group they leave.
    auto* a = new Part(&j, "a");
    auto* b = new Part(&j, "b");
    auto* c = new Part(&j, "c");
    CQuorThreadShiftUI::CloseGroup();
    a->onIn = [&] {
        std::thread([&] {
            delete b;
            delete c;
        }).join();
    };
    a->ShiftInGroup();
    EXPECT_EQ(j.lines, (std::vector<std::string>{"in a"}));
    // a is the last member now; it may still walk and then leave the group.
    a->onIn = nullptr;
    j.lines.clear();
    a->ShiftInGroup();
    EXPECT_EQ(j.lines, (std::vector<std::string>{"in a"}));
    delete a;
}

TEST_F(ThreadShiftTest, LastMemberLeavingDuringTheWalkFreesTheGroupAfterIt)
{
    auto* a = new Part(&j, "a");
    auto* b = new Part(&j, "b");
    CQuorThreadShiftUI::CloseGroup();
    // a's hook destroys b on another thread and then a itself: the group
    // loses its last member while the walk that a started still runs.
    a->onIn = [&] {
        std::thread([&] { delete b; }).join();
        delete a;
    };
    a->ShiftInGroup();
    EXPECT_EQ(j.lines, (std::vector<std::string>{"in a"}));
}
