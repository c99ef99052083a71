// A data channel under test against a second usrsctp endpoint in the same
// process: our side lives on a framework thread as the transport would keep
// it, the peer is a plain usrsctp client socket, and a pump thread carries
// the packets between them (or loses them all while the link is cut).
#pragma once

#include <usrsctp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ai/CQuorMainSCTP.h"
#include "ai/QuorSctpLibrary.h"
#include "runtime/CQuorSysUtil.h"
#include "runtime/CQuorThreadUILib.h"

namespace quortest {

using Bytes = std::vector<std::uint8_t>;
// Only a failing wait takes this long; a successful one returns as soon as its condition holds.
constexpr auto kSctpBound = std::chrono::seconds(30);

// Waits on cv until pred holds, for the generous bound.
template <class Pred>
bool WaitFor(std::mutex& m, std::condition_variable& cv, Pred pred)
{
    std::unique_lock lock(m);
    // pred runs with m locked, so it can read the guarded fields but must not lock m again.
    // Whoever changes those fields has to notify cv. The result is false if pred still doesn't
    // hold at the end of the bound.
    return cv.wait_for(lock, kSctpBound, pred);
}

class SctpOwnerThread : public CQuorThreadUILib {
public:
    // Stopped here and not left to the base class, because the thread calls the overrides below,
    // which are gone once this destructor has finished.
    ~SctpOwnerThread() override { StopThread(); }
    // Passes the address of its own parameter, which works only because the call waits until fn
    // has run. The result of PostCall isn't reported, so callers preset their result variables to
    // the failing value.
    void Run(std::function<void()> fn) { PostCall(0, &fn, 0, true, false); }
    std::thread::id id;

protected:
    void OnThreadStart() override { id = std::this_thread::get_id(); }
    void OnThreadEnd() override {}
    void OnCall(int, void* p1, std::intptr_t) override { (*static_cast<std::function<void()>*>(p1))(); }
};

// One complete message as the peer received it, with ppid in host byte order.
struct Message {
    std::uint16_t stream;
    std::uint32_t ppid;
    Bytes data;
};

// Our side's transport stand-in.
class OurSession : public QuorWebRTC::CQuorSessionSCTP {
public:
    void SendPacket(const std::uint8_t* packet, int length) override
    {
        // The mutex stays locked while toPeer runs, so the lock order is this mutex, then the
        // pump's. That holds because the pump only queues the packet and never calls back from
        // there.
        std::lock_guard lock(mutex);
        sentThreads.push_back(std::this_thread::get_id());
        sent.emplace_back(packet, packet + length);
        if (toPeer)
            toPeer(Bytes(packet, packet + length));
    }
    void OnMessage(const CQuorStringW& text) override
    {
        // Converted before the lock is taken. The length is passed on explicitly, so zero bytes
        // inside a text survive, and the buffer goes back through FreeUtf8 once it has been
        // copied.
        char* utf8 = nullptr;
        int n = 0;
        text.ToUtf8(utf8, n, true);
        std::lock_guard lock(mutex);
        messages.emplace_back(utf8 ? utf8 : "", static_cast<size_t>(n));
        CQuorStringW::FreeUtf8(utf8);
        changed.notify_all();
    }
    void OnError(int code, const char* text) override
    {
        std::lock_guard lock(mutex);
        // The three error vectors grow together under one lock, so the same index describes the
        // same error in each.
        errors.push_back(code);
        errorTexts.emplace_back(text ? text : "");
        errorThreads.push_back(std::this_thread::get_id());
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    // Set by the Pump constructor and bound to that pump, which must therefore outlive the last
    // packet sent.
    std::function<void(Bytes)> toPeer;
    std::vector<Bytes> sent;
    std::vector<std::thread::id> sentThreads;
    std::vector<std::string> messages;
    std::vector<int> errors;
    std::vector<std::string> errorTexts;
    std::vector<std::thread::id> errorThreads;
};

// The remote endpoint: a usrsctp client on its own connection address.
class PeerEndpoint : public QuorWebRTC::CQuorSctpConnection {
public:
    PeerEndpoint()
    {
        // Registered before the socket exists and deregistered after it is closed, so the
        // connection address is known for the socket's whole life.
        RegisterConnection();
        m_socket = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, &PeerEndpoint::Receive, nullptr, 0, this);
        usrsctp_set_non_blocking(m_socket, 1);
        struct sctp_event event;
        std::memset(&event, 0, sizeof event);
        event.se_assoc_id = SCTP_ALL_ASSOC;
        event.se_on = 1;
        // Subscribes to association changes; without this, Receive would get no COMM_UP
        // notification and up would stay false.
        event.se_type = SCTP_ASSOC_CHANGE;
        usrsctp_setsockopt(m_socket, IPPROTO_SCTP, SCTP_EVENT, &event, sizeof event);
        // Closed abortively, so nothing lingers once the pump has stopped.
        struct linger abortive = {1, 0};
        usrsctp_setsockopt(m_socket, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        struct sockaddr_conn a;
        std::memset(&a, 0, sizeof a);
        a.sconn_family = AF_CONN;
        a.sconn_port = CQuorSysUtil::HostToNet16(5000);
        a.sconn_addr = ConnAddress();
        usrsctp_bind(m_socket, reinterpret_cast<struct sockaddr*>(&a), sizeof a);
    }
    ~PeerEndpoint() override { Close(); }

    void Connect()
    {
        struct sockaddr_conn a;
        std::memset(&a, 0, sizeof a);
        a.sconn_family = AF_CONN;
        a.sconn_port = CQuorSysUtil::HostToNet16(5000);
        // This is the peer's own address, not one of our side. For AF_CONN it is just the handle
        // under which the library hands out packets; the pump decides where they go.
        a.sconn_addr = ConnAddress();
        // The socket is non-blocking, so this returns before the association is up. Success shows
        // later, when Receive sets up.
        usrsctp_connect(m_socket, reinterpret_cast<struct sockaddr*>(&a), sizeof a);
    }
    bool Send(std::uint16_t stream, std::uint32_t ppid, const void* data, size_t length)
    {
        struct sctp_sndinfo info;
        std::memset(&info, 0, sizeof info);
        info.snd_sid = stream;
        info.snd_flags = SCTP_EOR;
        // The library carries the PPID as it is, so it is put into network order here and turned
        // back in Receive.
        info.snd_ppid = CQuorSysUtil::HostToNet32(ppid);
        // A non-blocking send that finds no buffer space fails at once, and the caller sees false.
        return usrsctp_sendv(m_socket, data, length, nullptr, 0, &info, sizeof info, SCTP_SENDV_SNDINFO, 0) ==
               static_cast<ssize_t>(length);
    }
    bool Send(std::uint16_t stream, std::uint32_t ppid, const std::string& text)
    {
        return Send(stream, ppid, text.data(), text.size());
    }
    void Close()
    {
        // Can be called again, as the destructor does after a test's own Close; the socket is
        // closed only once. The abortive close may still send a packet through toOurs, so the pump
        // object must exist at the first call.
        if (m_socket)
            usrsctp_close(m_socket);
        m_socket = nullptr;
        DeregisterConnection();
    }
    void OnConnPacket(const void* packet, std::size_t length) override
    {
        if (toOurs)
            toOurs(Bytes(static_cast<const std::uint8_t*>(packet), static_cast<const std::uint8_t*>(packet) + length));
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::function<void(Bytes)> toOurs;
    std::vector<Message> messages;               // whole messages
    // Set at COMM_UP and never cleared, so it means that an association came up, not that it still
    // is.
    bool up = false;

private:
    static int Receive(struct socket*, union sctp_sockstore, void* data, size_t length, struct sctp_rcvinfo info,
                       int flags, void* ulp)
    {
        auto* self = static_cast<PeerEndpoint*>(ulp);
        if (data) {
            std::lock_guard lock(self->mutex);
            if (flags & MSG_NOTIFICATION) {
                auto* note = static_cast<union sctp_notification*>(data);
                if (note->sn_header.sn_type == SCTP_ASSOC_CHANGE && note->sn_assoc_change.sac_state == SCTP_COMM_UP)
                    self->up = true;
            } else {
                // A large message can arrive in several calls. The pieces are gathered by stream
                // until MSG_EOR marks the last one; then the whole message is stored and the
                // buffer emptied for the next.
                Bytes& part = self->m_partial[info.rcv_sid];
                part.insert(part.end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + length);
                if (flags & MSG_EOR) {
                    self->messages.push_back({info.rcv_sid, CQuorSysUtil::NetToHost32(info.rcv_ppid), part});
                    part.clear();
                }
            }
            self->changed.notify_all();
        }
        // The callback owns the data it is given and has to free it; for a null pointer this does
        // nothing.
        std::free(data);
        return 1;
    }

    struct socket* m_socket = nullptr;
    std::map<std::uint16_t, Bytes> m_partial;
};

// Carries packets: ours -> peer on the pump thread, peer -> ours on the owner thread.
class Pump {
public:
    Pump(SctpOwnerThread& owner, OurSession& ours, PeerEndpoint& peer) : m_owner(owner), m_ours(ours), m_peer(&peer)
    {
        ours.toPeer = [this](Bytes b) { Push(std::move(b), true); };
        peer.toOurs = [this](Bytes b) { Push(std::move(b), false); };
        m_thread = std::thread([this] { Loop(); });
    }
    ~Pump() { Stop(); }
    void Stop()
    {
        {
            // The flag is set under the lock so that Loop can't miss it between its check and its
            // wait. Undelivered packets stay in the queue, and a second call is harmless. Never
            // call this on the owner thread: Loop may be waiting for that thread, and the join
            // would not end.
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    // From now on packets for the peer go to another endpoint, whose output comes back here.
    void SetPeer(PeerEndpoint& peer)
    {
        // The way back is connected before the switch, so the new peer's answer to its first
        // packet has somewhere to go.
        peer.toOurs = [this](Bytes b) { Push(std::move(b), false); };
        m_peer.store(&peer);
    }
    // Run on the pump thread whenever it has nothing to carry, so the peer is
    // driven from one thread only, as usrsctp's own tests drive a socket.
    void SetTraffic(std::function<void()> traffic)
    {
        std::lock_guard lock(m_mutex);
        // Passing nullptr ends the traffic, but a call already in progress on the pump thread
        // isn't waited for.
        m_traffic = std::move(traffic);
        m_cv.notify_all();
    }
    std::atomic<bool> cut{false};                // every packet lost, both ways
    std::atomic<long> toPeerCount{0};

private:
    void Push(Bytes b, bool toPeer)
    {
        // Runs inside the library's output callback, on whichever thread sent the packet. It only
        // queues, so that the receiving side isn't entered from within the sender's call.
        std::lock_guard lock(m_mutex);
        if (cut.load())
            return;
        m_queue.push_back({std::move(b), toPeer});
        m_cv.notify_all();
    }
    void Loop()
    {
        for (;;) {
            std::pair<Bytes, bool> item;
            std::function<void()> traffic;
            {
                std::unique_lock lock(m_mutex);
                m_cv.wait(lock, [&] { return m_stop || !m_queue.empty() || m_traffic; });
                if (m_stop)
                    return;
                if (m_queue.empty()) {
                    // Copied under the lock but called without it, because a send inside the
                    // function comes back through Push, which takes the same mutex.
                    traffic = m_traffic;
                } else {
                    item = std::move(m_queue.front());
                    m_queue.pop_front();
                }
            }
            if (traffic) {
                traffic();
                continue;
            }
            if (item.second) {
                ++toPeerCount;
                // Delivered without the lock too, as the peer's replies to this packet go through
                // Push.
                m_peer.load()->ConnInput(item.first.data(), item.first.size());
            } else {
                Bytes packet = std::move(item.first);
                // The channel pointer is fetched here, before the owner thread uses it, so the
                // channel must not be deleted while this thread runs.
                QuorWebRTC::CQuorMainSCTP* sctp = m_ours.GetMainSCTP();
                m_owner.Run([&] {
                    if (sctp)
                        sctp->OnConnInput(packet.data(), static_cast<int>(packet.size()));
                });
            }
        }
    }

    SctpOwnerThread& m_owner;
    OurSession& m_ours;
    // Atomic because SetPeer changes it on the test's thread while Loop reads it.
    std::atomic<PeerEndpoint*> m_peer;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::pair<Bytes, bool>> m_queue;
    std::function<void()> m_traffic;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace quortest
