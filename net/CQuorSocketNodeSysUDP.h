#pragma once
#include <cstdint>
#include <memory>

#include "net/CQuorAsyncLibIOCP.h"
#include "net/quor_datagram_read.h"

// The completion-port part of a datagram socket: the five I/O operations of
// the SIP half's face for one UDP socket, with one 4096-byte receive always
// outstanding and every send a queued write of a private copy. Each received
// datagram goes up through OnRecvFrom; what a socket does with it is its own
// (the media socket hands it on as plain values, the SIP socket makes an
// address record for its sender).
//
// Everything runs on the thread that attached the socket: completions,
// slots, sends.
class CQuorSocketNodeSysUDP : public QuorAsyncSIP::CQuorAsyncLibIOCP {
public:
    // The one receive buffer, reused for every datagram, with room for the NUL.
    class CAsyncSocketReadDataIOCP : public QuorAsyncSIP::CQuorAsyncParamLibIOCP {
    public:
        static constexpr int kBufferSize = 4096;
        unsigned char buffer[kBufferSize + 1];
        QuorDatagramIOCP::SourceText source;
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

    static constexpr int kSocketTypeUDP = 0;

protected:
    using CAsyncDataIOCP = QuorAsyncSIP::CAsyncDataIOCP;
    using CQuorAsyncParamLibIOCP = QuorAsyncSIP::CQuorAsyncParamLibIOCP;

    // One datagram, NUL-terminated after len bytes and valid only during the
    // call, with its sender's dotted address, numeric IPv4 (network order)
    // and port. The slot may close the socket, but not destroy it.
    virtual void OnRecvFrom(const char* data, int len, const char* sourceIP, int sourceIPv4, int sourcePort) = 0;

    // Queues one datagram to a numeric destination; a record the port does
    // not take is dropped (its failure was reported as 290).
    void StartSendTo(const char* data, int len, std::uint32_t IPv4, int port);
    // Attaches handle to the calling thread's port and starts the read;
    // false with nothing attached.
    bool AttachAndRead(int handle);

    void OnReadDone(CAsyncDataIOCP* data, unsigned bytes, CQuorAsyncParamLibIOCP* param) override;
    void StartReadIO(CAsyncDataIOCP* data, CQuorAsyncParamLibIOCP* param, bool& started,
                     unsigned& sysError) override;
    void OnReadError(CAsyncDataIOCP* data, int code, unsigned sysError, CQuorAsyncParamLibIOCP* param) override;
    void StartWriteIO(CAsyncDataIOCP* data, CQuorAsyncParamLibIOCP* param, bool& started,
                      unsigned& sysError) override;
    void OnWriteError(CAsyncDataIOCP* data, int code, unsigned sysError, CQuorAsyncParamLibIOCP* param) override;
};
