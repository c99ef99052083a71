#pragma once
#include <cstddef>
#include <deque>
#include <memory>

#include "net/CQuorSocketSysCommand.h"

// The bytes of a stream socket that its writer has not taken yet, Send
// records in the order they came, with how far the front one went. A TCP
// socket writes them to the kernel, a TLS socket through its session; both
// retry the same bytes when the socket becomes writable, so nothing is lost
// or reordered. On the socket object's worker only.
class CQuorSocketSendQueue {
public:
    // What a writer did with the bytes offered.
    static constexpr long kWouldBlock = 0;       // nothing now; try again on writability
    static constexpr long kBroken = -1;          // the stream cannot take bytes any more

    bool IsEmpty() const { return m_records.empty(); }
    std::size_t GetCount() const { return m_records.size(); }
    void Push(std::unique_ptr<CQuorSocketSysCommand> record) { m_records.push_back(std::move(record)); }
    void Clear()
    {
        m_records.clear();
        m_offset = 0;
    }

    // Offers the front bytes to write(const char*, std::size_t) -> long
    // (bytes taken, kWouldBlock or kBroken) until the queue is empty or the
    // writer must wait. False when the writer broke; the queue is dropped then.
    template <class Writer>
    bool Flush(Writer&& write)
    {
        while (!m_records.empty()) {
            CQuorSocketSysCommand& front = *m_records.front();
            const long n = write(front.data.get() + m_offset, static_cast<std::size_t>(front.length - m_offset));
            if (n == kWouldBlock)
                return true;
            if (n < 0) {
                Clear();
                return false;
            }
            m_offset += static_cast<int>(n);
            if (m_offset < front.length)
                continue;
            m_records.pop_front();
            m_offset = 0;
        }
        return true;
    }

private:
    std::deque<std::unique_ptr<CQuorSocketSysCommand>> m_records;
    int m_offset = 0;                            // of the front record
};
