#pragma once

namespace QuorPipeSIP {

class CQuorClientPipe;

// The SIP half's end of a call's audio pipe: opened by name on the SIP
// server thread, then read and written on the call's media thread, one
// whole RTP packet per message. It closes by itself when the server end goes
// away. Nothing is reported anywhere: a failed connect is the result of
// ConnectPipe, and writes while the pipe is closed or not yet read are dropped.
//
// Used by one thread at a time; StartPipeRead binds it to the calling
// thread, which from then on runs every operation and OnPipeData.
class CQuorClientPipeLib {
public:
    static constexpr int kMaxMessage = 4096;
    // How long a connect waits for a busy pipe before its second try.
    static constexpr int kBusyWaitMs = 3000;

    CQuorClientPipeLib();
    virtual ~CQuorClientPipeLib();               // closes the pipe, on its thread
    CQuorClientPipeLib(const CQuorClientPipeLib&) = delete;
    CQuorClientPipeLib& operator=(const CQuorClientPipeLib&) = delete;

    // Closes an open pipe, then connects to name. A busy pipe is waited for
    // up to kBusyWaitMs (blocking the caller) and tried once more; a name
    // without a server fails at once.
    bool ConnectPipe(const char* name);
    // Binds the open pipe to the calling thread's completion port and starts
    // reading; nothing when the pipe is closed or the read cannot start.
    void StartPipeRead();
    // One message of 1 to kMaxMessage bytes; dropped when the pipe is not
    // open and reading.
    void WritePipe(const char* data, int len);
    void ClosePipe();

    bool IsPipeOpen() const;

protected:
    // One message from the server; data is valid only during the call. The
    // owner may close the pipe here, but not destroy this object.
    virtual void OnPipeData(const char* data, int len) = 0;

private:
    friend class CQuorClientPipe;
    CQuorClientPipe* m_pipe;
};

}  // namespace QuorPipeSIP
