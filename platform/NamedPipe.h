#pragma once
#include <memory>

#include "platform/UniqueFd.h"

namespace quor::platform {

// Named pipes inside this process. A name is "\\.\pipe\" followed by one or
// more characters other than a backslash, 256 characters at most in all;
// names compare with ASCII case folded. Each name has a single instance: one
// server and at most one client at a time. A connection is a pair of
// SOCK_SEQPACKET sockets, so every write is one message and every read takes
// one whole message; no other process can reach either end.
//
// Connecting puts one empty message into the pipe towards the server, which
// is how the server learns that a client came. Writers never send empty
// messages of their own, so for the server an empty message after that one,
// like for either end a read of nothing, means the other end is gone.
//
// Errors are errno values: EINVAL (a bad name), EEXIST (the name has a
// server), ENOENT (no server has the name), EBUSY (a client holds the
// instance, or left and the server has not yet made it free again),
// ETIMEDOUT, or what socketpair gave.

class CNamedPipeServer {
public:
    // Registers name; the instance is free for a client from now on. Null on
    // failure, with the errno value in error.
    static std::unique_ptr<CNamedPipeServer> Create(const char* name, int& error);
    // Unregisters the name: a connected client sees the end of the pipe,
    // clients waiting for the instance give up with ENOENT.
    ~CNamedPipeServer();
    CNamedPipeServer(const CNamedPipeServer&) = delete;
    CNamedPipeServer& operator=(const CNamedPipeServer&) = delete;

    // The server's end of the current connection: non-blocking, close-on-exec.
    // It changes with every Renew.
    int Fd() const { return m_serverEnd.Get(); }
    // Ends the current connection (the client sees the end of the pipe) and
    // makes the instance free for the next client, waking those that wait.
    // False, with the old connection gone all the same, when no new one can
    // be made.
    bool Renew(int& error);

    struct Entry;

private:
    CNamedPipeServer(std::shared_ptr<Entry> entry, CUniqueFd serverEnd);

    std::shared_ptr<Entry> m_entry;
    CUniqueFd m_serverEnd;
};

// Takes the free instance of name and returns the client's end
// (non-blocking, close-on-exec); invalid with ENOENT, EBUSY or EINVAL in error.
CUniqueFd ConnectNamedPipe(const char* name, int& error);

// Blocks until the instance of name is free for a client or timeoutMs has
// passed. False at once with ENOENT when no server has the name, and with
// ENOENT when the server goes away during the wait; ETIMEDOUT when the time
// ran out.
bool WaitNamedPipe(const char* name, int timeoutMs, int& error);

// Callers blocked in WaitNamedPipe for name; lets tests order their threads.
int CountNamedPipeWaiters(const char* name);

}  // namespace quor::platform
