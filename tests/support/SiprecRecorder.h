// What the SIPREC peer tests share: a sipp phone that registers as a user
// and whose out-of-call scenario is the recording server, answering with
// two receiving ports, the second held by the test; and the phone that
// makes the recorded call, playing the A-law of sip-tester's pcap until
// our BYE.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Ipv4Address.h"
#include "platform/Socket.h"
#include "tests/support/SippTools.h"

namespace quortest {

inline constexpr const char* kSiprecCallerPcap = "/usr/share/sip-tester/g711a.pcap";

// The recording server's two receiving ports: the first is sipp's media
// port, the second is its scenario's [rec_port2]. That one is held here by
// a bound socket, so nothing else takes it and its stream has a socket to
// reach.
class SiprecRecorderPorts {
public:
    // True once the second port is held.
    bool Hold()
    {
        std::uint32_t loopback = 0;
        if (!QuorParseIPv4("127.0.0.1", loopback))
            return false;
        for (int i = 0; i < 20 && !m_secondSocket.IsValid(); ++i) {
            int error = 0;
            m_second = FreeLoopbackPort(false);
            m_secondSocket = quor::platform::OpenSocketUDP(loopback, m_second, error);
        }
        m_first = FreeLoopbackPort(false);
        return m_secondSocket.IsValid();
    }
    int First() const { return m_first; }
    int Second() const { return m_second; }

private:
    int m_first = -1;
    int m_second = -1;
    quor::platform::CUniqueFd m_secondSocket;
};

// sipp as the recording server: registers as user with registerScenario
// at the server's UDP port, then answers the recording call with
// recordingScenario; its errors and actions are logged into dir.
inline std::vector<std::string> SiprecRecorderArgs(int serverPort, const std::string& registerScenario,
                                                  const std::string& recordingScenario, const char* user,
                                                  const SiprecRecorderPorts& ports, const std::filesystem::path& dir)
{
    return {kSipp, "127.0.0.1:" + std::to_string(serverPort), "-sf", registerScenario, "-oocsf", recordingScenario,
            "-t", "u1", "-s", user, "-i", "127.0.0.1", "-p", std::to_string(FreeLoopbackPort(false)), "-mp",
            std::to_string(ports.First()), "-key", "rec_port2", std::to_string(ports.Second()), "-m", "1",
            "-nostdin", "-timeout", "120s", "-trace_err", "-error_file", (dir / "errors.log").string(),
            "-trace_logs", "-log_file", (dir / "actions.log").string()};
}

// The calling phone's scenario with the pcap filled in, written into dir;
// its path.
inline std::filesystem::path WriteSiprecCallerScenario(const std::string& scenarioTemplate,
                                                       const std::filesystem::path& dir)
{
    std::ifstream in(scenarioTemplate);
    std::stringstream text;
    text << in.rdbuf();
    std::string scenario = text.str();
    for (auto at = scenario.find("@PCAP@"); at != std::string::npos; at = scenario.find("@PCAP@"))
        scenario.replace(at, 6, kSiprecCallerPcap);
    std::filesystem::create_directories(dir);
    const auto path = dir / "caller.xml";
    std::ofstream(path) << scenario;
    return path;
}

// The calling phone (user agent), run to its end in the scenario's
// directory; its exit status, with its logs.
inline int RunSiprecCaller(const std::filesystem::path& scenario, int serverPort, std::string& logs)
{
    SippRun run(scenario.parent_path());
    const int rc = run.Run("127.0.0.1:" + std::to_string(serverPort) + " -sf " + scenario.string() +
                           " -t u1 -s agent -m 1 -p " + std::to_string(FreeLoopbackPort(false)));
    logs = run.Logs();
    return rc;
}

}  // namespace quortest
