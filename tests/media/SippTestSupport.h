// What the media tests that drive sipp (and tshark) share: free loopback
// ports, child processes with their output in a log file, scenario texts with
// their placeholders filled in, and pcap files of RTP for sipp to play.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/SippTools.h"

namespace sipptest {

constexpr const char* kSipp = "/usr/bin/sipp";
constexpr const char* kTshark = "/usr/bin/tshark";

inline int FreePort(int type)
{
    return quortest::FreeLoopbackPort(type == SOCK_STREAM);
}

// An even port whose neighbour is free too, as sipp takes both for RTP (the
// shared turn hands out even blocks of four).
inline int FreeMediaPort()
{
    return FreePort(SOCK_DGRAM);
}

inline void Put16(std::string& s, std::uint16_t v)
{
    s += char(v >> 8);
    s += char(v);
}
inline void PutLe32(std::string& s, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s += char(v >> (8 * i));
}

// A classic pcap over Ethernet of RTP packets, intervalUs apart, as sipp's
// play_pcap_audio reads it (it takes the payloads and their timing).
inline std::string PcapOfRtp(const std::vector<std::string>& packets, std::uint64_t intervalUs = 20000)
{
    std::string out;
    PutLe32(out, 0xA1B2C3D4);
    out += std::string("\x02\x00\x04\x00", 4);
    PutLe32(out, 0);
    PutLe32(out, 0);
    PutLe32(out, 65535);
    PutLe32(out, 1);                           // Ethernet
    for (std::size_t k = 0; k < packets.size(); ++k) {
        const std::string& rtp = packets[k];
        std::string udp;
        Put16(udp, 40000);
        Put16(udp, 40002);
        Put16(udp, std::uint16_t(8 + rtp.size()));
        Put16(udp, 0);
        udp += rtp;
        std::string ip = std::string("\x45\x00", 2);
        Put16(ip, std::uint16_t(20 + udp.size()));
        ip += std::string("\x00\x00\x40\x00\x40\x11\x00\x00\x7f\x00\x00\x01\x7f\x00\x00\x01", 16);
        std::string frame(12, '\0');
        frame += std::string("\x08\x00", 2);
        frame += ip + udp;
        const std::uint64_t us = std::uint64_t(k) * intervalUs;
        PutLe32(out, std::uint32_t(us / 1000000));
        PutLe32(out, std::uint32_t(us % 1000000));
        PutLe32(out, std::uint32_t(frame.size()));
        PutLe32(out, std::uint32_t(frame.size()));
        out += frame;
    }
    return out;
}

inline std::string Substitute(std::string text, const std::map<std::string, std::string>& values)
{
    for (const auto& [key, value] : values)
        for (std::size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, key.size(), value);
    return text;
}

// A child process with its output in a log file.
inline pid_t Spawn(const std::vector<std::string>& args, const std::filesystem::path& log)
{
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// The child's exit status (-1 when it did not exit); pid becomes -1.
inline int Wait(pid_t& pid)
{
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) < 0) {
        pid = -1;
        return -1;
    }
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string ReadText(const std::filesystem::path& p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A tshark capture, spawned with its output in log, keeps packets from
// the moment it says "Capture started": its earlier "Capturing on" comes
// before its capture process has opened the interface, and on a busy
// machine the packets sent in between are lost to it. False when it never
// says so within the bound.
inline bool CaptureStarted(const std::filesystem::path& log,
                           std::chrono::steady_clock::duration bound = std::chrono::seconds(60))
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (ReadText(log).find("Capture started") == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));   // polling a log file, bounded
    }
    return true;
}

} // namespace sipptest
