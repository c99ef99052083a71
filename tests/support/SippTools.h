// What the tests that put sipp against our SIP transports share: free
// loopback ports, a sipp run with its statistics and logs, a loopback
// capture that knows when it has caught up, and the check that every reply
// in a capture travelled on the flow of its request.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"

namespace quortest {

constexpr const char* kSipp = "/usr/bin/sipp";
constexpr const char* kTshark = "/usr/bin/tshark";

// A port that was free a moment ago on 127.0.0.1 for a stream or datagram
// socket, with the three after it: for a peer to bind (sipp binds the three
// after its media port too). Taken from below the ephemeral range, in a turn
// shared by the test processes, so no socket bound to port 0 and no other
// test gets it meanwhile.
int FreeLoopbackPort(bool stream);
// Whether something holds that port of 127.0.0.1 (a peer that is up and
// bound; for a stream, listening), as the kernel's socket tables show it.
// Never a bind of the port: a probe that holds it for an instant, on a
// loaded machine maybe longer, makes a peer binding it then fail with
// "Address already in use".
bool LoopbackPortTaken(bool stream, int port);
// messages with each text once, in the order first sent. A message the
// server sent again word for word is a retransmission over UDP (a loaded
// peer answering after the timer), not a transaction of its own.
std::vector<std::string> EachOnce(const std::vector<std::string>& messages);
// The whole text of a file; empty when it cannot be read.
std::string ReadText(const std::filesystem::path& path);
// A cumulative column of the last line of sipp's statistics; -1 when absent.
long SippStatColumn(const std::filesystem::path& stats, const char* name);
// text with every character but letters, digits, '-', '.' and '_' written
// as %XX, so that it passes through a sipp -key value and a header unharmed.
std::string SippKeyEscape(const std::string& text);
// The words of the first line of a sipp log file (its log actions) that
// holds prefix, from prefix on; empty while no line holds it.
std::vector<std::string> SippLoggedWords(const std::filesystem::path& file, const std::string& prefix);

// The port of the SIP socket (sipp's first socket, made before its media
// ones) of the sipp process pid, bound to 127.0.0.1 and, for a stream
// transport, listening; -1 while it is not, or when pid is no sipp.
int LoopbackSipPortOf(int pid, bool stream);

// One sipp process run to its end in dir, with its error and statistics
// files and its screen there.
class SippRun {
public:
    explicit SippRun(std::filesystem::path dir) : m_dir(std::move(dir)) {}
    // Runs sipp with args, followed by the common ones (127.0.0.1, a 120 s
    // bound, errors and statistics traced); its exit status. sipp chooses its
    // media ports itself.
    int Run(const std::string& args);
    // While it runs: the port of its SIP socket, once bound (for a stream
    // transport: once it listens); -1 before. Lets sipp choose the port a
    // test must name, such as an answering phone's: a free port chosen
    // for it stays free only until another test's socket takes it.
    int SipPort(bool stream) const;
    long Stat(const char* name) const { return SippStatColumn(Stats(), name); }
    std::filesystem::path Errors() const { return m_dir / "errors.log"; }
    std::filesystem::path Stats() const { return m_dir / "stats.csv"; }
    std::filesystem::path Screen() const { return m_dir / "screen.log"; }
    std::filesystem::path PidFile() const { return m_dir / "sipp.pid"; }
    // The error file and the screen, cut to a size a failure message can hold.
    std::string Logs() const;

private:
    std::filesystem::path m_dir;
};

// A loopback capture of one port of a transport ("tcp" or "udp"), running
// until Stop. Its live listing shows how far it got: a probe datagram of its
// own that shows there means that everything sent before it was captured.
// So it counts as started once a probe of Start shows, and stops only once a
// probe of Stop did. The listing leaves the transport's payload undissected, so
// the capture costs little beside the peers.
class LoopbackCapture {
public:
    ~LoopbackCapture();
    bool Start(const std::filesystem::path& dir, const char* transport, int port);
    // The same on another interface of this network namespace (a test's
    // own, see TestNetns): the probes go to probeIP, an address reached
    // through that interface, where nothing needs to listen for them.
    bool StartOn(const std::filesystem::path& dir, const char* transport, int port, const char* interface,
                 const char* probeIP);
    bool Stop();
    const std::filesystem::path& File() const { return m_file; }
    std::string Log() const { return ReadText(m_log); }
    // tshark's live listing so far: one summary line per captured frame.
    std::string Listing() const { return ReadText(m_live); }

private:
    bool CaughtUp();

    std::filesystem::path m_file;
    std::filesystem::path m_log;
    std::filesystem::path m_live;
    int m_probePort = -1;
    std::size_t m_probesSent = 0;
    quor::platform::CUniqueFd m_probe;
    int m_pid = -1;
};

// From a capture: every SIP message with its flow (a TCP or TLS connection,
// or for UDP the peer's port). A reply must travel on the flow that carried
// its request and come from serverPort. transport is "udp", "tcp" or "tls";
// TLS records are decrypted with the peers' key log (SSLKEYLOGFILE format).
// Returns the number of replies checked (-1 when tshark fails); problems go
// to why.
int CheckRepliesOnTheirFlow(const std::filesystem::path& capture, const char* transport, int serverPort,
                            std::string& why, const std::filesystem::path& tlsKeyLog = {});

}  // namespace quortest
