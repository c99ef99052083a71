/*
 * Declares the client pipe object and the 4096-byte record that carries one message in either
 * direction. The record is the param of the completion-port base, which takes it over once an
 * operation starts. The pipe object keeps the handle itself and passes received data on to its
 * owner.
 */
#pragma once

#include "net/CQuorAsyncLibIOCP.h"
#include "platform/UniqueFd.h"

namespace QuorPipeSIP {

class CQuorClientPipeLib;

// One pipe message, read or written.
class CDataPipeAsyncIOCP : public QuorAsyncSIP::CQuorAsyncParamLibIOCP {
public:
    static constexpr int kBufferSize = 4096;

    unsigned char buffer[kBufferSize];
    // Starts at full capacity, which is how StartPipeRead hands a fresh record to the read.
    int length = kBufferSize;
    unsigned char connectPending = 0;            // never set on the client end
};

// The client end over the SIP half's completion-port face.
class CQuorClientPipe : public QuorAsyncSIP::CQuorAsyncLibIOCP {
public:
    explicit CQuorClientPipe(CQuorClientPipeLib* owner);
    ~CQuorClientPipe() override;

    bool ConnectPipe(const char* name);
    void StartPipeRead();
    void WritePipe(const char* data, int len);

    // True from a successful connect on, even before StartPipeRead; writes in that interval are
    // still dropped.
    bool IsPipeOpen() const { return m_pipe.IsValid(); }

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

public:
    virtual void ClosePipe();

protected:
    virtual void OnData(const char* data, int len, CDataPipeAsyncIOCP* record);

private:
    // Not owned: the owner creates this object and deletes it in its own destructor.
    CQuorClientPipeLib* m_owner;
    quor::platform::CUniqueFd m_pipe;
    int m_handle = -1;                           // the end bound to the port, -1 when unbound
};

}  // namespace QuorPipeSIP
