#pragma once
// The one polling wait of the tests: every test that waits for something
// another thread or a peer does polls through it, with one bound. The bound
// only guards against a hang (a test that reaches it has failed); it is
// never a measurement, so no test passes or fails by how fast a loaded
// machine is.
#include <chrono>
#include <functional>
#include <thread>

namespace quor_test {

inline constexpr auto kWaitBound = std::chrono::seconds(60);

// Polls pred until it holds (true) or the bound passes (false). The short
// pause keeps the loop from hogging a loaded machine. Only a wait that spans
// a protocol timer longer than the bound (a transaction time-out) names its
// own.
inline bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds bound = kWaitBound)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace quor_test
