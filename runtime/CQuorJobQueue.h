#pragma once
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

// A locked FIFO of owned records, shared by posting threads and the one
// thread that takes from it. It can be closed: a closed queue refuses new
// records and hands them back, so a poster learns at once that no one will
// ever take them. A new queue is open.
template <class T>
class CQuorJobQueue {
public:
    CQuorJobQueue() = default;
    CQuorJobQueue(const CQuorJobQueue&) = delete;
    CQuorJobQueue& operator=(const CQuorJobQueue&) = delete;
    ~CQuorJobQueue() = default;                  // records still queued are freed, not run

    // nullptr when the queue took the record; the record itself when closed.
    std::unique_ptr<T> PushBack(std::unique_ptr<T> record)
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return record;
        m_list.push_back(std::move(record));
        m_nonEmpty.store(true, std::memory_order_release);
        return nullptr;
    }
    std::unique_ptr<T> PushFront(std::unique_ptr<T> record)
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return record;
        m_list.push_front(std::move(record));
        m_nonEmpty.store(true, std::memory_order_release);
        return nullptr;
    }
    // nullptr when empty; the common empty case takes no lock.
    std::unique_ptr<T> PopFront()
    {
        if (!m_nonEmpty.load(std::memory_order_acquire))
            return nullptr;
        std::lock_guard lock(m_mutex);
        return PopLocked();
    }
    // As PopFront, but an empty queue is closed in the same step, so no record
    // can slip in between the last pop and the close.
    std::unique_ptr<T> PopFrontOrClose()
    {
        std::lock_guard lock(m_mutex);
        std::unique_ptr<T> r = PopLocked();
        if (!r)
            m_closed = true;
        return r;
    }

    // Read without the lock: false while records wait, and until a pop has
    // found the queue empty (see PopLocked).
    bool IsEmptyFlag() const { return !m_nonEmpty.load(std::memory_order_acquire); }

    void Open()
    {
        std::lock_guard lock(m_mutex);
        m_closed = false;
    }
    void Close()
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    bool IsClosed() const
    {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }
    std::size_t GetCount() const
    {
        std::lock_guard lock(m_mutex);
        return m_list.size();
    }

private:
    std::unique_ptr<T> PopLocked()
    {
        if (m_list.empty()) {
            m_nonEmpty.store(false, std::memory_order_release);
            return nullptr;
        }
        // The flag stays up after the last record is taken and drops only at
        // the next pop that finds the list empty. A taker that pops a record
        // to re-post it elsewhere thus keeps posters queueing behind it until
        // it has finished, so the order of records is kept.
        std::unique_ptr<T> r = std::move(m_list.front());
        m_list.pop_front();
        return r;
    }

    mutable std::mutex m_mutex;
    std::deque<std::unique_ptr<T>> m_list;
    std::atomic<bool> m_nonEmpty{false};
    bool m_closed = false;
};
