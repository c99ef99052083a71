#pragma once

class CQuorSocketAddrHandle;

// The socket error report of the SIP half: remembers code as the process's
// last socket error, then hands the sink (CQuorSocketErrorHandler), when one
// is registered, code -1 and the line
// "ThreadName: %s, QuorError: %s [%d], SysError: %s [%d], SocketType: %s, Addr: %s:%d".
// sysError is an errno value, or -1 when there is none ("Unknown"); a null or
// empty address shows as "<No AddrIP>". Socket types: 0 UDP, 1 TCP, 2 TLS.
void quor_socket_report_error(int socketType, int sysError, int code, const char* address, int port);

// The same without a system error, for the address of a handle: its IP text
// and port, or no address and port -1 without a record.
void quor_socket_report_error_for_handle(int socketType, int code, const CQuorSocketAddrHandle& handle);

// The report of a connection this side refused (code 267): why names the
// bound that refused it, in the place of the system message.
void quor_socket_report_refusal(int socketType, const char* why, const char* address, int port);

// The catalogue number of the last socket error reported (0 before any).
int quor_socket_last_error();
