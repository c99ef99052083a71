#pragma once
// A framework thread that plays the AI thread for the REST tests, and an
// owner of a session front that records what it hears.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/CSessionMainHtml.h"
#include "runtime/CQuorThreadUILib.h"
#include "tests/ai/AiTestSupport.h"

namespace aitest {

class AiThread : public CQuorThreadUILib {
public:
    ~AiThread() override { StopThread(); }
    // Runs fn on the thread and waits for it.
    void Run(std::function<void()> fn) { ASSERT_TRUE(PostCall(1, &fn, 0, true, false)); }

protected:
    void OnThreadStart() override {}
    void OnThreadEnd() override {}
    void OnCall(int, void* p1, std::intptr_t) override { (*static_cast<std::function<void()>*>(p1))(); }
};

// Lines "sent", "answer <sdp>" and "failed <text>", in the order heard.
class SessionOwner : public QuorOpenHtml::CQuorSessionLibHtml {
public:
    void OnCreateCallSent() override { Add("sent"); }
    void OnAnswerSDP(const char* answer) override { Add(std::string("answer ") + answer); }
    void OnCreateCallFailed(const char16_t* text) override { Add("failed " + Utf8(text)); }

    std::vector<std::string> Lines()
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    void Clear()
    {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }
    // Waits until a line starts with prefix; false when none comes in time.
    bool WaitFor(const std::string& prefix, std::chrono::seconds bound = std::chrono::seconds(30))
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, bound, [&] {
            for (const std::string& l : m_lines)
                if (l.rfind(prefix, 0) == 0)
                    return true;
            return false;
        });
    }

private:
    void Add(const std::string& line)
    {
        {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(line);
        }
        m_cv.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_lines;
};

}  // namespace aitest
