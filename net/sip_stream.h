#pragma once

// Framing of SIP messages carried over a byte stream (TCP, TLS).
//
// The connection keeps everything received and not yet delivered in one
// receive buffer and cuts messages off its front until nothing whole is left.
// A keep-alive (RFC 5626 section 4.4.1) is told apart from a message; any
// message is one whole SIP message, ready for the parser. Every octet is
// kept: zero bytes in a quoted string or a binary body are data.

#include <cstddef>
#include <string>

#include "runtime/CQuorString.h"

// The most a stream message may take, header block and body together. A
// message can only complete while what is held unframed stays below the
// socket layer's limit before a read of at most 64,000 bytes; a
// Content-Length that announces more than this can never be framed.
inline constexpr std::size_t kSipStreamMessageMax = 65535;

enum class SipStreamCut {
    None,        // nothing whole yet; the buffer is unchanged
    KeepAlive,   // CR LF pairs taken off the front
    Message,     // one whole message taken off the front
    Fault,       // the stream cannot be framed any further; the buffer is unchanged
};

// Cuts the next piece off the front of buffer. A message is whole once its
// header block has ended with an empty line and as many body bytes as its
// Content-Length header announces have followed (RFC 3261 section 18.3). The
// header is recognised only at the start of a header line, in its long or
// compact form ("l"), in any case, with optional white space before the
// colon; a header block without one is never delivered, because a stream
// message cannot be framed without its length.
//
// Message: out is the message without keep-alive line breaks sent ahead of
// it. Fault: out is the header block (for an answer to it) and reason the
// reason phrase naming what is wrong with its Content-Length: not a number,
// negative, given twice, or more than kSipStreamMessageMax.
SipStreamCut sip_stream_cut(std::string& buffer, std::string& out, const char*& reason);

// The same over text buffers, for callers that carry no zero bytes: the next
// message, CR LF for a keep-alive, or empty (nothing whole yet, or a fault,
// which leaves the buffer as it was).
CQuorString sip_stream_next_message(CQuorString& buffer);
