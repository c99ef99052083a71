#include "sip/server/CQuorSocketRecvShareSIP.h"

bool CQuorSocketRecvShareSIP::TakeSlot()
{
    if (m_inFlight >= kSlots || m_waiting > 0)
        return false;
    ++m_inFlight;
    return true;
}

bool CQuorSocketRecvShareSIP::Queue(std::uint64_t source, std::unique_ptr<Job>& job)
{
    std::deque<std::unique_ptr<Job>>& queue = m_queues[source];
    if (static_cast<int>(queue.size()) >= kSourceWaiting)
        return false;
    if (queue.empty())
        m_turns.push_back(source);
    queue.push_back(std::move(job));
    ++m_waiting;
    return true;
}

std::unique_ptr<CQuorSocketRecvShareSIP::Job> CQuorSocketRecvShareSIP::Next()
{
    if (m_inFlight >= kSlots || m_turns.empty())
        return nullptr;
    const std::uint64_t source = m_turns.front();
    m_turns.pop_front();
    auto it = m_queues.find(source);
    std::unique_ptr<Job> job = std::move(it->second.front());
    it->second.pop_front();
    // A source with more waiting goes to the back of the turns; an idle one
    // is forgotten, so the table holds only the sources that wait.
    if (it->second.empty())
        m_queues.erase(it);
    else
        m_turns.push_back(source);
    --m_waiting;
    ++m_inFlight;
    return job;
}

void CQuorSocketRecvShareSIP::Release(int count)
{
    m_inFlight = count >= m_inFlight ? 0 : m_inFlight - count;
}

void CQuorSocketRecvShareSIP::Clear()
{
    m_queues.clear();
    m_turns.clear();
    m_inFlight = 0;
    m_waiting = 0;
}
