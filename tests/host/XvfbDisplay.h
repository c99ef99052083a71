#pragma once
// A private X display for the host's window tests: Xvfb started by the test
// on a display number it picks itself (-displayfd), stopped with the object.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/PeerProcess.h"
#include "tests/support/PeerTools.h"

namespace quortest {

class CXvfbDisplay {
public:
    // Starts Xvfb and returns its display (":N"), or empty when it could not.
    std::string Start(const std::filesystem::path& dir)
    {
        m_log = dir / "xvfb.log";
        if (!m_xvfb.Start({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, m_log))
            return {};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string log = m_xvfb.Log();
            std::size_t pos = 0;
            while (pos < log.size()) {
                const std::size_t end = log.find('\n', pos);
                if (end == std::string::npos)
                    break;
                const std::string line = log.substr(pos, end - pos);
                pos = end + 1;
                if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
                    return m_display = ":" + line;
            }
            if (!m_xvfb.Running())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));   // polling the log, not a sync point
        }
        return {};
    }
    std::string Log() const { return m_xvfb.Log(); }
    ~CXvfbDisplay() { m_xvfb.Terminate(std::chrono::seconds(10)); }

private:
    PeerProcess m_xvfb;
    std::filesystem::path m_log;
    std::string m_display;
};

}  // namespace quortest
