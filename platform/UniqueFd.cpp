#include "platform/UniqueFd.h"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace quor::platform {

void CUniqueFd::Reset(int fd) noexcept
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

CUniqueFd MakeEventFd()
{
    return CUniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
}

bool SignalEventFd(int fd)
{
    const std::uint64_t one = 1;
    for (;;) {
        if (::write(fd, &one, sizeof one) == static_cast<ssize_t>(sizeof one))
            return true;
        if (errno == EINTR)
            continue;
        // A full counter still leaves the fd readable, which is all a wake-up needs.
        return errno == EAGAIN;
    }
}

void DrainEventFd(int fd)
{
    std::uint64_t value;
    while (::read(fd, &value, sizeof value) < 0 && errno == EINTR) {
    }
}

}  // namespace quor::platform
