/*
 * Drives the ip tool through shell commands to make, use and delete network namespaces. Create
 * first drops what the object already holds and sweeps up namespaces of dead processes, then adds
 * a new one and stores its name. That stored name is the object's only state: Run refuses to work
 * without it, and Remove clears it.
 */
#include "tests/support/TestNetns.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "tests/support/PeerTools.h"

namespace quortest {

namespace {

std::atomic<int> g_count{0};

std::vector<std::string> NetnsNames()
{
    std::vector<std::string> names;
    std::istringstream lines(RunShell("ip netns list 2>/dev/null").output);
    for (std::string line; std::getline(lines, line);) {
        // "name" or "name (id: 3)"
        const auto space = line.find(' ');
        // Without a space, find gives npos and substr keeps the whole line.
        if (!line.empty())
            names.push_back(line.substr(0, space));
    }
    return names;
}

void RemoveNamed(const std::string& name)
{
    // A process left inside would keep the namespace (and its links) alive
    // after its name is gone; only processes of our own namespace are named.
    RunShell("ip netns pids " + name + " 2>/dev/null | xargs -r kill -KILL 2>/dev/null");
    RunShell("ip netns del " + name + " 2>/dev/null");
}

// Namespaces "<prefix>-<pid>-<n>" of a test process that has ended: a run
// that was killed before it could remove them.
void RemoveLeftOvers(const std::string& prefix)
{
    // The dash keeps prefix "ab" from matching "abc-12-0".
    const std::string head = prefix + "-";
    for (const std::string& name : NetnsNames()) {
        if (name.rfind(head, 0) != 0)
            continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + head.size(), &end, 10);
        // For "ab-412-0" strtol reads 412 and stops at the second dash; a name without a positive
        // number there is left alone.
        if (pid <= 0 || !end || *end != '-')
            continue;
        // Signal 0 only probes the pid. Failure with EPERM means the process exists, so ESRCH
        // alone counts as ended.
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            RemoveNamed(name);
    }
}

}  // namespace

TestNetns::~TestNetns()
{
    Remove();
}

bool TestNetns::Create(const char* prefix, std::string& why)
{
    Remove();
    RemoveLeftOvers(prefix);
    const std::string name =
        std::string(prefix) + "-" + std::to_string(::getpid()) + "-" + std::to_string(g_count.fetch_add(1));
    const ShellResult made = RunShell("ip netns add " + name + " 2>&1");
    if (made.status != 0) {
        why += "ip netns add " + name + " failed (" + std::to_string(made.status) + "): " + made.output;
        return false;
    }
    // Set before Run, which needs it; if bringing lo up fails, Create returns false but Remove can
    // still delete the namespace.
    m_name = name;
    return Run("ip link set lo up", why);
}

bool TestNetns::Run(const std::string& command, std::string& why) const
{
    if (m_name.empty()) {
        why += "no namespace for: " + command + "\n";
        return false;
    }
    const ShellResult run = RunShell(ExecPrefix() + command + " 2>&1");
    if (run.status == 0)
        return true;
    why += "in " + m_name + ": " + command + " failed (" + std::to_string(run.status) + "): " + run.output + "\n";
    return false;
}

void TestNetns::Remove()
{
    if (m_name.empty())
        return;
    RemoveNamed(m_name);
    // An empty name makes a repeated Remove, such as the destructor's, do nothing.
    m_name.clear();
}

bool NetnsExists(const std::string& name)
{
    for (const std::string& n : NetnsNames())
        if (n == name)
            return true;
    return false;
}

}  // namespace quortest
