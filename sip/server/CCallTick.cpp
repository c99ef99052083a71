/*
 * Runs a call leg's resend slots and its two deadlines, and reports expiries through virtual
 * callbacks. Arming copies a message into a slot; Step2s counts the slots and resends, while
 * Check500ms turns seconds into due times and compares them with the caller's clock. Slots are
 * stopped before an expiry is reported, so the callback can arm them again.
 */
#include "sip/server/CCallTick.h"

CCallTick::CCallTick() = default;

CCallTick::~CCallTick()
{
    StopDeadline();
    StopSlot3();
}

void CCallTick::StopOne(int slot)
{
    Slot& s = m_slots[slot];
    s.stopped = true;
    s.max = 0;
    s.count = 0;
    s.message.reset();
    ++s.generation;
}

void CCallTick::Arm(int slot, int timerId, const CMsgSIP* message, bool resend, int startCount, int max)
{
    if (slot < 0 || slot >= kSlots)
        return;
    // A new request or response ends the wait for PRACK of an earlier
    // reliable provisional response.
    if (timerId == kIdPrack)
        slot = kSlotPrack;
    else
        StopOne(kSlotPrack);
    Slot& s = m_slots[slot];
    s.max = max;
    s.resend = resend;
    s.count = startCount;
    s.timerId = timerId;
    s.message = message ? std::make_unique<CMsgSIP>(*message) : nullptr;
    s.stopped = false;
    ++s.generation;
}

void CCallTick::StopSlot(int slot)
{
    StopOne(kSlotPrack);
    if (slot >= 0 && slot < kSlots)
        StopOne(slot);
}

void CCallTick::ArmResend(int timerId, const CMsgSIP& message)
{
    if (timerId == -1)
        return;
    // The count goes -2, 0, 2, 4, 6, 8 for six resends; the seventh step finds 10 and reports the
    // timeout.
    Arm(0, timerId, &message, true, -2, kDefaultMax);
}

void CCallTick::ArmTimeoutWord(int timerId, const CMsgSIP& message, int high, int low)
{
    if (timerId == -1)
        return;
    // High 0 means no limit, leaving the end to the deadline: words 0 and 0 give limit -1 and
    // deadline 10 s.
    if (high == 0) {
        high = -1;
        if (low == 0)
            low = 10;
    }
    // Must come before the limit is set, because it resets the limit to -1.
    StopSlot3();
    m_limit.seconds = high;
    Arm(kSlotLimited, timerId, &message, true, -2, high);
    SetDeadline(low);
}

void CCallTick::ArmNotify(const CMsgSIP& message)
{
    Arm(1, kIdNotify, &message, true, -2, kDefaultMax);
}

void CCallTick::ArmPureTimer(int timerId)
{
    Arm(0, timerId, nullptr, false, -2, kDefaultMax);
}

bool CCallTick::IsResentOnStep(const CMsgSIP& message)
{
    if (!message.IsRequest() && message.GetStatusCode() < 300)
        return true;
    int kind = -1, transport = -1, port = -1;
    CQuorString host;
    CPeerAddrSIP peer;
    if (!message.GetDestination(kind, transport, host, port, peer))
        return true;
    return transport != CQuorSocketAddr::kTransportTCP && transport != CQuorSocketAddr::kTransportTLS;
}

void CCallTick::StepSlot(int slot)
{
    Slot& s = m_slots[slot];
    if (s.stopped)
        return;
    // Slot 3 ends only by its limit or the dialog deadline.
    if (slot != kSlotLimited && s.max != -1 && s.count >= s.max) {
        const int id = s.timerId;
        // Also ends a PRACK wait in slot 2.
        StopSlot(slot);
        OnTickTimeout(id);
        return;
    }
    if (s.resend) {
        const std::uint32_t generation = s.generation;
        // The callback may rearm this very slot; the message it reads must
        // outlive that, so it is held here for the call.
        std::unique_ptr<CMsgSIP> message = std::move(s.message);
        if (!message)
            OnTickResend(s.timerId, CMsgSIP());
        else if (IsResentOnStep(*message))
            OnTickResend(s.timerId, *message);
        // The callback armed or stopped this slot, so the held message is dropped and a new arm
        // keeps its own message and start count.
        if (s.generation != generation)
            return;
        s.message = std::move(message);
    }
    s.count += 2;
}

void CCallTick::Step2s()
{
    // Slot 2 goes last, so a timeout in slot 0 or 1 stops it before its own step.
    StepSlot(3);
    StepSlot(0);
    StepSlot(1);
    StepSlot(2);
}

void CCallTick::Check500ms(std::uint64_t nowMs)
{
    // Time runs from the first check after arming: a limit of 30 first seen at 5000 ms is due at
    // 35000 ms.
    if (m_limit.seconds > 0) {
        m_limit.dueMs = nowMs + static_cast<std::uint64_t>(m_limit.seconds) * 1000;
        m_limit.seconds = 0;
    } else if (m_limit.seconds == 0 && nowMs >= m_limit.dueMs) {
        const int id = m_slots[kSlotLimited].timerId;
        StopOne(kSlotLimited);
        m_limit.seconds = -1;
        // The limit ends the whole attempt; the deadline must not fire after it.
        m_deadline.seconds = -1;
        OnTickTimeout(id);
    }
    if (m_deadline.seconds > 0) {
        m_deadline.dueMs = nowMs + static_cast<std::uint64_t>(m_deadline.seconds) * 1000;
        m_deadline.seconds = 0;
    } else if (m_deadline.seconds == 0 && nowMs >= m_deadline.dueMs) {
        StopOne(kSlotLimited);
        m_limit.seconds = -1;
        m_deadline.seconds = -1;
        OnTickDeadline();
    }
}

void CCallTick::SetDeadline(int seconds)
{
    StopDeadline();
    // Zero is the state for a due time already set; with dueMs 0 it would expire at the next
    // check.
    m_deadline.seconds = seconds <= 0 ? 1 : seconds;
    m_deadline.dueMs = 0;
}

void CCallTick::StopDeadline()
{
    m_deadline.seconds = -1;
}

void CCallTick::StopSlot3()
{
    StopOne(kSlotLimited);
    m_limit.seconds = -1;
}

void CCallTick::StopSlots0And3()
{
    // Takes slot 2 along with slot 0.
    StopSlot(0);
    StopSlot3();
}
