// tshark's SIP dissector as the judge of SIP text we wrote.
#pragma once

#include <string>
#include <vector>

namespace quortest {

// Hands each message to tshark as one UDP datagram to port 5060; the failures
// found, one per line (a malformed or expert flag, a message not read as
// SIP, a Content-Length that does not count the bytes behind the header
// block), or empty when every message is well-formed. No message at all is
// a failure: a check that saw nothing has checked nothing.
std::string CheckSipWithTshark(const std::vector<std::string>& payloads);

}  // namespace quortest
