#include "platform/SystemInfo.h"

#include <unistd.h>

namespace quor::platform {

int OnlineProcessorCount()
{
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace quor::platform
