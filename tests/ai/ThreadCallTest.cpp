/*
 * Member functions are called across threads through Call::Run, and the tests check arguments,
 * results and refused calls. The worker's OnCall passes the id, the adapter and the call record to
 * the shared dispatcher, which lets the adapter run the method. Run's bool chooses a queued post,
 * and the number after it is the result returned if the post fails. The last test needs no running
 * thread: it builds a record by hand and calls the dispatcher directly.
 */
#include "runtime/CQuorThreadCallUI.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/runtime/ThreadTestSupport.h"

namespace {

// A worker whose call hook is the shared dispatcher, as on the AI thread and
// the SIP server thread.
class CallThread : public CQuorThreadUILib {
public:
    // Stopped here rather than in the base destructor, since the worker still uses this class's
    // OnCall and its members.
    ~CallThread() override { StopThread(); }
    std::string seen;
    std::thread::id runOn;

    bool Thirteen(int a, int b, int c, int d, int e, int f, int g, int h, int i, int j, int k, int l,
                  const char* m)
    {
        runOn = std::this_thread::get_id();
        seen.clear();
        // Each number gets its own comma, so swapped, lost or merged arguments change the text.
        for (int v : {a, b, c, d, e, f, g, h, i, j, k, l})
            seen += std::to_string(v) + ",";
        seen += m;
        return true;
    }
    int Sum(double x, int y) { return static_cast<int>(x * 10) + y; }
    void Nothing() { seen = "nothing"; }
    bool Flag(bool b) { return !b; }
    std::uint64_t Wide(std::uint64_t v) { return v + 1; }

protected:
    void OnThreadStart() override {}
    void OnThreadEnd() override {}
    void OnCall(int id, void* p1, std::intptr_t p2) override { CQuorThreadCallUI::Dispatch(id, p1, p2); }
};

using QuorThreadCall::Call;

TEST(ThreadCall, ThirteenArgumentsInOrder)
{
    CallThread t;
    ASSERT_TRUE(t.StartThreadEx("xCallTarget", 0, true));
    const char* text = "end";
    // The initial result is 0, so the 1 can only come from the method's true.
    EXPECT_EQ(Call<&CallThread::Thirteen>::Run(t, &t, true, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, text), 1);
    EXPECT_EQ(t.seen, "1,2,3,4,5,6,7,8,9,10,11,12,end");
    EXPECT_NE(t.runOn, std::this_thread::get_id());
    // 2.5 * 10 + 3 = 28, which needs both the double and the int to arrive intact.
    EXPECT_EQ(Call<&CallThread::Sum>::Run(t, &t, false, -1, 2.5, 3), 28);
    // A void method yields 0, not the initial -1.
    EXPECT_EQ(Call<&CallThread::Nothing>::Run(t, &t, true, -1), 0);
    EXPECT_EQ(t.seen, "nothing");
    EXPECT_EQ(Call<&CallThread::Flag>::Run(t, &t, true, -1, false), 1);
    EXPECT_EQ(Call<&CallThread::Flag>::Run(t, &t, true, -1, true), 0);
    // Adding 1 to the value ending in e sets all 64 bits; a result cut to 32 bits would not match.
    EXPECT_EQ(static_cast<std::uint64_t>(Call<&CallThread::Wide>::Run(t, &t, true, 0, 0xfffffffffffffffeull)),
              0xffffffffffffffffull);
}

TEST(ThreadCall, AFailedPostLeavesTheInitialResult)
{
    CallThread t;
    // The thread has not started yet. Had Sum run, the result would be 1.0 * 10 + 1 = 11 instead
    // of -7.
    EXPECT_EQ(Call<&CallThread::Sum>::Run(t, &t, true, -7, 1.0, 1), -7);
    ASSERT_TRUE(t.StartThreadEx("xCallTarget", 0, false));
    // Queued posts need the queued-post queue.
    EXPECT_EQ(Call<&CallThread::Sum>::Run(t, &t, true, -7, 1.0, 1), -7);
    t.StopThread();
    EXPECT_EQ(Call<&CallThread::Sum>::Run(t, &t, false, -7, 1.0, 1), -7);
}

TEST(ThreadCall, IdsOutsideTheRangeOrOfAnotherCountRunNothing)
{
    CallThread t;
    double x = 1.0;
    int y = 2;
    // Slot 0 holds the object and the next slots the addresses of the arguments in order, so x and
    // y must live as long as the record is used.
    CQuorCallRecordUI r;
    r.slots[0] = &t;
    r.slots[1] = &x;
    r.slots[2] = &y;
    auto adapter = reinterpret_cast<void*>(&Call<&CallThread::Sum>::Adapter);
    // Two-argument Sum runs under 102, that is 100 plus the argument count. 99 lies below that
    // range and 114 is one more than thirteen arguments would need.
    for (int id : {99, 114, 0, 1125}) {
        r.result = -1;
        EXPECT_FALSE(CQuorThreadCallUI::Dispatch(id, adapter, reinterpret_cast<std::intptr_t>(&r))) << id;
        EXPECT_EQ(r.result, -1);
    }
    r.result = -1;
    // True means the id was accepted, not that the method ran.
    EXPECT_TRUE(CQuorThreadCallUI::Dispatch(101, adapter, reinterpret_cast<std::intptr_t>(&r)));
    EXPECT_EQ(r.result, -1);   // a two-argument operation under id 101
    EXPECT_TRUE(CQuorThreadCallUI::Dispatch(102, adapter, reinterpret_cast<std::intptr_t>(&r)));
    EXPECT_EQ(r.result, 12);
    // A good id is still refused when the adapter or the record is null.
    EXPECT_FALSE(CQuorThreadCallUI::Dispatch(102, nullptr, reinterpret_cast<std::intptr_t>(&r)));
    EXPECT_FALSE(CQuorThreadCallUI::Dispatch(102, adapter, 0));
}

}  // namespace
