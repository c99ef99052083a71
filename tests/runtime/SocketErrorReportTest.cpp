/*
 * Feeds socket errors to CQuorSocketErrorHandler and compares the finished text line that reaches
 * a registered sink. Building a RecordingSocketSink is enough to receive reports, and its
 * destructor ends that, so each test holds its sink in a scope around the calls. Reports come from
 * the test thread, whose name prints as empty, and once from a named framework thread.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "runtime/CQuorSocketErrorHandler.h"
#include "runtime/CQuorThreadUILib.h"

namespace {

class RecordingSocketSink : public CQuorSocketErrorHandler {
public:
    // Unregistering here, while the object is still a RecordingSocketSink, keeps a report from
    // reaching OnSocketError after the two vectors are gone.
    ~RecordingSocketSink() override { UnregisterSocketSink(); }
    void OnSocketError(int code, const char* text) override
    {
        codes.push_back(code);
        lines.emplace_back(text);
    }
    std::vector<int> codes;
    std::vector<std::string> lines;
};

TEST(SocketErrorReport, LinesFromTheTestThread)
{
    // An empty and a null address both print as <No AddrIP>, and system code -1 prints as Unknown.
    // The numbers 111 and 98 are the Linux values of ECONNREFUSED and EADDRINUSE.
    const struct {
        const char* name;
        int type;
        int sysError;
        int code;
        const char* address;
        int port;
        const char* line;
    } rows[] = {
        {"no_system_code_no_address", 0, -1, 264, "", 5060,
         "ThreadName: , QuorError: Provided addr is not valid [264], SysError: Unknown [-1], SocketType: UDP, "
         "Addr: <No AddrIP>:5060"},
        {"null_address_unset_port", 1, -1, 275, nullptr, -1,
         "ThreadName: , QuorError: Unable to connect socket. Provided address or port is not valid [275], "
         "SysError: Unknown [-1], SocketType: TCP, Addr: <No AddrIP>:-1"},
        {"refused_over_tls", 2, ECONNREFUSED, 267, "10.0.0.1", 5061,
         "ThreadName: , QuorError: General socket or network failure [267], SysError: Connection refused [111], "
         "SocketType: TLS, Addr: 10.0.0.1:5061"},
        {"address_in_use_odd_type", 7, EADDRINUSE, 266, "127.0.0.1", 5060,
         "ThreadName: , QuorError: Failed to allocate socket port or provided value of listen IP or port is already "
         "in use [266], SysError: Address already in use [98], SocketType: UnKnown, Addr: 127.0.0.1:5060"},
        {"uncatalogued_number", 0, 0, 1234, "::1", 0,
         "ThreadName: , QuorError: Unknown Error: 1234 [1234], SysError: Success [0], SocketType: UDP, Addr: ::1:0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RecordingSocketSink sink;
        CQuorSocketErrorHandler::ReportSocketError(row.type, row.sysError, row.code, row.address, row.port);
        EXPECT_EQ(CQuorSocketErrorHandler::GetLastSocketError(), row.code);
        ASSERT_EQ(sink.lines.size(), 1u);
        // The sink is handed -1 whatever the row's code; the real code is found in the text and
        // through GetLastSocketError.
        EXPECT_EQ(sink.codes[0], -1);
        EXPECT_EQ(sink.lines[0], row.line);
    }
}

TEST(SocketErrorReport, LastErrorIsKeptEvenWithoutSink)
{
    // Clears what an earlier test left, so 266 can only come from the report below.
    CQuorSocketErrorHandler::SetLastSocketError(0);
    CQuorSocketErrorHandler::ReportSocketError(0, -1, 266, "0.0.0.0", 5060);
    EXPECT_EQ(CQuorSocketErrorHandler::GetLastSocketError(), 266);
}

TEST(SocketErrorReport, LongAddressIsCut)
{
    RecordingSocketSink sink;
    const std::string address(4000, 'a');
    CQuorSocketErrorHandler::ReportSocketError(0, -1, 264, address.c_str(), 1);
    ASSERT_EQ(sink.lines.size(), 1u);
    // One byte of the line buffer goes to the terminator, hence the minus one.
    EXPECT_EQ(sink.lines[0].size(), static_cast<size_t>(CQuorSocketErrorHandler::kLineBufferSize - 1));
}

TEST(SocketErrorSink, SecondComponentObjectKeepsItsReports)
{
    auto first = std::make_unique<RecordingSocketSink>();
    auto second = std::make_unique<RecordingSocketSink>();
    // Destroying one sink, older or newer than second, must not cut second off.
    first.reset();
    CQuorSocketErrorHandler::ReportSocketError(0, -1, 267, "", 0);
    EXPECT_EQ(second->lines.size(), 1u);
    auto third = std::make_unique<RecordingSocketSink>();
    third.reset();
    CQuorSocketErrorHandler::ReportSocketError(0, -1, 267, "", 0);
    EXPECT_EQ(second->lines.size(), 2u);
}

class ReportingThread : public CQuorThreadUILib {
public:
    // Stops the thread before the derived part is destroyed, since OnCall runs on it.
    ~ReportingThread() override { StopThread(); }

protected:
    void OnThreadStart() override {}
    void OnThreadEnd() override {}
    void OnCall(int code, void*, std::intptr_t) override
    {
        CQuorSocketErrorHandler::ReportSocketError(1, -1, code, "192.0.2.7", 5070);
    }
};

TEST(SocketErrorReport, FrameworkThreadPutsItsNameInTheLine)
{
    RecordingSocketSink sink;
    ReportingThread thread;
    ASSERT_TRUE(thread.StartThread("xSocketPoolThreadUI"));
    ASSERT_TRUE(thread.PostCall(291, nullptr, 0, true, false));
    // The sink's vectors have no lock, so the thread must be finished before they are read.
    thread.StopThread();
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0],
              "ThreadName: xSocketPoolThreadUI, QuorError: Socket attach IO failed [291], SysError: Unknown [-1], "
              "SocketType: TCP, Addr: 192.0.2.7:5070");
}

}  // namespace
