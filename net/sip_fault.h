#pragma once

// The checks every SIP element makes of a request before it looks at what
// the request asks (RFC 3261 section 8.2), over the request's own text, and
// the answer to a request that fails them, built from that text alone: such
// a request may be one the parser refuses (a header missing, two lengths, a
// length past the datagram), and it still deserves an answer that names its
// fault.

#include <cstddef>
#include <string>

// Finds the first fault of the request in text[0 .. length), which may hold
// zero bytes. datagram: the text is one whole datagram, whose body must hold
// what Content-Length announces. True with the status and reason phrase to
// answer with: 505 for a SIP version other than 2.0, 416 for a Request-URI
// scheme other than sip or sips, 400 for a missing or repeated Via, From,
// To, Call-ID or CSeq, a CSeq that is not a number and the request's own
// method, a Content-Length that is not a number, negative, repeated or
// longer than the datagram, a Via port out of range, or a zero byte in a
// Via, From, To, Call-ID or CSeq (headers the answer echoes). False for a request
// without fault, for a response, and for a start line that is no request
// line at all (which is dropped unanswered).
bool sip_request_fault(const char* text, std::size_t length, bool datagram, int& status, const char*& reason);

// The answer to the request whose text (its header block at least) is
// text[0 .. length): the status line, its Via lines (the top one with
// received and its empty rport filled from the source address), From, To
// (with toTag added when it has no tag and the status is not 100), Call-ID
// and CSeq as they came, and an empty body. False when the text is no
// request.
bool sip_fault_answer(const char* text, std::size_t length, int status, const char* reason, const char* sourceIP,
                      int sourcePort, const char* toTag, std::string& out);
