#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/CQuorRunnableUILib.h"
#include "runtime/CQuorString.h"
#include "sip/message/CMsgSIP.h"
#include "sip/message/CPeerAddrSIP.h"
#include "sip/server/CQuorSocketDestroyMsgList.h"
#include "sip/server/CQuorSocketNetSIP.h"
#include "sip/server/CQuorSocketRecvShareSIP.h"
#include "sip/server/CQuorSocketThreadMsgSIP.h"

// The SIP transport of the server object: received text is parsed on the
// receive thread and comes back as a message; an outgoing message gets its
// Via, Contact and User-Agent here, is serialised on the build thread, and is
// written to its socket here again. Everything but the two worker threads'
// jobs runs on the thread that opens the network (the SIP server thread).
//
// The worker threads and the result runnable come up with the first open
// listener and go down with the last, so closing one transport never cuts
// the others off, and opening another restarts nothing in flight.
class CQuorSocketSIP : public CQuorSocketNetSIP {
public:
    static constexpr int kWorkerStackSize = 1048576;
    static constexpr int kSocketBufferSize = 20000000;
    static constexpr int kDefaultRecvBacklog = 10000;

    CQuorSocketSIP();
    ~CQuorSocketSIP() override;

    // Opens (or re-opens) one listener; the first open listener also starts
    // the worker threads and the deferred-free timer on the calling thread.
    // False with the last error: 278 when a thread cannot start, else the
    // socket library's error.
    bool OpenNetwork(int transport, const char* listenIP, int port, const char* certificate);
    // Closes one listener; the last one to close stops the worker threads.
    void CloseNetwork(int transport);
    bool IsNetworkOpen(int transport) const;
    bool AreWorkersRunning() const { return m_openCount > 0; }

    // The send path; false when nothing was handed to the build thread (no
    // destination, no local address to advertise, or no worker thread).
    virtual bool SendMessage(const CMsgSIP& message);
    // CR LF CR LF over the peer's flow.
    void SendKeepAlive(const CPeerAddrSIP& peer);
    bool CaptureHandle(int transport, const char* ip, int port, CPeerAddrSIP& out);
    bool ConnectHandle(CPeerAddrSIP& peer);
    void ReleaseHandle(CPeerAddrSIP& peer);

    int GetLastError() const { return m_lastError; }
    void SetLastError(int code) { m_lastError = code; }
    const CQuorString& GetUserAgent() const { return m_userAgent; }
    void SetUserAgent(const char* text) { m_userAgent = text; }

    // Received messages not yet dispatched (waiting their turn, in the
    // receive thread or on their way back) are bounded: past the quota a
    // message is dropped and counted. Tests lower it.
    void SetRecvBacklogQuota(int quota) { m_recvQuota.store(quota, std::memory_order_relaxed); }
    std::uint64_t GetRecvDropCount() const { return m_recvDropped.load(std::memory_order_relaxed); }
    int GetDeferredCount() const { return m_destroyList.GetCount(); }

    // --- for the worker threads
    // Posts a result to the server thread; what cannot be posted goes onto
    // the deferred-free list.
    void PostResult(int code, std::intptr_t value, std::unique_ptr<CQuorRunnableNodeUI> payload);

protected:
    void PostRecvText(char* text, int length, CPeerAddrSIP* peer, bool& keepText) override;
    bool RefusesRecv(const CQuorSocketAddrHandle& handle) override;
    void OnStreamClosed(const CPeerAddrSIP& peer) override { OnStreamClosedSIP(peer); }
    void OnDiagnosticText(int direction, const char* text, const char* ip, int port) override
    {
        OnDiagnosticSIP(direction, text, ip, port);
    }

    // On the server thread. The message is the transport's; the callee may
    // keep a copy of it.
    virtual void OnParsedMessage(CMsgSIP& message, const char* text, const CPeerAddrSIP& peer) = 0;
    virtual void OnStreamClosedSIP(const CPeerAddrSIP& peer) = 0;
    virtual void OnDiagnosticSIP(int direction, const char* text, const char* ip, int port) = 0;

private:
    class CResultRunnable : public CQuorRunnableUILib {
    public:
        explicit CResultRunnable(CQuorSocketSIP& owner) : m_owner(owner) {}
        ~CResultRunnable() override { DetachThread(); }
        void OnRun(int id, void* p1, std::intptr_t p2, CQuorRunnableNodeUI* payload) override;

    private:
        CQuorSocketSIP& m_owner;
    };

    bool StartWorkers();
    void StopWorkers();
    void OnResult(int id, std::intptr_t value, CQuorRunnableNodeUI* payload);
    void WriteBuilt(CQuorSocketThreadBuildMsgParamSIP& param);
    // Hands waiting received messages to the receive thread while slots are free.
    void PumpRecv();
    bool PostRecvJob(std::unique_ptr<CQuorSocketRecvJobSIP>& job);
    static std::uint64_t RecvSourceKey(const CPeerAddrSIP& peer);
    // Gives back the slots of results that could not reach this thread.
    void TakeLostSlots();

    CResultRunnable m_runnable;
    CQuorSocketThreadRecvMsgSIP m_recvThread;
    CQuorSocketThreadBuildMsgSIP m_buildThread;
    CQuorSocketDestroyMsgList m_destroyList;
    int m_lastError = 0;
    CQuorString m_userAgent;
    bool m_open[kTransportCount] = {false, false, false};
    int m_openCount = 0;
    CQuorSocketRecvShareSIP m_recvShare;
    // The sources of receive results that could not reach the server
    // thread: their slots are given back there.
    std::mutex m_recvLostMutex;
    std::vector<std::uint64_t> m_recvLost;
    std::atomic<bool> m_recvLostAny{false};
    std::atomic<int> m_recvQuota{kDefaultRecvBacklog};
    std::atomic<std::uint64_t> m_recvDropped{0};
};
