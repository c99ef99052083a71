#pragma once
#include <memory>

#include "net/CQuorAsyncLibIOCP.h"

namespace quor::platform {
class CNamedPipeServer;
}

namespace QuorPipeWebRTC {

class CQuorServerPipeLib;

// One pipe message, read or written. connectPending marks the read that
// waits for a client rather than for data.
class CDataPipeAsyncIOCP : public QuorAsyncWebRTC::CQuorAsyncParamLibIOCP {
public:
    static constexpr int kBufferSize = 4096;

    unsigned char buffer[kBufferSize];
    int length = kBufferSize;
    unsigned char connectPending = 0;
};

// The server end over the AI half's completion-port face. Each new client
// gets a fresh connection of the same instance, so the end is bound to the
// port again whenever a client left.
class CQuorServerPipe : public QuorAsyncWebRTC::CQuorAsyncLibIOCP {
public:
    explicit CQuorServerPipe(CQuorServerPipeLib* owner);
    ~CQuorServerPipe() override;

    bool CreatePipe(const char* name);
    void WritePipe(const char* data, int len);
    void ClosePipe();

    bool IsPipeOpen() const { return m_pipe != nullptr; }
    bool IsConnected() const { return m_connected != 0; }

protected:
    using CAsyncDataIOCP = QuorAsyncWebRTC::CAsyncDataIOCP;
    using CQuorAsyncParamLibIOCP = QuorAsyncWebRTC::CQuorAsyncParamLibIOCP;

    void OnReadDone(CAsyncDataIOCP* data, unsigned bytes, CQuorAsyncParamLibIOCP* param) override;
    void StartReadIO(CAsyncDataIOCP* data, CQuorAsyncParamLibIOCP* param, bool& started,
                     unsigned& sysError) override;
    void OnReadError(CAsyncDataIOCP* data, int code, unsigned sysError, const char* text,
                     CQuorAsyncParamLibIOCP* param) override;
    void StartWriteIO(CAsyncDataIOCP* data, CQuorAsyncParamLibIOCP* param, bool& started,
                      unsigned& sysError) override;
    void OnWriteError(CAsyncDataIOCP* data, int code, unsigned sysError, const char* text,
                      CQuorAsyncParamLibIOCP* param) override;

    virtual void OnConnected();
    virtual void OnDisconnected();
    virtual void OnData(const char* data, int len, CDataPipeAsyncIOCP* record);

private:
    // Binds the current connection to the port with a read that waits for
    // the client; false (binding undone) when it cannot.
    bool ListenForClient();
    // The client left: a fresh connection waits for the next one.
    void Reconnect();

    CQuorServerPipeLib* m_owner;
    std::unique_ptr<quor::platform::CNamedPipeServer> m_pipe;
    int m_handle = -1;                           // the end bound to the port
    unsigned char m_connected = 0;
};

}  // namespace QuorPipeWebRTC
