#pragma once
// The threads of this process that still run, for the tests' leak checks.
//
// A joined thread may still be listed under /proc/self/task for a moment:
// the kernel wakes the joiner as it drops the thread's memory, and removes
// the thread from the list only later in the same exit, which a loaded
// machine can hold up for as long as it likes. By then the kernel has long
// marked the thread as exiting (PF_EXITING in its flags word), which cannot
// be undone, so a count that leaves those out is exact at once: no wait,
// no retry. A thread that is gone by the time its entry is read is left out
// too.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace quortest {

// The name of the thread whose /proc/self/task entry this is, unless it has
// gone or is exiting.
inline std::optional<std::string> LiveThreadName(const std::filesystem::path& task)
{
    constexpr unsigned long kExiting = 0x4;      // the kernel's PF_EXITING
    std::ifstream statFile(task / "stat");
    std::string stat;
    if (!std::getline(statFile, stat))
        return std::nullopt;
    // "tid (comm) state ppid pgrp session tty tpgid flags ...": the name may
    // hold spaces and parentheses, so the fields are counted from its end.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long ppid = 0, pgrp = 0, session = 0, tty = 0, tpgid = 0;
    unsigned long flags = 0;
    if (!(fields >> state >> ppid >> pgrp >> session >> tty >> tpgid >> flags) || (flags & kExiting))
        return std::nullopt;
    const std::size_t open = stat.find('(');
    return stat.substr(open + 1, close - open - 1);
}

// The names of this process's running threads, sorted.
inline std::vector<std::string> LiveThreadNames()
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        if (std::optional<std::string> name = LiveThreadName(e.path()))
            names.push_back(*name);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace quortest
