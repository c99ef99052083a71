#pragma once
// Test datagrams of the RTP tests, assembled byte by byte rather than with the
// code under test.
#include <cstdint>
#include <initializer_list>
#include <vector>

// A datagram put together field by field: the fixed header with sequence
// 0x1234, timestamp 0xDEADBEEF and SSRC 0x01020304, then whatever follows.
struct Datagram {
    std::vector<uint8_t> bytes;

    explicit Datagram(uint8_t b0 = 0x80, uint8_t b1 = 0x00)
        : bytes{b0, b1, 0x12, 0x34, 0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04}
    {
    }
    Datagram& Csrc(int count)
    {
        for (int i = 0; i < 4 * count; ++i)
            bytes.push_back(0xCC);
        return *this;
    }
    // An extension header that declares declaredWords, followed by presentWords.
    Datagram& Extension(uint16_t declaredWords, int presentWords)
    {
        bytes.insert(bytes.end(), {0xBE, 0xDE, static_cast<uint8_t>(declaredWords >> 8),
                                   static_cast<uint8_t>(declaredWords)});
        for (int i = 0; i < 4 * presentWords; ++i)
            bytes.push_back(0xEE);
        return *this;
    }
    Datagram& Payload(int n)
    {
        for (int i = 0; i < n; ++i)
            bytes.push_back(static_cast<uint8_t>(0x40 + i));
        return *this;
    }
    // n bytes of padding whose last byte (the count) is count.
    Datagram& Padding(int n, int count)
    {
        for (int i = 0; i < n - 1; ++i)
            bytes.push_back(0);
        bytes.push_back(static_cast<uint8_t>(count));
        return *this;
    }
    Datagram& Truncate(size_t n)
    {
        bytes.resize(n);
        return *this;
    }
};
