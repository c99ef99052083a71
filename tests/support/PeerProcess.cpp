/*
 * Runs a child program through posix_spawnp, with a pipe for its input and a file for its output.
 * Start sets m_pid and m_in, which the other calls test before they act. Wait, Terminate and Kill
 * reap the child and set both back to -1, so the object can start another. Log reads the file
 * afresh, so it still works after the child has ended.
 */
#include "tests/support/PeerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace quortest {

using namespace std::chrono_literals;

PeerProcess::~PeerProcess()
{
    Kill();
}

bool PeerProcess::Start(const std::vector<std::string>& argv, const std::filesystem::path& log, bool ownGroup)
{
    // Comes before m_group changes, because Kill needs the old child's value to choose between
    // process and group.
    Kill();
    m_group = ownGroup;
    m_log = log;
    int in[2];
    // Close-on-exec keeps the write end out of spawned programs; a copy held there would stop the
    // child from seeing end of input after CloseInput.
    if (pipe2(in, O_CLOEXEC) != 0)
        return false;
    std::vector<std::string> args = argv;
    std::vector<char*> cargv;
    for (std::string& a : args)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const std::string logPath = log.string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    // Appending keeps what an earlier run wrote to the same file, so WaitForLog can match that
    // text too.
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (ownGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 means the child's own pid becomes the group id, which is why -m_pid reaches the
        // group later.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, cargv[0], &actions, &attributes, cargv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    if (rc != 0) {
        close(in[1]);
        return false;
    }
    m_pid = pid;
    m_in = in[1];
    return true;
}

bool PeerProcess::Write(const std::string& bytes)
{
    std::size_t off = 0;
    while (m_in >= 0 && off < bytes.size()) {
        // A pipe may take only part: if 6 of 10 bytes go, off becomes 6 and the next round sends
        // 4.
        const ssize_t n = write(m_in, bytes.data() + off, bytes.size() - off);
        if (n <= 0)
            return false;
        off += static_cast<std::size_t>(n);
    }
    return m_in >= 0;
}

void PeerProcess::CloseInput()
{
    if (m_in >= 0) {
        close(m_in);
        m_in = -1;
    }
}

int PeerProcess::Wait(std::chrono::milliseconds bound)
{
    if (m_pid <= 0)
        return -1;
    const auto end = std::chrono::steady_clock::now() + bound;
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid)
            break;
        if (r < 0 || std::chrono::steady_clock::now() > end) {
            Kill();
            return -1;
        }
        std::this_thread::sleep_for(5ms);
    }
    // Once reaped, the pid may be given to another process, so Kill must no longer signal it.
    m_pid = -1;
    CloseInput();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int PeerProcess::Terminate(std::chrono::milliseconds bound)
{
    if (m_pid <= 0)
        return -1;
    kill(m_group ? -m_pid : m_pid, SIGTERM);
    // Wait resets m_pid, so the group id is kept here for the last signal.
    const int pid = m_pid;
    const int status = Wait(bound);
    // Whatever of the group outlived its leader goes now.
    if (m_group)
        kill(-pid, SIGKILL);
    return status;
}

bool PeerProcess::Running() const
{
    if (m_pid <= 0)
        return false;
    // Zeroed so that si_pid differs from m_pid when the child has not ended.
    siginfo_t info{};
    // WNOWAIT looks without reaping, so Wait still gets the exit status.
    if (waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return false;
    return info.si_pid != m_pid;
}

void PeerProcess::Kill()
{
    CloseInput();
    if (m_pid > 0) {
        kill(m_group ? -m_pid : m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}

std::string PeerProcess::Log() const
{
    std::ifstream in(m_log, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool PeerProcess::WaitForLog(const std::string& text, std::chrono::milliseconds bound) const
{
    const auto end = std::chrono::steady_clock::now() + bound;
    // The log is searched before the clock is checked, so text already there succeeds even with a
    // bound of zero.
    while (Log().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

}  // namespace quortest
