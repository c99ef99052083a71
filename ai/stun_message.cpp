/*
 * Parses, checks and builds STUN messages. A received datagram goes through stun_parse first,
 * which records where the integrity and fingerprint attributes start; the two check functions then
 * use those offsets on the same bytes. The writer mirrors this: it appends attributes to a buffer
 * and keeps the header's length field current. Both sides compute the HMAC and the CRC over the
 * bytes before the attribute, with a length field that already counts it. Add Integrity after the
 * attributes it must cover, and Fingerprint last.
 */
#include "ai/stun_message.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

namespace QuorWebSTUN {

namespace {

std::uint16_t Read16(const unsigned char* p)
{
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t Read32(const unsigned char* p)
{
    // The casts come before the shifts, since a byte of 0x80 or more shifted by 24 would not fit a
    // signed int.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

void Put16(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

void Put32(unsigned char* p, std::uint32_t v)
{
    Put16(p, v >> 16);
    // Put16 keeps only the low 16 bits of its argument, so v needs no mask.
    Put16(p + 2, v);
}

int Padded(int n)
{
    // Rounds up to a multiple of four: 5 gives 8, while 0 and 8 stay as they are.
    return (n + 3) & ~3;
}

// Addresses travel in network order in memory: the first byte in memory is
// the first byte on the wire, whatever the host's byte order.
std::uint32_t WireOfAddress(std::uint32_t address)
{
    // Going through bytes makes the result independent of the host: memory C0 00 02 01 gives the
    // number 0xC0000201, ready to be XORed with the cookie.
    unsigned char b[4];
    std::memcpy(b, &address, 4);
    return Read32(b);
}

std::uint32_t AddressOfWire(std::uint32_t wire)
{
    unsigned char b[4];
    Put32(b, wire);
    std::uint32_t address;
    std::memcpy(&address, b, 4);
    return address;
}

// Each entry is the effect of eight bitwise steps on one byte value. For 128, seven shifts leave 1
// and the eighth step gives 0xEDB88320.
struct Crc32Table {
    std::uint32_t entry[256];
    Crc32Table()
    {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entry[i] = c;
        }
    }
};

// The checked prefix with its length field rewritten to end after the
// attribute at offset whose value is valueSize bytes.
bool PrefixWithLength(const unsigned char* data, int offset, int valueSize, std::vector<unsigned char>& out)
{
    if (offset < kHeaderSize)
        return false;
    // Works on a copy, because the received bytes are read-only and their length field may also
    // count later attributes.
    out.assign(data, data + offset);
    // Integrity at offset 40 gives 40 - 20 + 4 + 20 = 44, even if a fingerprint after it makes the
    // received field 52.
    Put16(out.data() + 2, static_cast<std::uint32_t>(offset - kHeaderSize + 4 + valueSize));
    return true;
}

}  // namespace

bool stun_is_message(const unsigned char* data, int length)
{
    // The size test comes first, so the header reads after it stay inside the data.
    return data && length >= kHeaderSize && (data[0] & 0xC0) == 0 && Read32(data + 4) == kMagicCookie &&
           Read16(data + 2) + kHeaderSize == length;
}

std::uint32_t stun_crc32(const unsigned char* data, int length)
{
    // Built once, on the first call; C++ makes this initialisation thread-safe.
    static const Crc32Table table;
    std::uint32_t c = 0xFFFFFFFFu;
    for (int i = 0; i < length; ++i)
        c = table.entry[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    // Empty data gives 0, as the initial value and the final complement cancel out.
    return c ^ 0xFFFFFFFFu;
}

bool stun_hmac_sha1(const char* key, int keyLength, const unsigned char* data, int length, unsigned char out[20])
{
    unsigned int size = 0;
    // An empty key is still a key for HMAC; the pointer must not be null.
    static const char empty = 0;
    return HMAC(EVP_sha1(), key ? key : &empty, keyLength, data, static_cast<std::size_t>(length), out, &size) &&
           size == 20;
}

bool stun_parse(const unsigned char* data, int length, CStunParsed& out)
{
    // Clears results of an earlier parse, so a reused object does not carry old offsets into the
    // checks.
    out = CStunParsed{};
    if (!stun_is_message(data, length))
        return false;
    out.type = Read16(data);
    std::memcpy(out.transactionId, data + 8, kTransactionIdSize);
    int p = kHeaderSize;
    // Continues only while a whole 4-byte attribute header is left.
    while (p + 4 <= length) {
        const std::uint16_t type = Read16(data + p);
        const int size = Read16(data + p + 2);
        const unsigned char* value = data + p + 4;
        // Compares against the bytes left after the header, which the loop condition keeps from
        // being negative. Each case below can then read up to size bytes.
        if (size > length - p - 4) {
            out.truncated = true;
            break;
        }
        switch (type) {
        case kAttrUsername:
            // The first username wins; repeats are ignored.
            if (!out.hasUsername) {
                out.hasUsername = true;
                const void* colon = std::memchr(value, ':', static_cast<std::size_t>(size));
                const char* text = reinterpret_cast<const char*>(value);
                if (colon) {
                    // For "ab:cd", before is 2 and the second part gets 5 - 2 - 1 = 2 bytes. Later
                    // colons stay in the second part.
                    const int before = static_cast<int>(static_cast<const unsigned char*>(colon) - value);
                    out.usernameHasColon = true;
                    out.usernameBefore.SetString(text, before);
                    out.usernameAfter.SetString(text + before + 1, size - before - 1);
                } else {
                    out.usernameBefore.SetString(text, size);
                }
            }
            break;
        case kAttrMessageIntegrity:
            if (out.integrityOffset < 0 && size == 20)
                out.integrityOffset = p;
            break;
        case kAttrFingerprint:
            if (out.fingerprintOffset < 0 && size == 4)
                out.fingerprintOffset = p;
            break;
        case kAttrUseCandidate:
            out.useCandidate = true;
            break;
        case kAttrXorMappedAddress:
            // The size is tested before the family byte is read. The 8 bytes are one unused, the
            // family (1 for IPv4), two of port and four of address.
            if (size == 8 && value[1] == 0x01) {
                out.hasMappedAddress = true;
                // The port is XORed with the cookie's upper half, 0x2112: 0x329A on the wire gives
                // 0x1388, port 5000.
                out.mappedPort = Read16(value + 2) ^ (kMagicCookie >> 16);
                out.mappedAddress = AddressOfWire(Read32(value + 4) ^ kMagicCookie);
            }
            break;
        case kAttrMappedAddress:
            // The plain address only fills a gap, whereas the XOR form above also overwrites one
            // read earlier, so it wins in either order.
            if (size == 8 && value[1] == 0x01 && !out.hasMappedAddress) {
                out.hasMappedAddress = true;
                out.mappedPort = Read16(value + 2);
                out.mappedAddress = AddressOfWire(Read32(value + 4));
            }
            break;
        case kAttrErrorCode:
            // The low three bits of the third byte are the class and the fourth byte is the
            // number: 4 and 87 give 487.
            if (size >= 4)
                out.errorCode = (value[2] & 0x07) * 100 + value[3];
            break;
        default:
            break;
        }
        // Padding may be missing only at the very end.
        p += 4 + Padded(size);
    }
    // One to three bytes left over cannot hold another header. When only the final padding is
    // missing, p passes length and the message does not count as truncated.
    if (p < length && p + 4 > length)
        out.truncated = true;
    return true;
}

bool stun_check_integrity(const unsigned char* data, int length, const CStunParsed& parsed, const char* key,
                          int keyLength)
{
    // The attribute takes 24 bytes, a 4-byte header and the 20-byte MAC. The test also refuses an
    // offset that does not fit the given length.
    if (parsed.integrityOffset < 0 || parsed.integrityOffset + 24 > length)
        return false;
    std::vector<unsigned char> prefix;
    unsigned char mac[20];
    if (!PrefixWithLength(data, parsed.integrityOffset, 20, prefix) ||
        !stun_hmac_sha1(key, keyLength, prefix.data(), static_cast<int>(prefix.size()), mac))
        return false;
    // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not reveal how
    // much of a MAC matched.
    return CRYPTO_memcmp(mac, data + parsed.integrityOffset + 4, 20) == 0;
}

bool stun_check_fingerprint(const unsigned char* data, int length, const CStunParsed& parsed)
{
    if (parsed.fingerprintOffset < 0 || parsed.fingerprintOffset + 8 > length)
        return false;
    std::vector<unsigned char> prefix;
    if (!PrefixWithLength(data, parsed.fingerprintOffset, 4, prefix))
        return false;
    // The XOR has to match the one in CStunWriter::Fingerprint.
    const std::uint32_t crc = stun_crc32(prefix.data(), static_cast<int>(prefix.size())) ^ kFingerprintXor;
    return crc == Read32(data + parsed.fingerprintOffset + 4);
}

// The length field starts at zero, so the header alone is already a complete message without
// attributes.
CStunWriter::CStunWriter(std::uint16_t type, const unsigned char transactionId[kTransactionIdSize])
    : m_bytes(kHeaderSize, 0)
{
    Put16(m_bytes.data(), type);
    Put32(m_bytes.data() + 4, kMagicCookie);
    std::memcpy(m_bytes.data() + 8, transactionId, kTransactionIdSize);
}

void CStunWriter::SetLength(int length)
{
    Put16(m_bytes.data() + 2, static_cast<std::uint32_t>(length));
}

void CStunWriter::Attribute(std::uint16_t type, const void* value, int length)
{
    const std::size_t at = m_bytes.size();
    // The resize zero-fills the padding. The attribute's own length stays unpadded while the
    // message length counts the padding: a 5-byte value adds 12 bytes and is marked 5.
    m_bytes.resize(at + 4 + static_cast<std::size_t>(Padded(length)), 0);
    Put16(m_bytes.data() + at, type);
    Put16(m_bytes.data() + at + 2, static_cast<std::uint32_t>(length));
    // An attribute without a value, such as USE-CANDIDATE, may pass null, since nothing is copied
    // then.
    if (length > 0)
        std::memcpy(m_bytes.data() + at + 4, value, static_cast<std::size_t>(length));
    SetLength(static_cast<int>(m_bytes.size()) - kHeaderSize);
}

void CStunWriter::XorMappedAddress(std::uint32_t address, int port)
{
    unsigned char value[8] = {0, 0x01};
    Put16(value + 2, static_cast<std::uint32_t>(port) ^ (kMagicCookie >> 16));
    Put32(value + 4, WireOfAddress(address) ^ kMagicCookie);
    Attribute(kAttrXorMappedAddress, value, 8);
}

// Code 487 is passed as class 4 and number 87. The reason must be a terminated string; its
// terminator is not sent.
void CStunWriter::ErrorCode(int errorClass, int number, const char* reason)
{
    std::vector<unsigned char> value(4, 0);
    value[2] = static_cast<unsigned char>(errorClass & 0x07);
    value[3] = static_cast<unsigned char>(number);
    const std::size_t n = std::strlen(reason);
    value.insert(value.end(), reason, reason + n);
    Attribute(kAttrErrorCode, value.data(), static_cast<int>(value.size()));
}

bool CStunWriter::Integrity(const char* key, int keyLength)
{
    // The MAC covers the message with a length field that already counts
    // this attribute (RFC 5389 15.4).
    const int length = static_cast<int>(m_bytes.size());
    // Counts the 24 bytes before they exist; the HMAC below still reads only the first length
    // bytes.
    SetLength(length - kHeaderSize + 24);
    unsigned char mac[20];
    if (!stun_hmac_sha1(key, keyLength, m_bytes.data(), length, mac)) {
        // Restores the true length, so the message remains usable without the attribute.
        SetLength(length - kHeaderSize);
        return false;
    }
    Attribute(kAttrMessageIntegrity, mac, 20);
    return true;
}

void CStunWriter::Fingerprint()
{
    const int length = static_cast<int>(m_bytes.size());
    // The attribute will take 8 bytes, a 4-byte header and the CRC, and the CRC must see a length
    // that includes them.
    SetLength(length - kHeaderSize + 8);
    unsigned char value[4];
    Put32(value, stun_crc32(m_bytes.data(), length) ^ kFingerprintXor);
    Attribute(kAttrFingerprint, value, 4);
}

}  // namespace QuorWebSTUN
