#include "net/quor_local_addr.h"

#include <cstring>

bool IsPrivateAddr(const char* text)
{
    if (!text)
        return false;
    return std::strncmp(text, "192.168", 7) == 0 || std::strncmp(text, "172.16", 6) == 0
        || std::strncmp(text, "172.31", 6) == 0 || std::strncmp(text, "10.", 3) == 0;
}
