#pragma once
// What the tests of the telephony objects over the real SIP server share: a
// framework thread standing in for the SIP-layer thread, a log its events
// are written to, and the scenario folders.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "telephony/CQuorTeleServerObjects.h"
#include "tests/runtime/ThreadTestSupport.h"

namespace quor_test {

inline std::string Scenario(const char* folder, const char* name)
{
    return std::string(QUOR_SOURCE_DIR) + "/tests/" + folder + "/scenarios/" + name;
}

inline void PutArg(std::ostringstream& o, const char* v) { o << (v ? v : "(null)"); }
// Ids print signed, so "no id" reads -1.
inline void PutArg(std::ostringstream& o, std::uint32_t v) { o << static_cast<std::int32_t>(v); }
inline void PutArg(std::ostringstream& o, bool v) { o << (v ? "true" : "false"); }
template <class T>
void PutArg(std::ostringstream& o, const T& v)
{
    o << v;
}

// "Name(a,b,...)".
template <class... A>
std::string Line(const char* name, const A&... a)
{
    std::ostringstream o;
    o << name << '(';
    int n = 0;
    ((o << (n++ ? "," : ""), PutArg(o, a)), ...);
    o << ')';
    return o.str();
}

// The events, written on the layer thread and read by the test.
class CallLog {
public:
    void Add(const std::string& event)
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back(event);
    }
    template <class... A>
    void Add(const char* name, const A&... a)
    {
        Add(Line(name, a...));
    }
    // The events that begin with prefix, in order.
    std::vector<std::string> Of(const std::string& prefix) const
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> out;
        for (const std::string& e : m_events)
            if (e.rfind(prefix, 0) == 0)
                out.push_back(e);
        return out;
    }
    std::vector<std::string> Calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    std::size_t Count(const std::string& event) const
    {
        std::lock_guard lock(m_mutex);
        std::size_t n = 0;
        for (const std::string& e : m_events)
            n += e == event;
        return n;
    }
    bool Contains(const std::string& event) const { return Count(event) > 0; }
    // Waits (bounded) until event was logged n times.
    bool WaitFor(const std::string& event, std::size_t n = 1) const
    {
        return WaitUntil([&] { return Count(event) >= n; });
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// Runs jobs on a framework thread as the SIP-layer thread would.
class LayerThread {
public:
    LayerThread()
    {
        m_thread.onCall = [](int id, void* p1, std::intptr_t) {
            if (id == -1)
                (*static_cast<std::function<void()>*>(p1))();
        };
    }
    bool Start() { return m_thread.StartThreadEx("xQuorSIPLayerExThreadUI", 0, true); }
    void Stop() { m_thread.StopThread(); }
    // Runs f there and waits for it.
    bool Run(const std::function<void()>& f)
    {
        return m_thread.PostCall(-1, const_cast<std::function<void()>*>(&f), 0, true, false);
    }

private:
    TestThread m_thread;
};

// The objects as their adapters would be: every event they receive is
// written to one log the test reads from its own thread.
class MainObject : public CQuorTeleMainSIP {
public:
    explicit MainObject(CallLog& log) : m_log(log) {}
    void OnServerMainStatus() override { m_log.Add("OnServerMainStatus"); }
    void OnAttackDetectedScanSIP(const char* method, const char* ip, int port, int type) override
    {
        m_log.Add(Line("OnAttackDetectedScanSIP", method, ip, port, type));
    }
    void OnAttackDetectedFloodSIP(const char* ip, int port, int type) override
    {
        m_log.Add(Line("OnAttackDetectedFloodSIP", ip, port, type));
    }
    void OnAttackDetectedBruteForceSIP(const char* method, int count, const char* ip, int port, int type) override
    {
        m_log.Add(Line("OnAttackDetectedBruteForceSIP", method, count, ip, port, type));
    }
    void OnQuorErrorLog(int code, const char* text) override { m_log.Add(Line("OnQuorErrorLog", code, text)); }

private:
    CallLog& m_log;
};

class LineObject : public CQuorTeleLineSIP {
public:
    explicit LineObject(CallLog& log) : m_log(log) {}
    void OnLineRegisterTrying(const char* name) override { m_log.Add(Line("OnLineRegisterTrying", name)); }
    void OnLineRegisterFailed(const char* name, int code, const char* reason) override
    {
        m_log.Add(Line("OnLineRegisterFailed", name, code, reason));
    }
    void OnLineRegisterSuccess(const char* name) override { m_log.Add(Line("OnLineRegisterSuccess", name)); }
    void OnLineUnRegisterTrying(const char* name) override { m_log.Add(Line("OnLineUnRegisterTrying", name)); }
    void OnLineUnRegisterFailed(const char* name, int code, const char* reason) override
    {
        m_log.Add(Line("OnLineUnRegisterFailed", name, code, reason));
    }
    void OnLineUnRegisterSuccess(const char* name) override { m_log.Add(Line("OnLineUnRegisterSuccess", name)); }

private:
    CallLog& m_log;
};

// Decides each registration as a host would: AuthRegister at once, inside
// the event, and logs the decision's result.
class RegisterObject : public CQuorTeleRegisterSIP {
public:
    explicit RegisterObject(CallLog& log) : m_log(log) {}
    void OnRegisterUser(const char* user, const char* domain, const char*, const char* ip, int, std::uint32_t regId)
        override
    {
        m_log.Add(Line("OnRegisterUser", user, domain, ip));
        const bool ok = AuthRegister(regId);
        m_log.Add(Line("AuthRegister", ok ? "true" : "false", GetLastError()));
    }
    void OnRegisterUserSuccess(const char* user, const char* ip, int, std::uint32_t) override
    {
        m_log.Add(Line("OnRegisterUserSuccess", user, ip));
    }
    void OnRegisterUserFailed(const char* user, const char* ip, int, std::uint32_t, int flag) override
    {
        m_log.Add(Line("OnRegisterUserFailed", user, ip, flag));
    }
    void OnUnRegisterUser(const char* user, int flag) override { m_log.Add(Line("OnUnRegisterUser", user, flag)); }

private:
    CallLog& m_log;
};

class DiagnosticObject : public CQuorTeleDiagnosticLog {
public:
    // Whole texts, apart from the log, so the capture can be compared.
    std::mutex mutex;
    std::vector<std::string> sent, received;
    // Both directions in the order reported, each "sent:" or "received:".
    std::vector<std::string> both;
    void EvtDiagnosticSentSIP(const char* text, const char*, int) override
    {
        std::lock_guard lock(mutex);
        sent.push_back(text);
        both.push_back(std::string("sent:") + text);
    }
    void EvtDiagnosticRecvSIP(const char* text, const char*, int) override
    {
        std::lock_guard lock(mutex);
        received.push_back(text);
        both.push_back(std::string("received:") + text);
    }
};

class TickObject : public CQuorTeleTick {
public:
    explicit TickObject(CallLog& log) : m_log(log) {}
    void OnTimer(std::uint32_t id) override { m_log.Add(Line("OnTimer", id)); }

private:
    CallLog& m_log;
};

class NotifyObject : public CQuorTeleNotifySIP {
public:
    explicit NotifyObject(CallLog& log) : m_log(log) {}
    void OnSendNotifyMsgSuccess(std::uint32_t id) override { m_log.Add(Line("OnSendNotifyMsgSuccess", id)); }
    void OnSendNotifyMsgFailed(std::uint32_t id, int code, const char* reason) override
    {
        m_log.Add(Line("OnSendNotifyMsgFailed", id, code, reason));
    }

private:
    CallLog& m_log;
};

}  // namespace quor_test
