// What the tests that check our output against an outside program (ffmpeg,
// tshark) share: a temporary folder, whole files, running the program to
// completion, and pcap files of UDP datagrams for a dissector.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quortest {

// True when the environment variable CI is set (to anything but "" or "0").
bool InCI();
// True when path names a file this process may execute; a bare name is
// looked up on PATH.
bool ToolInstalled(const char* path);

// A peer test whose outside program is missing fails in CI, where every peer
// must run, and is skipped on a developer's machine. For SetUp or a test body.
#define QUOR_REQUIRE_PEER_TOOL(available, what)                                             \
    do {                                                                                    \
        if (!(available)) {                                                                 \
            if (::quortest::InCI())                                                         \
                FAIL() << (what) << " is not installed; CI runs every peer test";           \
            else                                                                            \
                GTEST_SKIP() << (what) << " is not installed";                              \
        }                                                                                   \
    } while (0)

constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";

std::vector<uint8_t> ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const void* data, size_t size);

// A new folder under /tmp, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir() = default;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    // prefix as "quor-g711": the folder is /tmp/<prefix>-XXXXXX. False when mkdtemp fails.
    bool Create(const char* prefix);
    const std::filesystem::path& Path() const { return m_path; }
private:
    std::filesystem::path m_path;
};

// A shell command's exit status (-1 when it could not run or did not exit)
// and what it wrote to its standard output.
struct ShellResult {
    int status;
    std::string output;
};
ShellResult RunShell(const std::string& command);

// Runs ffmpeg (quiet, no questions, overwriting) with args to completion; its
// output goes to dir/ffmpeg.log, which a failing exit adds to the test's
// failure. False when it cannot start, or exits with anything but 0.
bool RunFfmpeg(const std::filesystem::path& dir, const std::vector<std::string>& args);

// A classic pcap file of raw IPv4 packets (link type 101): one UDP datagram
// from and to port on 127.0.0.1 per payload, without a UDP checksum.
std::string PcapOfUdp(const std::vector<std::string>& payloads, unsigned port);

}  // namespace quortest
