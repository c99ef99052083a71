#pragma once
#include <cstdint>

#include "runtime/CQuorString.h"

// An IPv4 address (network byte order, as it sits in a socket address) as
// dotted text.
CQuorString Ipv4ToText(std::uint32_t address);
