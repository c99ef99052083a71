// Opening one of our SIP listeners on 127.0.0.1 at a port the system picks,
// and learning which: the layers above the server core have no call that
// tells their listen port, but the socket is this process's own.
#pragma once

#include <functional>

namespace quortest {

// Runs open(0), which opens a listener of ours on 127.0.0.1 (UDP, or TCP
// when stream) at port 0, so the system picks a free port. Returns that
// port: the one of the single socket of this process on 127.0.0.1 that the
// open added (for TCP a listening one). -1 when open fails; also -1, with a
// test failure that says so, when it added no such socket or more than one.
// The open runs on the calling thread, once.
int OpenOnAnyPort(bool stream, const std::function<bool(int port)>& open);

}  // namespace quortest
