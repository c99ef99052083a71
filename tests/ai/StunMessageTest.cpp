/*
 * Tests the STUN parser, writer and checks on bytes held in memory, with no socket involved. The
 * first tests run sample messages, hand-built headers and attribute lists through the recogniser
 * and parser. The StunBytes fixture goes the other way: it drives the engine behind
 * CQuorLibExSTUN, whose send callbacks append each datagram to a list, and compares the captured
 * request with bytes expected at fixed offsets. One captured request is then fed back through the
 * same parser and checks, so the reading and writing halves are also held to each other.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ai/CMainSTUN.h"
#include "ai/stun_message.h"

using namespace QuorWebSTUN;

namespace {

using Bytes = std::vector<unsigned char>;

// Turns hex text into bytes, two digits at a time, skipping spaces between pairs: "0006 000d"
// gives 00 06 00 0d. A lone last digit is dropped, because the loop needs two characters.
// std::stoi throws on a pair that does not start with a hex digit, and for the samples at
// namespace scope that ends the program before a test runs.
Bytes FromHex(const char* hex)
{
    Bytes out;
    for (const char* p = hex; p[0] && p[1];) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        out.push_back(static_cast<unsigned char>(std::stoi(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return out;
}

// RFC 5769 2.1 and 2.2, with the password "VOgYmcXo6WrTqBz/QlBxDz".
const Bytes kSampleRequest = FromHex(
    "0001 0058 2112a442 b7e7a701 bc34d686 fa87dfae"
    "8022 0010 5354554e 20746573 7420636c 69656e74"
    "0024 0004 6e0001ff"
    "8029 0008 932ff9b1 51263b36"
    "0006 0009 6576746a 3a683676 59202020"
    "0008 0014 9aeaa70c bfd8cb56 781ef2b5 b2d3f249 c1b571a2"
    "8028 0004 e57a3bcf");
const Bytes kSampleResponse = FromHex(
    "0101 003c 2112a442 b7e7a701 bc34d686 fa87dfae"
    "8022 000b 74657374 20766563 746f7220"
    "0020 0008 0001a147 e112a643"
    "0008 0014 2b91f599 fd9e90c3 8c7489f9 2af9ba53 f06be7d7"
    "8028 0004 c07d4c96");
const char* const kSamplePassword = "VOgYmcXo6WrTqBz/QlBxDz";

// Copies the four parts into memory in written order, so the result is in network order whatever
// the byte order of the host. The mapped addresses here are written and compared in that form.
std::uint32_t Address(const char* dotted)
{
    unsigned a, b, c, d;
    std::sscanf(dotted, "%u.%u.%u.%u", &a, &b, &c, &d);
    const unsigned char bytes[4] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                                    static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
    std::uint32_t out;
    std::memcpy(&out, bytes, 4);
    return out;
}

TEST(StunMessage, Rfc5769SamplesPassAndFailWithOneByteChanged)
{
    for (const Bytes* sample : {&kSampleRequest, &kSampleResponse}) {
        SCOPED_TRACE(sample == &kSampleRequest ? "request" : "response");
        CStunParsed p;
        ASSERT_TRUE(stun_parse(sample->data(), static_cast<int>(sample->size()), p));
        EXPECT_FALSE(p.truncated);
        EXPECT_TRUE(stun_check_integrity(sample->data(), static_cast<int>(sample->size()), p, kSamplePassword,
                                         static_cast<int>(std::strlen(kSamplePassword))));
        EXPECT_TRUE(stun_check_fingerprint(sample->data(), static_cast<int>(sample->size()), p));
        EXPECT_FALSE(stun_check_integrity(sample->data(), static_cast<int>(sample->size()), p, "wrong", 5));

        // A byte inside the protected part breaks both; one inside the
        // fingerprint only the fingerprint.
        Bytes changed = *sample;
        // Byte 30 lies inside the first attribute's value in both samples, which starts at byte
        // 24. No type or length changes, so the message still parses and only the two checks can
        // notice.
        changed[30] ^= 0x01;
        CStunParsed q;
        ASSERT_TRUE(stun_parse(changed.data(), static_cast<int>(changed.size()), q));
        EXPECT_FALSE(stun_check_integrity(changed.data(), static_cast<int>(changed.size()), q, kSamplePassword,
                                          static_cast<int>(std::strlen(kSamplePassword))));
        EXPECT_FALSE(stun_check_fingerprint(changed.data(), static_cast<int>(changed.size()), q));
        changed = *sample;
        changed.back() ^= 0x80;
        // q still holds the parse of the other changed copy, which fits because neither change
        // moves an attribute. MESSAGE-INTEGRITY covers only what stands before it, so the last
        // byte of the message is outside its reach.
        EXPECT_TRUE(stun_check_integrity(changed.data(), static_cast<int>(changed.size()), q, kSamplePassword,
                                         static_cast<int>(std::strlen(kSamplePassword))));
        EXPECT_FALSE(stun_check_fingerprint(changed.data(), static_cast<int>(changed.size()), q));
    }
    CStunParsed r;
    ASSERT_TRUE(stun_parse(kSampleRequest.data(), static_cast<int>(kSampleRequest.size()), r));
    // The USERNAME "evtj:h6vY" is split at its colon. Its stated length is 9, so the three spaces
    // that pad it to 12 must not show up in the second half.
    EXPECT_STREQ(r.usernameBefore, "evtj");
    EXPECT_STREQ(r.usernameAfter, "h6vY");
    CStunParsed s;
    ASSERT_TRUE(stun_parse(kSampleResponse.data(), static_cast<int>(kSampleResponse.size()), s));
    ASSERT_TRUE(s.hasMappedAddress);
    EXPECT_EQ(s.mappedAddress, Address("192.0.2.1"));
    EXPECT_EQ(s.mappedPort, 32853);
}

TEST(StunMessage, XorMappedAddressMatchesTheSample)
{
    const unsigned char id[12] = {};
    CStunWriter w(kBindingSuccess, id);
    // Port 32853 is 8055 in hex, and XOR with 2112 gives a147. The address is c0000201, and XOR
    // with 2112a442 gives e112a643. An IPv4 address is not mixed with the transaction ID, so a
    // different ID from the sample's still gives the sample's bytes.
    w.XorMappedAddress(Address("192.0.2.1"), 32853);
    const Bytes& b = w.Bytes();
    ASSERT_EQ(b.size(), 32u);
    EXPECT_EQ(Bytes(b.begin() + 20, b.end()), FromHex("0020 0008 0001a147 e112a643"));
}

TEST(StunMessage, Recognition)
{
    struct Case {
        const char* name;
        Bytes bytes;
        bool stun;
    };
    // Twenty bytes with a length of 0 make the shortest message that is accepted. The variants
    // copied from it each break one rule, so a failing case points at that rule.
    const Bytes header = FromHex("0001 0000 2112a442 000000000000000000000000");
    Bytes secondBit = header;
    // Both top bits of the first byte must be zero. 0x40 sets the second of them, and the RTP case
    // below sets the first with 0x80.
    secondBit[0] = 0x40;
    // A DTLS record's first byte (22) passes the bit test; its version bytes
    // are no cookie.
    Bytes dtls = FromHex("16 fefd 0000 0000 0000 0000 0007 0100000000000000");
    Bytes rtp = header;
    rtp[0] = 0x80;
    Bytes cookie = header;
    cookie[7] = 0x43;
    Bytes longer = header;
    // The length must match the datagram exactly. Here 21 bytes arrive with a length of 0; the
    // counted case has a length of 4 and nothing after the header.
    longer.push_back(0);
    Bytes counted = header;
    counted[3] = 4;
    const Case cases[] = {
        {"bare_header", header, true},
        {"sample_request", kSampleRequest, true},
        {"short", Bytes(header.begin(), header.begin() + 19), false},
        {"second_bit_set", secondBit, false},
        {"dtls_record", dtls, false},
        {"rtp_first_byte", rtp, false},
        {"wrong_cookie", cookie, false},
        {"datagram_longer_than_length", longer, false},
        {"length_past_datagram", counted, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stun_is_message(c.bytes.data(), static_cast<int>(c.bytes.size())), c.stun);
        EXPECT_EQ(CMainSTUN::IsMessage(c.bytes.data(), static_cast<int>(c.bytes.size())), c.stun);
    }
}

TEST(StunMessage, AttributesRunningPastTheEndStopTheWalk)
{
    struct Case {
        const char* name;
        const char* attributes;   // after the header
        bool truncated;
        bool username;
    };
    // A bad attribute does not make stun_parse fail: it returns true, sets truncated and keeps
    // what it read earlier. In the second case "a:b" comes from the first eight bytes, then type
    // 0025 claims eight value bytes where none are left. Padding missing after the last value does
    // not count as truncation.
    const Case cases[] = {
        {"value_past_end", "0006 0010 61626364", true, false},
        {"username_then_value_past_end", "0006 0003 613a62 00 0025 0008", true, true},
        {"lone_bytes_after_last_attribute", "0025 0000 00 00", true, false},
        {"last_value_without_padding", "0006 0003 613a62", false, true},
        {"unknown_attribute_skipped", "7777 0002 abcd 0000 0006 0003 613a62 00", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes message = FromHex("0001 0000 2112a442 010203040506070809101112");
        const Bytes attributes = FromHex(c.attributes);
        message.insert(message.end(), attributes.begin(), attributes.end());
        // The header length is kept equal to the attribute bytes, high byte first, so only the
        // attribute list itself can be at fault.
        message[2] = static_cast<unsigned char>(attributes.size() >> 8);
        message[3] = static_cast<unsigned char>(attributes.size());
        CStunParsed p;
        ASSERT_TRUE(stun_parse(message.data(), static_cast<int>(message.size()), p));
        EXPECT_EQ(p.truncated, c.truncated);
        EXPECT_EQ(p.hasUsername, c.username);
        if (c.username) {
            EXPECT_STREQ(p.usernameBefore, "a");
            EXPECT_STREQ(p.usernameAfter, "b");
        }
    }
}

// The engine's own messages, taken apart byte by byte.
class StunBytes : public ::testing::Test {
protected:
    // All three send callbacks record into one list, so the tests do not depend on which of them
    // the engine picks for a candidate given as text.
    struct Sink : QuorWebRTC::CQuorLibExSTUN {
        Sink() : CQuorLibExSTUN("0a1b2c3d", "00112233445566778899aabbccddeeff") {}
        void SendRequest(const unsigned char* m, int n, std::uint32_t, int) override { sent.emplace_back(m, m + n); }
        void SendRequestTo(const unsigned char* m, int n, const char*, int) override { sent.emplace_back(m, m + n); }
        void SendResponse(const unsigned char* m, int n, std::uint32_t, int) override { sent.emplace_back(m, m + n); }
        void OnNegotiated(std::uint32_t, int) override {}
        void OnNegotiationFailed(const char*) override {}
        std::vector<Bytes> sent;
    };

    // Starts one check towards the given ufrag and returns the last datagram captured. Reset ends
    // that exchange, so a second call on the same engine begins a new one. If nothing was sent the
    // result is empty, which spares the call to back() on an empty list.
    Bytes Request(const char* remoteUfrag)
    {
        sink.GetSTUN().SetRemote(remoteUfrag, "remote-password-text", {"127.0.0.1"}, {"9"});
        EXPECT_TRUE(sink.GetSTUN().SendBindingRequest("0a1b2c3d", remoteUfrag));
        sink.GetSTUN().Reset();
        return sink.sent.empty() ? Bytes() : sink.sent.back();
    }

    Sink sink;
};

TEST_F(StunBytes, RequestWithAFourCharacterRemoteUfrag)
{
    const Bytes m = Request("wxyz");
    // 20 header bytes, 20 for USERNAME with its padding, 4 for the empty 0025 attribute, 24 for
    // integrity and 8 for the fingerprint. The header length leaves out the header itself: 76 - 20
    // = 56, or 0038.
    ASSERT_EQ(m.size(), 76u);
    EXPECT_EQ(m[2] << 8 | m[3], 56);
    EXPECT_EQ(Bytes(m.begin(), m.begin() + 8), FromHex("0001 0038 2112a442"));
    // USERNAME: 13 bytes, three zero bytes of padding.
    EXPECT_EQ(Bytes(m.begin() + 20, m.begin() + 40), FromHex("0006 000d 7778797a 3a306131 62326333 64 000000"));
    EXPECT_EQ(Bytes(m.begin() + 40, m.begin() + 44), FromHex("0025 0000"));
    EXPECT_EQ(Bytes(m.begin() + 44, m.begin() + 48), FromHex("0008 0014"));
    EXPECT_EQ(Bytes(m.begin() + 68, m.begin() + 72), FromHex("8028 0004"));
    CStunParsed p;
    ASSERT_TRUE(stun_parse(m.data(), static_cast<int>(m.size()), p));
    EXPECT_TRUE(p.useCandidate);
    // A request is keyed with the password of the side that receives it, so the remote one must
    // verify here, not the one given to the Sink.
    EXPECT_TRUE(stun_check_integrity(m.data(), static_cast<int>(m.size()), p, "remote-password-text", 20));
    EXPECT_TRUE(stun_check_fingerprint(m.data(), static_cast<int>(m.size()), p));
}

TEST_F(StunBytes, UsernameOfAMultipleOfFourIsFollowedDirectly)
{
    const Bytes m = Request("xyz");   // "xyz:0a1b2c3d", 12 bytes
    // Four bytes fewer than with "wxyz": the name is one byte shorter and its three bytes of
    // padding fall away, which puts the next attribute at 20 + 4 + 12 = 36.
    ASSERT_EQ(m.size(), 72u);
    EXPECT_EQ(Bytes(m.begin() + 20, m.begin() + 24), FromHex("0006 000c"));
    EXPECT_EQ(Bytes(m.begin() + 36, m.begin() + 40), FromHex("0025 0000"));
}

TEST_F(StunBytes, TransactionIdsAreFresh)
{
    const Bytes a = Request("wxyz");
    const Bytes b = Request("wxyz");
    // Bytes 8 to 19 hold the transaction ID. Both requests come from one engine with the same
    // ufrags, so a repeated ID could not be blamed on different input.
    EXPECT_NE(Bytes(a.begin() + 8, a.begin() + 20), Bytes(b.begin() + 8, b.begin() + 20));
}

}  // namespace
