#pragma once
// What the tests that run the real Project against real peers share: the
// component registered in a registration store of the test's own (under
// XDG_DATA_HOME) with the registration tool's endpoint options pointing at
// the stand-in AI service, and a settings file only its owner can read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/AiStandIn.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/PeerTools.h"
#include "tests/support/SippTools.h"

namespace quortest {

class CHostPeers {
public:
    ~CHostPeers() { m_standIn.Stop(); }

    // Points XDG_DATA_HOME (inherited by Project) at dir/data, starts the
    // stand-in with the extra switches and registers the component there
    // with the registration tool, its AI endpoint options naming the
    // stand-in, as a deployment would. why says what failed.
    bool Start(const std::filesystem::path& dir, const std::vector<std::string>& standInSwitches, std::string& why)
    {
        const std::filesystem::path data = dir / "data";
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        // The AI endpoint is on the loopback and reached directly.
        for (const char* v : {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"})
            ::unsetenv(v);
        if (!m_standIn.Start(dir, standInSwitches)) {
            why = "the stand-in did not start: " + m_standIn.Log();
            return false;
        }
        // The component reads its AI endpoint from its class key at Initialize.
        const ShellResult reg = RunShell(std::string(QUOR_REGISTER_TOOL) + " --user --machine-root '" +
                                         (dir / "machine").string() + "' --ai-host 127.0.0.1 --ai-port " +
                                         std::to_string(m_standIn.Port()) + " --ai-trust-file '" +
                                         m_standIn.CaFile().string() + "' " + QUOR_COMPONENT + " 2>&1");
        if (reg.status != 0) {
            why = "registration failed: " + reg.output;
            return false;
        }
        return true;
    }

    AiStandIn& StandIn() { return m_standIn; }

private:
    AiStandIn m_standIn;
};

// Writes a settings file readable by its owner only (mode 600).
inline std::string WritePrivateSettings(const std::filesystem::path& path, const std::string& text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0) << path;
    if (fd >= 0) {
        EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
    }
    return path.string();
}

// A text file made from a template with every @NAME@ replaced.
inline std::filesystem::path FillTemplate(const std::filesystem::path& from, const std::filesystem::path& to,
                                          const std::vector<std::pair<std::string, std::string>>& values)
{
    std::string text = ReadText(from);
    for (const auto& [name, value] : values)
        for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
            text.replace(at, name.size(), value);
    WriteFile(to, text.data(), text.size());
    return to;
}

// One UDP datagram from an ephemeral port of 127.0.0.1 to port.
inline bool SendLoopbackDatagram(int port, const std::string& payload)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const ssize_t n =
        ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    ::close(fd);
    return n == static_cast<ssize_t>(payload.size());
}

// A sipp phone calling Project from a port of its own with one of the
// scenarios of tests/host/scenarios, G.711 from sipp's pcap; the test
// tells it when to hang up.
class CSippCaller {
public:
    static constexpr const char* kPcap = "/usr/share/sip-tester/g711a.pcap";

    bool Start(const std::filesystem::path& dir, const char* scenario, int serverPort)
    {
        m_dir = dir;
        m_port = FreeLoopbackPort(false);
        const auto xml = FillTemplate(std::filesystem::path(QUOR_SCENARIOS) / scenario, dir / scenario,
                                      {{"@PCAP@", kPcap}, {"@PORT@", std::to_string(m_port)},
                                       {"@SERVER_PORT@", std::to_string(serverPort)}});
        return m_sipp.Start({kSipp, "-sf", xml.string(), "-i", "127.0.0.1", "-p", std::to_string(m_port), "-mp",
                             std::to_string(FreeLoopbackPort(false)), "-m", "1", "-cid_str", "host-e2e-%u",
                             "-timeout", "180s", "-timeout_error", "-nostdin", "-trace_err", "-error_file",
                             (dir / "caller-errors.log").string(), "127.0.0.1:" + std::to_string(serverPort)},
                            dir / "caller.log");
    }
    // The INFO the caller's scenario waits for before its BYE, on its Call-ID
    // (-cid_str), as a user presses the hang-up key.
    bool HangUp()
    {
        const std::string self = "sip:alice@127.0.0.1:" + std::to_string(m_port);
        return SendLoopbackDatagram(m_port, "INFO " + self +
                                                " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bKhangup\r\n"
                                                "From: <sip:test@127.0.0.1>;tag=t\r\nTo: <" + self + ">\r\n"
                                                "Call-ID: host-e2e-1\r\nCSeq: 1 INFO\r\nContent-Length: 0\r\n\r\n");
    }
    int Wait(std::chrono::milliseconds bound) { return m_sipp.Wait(bound); }
    std::string Logs() const { return m_sipp.Log().substr(0, 8000) + ReadText(m_dir / "caller-errors.log"); }

private:
    PeerProcess m_sipp;
    std::filesystem::path m_dir;
    int m_port = -1;
};

}  // namespace quortest
