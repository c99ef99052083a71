#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/StreamSocket.h"
#include "runtime/CQuorString.h"
#include "runtime/CQuorThreadNodeUI.h"

class CQuorSocketSysCommand;
class CQuorSocketThreadUI;

// The wait-list client of a socket object on its pool worker.
class CQuorSocketThreadSocketNodeUI : public CQuorThreadNodeUI {};
// A timer of a socket object, on its pool worker.
class CQuorSocketThreadTimerNodeUI : public CQuorThreadTimerNodeUI {};

// The socket half of a TCP or TLS socket task: it alone touches the socket,
// on the pool worker that its task is attached to. Network events are
// selected by mask and arrive through the socket's event, an fd in the
// worker's wait list that is signalled while the socket has the readiness
// the selected events and the connection's phase call for.
//
// Everything here runs on that worker, including construction and
// destruction (the event leaves the worker's wait list in the destructor).
class CQuorSocketSysIP : public CQuorSocketThreadSocketNodeUI {
public:
    // Event selection bits.
    static constexpr int kEventRead = 1;
    static constexpr int kEventWrite = 2;
    static constexpr int kEventAccept = 8;
    static constexpr int kEventConnect = 16;
    static constexpr int kEventClose = 32;

    static constexpr int kTypeStream = 1;
    static constexpr int kTypeDatagram = 2;

    // Received text kept for framing; at this size the unframed rest is dropped.
    static constexpr int kStreamLimit = 10000;
    // Bounds of an accepted stream connection, so that a peer cannot hold
    // its descriptors by sending nothing or next to nothing: a connection
    // that has carried no whole message this long after its accept is
    // closed (64 times T1, the longest a client waits for any transaction),
    // and so is one whose message, once begun, is not whole this long after
    // its first byte. A connection that has carried a message stays as long
    // as its peer wants it (a registered phone's flow).
    static constexpr unsigned kIdleNoMessageMs = 32000;
    static constexpr unsigned kIncompleteMessageMs = 16000;
    // An outgoing connect that has not completed by then has failed: a peer
    // that drops packets would otherwise hold it for the kernel's two
    // minutes, with everything sent meanwhile waiting behind it.
    static constexpr unsigned kDefaultConnectTimeoutMs = 21000;

    CQuorSocketSysIP() = default;
    ~CQuorSocketSysIP() override;               // the event leaves the wait list; the socket is closed

    // Closes a previous socket, then makes an IPv4 socket of the type bound
    // to IP (empty: any address; a name is resolved) and port (-1: any).
    // Failures are reported as socket errors 264 to 267 (see the source).
    bool Open(int type, const char* IP, int port);
    // Selects mask on the open socket; false, after error 268, when the
    // event cannot be made or registered.
    bool SelectEvents(int mask);
    // Closes a previous socket and takes socket, already connected, then
    // selects mask; on failure the socket is closed.
    bool AdoptSocket(quor::platform::CUniqueFd socket, int mask);
    // False when no socket is open, IP does not resolve or connect fails at
    // once; true when the connection is made or under way.
    bool StartConnect(const char* IP, int port);
    bool Listen(int backlog);
    bool GetLocalAddr(CQuorString& IP, int& port) const;
    // The peer's address; for an adopted socket whose peer has reset it
    // since, the address it had at the adopt.
    bool GetPeerAddr(std::uint32_t& IPv4, CQuorString& IP, int& port) const;
    // -1 leaves that size as it is; false when no socket is open.
    bool SetBufferSize(int sendSize, int recvSize);
    void CloseSocket();
    bool IsOpen() const { return m_socket.IsValid(); }
    int GetSocket() const { return m_socket.Get(); }

    // Runs the commands that every stream socket object runs alike (Open,
    // GetLocalAddr, GetPeerAddr, Listen) into the record's result; false for
    // any other command, which the caller runs itself.
    bool RunCommonCommand(CQuorSocketSysCommand& command);

    // Makes the event and puts it in the calling worker's wait list, with
    // nothing selected; SelectEvents does so itself when needed.
    bool PrepareEvent();

    // Worker wait-list entry.
    void OnSignaled(int handle) override;

    // Tests shorten the connect time limit; it applies to connects started
    // afterwards.
    static void SetConnectTimeoutForTest(unsigned ms);
    static unsigned GetConnectTimeout();
    // Tests shorten the two bounds of accepted connections (0 restores the
    // production value); they apply to connections accepted afterwards.
    static void SetStreamTimeoutsForTest(unsigned idleMs, unsigned incompleteMs);

protected:
    // Hooks of the event dispatch, on the worker; the object must not be
    // deleted inside them.
    virtual void OnWritable() {}                 // a send queue may move on
    virtual void OnNetworkEvent();
    virtual void OnConnectDone() {}
    virtual void OnConnectError() {}
    virtual void OnReadable() {}
    virtual void OnPeerClosed() {}
    virtual void OnAcceptable() {}
    // Before the socket is closed or replaced: state of that socket goes.
    virtual void OnSocketClosing() {}

    // Asks for writability beside the selected events, for a send queue.
    void WatchWritable(bool on);
    // Watches the socket no more; it stays open for address queries.
    void StopWatching();
    bool IsConnecting() const { return m_phase == Phase::Connecting; }

    // Appends the bytes, zero bytes included, to buffer and hands every
    // whole message to owner's NotifyData in stream order, as TLS records
    // when tls is set. Pieces of 8 characters or fewer (keep-alives) are
    // dropped; an unframed rest that reaches kStreamLimit is dropped whole.
    // A stream that cannot be framed any further (its Content-Length is
    // unusable) gets a 400 naming the fault through WriteFaultAnswer, where
    // one can be built, and false: the caller ends the connection. On an
    // accepted connection it also keeps the two bounds' deadlines.
    bool FeedStream(std::string& buffer, const char* bytes, int length, const char* peerIP, std::uint32_t peerIPv4,
                    int peerPort, CQuorSocketThreadUI* owner, bool tls);
    // The answer to a stream that cannot be framed, written at once, best
    // effort; the connection ends right after it.
    virtual void WriteFaultAnswer(const std::string& answer) { (void)answer; }
    // An accepted connection overstayed a bound: the transport ends it and
    // tells its owner it closed.
    virtual void OnStreamExpired() {}
    // Starts the bounds of an accepted connection; AdoptSocket does so.
    void StartStreamGuard();

private:
    enum class Phase { None, Bound, Connecting, Connected, Listening, Ended };

    // A timer of this socket object, on the worker that started it, that
    // calls back one of its members: the time limit of a connect under
    // way, and the bounds of an accepted connection.
    class CTimer : public CQuorThreadTimerNodeUI {
    public:
        CTimer(CQuorSocketSysIP* owner, void (CQuorSocketSysIP::*fire)()) : m_owner(owner), m_fire(fire) {}
        ~CTimer() override { StopTimer(); }
        void OnTimer() override { (m_owner->*m_fire)(); }

    private:
        CQuorSocketSysIP* m_owner;
        void (CQuorSocketSysIP::*m_fire)();
    };

    void Enter(Phase phase);
    void UpdateWatch();
    void OnConnectTimeout();
    void OnGuardTimer();
    // Arms the guard timer for the earliest deadline still open.
    void ArmGuard();

    quor::platform::CSocketEvent m_event;
    bool m_eventListed = false;
    quor::platform::CUniqueFd m_socket;
    Phase m_phase = Phase::None;
    int m_mask = 0;
    bool m_wantWritable = false;
    bool m_adoptedPeerKnown = false;
    std::uint32_t m_adoptedPeerIPv4 = 0;
    int m_adoptedPeerPort = 0;
    CQuorString m_openIP;                        // as given to the last Open, for reports
    int m_openPort = 0;
    CTimer m_connectTimer{this, &CQuorSocketSysIP::OnConnectTimeout};
    CTimer m_guardTimer{this, &CQuorSocketSysIP::OnGuardTimer};
    bool m_guarded = false;
    std::uint64_t m_idleDeadline = 0;            // ticks; 0 once a whole message came
    std::uint64_t m_partialDeadline = 0;         // ticks; 0 while no message is begun
    std::uint64_t m_guardArmedFor = 0;

    static std::atomic<unsigned> s_connectTimeoutMs;
    static std::atomic<unsigned> s_idleNoMessageMs;
    static std::atomic<unsigned> s_incompleteMessageMs;
};
