#pragma once
#include <atomic>
#include <cstdint>

// The reference count of every shared record of the tree (address records,
// message field sets). Holders live on different threads (receive, server,
// build), so the count is atomic; the release is acq_rel so that every write
// a holder made before letting go happens before the destruction by whichever
// holder lets go last.
class CQuorRefCount {
public:
    explicit CQuorRefCount(std::int32_t initial = 0) noexcept : m_count(initial) {}
    CQuorRefCount(const CQuorRefCount&) = delete;
    CQuorRefCount& operator=(const CQuorRefCount&) = delete;

    void AddRef() noexcept { m_count.fetch_add(1, std::memory_order_relaxed); }
    // True when the caller let go of the last reference (or of an object that
    // nobody had taken a reference to yet): the caller deletes the object.
    [[nodiscard]] bool Release() noexcept { return m_count.fetch_sub(1, std::memory_order_acq_rel) <= 1; }
    std::int32_t Get() const noexcept { return m_count.load(std::memory_order_acquire); }

private:
    std::atomic<std::int32_t> m_count;
};
