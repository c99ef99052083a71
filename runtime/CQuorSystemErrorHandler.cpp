/*
 * Turns a framework thread's failure into one line of text and hands it to the registered sink.
 * ReportSystemError saves errno, and inside the registry's delivery callback it fetches the
 * catalogue text, has FormatSystemReport add the system message, and calls OnSystemError. An
 * object joins the registry in its constructor and leaves it through UnregisterSystemSink.
 */
#include "runtime/CQuorSystemErrorHandler.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/CQuorCLocaleScope.h"
#include "runtime/CQuorErrorCatalog.h"
#include "runtime/CQuorErrorSinkRegistry.h"

namespace {

using Registry = CQuorErrorSinkRegistry<CQuorSystemErrorHandler>;

// glibc gives the GNU strerror_r (returns the text, which may be a static string)
// or the XSI one (returns 0 or an error number); one of these two overloads takes
// whichever result type the headers declare.
[[maybe_unused]] const char* StrerrorResult(int rc, const char* buffer)
{
    return rc == 0 ? buffer : "";
}

[[maybe_unused]] const char* StrerrorResult(const char* text, const char*)
{
    return text ? text : "";
}

}  // namespace

CQuorSystemErrorHandler::CQuorSystemErrorHandler()
{
    Registry::Instance().Register(this);
    m_registered = true;
}

CQuorSystemErrorHandler::~CQuorSystemErrorHandler()
{
    UnregisterSystemSink();
}

void CQuorSystemErrorHandler::UnregisterSystemSink()
{
    // The flag makes a second call harmless: a derived destructor may unregister first, and the
    // base destructor then calls this again.
    if (!m_registered)
        return;
    Registry::Instance().Unregister(this);
    m_registered = false;
}

void CQuorSystemErrorHandler::GetSystemErrorText(int sysCode, char* buffer, int size)
{
    if (!buffer || size <= 0)
        return;
    buffer[0] = '\0';
    // Must stay in scope across strerror_r, which words its message by the current locale.
    CQuorCLocaleScope cLocale;
    char scratch[kSystemTextBufferSize];
    scratch[0] = '\0';
    const char* text = StrerrorResult(::strerror_r(sysCode, scratch, sizeof scratch), scratch);
    std::snprintf(buffer, static_cast<size_t>(size), "%s", text);
}

void CQuorSystemErrorHandler::FormatSystemReport(char* buffer, const char* threadName, int sysCode,
                                                 const char* lastText)
{
    if (!buffer)
        return;
    char sysText[kSystemTextBufferSize];
    GetSystemErrorText(sysCode, sysText, sizeof sysText);
    // Null texts become empty ones, since "%s" must not be given a null pointer.
    std::snprintf(buffer, kLineBufferSize, "ThreadName: %s, SystemError: %s [%d], %s", threadName ? threadName : "",
                  sysText, sysCode, lastText ? lastText : "");
}

void CQuorSystemErrorHandler::ReportSystemError(const char* threadName, int code)
{
    // Taken before anything else can overwrite it.
    const int sysCode = errno;
    // The line lives on this callback's stack, so a sink that keeps the text must copy it.
    Registry::Instance().Deliver([&](CQuorSystemErrorHandler* sink) {
        char catalogText[CQuorErrorCatalog::kTextBufferSize];
        CQuorErrorCatalog::GetErrorText(code, catalogText);
        char line[kLineBufferSize];
        FormatSystemReport(line, threadName, sysCode, catalogText);
        sink->OnSystemError(code, line);
    });
    // Formatting and the sink may have changed errno; the caller still finds its own failure
    // there.
    errno = sysCode;
}
