// What the call media tests share: framework threads that run the test's
// jobs, a plain UDP socket standing for the far end, the AI half's pipe end
// that echoes every packet, and the engine's event poster with a recorder.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>

#include <cstdlib>
#include <filesystem>

#include "media/CCallPoolRTP.h"
#include "media/CMediaOperation.h"
#include "media/CMediaRunnableUI.h"
#include "media/CMediaThread.h"
#include "net/CQuorServerPipeLib.h"
#include "net/CQuorSocketLibUDP.h"
#include "platform/Ipv4Address.h"
#include "runtime/CQuorThreadUILib.h"

namespace calltest {

constexpr auto kBound = std::chrono::seconds(30);

inline std::uint32_t Loopback()
{
    std::uint32_t a = 0;
    QuorParseIPv4("127.0.0.1", a);
    return a;
}

// The inode of this process's datagram socket on port, found through its
// own descriptors rather than the system's socket table, which other
// processes change while it is read; 0 for none. It tells a socket from
// one bound on the same port later.
inline unsigned long OwnDatagramSocketInode(int port)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        int type = 0;
        socklen_t typeLength = sizeof type;
        sockaddr_in address{};
        socklen_t addressLength = sizeof address;
        struct stat status{};
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_DGRAM ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &addressLength) != 0 ||
            address.sin_family != AF_INET || ntohs(address.sin_port) != port || ::fstat(fd, &status) != 0)
            continue;
        return static_cast<unsigned long>(status.st_ino);
    }
    return 0;
}

class IoThread : public CQuorThreadUILib {
public:
    ~IoThread() override { StopThread(); }
    bool Start(const char* name) { return StartThread(name); }
    bool Run(std::function<void()> fn) { return PostCall(1, &fn, 0, true, false); }

protected:
    void OnThreadStart() override {}
    void OnThreadEnd() override {}
    void OnCall(int, void* p1, std::intptr_t) override { (*static_cast<std::function<void()>*>(p1))(); }
};

// A media thread that also runs the test's jobs, so the test reads a bound
// call's state where the call lives.
class TestMediaThread : public CMediaThread {
public:
    ~TestMediaThread() override { StopThread(); }
    bool Start()
    {
        if (!StartThreadEx(kThreadName, 0, true))
            return false;
        SetPriorityHighest();
        return true;
    }
    bool RunOn(std::function<void()> fn) { return PostCall(kRunJob, &fn, 0, true, true); }

protected:
    void OnCall(int id, void* p1, std::intptr_t p2) override
    {
        if (id == kRunJob)
            (*static_cast<std::function<void()>*>(p1))();
        else
            CMediaThread::OnCall(id, p1, p2);
    }

private:
    static constexpr int kRunJob = 1;
};

// Datagrams or messages as they arrived, in order.
class Log {
public:
    void Add(std::string s)
    {
        {
            std::lock_guard lock(m_mutex);
            m_items.push_back(std::move(s));
        }
        m_cv.notify_all();
    }
    // Waits until done(items) holds. It is checked under the lock that Add
    // takes, first before any wait: an item that arrived while the caller
    // was looking elsewhere still counts, and no wakeup can be missed.
    template <class Done>
    bool WaitUntil(Done done, std::chrono::steady_clock::duration bound = kBound) const
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, bound, [&] { return done(static_cast<const std::vector<std::string>&>(m_items)); });
    }
    bool WaitForCount(std::size_t n, std::chrono::steady_clock::duration bound = kBound) const
    {
        return WaitUntil([n](const std::vector<std::string>& items) { return items.size() >= n; }, bound);
    }
    std::vector<std::string> Snapshot() const
    {
        std::lock_guard lock(m_mutex);
        return m_items;
    }
    void Clear()
    {
        std::lock_guard lock(m_mutex);
        m_items.clear();
    }
    std::size_t Count() const
    {
        std::lock_guard lock(m_mutex);
        return m_items.size();
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::vector<std::string> m_items;
};

// The far end of a call: what the call sends arrives here.
class WireSocket : public CQuorSocketLibUDP {
public:
    Log wire;

protected:
    void OnRecvData(const char* data, int len, const char*, int, int) override
    {
        wire.Add(std::string(data, std::size_t(len)));
    }
};

// The AI half's end of the call's pipe: every message goes straight back.
class EchoPipe : public QuorPipeWebRTC::CQuorServerPipeLib {
public:
    Log messages;

protected:
    void OnPipeData(const char* data, int len) override
    {
        messages.Add(std::string(data, std::size_t(len)));
        WritePipe(data, len);
    }
};

struct Event {
    int code;
    void* p1;
    std::intptr_t p2;
    CCallPoolRTP* call;
    int number;
};

class EventLog : public CMediaEventTarget {
public:
    void OnMediaEvent(int code, void* p1, std::intptr_t p2, CMediaRunnableDataUI* record) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_events.push_back({code, p1, p2, record ? record->call : nullptr, record ? record->number : 0});
        }
        m_cv.notify_all();
    }
    bool WaitFor(int code, std::size_t n) const
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, kBound, [&] { return CountLocked(code) >= n; });
    }
    std::vector<Event> Snapshot() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    std::size_t CountLocked(int code) const
    {
        std::size_t n = 0;
        for (const auto& e : m_events)
            n += e.code == code;
        return n;
    }
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::vector<Event> m_events;
};

// An RTP packet as a peer sends it.
inline std::string Rtp(int payloadType, std::uint16_t seq, std::uint32_t ts, std::uint32_t ssrc, int payloadBytes,
                       std::uint8_t fill, bool marker = false)
{
    std::string p(std::size_t(12 + payloadBytes), char(fill));
    p[0] = char(0x80);
    p[1] = char((marker ? 0x80 : 0) | payloadType);
    p[2] = char(seq >> 8);
    p[3] = char(seq);
    p[4] = char(ts >> 24); p[5] = char(ts >> 16); p[6] = char(ts >> 8); p[7] = char(ts);
    p[8] = char(ssrc >> 24); p[9] = char(ssrc >> 16); p[10] = char(ssrc >> 8); p[11] = char(ssrc);
    return p;
}

inline int PayloadType(const std::string& p) { return std::uint8_t(p[1]) & 0x7F; }
inline bool Marker(const std::string& p) { return (std::uint8_t(p[1]) & 0x80) != 0; }
inline std::uint16_t Seq(const std::string& p) { return std::uint16_t((std::uint8_t(p[2]) << 8) | std::uint8_t(p[3])); }
inline std::uint32_t Ts(const std::string& p)
{
    return (std::uint32_t(std::uint8_t(p[4])) << 24) | (std::uint32_t(std::uint8_t(p[5])) << 16) |
           (std::uint32_t(std::uint8_t(p[6])) << 8) | std::uint8_t(p[7]);
}
inline std::uint32_t Ssrc(const std::string& p)
{
    return (std::uint32_t(std::uint8_t(p[8])) << 24) | (std::uint32_t(std::uint8_t(p[9])) << 16) |
           (std::uint32_t(std::uint8_t(p[10])) << 8) | std::uint8_t(p[11]);
}

inline std::string UniquePipeName(const char* what)
{
    static std::atomic<unsigned> serial{0};
    char name[128];
    std::snprintf(name, sizeof name, "\\\\.\\pipe\\QuorLumo:%s-%X-%X", what, unsigned(::testing::UnitTest::GetInstance()->random_seed()), serial.fetch_add(1));
    return name;
}

// A G.711 mu-law codec list of one entry, or A-law.
inline CQuorCodecList CodecList(int codecIndex)
{
    CQuorCodecList list;
    list.Add(codecIndex, CQuorCodecList::PayloadTypeOf(codecIndex));
    return list;
}

} // namespace calltest
