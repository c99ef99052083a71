#pragma once

// Sink of the framework's thread errors (278 to 281). Constructing an object makes
// it the process-wide system sink; the most recent live object receives every
// report. Reports are made on the failing thread, so OnSystemError must accept
// calls from any thread, also several at once; it runs with no registry lock
// held, so it may report, or create and destroy sinks, on any thread. A report
// made from inside OnSystemError on the same thread is dropped.
class CQuorSystemErrorHandler {
public:
    CQuorSystemErrorHandler();
    // Unregisters this object if it is still registered. A derived class whose
    // OnSystemError touches its own members calls UnregisterSystemSink() first in
    // its own destructor, so that no report reaches a half-destroyed object.
    virtual ~CQuorSystemErrorHandler();
    CQuorSystemErrorHandler(const CQuorSystemErrorHandler&) = delete;
    CQuorSystemErrorHandler& operator=(const CQuorSystemErrorHandler&) = delete;

    // The report of a framework thread failure: when a system sink is registered,
    // calls its OnSystemError(code, line) with the line
    // "ThreadName: %s, SystemError: %s [%d], %s" filled with the thread name, the
    // message of the calling thread's errno, that errno and the catalogue text of
    // code. errno is read on entry; a caller whose failing call returned its error
    // code (pthread_create) stores it in errno first. Without a sink, nothing.
    static void ReportSystemError(const char* threadName, int code);

    // Size of the report line buffer; longer lines are cut.
    static constexpr int kLineBufferSize = 2048;
    // Size of the system message buffer; longer messages are cut.
    static constexpr int kSystemTextBufferSize = 1024;

    // The message the system gives for an errno value (English, whatever the
    // process locale), cut to size - 1 characters; empty when there is none.
    static void GetSystemErrorText(int sysCode, char* buffer, int size);

    // Builds the system report line into buffer (kLineBufferSize bytes) without
    // delivering it; also the line of the AI half's thread reports, which pass
    // the system message as lastText and go to no sink.
    static void FormatSystemReport(char* buffer, const char* threadName, int sysCode, const char* lastText);

    // Called on the failing thread with the registry lock held; see above.
    virtual void OnSystemError(int code, const char* text) = 0;

protected:
    void UnregisterSystemSink();

private:
    bool m_registered = false;
};
