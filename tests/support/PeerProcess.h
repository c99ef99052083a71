// An outside program that a peer test runs beside itself (openssl s_client,
// s_server, a python peer): its stdin is a pipe the test writes, its stdout
// and stderr go to one log file the test reads and attaches to a failure.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace quortest {

class PeerProcess {
public:
    PeerProcess() = default;
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    ~PeerProcess();                              // Kill

    // Starts argv[0] (looked up on PATH) with argv, logging to log. False
    // when it cannot be started. With ownGroup the program leads a process
    // group of its own, so that Terminate and Kill reach the processes it
    // forks as well.
    bool Start(const std::vector<std::string>& argv, const std::filesystem::path& log, bool ownGroup = false);
    bool Write(const std::string& bytes);
    // Closes its stdin: the end of its input.
    void CloseInput();
    // Waits for the program to end by itself: its exit status, or -1 when it
    // did not end within bound (it is then killed) or was ended by a signal.
    int Wait(std::chrono::milliseconds bound);
    // Ends it now (SIGKILL) and reaps it.
    void Kill();
    // Asks it to end (SIGTERM), for programs that stop processes of their
    // own on the way out, and waits for it as Wait does.
    int Terminate(std::chrono::milliseconds bound);
    // Started and not yet ended; one that ended by itself is left for Wait
    // or Kill to reap.
    bool Running() const;

    std::string Log() const;
    // Waits until the log holds text; false when it did not within bound.
    bool WaitForLog(const std::string& text, std::chrono::milliseconds bound) const;

private:
    int m_pid = -1;
    int m_in = -1;
    bool m_group = false;
    std::filesystem::path m_log;
};

}  // namespace quortest
