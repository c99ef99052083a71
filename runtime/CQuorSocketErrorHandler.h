#pragma once

// Sink of socket errors. Constructing an object makes it the process-wide socket
// sink; the most recent live object receives every report, and destroying an
// object takes the reports away only from itself. OnSocketError runs on the
// failing thread with no registry lock held, so it must accept calls from any
// thread, also several at once; it may report, or create and destroy sinks, on
// any thread. A report made from inside it on the same thread is dropped.
class CQuorSocketErrorHandler {
public:
    CQuorSocketErrorHandler();
    // Unregisters this object if it is still registered. A derived class whose
    // OnSocketError touches its own members calls UnregisterSocketSink() first in
    // its own destructor, so that no report reaches a half-destroyed object.
    virtual ~CQuorSocketErrorHandler();
    CQuorSocketErrorHandler(const CQuorSocketErrorHandler&) = delete;
    CQuorSocketErrorHandler& operator=(const CQuorSocketErrorHandler&) = delete;

    // Called with code -1 and the report line; see above.
    virtual void OnSocketError(int code, const char* text) = 0;

    static constexpr int kLineBufferSize = 2048;

    // The socket error report: remembers code as the process's last socket error,
    // then, when a socket sink is registered, calls OnSocketError(-1, line) with
    // "ThreadName: %s, QuorError: %s [%d], SysError: %s [%d], SocketType: %s, Addr: %s:%d"
    // filled with the calling framework thread's name (empty elsewhere), the
    // catalogue text of code, code, the system message of sysError ("Unknown"
    // for -1), sysError, the socket type (0 "UDP", 1 "TCP", 2 "TLS", else
    // "UnKnown"), the address ("<No AddrIP>" when null or empty) and the port.
    static void ReportSocketError(int socketType, int sysError, int code, const char* address, int port);
    // The same report for a refusal that no system call made: why stands in
    // the place of the system message, with -1.
    static void ReportSocketRefusal(int socketType, int code, const char* why, const char* address, int port);

    // Builds the line of ReportSocketError into buffer (kLineBufferSize bytes)
    // without delivering it or touching the last socket error.
    static void FormatSocketReport(char* buffer, const char* threadName, int socketType, int sysError, int code,
                                   const char* address, int port);

    // The catalogue number of the last socket error reported (0 before any).
    static int GetLastSocketError();
    static void SetLastSocketError(int code);

protected:
    void UnregisterSocketSink();

private:
    bool m_registered = false;
};
