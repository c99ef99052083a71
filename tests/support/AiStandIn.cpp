#include "tests/support/AiStandIn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "net/CQuorEndpointOpenAI.h"

namespace quortest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kBound = 30s;

std::string StandInScript()
{
    return std::string(QUOR_SOURCE_DIR) + "/tests/peers/ai_service_standin.py";
}

bool Shell(const std::string& command)
{
    return RunShell(command + " >/dev/null 2>&1").status == 0;
}

// Makes a self-signed CA as name.key and name.pem in dir. MakeLeaf signs with both files, so this
// has to run first.
bool MakeCa(const fs::path& dir, const std::string& name)
{
    const std::string d = (dir / name).string();
    return Shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + d +
                 ".key -out " + d + ".pem -days 2 -subj '/CN=" + name +
                 "' -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign'");
}

bool MakeLeaf(const fs::path& dir, const std::string& name, const std::string& ca)
{
    const std::string d = (dir / name).string();
    const std::string c = (dir / ca).string();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before openssl reads it.
    std::ofstream(d + ".ext") << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                                 "extendedKeyUsage=serverAuth\n";
    return Shell("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + d + ".key -out " +
                 d + ".csr -subj '/CN=" + name + "'") &&
           Shell("openssl x509 -req -in " + d + ".csr -CA " + c + ".pem -CAkey " + c +
                 ".key -CAcreateserial -days 2 -out " + d + ".pem -extfile " + d + ".ext");
}

}  // namespace

// Fills why only when it returns false; why must not be null.
bool AiStandIn::Available(std::string* why)
{
    const ShellResult r = RunShell(std::string(kPython) + " -c 'import aiortc, aioice, aiohttp' 2>&1");
    if (r.status != 0) {
        *why = "/usr/bin/python3 lacks aiortc, aioice or aiohttp: " + r.output;
        return false;
    }
    if (RunShell("command -v openssl >/dev/null").status != 0) {
        *why = "openssl is missing";
        return false;
    }
    return true;
}

// With foreignCertificate the leaf is signed by otherca while m_ca still names ca.pem, so a client
// that trusts only m_ca has to refuse it. A false return can leave the child running, so Stop is
// needed then too.
bool AiStandIn::Start(const fs::path& dir, const std::vector<std::string>& extra, bool foreignCertificate)
{
    m_ca = dir / "ca.pem";
    m_otherCa = dir / "otherca.pem";
    const std::string leaf = foreignCertificate ? "foreign" : "standin";
    if (!MakeCa(dir, "ca") || !MakeCa(dir, "otherca") || !MakeLeaf(dir, leaf, foreignCertificate ? "otherca" : "ca"))
        return false;
    std::vector<std::string> args{"--mode", "https", "--cert", (dir / (leaf + ".pem")).string(), "--key",
                                  (dir / (leaf + ".key")).string()};
    args.insert(args.end(), extra.begin(), extra.end());
    if (!Launch(dir, args))
        return false;
    const std::string line = ReadLine(kBound);
    if (line.rfind("PORT ", 0) != 0)
        return false;
    // Skips the five characters of "PORT ": "PORT 8443" gives 8443. Text that is no number gives
    // 0, which the next line turns into a failure.
    m_port = std::atoi(line.c_str() + 5);
    return m_port > 0;
}

bool AiStandIn::StartWebRtcOnly(const fs::path& dir, const std::vector<std::string>& extra)
{
    std::vector<std::string> args{"--mode", "webrtc"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Launch(dir, args) && ReadLine(kBound) == "READY";
}

bool AiStandIn::Launch(const fs::path& dir, const std::vector<std::string>& args)
{
    m_log = dir / "standin.log";
    int in[2], out[2];
    // Close-on-exec keeps the parent's pipe ends out of the new program. If the child inherited
    // the write end of its own stdin, it would never see end of file there.
    if (pipe2(in, O_CLOEXEC) != 0)
        return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    // All strings are built before the fork, leaving just plain system calls for the child.
    std::vector<std::string> argv{kPython, StandInScript(), "--log", m_log.string(), "--max-seconds", "900"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const std::string errLog = (dir / "standin.stderr").string();
    m_pid = fork();
    if (m_pid == 0) {
        // The copies dup2 makes don't carry the close-on-exec flag, so they survive execv.
        dup2(in[0], 0);
        dup2(out[1], 1);
        const int err = open(errLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err >= 0)
            dup2(err, 2);
        execv(kPython, cargv.data());
        // Reached only if execv fails; _exit skips the parent's exit handlers and buffered output.
        _exit(127);
    }
    close(in[0]);
    // While the parent held this end, a dead child would not show up as end of file on m_out.
    close(out[1]);
    if (m_pid < 0) {
        close(in[1]);
        close(out[0]);
        return false;
    }
    m_in = in[1];
    m_out = out[0];
    return true;
}

// Closes stdin first, giving the child an end of file, then waits up to 30 s before killing it.
// The output pipe closes last, so that late writes don't hit a broken pipe. Fields are reset to
// -1, which makes a second call harmless.
void AiStandIn::Stop()
{
    if (m_in >= 0) {
        close(m_in);
        m_in = -1;
    }
    if (m_pid > 0) {
        const auto end = std::chrono::steady_clock::now() + kBound;
        int status = 0;
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                kill(m_pid, SIGKILL);
                // Reaps the killed child, so no zombie is left.
                waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        m_pid = -1;
    }
    if (m_out >= 0) {
        close(m_out);
        m_out = -1;
    }
}

bool AiStandIn::Command(const std::string& line)
{
    const std::string text = line + "\n";
    return m_in >= 0 && write(m_in, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Both directions are framed by byte count: "offer 1200 options" and a newline, then 1200 raw
// bytes; the reply is "answer id n", then n bytes. callId may already be written when this returns
// false.
bool AiStandIn::Offer(const std::string& offer, const std::string& options, std::string* callId, std::string* answer)
{
    if (!Command("offer " + std::to_string(offer.size()) + " " + options) ||
        write(m_in, offer.data(), offer.size()) != static_cast<ssize_t>(offer.size()))
        return false;
    std::istringstream head(ReadLine(kBound));
    std::string word;
    size_t n = 0;
    if (!(head >> word >> *callId >> n) || word != "answer")
        return false;
    *answer = ReadBytes(n, kBound);
    return answer->size() == n;
}

// Returns what has arrived on timeout or end of file, so callers must check the content.
std::string AiStandIn::ReadLine(std::chrono::milliseconds bound)
{
    std::string line;
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{m_out, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char c;
        // One byte at a time, so nothing after the newline is taken from a body that ReadBytes
        // fetches next.
        if (read(m_out, &c, 1) != 1)
            break;
        if (c == '\n')
            return line;
        line += c;
    }
    return line;
}

std::string AiStandIn::ReadBytes(size_t n, std::chrono::milliseconds bound)
{
    std::string data;
    const auto end = std::chrono::steady_clock::now() + bound;
    while (data.size() < n && std::chrono::steady_clock::now() < end) {
        pollfd p{m_out, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[4096];
        // Never asks for more than is missing: for n = 5000, at most 4096 bytes and, after a full
        // read, 904.
        const ssize_t got = read(m_out, buf, std::min(sizeof buf, n - data.size()));
        if (got <= 0)
            break;
        data.append(buf, static_cast<size_t>(got));
    }
    return data;
}

std::string AiStandIn::Log() const
{
    std::ifstream in(m_log, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> AiStandIn::LogLines() const
{
    std::vector<std::string> lines;
    std::istringstream in(Log());
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

// All texts must occur in the same line. The whole log is read again each round, so lines from
// before the call count too.
bool AiStandIn::WaitForLog(const std::vector<std::string>& texts, std::chrono::milliseconds bound) const
{
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        for (const std::string& line : LogLines()) {
            bool all = true;
            for (const std::string& t : texts)
                all = all && line.find(t) != std::string::npos;
            if (all)
                return true;
        }
        // Checked after a scan, so even a zero bound looks once.
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
}

void AiStandInTest::SetUp()
{
    std::string why;
    if (!AiStandIn::Available(&why)) {
        // Under CI a missing tool fails the test instead of silently skipping it.
        if (std::getenv("CI"))
            FAIL() << why;
        GTEST_SKIP() << why;
    }
    // The HTTPS client honours the proxy variables; the stand-in is on the
    // loopback and is reached directly.
    for (const char* v : {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"})
        unsetenv(v);
    ASSERT_TRUE(m_dir.Create("quor-standin"));
    ASSERT_TRUE(m_standIn.Start(m_dir.Path(), StandInSwitches(), ForeignCertificate())) << m_standIn.Log();
    ASSERT_TRUE(CQuorEndpointOpenAI::SetOverride("127.0.0.1", m_standIn.Port(), m_standIn.CaFile().c_str()));
}

// Runs even when SetUp failed or skipped. The log is printed after Stop, when the child can add
// nothing more.
void AiStandInTest::TearDown()
{
    CQuorEndpointOpenAI::ClearOverride();
    m_standIn.Stop();
    if (HasFailure())
        std::cerr << "stand-in log (" << m_standIn.LogFile() << "):\n" << m_standIn.Log();
}

}  // namespace quortest
