#pragma once

// Process-wide start and stop of libsrtp2. The library keeps no count of its
// own, and both halves of the component start and stop it (the SIP media
// manager and the AI engine), so the calls are counted here: the library is
// initialised by the first startup and shut down by the shutdown that matches
// the last one, never under the other half's live sessions.
//
// Every quor_srtp_startup counts, whatever its result, so each caller pairs it
// with exactly one quor_srtp_shutdown. A failed initialisation is retried by
// the next startup. Thread-safe.

// True when the library is initialised on return.
bool quor_srtp_startup();
// Drops one count; the last one shuts the library down. Extra calls do nothing.
void quor_srtp_shutdown();
// Number of startups not yet matched by a shutdown (for tests).
int quor_srtp_startup_count();
