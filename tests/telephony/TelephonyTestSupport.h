#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/MessageWindow.h"
#include "runtime/CQuorThreadUILib.h"
#include "telephony/CQuorSIPLayerExThreadUI.h"
#include "tests/telephony/RecordingEvents.h"
#include "tests/telephony/RecordingRequests.h"

namespace quor_test {

inline constexpr auto kBound = std::chrono::seconds(20);

// One log that the request stand-in (on the SIP-layer thread), the event
// target (on the window thread) and the tests share.
class CallLog {
public:
    // Notifies under the lock: a test may end, and free this log, as soon as
    // it has seen the call.
    void Add(const std::string& call)
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(call);
        m_changed.notify_all();
    }
    std::vector<std::string> Calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    std::size_t Size() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls.size();
    }
    std::string Last() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls.empty() ? std::string() : m_calls.back();
    }
    bool Contains(const std::string& prefix) const
    {
        std::lock_guard lock(m_mutex);
        for (const std::string& c : m_calls)
            if (c.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
    // Waits (bounded) for a call that begins with prefix.
    bool WaitFor(const std::string& prefix) const
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kBound, [&] {
            for (const std::string& c : m_calls)
                if (c.rfind(prefix, 0) == 0)
                    return true;
            return false;
        });
    }
    void Clear()
    {
        std::lock_guard lock(m_mutex);
        m_calls.clear();
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_calls;
};

// A gate that a request can be held at; opening it lets it go on. The wait
// is bounded, so a caller that wrongly waits for the request shows up as a
// failed check instead of a hang.
class HoldGate {
public:
    void Arm(const std::string& prefix)
    {
        std::lock_guard lock(m_mutex);
        m_prefix = prefix;
        m_open = false;
        m_entered = false;
    }
    // On the SIP-layer thread; false when it had to give up waiting.
    bool PassThrough(const std::string& call)
    {
        std::unique_lock lock(m_mutex);
        if (m_prefix.empty() || call.rfind(m_prefix, 0) != 0)
            return true;
        m_entered = true;
        m_cond.notify_all();
        return m_cond.wait_for(lock, kBound, [&] { return m_open; });
    }
    bool WaitEntered()
    {
        std::unique_lock lock(m_mutex);
        return m_cond.wait_for(lock, kBound, [&] { return m_entered; });
    }
    void Open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_cond.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::string m_prefix;
    bool m_open = false;
    bool m_entered = false;
};

// What the stand-in for the main object answers, and where it records.
struct MainState {
    CallLog log;
    HoldGate gate;
    std::mutex mutex;
    bool boolAnswer = true;
    std::int32_t intAnswer = 7;
    std::string textAnswer = "text";
    bool gaveUp = false;
};

class RecordingMain : public RecordingRequestsBase {
public:
    explicit RecordingMain(MainState& state) : m_state(state) {}

protected:
    void Record(const std::string& call) override
    {
        if (!m_state.gate.PassThrough(call)) {
            std::lock_guard lock(m_state.mutex);
            m_state.gaveUp = true;
        }
        m_state.log.Add(call);
    }
    bool BoolAnswer() override
    {
        std::lock_guard lock(m_state.mutex);
        return m_state.boolAnswer;
    }
    std::int32_t IntAnswer() override
    {
        std::lock_guard lock(m_state.mutex);
        return m_state.intAnswer;
    }
    CQuorString TextAnswer() override
    {
        std::lock_guard lock(m_state.mutex);
        return CQuorString(m_state.textAnswer.c_str());
    }

private:
    MainState& m_state;
};

class RecordingEvents : public RecordingEventsBase {
public:
    explicit RecordingEvents(CallLog& log) : m_log(log) {}

protected:
    void Record(const std::string& call) override { m_log.Add(call); }

private:
    CallLog& m_log;
};

inline CQuorSIPLayerExThreadUI::MainFactory FactoryFor(MainState& state)
{
    return [&state] { return std::make_unique<RecordingMain>(state); };
}

// Pumps the calling thread's window queue until pred holds (bounded).
// Also the wait for a change made on another thread: the bound is only a
// guard against a hang.
inline bool PumpUntil(const std::function<bool()>& pred)
{
    const auto end = std::chrono::steady_clock::now() + kBound;
    for (;;) {
        quor::platform::DispatchPending();
        if (pred())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        quor::platform::RunWindowQueueUntil(pred, std::chrono::milliseconds(1));
    }
}

}  // namespace quor_test
