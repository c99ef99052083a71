#pragma once
#include <memory>
#include <mutex>

// A recursive lock. It is live from construction: a lock that silently did
// nothing until someone remembered Init would let two threads into the same
// list. Init still makes a fresh section, for callers that re-arm it.
class CQuorCriticalSection {
public:
    CQuorCriticalSection() : m_section(std::make_unique<std::recursive_mutex>()) {}
    CQuorCriticalSection(const CQuorCriticalSection&) = delete;
    CQuorCriticalSection& operator=(const CQuorCriticalSection&) = delete;
    ~CQuorCriticalSection() = default;

    // Replaces a section made before; nobody may hold or wait on it then.
    void Init() { m_section = std::make_unique<std::recursive_mutex>(); }
    bool IsInitialized() const { return m_section != nullptr; }
    void Lock() { if (m_section) m_section->lock(); }
    void Unlock() { if (m_section) m_section->unlock(); }

    // BasicLockable, for std::lock_guard and std::unique_lock.
    void lock() { Lock(); }
    void unlock() { Unlock(); }

private:
    std::unique_ptr<std::recursive_mutex> m_section;
};
