/*
 * Reads an owner-only file and turns termination signals into a readable descriptor. The file
 * reader tests the open descriptor step by step and carries one status through to a single close.
 * The signal part shares one eventfd: the handler adds to it, a watching loop sees it readable,
 * and the clear call drains it. TerminationRequestFd has to run first, since it creates the
 * descriptor and installs the handlers.
 */
#include "platform/HostProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quor::platform {

PrivateFileStatus ReadPrivateFile(const char* path, std::size_t maxBytes, std::string& out)
{
    out.clear();
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the file type check
    // below then refuses it.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return PrivateFileStatus::CannotOpen;
    PrivateFileStatus status = PrivateFileStatus::Ok;
    struct stat st;
    if (::fstat(fd, &st) != 0)
        status = PrivateFileStatus::ReadFailed;
    else if (!S_ISREG(st.st_mode))
        status = PrivateFileStatus::NotRegularFile;
    else if (st.st_uid != ::geteuid())
        status = PrivateFileStatus::NotOwner;
    else if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        status = PrivateFileStatus::OpenToOthers;
    else if (static_cast<std::uint64_t>(st.st_size) > maxBytes)
        status = PrivateFileStatus::TooLarge;
    char buffer[4096];
    while (status == PrivateFileStatus::Ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            status = PrivateFileStatus::ReadFailed;
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
        if (out.size() > maxBytes)
            status = PrivateFileStatus::TooLarge;      // it grew after the check
    }
    ::close(fd);
    if (status != PrivateFileStatus::Ok)
        out.clear();
    return status;
}

const char* PrivateFileStatusText(PrivateFileStatus status)
{
    switch (status) {
    case PrivateFileStatus::Ok: return "read";
    case PrivateFileStatus::CannotOpen: return "cannot be opened";
    case PrivateFileStatus::NotRegularFile: return "is not a regular file";
    case PrivateFileStatus::NotOwner: return "is not owned by the user running the program";
    case PrivateFileStatus::OpenToOthers: return "can be read or written by other users (chmod 600 it)";
    case PrivateFileStatus::TooLarge: return "is too large";
    case PrivateFileStatus::ReadFailed: return "cannot be read";
    }
    return "cannot be read";
}

namespace {

int g_terminationFd = -1;

extern "C" void OnTerminationSignal(int)
{
    // The handler can interrupt code between a failed call and its errno test, so the old value is
    // put back after write, which is async-signal-safe.
    const int saved = errno;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_terminationFd, &one, sizeof one);
    errno = saved;
}

}  // namespace

int TerminationRequestFd()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (fd < 0)
            return;
        // Set before the handlers go in, because a signal may arrive as soon as sigaction has
        // installed one.
        g_terminationFd = fd;
        struct sigaction action {};
        action.sa_handler = OnTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        if (::sigaction(SIGTERM, &action, nullptr) != 0 || ::sigaction(SIGINT, &action, nullptr) != 0) {
            ::close(fd);
            g_terminationFd = -1;
        }
    });
    return g_terminationFd;
}

void ClearTerminationRequest()
{
    if (g_terminationFd < 0)
        return;
    std::uint64_t value;
    // One read returns the eventfd's whole count and zeroes it, so several signals clear together;
    // with none pending it fails with EAGAIN and the loop ends.
    while (::read(g_terminationFd, &value, sizeof value) < 0 && errno == EINTR) {
    }
}

}  // namespace quor::platform
