// One sipp run as the peer tests drive it: sipp on 127.0.0.1 with its
// error trace, screen and statistics kept in a temporary folder, and the
// statistics' final counters read back.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/PeerTools.h"

namespace quortest {

constexpr const char* kSippPath = "/usr/bin/sipp";

class SippRun {
public:
    // A fresh folder for this run's files; false when it cannot be made.
    bool Prepare(const char* prefix);
    // sipp with args (target, scenario, transport, counts) and the common
    // ones: local address 127.0.0.1, a free media port, a 120 s run limit
    // that counts as failure, no keyboard, the error trace and statistics,
    // and socket buffers large enough that a busy machine does not make
    // sipp itself drop what it is sent.
    // Runs to its end; sipp's exit status, or -1.
    int Run(const std::string& args);
    // A cumulative column of the last statistics line; -1 when absent.
    long StatColumn(const char* name) const;
    // The error trace and screen, for a failure message.
    std::string Logs() const;
    const std::filesystem::path& Folder() const { return m_dir.Path(); }

private:
    TempDir m_dir;
};

// A port on 127.0.0.1 that was free a moment ago (SOCK_DGRAM or SOCK_STREAM).
int FreeLoopbackPort(int type);

}  // namespace quortest
