#pragma once

#include <algorithm>
#include <mutex>
#include <vector>

// The process-wide registry behind one kind of error sink (inner helper of the
// sink classes, not for use outside them).
//
// Every live sink object is on the list; the most recently constructed one that
// still lives receives the reports. A sink leaves the list only by removing
// itself, so destroying an older component object never takes the reports away
// from a newer one, and destroying the newest hands them back to the one before.
//
// The lock is held across the lookup and the call into the sink, so a sink that
// is being unregistered waits until a report in progress has returned and no
// report can reach it afterwards. The lock is recursive so that a sink callback
// may construct or destroy sink objects on its own thread. A report made from
// inside a sink callback on the same thread is dropped: delivering it would
// call the sink again from within itself, and a sink that reports while
// reporting would recurse without end.
template <class Sink>
class CQuorErrorSinkRegistry {
public:
    static CQuorErrorSinkRegistry& Instance()
    {
        static CQuorErrorSinkRegistry registry;
        return registry;
    }

    void Register(Sink* sink)
    {
        std::lock_guard lock(m_mutex);
        m_sinks.push_back(sink);
    }

    void Unregister(Sink* sink)
    {
        std::lock_guard lock(m_mutex);
        auto it = std::find(m_sinks.rbegin(), m_sinks.rend(), sink);
        if (it != m_sinks.rend())
            m_sinks.erase(std::next(it).base());
    }

    // Calls deliver(activeSink) under the lock; false (deliver not called) when
    // no sink is registered or the calling thread is already inside a report.
    template <class F>
    bool Deliver(F&& deliver)
    {
        if (t_inReport)
            return false;
        std::lock_guard lock(m_mutex);
        if (m_sinks.empty())
            return false;
        ReportScope scope;
        deliver(m_sinks.back());
        return true;
    }

private:
    struct ReportScope {
        ReportScope() { t_inReport = true; }
        ~ReportScope() { t_inReport = false; }
        ReportScope(const ReportScope&) = delete;
        ReportScope& operator=(const ReportScope&) = delete;
    };

    CQuorErrorSinkRegistry() = default;

    std::recursive_mutex m_mutex;
    std::vector<Sink*> m_sinks;
    static thread_local bool t_inReport;
};

template <class Sink>
thread_local bool CQuorErrorSinkRegistry<Sink>::t_inReport = false;
