#include "platform/SecureRandom.h"

#include <sys/random.h>

#include <cerrno>

namespace quor::platform {

bool SecureRandomBytes(void* buffer, std::size_t size)
{
    auto* p = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        // Reads above 256 bytes may come back short, and a signal may cut
        // any read: both only mean "ask again for the rest".
        const ssize_t n = ::getrandom(p, size, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace quor::platform
