#pragma once
#include <cstdint>

#include "platform/UniqueFd.h"

namespace quor::platform {

// IPv4 datagram sockets and the raw socket-address bytes that travel in an
// I/O record (CIoRecord::address). Addresses are 32-bit values in network
// byte order, ports are in host order. Every socket made here is
// non-blocking and close-on-exec; sends use MSG_NOSIGNAL through the
// completion port.

// Writes an IPv4 socket address for address and port into out (capacity
// bytes) and its length into length; false when it does not fit or the port
// is outside 0..65535.
bool EncodeSockAddrIPv4(std::uint32_t address, int port, unsigned char* out, std::uint32_t capacity,
                        std::uint32_t& length);
// Reads an IPv4 socket address; false for any other family or a short length.
bool DecodeSockAddrIPv4(const unsigned char* in, std::uint32_t length, std::uint32_t& address, int& port);

// A UDP socket bound to address and port (port 0 or -1: one the system
// chooses). Invalid on failure, with the errno value in error.
CUniqueFd OpenSocketUDP(std::uint32_t address, int port, int& error);

// Connects a datagram socket to one peer (it then reads only from that
// peer and is told when the peer's port is closed); false, errno in error.
bool ConnectSocket(int fd, std::uint32_t address, int port, int& error);

// Address and port the socket is bound to; false (errno in error) on failure.
bool GetSocketLocalAddr(int fd, std::uint32_t& address, int& port, int& error);

// Sets the send and receive buffer sizes; a value <= 0 leaves that one as it
// is. False (errno in error) when the system refuses one.
bool SetSocketBufferSizes(int fd, int sendBytes, int recvBytes, int& error);
// The same, asking first with the forcing options, which pass the system's
// limit (a process needs CAP_NET_ADMIN for them), and falling back to the
// plain ones when they are refused.
bool ForceSocketBufferSizes(int fd, int sendBytes, int recvBytes, int& error);
// The sizes the system actually keeps for the two buffers; false (errno in
// error) on failure.
bool GetSocketBufferSizes(int fd, int& sendBytes, int& recvBytes, int& error);

}  // namespace quor::platform
