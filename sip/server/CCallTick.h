#pragma once
#include <cstdint>
#include <memory>

#include "sip/message/CMsgSIP.h"

// The timers of one call leg: four resend slots stepped every 2 s, and two
// deadlines checked every 500 ms (the dialog deadline and the limit of the
// message in slot 3). The call-leg table drives both from the server tick;
// expiries come back through the three virtual operations.
//
// Slot use: 0 INVITE-class resends and most timers, 1 the NOTIFY after an
// accepted REFER (id 7), 2 a reliable provisional response awaiting PRACK
// (id 9), 3 a message limited by a timeout word.
//
// Server thread only. The virtual operations may arm and stop slots of this
// object; they must not destroy it.
class CCallTick {
public:
    static constexpr int kSlots = 4;
    static constexpr int kSlotPrack = 2;
    static constexpr int kSlotLimited = 3;
    static constexpr int kIdPrack = 9;
    static constexpr int kIdNotify = 7;
    static constexpr int kDefaultMax = 10;       // six resends, expiry at the seventh step

    CCallTick();
    virtual ~CCallTick();
    CCallTick(const CCallTick&) = delete;
    CCallTick& operator=(const CCallTick&) = delete;

    // Id 9 always goes to slot 2; any other id stops slot 2 first. message
    // may be null for a pure timer; the slot keeps its own copy.
    void Arm(int slot, int timerId, const CMsgSIP* message, bool resend, int startCount, int max);
    // Stops slot 2 and the given slot.
    void StopSlot(int slot);

    // The arming parts of the leg's sending operations.
    void ArmResend(int timerId, const CMsgSIP& message);      // slot 0 (2 for id 9), max 10
    void ArmTimeoutWord(int timerId, const CMsgSIP& message, int high, int low);
    void ArmNotify(const CMsgSIP& message);                    // slot 1, id 7, max 10
    void ArmPureTimer(int timerId);                            // slot 0, no message, no resend

    void Step2s();
    void Check500ms(std::uint64_t nowMs);

    // Whether a step sends message again. Over TCP and TLS the transport
    // delivers a request or a final error response or fails the
    // connection, so only an unreliable transport gets copies of those
    // (the timers A, E and G of RFC 3261); a 2xx or a reliable provisional
    // response is the core's own retransmission and goes out again on
    // every transport. The step counts on either way, so the timeout of a
    // message that is not resent still comes. Every step timer of a leg
    // (its slots and the BYE and PRACK timers) asks here, and so do the
    // resends of chat MESSAGEs and of presence SUBSCRIBEs.
    static bool IsResentOnStep(const CMsgSIP& message);

    void SetDeadline(int seconds);               // 1 when 0 or negative
    void StopDeadline();
    void StopSlot3();                            // with its limit
    void StopSlots0And3();                       // the dialog deadline keeps running

    // For the leg's handlers and for tests.
    bool IsSlotRunning(int slot) const { return !m_slots[slot].stopped; }
    int GetSlotCount(int slot) const { return m_slots[slot].count; }
    int GetSlotMax(int slot) const { return m_slots[slot].max; }
    int GetSlotTimerId(int slot) const { return m_slots[slot].timerId; }
    bool GetSlotResend(int slot) const { return m_slots[slot].resend; }
    const CMsgSIP* GetSlotMessage(int slot) const { return m_slots[slot].message.get(); }
    // -1 off, a positive value pending (seconds), 0 armed with a due time.
    int GetDeadlineSeconds() const { return m_deadline.seconds; }
    int GetLimitSeconds() const { return m_limit.seconds; }
    std::uint64_t GetDeadlineDueMs() const { return m_deadline.dueMs; }
    std::uint64_t GetLimitDueMs() const { return m_limit.dueMs; }

protected:
    // On the server thread, from Step2s and Check500ms.
    virtual void OnTickResend(int timerId, const CMsgSIP& message) = 0;
    virtual void OnTickTimeout(int timerId) = 0;
    virtual void OnTickDeadline() = 0;

private:
    struct Slot {
        std::unique_ptr<CMsgSIP> message;
        int max = 0;
        int count = 0;
        int timerId = 0;
        bool resend = false;
        bool stopped = true;
        // Changes with every arm and stop, so a step can tell whether the
        // slot was rearmed or stopped under a callback.
        std::uint32_t generation = 0;
    };
    struct Deadline {
        int seconds = -1;
        std::uint64_t dueMs = 0;
    };

    void StopOne(int slot);
    void StepSlot(int slot);

    Slot m_slots[kSlots];
    Deadline m_deadline;
    Deadline m_limit;
};
