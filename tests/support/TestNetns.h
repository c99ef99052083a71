// Network namespaces that a peer test makes for itself, for traffic that
// must take a path the loopback cannot give (a default gateway, a second
// interface). Each namespace has a name of its own ("<prefix>-<pid>-<n>")
// and goes, with every process still inside it, when its object goes.
// Making one needs root (CI runs as root); nothing here touches any
// namespace or interface that the test did not make.
#pragma once

#include <string>

namespace quortest {

class TestNetns {
public:
    TestNetns() = default;
    TestNetns(const TestNetns&) = delete;
    TestNetns& operator=(const TestNetns&) = delete;
    ~TestNetns();                                // Remove

    // Makes the namespace, its loopback up. Namespaces of this prefix left
    // behind by a test process that no longer runs are removed first. False
    // with the reason in why when it cannot be made.
    bool Create(const char* prefix, std::string& why);
    // Runs a shell command inside the namespace; false with the command and
    // its output added to why when it fails.
    bool Run(const std::string& command, std::string& why) const;
    // Ends the processes left in the namespace and removes it.
    void Remove();

    const std::string& Name() const { return m_name; }
    // The argument words that run a program inside the namespace.
    std::string ExecPrefix() const { return "ip netns exec " + m_name + " "; }

private:
    std::string m_name;
};

// Whether a namespace of that name exists.
bool NetnsExists(const std::string& name);

}  // namespace quortest
