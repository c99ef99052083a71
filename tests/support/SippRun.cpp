/*
 * Runs sipp through the shell with its output files in the run's own folder, then reads those
 * files back. Prepare has to succeed before Run, because every path is built from that folder.
 * StatColumn and Logs read what Run left there.
 */
#include "tests/support/SippRun.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace quortest {

namespace {

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Empty cells between separators are kept, so header and value indexes stay aligned; a final ';'
// adds no cell.
std::vector<std::string> Cells(const std::string& line)
{
    std::vector<std::string> cells;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, ';');)
        cells.push_back(cell);
    return cells;
}

}  // namespace

int FreeLoopbackPort(int type)
{
    const int fd = ::socket(AF_INET, type, 0);
    // The port stays zero, which makes bind pick a free one; getsockname then tells which. Any
    // failing step leaves the result at -1.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    // Closing frees the port for the caller's peer, but also for any other socket that binds
    // first.
    if (fd >= 0)
        ::close(fd);
    return port;
}

bool SippRun::Prepare(const char* prefix) { return m_dir.Create(prefix); }

int SippRun::Run(const std::string& args)
{
    const std::filesystem::path& dir = m_dir.Path();
    // args goes into the shell line unquoted, so the caller must quote whatever the shell would
    // interpret.
    const std::string command = std::string(kSippPath) + " " + args + " -i 127.0.0.1 -mp " +
                                std::to_string(FreeLoopbackPort(SOCK_DGRAM)) +
                                " -timeout 120s -timeout_error -nostdin -trace_err -error_file " +
                                (dir / "errors.log").string() + " -trace_stat -stf " + (dir / "stats.csv").string() +
                                " -max_socket 4096 -buff_size 4194304 > " + (dir / "screen.log").string() + " 2>&1";
    return RunShell(command).status;
}

long SippRun::StatColumn(const char* name) const
{
    std::ifstream in(m_dir.Path() / "stats.csv");
    std::string header, line, last;
    if (!std::getline(in, header))
        return -1;
    // The counters are cumulative, so the last non-empty line holds the totals. With only a
    // header, last stays empty and the lookup ends in -1.
    while (std::getline(in, line))
        if (!line.empty())
            last = line;
    const auto names = Cells(header);
    const auto values = Cells(last);
    // strtol stops at the first character that is not part of a number, so this suits plain
    // counters: "00:01:05" would read as 0.
    for (size_t i = 0; i < names.size() && i < values.size(); ++i)
        if (names[i] == name)
            return std::strtol(values[i].c_str(), nullptr, 10);
    return -1;
}

std::string SippRun::Logs() const
{
    // A file that cannot be read adds empty text, and each one is cut to its beginning to keep the
    // failure message bounded.
    return "--- sipp errors\n" + ReadText(m_dir.Path() / "errors.log").substr(0, 20000) + "\n--- sipp screen\n" +
           ReadText(m_dir.Path() / "screen.log").substr(0, 8000);
}

}  // namespace quortest
