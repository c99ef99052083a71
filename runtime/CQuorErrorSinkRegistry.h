#pragma once

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <list>
#include <mutex>

// The process-wide registry behind one kind of error sink (inner helper of the
// sink classes, not for use outside them).
//
// Every live sink object is on the list; the most recently constructed one that
// still lives receives the reports. A sink leaves the list only by removing
// itself, so destroying an older component object never takes the reports away
// from a newer one, and destroying the newest hands them back to the one before.
//
// The sink is called without the registry's lock: a sink may report, register
// or unregister from any thread (its own callback included) without waiting on
// a report in progress elsewhere. Each entry counts the calls running into it,
// and Unregister waits until those on other threads have returned, so no
// report reaches a sink after its Unregister (a sink unregistering from inside
// its own callback does not wait for itself). A report made from inside a sink
// callback on the same thread is dropped: delivering it would call the sink
// again from within itself, and a sink that reports while reporting would
// recurse without end.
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
        m_sinks.push_back(Entry{sink, 0});
    }

    void Unregister(Sink* sink)
    {
        std::unique_lock lock(m_mutex);
        auto it = std::find_if(m_sinks.rbegin(), m_sinks.rend(), [&](const Entry& e) { return e.sink == sink; });
        if (it == m_sinks.rend())
            return;
        auto entry = std::next(it).base();
        const int own = t_current == sink ? 1 : 0;
        m_callEnded.wait(lock, [&] { return entry->calls <= own; });
        m_sinks.erase(entry);
    }

    // Calls deliver(activeSink) without the lock; false (deliver not called)
    // when no sink is registered or the calling thread is already inside a
    // report.
    template <class F>
    bool Deliver(F&& deliver)
    {
        if (t_current)
            return false;
        typename std::list<Entry>::iterator entry;
        {
            std::lock_guard lock(m_mutex);
            if (m_sinks.empty())
                return false;
            entry = std::prev(m_sinks.end());
            ++entry->calls;                     // keeps the entry (and its sink) on the list
        }
        // The count drops on every way out, also when the sink throws.
        struct CallScope {
            CQuorErrorSinkRegistry& registry;
            typename std::list<Entry>::iterator entry;
            CallScope(CQuorErrorSinkRegistry& r, typename std::list<Entry>::iterator e) : registry(r), entry(e)
            {
                t_current = entry->sink;
            }
            ~CallScope()
            {
                t_current = nullptr;
                {
                    std::lock_guard lock(registry.m_mutex);
                    --entry->calls;
                }
                registry.m_callEnded.notify_all();
            }
            CallScope(const CallScope&) = delete;
            CallScope& operator=(const CallScope&) = delete;
        } scope(*this, entry);
        deliver(entry->sink);
        return true;
    }

private:
    struct Entry {
        Sink* sink;
        int calls;                              // Deliver calls running into it, under m_mutex
    };

    CQuorErrorSinkRegistry() = default;

    std::mutex m_mutex;
    std::condition_variable m_callEnded;
    std::list<Entry> m_sinks;                   // a list: entries stay put while calls run
    static thread_local Sink* t_current;        // the sink this thread is inside, or null
};

template <class Sink>
thread_local Sink* CQuorErrorSinkRegistry<Sink>::t_current = nullptr;
