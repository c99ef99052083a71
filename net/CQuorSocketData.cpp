/*
 * Copies one message's bytes into a buffer with eight zero bytes behind them, so the text ends in
 * a NUL.
 */
#include "net/CQuorSocketData.h"

#include <cstring>

namespace {
constexpr int kSlack = 8;
}

// A length of 100 gives capacity 108; zero or less gives capacity 8, length 0, and leaves bytes
// unread.
CQuorSocketData::CQuorSocketData(const char* bytes, int length, const char* peerIP, std::uint32_t peerIPv4,
                                 int peerPort)
    : m_capacity(static_cast<std::uint32_t>(length > 0 ? length : 0) + kSlack),
      m_length(length > 0 ? length : 0),
      m_peerIP(peerIP),
      m_peerIPv4(peerIPv4),
      m_peerPort(peerPort)
{
    m_data = std::make_unique<char[]>(m_capacity);   // value-initialised: the slack is zeros
    if (m_length > 0)
        std::memcpy(m_data.get(), bytes, static_cast<std::size_t>(m_length));
}
