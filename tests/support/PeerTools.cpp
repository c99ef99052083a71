/*
 * Starts outside programs for the tests and builds the input they read. RunFfmpeg spawns ffmpeg
 * straight from an argument vector, while RunShell hands one command line to the shell; both block
 * until the child has ended. PcapOfUdp puts a capture together in memory from the byte-order
 * helpers and Checksum, and WriteFile can store the result in a TempDir, whose destructor removes
 * the folder. Failures come back as return values, and a failing ffmpeg run also records its log
 * as a test failure.
 */
#include "tests/support/PeerTools.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

extern char** environ;

namespace quortest {

namespace fs = std::filesystem;

namespace {

// High byte first, as IP and UDP headers need: port 5060 (0x13c4) becomes 13 c4. Bits above the
// low 16 are dropped.
void Be16(std::string& s, unsigned v) { s += char(v >> 8); s += char(v & 0xff); }
void Le16(std::string& s, unsigned v) { s += char(v & 0xff); s += char(v >> 8); }
void Le32(std::string& s, uint32_t v) { for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xff); }

// The Internet checksum: the inverted one's-complement sum of big-endian 16-bit words. b must have
// an even length, as the 20-byte IPv4 header does, because an odd last byte is left out of the
// sum.
unsigned Checksum(const std::string& b)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < b.size(); i += 2)
        sum += (static_cast<unsigned char>(b[i]) << 8) | static_cast<unsigned char>(b[i + 1]);
    // Folding a carry can produce another one, hence a loop: 0x1ffff gives 0xffff + 1 = 0x10000,
    // which needs a second pass to reach 1.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return ~sum & 0xffff;
}

}  // namespace

bool InCI()
{
    const char* ci = std::getenv("CI");
    return ci && *ci && std::string(ci) != "0";
}

bool ToolInstalled(const char* path)
{
    if (!path || !*path)
        return false;
    if (std::string(path).find('/') != std::string::npos)
        return ::access(path, X_OK) == 0;
    const char* env = std::getenv("PATH");
    std::string dirs = env ? env : "/usr/bin:/bin";
    // For "/a:/b" (5 characters) start goes 0, 3, 6. The step past the last entry lands on size +
    // 1, which ends the loop.
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t colon = dirs.find(':', start);
        if (colon == std::string::npos)
            colon = dirs.size();
        const std::string dir = dirs.substr(start, colon - start);
        if (!dir.empty() && ::access((dir + "/" + path).c_str(), X_OK) == 0)
            return true;
        start = colon + 1;
    }
    return false;
}

std::vector<uint8_t> ReadFile(const fs::path& path)
{
    // A file that cannot be opened gives an empty vector, just as an empty file does.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const void* data, size_t size)
{
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

TempDir::~TempDir()
{
    if (!m_path.empty()) {
        // The error_code overload reports failure without throwing a filesystem error, which would
        // end the program if it left a destructor.
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
}

bool TempDir::Create(const char* prefix)
{
    std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
    // mkdtemp replaces the X's in the string itself. m_path is set only after it succeeds, so the
    // destructor has nothing to remove after a failure.
    if (!mkdtemp(tmpl.data()))
        return false;
    m_path = tmpl;
    return true;
}

ShellResult RunShell(const std::string& command)
{
    ShellResult r{-1, {}};
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return r;
    char buffer[4096];
    size_t n;
    // Reads to the end before pclose, so a child with more output than the pipe holds can finish
    // writing.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        r.output.append(buffer, n);
    const int status = ::pclose(pipe);
    // A child ended by a signal gives -1; the shell's own 127 for an unknown command is passed on
    // as it is.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

bool RunFfmpeg(const fs::path& dir, const std::vector<std::string>& args)
{
    std::vector<std::string> all = {kFfmpeg, "-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of all, so all must stay unchanged until the spawn is done.
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const std::string log = (dir / "ffmpeg.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Appending keeps the messages of earlier runs in the same dir, so a failure may show those as
    // well.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Must follow the open: file actions run in order, and the other way round stderr would go to
    // the test's old stdout.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, kFfmpeg, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return false;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        const auto text = ReadFile(log);
        ADD_FAILURE() << "ffmpeg failed:\n" << std::string(text.begin(), text.end());
        return false;
    }
    return true;
}

std::string PcapOfUdp(const std::vector<std::string>& payloads, unsigned port)
{
    std::string f;
    Le32(f, 0xa1b2c3d4);
    Le16(f, 2);
    Le16(f, 4);
    Le32(f, 0);
    Le32(f, 0);
    Le32(f, 65535);
    Le32(f, 101);
    unsigned id = 0;
    for (const std::string& p : payloads) {
        // The UDP part comes first because the IP total length counts it: a 160-byte payload gives
        // 168 here and 188 there. Payloads above 65507 bytes do not fit these 16-bit lengths.
        std::string udp;
        Be16(udp, port);
        Be16(udp, port);
        Be16(udp, static_cast<unsigned>(8 + p.size()));
        Be16(udp, 0);
        udp += p;
        std::string ip;
        ip += char(0x45);
        ip += char(0);
        Be16(ip, static_cast<unsigned>(20 + udp.size()));
        Be16(ip, ++id);
        Be16(ip, 0);
        ip += char(64);
        ip += char(17);
        Be16(ip, 0);
        ip += std::string("\x7f\x00\x00\x01\x7f\x00\x00\x01", 8);
        // Summed while bytes 10 and 11, the checksum field, are still zero; the result then goes
        // into those two bytes.
        const unsigned c = Checksum(ip);
        ip[10] = char(c >> 8);
        ip[11] = char(c & 0xff);
        const std::string packet = ip + udp;
        // The packet number doubles as the timestamp in seconds, so packets lie one second apart,
        // from 1 on.
        Le32(f, id);
        Le32(f, 0);
        Le32(f, static_cast<uint32_t>(packet.size()));
        Le32(f, static_cast<uint32_t>(packet.size()));
        f += packet;
    }
    return f;
}

}  // namespace quortest
