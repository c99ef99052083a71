#pragma once
#include <cstdint>
#include <memory>

#include "net/CQuorAsyncLibIOCP.h"
#include "platform/UniqueFd.h"
#include "runtime/CQuorString.h"

class CQuorSocketLibUDP;

// The datagram socket behind CQuorSocketLibUDP, over the SIP half's
// completion-port face. It makes no address records: senders go up as plain
// values.
class CQuorSocketMainUDP : public QuorAsyncSIP::CQuorAsyncLibIOCP {
public:
    // The one receive buffer, reused for every datagram, with room for the NUL.
    class CAsyncSocketReadDataIOCP : public QuorAsyncSIP::CQuorAsyncParamLibIOCP {
    public:
        static constexpr int kBufferSize = 4096;
        unsigned char buffer[kBufferSize + 1];
    };
    // One outgoing datagram: its own copy and its IPv4 destination.
    class CAsyncSocketWriteDataIOCP : public QuorAsyncSIP::CQuorAsyncParamLibIOCP {
    public:
        CAsyncSocketWriteDataIOCP(const char* data, int len, std::uint32_t IPv4, int port);
        std::unique_ptr<unsigned char[]> copy;
        int length;
        std::uint32_t address;                   // network order
        int port;
    };

    explicit CQuorSocketMainUDP(CQuorSocketLibUDP* owner);
    ~CQuorSocketMainUDP() override;

    bool OpenSocket(const char* listenIP, int port, bool attach);
    void AttachSocket(int option);
    void CloseSocket();
    void DetachAndClose();
    void SendToNum(const char* data, int len, int IPv4, int port);
    bool GetLocalAddr(const char* destination, CQuorString& IP, int& port);

    bool IsOpen() const { return m_open != 0; }
    int GetListenPort() const { return m_port; }

protected:
    using CAsyncDataIOCP = QuorAsyncSIP::CAsyncDataIOCP;
    using CQuorAsyncParamLibIOCP = QuorAsyncSIP::CQuorAsyncParamLibIOCP;

    void OnReadDone(CAsyncDataIOCP* data, unsigned bytes, CQuorAsyncParamLibIOCP* param) override;
    void StartReadIO(CAsyncDataIOCP* data, CQuorAsyncParamLibIOCP* param, bool& started,
                     unsigned& sysError) override;
    void OnReadError(CAsyncDataIOCP* data, int code, unsigned sysError, CQuorAsyncParamLibIOCP* param) override;
    void StartWriteIO(CAsyncDataIOCP* data, CQuorAsyncParamLibIOCP* param, bool& started,
                      unsigned& sysError) override;
    void OnWriteError(CAsyncDataIOCP* data, int code, unsigned sysError, CQuorAsyncParamLibIOCP* param) override;

private:
    // Creates and binds on the stored address; with report, a failure is
    // reported by its cause, else only the last socket error may change.
    bool Bind(bool report);
    // Attaches to the calling thread's port and starts the read; false with
    // nothing attached.
    bool AttachAndRead();
    void Detach();

    CQuorSocketLibUDP* m_owner;
    quor::platform::CUniqueFd m_socket;
    CQuorString m_listenIP;
    int m_port = -1;
    unsigned char m_open = 0;
    unsigned char m_attached = 0;                // meant to be on the port
    int m_attachedHandle = -1;
};
