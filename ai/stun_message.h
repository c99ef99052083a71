#pragma once
#include <cstdint>
#include <vector>

#include "runtime/CQuorString.h"

// STUN binding messages (RFC 5389 framing) as the connectivity checks use
// them. Numbers on the wire are big-endian; addresses given to and taken
// from these functions are IPv4 in network byte order, ports in host order.
namespace QuorWebSTUN {

inline constexpr std::uint32_t kMagicCookie = 0x2112A442;
inline constexpr int kHeaderSize = 20;
inline constexpr int kTransactionIdSize = 12;

inline constexpr std::uint16_t kBindingRequest = 0x0001;
inline constexpr std::uint16_t kBindingSuccess = 0x0101;
inline constexpr std::uint16_t kBindingError = 0x0111;

inline constexpr std::uint16_t kAttrMappedAddress = 0x0001;
inline constexpr std::uint16_t kAttrUsername = 0x0006;
inline constexpr std::uint16_t kAttrMessageIntegrity = 0x0008;
inline constexpr std::uint16_t kAttrErrorCode = 0x0009;
inline constexpr std::uint16_t kAttrXorMappedAddress = 0x0020;
inline constexpr std::uint16_t kAttrUseCandidate = 0x0025;
inline constexpr std::uint16_t kAttrFingerprint = 0x8028;

inline constexpr std::uint32_t kFingerprintXor = 0x5354554E;

// At least a header, the two top bits of the first byte zero, the magic
// cookie in bytes 4 to 7, and a length field that accounts for exactly the
// rest of the datagram.
bool stun_is_message(const unsigned char* data, int length);

// CRC-32 of RFC 5389's FINGERPRINT (the polynomial of ISO 3309, reflected,
// initial value 0xFFFFFFFF, final complement).
std::uint32_t stun_crc32(const unsigned char* data, int length);

// HMAC-SHA1 of data keyed with key; false when the library fails.
bool stun_hmac_sha1(const char* key, int keyLength, const unsigned char* data, int length, unsigned char out[20]);

// What a received message holds. Offsets are from the start of the message
// to the attribute's header; -1 when it is absent.
struct CStunParsed {
    std::uint16_t type = 0;
    unsigned char transactionId[kTransactionIdSize] = {};
    bool truncated = false;          // an attribute ran past the message; the walk stopped there
    bool hasUsername = false;
    bool usernameHasColon = false;
    CQuorString usernameBefore;      // the part before the first colon (all of it without one)
    CQuorString usernameAfter;
    int integrityOffset = -1;        // the first MESSAGE-INTEGRITY with a 20-byte value
    int fingerprintOffset = -1;      // the first FINGERPRINT with a 4-byte value
    bool useCandidate = false;
    bool hasMappedAddress = false;   // XOR-MAPPED-ADDRESS, else MAPPED-ADDRESS (IPv4 only)
    std::uint32_t mappedAddress = 0;
    int mappedPort = 0;
    int errorCode = 0;               // class * 100 + number, 0 without ERROR-CODE
};

// Parses the header and walks the attributes; values are read at their
// four-byte-aligned positions and never past length. False when the data is
// not a STUN message (stun_is_message); an attribute that runs past the end
// sets truncated and ends the walk, keeping what was read before it.
bool stun_parse(const unsigned char* data, int length, CStunParsed& out);

// MESSAGE-INTEGRITY of a parsed message checked with key: HMAC-SHA1 over the
// bytes before the attribute, with the length field counting up to the end
// of the attribute. False without the attribute.
bool stun_check_integrity(const unsigned char* data, int length, const CStunParsed& parsed, const char* key,
                          int keyLength);
// FINGERPRINT checked over the bytes before it, with the length field
// counting up to its end. False without the attribute.
bool stun_check_fingerprint(const unsigned char* data, int length, const CStunParsed& parsed);

// Builds a message: header, then attributes in order, each padded with zero
// bytes to a multiple of four; the length field always counts what is there.
class CStunWriter {
public:
    CStunWriter(std::uint16_t type, const unsigned char transactionId[kTransactionIdSize]);
    void Attribute(std::uint16_t type, const void* value, int length);
    void XorMappedAddress(std::uint32_t address, int port);
    void ErrorCode(int errorClass, int number, const char* reason);
    // Appends MESSAGE-INTEGRITY keyed with key; false when HMAC fails.
    bool Integrity(const char* key, int keyLength);
    void Fingerprint();
    const std::vector<unsigned char>& Bytes() const { return m_bytes; }

private:
    void SetLength(int length);
    std::vector<unsigned char> m_bytes;
};

}  // namespace QuorWebSTUN
