#pragma once

// Process-wide start and stop of usrsctp, counted like libsrtp2's: the first
// startup initialises the library (no UDP encapsulation, the data channels'
// output function, no debug output; blackhole 2 so unexpected packets get no
// ABORT, checksums kept on loopback since the peers check them), and the
// shutdown that matches the last startup finishes it. The library refuses to
// finish while a socket or association lingers, so the finish is retried for
// a bounded time; should it still refuse, the library stays up and the next
// startup reuses it.
//
// Every quor_sctp_startup counts, whatever its result; pair each with one
// quor_sctp_shutdown. Thread-safe.

// True when the library runs on return.
bool quor_sctp_startup();
// Drops one count; the last one finishes the library. Extra calls do nothing.
void quor_sctp_shutdown();
// Startups not yet matched by a shutdown (for tests).
int quor_sctp_startup_count();
// Whether the library runs now.
bool quor_sctp_running();
