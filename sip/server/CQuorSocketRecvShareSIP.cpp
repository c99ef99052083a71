/*
 * Shares a fixed number of slots among sources, so that waiting jobs are served in turn. A caller
 * tries TakeSlot, queues the job if refused, and fetches waiting jobs with Next. Each slot gained
 * from TakeSlot or Next needs one Release, which may put its source back in the turns.
 */
#include "sip/server/CQuorSocketRecvShareSIP.h"

bool CQuorSocketRecvShareSIP::TakeSlot(std::uint64_t source)
{
    // A newcomer may not overtake sources that already wait for their turn.
    if (m_inFlight >= kSlots || !m_turns.empty())
        return false;
    auto it = m_sources.find(source);
    if (it == m_sources.end()) {
        it = m_sources.emplace(source, Source{}).first;
    } else if (!it->second.waiting.empty()) {
        return false;
    }
    ++it->second.inFlight;
    ++m_inFlight;
    return true;
}

bool CQuorSocketRecvShareSIP::IsSourceFull(std::uint64_t source) const
{
    const auto it = m_sources.find(source);
    return it != m_sources.end() && static_cast<int>(it->second.waiting.size()) >= kSourceWaiting;
}

bool CQuorSocketRecvShareSIP::Queue(std::uint64_t source, std::unique_ptr<Job>& job)
{
    Source& s = m_sources[source];
    // On refusal the job has not been moved, so the caller still owns it.
    if (static_cast<int>(s.waiting.size()) >= kSourceWaiting)
        return false;
    s.waiting.push_back(std::move(job));
    ++m_waiting;
    Offer(source, s);
    return true;
}

void CQuorSocketRecvShareSIP::Offer(std::uint64_t source, Source& s)
{
    // inTurn keeps a source in m_turns at most once, however many jobs it has waiting.
    if (!s.inTurn && !s.waiting.empty() && s.inFlight < SlotsOf(s)) {
        s.inTurn = true;
        m_turns.push_back(source);
    }
}

std::unique_ptr<CQuorSocketRecvShareSIP::Job> CQuorSocketRecvShareSIP::Next()
{
    if (m_inFlight >= kSlots || m_turns.empty())
        return nullptr;
    const std::uint64_t source = m_turns.front();
    m_turns.pop_front();
    Source& s = m_sources[source];
    s.inTurn = false;
    // front() is valid because a source in m_turns has at least one job waiting.
    std::unique_ptr<Job> job = std::move(s.waiting.front());
    s.waiting.pop_front();
    --m_waiting;
    ++s.inFlight;
    ++m_inFlight;
    // A source with more waiting goes to the back of the turns while it has
    // a slot of its own left; else its next release puts it back.
    Offer(source, s);
    return job;
}

void CQuorSocketRecvShareSIP::Release(std::uint64_t source)
{
    if (m_inFlight > 0)
        --m_inFlight;
    const auto it = m_sources.find(source);
    if (it == m_sources.end())
        return;
    Source& s = it->second;
    if (s.inFlight > 0)
        --s.inFlight;
    // A source with waiting jobs is never erased, so m_turns cannot name a missing one.
    if (s.inFlight == 0 && s.waiting.empty())
        m_sources.erase(it);
    else
        Offer(source, s);
}

void CQuorSocketRecvShareSIP::Clear()
{
    m_sources.clear();
    m_turns.clear();
    m_inFlight = 0;
    m_waiting = 0;
}
