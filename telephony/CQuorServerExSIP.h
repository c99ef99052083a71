#pragma once
#include <cstdint>

#include "telephony/CQuorCallInfoTableSIP.h"
#include "telephony/CQuorLineTableSIP.h"
#include "telephony/CQuorTeleServerRoot.h"
#include "telephony/QuorServerExOperationsSIP.h"

// What the telephony layer sees of its thread's engine: the operations of
// the engine table, the eight server slots the engine's events go to, the
// call information and line tables, and the last error. The SIP server
// library's engine (CQuorServerExLibSIP) is the one implementation of the
// product; tests put a recording stand-in in its place. SIP-layer thread
// only; nothing here is locked.
class CQuorServerExSIP {
public:
    CQuorServerExSIP() = default;
    virtual ~CQuorServerExSIP() = default;
    CQuorServerExSIP(const CQuorServerExSIP&) = delete;
    CQuorServerExSIP& operator=(const CQuorServerExSIP&) = delete;

#define QUOR_TELE_DECLARE_PURE(name, result, params, args) virtual result name params = 0;
    QUOR_TELE_ENGINE_OPERATIONS(QUOR_TELE_DECLARE_PURE)
#undef QUOR_TELE_DECLARE_PURE

    std::int32_t GetLastError() const { return m_lastError; }
    void SetLastError(std::int32_t code) { m_lastError = code; }

    // --- server slots; null where no object is registered
    CQuorTeleServerRoot* GetServerObject(std::int32_t slot) const
    {
        return slot >= 0 && slot < kTeleServerSlotCount ? m_slots[slot] : nullptr;
    }
    bool SetServerObject(std::int32_t slot, CQuorTeleServerRoot* object)
    {
        if (slot < 0 || slot >= kTeleServerSlotCount)
            return false;
        m_slots[slot] = object;
        return true;
    }
    // Clears the first slot that holds object; false when none does.
    bool ClearServerObject(const CQuorTeleServerRoot* object)
    {
        for (CQuorTeleServerRoot*& s : m_slots)
            if (s == object) {
                s = nullptr;
                return true;
            }
        return false;
    }
    std::int32_t CountServerObjects() const
    {
        std::int32_t n = 0;
        for (const CQuorTeleServerRoot* s : m_slots)
            n += s != nullptr;
        return n;
    }

    CQuorCallInfoTableSIP& CallInfo() { return m_calls; }
    const CQuorCallInfoTableSIP& CallInfo() const { return m_calls; }
    CQuorLineTableSIP& Lines() { return m_lines; }
    const CQuorLineTableSIP& Lines() const { return m_lines; }

protected:
    // The object in the slot; events go there unchecked, as all eight are
    // registered before the server starts. An empty slot is skipped rather
    // than followed, so a half-built layer loses events instead of crashing.
    template <class F>
    void Raise(std::int32_t slot, F&& event)
    {
        if (CQuorTeleServerRoot* target = GetServerObject(slot))
            event(*target);
    }

    std::int32_t m_lastError = 0;

private:
    CQuorTeleServerRoot* m_slots[kTeleServerSlotCount] = {};
    CQuorCallInfoTableSIP m_calls;
    CQuorLineTableSIP m_lines;
};
