#include "tests/support/SippTools.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Ipv4Address.h"
#include "platform/Socket.h"
#include "platform/StreamSocket.h"
#include "tests/support/PeerTools.h"
#include "tests/support/WaitUntil.h"

namespace quortest {

namespace {

std::uint32_t Loopback()
{
    std::uint32_t a = 0;
    QuorParseIPv4("127.0.0.1", a);
    return a;
}

bool Eventually(const std::function<bool()>& pred)
{
    return quor_test::WaitUntil(pred);
}

std::vector<std::string> Split(const std::string& text, char sep)
{
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string cell; std::getline(ss, cell, sep);)
        out.push_back(cell);
    return out;
}

}  // namespace

namespace {

// Ports handed to peers are taken from below the kernel's ephemeral range:
// a port the kernel picked for a probe can be picked again for any other
// socket bound to port 0 (ours, or another test process's) before the peer
// binds it, and sipp also binds the three ports after its -mp port. Below
// the range only these tests pick ports, and they pick them in turn
// through a shared counter, so a block is not handed out twice while it
// can still be in use. The range stays clear of 5060 and of sipp's default
// media ports, and of 20000-30000, the RTP range the host and several tests
// give our server.
constexpr int kPortBlock = 4;

// The range of the turn, read once: false when the kernel's ephemeral range
// leaves no room below it.
bool PortRangeBelowEphemeral(int& low, int& high)
{
    static const std::pair<int, int> range = [] {
        std::ifstream file("/proc/sys/net/ipv4/ip_local_port_range");
        int ephemeralLow = 0;
        int ephemeralHigh = 0;
        if (!(file >> ephemeralLow >> ephemeralHigh))
            return std::pair<int, int>(0, -1);
        return std::pair<int, int>(10000, std::min(19999, ephemeralLow - 1));
    }();
    low = range.first;
    high = range.second;
    return high - low >= 64 * kPortBlock;
}

// The ports tshark decodes as some protocol of their own (its "decode as"
// table for udp.port and tcp.port). Tests read tshark's summary lines of
// probes and media ("... -> port Len=n"), which a packet to such a port
// does not get, so no block holds one. The list is read from tshark once
// and kept beside the counter for the other test processes.
const std::set<int>& PortsTsharkDecodes()
{
    static const std::set<int> ports = [] {
        std::set<int> found;
        std::error_code ec;
        const auto shark = std::filesystem::last_write_time(kTshark, ec);
        if (ec)
            return found;
        const std::filesystem::path cache = std::filesystem::temp_directory_path() / "quortest-tshark-ports";
        std::string text;
        if (std::filesystem::exists(cache, ec) && std::filesystem::last_write_time(cache, ec) >= shark && !ec)
            text = ReadText(cache);
        if (text.empty()) {
            const ShellResult r = RunShell(std::string(kTshark) + " -G decodes 2>/dev/null");
            if (r.status != 0)
                return found;
            for (const std::string& line : Split(r.output, '\n')) {
                const std::vector<std::string> cells = Split(line, '\t');
                if (cells.size() >= 2 && (cells[0] == "udp.port" || cells[0] == "tcp.port"))
                    text += cells[1] + "\n";
            }
            // Written whole under another name, so a reader never sees half a list.
            const std::filesystem::path part = cache.string() + "." + std::to_string(::getpid());
            std::ofstream(part) << text;
            std::filesystem::rename(part, cache, ec);
        }
        for (const std::string& cell : Split(text, '\n'))
            if (!cell.empty())
                found.insert(std::atoi(cell.c_str()));
        return found;
    }();
    return ports;
}

// Whether a bind to 127.0.0.1:port fails now. Only for ports no peer was
// given yet: the probe holds the port for an instant, and a peer binding it
// in that instant would fail.
bool BindFails(bool stream, int port)
{
    int error = 0;
    if (!stream)
        return !quor::platform::OpenSocketUDP(Loopback(), port, error).IsValid();
    quor::platform::CUniqueFd fd = quor::platform::CreateSocketIPv4(quor::platform::SocketKind::Stream, error);
    return fd.IsValid() && !quor::platform::BindSocketIPv4(fd.Get(), quor::platform::SocketKind::Stream, Loopback(),
                                                           port, error);
}

bool BlockFree(int first)
{
    const std::set<int>& decoded = PortsTsharkDecodes();
    for (int port = first; port < first + kPortBlock; ++port)
        if (decoded.count(port) || BindFails(false, port) || BindFails(true, port))
            return false;
    return true;
}

// One socket of a kernel socket table (/proc/net/udp, tcp, udp6, tcp6, or
// the same under /proc/PID): its local address as the table's words (one
// for IPv4, four for IPv6, each a network-order value written in host
// order), its port, its state (0A for a listening TCP socket) and its inode.
// An unbound or merely bound socket is not listed. The table is read in
// pieces while sockets come and go, so a row can be missed: a caller that
// waits asks again.
struct SocketRow {
    std::uint32_t words[4] = {};
    int wordCount = 0;
    int port = 0;
    unsigned state = 0;
    unsigned long inode = 0;

    bool IsAny() const { return std::all_of(words, words + wordCount, [](std::uint32_t w) { return w == 0; }); }
    // 127.0.0.1, or the same mapped into IPv6.
    bool IsLoopback() const
    {
        const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
        if (wordCount == 1)
            return words[0] == loopback;
        return wordCount == 4 && words[0] == 0 && words[1] == 0 && words[2] == htonl(0x0000FFFFu) &&
               words[3] == loopback;
    }
};

template <class Visit>
void ForEachSocketRow(const std::filesystem::path& table, Visit&& visit)
{
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        char address[33] = {};
        unsigned port = 0;
        SocketRow row;
        if (std::sscanf(line.c_str(), " %*d: %32[0-9A-Fa-f]:%4X %*[0-9A-Fa-f]:%*4X %2X %*8X:%*8X %*2X:%*8X %*8X %*u %*d %lu",
                        address, &port, &row.state, &row.inode) != 4)
            continue;
        const std::size_t length = std::strlen(address);
        if (length != 8 && length != 32)
            continue;
        row.wordCount = static_cast<int>(length / 8);
        for (int i = 0; i < row.wordCount; ++i)
            row.words[i] = static_cast<std::uint32_t>(std::strtoul(std::string(address + 8 * i, 8).c_str(), nullptr, 16));
        row.port = static_cast<int>(port);
        if (visit(row))
            return;
    }
}

// Whether the table lists a socket on port of 127.0.0.1 or of every
// address, for a stream one that listens.
bool HoldsLoopbackPort(const char* table, bool stream, int port)
{
    bool held = false;
    ForEachSocketRow(table, [&](const SocketRow& row) {
        held = row.port == port && (!stream || row.state == 0x0A) && (row.IsAny() || row.IsLoopback());
        return held;
    });
    return held;
}

// The next block of the turn, from the counter file every test process
// shares; -1 when the file cannot be used.
int NextBlock(int low, int high)
{
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "quortest-next-port";
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    int port = -1;
    if (::flock(fd, LOCK_EX) == 0) {
        char text[16] = {};
        const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
        const int blocks = (high - low + 1) / kPortBlock;
        int next = n > 0 ? std::atoi(text) : 0;
        if (next < low || next > high)
            next = low + static_cast<int>(static_cast<unsigned>(::getpid()) % static_cast<unsigned>(blocks)) * kPortBlock;
        port = next;
        next += kPortBlock;
        if (next + kPortBlock - 1 > high)
            next = low;
        const std::string written = std::to_string(next) + "\n";
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, written.data(), written.size(), 0) != static_cast<ssize_t>(written.size()))
            port = -1;
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    return port;
}

int KernelPickedPort(bool stream)
{
    int error = 0;
    quor::platform::CUniqueFd fd;
    if (stream) {
        fd = quor::platform::CreateSocketIPv4(quor::platform::SocketKind::Stream, error);
        if (!fd.IsValid()
            || !quor::platform::BindSocketIPv4(fd.Get(), quor::platform::SocketKind::Stream, Loopback(), 0, error))
            return -1;
    } else {
        fd = quor::platform::OpenSocketUDP(Loopback(), 0, error);
    }
    std::uint32_t a = 0;
    int port = -1;
    if (fd.IsValid())
        quor::platform::GetSocketLocalAddr(fd.Get(), a, port, error);
    return port;
}

}  // namespace

int FreeLoopbackPort(bool stream)
{
    int low = 0;
    int high = 0;
    if (!PortRangeBelowEphemeral(low, high))
        return KernelPickedPort(stream);
    for (int tries = 0; tries < 256; ++tries) {
        const int first = NextBlock(low, high);
        if (first < 0)
            break;
        if (BlockFree(first))
            return first;
    }
    return KernelPickedPort(stream);
}

bool LoopbackPortTaken(bool stream, int port)
{
    const char* const v4 = stream ? "/proc/net/tcp" : "/proc/net/udp";
    const char* const v6 = stream ? "/proc/net/tcp6" : "/proc/net/udp6";
    return HoldsLoopbackPort(v4, stream, port) || HoldsLoopbackPort(v6, stream, port);
}

std::vector<std::string> EachOnce(const std::vector<std::string>& messages)
{
    std::vector<std::string> out;
    for (const std::string& m : messages)
        if (std::find(out.begin(), out.end(), m) == out.end())
            out.push_back(m);
    return out;
}

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string SippKeyEscape(const std::string& text)
{
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_')
            out += static_cast<char>(c);
        else
            out += std::string("%") + kHex[c >> 4] + kHex[c & 15];
    }
    return out;
}

std::vector<std::string> SippLoggedWords(const std::filesystem::path& file, const std::string& prefix)
{
    std::vector<std::string> words;
    const std::string text = ReadText(file);
    const auto at = text.find(prefix);
    if (at == std::string::npos)
        return words;
    std::istringstream line(text.substr(at, text.find('\n', at) - at));
    for (std::string w; line >> w;)
        words.push_back(w);
    return words;
}

long SippStatColumn(const std::filesystem::path& stats, const char* name)
{
    std::ifstream in(stats);
    std::string header, line, last;
    if (!std::getline(in, header))
        return -1;
    while (std::getline(in, line))
        if (!line.empty())
            last = line;
    const auto names = Split(header, ';');
    const auto values = Split(last, ';');
    for (std::size_t i = 0; i < names.size() && i < values.size(); ++i)
        if (names[i] == name)
            return std::strtol(values[i].c_str(), nullptr, 10);
    return -1;
}

// --- sipp

int LoopbackSipPortOf(int pid, bool stream)
{
    if (pid <= 0)
        return -1;
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    std::string name;
    std::getline(std::ifstream(proc / "comm"), name);
    if (name != "sipp")
        return -1;
    // sipp's first socket is its SIP socket; the others (media, control,
    // connections) come after it.
    int lowestFd = -1;
    unsigned long sipInode = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(proc / "fd", ec)) {
        const std::string link = std::filesystem::read_symlink(entry.path(), ec).string();
        unsigned long inode = 0;
        const int fd = std::atoi(entry.path().filename().c_str());
        if (!ec && std::sscanf(link.c_str(), "socket:[%lu]", &inode) == 1 && (lowestFd < 0 || fd < lowestFd)) {
            lowestFd = fd;
            sipInode = inode;
        }
    }
    if (lowestFd < 0)
        return -1;
    // A missed row (see SocketRow) leaves the SIP socket to the next call;
    // no other socket is ever taken for it.
    int port = -1;
    ForEachSocketRow(proc / "net" / (stream ? "tcp" : "udp"), [&](const SocketRow& row) {
        if (row.inode != sipInode)
            return false;
        port = row.IsLoopback() && (!stream || row.state == 0x0A) ? row.port : -1;
        return true;
    });
    return port;
}

int SippRun::Run(const std::string& args)
{
    // No media port of ours: sipp binds the one given and the one two above
    // it (video), and a probe frees the one it checked before sipp binds it
    // and never checks the other; a socket of a test running beside this one
    // on either ended sipp at start-up with "Address already in use". Left
    // to itself sipp binds the first free pair of its own range, bind by
    // bind, so what others hold is passed over instead.
    //
    // The shell becomes sipp, so the process number it writes is sipp's.
    std::filesystem::remove(PidFile());
    const std::string command = "echo $$ > " + PidFile().string() + "; exec " + kSipp + " " + args +
                                " -i 127.0.0.1 -timeout 120s -timeout_error -nostdin -trace_err -error_file " +
                                Errors().string() + " -trace_stat -stf " + Stats().string() + " -max_socket 4096 > " +
                                Screen().string() + " 2>&1";
    return RunShell(command).status;
}

int SippRun::SipPort(bool stream) const
{
    int pid = -1;
    std::ifstream(PidFile()) >> pid;
    return LoopbackSipPortOf(pid, stream);
}

std::string SippRun::Logs() const
{
    return "--- sipp errors\n" + ReadText(Errors()).substr(0, 20000) + "\n--- sipp screen\n" +
           ReadText(Screen()).substr(0, 8000);
}

// --- capture

LoopbackCapture::~LoopbackCapture()
{
    if (m_pid > 0)
        RunShell("kill -KILL " + std::to_string(m_pid));
}

bool LoopbackCapture::Start(const std::filesystem::path& dir, const char* transport, int port)
{
    return StartOn(dir, transport, port, "lo", "127.0.0.1");
}

bool LoopbackCapture::StartOn(const std::filesystem::path& dir, const char* transport, int port,
                              const char* interface, const char* probeIP)
{
    m_probesSent = 0;
    std::uint32_t probeAddr = 0;
    if (!QuorParseIPv4(probeIP, probeAddr))
        return false;
    m_file = dir / "capture.pcapng";
    m_log = dir / "tshark.log";
    m_live = dir / "live.txt";
    m_probePort = FreeLoopbackPort(false);
    const std::string quiet = std::string(transport) == "tcp" ? "tcp" : "sip";
    const ShellResult r = RunShell(std::string(kTshark) + " -i " + interface + " -n -l -P --disable-protocol " + quiet + " -f '" +
                                   transport + " port " + std::to_string(port) + " or udp port " +
                                   std::to_string(m_probePort) + "' -w " + m_file.string() + " > " +
                                   m_live.string() + " 2> " + m_log.string() + " & echo $!");
    m_pid = std::atoi(r.output.c_str());
    int error = 0;
    m_probe = quor::platform::OpenSocketUDP(0, 0, error);
    return m_pid > 0 && m_probe.IsValid()
           && quor::platform::ConnectSocket(m_probe.Get(), probeAddr, m_probePort, error) && CaughtUp();
}

bool LoopbackCapture::Stop()
{
    if (m_pid <= 0)
        return false;
    const bool caughtUp = CaughtUp();
    const std::string pid = std::to_string(m_pid);
    RunShell("kill -INT " + pid);
    m_pid = -1;
    return Eventually([&] { return RunShell("kill -0 " + pid + " 2>/dev/null").status != 0; }) && caughtUp;
}

bool LoopbackCapture::CaughtUp()
{
    // Only a probe sent here, after the traffic in question, shows that the
    // traffic was captured; one sent earlier (at Start, when the listing
    // lagged) can show after it and prove nothing. So each probe has a
    // length no other probe of this capture had, and only the lengths sent
    // in this call count. tshark lists packets a block at a time, when a
    // block fills or times out, so probes go out at a pace, not every poll.
    int error = 0;
    std::vector<std::string> marks;
    auto sent = std::chrono::steady_clock::time_point();
    return Eventually([&] {
        const std::string listing = ReadText(m_live);
        for (const std::string& mark : marks)
            if (listing.find(mark) != std::string::npos)
                return true;
        const auto now = std::chrono::steady_clock::now();
        if (marks.empty() || now - sent > std::chrono::milliseconds(50)) {
            const std::size_t length = 5 + m_probesSent++ % 1000;
            const std::string payload(length, 'p');
            if (quor::platform::SendStream(m_probe.Get(), payload.data(), payload.size(), error) > 0)
                marks.push_back(" " + std::to_string(m_probePort) + " Len=" + std::to_string(length) + "\n");
            sent = now;
        }
        return false;
    });
}

// --- replies on their flows

int CheckRepliesOnTheirFlow(const std::filesystem::path& capture, const char* transport, int serverPort,
                            std::string& why, const std::filesystem::path& tlsKeyLog)
{
    const std::string wire = transport;
    const bool stream = wire != "udp";
    const std::string port = std::to_string(serverPort);
    const std::string fields =
        stream ? "-e tcp.stream -e tcp.srcport -e tcp.dstport" : "-e frame.number -e udp.srcport -e udp.dstport";
    const std::string decode = wire == "tls" ? "-o tls.keylog_file:" + tlsKeyLog.string() + " -d tcp.port==" + port +
                                                   ",tls -d tls.port==" + port + ",sip"
                                             : "-d " + wire + ".port==" + port + ",sip";
    const ShellResult r = RunShell(std::string(kTshark) + " -r " + capture.string() + " -n " + decode +
                                   " -Y sip -T fields -E separator=/t -E aggregator='|' " + fields +
                                   " -e sip.Call-ID -e sip.CSeq 2>&1");
    if (r.status != 0) {
        why = "tshark failed: " + r.output.substr(0, 2000);
        return -1;
    }
    const std::string server = std::to_string(serverPort);
    std::map<std::string, std::string> requestFlow;   // call-id + cseq -> flow
    std::vector<std::pair<std::string, std::string>> replies;
    for (const std::string& line : Split(r.output, '\n')) {
        const auto f = Split(line, '\t');
        if (f.size() < 5)
            continue;
        const auto ids = Split(f[3], '|');
        const auto cseqs = Split(f[4], '|');
        if (ids.size() != cseqs.size()) {
            why += "unaligned frame: " + line + "\n";
            continue;
        }
        const bool fromServer = f[1] == server;
        if (!fromServer && f[2] != server)
            continue;
        // A TCP flow is its connection; a UDP flow the peer's port, which is
        // the source of a request and the destination of its reply.
        const std::string flow = stream ? f[0] : (fromServer ? f[2] : f[1]);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const std::string key = ids[i] + "/" + cseqs[i];
            if (fromServer)
                replies.emplace_back(key, flow);
            else
                requestFlow.emplace(key, flow);
        }
    }
    int checked = 0;
    for (const auto& [key, flow] : replies) {
        auto it = requestFlow.find(key);
        if (it == requestFlow.end()) {
            why += "reply without request: " + key + "\n";
            continue;
        }
        if (it->second != flow)
            why += "reply " + key + " on flow " + flow + ", request on " + it->second + "\n";
        ++checked;
    }
    return checked;
}

}  // namespace quortest
