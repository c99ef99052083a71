#pragma once
#include <cstddef>
#include <cstdint>

// IPv4 text conversions and name lookup. Addresses are 32-bit values in network
// byte order, as they sit in a socket address.

// Dotted text of address into buffer; false when it does not fit.
bool QuorFormatIPv4(std::uint32_t address, char* buffer, std::size_t size);

// A dotted-quad text ("a.b.c.d", each part 0 to 255); false for anything else.
bool QuorParseIPv4(const char* text, std::uint32_t& address);

// Resolves a host name to its first IPv4 address (blocking, may ask the
// configured resolver); false when the name has no IPv4 address.
bool QuorLookupIPv4(const char* name, std::uint32_t& address);
