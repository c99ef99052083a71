/*
 * Thin forwarding layer over the static methods of CQuorSocketErrorHandler, which keeps the last
 * error; the handle variant unpacks its address and goes through the general report.
 */
#include "net/quor_socket_error.h"

#include "net/CQuorSocketAddr.h"
#include "runtime/CQuorSocketErrorHandler.h"
#include "runtime/QuorErrorMarkers.h"

void quor_socket_report_error(int socketType, int sysError, int code, const char* address, int port)
{
    CQuorSocketErrorHandler::ReportSocketError(socketType, sysError, code, address, port);
}

void quor_socket_report_error_for_handle(int socketType, int code, const CQuorSocketAddrHandle& handle)
{
    const CQuorSocketAddr* addr = handle.GetAddr();
    // The text is fetched inside the call's own expression, so even a temporary returned by
    // GetIPText would outlive the report.
    quor_socket_report_error(socketType, kQuorNoSystemError, code, addr ? addr->GetIPText().GetBuffer() : "", addr ? addr->GetPort() : kQuorNoPort);
}

void quor_socket_report_refusal(int socketType, const char* why, const char* address, int port)
{
    CQuorSocketErrorHandler::ReportSocketRefusal(socketType, 267, why, address, port);
}

int quor_socket_last_error()
{
    return CQuorSocketErrorHandler::GetLastSocketError();
}
