#pragma once

namespace QuorPipeWebRTC {

class CQuorServerPipe;

// The AI half's end of a call's audio pipe: created on the AI media thread
// that serves the peer, it waits for the SIP call's media to connect as the
// client, then carries one whole RTP packet per message both ways. After the
// client leaves it waits for the next one on the same name. Nothing is
// reported anywhere: a pipe that cannot be made stays closed, and writes
// while no client is connected are dropped.
//
// Every operation and OnPipeData run on the thread that called CreatePipe.
class CQuorServerPipeLib {
public:
    static constexpr int kMaxMessage = 4096;

    CQuorServerPipeLib();
    virtual ~CQuorServerPipeLib();               // closes the pipe, on its thread
    CQuorServerPipeLib(const CQuorServerPipeLib&) = delete;
    CQuorServerPipeLib& operator=(const CQuorServerPipeLib&) = delete;

    // Closes an earlier pipe, then makes the single instance of name, binds
    // it to the calling thread's completion port and waits for a client.
    // False, with the pipe closed, when the name is taken or not a pipe name.
    bool CreatePipe(const char* name);
    // One message of 1 to kMaxMessage bytes, sent only while a client is
    // connected; anything else is dropped.
    void WritePipe(const char* data, int len);
    void ClosePipe();

    bool IsPipeOpen() const;
    bool IsConnected() const;

protected:
    // One message from the client; data is valid only during the call. The
    // owner may close the pipe here, but not destroy this object.
    virtual void OnPipeData(const char* data, int len) = 0;

private:
    friend class CQuorServerPipe;
    CQuorServerPipe* m_pipe;
};

}  // namespace QuorPipeWebRTC
