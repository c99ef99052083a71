/*
 * Turns a socket failure into one line of text and hands it to the registered sink. Constructing a
 * handler registers it, and UnregisterSocketSink takes it out again, at the latest from the base
 * destructor. Both report functions first store the code in a process-wide atomic, then pass the
 * registry a lambda that builds the line and calls OnSocketError. The code is therefore kept even
 * when no sink takes the report, and a sink can already read it through GetLastSocketError.
 */
#include "runtime/CQuorSocketErrorHandler.h"

#include <atomic>
#include <cstdio>

#include "runtime/CQuorErrorCatalog.h"
#include "runtime/CQuorErrorSinkRegistry.h"
#include "runtime/CQuorString.h"
#include "runtime/CQuorSystemErrorHandler.h"
#include "runtime/CQuorThreadUILib.h"
#include "runtime/QuorErrorMarkers.h"

namespace {

using Registry = CQuorErrorSinkRegistry<CQuorSocketErrorHandler>;

// A lone number that publishes no other data, so relaxed access is enough. With failures on
// several threads the latest store wins, so a sink may read another thread's code here; its own is
// in the line.
std::atomic<int> g_lastSocketError{0};

const char* SocketTypeName(int socketType)
{
    switch (socketType) {
    case 0:
        return "UDP";
    case 1:
        return "TCP";
    case 2:
        return "TLS";
    default:
        return "UnKnown";
    }
}

}  // namespace

CQuorSocketErrorHandler::CQuorSocketErrorHandler()
{
    Registry::Instance().Register(this);
    m_registered = true;
}

CQuorSocketErrorHandler::~CQuorSocketErrorHandler()
{
    UnregisterSocketSink();
}

void CQuorSocketErrorHandler::UnregisterSocketSink()
{
    // A derived destructor may already have called this; the flag turns the base destructor's
    // second call into a no-op.
    if (!m_registered)
        return;
    Registry::Instance().Unregister(this);
    m_registered = false;
}

int CQuorSocketErrorHandler::GetLastSocketError()
{
    return g_lastSocketError.load(std::memory_order_relaxed);
}

void CQuorSocketErrorHandler::SetLastSocketError(int code)
{
    g_lastSocketError.store(code, std::memory_order_relaxed);
}

void CQuorSocketErrorHandler::FormatSocketReport(char* buffer, const char* threadName, int socketType, int sysError,
                                                 int code, const char* address, int port)
{
    if (!buffer)
        return;
    char catalogText[CQuorErrorCatalog::kTextBufferSize];
    CQuorErrorCatalog::GetErrorText(code, catalogText);
    char sysText[CQuorSystemErrorHandler::kSystemTextBufferSize];
    if (sysError == kQuorNoSystemError)
        std::snprintf(sysText, sizeof sysText, "Unknown");
    else
        CQuorSystemErrorHandler::GetSystemErrorText(sysError, sysText, sizeof sysText);
    // The size is the constant, not the caller's real size, so buffer must hold kLineBufferSize
    // bytes; a longer line is cut and still terminated.
    std::snprintf(buffer, kLineBufferSize,
                  "ThreadName: %s, QuorError: %s [%d], SysError: %s [%d], SocketType: %s, Addr: %s:%d",
                  threadName ? threadName : "", catalogText, code, sysText, sysError, SocketTypeName(socketType),
                  (address && *address) ? address : "<No AddrIP>", port);
}

void CQuorSocketErrorHandler::ReportSocketRefusal(int socketType, int code, const char* why, const char* address,
                                                  int port)
{
    SetLastSocketError(code);
    Registry::Instance().Deliver([&](CQuorSocketErrorHandler* sink) {
        const CQuorString threadName = CQuorThreadUILib::GetCurrentThreadName();
        char catalogText[CQuorErrorCatalog::kTextBufferSize];
        CQuorErrorCatalog::GetErrorText(code, catalogText);
        char line[kLineBufferSize];
        // Formatted here because FormatSocketReport can only derive the system text from a number.
        // For type 1, why "closed", no address and port 80 the line ends in "SysError: closed
        // [-1], SocketType: TCP, Addr: <No AddrIP>:80".
        std::snprintf(line, sizeof line,
                      "ThreadName: %s, QuorError: %s [%d], SysError: %s [%d], SocketType: %s, Addr: %s:%d",
                      threadName.GetBuffer(), catalogText, code, why ? why : "", kQuorNoSystemError,
                      SocketTypeName(socketType), (address && *address) ? address : "<No AddrIP>", port);
        sink->OnSocketError(-1, line);
    });
}

void CQuorSocketErrorHandler::ReportSocketError(int socketType, int sysError, int code, const char* address, int port)
{
    SetLastSocketError(code);
    Registry::Instance().Deliver([&](CQuorSocketErrorHandler* sink) {
        const CQuorString threadName = CQuorThreadUILib::GetCurrentThreadName();
        char line[kLineBufferSize];
        FormatSocketReport(line, threadName.GetBuffer(), socketType, sysError, code, address, port);
        sink->OnSocketError(-1, line);
    });
}
