/*
 * Checks the error catalogue, which maps numbers to texts, and the reporter, which joins a thread
 * name, the current errno and a catalogue text into one line for a sink. A RecordingSystemSink is
 * registered by being constructed and keeps what it receives. Registered sinks are shared by the
 * whole process, so each test relies on earlier sinks having been unregistered by their
 * destructors. The later tests cover which sink is chosen, reports made from inside a callback,
 * and unregistering while another thread is reporting.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/CQuorErrorCatalog.h"
#include "runtime/CQuorSystemErrorHandler.h"

namespace {

struct CatalogRow {
    int code;
    const char* text;
};

// Every issued number with its text, written down independently of the catalogue.
const CatalogRow kExpectedCatalog[] = {
    {200, "Failed to initialize RTP Socket"},
    {201, "Failed to allocate RTP port or provided value of RTP listen IP is incorrect"},
    {202, "Failed to create RTP task manager"},
    {203, "Failed to start media thread"},
    {204, "Unable to create RTP communication manager"},
    {205, "Unable to run RTP communication manager"},
    {206, "Unable to open file"},
    {207, "Unable to read file"},
    {208, "Incorrect wave file format, please use 8000Hz, 16bit, mono uncompressed wave file"},
    {209, "Provided wave id is not valid"},
    {210, "Unable to start recording manager"},
    {211, "Voice session is not connected or started yet"},
    {212, "Failed to initialize QuorVoIP Library"},
    {213, "Unable to construct SIP SDP body"},
    {214, "Unable to construct SIP INVITE request"},
    {215, "Error to initialize SIP communication layer"},
    {216, "Failed to open SIP listen port or provided SIP listen IP is incorrect"},
    {217, "Failed to create SIP task manager"},
    {218, "Unable to create SIP REGISTER request"},
    {219, "Unable to create SIP UN-REGISTER request"},
    {220, "Unable to create SIP BYE request"},
    {221, "Unable to create SIP CANCEL request"},
    {222, "Provided SessionId does not exist"},
    {223, "Voice session does not exist"},
    {224, "Provided login does not exist"},
    {225, "Login length is incorrect"},
    {226, "Provided line does not exist"},
    {227, "Can't send SIP response"},
    {228, "Invalid SIP response code, please check SIP RFC 3261"},
    {229, "Error to create SIP response"},
    {230, "Provided line already exist"},
    {231, "Incorrect RegId or RegId does not exist"},
    {232, "Error to create SIP response"},
    {233, "User is not registered"},
    {234, "Invalid codec OR no codec found for voice streaming"},
    {235, "Invalid DTMF type"},
    {236, "Remote party does not support RFC2833 DTMF digits"},
    {237, "Error to create REFER request to transfer the call"},
    {238, "Error to create event handler"},
    {240, "Invalid digit for DTMF"},
    {241, "Invalid proxy URI"},
    {242, "Line is not registered"},
    {243, "Invalid SIP To-URI"},
    {244, "Desired operation can only be performed on connected session"},
    {245, "Can't perform desired operation on connected session"},
    {246, "Direct communication is not supported"},
    {247, "One of the provided parameter(s) value is not correct"},
    {248, "Invalid chat message-Id"},
    {249, "Invalid subscribe-Id"},
    {250, "Failed to generate a unique-Id"},
    {251, "Provided unique-Id is not valid"},
    {252, "Provided unique-Id or value already exist"},
    {253, "Provided unique-Id or value does not exist"},
    {254, "Failed to create session"},
    {255, "Failed to enable DTMF detection"},
    {256, "Error to process transfer request"},
    {257, "Provided ListenIP is already binded"},
    {260, "Both users (pickup and ringing) should be members of same pickup group"},
    {261, "Crypto audio or video media mismatched"},
    {262, "Unable to create socket dispatcher"},
    {263, "Unable to post message to socket dispatcher"},
    {264, "Provided addr is not valid"},
    {265, "Unable to bind socket addr or IP"},
    {266, "Failed to allocate socket port or provided value of listen IP or port is already in use"},
    {267, "General socket or network failure"},
    {268, "Failed to add wait-event to socket dispatcher"},
    {269, "Unable to create socket (timeout)"},
    {270, "Line catch-all can't be used"},
    {271, "Route prefix conflicts with another route"},
    {272, "Unable to find provided SessionId"},
    {273, "Unable to find incoming call or inbound call does not exist"},
    {274, "Inbound call already connected."},
    {275, "Unable to connect socket. Provided address or port is not valid"},
    {276, "Unable to capture socket. Provided address or port is not valid"},
    {277, "User already attached"},
    {278, "Unable to create thread dispatcher"},
    {279, "Unable to post message to thread dispatcher"},
    {280, "Unable to process to thread dispatcher"},
    {281, "Terminating abnormally thread dispatcher"},
    {282, "Unable to create pipe dispatcher"},
    {283, "Unable to post message to pipe dispatcher"},
    {284, "Unable to process to pipe dispatcher"},
    {285, "Failed to add wait-event to pipe dispatcher"},
    {286, "General pipe communication failure"},
    {287, "Unable to create pipe (timeout)"},
    {288, "Call already attached"},
    {289, "Async read IO failed"},
    {290, "Async write IO failed"},
    {291, "Socket attach IO failed"},
    {292, "Socket read IO failed"},
    {293, "Socket write IO failed"},
};

// Returns null for a number missing from the table, which the caller takes to mean that the
// catalogue must not know it either.
const char* ExpectedText(int code)
{
    for (const CatalogRow& row : kExpectedCatalog)
        if (row.code == code)
            return row.text;
    return nullptr;
}

TEST(ErrorCatalog, EveryNumberFrom199To294MatchesTheTable)
{
    // The range goes one past each end of the issued numbers, 200 to 293, so a bounds check that
    // is off by one shows up.
    for (int code = 199; code <= 294; ++code) {
        SCOPED_TRACE(code);
        char buffer[CQuorErrorCatalog::kTextBufferSize];
        // The buffer is filled with a non-zero byte so that leftover zeros cannot stand in for a
        // missing terminator.
        std::memset(buffer, 'x', sizeof buffer);
        CQuorErrorCatalog::GetErrorText(code, buffer);
        const char* expected = ExpectedText(code);
        if (expected) {
            EXPECT_STREQ(buffer, expected);
            EXPECT_STREQ(CQuorErrorCatalog::FindErrorText(code), expected);
        } else {
            EXPECT_EQ(std::string(buffer), "Unknown Error: " + std::to_string(code));
            // FindErrorText reports an unknown number as null; the text with the number in it
            // comes from GetErrorText alone.
            EXPECT_EQ(CQuorErrorCatalog::FindErrorText(code), nullptr);
        }
    }
}

// The gaps are written out here without using the expected table. A row missing from both the
// table and the catalogue would pass the test above but fail this one.
TEST(ErrorCatalog, AbsentNumbersAreExactlyTheGaps)
{
    std::vector<int> absent;
    for (int code = 199; code <= 294; ++code)
        if (!CQuorErrorCatalog::FindErrorText(code))
            absent.push_back(code);
    EXPECT_EQ(absent, (std::vector<int>{199, 239, 258, 259, 294}));
}

TEST(ErrorCatalog, UnknownNumbersCarryTheNumber)
{
    // The last row is the smallest int, written as a subtraction because 2147483648 does not fit
    // in an int. With its sign it is also the longest number the text has to hold.
    const struct {
        int code;
        const char* text;
    } rows[] = {
        {999, "Unknown Error: 999"},
        {0, "Unknown Error: 0"},
        {-1, "Unknown Error: -1"},
        {356, "Unknown Error: 356"},
        {-2147483647 - 1, "Unknown Error: -2147483648"},
    };
    for (const auto& row : rows) {
        char buffer[CQuorErrorCatalog::kTextBufferSize];
        CQuorErrorCatalog::GetErrorText(row.code, buffer);
        EXPECT_STREQ(buffer, row.text);
    }
}

// Because 229 and 232 have the same text, a text cannot be turned back into a single number.
TEST(ErrorCatalog, TwoResponseErrorsShareOneText)
{
    char a[CQuorErrorCatalog::kTextBufferSize];
    char b[CQuorErrorCatalog::kTextBufferSize];
    CQuorErrorCatalog::GetErrorText(229, a);
    CQuorErrorCatalog::GetErrorText(232, b);
    EXPECT_STREQ(a, b);
}

// There is nothing to compare here: the test passes if the call returns without writing through
// the null pointer.
TEST(ErrorCatalog, NullBufferIsIgnored)
{
    CQuorErrorCatalog::GetErrorText(200, nullptr);
}

struct Report {
    int code;
    std::string text;
};

// A sink that stores each report and then runs an optional callback, which lets a test act while a
// report is being delivered. The vector has no lock of its own, so tests with several threads join
// them before reading it.
class RecordingSystemSink : public CQuorSystemErrorHandler {
public:
    // Unregistering has to happen in this destructor, while reports and onReport still exist. Left
    // to the base class, a report from another thread could arrive after these members were
    // destroyed.
    ~RecordingSystemSink() override { UnregisterSystemSink(); }
    void OnSystemError(int code, const char* text) override
    {
        // The report is stored before the callback runs, so one that the callback causes on
        // another thread comes after it in the vector.
        reports.push_back({code, text});
        if (onReport)
            onReport();
    }
    // Lets a test unregister the sink while the object, and the reports it holds, stay alive.
    void Unregister() { UnregisterSystemSink(); }
    std::vector<Report> reports;
    std::function<void()> onReport;
};

TEST(SystemErrorReport, LineCarriesNameSystemMessageCodeAndCatalogText)
{
    // The system messages and the numbers in brackets are those of Linux with glibc; other
    // platforms number or word them differently. The last row shows that a null thread name leaves
    // its field empty and that a number unknown to the catalogue gets the fallback text.
    const struct {
        const char* name;
        const char* threadName;
        int sysCode;
        int code;
        const char* line;
    } rows[] = {
        {"thread_create_failed", "xMediaThread", EAGAIN, 278,
         "ThreadName: xMediaThread, SystemError: Resource temporarily unavailable [11], "
         "Unable to create thread dispatcher"},
        {"post_failed_no_memory", "xQuorServerThreadSIP", ENOMEM, 279,
         "ThreadName: xQuorServerThreadSIP, SystemError: Cannot allocate memory [12], "
         "Unable to post message to thread dispatcher"},
        {"idle_wait_failed", "xQuorSIPLayerExThreadUI", EBADF, 280,
         "ThreadName: xQuorSIPLayerExThreadUI, SystemError: Bad file descriptor [9], "
         "Unable to process to thread dispatcher"},
        {"forced_stop_no_error", "xSocketPoolThreadUI", 0, 281,
         "ThreadName: xSocketPoolThreadUI, SystemError: Success [0], Terminating abnormally thread dispatcher"},
        {"null_name_unknown_code", nullptr, EINTR, 12345,
         "ThreadName: , SystemError: Interrupted system call [4], Unknown Error: 12345"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RecordingSystemSink sink;
        // errno is set after the sink is built and right before the report, since any library call
        // in between could change it.
        errno = row.sysCode;
        CQuorSystemErrorHandler::ReportSystemError(row.threadName, row.code);
        // The reporter formats text and runs a callback, yet must leave errno as it was, so that
        // the failing code can still inspect it.
        EXPECT_EQ(errno, row.sysCode);
        ASSERT_EQ(sink.reports.size(), 1u);
        EXPECT_EQ(sink.reports[0].code, row.code);
        EXPECT_EQ(sink.reports[0].text, row.line);
    }
}

TEST(SystemErrorReport, LongThreadNameIsCutToTheLineBuffer)
{
    RecordingSystemSink sink;
    const std::string name(5000, 'n');
    errno = EAGAIN;
    CQuorSystemErrorHandler::ReportSystemError(name.c_str(), 278);
    ASSERT_EQ(sink.reports.size(), 1u);
    // The prefix "ThreadName: " takes 12 characters and the terminator 1, so the name fills the
    // remaining kLineBufferSize - 13. The system message and the catalogue text after it are lost,
    // but the cut line is still delivered.
    EXPECT_EQ(sink.reports[0].text, "ThreadName: " + std::string(CQuorSystemErrorHandler::kLineBufferSize - 1 - 12, 'n'));
}

TEST(SystemErrorReport, WithoutSinkNothingHappensAndErrnoIsKept)
{
    errno = EPERM;
    // No sink exists in this test, so the call has nobody to deliver to; it must return normally
    // and keep errno.
    CQuorSystemErrorHandler::ReportSystemError("xMediaThread", 278);
    EXPECT_EQ(errno, EPERM);
}

TEST(SystemErrorReport, AiHalfLineRepeatsTheSystemMessage)
{
    char line[CQuorSystemErrorHandler::kLineBufferSize];
    // The formatter takes the error number and the final text as arguments instead of reading
    // errno or the catalogue. Passing the system message as that text makes it appear twice.
    CQuorSystemErrorHandler::FormatSystemReport(line, "xQuorServerThreadOpenAI", ENOMEM, "Cannot allocate memory");
    EXPECT_STREQ(line,
                 "ThreadName: xQuorServerThreadOpenAI, SystemError: Cannot allocate memory [12], Cannot allocate memory");
}

TEST(SystemErrorSink, NewestLiveSinkReceivesReports)
{
    auto older = std::make_unique<RecordingSystemSink>();
    // Construction order decides who is newest. A report goes to one sink alone, so older gets
    // nothing while newer lives.
    auto newer = std::make_unique<RecordingSystemSink>();
    CQuorSystemErrorHandler::ReportSystemError("a", 278);
    EXPECT_EQ(older->reports.size(), 0u);
    EXPECT_EQ(newer->reports.size(), 1u);

    // Destroying the older component object must not take the reports away.
    older.reset();
    CQuorSystemErrorHandler::ReportSystemError("b", 279);
    EXPECT_EQ(newer->reports.size(), 2u);
}

TEST(SystemErrorSink, DestroyingTheNewestHandsReportsBack)
{
    RecordingSystemSink older;
    {
        // This sink takes over for the length of the block. The single 279 found in older
        // afterwards shows both that it got the reports back and that it never saw the 278.
        RecordingSystemSink newer;
        CQuorSystemErrorHandler::ReportSystemError("a", 278);
        EXPECT_EQ(newer.reports.size(), 1u);
    }
    CQuorSystemErrorHandler::ReportSystemError("b", 279);
    ASSERT_EQ(older.reports.size(), 1u);
    EXPECT_EQ(older.reports[0].code, 279);
}

TEST(SystemErrorSink, UnregisteringTwiceIsHarmless)
{
    RecordingSystemSink sink;
    sink.Unregister();
    // The second call finds nothing registered and must do nothing. The destructor makes a third
    // such call at the end of the test.
    sink.Unregister();
    CQuorSystemErrorHandler::ReportSystemError("a", 278);
    EXPECT_TRUE(sink.reports.empty());
}

TEST(SystemErrorSink, ReportFromInsideTheSinkIsDroppedWithoutDeadlock)
{
    RecordingSystemSink sink;
    // The nested report runs on the thread that is still delivering the outer one. If it were
    // delivered, it would run this callback again and recurse without end, so it is dropped and
    // 278 stays the only entry.
    sink.onReport = [] { CQuorSystemErrorHandler::ReportSystemError("nested", 280); };
    CQuorSystemErrorHandler::ReportSystemError("outer", 278);
    ASSERT_EQ(sink.reports.size(), 1u);
    EXPECT_EQ(sink.reports[0].code, 278);
}

TEST(SystemErrorSink, SinkMayCreateAndDestroySinksInsideItsCallback)
{
    RecordingSystemSink sink;
    // The temporary sink registers and unregisters while a report is running on this same thread,
    // so neither step may wait for that report to finish. Afterwards the outer sink must be the
    // newest again, which the second report confirms.
    sink.onReport = [] { RecordingSystemSink temporary; };
    CQuorSystemErrorHandler::ReportSystemError("outer", 278);
    CQuorSystemErrorHandler::ReportSystemError("again", 279);
    EXPECT_EQ(sink.reports.size(), 2u);
}

TEST(SystemErrorSink, UnregisterWaitsForTheReportInProgress)
{
    RecordingSystemSink sink;
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool release = false;
    bool callbackDone = false;
    // The callback stops here until the test sets release, which keeps the report in progress for
    // as long as needed. Waiting on the condition variable gives up m meanwhile, so the other
    // threads can use it.
    sink.onReport = [&] {
        std::unique_lock lock(m);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        callbackDone = true;
    };
    std::thread reporter([] { CQuorSystemErrorHandler::ReportSystemError("reporter", 278); });
    {
        std::unique_lock lock(m);
        // The remover may start only once the report is inside the callback. Otherwise the sink
        // could be unregistered first, and the report would never reach it.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return entered; }));
    }
    bool doneWhenUnregistered = false;
    std::thread remover([&] {
        // Unregister may return only after the running callback has finished. If it returned
        // early, callbackDone could still be false when it is copied below.
        sink.Unregister();
        std::lock_guard lock(m);
        doneWhenUnregistered = callbackDone;
    });
    {
        std::lock_guard lock(m);
        release = true;
        cv.notify_all();
    }
    // Both threads are joined before the results are read, so doneWhenUnregistered needs no lock
    // here.
    reporter.join();
    remover.join();
    EXPECT_TRUE(doneWhenUnregistered);
    EXPECT_EQ(sink.reports.size(), 1u);
}

TEST(SystemErrorSink, SinkWaitingForAnotherThreadThatReportsOrUnregistersDoesNotDeadlock)
{
    // The sink's callback waits for a second thread that reports, and for a
    // third that destroys an older sink; neither may need a lock the running
    // report holds. The nested thread's report reaches the sink as well.
    auto older = std::make_unique<RecordingSystemSink>();
    // Being built after older, this sink is the newest and receives the reports.
    RecordingSystemSink sink;
    std::mutex m;
    int calls = 0;
    sink.onReport = [&] {
        bool first;
        {
            // The callback runs on two threads, so the counter is guarded. The lock ends with this
            // block because the second thread's callback takes m too, while the first one is
            // waiting for that thread to end.
            std::lock_guard lock(m);
            first = ++calls == 1;
        }
        // The second delivery stops here; otherwise each report would start another thread that
        // reports again.
        if (!first)
            return;
        // Dropping nested reports applies per thread: this one comes from a different thread, so
        // it is delivered although the first is still running. The join inside the callback would
        // hang if the reporter held a lock that the new thread needs.
        std::thread([] { CQuorSystemErrorHandler::ReportSystemError("second", 279); }).join();
        // Unregistering older must not wait for the report running in the other sink, since that
        // report is itself waiting for this thread.
        std::thread([&] { older.reset(); }).join();
    };
    CQuorSystemErrorHandler::ReportSystemError("first", 278);
    std::lock_guard lock(m);
    // One call comes from "first" and one from "second"; the entries in the sink must match that
    // number.
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(older);
    ASSERT_EQ(sink.reports.size(), 2u);
}

}  // namespace
