#include "sip/server/ipv4_text.h"

#include "platform/Ipv4Address.h"

CQuorString Ipv4ToText(std::uint32_t address)
{
    // Room for the longest dotted address and its terminator, with margin.
    char buffer[22] = {};
    if (!QuorFormatIPv4(address, buffer, sizeof buffer))
        return CQuorString();
    return CQuorString(buffer);
}
