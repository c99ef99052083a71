#pragma once
#include <utility>

namespace quor::platform {

// Sole owner of one file descriptor (socket, epoll fd, eventfd, pipe end).
class CUniqueFd {
public:
    explicit CUniqueFd(int fd = -1) noexcept : m_fd(fd) {}
    CUniqueFd(CUniqueFd&& o) noexcept : m_fd(std::exchange(o.m_fd, -1)) {}
    CUniqueFd& operator=(CUniqueFd o) noexcept
    {
        std::swap(m_fd, o.m_fd);
        return *this;
    }
    ~CUniqueFd() { Reset(); }

    int Get() const noexcept { return m_fd; }
    bool IsValid() const noexcept { return m_fd >= 0; }
    int Release() noexcept { return std::exchange(m_fd, -1); }
    void Reset(int fd = -1) noexcept;

private:
    int m_fd;
};

// A non-blocking, close-on-exec eventfd with counter 0; invalid on failure.
CUniqueFd MakeEventFd();
// Adds one to an eventfd's counter. False only when the write fails for a
// reason other than a full counter.
bool SignalEventFd(int fd);
// Reads the counter back to 0 (nothing when it already is).
void DrainEventFd(int fd);

}  // namespace quor::platform
