/*
 * Turns the digits detected on one leg of a call session into application events, or passes them
 * to the other leg when their type is not being detected. A detected digit is reported at once if
 * its (session, leg, type) has no timer. Otherwise it is added to a pending entry under the same
 * key, which the timer ticks later report and free. Timers and pending entries are dropped
 * together, so a new detection starts with no digits left from the last.
 */
#include "telephony/CQuorTeleDigitDTMF.h"

#include "telephony/CQuorTeleCallSessionSIP.h"

namespace {

constexpr char kDigitChars[] = "0123456789*#ABCDR";
// Ten digits, * and #, A to D and R, without the terminating null, so the highest valid index is
// 16, for R.
constexpr int kDigitCount = 17;
// The types a stop of every type covers.
constexpr std::int32_t kAllTypes[] = {-1, 0, 1, 2, 3};
// The server's SendDigitDTMF takes an in-band flag, not a type.
constexpr std::int32_t kSendRfc2833 = 0;
constexpr std::int32_t kSendInBand = 1;
constexpr std::int32_t kErrorNoRfc2833 = 236;

}  // namespace

CQuorTeleDigitDTMF::CQuorTeleDigitDTMF() : m_pending(kBuckets)
{
    CQuorTeleCallSessionSIP::Create()->SetPart(kPartDigitDTMF, this);
}

CQuorTeleDigitDTMF::~CQuorTeleDigitDTMF()
{
    if (CQuorTeleCallSessionSIP* manager = CQuorTeleCallSessionSIP::Get()) {
        if (manager->GetPart(kPartDigitDTMF) == this)
            manager->SetPart(kPartDigitDTMF, nullptr);
        CQuorTeleCallSessionSIP::Destroy();
    }
    // Timers stop before the entries are freed, because a tick looks up and frees entries itself.
    StopAllTimers();
    m_pending.DeleteAll();
}

bool CQuorTeleDigitDTMF::Fail()
{
    if (CQuorTeleCallSessionSIP* manager = CQuorTeleCallSessionSIP::Get())
        m_lastError = manager->GetLastError();
    return false;
}

void CQuorTeleDigitDTMF::DropPending(std::uint32_t sessionId, std::int32_t leg, std::int32_t type)
{
    CQuorTeleDigitPending* pending = nullptr;
    if (m_pending.Detach(DigitKey(sessionId, leg, type).GetBuffer(), pending))
        delete pending;
}

void CQuorTeleDigitDTMF::StopDetection(std::uint32_t sessionId, std::int32_t leg, std::int32_t type,
                                       bool tellManager)
{
    CQuorTeleCallSessionSIP* manager = CQuorTeleCallSessionSIP::Get();
    if (type == -1) {
        if (tellManager && manager)
            manager->DetectDigitDTMF(sessionId, leg, -1, false);
        // -1 is in the list because a timer can be started under -1 itself, with a key of its own.
        for (std::int32_t t : kAllTypes) {
            StopDigitTimer(sessionId, leg, t);
            DropPending(sessionId, leg, t);
        }
        return;
    }
    // Digits collected under a timer that no longer runs would never be
    // reported, and would be glued to the next timed detection's.
    StopDigitTimer(sessionId, leg, type);
    DropPending(sessionId, leg, type);
    if (tellManager && manager)
        manager->DetectDigitDTMF(sessionId, leg, type, false);
}

bool CQuorTeleDigitDTMF::DetectDigitDTMF(std::uint32_t sessionId, std::int32_t leg, std::int32_t type, bool enable,
                                         std::int32_t timeoutMs)
{
    CQuorTeleCallSessionSIP* manager = CQuorTeleCallSessionSIP::Get();
    if (!manager)
        return false;
    StopDetection(sessionId, leg, type, true);
    if (!enable)
        return true;
    // Only -1 means no timer. Values such as 0, 200 or -5 are raised to 500 ms, while 800 stays
    // 800.
    if (timeoutMs == -1)
        return manager->DetectDigitDTMF(sessionId, leg, type, true) || Fail();

    // A timer that cannot start does not fail the operation: with no timer
    // record the digits are reported one by one.
    StartDigitTimer(sessionId, leg, type, timeoutMs < kMinTimeoutMs ? kMinTimeoutMs : timeoutMs);
    if (manager->DetectDigitDTMF(sessionId, leg, type, true))
        return true;
    // The error is taken before the undo, whose own call to the manager may set another.
    Fail();
    // Undo: the stop covers the timer of this very type, -1 included.
    StopDetection(sessionId, leg, type, true);
    return false;
}

void CQuorTeleDigitDTMF::OnDetectedDigitDTMF(std::uint32_t sessionId, std::int32_t leg, int digit, int type,
                                             bool enabled)
{
    if (digit < 0 || digit >= kDigitCount)
        return;
    if (!enabled) {
        Relay(sessionId, leg, digit, type);
        return;
    }
    if (!HasDigitTimer(sessionId, leg, type)) {
        const char text[2] = {kDigitChars[digit], 0};
        EvtDetectedDigitDTMF(sessionId, leg, text, type);
        return;
    }
    const CQuorString key = DigitKey(sessionId, leg, type);
    CQuorTeleDigitPending* pending = nullptr;
    if (!m_pending.Lookup(key.GetBuffer(), pending) || !pending) {
        pending = new CQuorTeleDigitPending{sessionId, leg, CQuorString(), type, false};
        m_pending.SetAt(key.GetBuffer(), pending);
    }
    pending->digits += kDigitChars[digit];
    pending->idle = false;
}

void CQuorTeleDigitDTMF::Relay(std::uint32_t sessionId, std::int32_t leg, int digit, int type)
{
    CQuorTeleCallSessionSIP* manager = CQuorTeleCallSessionSIP::Get();
    if (!manager)
        return;
    const std::int32_t other = leg == 0 ? 1 : 0;
    if (type == 2) {
        manager->SendDigitDTMF(sessionId, other, kSendInBand, digit);
        return;
    }
    // Only error 236 leads to a second try in-band; after another failure the digit is not sent
    // again.
    if (!manager->SendDigitDTMF(sessionId, other, kSendRfc2833, digit) &&
        manager->GetLastError() == kErrorNoRfc2833)
        manager->SendDigitDTMF(sessionId, other, kSendInBand, digit);
}

void CQuorTeleDigitDTMF::OnDigitTimeout(std::uint32_t sessionId, std::int32_t leg, std::int32_t type)
{
    const CQuorString key = DigitKey(sessionId, leg, type);
    CQuorTeleDigitPending* pending = nullptr;
    if (!m_pending.Lookup(key.GetBuffer(), pending) || !pending)
        return;
    // A report needs two ticks in a row without a digit between them. With a 500 ms timer, a digit
    // 100 ms after a tick is marked idle at 500 and reported at 1000; another digit at 700 clears
    // the mark and delays the report to 2000.
    if (!pending->idle) {
        pending->idle = true;
        return;
    }
    // The entry leaves the table and is freed before the event, so a handler that stops or
    // restarts detection cannot reach it. The digits are copied first for that reason.
    m_pending.RemoveKey(key.GetBuffer());
    const CQuorString digits = pending->digits;
    delete pending;
    EvtDetectedDigitDTMF(sessionId, leg, digits.GetBuffer(), type);
}

void CQuorTeleDigitDTMF::OnCallLegClosed(std::uint32_t sessionId, std::int32_t leg, std::int32_t, const char*)
{
    // The leg has left its session already; only what runs here is stopped.
    StopDetection(sessionId, leg, -1, false);
}
