/*
 * Drives the call timer by hand: the tests supply the two-second steps and the millisecond clock
 * themselves, so nothing waits for real time. Step2s advances the numbered slots, which resend
 * their message or time out, while Check500ms ends slot 3's limit and the dialog deadline. A
 * recording subclass turns the callbacks into log lines, so the tests can compare order as well as
 * number. Limits and deadlines are first held as pending seconds, and the first Check500ms after
 * arming turns them into due times. The later tests feed real requests and responses to the slots
 * and to the separate BYE timer, and expect both to treat a message alike.
 */
#include "sip/server/CCallTick.h"

#include "runtime/CQuorThreadArena.h"
#include "sip/server/CObjBYE.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Keeps the callbacks in one log, so their relative order is visible. The two hooks are optional
// and let a test call back into the timer from inside a callback.
class RecordingTick : public CCallTick {
public:
    std::vector<std::string> log;
    std::function<void(int)> onTimeout;
    std::function<void(int)> onResend;

protected:
    void OnTickResend(int timerId, const CMsgSIP& message) override
    {
        CQuorString callId;
        message.GetCallId(callId);
        // The entry is complete before the hook runs. A hook may rearm the slot this message came
        // from, so the message is not touched after that call.
        log.push_back("resend " + std::to_string(timerId) + " " + callId.GetBuffer());
        if (onResend)
            onResend(timerId);
    }
    void OnTickTimeout(int timerId) override
    {
        log.push_back("timeout " + std::to_string(timerId));
        if (onTimeout)
            onTimeout(timerId);
    }
    void OnTickDeadline() override { log.push_back("deadline"); }
};

CMsgSIP Message(const char* callId)
{
    CMsgSIP m;
    m.SetCallId(callId);
    return m;
}

int Count(const std::vector<std::string>& log, const std::string& entry)
{
    // Whole entries are compared, so the id and the Call-ID must both match.
    return static_cast<int>(std::count(log.begin(), log.end(), entry));
}

} // namespace

TEST(CallTick, StartsStoppedWithBothDeadlinesOff)
{
    RecordingTick t;
    for (int s = 0; s < CCallTick::kSlots; ++s) {
        EXPECT_FALSE(t.IsSlotRunning(s));
        EXPECT_EQ(t.GetSlotMax(s), 0);
        EXPECT_EQ(t.GetSlotCount(s), 0);
    }
    // -1 means switched off, which differs from 0: a limit reads 0 once it has been turned into a
    // due time.
    EXPECT_EQ(t.GetDeadlineSeconds(), -1);
    EXPECT_EQ(t.GetLimitSeconds(), -1);
    t.Step2s();
    t.Check500ms(1000000);
    EXPECT_TRUE(t.log.empty());
}

TEST(CallTick, SixResendsThenTheTimeoutAtTheSeventhStep)
{
    RecordingTick t;
    t.ArmResend(0, Message("a@h"));
    for (int step = 1; step <= 6; ++step) {
        t.Step2s();
        ASSERT_EQ(t.log.size(), static_cast<std::size_t>(step));
        EXPECT_EQ(t.log.back(), "resend 0 a@h");
    }
    // The seventh step reports the timeout in place of a resend and stops the slot, so the eighth
    // step below adds nothing to the log.
    t.Step2s();
    ASSERT_EQ(t.log.size(), 7u);
    EXPECT_EQ(t.log.back(), "timeout 0");
    EXPECT_FALSE(t.IsSlotRunning(0));
    t.Step2s();
    EXPECT_EQ(t.log.size(), 7u);
}

TEST(CallTick, APureTimerTimesOutWithoutResending)
{
    RecordingTick t;
    t.ArmPureTimer(6);
    // Without a message there is nothing to resend. The slot still runs the same seven steps, and
    // the first six leave no trace in the log.
    EXPECT_EQ(t.GetSlotMessage(0), nullptr);
    for (int step = 0; step < 7; ++step)
        t.Step2s();
    EXPECT_EQ(t.log, (std::vector<std::string>{"timeout 6"}));
}

TEST(CallTick, IdNineAlwaysTakesSlotTwoAndAnyOtherIdStopsIt)
{
    RecordingTick t;
    // Slot 0 is asked for, but id 9 lands in slot 2.
    t.Arm(0, 9, nullptr, false, -2, 10);
    EXPECT_TRUE(t.IsSlotRunning(2));
    EXPECT_FALSE(t.IsSlotRunning(0));
    EXPECT_EQ(t.GetSlotTimerId(2), 9);

    struct Case {
        int slot;
        int id;
    };
    // The first three cases arm another slot and must stop slot 2 as a side effect. The last one
    // asks for slot 2 itself with id 5, which replaces id 9 there and leaves the slot running.
    for (Case c : {Case{0, 0}, Case{1, 7}, Case{3, 4}, Case{2, 5}}) {
        t.Arm(0, 9, nullptr, false, -2, 10);
        ASSERT_TRUE(t.IsSlotRunning(2));
        t.Arm(c.slot, c.id, nullptr, false, -2, 10);
        if (c.slot == 2) {
            EXPECT_TRUE(t.IsSlotRunning(2));     // rearmed with the new id
            EXPECT_EQ(t.GetSlotTimerId(2), c.id);
        } else {
            EXPECT_FALSE(t.IsSlotRunning(2)) << "id " << c.id;
            EXPECT_TRUE(t.IsSlotRunning(c.slot));
        }
        // Clears the slot just armed, so the next round starts with id 9 alone.
        t.StopSlot(c.slot);
    }
}

TEST(CallTick, StopSlotTakesSlotTwoWithIt)
{
    RecordingTick t;
    t.ArmNotify(Message("n@h"));
    t.Arm(0, 9, nullptr, true, -2, 10);
    ASSERT_TRUE(t.IsSlotRunning(1));
    // Only slot 1 is named, yet slot 2 goes with it. A stopped slot also gives up its message and
    // reads count 0, not the starting count of -2.
    t.StopSlot(1);
    EXPECT_FALSE(t.IsSlotRunning(1));
    EXPECT_FALSE(t.IsSlotRunning(2));
    EXPECT_EQ(t.GetSlotMessage(1), nullptr);
    EXPECT_EQ(t.GetSlotCount(1), 0);
}

TEST(CallTick, SlotsStepInTheOrderThreeZeroOneTwo)
{
    RecordingTick t;
    t.ArmTimeoutWord(0, Message("s3"), 30, 60);
    t.ArmResend(2, Message("s0"));
    t.ArmNotify(Message("s1"));
    const CMsgSIP prack = Message("s2");
    // Id 9 has to be armed last: arming any of the others after it would stop slot 2 again and its
    // entry would be missing.
    t.Arm(0, 9, &prack, true, -2, 10);
    // Arming id 9 left slots 0 and 1 alone; arming slot 1 stopped nothing running.
    t.log.clear();
    t.Step2s();
    EXPECT_EQ(t.log, (std::vector<std::string>{"resend 0 s3", "resend 2 s0", "resend 7 s1", "resend 9 s2"}));
}

TEST(CallTick, TimeoutWords)
{
    struct Case {
        int high;
        int low;
        int limit;                               // slot-3 limit seconds, -1 off
        int slot3Max;
        int deadline;                            // dialog deadline seconds (pending)
    };
    // The high word is the limit in seconds and the low word the dialog deadline. A high word of 0
    // leaves the limit off, and the default for a low word of 0 then depends on it: 10 s without a
    // limit, 1 s with one. With 30/90 both values are taken as they are.
    const Case cases[] = {
        {0, 0, -1, -1, 10},                      // no limit, 10 s dialog deadline
        {0, 25, -1, -1, 25},
        {30, 0, 30, 30, 1},                      // limit set, low 0 raised to 1 s
        {30, 90, 30, 30, 90},
    };
    for (const Case& c : cases) {
        RecordingTick t;
        t.ArmTimeoutWord(0, Message("w"), c.high, c.low);
        EXPECT_EQ(t.GetLimitSeconds(), c.limit) << c.high << "/" << c.low;
        EXPECT_EQ(t.GetSlotMax(3), c.slot3Max) << c.high << "/" << c.low;
        EXPECT_EQ(t.GetDeadlineSeconds(), c.deadline) << c.high << "/" << c.low;
        EXPECT_TRUE(t.IsSlotRunning(3));
        EXPECT_TRUE(t.GetSlotResend(3));
        EXPECT_EQ(t.GetSlotCount(3), -2);
    }
}

TEST(CallTick, IdMinusOneSendsWithoutArming)
{
    RecordingTick t;
    t.ArmResend(-1, Message("x"));
    // Both words are 5 here, yet with id -1 not even the deadline is set.
    t.ArmTimeoutWord(-1, Message("x"), 5, 5);
    for (int s = 0; s < CCallTick::kSlots; ++s)
        EXPECT_FALSE(t.IsSlotRunning(s));
    EXPECT_EQ(t.GetDeadlineSeconds(), -1);
}

TEST(CallTick, SlotThreeNeverExpiresByCount)
{
    RecordingTick t;
    t.ArmTimeoutWord(0, Message("r"), 4, 100);
    // Twenty steps go far beyond the seven that end a slot 0 timer and beyond the limit of 4.
    // Check500ms is never called, so the limit has no clock to run out on, and the slot just goes
    // on resending.
    for (int step = 0; step < 20; ++step)
        t.Step2s();
    EXPECT_EQ(Count(t.log, "resend 0 r"), 20);
    EXPECT_TRUE(t.IsSlotRunning(3));
}

TEST(CallTick, TheLimitEndsSlotThreeAndSwitchesTheDeadlineOff)
{
    RecordingTick t;
    t.ArmTimeoutWord(0, Message("r"), 4, 100);
    t.Check500ms(1000);                          // arms: limit due at 5000, deadline at 101000
    // 0 means the seconds were used up to compute a due time: 1000 + 4 * 1000 = 5000, and for the
    // deadline 1000 + 100 * 1000 = 101000.
    EXPECT_EQ(t.GetLimitSeconds(), 0);
    EXPECT_EQ(t.GetLimitDueMs(), 5000u);
    EXPECT_EQ(t.GetDeadlineDueMs(), 101000u);
    t.Check500ms(4500);
    EXPECT_TRUE(t.log.empty());
    // Due means reached, not passed: the limit fires at exactly 5000.
    t.Check500ms(5000);
    EXPECT_EQ(t.log, (std::vector<std::string>{"timeout 0"}));
    EXPECT_FALSE(t.IsSlotRunning(3));
    EXPECT_EQ(t.GetLimitSeconds(), -1);
    EXPECT_EQ(t.GetDeadlineSeconds(), -1);
    // This is well past the old deadline of 101000. The limit switched the deadline off, so no
    // second report follows.
    t.Check500ms(200000);
    EXPECT_EQ(t.log.size(), 1u);
}

TEST(CallTick, LimitAndDeadlineDueTogetherFireOnlyTheLimit)
{
    RecordingTick t;
    t.ArmTimeoutWord(4, Message("r"), 3, 3);
    // A clock value of 0 arms like any other, which puts both due times at 3000.
    t.Check500ms(0);
    // The limit goes first and cancels the deadline, so a single check never reports both.
    t.Check500ms(3000);
    EXPECT_EQ(t.log, (std::vector<std::string>{"timeout 4"}));
    t.Check500ms(10000);
    EXPECT_EQ(t.log, (std::vector<std::string>{"timeout 4"}));
}

TEST(CallTick, TheDialogDeadlineStopsSlotThreeAndItsLimit)
{
    RecordingTick t;
    t.ArmTimeoutWord(0, Message("r"), 0, 2);
    // With a high word of 0 only the deadline is armed, due at 10000 + 2 * 1000 = 12000. The check
    // at 11500 must stay silent.
    t.Check500ms(10000);
    t.Check500ms(11500);
    EXPECT_TRUE(t.log.empty());
    t.Check500ms(12000);
    EXPECT_EQ(t.log, (std::vector<std::string>{"deadline"}));
    EXPECT_FALSE(t.IsSlotRunning(3));
    EXPECT_EQ(t.GetDeadlineSeconds(), -1);
}

TEST(CallTick, SetDeadlineRaisesNonPositiveValuesToOneSecond)
{
    RecordingTick t;
    for (int v : {0, -5}) {
        t.SetDeadline(v);
        EXPECT_EQ(t.GetDeadlineSeconds(), 1);
    }
    t.SetDeadline(7);
    EXPECT_EQ(t.GetDeadlineSeconds(), 7);
    t.StopDeadline();
    EXPECT_EQ(t.GetDeadlineSeconds(), -1);
}

TEST(CallTick, StoppingSlotsZeroAndThreeKeepsTheDeadline)
{
    RecordingTick t;
    t.ArmTimeoutWord(0, Message("r"), 5, 50);
    t.ArmResend(1, Message("q"));
    // Slot 3 takes its limit with it, but the deadline of 50 s stays pending. That differs from
    // the limit running out, which ends the deadline too.
    t.StopSlots0And3();
    EXPECT_FALSE(t.IsSlotRunning(0));
    EXPECT_FALSE(t.IsSlotRunning(3));
    EXPECT_EQ(t.GetLimitSeconds(), -1);
    EXPECT_EQ(t.GetDeadlineSeconds(), 50);
}

// A handler that rearms the slot it is called from keeps the new arming
// whole: its count starts over and its message is the new one.
TEST(CallTick, RearmingInsideTheCallbacksKeepsTheNewArming)
{
    RecordingTick t;
    // Only id 0 rearms. The new timer has id 1, so its own resend does not rearm it again.
    t.onResend = [&](int id) {
        if (id == 0)
            t.ArmResend(1, Message("second"));
    };
    t.ArmResend(0, Message("first"));
    t.Step2s();
    EXPECT_EQ(t.GetSlotTimerId(0), 1);
    // Still the starting value: the step that was under way must not count against the timer armed
    // inside it.
    EXPECT_EQ(t.GetSlotCount(0), -2);
    t.Step2s();
    EXPECT_EQ(t.log.back(), "resend 1 second");

    RecordingTick u;
    u.onTimeout = [&](int id) {
        if (id == 3)
            u.ArmPureTimer(1);
    };
    // Starting at 10 with a maximum of 10, the slot times out on its very first step, so the
    // handler runs without six steps before it.
    u.Arm(0, 3, nullptr, false, 10, 10);
    u.Step2s();
    EXPECT_TRUE(u.IsSlotRunning(0));
    EXPECT_EQ(u.GetSlotTimerId(0), 1);
    EXPECT_EQ(u.GetSlotCount(0), -2);
}

namespace {

// A request or response of a call, going over the transport its next-hop
// URI names.
CMsgSIP OverTransport(const std::string& startLine, const char* cseq, const char* transport)
{
    CMsgSIP m;
    // The Via names UDP in every case, so the transport under test comes from the next-hop URI
    // alone.
    const std::string text = startLine +
                             "\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1\r\n"
                             "From: <sip:a@127.0.0.1>;tag=1\r\nTo: <sip:b@127.0.0.1>;tag=2\r\n"
                             "Call-ID: t@h\r\nCSeq: " +
                             cseq + "\r\nContent-Length: 0\r\n\r\n";
    EXPECT_TRUE(m.Parse(text.c_str())) << text;
    if (transport) {
        EXPECT_TRUE(m.SetNextHopUri((std::string("sip:b@127.0.0.1:5070;transport=") + transport).c_str()));
    }
    return m;
}

class RecordingByeTick : public CTickBYE {
public:
    int resends = 0;
    int giveUps = 0;

protected:
    void OnTickGiveUp() override { ++giveUps; }
    void OnTickResend(const CMsgSIP&) override { ++resends; }
};

} // namespace

// Over a stream transport a request and a final error response go out
// once; the step timers still end them at the seventh step. A 2xx and a
// reliable provisional response are resent on every transport.
TEST(CallTick, StreamTransportsGetNoCopiesOfRequestsOrFinalErrors)
{
    CQuorScopedArena arena;
    struct Case {
        const char* startLine;
        const char* cseq;
        const char* transport;                   // null: no destination at all
        int resends;
    };
    // The upper-case TCP must work like tcp, and a message without a destination is resent as over
    // UDP. The step limit is the same for all: 6 resends or 0, then one timeout.
    const Case cases[] = {
        {"BYE sip:b@127.0.0.1 SIP/2.0", "2 BYE", "udp", 6},
        {"BYE sip:b@127.0.0.1 SIP/2.0", "2 BYE", "tcp", 0},
        {"BYE sip:b@127.0.0.1 SIP/2.0", "2 BYE", "tls", 0},
        {"BYE sip:b@127.0.0.1 SIP/2.0", "2 BYE", nullptr, 6},
        {"INVITE sip:b@127.0.0.1 SIP/2.0", "1 INVITE", "TCP", 0},
        {"SIP/2.0 487 Request Terminated", "1 INVITE", "udp", 6},
        {"SIP/2.0 487 Request Terminated", "1 INVITE", "tcp", 0},
        {"SIP/2.0 480 Temporarily Unavailable", "1 INVITE", "tls", 0},
        {"SIP/2.0 200 OK", "1 INVITE", "tcp", 6},
        {"SIP/2.0 183 Session Progress", "1 INVITE", "tls", 6},
        {"SIP/2.0 200 OK", "1 INVITE", "udp", 6},
    };
    for (const Case& c : cases) {
        const std::string label = std::string(c.startLine) + " over " + (c.transport ? c.transport : "nothing");
        const CMsgSIP message = OverTransport(c.startLine, c.cseq, c.transport);
        // The predicate, the slots and the BYE timer have to agree on each message, so all three
        // are checked against the same table row.
        EXPECT_EQ(c.resends != 0, CCallTick::IsResentOnStep(message)) << label;

        RecordingTick slots;
        slots.ArmResend(4, message);
        for (int step = 0; step < 7; ++step)
            slots.Step2s();
        EXPECT_EQ(c.resends, Count(slots.log, "resend 4 t@h")) << label;
        EXPECT_EQ(1, Count(slots.log, "timeout 4")) << label;

        RecordingByeTick bye;
        bye.ArmTick(message);
        for (int step = 0; step < 7; ++step)
            bye.StepTick();
        EXPECT_EQ(c.resends, bye.resends) << label;
        EXPECT_EQ(1, bye.giveUps) << label;
        EXPECT_FALSE(bye.IsTickRunning()) << label;
    }
}

// Slot 3 over TCP: no copies, but its limit still ends the attempt.
TEST(CallTick, TheLimitOfAnUnresentRequestStillFires)
{
    CQuorScopedArena arena;
    RecordingTick t;
    t.ArmTimeoutWord(0, OverTransport("INVITE sip:b@127.0.0.1 SIP/2.0", "1 INVITE", "tcp"), 4, 30);
    // Sets the limit due at 1000 + 4 * 1000 = 5000. The two steps that follow leave no entry, and
    // the deadline at 31000 is not reached.
    t.Check500ms(1000);
    t.Step2s();
    t.Step2s();
    t.Check500ms(5000);
    EXPECT_EQ((std::vector<std::string>{"timeout 0"}), t.log);
}
