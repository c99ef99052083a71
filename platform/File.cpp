/*
 * Thin wrappers over POSIX calls: two openers that return a CUniqueFd, and size, read and write
 * helpers that take a raw descriptor. Each transfer passes its own offset, so the descriptor's
 * file position is neither used nor moved.
 */
#include "platform/File.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quor::platform {

CUniqueFd OpenFileForExclusiveWrite(const char* path)
{
    if (!path || !*path)
        return CUniqueFd();
    // There is no O_TRUNC, because the open comes before the lock: truncating here would wipe the
    // data of a writer that already holds it.
    CUniqueFd file(::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!file.IsValid())
        return CUniqueFd();
    if (::flock(file.Get(), LOCK_EX | LOCK_NB) != 0)
        return CUniqueFd();
    return file;
}

CUniqueFd OpenFileForRead(const char* path)
{
    if (!path || !*path)
        return CUniqueFd();
    return CUniqueFd(::open(path, O_RDONLY | O_CLOEXEC));
}

bool GetFileSize(int fd, std::int64_t& size)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    size = static_cast<std::int64_t>(st.st_size);
    return true;
}

std::int64_t WriteFileAt(int fd, const void* data, std::int64_t n, std::int64_t offset)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::int64_t done = 0;
    while (done < n) {
        const ssize_t w = ::pwrite(fd, bytes + done, static_cast<std::size_t>(n - done), offset + done);
        if (w < 0 && errno == EINTR)
            continue;
        // With n = 100 and 60 bytes taken first, the next pass writes 40 at offset + 60; zero or
        // an error ends the loop with the count so far.
        if (w <= 0)
            break;
        done += w;
    }
    return done;
}

std::int64_t ReadFileAt(int fd, void* data, std::int64_t n, std::int64_t offset)
{
    auto* bytes = static_cast<unsigned char*>(data);
    std::int64_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, bytes + done, static_cast<std::size_t>(n - done), offset + done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        done += r;
    }
    return done;
}

}  // namespace quor::platform
