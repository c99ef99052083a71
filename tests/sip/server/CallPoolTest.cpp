/*
 * Drives the call table by hand through a leg's whole life, with no timers, sockets or running
 * server. Each test makes legs, then calls the sweeps and steps itself, since a leg's state
 * depends on how often each one ran. The table reports removals and cancellations to an event
 * target that counts them per call id, and a fake media layer logs channel deletions. A leg leaves
 * by Close, which needs two FreeClosed calls to end it, or by Retire, which ends it at once and
 * frees the object at the next StepRetransmit. Leg pointers belong to the pool, so a test may use
 * one only until the step that frees it.
 */
#include "sip/server/CCallPoolSIP.h"

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "FakeMediaLayer.h"
#include "sip/server/CMainServerSIP.h"

namespace {

// What the table's up-calls reach: a server of this thread (never started)
// whose event target writes the removals and cancellations down.
class PoolEvents : public IServerEventSIP {
public:
    std::map<std::uint32_t, int> removed;        // call id -> OnCallRemoved count
    std::map<std::uint32_t, int> stale;          // call id -> OnCallCancelled count
    std::function<void(std::uint32_t)> onRemoved;
    std::function<void(std::uint32_t)> onStale;
    std::function<bool(std::uint32_t)> hadMedia; // asked at each cancellation
    std::vector<bool> mediaAtCancel;

    void OnDiagnosticSentSIP(const char*, const char*, int) override {}
    void OnDiagnosticRecvSIP(const char*, const char*, int) override {}
    void OnQuorErrorCode(std::uint32_t, int, const char*) override {}
    void OnCallRemoved(std::uint32_t callId) override
    {
        ++removed[callId];
        if (onRemoved)
            onRemoved(callId);
    }
    void OnCallCancelled(std::uint32_t callId) override
    {
        ++stale[callId];
        // Media is asked about before onStale runs, so the recorded answer is the state the table
        // left and not something the test's callback changed.
        if (hadMedia)
            mediaAtCancel.push_back(hadMedia(callId));
        if (onStale)
            onStale(callId);
    }
};

class UnstartedServer : public CMainServerSIP {
public:
    explicit UnstartedServer(IServerEventSIP* target) { SetEventTarget(target); }
};

// Members are built in this order and destroyed in reverse: the server gets the address of an
// event target that already exists and is gone before that target is.
struct PoolWorld {
    servertest::FakeMediaLayer media;
    PoolEvents events;
    UnstartedServer server{&events};
};

// PoolWorld comes first in the base list, so the media layer, event target and server exist before
// the CCallPoolSIP constructor runs and outlive its destructor. Swapping the two bases would hand
// the pool a media layer that is not yet built.
class RecordingPool : private PoolWorld, public CCallPoolSIP {
public:
    RecordingPool() : CCallPoolSIP(&media)
    {
        events.hadMedia = [this](std::uint32_t id) { return media.HasCallMedia(id); };
    }

    std::map<std::uint32_t, int>& removed = events.removed;
    std::map<std::uint32_t, int>& stale = events.stale;
    std::function<void(std::uint32_t)>& onRemoved = events.onRemoved;
    std::function<void(std::uint32_t)>& onStale = events.onStale;
    servertest::FakeMediaLayer& Media() { return media; }
    const std::vector<bool>& MediaAtCancel() const { return events.mediaAtCancel; }

    using CCallPoolSIP::SetNextId;

    // FindOrCreate returns true only when it made a leg, so a Call-ID that is already in the index
    // fails the test here. Use FindOrCreate directly to look at repeats.
    CCallSIP* Incoming(const std::string& callId)
    {
        CCallSIP* leg = nullptr;
        EXPECT_TRUE(FindOrCreate(false, callId.c_str(), leg));
        return leg;
    }
};

} // namespace

TEST(CallPool, IdsStartAtOneAndCountUp)
{
    RecordingPool pool;
    EXPECT_EQ(pool.Incoming("a")->GetCallId(), 1u);
    EXPECT_EQ(pool.Incoming("b")->GetCallId(), 2u);
    // Incoming and outgoing legs draw on one id counter, so this one gets 3. It also has a Call-ID
    // from the moment it is made and is indexed under it.
    CCallSIP* out = pool.CreateOutgoing(false);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->GetCallId(), 3u);
    EXPECT_FALSE(out->GetSipCallId().IsEmpty());
    EXPECT_EQ(pool.FindByCallId(out->GetSipCallId().GetBuffer()), out);
    EXPECT_EQ(pool.Find(3), out);
    // The count is read through the class and not through a pool, so legs left counted by an
    // earlier pool would show up here.
    EXPECT_EQ(CCallPoolSIP::GetCallCount(), 3u);
    EXPECT_EQ(pool.GetUnconnectedCount(), 3);
}

TEST(CallPool, AKnownCallIdGivesTheExistingLegAndNoNewId)
{
    RecordingPool pool;
    CCallSIP* first = pool.Incoming("same@host");
    CCallSIP* again = nullptr;
    EXPECT_FALSE(pool.FindOrCreate(false, "same@host", again));
    EXPECT_EQ(again, first);
    EXPECT_EQ(pool.Incoming("next@host")->GetCallId(), 2u);
}

TEST(CallPool, AnInviteWithoutCallIdMakesNoLeg)
{
    RecordingPool pool;
    // A non-null start value proves that the refusal clears the out parameter; a leg that began as
    // null would pass even if it were left untouched.
    CCallSIP* leg = reinterpret_cast<CCallSIP*>(1);
    EXPECT_FALSE(pool.FindOrCreate(false, "", leg));
    EXPECT_EQ(leg, nullptr);
    EXPECT_FALSE(pool.FindOrCreate(false, nullptr, leg));
    EXPECT_EQ(pool.GetIdCount(), 0u);
    EXPECT_EQ(pool.FindByCallId(""), nullptr);
    EXPECT_EQ(pool.Incoming("c")->GetCallId(), 1u);   // no id was spent
}

TEST(CallPool, TheWrapSkipsZeroAllOnesAndIdsInUse)
{
    RecordingPool pool;
    pool.Incoming("one");                        // id 1 in use
    pool.Incoming("two");                        // id 2 in use
    // SetNextId sets the last id handed out, not the next: after 0xFFFFFFFD the following leg gets
    // 0xFFFFFFFE.
    pool.SetNextId(0xFFFFFFFDu);
    EXPECT_EQ(pool.Incoming("top")->GetCallId(), 0xFFFFFFFEu);
    // The next would be the all-ones value: the counter wraps, ids 1 and 2 are taken.
    EXPECT_EQ(pool.Incoming("wrapped")->GetCallId(), 3u);
    EXPECT_EQ(pool.Incoming("after")->GetCallId(), 4u);
    // Once wrapped every id is probed; the probe itself never yields 0 or all-ones.
    pool.SetNextId(0xFFFFFFFDu);
    // Here 0xFFFFFFFE is still held by "top", so the probe passes it, wraps, finds 1 to 4 taken
    // and stops at 5.
    EXPECT_EQ(pool.Incoming("probe")->GetCallId(), 5u);
}

TEST(CallPool, AnEmptyIndexAfterTheWrapStartsAgainAtOne)
{
    RecordingPool pool;
    pool.SetNextId(0xFFFFFFFEu);
    EXPECT_EQ(pool.Incoming("w")->GetCallId(), 1u);
    EXPECT_EQ(pool.Incoming("v")->GetCallId(), 2u);  // nothing was in use: no probing

    RecordingPool busy;
    busy.Incoming("a");                          // id 1 in use at the wrap
    busy.SetNextId(0xFFFFFFFEu);
    EXPECT_EQ(busy.Incoming("b")->GetCallId(), 2u);
    busy.Retire(busy.Find(1));
    busy.Retire(busy.Find(2));
    // The counter stood at 2, but with both legs retired no id is in use, so numbering restarts at
    // 1 instead of going on to 3. Retired legs hold no id even though they are not freed yet.
    EXPECT_EQ(busy.Incoming("c")->GetCallId(), 1u);
    EXPECT_EQ(busy.Incoming("d")->GetCallId(), 2u);
}

TEST(CallPool, FiftyThousandIdsInUseAfterTheWrapGiveNoLeg)
{
    RecordingPool pool;
    for (int i = 0; i < CCallPoolSIP::kMaxProbes; ++i)
        ASSERT_NE(pool.CreateOutgoing(false), nullptr);
    // Ids 1 to kMaxProbes are now taken. Starting from the wrap, the probe uses up all its tries
    // on them and gives up, although higher ids are free. The counter is set again before each
    // later attempt so that each probes the same range.
    pool.SetNextId(0xFFFFFFFEu);
    EXPECT_EQ(pool.CreateOutgoing(false), nullptr);
    pool.SetNextId(0xFFFFFFFEu);
    CCallSIP* leg = reinterpret_cast<CCallSIP*>(1);
    EXPECT_FALSE(pool.FindOrCreate(false, "more", leg));
    EXPECT_EQ(leg, nullptr);
    // The two refused legs left no entry behind.
    EXPECT_EQ(pool.GetIdCount(), static_cast<std::uint32_t>(CCallPoolSIP::kMaxProbes));
    // One id free within reach of the probe is found.
    pool.Retire(pool.Find(40000));
    pool.SetNextId(0xFFFFFFFEu);
    CCallSIP* found = pool.CreateOutgoing(false);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetCallId(), 40000u);
}

TEST(CallPool, AClosedLegIsFoundByCallIdUntilTheSecondClosingSweep)
{
    RecordingPool pool;
    CCallSIP* leg = pool.Incoming("closed@h");
    pool.Close(leg);
    // Close takes the leg out of the id index at once but leaves it in the Call-ID index, so the
    // two lookups disagree until the leg is freed.
    EXPECT_EQ(pool.Find(1), nullptr);
    EXPECT_EQ(pool.FindByCallId("closed@h"), leg);
    EXPECT_EQ(CCallPoolSIP::GetCallCount(), 0u);
    EXPECT_FALSE(pool.IsUnconnected(leg));
    pool.Close(leg);                             // a second close changes nothing
    EXPECT_EQ(pool.GetClosingCount(), 1);
    // The first sweep only marks the closing leg; the second frees it and raises the removal. A
    // leg closed just before a sweep therefore still lasts until the one after.
    pool.FreeClosed();
    EXPECT_EQ(pool.FindByCallId("closed@h"), leg);
    EXPECT_TRUE(pool.removed.empty());
    pool.FreeClosed();
    EXPECT_EQ(pool.FindByCallId("closed@h"), nullptr);
    EXPECT_EQ(pool.removed, (std::map<std::uint32_t, int>{{1, 1}}));
    EXPECT_EQ(pool.GetClosingCount(), 0);
    EXPECT_EQ(pool.GetCallIdCount(), 0u);
}

TEST(CallPool, EveryLifePathRaisesTheRemovalOnce)
{
    enum Path { CloseAndSweeps, CloseThenConfirm, ConfirmThenClose, RetireNow, StaleSweeps };
    for (Path path : {CloseAndSweeps, CloseThenConfirm, ConfirmThenClose, RetireNow, StaleSweeps}) {
        RecordingPool pool;
        CCallSIP* leg = pool.Incoming("life@h");
        switch (path) {
        case CloseAndSweeps:
            pool.Close(leg);
            break;
        case CloseThenConfirm:
            pool.Close(leg);
            pool.ConfirmEnd(leg);
            break;
        case ConfirmThenClose:
            // Confirming the end of a leg that is still open raises nothing; the removal has to
            // wait for the Close that follows.
            pool.ConfirmEnd(leg);
            EXPECT_TRUE(pool.removed.empty());
            pool.Close(leg);
            break;
        case RetireNow:
            pool.Retire(leg);
            break;
        case StaleSweeps:
            // Three sweeps are what it takes to close a leg that never connects; the rounds below
            // then free it like any other closed leg.
            for (int i = 0; i < 3; ++i)
                pool.SweepUnconnected();
            break;
        }
        // Every later step and sweep, long enough for any path to end.
        for (int i = 0; i < 4; ++i) {
            pool.StepRetransmit();
            pool.FreeClosed();
            pool.SweepUnconnected();
        }
        EXPECT_EQ(pool.removed, (std::map<std::uint32_t, int>{{1, 1}})) << "path " << path;
        EXPECT_EQ(pool.GetCallIdCount(), 0u) << "path " << path;
        EXPECT_EQ(pool.GetRetiredCount(), 0) << "path " << path;
        EXPECT_EQ(pool.GetClosingCount(), 0) << "path " << path;
    }
}

TEST(CallPool, RetiredLegsGoAtTheNextRetransmitStep)
{
    RecordingPool pool;
    CCallSIP* leg = pool.Incoming("r@h");
    pool.Retire(leg);
    EXPECT_EQ(pool.removed[1], 1);
    EXPECT_EQ(pool.Find(1), nullptr);
    EXPECT_EQ(pool.FindByCallId("r@h"), nullptr);
    EXPECT_EQ(pool.GetRetiredCount(), 1);
    // The pointer is still good because a retired leg stays allocated until StepRetransmit; after
    // that step it must not be touched.
    pool.Retire(leg);                            // a second retire changes nothing
    pool.Close(leg);
    EXPECT_EQ(pool.removed[1], 1);
    pool.StepRetransmit();
    EXPECT_EQ(pool.GetRetiredCount(), 0);
}

TEST(CallPool, AStaleLegIsCancelledAtTheSecondSweepAndClosedAtTheThird)
{
    RecordingPool pool;
    CCallSIP* leg = pool.Incoming("s@h");
    // The first sweep only marks the leg, the second cancels it but leaves it open, and the third
    // cancels it again and closes it. That is why the count reaches 2.
    pool.SweepUnconnected();
    EXPECT_TRUE(pool.stale.empty());
    pool.SweepUnconnected();
    EXPECT_EQ(pool.stale[1], 1);
    EXPECT_EQ(pool.Find(1), leg);
    pool.SweepUnconnected();
    EXPECT_EQ(pool.stale[1], 2);
    EXPECT_EQ(pool.Find(1), nullptr);
    EXPECT_TRUE(pool.IsClosing(leg));
    pool.SweepUnconnected();                     // closing legs are not stale
    EXPECT_EQ(pool.stale[1], 2);
    // The layer above hears of the cancellation only after the call's
    // media channel is gone.
    EXPECT_EQ(pool.MediaAtCancel(), (std::vector<bool>{false, false}));
    EXPECT_EQ(pool.Media().Count("delete 1"), 1);   // the second delete finds no channel
}

TEST(CallPool, ALegConnectedBeforeTheSecondSweepIsNeverCancelled)
{
    RecordingPool pool;
    CCallSIP* leg = pool.Incoming("c@h");
    pool.SweepUnconnected();
    leg->SetConnected(true);
    // The leg was already marked by one sweep. Taking it out of the unconnected set is what keeps
    // the later sweeps from acting on that mark.
    pool.LeaveUnconnected(leg);
    EXPECT_FALSE(pool.IsUnconnected(leg));
    for (int i = 0; i < 5; ++i)
        pool.SweepUnconnected();
    EXPECT_TRUE(pool.stale.empty());
    EXPECT_EQ(pool.Find(1), leg);
}

TEST(CallPool, AStaleUpCallThatClosesTheLegItselfLeavesNothingBehind)
{
    RecordingPool pool;
    pool.Incoming("self@h");
    // The second cancellation comes in the third sweep, just before the sweep would close the leg
    // itself. The callback closes it first, and the sweep must not enter it a second time: one
    // closing leg, one removal.
    pool.onStale = [&](std::uint32_t id) {
        if (pool.stale[id] == 2)
            pool.Close(pool.Find(id));
    };
    for (int i = 0; i < 3; ++i)
        pool.SweepUnconnected();
    EXPECT_EQ(pool.GetClosingCount(), 1);
    pool.FreeClosed();
    pool.FreeClosed();
    EXPECT_EQ(pool.removed[1], 1);
}

// A callback that retires or closes other legs while a walk runs touches
// no freed memory and skips the legs that left (the sanitizer build checks).
TEST(CallPool, WalksSurviveLegsLeavingInsideCallbacks)
{
    RecordingPool pool;
    std::vector<CCallSIP*> legs;
    for (int i = 0; i < 6; ++i)
        legs.push_back(pool.Incoming("walk" + std::to_string(i)));
    for (CCallSIP* leg : legs)
        pool.Close(leg);
    pool.FreeClosed();                           // every closing mark set
    // Ids are copied out now because a leg may already be freed when the callback needs to compare
    // its id.
    std::vector<std::uint32_t> ids;
    for (CCallSIP* leg : legs)
        ids.push_back(leg->GetCallId());
    pool.onRemoved = [&](std::uint32_t id) {
        // Each removal retires another closing leg; that one must be skipped
        // by the walk that is freeing them. Only legs still closing are
        // touched, and those are alive.
        for (std::size_t i = 0; i < legs.size(); ++i)
            if (ids[i] != id && pool.FindByCallId(("walk" + std::to_string(i)).c_str()) && pool.IsClosing(legs[i])) {
                CCallSIP* other = legs[i];
                // Retire raises the removal before it returns, so this callback runs again inside
                // itself: the removal of one leg retires a second, whose removal retires a third,
                // until no other closing leg is left.
                pool.Retire(other);
                break;
            }
    };
    pool.FreeClosed();
    int total = 0;
    for (auto& [id, n] : pool.removed) {
        EXPECT_EQ(n, 1) << "leg " << id;
        total += n;
    }
    EXPECT_EQ(total, 6);
    EXPECT_EQ(pool.GetClosingCount(), 0);
    // The callback refers to legs and ids, which are destroyed before the pool, so it must not
    // stay installed.
    pool.onRemoved = nullptr;
    pool.StepRetransmit();
    EXPECT_EQ(pool.GetRetiredCount(), 0);

    // The stale sweep over the Call-ID index, its up-call retiring others.
    RecordingPool second;
    std::vector<CCallSIP*> more;
    for (int i = 0; i < 6; ++i)
        more.push_back(second.Incoming("stale" + std::to_string(i)));
    second.SweepUnconnected();
    second.onStale = [&](std::uint32_t id) {
        // Reading the id of a leg retired earlier in the sweep is allowed, since nothing is freed
        // before the StepRetransmit below.
        for (CCallSIP* other : more)
            if (other->GetCallId() != id && second.Find(other->GetCallId())) {
                second.Retire(other);
                break;
            }
    };
    second.SweepUnconnected();
    // The callback spares the leg it is called for, so at least one leg outlives the second sweep.
    // This third one closes the last, which then needs the two FreeClosed calls.
    second.SweepUnconnected();
    second.onStale = nullptr;
    second.StepRetransmit();
    second.FreeClosed();
    second.FreeClosed();
    EXPECT_EQ(second.GetCallIdCount(), 0u);
    for (auto& [id, n] : second.removed)
        EXPECT_EQ(n, 1) << "leg " << id;
    EXPECT_EQ(second.removed.size(), 6u);
}

TEST(CallPool, TheTimerStepsReachTheLegs)
{
    RecordingPool pool;
    CCallSIP* unconnected = pool.Incoming("u@h");
    CCallSIP* connected = pool.Incoming("k@h");
    connected->SetConnected(true);
    pool.LeaveUnconnected(connected);
    unconnected->SetDeadline(2);
    connected->SetDeadline(2);
    unconnected->ArmPureTimer(1);
    connected->ArmPureTimer(1);

    // Turns the 2 seconds into a due time, 1000 + 2 * 1000 = 3000 ms, and zeroes the seconds. The
    // step at 3000 finds it due and sets -1.
    pool.StepDeadlines(1000);
    EXPECT_EQ(unconnected->GetDeadlineSeconds(), 0);
    EXPECT_EQ(unconnected->GetDeadlineDueMs(), 3000u);
    EXPECT_EQ(connected->GetDeadlineSeconds(), 2);   // only unconnected legs are checked
    pool.StepDeadlines(3000);
    EXPECT_EQ(unconnected->GetDeadlineSeconds(), -1);

    pool.StepRetransmit();
    EXPECT_EQ(unconnected->GetSlotCount(0), 0);
    EXPECT_EQ(connected->GetSlotCount(0), 0);
    pool.Close(connected);
    pool.StepRetransmit();                       // closing legs still retransmit
    // The count was 0 after the previous step, so the 2 can only come from a step that reached the
    // leg after its Close.
    EXPECT_EQ(connected->GetSlotCount(0), 2);
}

TEST(CallPool, DeleteAllMediaReachesEveryLegOfTheCallIdIndex)
{
    RecordingPool pool;
    pool.Incoming("m1");
    CCallSIP* closing = pool.Incoming("m2");
    pool.Incoming("m3");
    pool.Close(closing);
    pool.Retire(pool.Find(3));
    // Drops what was logged so far, so that the list below holds only the deletions made by
    // DeleteAllMedia.
    pool.Media().calls.clear();
    pool.DeleteAllMedia();
    std::vector<std::string> deleted = pool.Media().calls;
    // Sorted so that the test does not depend on the order in which the index is walked.
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ(deleted, (std::vector<std::string>{"delete 1", "delete 2"}));
    EXPECT_FALSE(pool.Media().HasCallMedia(1));
    EXPECT_TRUE(pool.Media().HasCallMedia(3));   // a retired leg keeps it until freed
    pool.StepRetransmit();
    EXPECT_FALSE(pool.Media().HasCallMedia(3));
}

TEST(CallPool, TheDestructorFreesEveryLeg)
{
    // Held by pointer so that the pool can be destroyed inside the test and the count read
    // afterwards. The legs stand in each state at that moment: open, closing, retired and
    // outgoing.
    auto pool = std::make_unique<RecordingPool>();
    pool->Incoming("d1");
    pool->Close(pool->Incoming("d2"));
    pool->Retire(pool->Incoming("d3"));
    pool->CreateOutgoing(true);
    pool.reset();                                // the leak checker sees the rest
    EXPECT_EQ(CCallPoolSIP::GetCallCount(), 0u);
}
