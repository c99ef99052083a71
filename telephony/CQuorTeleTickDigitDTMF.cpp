/*
 * Keeps one record per running inter-digit timer in two tables that share the same pointer: by
 * timer id for the tick, by key for stop and query. A start replaces the key's earlier timer and
 * enters the new record only once its window timer runs. A tick looks up the id and hands session,
 * leg and type to OnDigitTimeout.
 */
#include "telephony/CQuorTeleTickDigitDTMF.h"

#include <atomic>

namespace {

// Every component object of the process draws from it, each on its own
// SIP-layer thread.
std::atomic<std::uint32_t> g_digitTimerCounter{0};

}  // namespace

CQuorTeleTickDigitDTMF::CQuorTeleTickDigitDTMF() : m_byId(kBuckets), m_byKey(kBuckets) {}

CQuorTeleTickDigitDTMF::~CQuorTeleTickDigitDTMF()
{
    StopAllTimers();
    // Both tables point to the same records, so this one is only emptied and the records are freed
    // once, through the id table.
    m_byKey.RemoveAll();
    m_byId.DeleteAll();
}

CQuorString CQuorTeleTickDigitDTMF::DigitKey(std::uint32_t sessionId, std::int32_t leg, std::int32_t type)
{
    CQuorString key;
    key.Format("%d-%d-%d", static_cast<int>(sessionId), static_cast<int>(leg), static_cast<int>(type));
    return key;
}

std::uint32_t CQuorTeleTickDigitDTMF::NextTimerId()
{
    std::uint32_t current = g_digitTimerCounter.load(std::memory_order_relaxed);
    std::uint32_t next = 0;
    // After 0xFFFFFFFE or 0xFFFFFFFF the next id is 1. A failed exchange reloads current, so next
    // is worked out anew from the value another thread has just stored.
    do {
        next = current + 1;
        if (current == 0xFFFFFFFFu || next == 0xFFFFFFFFu)
            next = 1;
    } while (!g_digitTimerCounter.compare_exchange_weak(current, next, std::memory_order_relaxed));
    return next;
}

bool CQuorTeleTickDigitDTMF::StartDigitTimer(std::uint32_t sessionId, std::int32_t leg, std::int32_t type,
                                             std::int32_t interval)
{
    StopDigitTimer(sessionId, leg, type);
    auto* timer = new CQuorTeleDigitTimer{sessionId, leg, type, NextTimerId(), DigitKey(sessionId, leg, type)};
    if (!StartWindowTimer(timer->timerId, interval)) {
        delete timer;
        return false;
    }
    m_byId.SetAt(timer->timerId, timer);
    m_byKey.SetAt(timer->key.GetBuffer(), timer);
    return true;
}

void CQuorTeleTickDigitDTMF::StopDigitTimer(std::uint32_t sessionId, std::int32_t leg, std::int32_t type)
{
    const CQuorString key = DigitKey(sessionId, leg, type);
    CQuorTeleDigitTimer* timer = nullptr;
    if (!m_byKey.Detach(key.GetBuffer(), timer) || !timer)
        return;
    KillWindowTimer(timer->timerId);
    m_byId.RemoveKey(timer->timerId);
    delete timer;
}

bool CQuorTeleTickDigitDTMF::HasDigitTimer(std::uint32_t sessionId, std::int32_t leg, std::int32_t type) const
{
    return m_byKey.Contains(DigitKey(sessionId, leg, type).GetBuffer());
}

void CQuorTeleTickDigitDTMF::OnTimerTick(unsigned int id)
{
    CQuorTeleDigitTimer* timer = nullptr;
    if (!m_byId.Lookup(id, timer) || !timer)
        return;
    // The owner may stop this very timer inside; the values are copied first.
    const std::uint32_t sessionId = timer->sessionId;
    const std::int32_t leg = timer->leg;
    const std::int32_t type = timer->type;
    // A tick leaves the record in both tables, so HasDigitTimer stays true until StopDigitTimer or
    // a new start for the key.
    OnDigitTimeout(sessionId, leg, type);
}
