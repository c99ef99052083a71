#pragma once

// Framing of SIP messages carried over a byte stream (TCP, TLS).
//
// The connection keeps everything received and not yet delivered in one
// receive buffer and calls sip_stream_next_message until the result is empty.
// A result of CR LF stands for a keep-alive (RFC 5626 section 4.4.1); any other
// non-empty result is one whole message, ready for the parser.

#include "runtime/CQuorString.h"

// Cuts the next whole message off the front of the buffer. The buffer loses
// exactly the characters the result stands for; an empty result (nothing
// complete yet) leaves the buffer unchanged.
//
// A message is whole once its header block has ended with an empty line and
// as many body bytes as its Content-Length header announces have followed
// (RFC 3261 section 18.3). The header is recognised only at the start of a
// header line, in its long or compact form ("l"), in any case, with optional
// white space before the colon; a header block without one is never
// delivered, because a stream message cannot be framed without its length.
CQuorString sip_stream_next_message(CQuorString& buffer);
