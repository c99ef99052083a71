// The HTTPS client against a local HTTPS server (Python's http.server over
// ssl) with a CA and server certificates made by openssl for each run.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/CQuorHtmlLib.h"
#include "net/CThreadStorageMainURL.h"
#include "platform/Thread.h"
#include "runtime/CQuorThreadUILib.h"
#include "tests/support/PeerTools.h"
#include "tests/support/WaitUntil.h"

namespace {

namespace fs = std::filesystem;
using quor::platform::CurrentThreadId;
using quor::platform::ThreadId;

// Caps the wait for the server's first line in ServerProcess::Start. A server that takes longer
// counts as not started.
constexpr auto kBound = std::chrono::seconds(30);

// A missing file gives an empty string, not an error. A request that was never recorded therefore
// shows up as an empty record in the checks that follow.
std::string ReadFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The framework thread that opens every request of a test.
class OpenerThread : public CQuorThreadUILib {
public:
    // Stops the thread while this class is still whole. In the base destructor the overrides below
    // would no longer be reachable for a call still in progress.
    ~OpenerThread() override { StopThread(); }
    // Runs fn there and returns once it has run.
    void Run(std::function<void()> fn) { ASSERT_TRUE(PostCall(1, &fn, 0, true, false)); }
    // Set by the thread itself at each start, so a restarted thread brings a new value. It is 0
    // until the first start.
    ThreadId id = 0;

protected:
    void OnThreadStart() override { id = CurrentThreadId(); }
    void OnThreadEnd() override {}
    // The pointer leads to the parameter of Run, which lives on the caller's stack. That works
    // because Run does not return until this call is done.
    void OnCall(int, void* p1, std::intptr_t) override { (*static_cast<std::function<void()>*>(p1))(); }
};

// Counts its own deletion. The counter is atomic because a node may be deleted on a framework
// thread while the test reads the count.
class FlagNode : public CQuorHtmlNode {
public:
    explicit FlagNode(std::atomic<int>* deleted) : m_deleted(deleted) {}
    ~FlagNode() override { ++*m_deleted; }

private:
    // Not owned. The counter has to outlive the node, which may be as late as the end of the
    // opener thread.
    std::atomic<int>* m_deleted;
};

// One shape serves the four callbacks, and fields that a callback does not supply keep their empty
// values. The node pointer is kept for comparison and is not followed, as the node may be gone by
// then.
struct Event {
    std::string kind;                            // sent, body, location, failed
    int tag = 0;
    int status = 0;
    std::string text;
    std::u16string body;
    CQuorHtmlNode* node = nullptr;
    ThreadId thread = 0;
};

// Records every callback; the test reads the record from its own thread.
class RecordingClient : public CQuorHtmlLib {
public:
    // Returns a copy made under the lock, so the caller can walk through it while further
    // callbacks are being recorded.
    std::vector<Event> Events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    // Counts over the whole life of the client, not since the last wait. To wait for a second
    // event of a kind, pass 2.
    bool WaitForKind(const char* kind, std::size_t count = 1)
    {
        return quor_test::WaitUntil([&] {
            std::lock_guard lock(m_mutex);
            std::size_t n = 0;
            for (const Event& e : m_events)
                n += e.kind == kind;
            return n >= count;
        });
    }
    // A request ends with either a body or a failure, so this counts finished requests. It is
    // cumulative too: after a second request on the same client the test waits for 2.
    bool WaitForEnd(std::size_t count = 1)
    {
        return quor_test::WaitUntil([&] {
            std::lock_guard lock(m_mutex);
            std::size_t n = 0;
            for (const Event& e : m_events)
                n += e.kind == "body" || e.kind == "failed";
            return n >= count;
        });
    }
    std::function<void(const Event&)> onEvent;   // on the opening thread, after recording

protected:
    void OnRequestSent(int tag, CQuorHtmlNode* node) override { Add({"sent", tag, 0, "", u"", node, 0}); }
    void OnResponseBody(int tag, const char16_t* body, CQuorHtmlNode* node) override
    {
        Add({"body", tag, 0, "", body, node, 0});
    }
    void OnResponseLocation(int tag, const char* location, CQuorHtmlNode* node) override
    {
        Add({"location", tag, 0, location, u"", node, 0});
    }
    void OnRequestFailed(int tag, int status, const char* text, CQuorHtmlNode* node) override
    {
        Add({"failed", tag, status, text, u"", node, 0});
    }

private:
    void Add(Event e)
    {
        e.thread = CurrentThreadId();
        {
            std::lock_guard lock(m_mutex);
            m_events.push_back(e);
        }
        // Called with the lock released, so the handler may start a request or read Events()
        // without blocking itself. The event is recorded first, which means that a waiting test
        // can wake while the handler is still running.
        if (onEvent)
            onEvent(e);
    }

    // Guards m_events, which callbacks fill on the opener thread and the test reads from its own.
    std::mutex m_mutex;
    std::vector<Event> m_events;
};

// One server process; it reports the port it bound on its first line.
class ServerProcess {
public:
    // Runs the server script as a child with its standard output on a pipe and its errors in the
    // log, then waits for the port. After a false return the child may still exist; m_pid is kept
    // so that Stop or the destructor ends it.
    bool Start(const fs::path& cert, const fs::path& key, const fs::path& dir, const fs::path& log)
    {
        int out[2];
        if (pipe(out) != 0)
            return false;
        // A failed fork needs no branch of its own. Without a child the read below meets the end
        // of the pipe, the line stays empty and Start returns false, while Stop ignores the -1.
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], 1);
            // Standard output is now a copy of the write end, so neither original descriptor is
            // needed by the server.
            close(out[0]);
            close(out[1]);
            FILE* err = std::fopen(log.c_str(), "w");
            if (err)
                dup2(fileno(err), 2);
            const std::string script = std::string(QUOR_SOURCE_DIR) + "/tests/net/https_test_server.py";
            execl("/usr/bin/python3", "python3", script.c_str(), "--cert", cert.c_str(), "--key", key.c_str(),
                  "--dir", dir.c_str(), static_cast<char*>(nullptr));
            // Reached when execl fails. _exit skips the exit handlers and stream buffers that the
            // child inherited from the test process, and 127 is the shell's usual code for a
            // command that cannot be run.
            _exit(127);
        }
        // While the parent holds the write end, a child that dies early would not produce an end
        // of file and the loop would run to the deadline.
        close(out[1]);
        std::string line;
        const auto end = std::chrono::steady_clock::now() + kBound;
        // A pipe may hand over the line in pieces, so reading goes on up to the newline. The poll
        // wakes after 200 ms at the latest so that the deadline is looked at again.
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 200) <= 0)
                continue;
            char buf[64];
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0)
                break;
            line.append(buf, static_cast<std::size_t>(n));
        }
        close(out[0]);
        // For "PORT 40123" the number starts at offset 5 and atoi stops at the newline, giving
        // 40123. Text that is no number gives 0 and fails the check below.
        if (line.rfind("PORT ", 0) != 0)
            return false;
        port = std::atoi(line.c_str() + 5);
        return port > 0;
    }
    void Stop()
    {
        // Resetting m_pid makes a second call harmless, which matters because the destructor calls
        // Stop again. waitpid returns once the process has ended, so its port is closed by then
        // and no zombie remains.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    ~ServerProcess() { Stop(); }
    int port = 0;

private:
    pid_t m_pid = -1;
};

// Certificates shared by every test of the run.
struct Pki {
    fs::path dir;
    // The server and wrong certificates are both signed by ca and differ in the names they carry.
    // otherCa signs neither, so as a trust file it lacks the issuer.
    fs::path caPem, otherCaPem, serverPem, serverKey, wrongPem, wrongKey;
};

// Points into the environment object. It is set as the last step of the setup, so null also means
// that the certificates could not be made, and the fixture checks for that.
Pki* g_pki = nullptr;

// True when the command ran and exited with 0. Its output is discarded, so a failing openssl call
// shows up as a failed assertion without its message.
bool Shell(const std::string& cmd)
{
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// Writes a key and a self-signed certificate named after the CA. The CA flag and the keyCertSign
// usage are what lets a verifier accept it as the issuer of the leaves.
bool MakeCa(const fs::path& dir, const std::string& name)
{
    const std::string d = dir.string() + "/" + name;
    return Shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + d +
                 ".key -out " + d + ".pem -days 2 -subj '/CN=" + name +
                 "' -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign'");
}

// Signs with the files of "ca", so that CA must have been made first. The names go in as
// subjectAltName through an extension file, because signing a request does not copy extensions
// from it by default, and host names are matched against that field.
bool MakeLeaf(const fs::path& dir, const std::string& name, const std::string& san)
{
    const std::string d = dir.string() + "/" + name;
    const std::string ca = dir.string() + "/ca";
    // The stream is a temporary that is closed at the end of this statement, so the file is
    // complete on disk before openssl reads it.
    std::ofstream(d + ".ext") << "subjectAltName=" << san
                              << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    return Shell("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + d +
                 ".key -out " + d + ".csr -subj '/CN=" + name + "'") &&
           Shell("openssl x509 -req -in " + d + ".csr -CA " + ca + ".pem -CAkey " + ca +
                 ".key -CAcreateserial -days 2 -out " + d + ".pem -extfile " + d + ".ext");
}

class PkiEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // The client honours the usual proxy variables; the test server is
        // on loopback and must be reached directly. Done before any thread
        // of ours runs.
        for (const char* v : {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"})
            unsetenv(v);
        // A writable array, because mkdtemp replaces the six X characters in place and the result
        // is then used as the directory name.
        char tmpl[] = "/tmp/quor-https-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_pki.dir = tmpl;
        ASSERT_TRUE(MakeCa(m_pki.dir, "ca"));
        ASSERT_TRUE(MakeCa(m_pki.dir, "otherca"));
        // The address is listed as an IP entry because an address in a URL is not matched against
        // DNS entries. The localhost name serves the SNI test.
        ASSERT_TRUE(MakeLeaf(m_pki.dir, "server", "DNS:localhost,IP:127.0.0.1"));
        // Signed by the trusted CA but made out to another name, so a refusal can come from the
        // name check alone.
        ASSERT_TRUE(MakeLeaf(m_pki.dir, "wrong", "DNS:wrong.example"));
        m_pki.caPem = m_pki.dir / "ca.pem";
        m_pki.otherCaPem = m_pki.dir / "otherca.pem";
        m_pki.serverPem = m_pki.dir / "server.pem";
        m_pki.serverKey = m_pki.dir / "server.key";
        m_pki.wrongPem = m_pki.dir / "wrong.pem";
        m_pki.wrongKey = m_pki.dir / "wrong.key";
        // Comes last: an assertion that fails further up returns early and leaves the pointer
        // null.
        g_pki = &m_pki;
    }
    void TearDown() override
    {
        g_pki = nullptr;
        std::error_code ec;
        // The error code overload keeps a failed removal from throwing out of the teardown.
        fs::remove_all(m_pki.dir, ec);
    }

private:
    Pki m_pki;
};

// Registered during static initialisation, so it is in place before the tests run without a main
// of its own. GoogleTest takes ownership of the object.
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new PkiEnvironment);

class HtmlLibPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled("/usr/bin/python3"), "/usr/bin/python3");
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled("openssl"), "openssl");
        ASSERT_NE(g_pki, nullptr);
        // A directory for each test name keeps the request records and markers of different tests
        // apart, even where they use the same record name.
        m_dir = g_pki->dir / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::error_code ec;
        fs::remove_all(m_dir, ec);               // markers of an earlier repetition
        fs::create_directories(m_dir);
        ASSERT_TRUE(m_server.Start(g_pki->serverPem, g_pki->serverKey, m_dir, m_dir / "server.log"))
            << ReadFile(m_dir / "server.log");
        ASSERT_TRUE(m_thread.StartThread("xQuorHttpsTest"));
    }
    void TearDown() override
    {
        // Clients are destroyed on the thread they were made on, so this comes before the thread
        // stops. The server is stopped last, which leaves its log complete for printing.
        m_thread.Run([this] { m_clients.clear(); });
        m_thread.StopThread();
        m_server.Stop();
        if (HasFailure())
            std::cerr << "server log:\n" << ReadFile(m_dir / "server.log");
    }

    // A client made, used and destroyed on the opener thread.
    RecordingClient* NewClient(const fs::path& trust)
    {
        // The returned pointer is borrowed from m_clients and stays valid until that vector is
        // cleared. Calls on the client belong on the opener thread; Events and the wait helpers
        // lock and may be used from the test.
        RecordingClient* c = nullptr;
        m_thread.Run([&] {
            m_clients.push_back(std::make_unique<RecordingClient>());
            c = m_clients.back().get();
            c->SetTrustFile(trust.c_str());
        });
        return c;
    }
    RecordingClient* NewClient() { return NewClient(g_pki->caPem); }

    // Opens and sends on the opener thread; both results must be true.
    void Start(RecordingClient* c, const char* verb, const char* path, int tag, const std::u16string& body = u"",
               const char* headers = nullptr, const char* host = "127.0.0.1", int port = 0,
               CQuorHtmlNode* node = nullptr)
    {
        // added starts as true because a request without extra headers skips that step. The other
        // two have to be earned.
        bool opened = false, added = true, sent = false;
        m_thread.Run([&] {
            // Headers can be added between the open and the send and are refused before the open.
            // Port 0 stands for the fixture's own server, and a node given here belongs to the
            // request from now on.
            opened = c->OpenRequest("QuorTest/1.0", verb, host, port ? port : m_server.port, path, node);
            if (headers)
                added = c->AddRequestHeaders(headers);
            sent = c->SendRequest(tag, body.c_str());
        });
        ASSERT_TRUE(opened && added && sent) << path;
    }

    // Every callback so far ran on the opener thread.
    void ExpectOnOpener(RecordingClient* c)
    {
        for (const Event& e : c->Events())
            EXPECT_EQ(e.thread, m_thread.id) << e.kind;
    }

    // The callbacks as a plain list, so one comparison checks their order and catches extra ones
    // as well as lost ones.
    std::vector<std::string> Kinds(RecordingClient* c)
    {
        std::vector<std::string> k;
        for (const Event& e : c->Events())
            k.push_back(e.kind);
        return k;
    }

    // The head of a recorded request as lines, and its body.
    struct Recorded {
        std::vector<std::string> head;
        std::string body;
        // Compares without regard to case, as header names do not depend on it. A count for
        // "X-Quor-Probe:" thus includes a line that starts with "x-quor-probe:".
        int Count(const std::string& prefix) const
        {
            int n = 0;
            for (const std::string& h : head)
                n += h.size() >= prefix.size() && strncasecmp(h.c_str(), prefix.c_str(), prefix.size()) == 0;
            return n;
        }
        // Matches a full line exactly, case included, in contrast to Count.
        bool Has(const std::string& line) const
        {
            for (const std::string& h : head)
                if (h == line)
                    return true;
            return false;
        }
    };
    Recorded ReadRecord(const std::string& name)
    {
        Recorded r;
        const std::string all = ReadFile(m_dir / (name + ".req"));
        // The head ends at the first blank line, so blank lines inside the body stay part of it.
        // For "A\n\nB" the split is at 1 and the body starts at 3. Without a blank line the whole
        // text counts as head.
        const std::size_t split = all.find("\n\n");
        std::istringstream head(all.substr(0, split));
        for (std::string line; std::getline(head, line);)
            r.head.push_back(line);
        if (split != std::string::npos)
            r.body = all.substr(split + 2);
        return r;
    }

    fs::path m_dir;
    ServerProcess m_server;
    OpenerThread m_thread;
    // Declared after the thread, so leftover clients would be destroyed before it. Normally
    // TearDown has emptied the vector already.
    std::vector<std::unique_ptr<RecordingClient>> m_clients;
};

TEST_F(HtmlLibPeer, Utf16BodyGoesOutAsUtf8WithTheHeadersAndNoExpect)
{
    RecordingClient* c = NewClient();
    const std::u16string body = u"{\"text\":\"Grüße, 世界 😀\"}";
    const std::string utf8 = "{\"text\":\"Grüße, 世界 😀\"}";
    Start(c, "POST", "/record/post", 7, body,
          "Content-Type: application/json\r\nX-Quor-Probe: first\r\nAuthorization: Bearer sk-test\r\nx-quor-probe: second");
    ASSERT_TRUE(c->WaitForEnd());

    const Recorded r = ReadRecord("post");
    EXPECT_TRUE(r.Has("POST /record/post"));
    EXPECT_EQ(r.body, utf8);
    // The length is that of the UTF-8 bytes, not of the UTF-16 units passed in. The emoji alone is
    // two units but four bytes, so a length taken from the units would cut the body short.
    EXPECT_TRUE(r.Has("Content-Length: " + std::to_string(utf8.size())));
    EXPECT_TRUE(r.Has("Content-Type: application/json"));
    EXPECT_TRUE(r.Has("Authorization: Bearer sk-test"));
    EXPECT_TRUE(r.Has("User-Agent: QuorTest/1.0"));
    EXPECT_TRUE(r.Has("Host: 127.0.0.1:" + std::to_string(m_server.port)));
    // The later line of the same name replaced the earlier one.
    EXPECT_EQ(r.Count("X-Quor-Probe:"), 1);
    EXPECT_TRUE(r.Has("x-quor-probe: second"));
    // libcurl can add "Expect: 100-continue" to a post by itself, which makes the client wait for
    // an interim answer before it sends the body.
    EXPECT_EQ(r.Count("Expect:"), 0);

    const std::vector<Event> ev = c->Events();
    ASSERT_EQ(Kinds(c), (std::vector<std::string>{"sent", "body"}));
    EXPECT_EQ(ev[0].tag, 7);
    EXPECT_EQ(ev[1].tag, 7);
    EXPECT_EQ(ev[1].body, u"recorded");
    ExpectOnOpener(c);
}

TEST_F(HtmlLibPeer, LargeBodyIsSentWithoutExpectAndWithoutFormContentType)
{
    RecordingClient* c = NewClient();
    // These 3145728 characters become 6291456 bytes, a size at which libcurl would use the Expect
    // header unless told not to.
    const std::u16string body(3 * 1024 * 1024, u'é');          // two UTF-8 bytes each
    Start(c, "POST", "/record/large", 1, body);
    ASSERT_TRUE(c->WaitForEnd());
    const Recorded r = ReadRecord("large");
    EXPECT_EQ(r.body.size(), 2 * body.size());
    EXPECT_EQ(r.body.substr(0, 4), "éé");
    EXPECT_EQ(r.Count("Expect:"), 0);
    // libcurl labels a post as form data when no content type is given. The caller set none, so
    // none may go out.
    EXPECT_EQ(r.Count("Content-Type:"), 0);
    EXPECT_EQ(Kinds(c), (std::vector<std::string>{"sent", "body"}));
}

TEST_F(HtmlLibPeer, EmptyBodyPostCarriesContentLengthZero)
{
    RecordingClient* c = NewClient();
    Start(c, "POST", "/record/hangup", 1, u"");
    ASSERT_TRUE(c->WaitForEnd());
    const Recorded r = ReadRecord("hangup");
    // A server may reject a post without a stated length, so the zero has to be sent even though
    // there is nothing to follow.
    EXPECT_TRUE(r.Has("Content-Length: 0"));
    EXPECT_EQ(r.body, "");
}

TEST_F(HtmlLibPeer, ResponseBodyArrivesAsUtf16)
{
    RecordingClient* c = NewClient();
    Start(c, "GET", "/text", 3);
    ASSERT_TRUE(c->WaitForEnd());
    ASSERT_EQ(Kinds(c), (std::vector<std::string>{"sent", "body"}));
    // The line break arrives as the same two characters, carriage return and line feed, with no
    // conversion to a single one.
    EXPECT_EQ(c->Events()[1].body, u"Grüße, 世界 😀\r\nline2");
    ExpectOnOpener(c);
}

TEST_F(HtmlLibPeer, BodyIsDecodedWholeAfterInterimHeadsAndChunks)
{
    // A UTF-8 character can be split between two chunks, so the text can be converted once the
    // body is complete, not piece by piece. An interim head must not count as the final answer
    // either.
    for (const char* path : {"/interim", "/chunked"}) {
        SCOPED_TRACE(path);
        RecordingClient* c = NewClient();
        Start(c, "GET", path, 3);
        ASSERT_TRUE(c->WaitForEnd());
        ASSERT_EQ(Kinds(c), (std::vector<std::string>{"sent", "body"}));
        EXPECT_EQ(c->Events()[1].body, u"Grüße, 世界 😀\r\nline2");
    }
}

TEST_F(HtmlLibPeer, LocationIsReportedBeforeTheBody)
{
    RecordingClient* c = NewClient();
    Start(c, "POST", "/created", 0, u"v=0");
    ASSERT_TRUE(c->WaitForEnd());
    const std::vector<Event> ev = c->Events();
    // The location comes first, so an owner that acts on the body already knows it.
    ASSERT_EQ(Kinds(c), (std::vector<std::string>{"sent", "location", "body"}));
    // Expected as a bare path: the client does not turn it into a full URL.
    EXPECT_EQ(ev[1].text, "/v1/realtime/calls/rtc_abc123");
    EXPECT_EQ(ev[2].body, u"v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\n");
    ExpectOnOpener(c);
}

TEST_F(HtmlLibPeer, EmptySuccessBodiesGiveAnEmptyText)
{
    for (const char* path : {"/empty", "/nocontent"}) {
        SCOPED_TRACE(path);
        RecordingClient* c = NewClient();
        Start(c, "GET", path, 0);
        ASSERT_TRUE(c->WaitForEnd());
        // An answer without content still gives a body callback. Without it an owner could not
        // tell that the request had finished.
        ASSERT_EQ(Kinds(c), (std::vector<std::string>{"sent", "body"}));
        EXPECT_EQ(c->Events()[1].body, u"");
    }
}

// A path names the status and reason phrase for the server to answer with, with %20 for a space.
// The other fields are what the failure callback must then report.
struct StatusCase {
    const char* name;
    const char* path;
    int status;
    const char* text;
};
// The 302 row shows that a redirect is reported as a failure and not followed. Where there is no
// reason phrase, the text is the fixed word "UnKnown".
constexpr StatusCase kStatusCases[] = {
    {"not_found", "/status/404/Not%20Found", 404, "Not Found"},
    {"unavailable", "/status/503/Service%20Unavailable", 503, "Service Unavailable"},
    {"no_reason_phrase", "/status/500/-", 500, "UnKnown"},
    {"redirect_not_followed", "/status/302/Found", 302, "Found"},
    {"bad_request", "/status/400/Bad%20Request", 400, "Bad Request"},
};

TEST_F(HtmlLibPeer, StatusOutside2xxFailsWithItsTextAndNoBody)
{
    for (const StatusCase& sc : kStatusCases) {
        SCOPED_TRACE(sc.name);
        RecordingClient* c = NewClient();
        Start(c, "POST", sc.path, 9, u"{}");
        ASSERT_TRUE(c->WaitForEnd());
        // A full request on the same object afterwards: nothing of the failed
        // one may show up behind it.
        Start(c, "GET", "/text", 10);
        // The count is 2 because the failed request was the first to end on this client.
        ASSERT_TRUE(c->WaitForEnd(2));
        const std::vector<Event> ev = c->Events();
        ASSERT_EQ(Kinds(c), (std::vector<std::string>{"sent", "failed", "sent", "body"}));
        EXPECT_EQ(ev[1].tag, 9);
        EXPECT_EQ(ev[1].status, sc.status);
        EXPECT_EQ(ev[1].text, sc.text);
        EXPECT_EQ(ev[3].tag, 10);
        ExpectOnOpener(c);
    }
}

TEST_F(HtmlLibPeer, BrokenConnectionFailsWithMinusOneAndTheFixedText)
{
    for (const char* path : {"/broken", "/drop"}) {
        SCOPED_TRACE(path);
        RecordingClient* c = NewClient();
        Start(c, "GET", path, 4);
        ASSERT_TRUE(c->WaitForEnd());
        const std::vector<Event> ev = c->Events();
        ASSERT_EQ(Kinds(c), (std::vector<std::string>{"sent", "failed"}));
        EXPECT_EQ(ev[1].tag, 4);
        // No HTTP status is negative, so an owner can tell a lost connection from an answer such
        // as 404.
        EXPECT_EQ(ev[1].status, -1);
        EXPECT_EQ(ev[1].text, "Request error: the connection to the web server was unexpectedly closed");
        ExpectOnOpener(c);
    }
}

TEST_F(HtmlLibPeer, NoServerListeningFailsWithMinusOne)
{
    // A port of ours that we close before connecting: nothing listens there.
    ServerProcess gone;
    ASSERT_TRUE(gone.Start(g_pki->serverPem, g_pki->serverKey, m_dir, m_dir / "gone.log"));
    const int port = gone.port;
    // Returns after the process has ended, so the port is closed before the client tries it.
    gone.Stop();
    RecordingClient* c = NewClient();
    Start(c, "GET", "/text", 1, u"", nullptr, "127.0.0.1", port);
    ASSERT_TRUE(c->WaitForEnd());
    // "sent" is reported although no connection came about. It means that the request was handed
    // over, not that a server received it.
    ASSERT_EQ(Kinds(c), (std::vector<std::string>{"sent", "failed"}));
    EXPECT_EQ(c->Events()[1].status, -1);
}

TEST_F(HtmlLibPeer, HostNameGoesOutAsSniAndIsVerified)
{
    RecordingClient* c = NewClient();
    // SNI carries host names and not addresses, so this test uses localhost where the others use
    // 127.0.0.1. The server certificate lists both.
    Start(c, "POST", "/record/sni", 1, u"x", nullptr, "localhost");
    ASSERT_TRUE(c->WaitForEnd());
    ASSERT_EQ(Kinds(c), (std::vector<std::string>{"sent", "body"}));
    EXPECT_TRUE(ReadRecord("sni").Has("SNI: localhost"));
}

// Selects the client's trust file and, for the last value, the server with the wrong certificate.
enum class Trust { OtherCa, SystemStore, RightCaWrongName };
struct TrustCase {
    const char* name;
    Trust trust;
    const char* why;   // how the refusal's text ends
};
// OpenSSL's wording and number for a chain whose issuer is not in the trust store. The case with
// the wrong name passes the chain check and fails on the name, so its text ends differently.
constexpr const char* kNoIssuer = ": unable to get local issuer certificate (verify result 20)";
constexpr TrustCase kTrustCases[] = {
    {"signed_by_a_ca_not_trusted", Trust::OtherCa, kNoIssuer},
    {"system_store_lacks_the_test_ca", Trust::SystemStore, kNoIssuer},
    {"certificate_for_another_host", Trust::RightCaWrongName,
     ": SSL: no alternative certificate subject name matches target host name '127.0.0.1'"},
};

TEST_F(HtmlLibPeer, UnverifiableServerFailsAndGetsNoRequest)
{
    ServerProcess wrong;
    ASSERT_TRUE(wrong.Start(g_pki->wrongPem, g_pki->wrongKey, m_dir, m_dir / "wrong.log"));
    for (const TrustCase& tc : kTrustCases) {
        SCOPED_TRACE(tc.name);
        // Gives each case a record file of its own, so the check for a missing file cannot be
        // upset by another case.
        const std::string record = std::string("trust_") + tc.name;
        RecordingClient* c = nullptr;
        int port = m_server.port;
        std::string trust;   // empty: whatever store curl was built with
        switch (tc.trust) {
        case Trust::OtherCa:
            c = NewClient(g_pki->otherCaPem);
            trust = g_pki->otherCaPem.string();
            break;
        case Trust::SystemStore:
            c = NewClient("");
            break;
        case Trust::RightCaWrongName:
            c = NewClient(g_pki->caPem);
            trust = g_pki->caPem.string();
            port = wrong.port;
            break;
        }
        Start(c, "POST", ("/record/" + record).c_str(), 2, u"secret", "Authorization: Bearer sk-secret",
              "127.0.0.1", port);
        ASSERT_TRUE(c->WaitForEnd());
        const std::vector<Event> ev = c->Events();
        ASSERT_EQ(Kinds(c), (std::vector<std::string>{"sent", "failed"}));
        EXPECT_EQ(ev[1].status, -1);
        // The refusal names itself, the trust file and the verify result, not
        // a broken connection.
        const std::string& text = ev[1].text;
        const std::string head = CQuorHtmlLib::kCertificateRefusedText;
        // For the system store trust is empty and this line checks the fixed head alone. The
        // length check after it then shows that something stands between the head and the reason.
        EXPECT_EQ(text.rfind(head + trust, 0), 0u) << text;
        EXPECT_GT(text.size(), head.size() + std::string(tc.why).size()) << text;   // a trust file is named
        EXPECT_TRUE(text.ends_with(tc.why)) << text;
        // The server records requests that reach it, so a missing file shows that neither the
        // authorization header nor the body went out to an unverified peer.
        EXPECT_FALSE(fs::exists(m_dir / (record + ".req")));
    }
}

TEST_F(HtmlLibPeer, CloseRequestStopsEveryLaterCallback)
{
    RecordingClient* c = NewClient();
    Start(c, "GET", "/hold/closed", 1);
    ASSERT_TRUE(c->WaitForKind("sent"));
    // The "sent" callback does not prove arrival. The marker file does, so the close below hits a
    // request that the server is really holding.
    ASSERT_TRUE(quor_test::WaitUntil([&] { return fs::exists(m_dir / "closed.held"); }));
    m_thread.Run([&] { c->CloseRequest(); });

    // Let the held answer go out and wait until the server has written it.
    RecordingClient* releaser = NewClient();
    Start(releaser, "GET", "/release/closed", 2);
    ASSERT_TRUE(releaser->WaitForEnd());
    ASSERT_TRUE(quor_test::WaitUntil([&] { return fs::exists(m_dir / "closed.done"); }));
    // Drain the opener's queue once more.
    m_thread.Run([] {});
    // The answer was written before the queue was drained, so a callback for it would have been
    // recorded by now.
    EXPECT_EQ(Kinds(c), (std::vector<std::string>{"sent"}));
    EXPECT_EQ(Kinds(releaser), (std::vector<std::string>{"sent", "body"}));
}

TEST_F(HtmlLibPeer, OpenRequestWhileRunningDropsTheOldRequest)
{
    RecordingClient* c = NewClient();
    Start(c, "GET", "/hold/replaced", 1);
    ASSERT_TRUE(c->WaitForKind("sent"));
    ASSERT_TRUE(quor_test::WaitUntil([&] { return fs::exists(m_dir / "replaced.held"); }));
    // Opened without a CloseRequest first: the open itself has to drop the request in progress.
    Start(c, "GET", "/text", 2);
    // One end is enough here, since the dropped request never reports one.
    ASSERT_TRUE(c->WaitForEnd());

    RecordingClient* releaser = NewClient();
    Start(releaser, "GET", "/release/replaced", 3);
    ASSERT_TRUE(releaser->WaitForEnd());
    ASSERT_TRUE(quor_test::WaitUntil([&] { return fs::exists(m_dir / "replaced.done"); }));
    m_thread.Run([] {});

    const std::vector<Event> ev = c->Events();
    ASSERT_EQ(Kinds(c), (std::vector<std::string>{"sent", "sent", "body"}));
    EXPECT_EQ(ev[0].tag, 1);
    EXPECT_EQ(ev[1].tag, 2);
    // The tag shows that the body belongs to the second request, although the server answered the
    // first one later.
    EXPECT_EQ(ev[2].tag, 2);
    ExpectOnOpener(c);
}

TEST_F(HtmlLibPeer, EachRequestReportsToTheThreadThatOpenedIt)
{
    OpenerThread other;
    ASSERT_TRUE(other.StartThread("xQuorHttpsOther"));
    std::unique_ptr<RecordingClient> there;
    other.Run([&] {
        there = std::make_unique<RecordingClient>();
        there->SetTrustFile(g_pki->caPem.c_str());
    });
    RecordingClient* here = NewClient();
    constexpr int kRounds = 20;
    for (int i = 0; i < kRounds; ++i) {
        // Both threads have requests under way in the same round, which would expose a callback
        // delivered to the wrong one.
        Start(here, "POST", "/created", i, u"v=0");
        bool ok = false;
        other.Run([&] {
            ok = there->OpenRequest("QuorTest/1.0", "GET", "127.0.0.1", m_server.port, "/text", nullptr) &&
                 there->SendRequest(i, u"");
        });
        ASSERT_TRUE(ok);
        ASSERT_TRUE(here->WaitForEnd(i + 1));
        ASSERT_TRUE(there->WaitForEnd(i + 1));
    }
    // A round gives sent, location and body here, 60 events in 20 rounds. The other client asks
    // for /text, which has no location, and gets 40.
    EXPECT_EQ(here->Events().size(), 3u * kRounds);
    EXPECT_EQ(there->Events().size(), 2u * kRounds);
    ExpectOnOpener(here);
    for (const Event& e : there->Events())
        EXPECT_EQ(e.thread, other.id) << e.kind;
    // Made on the other thread, so destroyed there, before that thread is stopped by its
    // destructor.
    other.Run([&] { there.reset(); });
}

TEST_F(HtmlLibPeer, OwnerMayStartTheNextRequestInsideTheLastCallback)
{
    RecordingClient* c = NewClient();
    bool chained = false;
    // Opens the next request from within the callback of the one that has just failed. The test
    // for tag 1 keeps the second request from starting a third.
    c->onEvent = [&](const Event& e) {
        if (e.kind == "failed" && e.tag == 1)
            chained = c->OpenRequest("QuorTest/1.0", "GET", "127.0.0.1", m_server.port, "/text", nullptr) &&
                      c->SendRequest(2, u"");
    };
    Start(c, "GET", "/status/404/Not%20Found", 1);
    ASSERT_TRUE(c->WaitForEnd(2));
    // An event is recorded before onEvent runs, so the wait can end while the handler is still
    // active. This pass lets it finish before the test's locals are read or go away.
    m_thread.Run([] {});
    EXPECT_TRUE(chained);
    EXPECT_EQ(Kinds(c), (std::vector<std::string>{"sent", "failed", "sent", "body"}));
    ExpectOnOpener(c);
}

TEST_F(HtmlLibPeer, NodeComesBackWithEveryCallbackAndIsFreedOnTheSecondSweep)
{
    std::atomic<int> deleted{0};
    // Kept as a raw pointer for comparison. The request owns the node and deletes it.
    auto* node = new FlagNode(&deleted);
    RecordingClient* c = NewClient();
    Start(c, "POST", "/created", 5, u"v=0", nullptr, "127.0.0.1", 0, node);
    ASSERT_TRUE(c->WaitForEnd());
    for (const Event& e : c->Events())
        EXPECT_EQ(e.node, node) << e.kind;

    // Closed and parked, not freed: a late report must still find it.
    int parked = 0;
    // The storage belongs to the opener thread, so Current() has to be asked there.
    m_thread.Run([&] { parked = CThreadStorageMainURL::Current()->GetParkedCount(); });
    EXPECT_EQ(parked, 1);
    EXPECT_EQ(deleted.load(), 0);
    // Calling the timer by hand makes the sweeps countable: the first keeps the parked request and
    // the second frees it along with its node.
    m_thread.Run([] { CThreadStorageMainURL::Current()->OnTimer(); });
    EXPECT_EQ(deleted.load(), 0);
    m_thread.Run([] { CThreadStorageMainURL::Current()->OnTimer(); });
    EXPECT_EQ(deleted.load(), 1);
    m_thread.Run([&] { parked = CThreadStorageMainURL::Current()->GetParkedCount(); });
    EXPECT_EQ(parked, 0);
}

TEST_F(HtmlLibPeer, ThreadEndFreesParkedRequests)
{
    std::atomic<int> deleted{0};
    RecordingClient* c = NewClient();
    Start(c, "GET", "/hold/parked", 1, u"", nullptr, "127.0.0.1", 0, new FlagNode(&deleted));
    ASSERT_TRUE(c->WaitForKind("sent"));
    ASSERT_TRUE(quor_test::WaitUntil([&] { return fs::exists(m_dir / "parked.held"); }));
    m_thread.Run([&] { c->CloseRequest(); });
    EXPECT_EQ(deleted.load(), 0);
    // With the client gone, the parked request is all that still holds the node, and the thread's
    // end is what has to free it.
    m_thread.Run([&] { m_clients.clear(); });
    m_thread.StopThread();
    EXPECT_EQ(deleted.load(), 1);

    // The held request was cancelled; the server still answers the release.
    ASSERT_TRUE(m_thread.StartThread("xQuorHttpsTest"));
    RecordingClient* releaser = NewClient();
    Start(releaser, "GET", "/release/parked", 2);
    ASSERT_TRUE(releaser->WaitForEnd());
}

// Owner objects that the thread frees on its way out, after the parked
// requests are gone.
class ClientStorage : public CQuorThreadStorageUI {
public:
    std::unique_ptr<RecordingClient> client;
};

TEST_F(HtmlLibPeer, RequestClosedAfterTheSweepStorageIsFreedAtOnce)
{
    std::atomic<int> deleted{0};
    RecordingClient* c = nullptr;
    m_thread.Run([&] {
        auto* storage = new ClientStorage();
        storage->client = std::make_unique<RecordingClient>();   // makes the sweep storage first
        storage->client->SetTrustFile(g_pki->caPem.c_str());
        // Storages go in the order they were added, so this one is freed after the sweep storage.
        // The client's destructor then closes a running request with no place left to park it.
        ASSERT_TRUE(CQuorThreadUILib::AddThreadStorage(storage));
        // Borrowed from the storage and dangling once the thread has stopped, so it is not used
        // after that.
        c = storage->client.get();
    });
    Start(c, "GET", "/hold/late", 1, u"", nullptr, "127.0.0.1", 0, new FlagNode(&deleted));
    ASSERT_TRUE(c->WaitForKind("sent"));
    ASSERT_TRUE(quor_test::WaitUntil([&] { return fs::exists(m_dir / "late.held"); }));
    m_thread.StopThread();
    // No sweep could run any more, so the node must have been deleted during the close itself.
    EXPECT_EQ(deleted.load(), 1);

    ASSERT_TRUE(m_thread.StartThread("xQuorHttpsTest"));
    RecordingClient* releaser = NewClient();
    Start(releaser, "GET", "/release/late", 2);
    ASSERT_TRUE(releaser->WaitForEnd());
}

TEST_F(HtmlLibPeer, RefusedCallsReturnFalse)
{
    std::atomic<int> deleted{0};
    m_thread.Run([&] {
        RecordingClient c;
        EXPECT_FALSE(c.AddRequestHeaders("X-A: 1"));
        EXPECT_FALSE(c.SendRequest(1, u"x"));
        // Closing with nothing open is allowed and has no effect on the calls that follow.
        c.CloseRequest();
        // These would change the meaning of the URL or break it: a slash starts the path, an at
        // sign ends the user part and a space is not allowed in a host.
        for (const char* host : {"", "a/b", "user@host", "host name", "-x"}) {
            SCOPED_TRACE(host);
            EXPECT_FALSE(c.OpenRequest("QuorTest/1.0", "GET", host, 443, "/", nullptr));
            // A failed open leaves no request behind that could be sent.
            EXPECT_FALSE(c.SendRequest(1, u""));
        }
        // Ports run from 1 to 65535, and the two calls test the values just outside both ends.
        EXPECT_FALSE(c.OpenRequest("QuorTest/1.0", "GET", "127.0.0.1", 0, "/", nullptr));
        EXPECT_FALSE(c.OpenRequest("QuorTest/1.0", "GET", "127.0.0.1", 65536, "/", nullptr));
        // The request line is divided by spaces, so one inside the path or, as next, the verb
        // would shift its parts.
        EXPECT_FALSE(c.OpenRequest("QuorTest/1.0", "GET", "127.0.0.1", 443, "/a b", nullptr));
        EXPECT_FALSE(c.OpenRequest("QuorTest/1.0", "G T", "127.0.0.1", 443, "/", nullptr));
        // The node of a failed open belongs to the request all the same.
        EXPECT_FALSE(c.OpenRequest("QuorTest/1.0", "GET", "", 443, "/", new FlagNode(&deleted)));

        // The open alone needs no server on port 443, and the request is closed again before it is
        // sent.
        ASSERT_TRUE(c.OpenRequest("QuorTest/1.0", "GET", "127.0.0.1", 443, "/", nullptr));
        EXPECT_FALSE(c.AddRequestHeaders("no colon here"));
        EXPECT_FALSE(c.AddRequestHeaders(": empty name"));
        EXPECT_FALSE(c.AddRequestHeaders("Bad\rName: x"));
        // Line breaks separate headers, and blank lines between or after them are skipped, so this
        // adds two. The lone carriage return in the call before it is refused because it sits
        // inside a name.
        EXPECT_TRUE(c.AddRequestHeaders("X-A: 1\r\n\r\nX-B: 2\r\n"));
        c.CloseRequest();
        EXPECT_FALSE(c.AddRequestHeaders("X-A: 1"));
        EXPECT_FALSE(c.SendRequest(1, u""));
    });
    EXPECT_TRUE(m_clients.empty());
    // Ending the thread frees whatever is still parked, so the count that follows is final.
    m_thread.StopThread();
    EXPECT_EQ(deleted.load(), 1);
    // TearDown posts a call to this thread, which would fail if it were left stopped.
    ASSERT_TRUE(m_thread.StartThread("xQuorHttpsTest"));

    // Off a framework thread nothing can be delivered, so nothing opens.
    RecordingClient off;
    EXPECT_FALSE(off.OpenRequest("QuorTest/1.0", "GET", "127.0.0.1", m_server.port, "/text", nullptr));
    EXPECT_FALSE(off.SendRequest(1, u""));
}

}  // namespace
