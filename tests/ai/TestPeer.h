/*
 * A scripted subclass of the pool's WebRTC peer takes its behaviour from a script object and
 * reports back into it. A test sets up the script and passes Factory's result to a pool; each hook
 * then logs a line through Note and returns what the script's flags tell it. StartCreateCall feeds
 * the sent notice and the answer straight back into the base class, so call setup can advance with
 * no service behind it. Peers and factory hold the script by reference, so it must outlive them.
 */
#pragma once
// A peer without a WebRTC transport for the engine, pool and media-thread
// tests: it binds no socket, answers its own create-call request and records
// on which thread each of its hooks ran.
#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ai/CPeerPool.h"
#include "ai/CPeerPoolRTC.h"
#include "runtime/CQuorThreadUILib.h"

namespace aitest {

// What the peers of one test do and what they saw; shared by all of them.
struct PeerScript {
    // Guards log and refusedPorts. The plain flags and the two callbacks are read without it, so
    // set them before peers run on another thread.
    std::mutex mutex;
    std::set<int> refusedPorts;          // BindMediaPort fails on these
    bool answerAtOnce = true;            // StartCreateCall delivers an answer
    bool createOk = true;
    bool acceptOk = true;
    bool sessionAtOnce = false;          // an applied answer reports "session.created"
    bool sendOk = true;

    std::vector<std::string> log;        // "<hook> <session> <thread>[ <detail>]"
    std::atomic<int> made{0};
    std::atomic<int> destroyed{0};
    // Gets the id and the pool rather than the peer, which is already being destroyed when this
    // runs.
    std::function<void(std::uint64_t id, QuorServerOpenAI::CPeerPool& pool)> onDestroy;
    // Runs inside SendInput before sendOk is read, so the callback can still change that call's
    // result.
    std::function<void(QuorServerOpenAI::CPeerPoolRTC& peer)> onSendInput;

    void Add(const std::string& line)
    {
        std::lock_guard lock(mutex);
        log.push_back(line);
    }
    // Returns a copy made under the lock, so a test can walk it while peers keep adding lines.
    std::vector<std::string> Log()
    {
        std::lock_guard lock(mutex);
        return log;
    }
    // Compares whole lines, thread name and detail included; a prefix does not match.
    bool Has(const std::string& line)
    {
        std::lock_guard lock(mutex);
        for (auto& l : log)
            if (l == line)
                return true;
        return false;
    }
};

class TestPeer : public QuorServerOpenAI::CPeerPoolRTC {
public:
    TestPeer(std::uint64_t id, QuorServerOpenAI::CPeerPool& pool, PeerScript& script)
        : CPeerPoolRTC(id, pool), m_script(script)
    {
        ++m_script.made;
    }
    ~TestPeer() override
    {
        // Closing here, while the object is still a TestPeer, lets virtual calls made by Close
        // reach the overrides below. From the base destructor they would not.
        Close();
        if (m_script.onDestroy)
            m_script.onDestroy(GetSessionId(), GetPool());
        // Counted after onDestroy has returned, so a test that sees the count rise knows the
        // callback is over.
        ++m_script.destroyed;
    }

    static QuorServerOpenAI::CPeerPool::PeerFactory Factory(PeerScript& script)
    {
        return [&script](std::uint64_t id, QuorServerOpenAI::CPeerPool& pool) {
            return new TestPeer(id, pool, script);
        };
    }

    bool SendInput(const char16_t* text) override
    {
        Note("input", CQuorString(text).GetBuffer());
        if (m_script.onSendInput)
            m_script.onSendInput(*this);
        return m_script.sendOk;
    }
    bool SendFunctionOutput(const char* callId, const char16_t* output) override
    {
        Note("output", std::string(callId) + ":" + CQuorString(output).GetBuffer());
        return m_script.sendOk;
    }
    bool SendSessionUpdate(const char16_t* prompt, const char* model, const char* noise,
                           const QuorServerOpenAI::CTurnDetectionOpenAI& td, double speed,
                           QuorServerOpenAI::CQuorFuncTools*) override
    {
        // std::to_string prints a double with six decimals, so a speed of 1.0 is logged as
        // "1.000000".
        Note("update", std::string(CQuorString(prompt).GetBuffer()) + "|" + model + "|" + noise + "|"
                           + std::to_string(td.kind) + "|" + std::to_string(speed));
        return m_script.sendOk;
    }
    bool AcceptAnswer(const char* answer) override
    {
        Note("accept", std::string(answer) + " pipe=" + GetActivePipeName().GetBuffer());
        // The session is reported from within this call, so the caller sees it created before it
        // gets the result.
        if (m_script.acceptOk && m_script.sessionAtOnce)
            OnSessionCreated();
        return m_script.acceptOk;
    }
    void ClosePipe() override { Note("close-pipe"); }
    bool CreatePipe() override
    {
        Note("create-pipe");
        return true;
    }
    int GetSetupStep() override
    {
        const int step = CPeerPoolRTC::GetSetupStep();
        Note("setup-step", std::to_string(step));
        return step;
    }

protected:
    bool BindMediaPort(const char* mediaIp, const char* announced, int port) override
    {
        bool refused;
        {
            // The lock ends with this block because Note takes the same non-recursive mutex
            // through Add; holding it there would deadlock.
            std::lock_guard lock(m_script.mutex);
            refused = m_script.refusedPorts.count(port) != 0;
        }
        Note("bind", std::string(mediaIp) + "|" + announced + "|" + std::to_string(port) + (refused ? " refused" : ""));
        return !refused;
    }
    bool StartCreateCall(const char16_t*, const char* model, const char* voice, double) override
    {
        Note("create", std::string(model) + "|" + voice + "|" + GetServiceKey().GetBuffer());
        // A refused create returns before OnCreateCallSent, so the base class hears of neither a
        // sent request nor an answer.
        if (!m_script.createOk)
            return false;
        OnCreateCallSent();
        if (m_script.answerAtOnce)
            OnAnswerSDP("answer-sdp");
        return true;
    }

private:
    void Note(const char* hook, const std::string& detail = "")
    {
        // For session 5 on a thread named T, Note("close-pipe") gives "close-pipe 5 T"; a detail
        // follows after one more space.
        m_script.Add(std::string(hook) + " " + std::to_string(GetSessionId()) + " "
                     + CQuorThreadUILib::GetCurrentThreadName().GetBuffer() + (detail.empty() ? "" : " " + detail));
    }

    PeerScript& m_script;
};

}  // namespace aitest
