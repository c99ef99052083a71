/*
 * Drives the asynchronous socket library from a test and lets the test thread observe the outcome.
 * Callbacks of an endpoint turn what the library hands them into Event values and append these to
 * a mutex-guarded log, on which the test thread blocks and from which it takes copies. Work gets
 * onto a framework thread as a synchronous job, so a job may capture the test's locals by
 * reference. Read and write params share a ParamTrack with the test, which keeps the destruction
 * counts readable after endpoint and params are gone.
 */
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/CQuorAsyncLibIOCP.h"
#include "platform/Ipv4Address.h"
#include "platform/Socket.h"
#include "runtime/CQuorSocketErrorHandler.h"
#include "runtime/CQuorThreadUILib.h"

namespace net_test {

// Upper limit for the blocking waits, which return as soon as their condition holds, so a passing
// test does not spend this time.
inline constexpr auto kBound = std::chrono::seconds(30);

inline std::uint32_t Loopback()
{
    std::uint32_t a = 0;
    QuorParseIPv4("127.0.0.1", a);
    return a;
}

// Collects the process's socket error reports while it lives.
class ReportSink : public CQuorSocketErrorHandler {
public:
    // Unregistering happens in the destructor body, while the mutex and both vectors still exist;
    // members are destroyed after it.
    ~ReportSink() override { UnregisterSocketSink(); }
    void OnSocketError(int code, const char* text) override
    {
        // Both vectors grow under one lock, so index i in each describes the same report. Lines()
        // and Codes() lock separately, so a report may arrive between the two calls.
        std::lock_guard lock(m_mutex);
        m_codes.push_back(code);
        m_lines.emplace_back(text);
    }
    std::vector<std::string> Lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    std::vector<int> Codes() const
    {
        std::lock_guard lock(m_mutex);
        return m_codes;
    }
    void Clear()
    {
        std::lock_guard lock(m_mutex);
        m_codes.clear();
        m_lines.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::vector<int> m_codes;
};

// A framework thread that runs the test's jobs synchronously.
class IoThread : public CQuorThreadUILib {
public:
    // Stopping here, not in a base destructor, means virtual calls made during the stop still
    // reach the overrides below.
    ~IoThread() override { StopThread(); }
    bool Start(const char* name = "xNetIoThread") { return StartThread(name); }
    // Runs fn on the thread and returns once it has.
    bool Run(std::function<void()> fn) { return PostCall(1, &fn, 0, true, false); }
    std::thread::id Id() const { return m_id; }

protected:
    // Taken on the new thread itself; until this has run, Id() returns a default id that matches
    // no thread.
    void OnThreadStart() override { m_id = std::this_thread::get_id(); }
    void OnThreadEnd() override {}
    // p1 is the address of Run's own parameter, which stays valid just because Run does not return
    // before the job has finished. An asynchronous post of the same pointer would dangle.
    void OnCall(int, void* p1, std::intptr_t) override { (*static_cast<std::function<void()>*>(p1))(); }

private:
    std::thread::id m_id;
};

// Counts destroyed params and lets a test hook the destruction.
struct ParamTrack {
    // Atomic because a param may be freed on one thread while the test reads the count on another.
    std::atomic<int> readDestroyed{0};
    std::atomic<int> writeDestroyed{0};
    std::function<void()> onReadDestroyed;   // runs on the thread that frees it
};

// The receive buffer is part of the param, so the param must outlive the read that fills it.
struct ReadParam : QuorAsyncIOCP::CQuorAsyncParamLibIOCP {
    explicit ReadParam(std::shared_ptr<ParamTrack> t) : track(std::move(t)) {}
    ~ReadParam() override
    {
        // The hook runs before the count goes up, so a test that sees the new count also sees the
        // hook's effects.
        if (track->onReadDestroyed)
            track->onReadDestroyed();
        track->readDestroyed.fetch_add(1);
    }
    std::shared_ptr<ParamTrack> track;
    unsigned char buffer[4096];
};

// Owns payload and destination, so StartWriteIO can build the request from the param alone, with
// nothing borrowed from SendTo's caller.
struct WriteParam : QuorAsyncIOCP::CQuorAsyncParamLibIOCP {
    WriteParam(std::shared_ptr<ParamTrack> t, std::string d, std::uint32_t a, int p)
        : track(std::move(t)), data(std::move(d)), address(a), port(p) {}
    ~WriteParam() override { track->writeDestroyed.fetch_add(1); }
    std::shared_ptr<ParamTrack> track;
    std::string data;
    std::uint32_t address;
    int port;
};

// record and param serve for comparing addresses; the objects may be gone by the time a test
// looks, so do not dereference them.
struct Event {
    enum Kind { ReadDone, ReadError, WriteError } kind = ReadDone;
    std::thread::id thread;
    int code = 0;
    unsigned sysError = 0;
    std::string text;                            // error text, or the datagram read
    int fromPort = -1;
    const void* record = nullptr;
    const void* param = nullptr;
};

// What an endpoint saw, readable from the test thread.
class EventLog {
public:
    // Notifies after releasing the lock, so a woken waiter need not block again on the mutex.
    void Add(Event e)
    {
        {
            std::lock_guard lock(m_mutex);
            m_events.push_back(std::move(e));
        }
        m_cv.notify_all();
    }
    std::vector<Event> Snapshot() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    std::size_t Count(Event::Kind kind) const
    {
        std::lock_guard lock(m_mutex);
        std::size_t n = 0;
        for (const Event& e : m_events)
            n += e.kind == kind;
        return n;
    }
    // Waits, with a generous bound, until count events of that kind are in.
    bool WaitFor(Event::Kind kind, std::size_t count) const
    {
        // Counts from the start of the log on each wake-up, so count is a total since
        // construction, not a number of new events. More than count also satisfies it, and false
        // means the bound ran out.
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, kBound, [&] {
            std::size_t n = 0;
            for (const Event& e : m_events)
                n += e.kind == kind;
            return n >= count;
        });
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::vector<Event> m_events;
};

// A UDP socket on 127.0.0.1 doing its I/O through one face of the library.
// Every method runs on the endpoint's I/O thread.
template <class Face>
class Endpoint : public Face {
public:
    explicit Endpoint(std::shared_ptr<ParamTrack> t = std::make_shared<ParamTrack>()) : track(std::move(t)) {}
    // The body runs before the fd member is destroyed, so the socket is detached while its
    // descriptor is still held.
    ~Endpoint() override { this->DetachIOCP(fd.Get()); }

    bool Open()
    {
        // Port 0 lets the system pick a free port; reading the local address back puts the chosen
        // one in port.
        int error = 0;
        fd = quor::platform::OpenSocketUDP(Loopback(), 0, error);
        std::uint32_t a = 0;
        return fd.IsValid() && quor::platform::GetSocketLocalAddr(fd.Get(), a, port, error);
    }
    // Short-circuiting keeps the order: socket, then attach, then first read, stopping at the
    // first failure.
    bool OpenAndRead() { return Open() && this->AttachIOCP(fd.Get()) && this->StartRead(new ReadParam(track)); }
    bool SendTo(int toPort, std::string data)
    {
        // Once StartWrite has accepted the param, it is no longer freed here; after a refusal it
        // still belongs to this method, which deletes it and so counts it in writeDestroyed.
        auto* p = new WriteParam(track, std::move(data), Loopback(), toPort);
        if (this->StartWrite(p))
            return true;
        delete p;
        return false;
    }
    void Close()
    {
        // Detach first: after Reset, fd.Get() no longer names the socket that was attached.
        this->DetachIOCP(fd.Get());
        fd.Reset();
    }

    std::shared_ptr<ParamTrack> track;
    quor::platform::CUniqueFd fd;
    int port = -1;
    EventLog log;
    // Runs after each read is logged; may detach or destroy the endpoint.
    std::function<void(const Event&)> onRead;
    // StartReadIO calls after which it refuses to start (-1: never).
    int startsBeforeFailure = -1;
    unsigned injectedError = 5;                  // EIO

protected:
    using CAsyncDataIOCP = QuorAsyncIOCP::CAsyncDataIOCP;
    using CQuorAsyncParamLibIOCP = QuorAsyncIOCP::CQuorAsyncParamLibIOCP;

    void OnReadDone(CAsyncDataIOCP* data, unsigned bytes, CQuorAsyncParamLibIOCP* param) override
    {
        Event e;
        e.kind = Event::ReadDone;
        e.thread = std::this_thread::get_id();
        // The cast relies on reads being started with a ReadParam, as OpenAndRead does.
        auto* p = static_cast<ReadParam*>(param);
        e.text.assign(reinterpret_cast<const char*>(p->buffer), bytes);
        std::uint32_t a = 0;
        quor::platform::DecodeSockAddrIPv4(data->address, data->addressLength, a, e.fromPort);
        e.record = data;
        e.param = param;
        // Logged before the hook, because the log may no longer exist afterwards. The hook gets
        // the local e, which outlives the endpoint.
        log.Add(e);
        // A copy: the hook may destroy this object, and with it the member.
        if (auto hook = onRead)
            hook(e);
    }
    void StartReadIO(CAsyncDataIOCP* data, CQuorAsyncParamLibIOCP* param, bool& started, unsigned& sysError) override
    {
        // With 2, two calls go through (2 to 1 to 0) and the third and later ones are refused,
        // leaving started as the caller passed it. The default of -1 passes both tests and never
        // counts down.
        if (startsBeforeFailure == 0) {
            sysError = injectedError;
            return;
        }
        if (startsBeforeFailure > 0)
            --startsBeforeFailure;
        auto* p = static_cast<ReadParam*>(param);
        data->buffer = p->buffer;
        data->length = sizeof p->buffer;
        started = this->IssueReadIO(data, sysError);
    }
    void StartWriteIO(CAsyncDataIOCP* data, CQuorAsyncParamLibIOCP* param, bool& started, unsigned& sysError) override
    {
        auto* p = static_cast<WriteParam*>(param);
        // Points into the param's string, which must stay unchanged until the write is over.
        data->buffer = reinterpret_cast<unsigned char*>(p->data.data());
        data->length = static_cast<std::uint32_t>(p->data.size());
        quor::platform::EncodeSockAddrIPv4(p->address, p->port, data->address, sizeof data->address,
                                           data->addressLength);
        started = this->IssueWriteIO(data, sysError);
    }
    // Touches the log after the hook, so an onError hook must leave the endpoint alive, unlike an
    // onRead hook.
    void LogError(Event::Kind kind, CAsyncDataIOCP* data, int code, unsigned sysError, const char* text,
                  CQuorAsyncParamLibIOCP* param)
    {
        Event e;
        e.kind = kind;
        e.thread = std::this_thread::get_id();
        e.code = code;
        e.sysError = sysError;
        e.text = text ? text : "";
        e.record = data;
        e.param = param;
        // The hook runs first, so a test that saw the event sees its effects.
        if (auto hook = onError)
            hook(e);
        log.Add(e);
    }

public:
    std::function<void(const Event&)> onError;
};

// Error callbacks of this face carry no text, so its events have an empty text; the other face
// passes its text on.
class SipEndpoint : public Endpoint<QuorAsyncSIP::CQuorAsyncLibIOCP> {
public:
    using Endpoint::Endpoint;

protected:
    void OnReadError(CAsyncDataIOCP* data, int code, unsigned sysError, CQuorAsyncParamLibIOCP* param) override
    {
        LogError(Event::ReadError, data, code, sysError, nullptr, param);
    }
    void OnWriteError(CAsyncDataIOCP* data, int code, unsigned sysError, CQuorAsyncParamLibIOCP* param) override
    {
        LogError(Event::WriteError, data, code, sysError, nullptr, param);
    }
};

class WebEndpoint : public Endpoint<QuorAsyncWebRTC::CQuorAsyncLibIOCP> {
public:
    using Endpoint::Endpoint;

protected:
    void OnReadError(CAsyncDataIOCP* data, int code, unsigned sysError, const char* text,
                     CQuorAsyncParamLibIOCP* param) override
    {
        LogError(Event::ReadError, data, code, sysError, text, param);
    }
    void OnWriteError(CAsyncDataIOCP* data, int code, unsigned sysError, const char* text,
                      CQuorAsyncParamLibIOCP* param) override
    {
        LogError(Event::WriteError, data, code, sysError, text, param);
    }
};

}  // namespace net_test
