#pragma once
#include <atomic>
#include <cstdint>

#include "net/CQuorSocketTCP.h"
#include "net/CQuorSocketTLS.h"
#include "net/CQuorSocketUDP.h"
#include "platform/Thread.h"
#include "runtime/CQuorRunnableUILib.h"

class CQuorSocketNET;

// The UDP part of the composite: its datagrams become the composite's
// OnRecvData with transport 0.
class CQuorSocketNetUDP : public CQuorSocketUDP {
public:
    explicit CQuorSocketNetUDP(CQuorSocketNET* net) : m_net(net) {}

protected:
    void OnRecvData(const char* data, int len, CQuorSocketAddrHandle* handle) override;

private:
    CQuorSocketNET* m_net;
};

// A stream part of the composite (TCP, TLS): its five events become the
// composite's with the part's transport number put first.
template <class Part, int Transport>
class CQuorSocketNetStream : public Part {
public:
    explicit CQuorSocketNetStream(CQuorSocketNET* net) : m_net(net) {}

    void OnAccepted(CQuorSocketAddrHandle* handle) override;
    void OnConnected(CQuorSocketAddrHandle* handle) override;
    void OnConnectFailed(CQuorSocketAddrHandle* handle) override;
    void OnDisconnected(CQuorSocketAddrHandle* handle) override;
    void OnRecvData(const char* data, int len, CQuorSocketAddrHandle* handle) override;

private:
    CQuorSocketNET* m_net;
};

using CQuorSocketNetTCP = CQuorSocketNetStream<CQuorSocketTCP, 1>;
using CQuorSocketNetTLS = CQuorSocketNetStream<CQuorSocketTLS, 2>;

// The three transports of SIP under one set of operations (those of
// CQuorSocketLibSIP, which forwards here) and one set of events, each
// carrying its transport number. The parts are members rather than base
// parts, since their slots share names and signatures; they are held in
// the order UDP, TCP, TLS and closed in that order. Operations run on the thread that opened
// the network, except SendToHandle and SendTo, which other threads hand
// over to it.
class CQuorSocketNET {
public:
    CQuorSocketNET();
    virtual ~CQuorSocketNET();                   // CloseNetwork(-1)
    CQuorSocketNET(const CQuorSocketNET&) = delete;
    CQuorSocketNET& operator=(const CQuorSocketNET&) = delete;

    bool OpenNetwork(int transport, const char* listenIP, int port, const char* certificate);
    void CloseNetwork(int transport);
    bool SetSocketBufferSize(int transport, int sendSize, int recvSize);
    bool GetSocketBufferSize(int transport, int& sendSize, int& recvSize) const;
    bool CaptureHandle(int transport, const char* IP, int port, CQuorSocketAddrHandle& handle);
    bool ConnectHandle(const CQuorSocketAddrHandle& handle);
    void ReleaseHandle(CQuorSocketAddrHandle& handle);
    void SendToHandle(const CQuorSocketAddrHandle& handle, const char* data, int len);
    void SendTo(int transport, const char* data, int len, const char* IP, int port);
    bool GetListenAddr(int transport, const char* destination, CQuorString& IP, int& port);
    bool GetLocalAddrForPeer(const CQuorSocketAddrHandle& handle, const char* destination, CQuorString& IP,
                             int& port);

    CQuorSocketUDP& GetUDP() { return m_udp; }
    CQuorSocketTCP& GetTCP() { return m_tcp; }
    CQuorSocketTLS& GetTLS() { return m_tls; }

    // --- the events of the three parts, on the opening thread.
    virtual void OnAccepted(int transport, CQuorSocketAddrHandle* handle) = 0;
    virtual void OnConnected(int transport, CQuorSocketAddrHandle* handle) = 0;
    virtual void OnConnectFailed(int transport, CQuorSocketAddrHandle* handle) = 0;
    virtual void OnDisconnected(int transport, CQuorSocketAddrHandle* handle) = 0;
    virtual void OnRecvData(int transport, const char* data, int len, CQuorSocketAddrHandle* handle) = 0;

private:
    // Sends handed over by other threads, run on the opening thread.
    class CSendRunnable : public CQuorRunnableUILib {
    public:
        explicit CSendRunnable(CQuorSocketNET* owner) : m_owner(owner) {}
        ~CSendRunnable() override { DetachThread(); }
        void OnRun(int id, void* p1, std::intptr_t p2, CQuorRunnableNodeUI* payload) override;

    private:
        CQuorSocketNET* m_owner;
    };

    // The calling thread becomes the one every operation runs on.
    void BindThread();
    // True when the caller must hand the send over to the opening thread.
    bool IsOtherThread() const;
    CQuorSocketNetUDP m_udp{this};
    CQuorSocketNetTCP m_tcp{this};
    CQuorSocketNetTLS m_tls{this};
    CSendRunnable m_sends{this};
    std::atomic<quor::platform::ThreadId> m_thread{0};
};

template <class Part, int Transport>
void CQuorSocketNetStream<Part, Transport>::OnAccepted(CQuorSocketAddrHandle* handle)
{
    m_net->OnAccepted(Transport, handle);
}

template <class Part, int Transport>
void CQuorSocketNetStream<Part, Transport>::OnConnected(CQuorSocketAddrHandle* handle)
{
    m_net->OnConnected(Transport, handle);
}

template <class Part, int Transport>
void CQuorSocketNetStream<Part, Transport>::OnConnectFailed(CQuorSocketAddrHandle* handle)
{
    m_net->OnConnectFailed(Transport, handle);
}

template <class Part, int Transport>
void CQuorSocketNetStream<Part, Transport>::OnDisconnected(CQuorSocketAddrHandle* handle)
{
    m_net->OnDisconnected(Transport, handle);
}

template <class Part, int Transport>
void CQuorSocketNetStream<Part, Transport>::OnRecvData(const char* data, int len, CQuorSocketAddrHandle* handle)
{
    m_net->OnRecvData(Transport, data, len, handle);
}
