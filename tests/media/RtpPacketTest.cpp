// RTP headers as the media engine writes and parses them, the sending state of
// a stream, and the receive and send records. Packets in these tables are
// assembled byte by byte here, not with the code under test.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "codecs/CMediaCodecPool.h"
#include "codecs/CMediaCodecPoolLib.h"
#include "media/CAudioPacketTxRTP.h"
#include "media/CAudioRecvPacketRTP.h"
#include "media/CAudioSendFrameRTP.h"
#include "media/RtpPacket.h"
#include "tests/media/RtpTestSupport.h"

namespace {

// One datagram and what rtp_parse must make of it. Where ok is false the remaining fields are not
// looked at, and the defaults for marker and payload type suit a plain type 0 packet.
struct ParseCase {
    const char* name;
    Datagram datagram;
    bool ok;
    // Counted from the start of the datagram, so it covers the fixed header, the CSRC list and the
    // extension.
    int offset;
    // The payload without its padding; the padding bytes still belong to the datagram.
    int length;
    bool marker = false;
    int payloadType = 0;
};

const std::vector<ParseCase>& ParseCases()
{
    // The first byte selects the optional parts: 0x92 is version 2 with an extension and two
    // CSRCs, so the payload starts at 12 + 2 * 4 + 4 + 4 = 28. In 0xB1 padding is set as well: 12
    // + 4 + 4 + 4 = 24, and the last 3 bytes are taken off the end. The refused rows cut or
    // overstate one such part at a time, so that each length check is met separately.
    static const std::vector<ParseCase> cases = {
        {"plain_g711", Datagram().Payload(160), true, 12, 160},
        {"one_byte_payload", Datagram().Payload(1), true, 12, 1},
        {"marker_and_pt_96", Datagram(0x80, 0xE0).Payload(20), true, 12, 20, true, 96},
        {"marker_and_pt_127", Datagram(0x80, 0xFF).Payload(20), true, 12, 20, true, 127},
        {"pt_8_no_marker", Datagram(0x80, 0x08).Payload(20), true, 12, 20, false, 8},
        {"header_only", Datagram(), false, 0, 0},
        {"eleven_bytes", Datagram().Truncate(11), false, 0, 0},
        {"empty", Datagram().Truncate(0), false, 0, 0},
        {"version_0", Datagram(0x00).Payload(20), false, 0, 0},
        {"version_1", Datagram(0x40).Payload(20), false, 0, 0},
        {"version_3", Datagram(0xC0).Payload(20), false, 0, 0},
        {"csrc_2_extension_1", Datagram(0x92).Csrc(2).Extension(1, 1).Payload(20), true, 28, 20},
        {"csrc_15", Datagram(0x8F).Csrc(15).Payload(4), true, 72, 4},
        {"csrc_list_past_end", Datagram(0x8F).Csrc(3).Payload(4), false, 0, 0},
        {"csrc_list_no_payload", Datagram(0x82).Csrc(2), false, 0, 0},
        {"csrc_cut_inside_list", Datagram(0x83).Csrc(3).Truncate(17), false, 0, 0},
        {"extension_empty", Datagram(0x90).Extension(0, 0).Payload(8), true, 16, 8},
        {"extension_header_cut", Datagram(0x90).Payload(3), false, 0, 0},
        {"extension_after_csrc_cut", Datagram(0x91).Csrc(1).Payload(3), false, 0, 0},
        {"extension_longest_declared", Datagram(0x90).Extension(0xFFFF, 1).Payload(10), false, 0, 0},
        {"extension_declared_past_end", Datagram(0x90).Extension(3, 2).Payload(3), false, 0, 0},
        {"extension_no_payload", Datagram(0x90).Extension(2, 2), false, 0, 0},
        {"padding_4", Datagram(0xA0).Payload(10).Padding(4, 4), true, 12, 10},
        {"padding_1", Datagram(0xA0).Payload(10).Padding(1, 1), true, 12, 10},
        {"padding_all_after_header", Datagram(0xA0).Payload(4).Padding(4, 8), false, 0, 0},
        {"padding_past_header", Datagram(0xA0).Payload(4).Padding(4, 200), false, 0, 0},
        {"padding_only_its_count", Datagram(0xA0).Padding(1, 1), false, 0, 0},
        // A count of 0 is malformed (it counts itself) but leaves the payload whole.
        {"padding_count_zero", Datagram(0xA0).Payload(9).Padding(1, 0), true, 12, 10},
        {"padding_bit_clear_ignores_last_byte", Datagram(0x80).Payload(9).Padding(1, 200), true, 12, 10},
        {"everything", Datagram(0xB1, 0x83).Csrc(1).Extension(1, 1).Payload(20).Padding(3, 3), true, 24, 20, true, 3},
        {"padding_eats_into_extension", Datagram(0xB0).Extension(1, 1).Payload(2).Padding(2, 5), false, 0, 0},
    };
    return cases;
}

// The datagram placed so that its last byte is the last readable byte before
// an inaccessible page: a read past the end faults.
class GuardedCopy {
public:
    // A failed system call leaves m_data null, and the tests assert on that before they use the
    // pointer.
    explicit GuardedCopy(const std::vector<uint8_t>& bytes)
    {
        m_page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        m_size = 2 * m_page;
        // Grows the mapping until the part in front of the guard page holds the bytes. With
        // 4096-byte pages, 5000 bytes need 12288: two readable pages and the guard.
        while (m_size - m_page < bytes.size())
            m_size += m_page;
        void* p = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return;
        m_base = static_cast<uint8_t*>(p);
        uint8_t* guard = m_base + m_size - m_page;
        // If this fails, m_base is already set, so the destructor still unmaps the region.
        if (mprotect(guard, m_page, PROT_NONE) != 0)
            return;
        // Aligned to the end, not to the start, so that one byte too far already touches the
        // guard. For an empty datagram this is the guard itself: a valid, non-null pointer that
        // faults on any read.
        m_data = guard - bytes.size();
        // An empty vector may hand out a null pointer, which memcpy must not be given even for 0
        // bytes.
        if (!bytes.empty())
            std::memcpy(m_data, bytes.data(), bytes.size());
    }
    ~GuardedCopy()
    {
        // The whole mapping goes, guard page included, so m_size must keep the value used for
        // mmap.
        if (m_base)
            munmap(m_base, m_size);
    }
    const uint8_t* Data() const { return m_data; }

private:
    size_t m_page = 0;
    size_t m_size = 0;
    uint8_t* m_base = nullptr;
    uint8_t* m_data = nullptr;
};

TEST(RtpParse, Table)
{
    for (const auto& c : ParseCases()) {
        SCOPED_TRACE(c.name);
        const auto& bytes = c.datagram.bytes;
        GuardedCopy guarded(bytes);
        ASSERT_NE(guarded.Data(), nullptr);

        rtp_header h;
        // Both headers get the same odd pattern in all their bytes, padding between fields
        // included, so the comparison below shows any write by a refused parse.
        std::memset(&h, 0xA5, sizeof h);
        rtp_header untouched;
        std::memset(&untouched, 0xA5, sizeof untouched);
        const int rc = rtp_parse(guarded.Data(), static_cast<int>(bytes.size()), &h);
        if (!c.ok) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(std::memcmp(&h, &untouched, sizeof h), 0) << "a refused datagram wrote its result";
            continue;
        }
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(h.payloadOffset, c.offset);
        EXPECT_EQ(h.payloadLength, c.length);
        EXPECT_EQ(h.marker, c.marker);
        EXPECT_EQ(h.payloadType, c.payloadType);
        // Sequence, timestamp and SSRC are the same in every row because Datagram writes them
        // itself. They differ in each byte, so a swapped byte order would show.
        EXPECT_EQ(h.sequence, 0x1234);
        EXPECT_EQ(h.timestamp, 0xDEADBEEFu);
        EXPECT_EQ(h.ssrc, 0x01020304u);
        EXPECT_EQ(guarded.Data()[h.payloadOffset], 0x40);   // the first payload byte
    }
}

// Every prefix of valid datagrams is parsed within its own length.
TEST(RtpParse, EveryTruncationStaysInside)
{
    for (const auto& c : ParseCases()) {
        SCOPED_TRACE(c.name);
        const auto& bytes = c.datagram.bytes;
        // Runs from the empty prefix up to and including the whole datagram.
        for (size_t n = 0; n <= bytes.size(); ++n) {
            const std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<long>(n));
            // Each prefix gets its own mapping, so the guard page sits right behind its last byte
            // and an overread faults even where the full datagram had more bytes.
            GuardedCopy guarded(prefix);
            ASSERT_NE(guarded.Data(), nullptr);
            rtp_header h{};
            // Many prefixes are valid packets in their own right: plain_g711 cut to 13 bytes has a
            // payload of one. So the result is not fixed here, only that header and payload lie
            // within n.
            if (rtp_parse(guarded.Data(), static_cast<int>(n), &h) == 0) {
                EXPECT_GE(h.payloadOffset, kRtpHeaderBytes);
                EXPECT_GT(h.payloadLength, 0);
                EXPECT_LE(h.payloadOffset + h.payloadLength, static_cast<int>(n));
            }
        }
    }
}

TEST(RtpParse, RefusesNullAndNegative)
{
    const auto bytes = Datagram().Payload(20).bytes;
    rtp_header h{};
    // The length 32 is plausible on purpose, so the null pointer itself has to be the reason for
    // the refusal.
    EXPECT_EQ(rtp_parse(nullptr, 32, &h), -1);
    EXPECT_EQ(rtp_parse(bytes.data(), -1, &h), -1);
    EXPECT_EQ(rtp_parse(bytes.data(), static_cast<int>(bytes.size()), nullptr), -1);
}

struct WriteCase {
    const char* name;
    bool marker;
    // Wider than the seven bits of the field, so that a row can pass a value that would spill into
    // the marker bit.
    int payloadType;
    uint16_t sequence;
    uint32_t timestamp;
    uint32_t ssrc;
    // The 12 bytes as sent, with multi-byte fields in network order.
    uint8_t expected[12];
};
// The second byte joins marker and type: 101 is 0x65, and with the marker it becomes 0xE5. Type
// 0x83 is cut to 3 and must not set the marker by its top bit.
constexpr WriteCase kWriteCases[] = {
    {"first_pcmu", true, 0, 1, 160, 0x12345678,
     {0x80, 0x80, 0x00, 0x01, 0x00, 0x00, 0x00, 0xA0, 0x12, 0x34, 0x56, 0x78}},
    {"pcma_no_marker", false, 8, 0xFFFF, 0xFFFFFFFF, 0x7FFFFFFF,
     {0x80, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF}},
    {"event_101", true, 101, 0x0100, 0x00010000, 0,
     {0x80, 0xE5, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    // The payload type keeps to its seven bits and never touches the marker.
    {"type_wider_than_7_bits", false, 0x83, 2, 3, 4,
     {0x80, 0x03, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04}},
};

TEST(RtpWrite, HeaderBytes)
{
    for (const auto& c : kWriteCases) {
        SCOPED_TRACE(c.name);
        // Two bytes more than the header, filled with a pattern, so that a write past byte 11 is
        // seen.
        uint8_t out[14];
        std::memset(out, 0x77, sizeof out);
        rtp_write_header(out, c.marker, c.payloadType, c.sequence, c.timestamp, c.ssrc);
        EXPECT_EQ(std::memcmp(out, c.expected, 12), 0);
        EXPECT_EQ(out[12], 0x77);   // nothing past the header

        out[12] = 0x11;   // one payload byte, so the packet parses
        rtp_header h{};
        // Length 13 and not 12, because the parser refuses a header without payload.
        ASSERT_EQ(rtp_parse(out, 13, &h), 0);
        EXPECT_EQ(h.marker, c.marker);
        EXPECT_EQ(h.payloadType, c.payloadType & 0x7F);
        EXPECT_EQ(h.sequence, c.sequence);
        EXPECT_EQ(h.timestamp, c.timestamp);
        EXPECT_EQ(h.ssrc, c.ssrc);
    }
}

// The payload bytes of a codec and the samples they stand for, which is what the RTP timestamp
// counts.
struct StepCase { const char* name; int index; int bytes; uint32_t step; };
// G.711 has one sample a byte, so any length counts, even 161. The others count by frame: 33 GSM
// bytes are 160 samples, 50 iLBC bytes 240 and 10 G.729 bytes 80. An index outside the table, such
// as -1 or 5, and a negative length give 0, so the timestamp would stand still.
constexpr StepCase kSteps[] = {
    {"pcma_20ms", kCodecPCMA, 160, 160}, {"pcmu_20ms", kCodecPCMU, 160, 160},
    {"pcmu_10ms", kCodecPCMU, 80, 80}, {"pcmu_30ms", kCodecPCMU, 240, 240},
    {"pcma_10ms", kCodecPCMA, 80, 80}, {"pcma_30ms", kCodecPCMA, 240, 240},
    {"gsm_one_frame", kCodecGSM, 33, 160},
    {"gsm_two_frames", kCodecGSM, 66, 320}, {"ilbc_30ms", kCodecILBC, 50, 240},
    {"g729_two_frames", kCodecG729, 20, 160}, {"g729_one_frame", kCodecG729, 10, 80},
    // Samples, not whole milliseconds: 100 samples are 12.5 ms.
    {"pcmu_not_whole_ms", kCodecPCMU, 100, 100}, {"pcmu_odd_bytes", kCodecPCMU, 161, 161}, {"empty", kCodecPCMU, 0, 0},
    {"no_codec", -1, 160, 0}, {"past_end", 5, 160, 0}, {"negative", kCodecPCMA, -160, 0},
};

TEST(RtpTimestamp, StepPerCodec)
{
    for (const auto& c : kSteps) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rtp_timestamp_step(c.index, c.bytes), c.step);
    }
}

// --- sending state

rtp_header Parse(const uint8_t* packet, int length)
{
    // Zeroed first, since a refused parse does not write its result. EXPECT is used because the
    // fatal ASSERT form cannot stand in a function that returns a value.
    rtp_header h{};
    EXPECT_EQ(rtp_parse(packet, length, &h), 0);
    return h;
}

TEST(AudioPacketTx, StartsAtSequenceOneTimestamp160WithMarker)
{
    CAudioPacketTxRTP tx;
    EXPECT_EQ(tx.GetSequence(), 1);
    EXPECT_EQ(tx.GetTimestamp(), 160u);
    EXPECT_EQ(tx.GetEventBase(), 160u);
    EXPECT_TRUE(tx.IsMarkerPending());
    // The top bit of a stream's SSRC stays clear.
    EXPECT_LT(tx.GetSsrc(), 0x80000000u);

    // One byte longer than a header: the zero at the end serves as payload so that Parse accepts
    // the packet.
    uint8_t packet[13] = {};
    // The header takes the current numbers, and only then do they move on. The first packet
    // therefore carries sequence 1 and timestamp 160, the second 2 and 320.
    tx.WriteAudioHeaderPending(0, kCodecPCMU, 160, packet);
    auto h = Parse(packet, 13);
    EXPECT_TRUE(h.marker);
    EXPECT_EQ(h.sequence, 1);
    EXPECT_EQ(h.timestamp, 160u);
    EXPECT_EQ(h.ssrc, tx.GetSsrc());
    // The event base is the timestamp of the audio packet just written, one step behind
    // GetTimestamp. Here it keeps its starting value of 160.
    EXPECT_EQ(tx.GetEventBase(), 160u);
    EXPECT_FALSE(tx.IsMarkerPending());

    tx.WriteAudioHeaderPending(0, kCodecPCMU, 160, packet);
    h = Parse(packet, 13);
    EXPECT_FALSE(h.marker);
    EXPECT_EQ(h.sequence, 2);
    EXPECT_EQ(h.timestamp, 320u);
    EXPECT_EQ(tx.GetEventBase(), 320u);
    EXPECT_EQ(tx.GetTimestamp(), 480u);
}

TEST(AudioPacketTx, StreamsHaveTheirOwnSsrc)
{
    CAudioPacketTxRTP a, b;
    EXPECT_NE(a.GetSsrc(), b.GetSsrc());
    EXPECT_LT(b.GetSsrc(), 0x80000000u);
}

TEST(AudioPacketTx, ExplicitMarkerLeavesThePendingOne)
{
    CAudioPacketTxRTP tx;
    uint8_t packet[13] = {};
    // The explicit form writes the marker it is given and leaves the pending flag alone, so the
    // mark for the start of the stream is still there for the next pending packet.
    tx.WriteAudioHeader(false, 8, kCodecPCMA, 160, packet);
    EXPECT_FALSE(Parse(packet, 13).marker);
    EXPECT_TRUE(tx.IsMarkerPending());
    tx.WriteAudioHeaderPending(8, kCodecPCMA, 160, packet);
    EXPECT_TRUE(Parse(packet, 13).marker);
    tx.WriteAudioHeader(true, 8, kCodecPCMA, 160, packet);
    EXPECT_TRUE(Parse(packet, 13).marker);
    // The pending mark was used up two packets earlier, and the explicit one in between has not
    // set it again.
    tx.WriteAudioHeaderPending(8, kCodecPCMA, 160, packet);
    EXPECT_FALSE(Parse(packet, 13).marker);
}

TEST(AudioPacketTx, TimestampStepsPerCodec)
{
    // Payload type and codec index are separate numbers: the type goes into the header, the index
    // decides the timestamp step. For iLBC the next timestamp is 160 + 240 = 400.
    struct { const char* name; int index; int payloadType; int bytes; uint32_t step; } rows[] = {
        {"gsm", kCodecGSM, 3, 33, 160},     {"ilbc", kCodecILBC, 98, 50, 240},
        {"g729", kCodecG729, 18, 20, 160},  {"pcma", kCodecPCMA, 8, 160, 160},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        CAudioPacketTxRTP tx;
        uint8_t packet[13] = {};
        tx.WriteAudioHeaderPending(r.payloadType, r.index, r.bytes, packet);
        EXPECT_EQ(Parse(packet, 13).payloadType, r.payloadType);
        EXPECT_EQ(tx.GetTimestamp(), 160 + r.step);
        tx.WriteAudioHeaderPending(r.payloadType, r.index, r.bytes, packet);
        EXPECT_EQ(Parse(packet, 13).timestamp, 160 + r.step);
    }
}

TEST(AudioPacketTx, SequenceWrapsAfter65535)
{
    CAudioPacketTxRTP tx;
    uint8_t packet[13] = {};
    // Writes 65534 packets, with the numbers 1 to 65534, so that the next one carries 65535.
    for (int i = 1; i < 65535; ++i)
        tx.WriteAudioHeader(false, 0, kCodecPCMU, 160, packet);
    EXPECT_EQ(tx.GetSequence(), 65535);
    tx.WriteAudioHeader(false, 0, kCodecPCMU, 160, packet);
    EXPECT_EQ(Parse(packet, 13).sequence, 65535);
    // The count goes on through 0 and does not jump back to the starting value 1.
    tx.WriteAudioHeader(false, 0, kCodecPCMU, 160, packet);
    EXPECT_EQ(Parse(packet, 13).sequence, 0);
    tx.WriteAudioHeader(false, 0, kCodecPCMU, 160, packet);
    EXPECT_EQ(Parse(packet, 13).sequence, 1);
    // 65,537 packets of 160 samples: the timestamp moved on with every one.
    EXPECT_EQ(tx.GetTimestamp(), 160u + 65537u * 160u);
}

// The eight packets of one RFC 2833 digit: all at the timestamp of the last
// audio packet, sequence numbers moving where the advance and end flags say;
// the next audio packet comes 2880 after that timestamp.
TEST(AudioPacketTx, EventPacketsOfOneDigit)
{
    // Two audio packets come first so that the event base differs from its starting value and the
    // pending marker is already used.
    CAudioPacketTxRTP tx;
    uint8_t audio[13] = {};
    tx.WriteAudioHeaderPending(0, kCodecPCMU, 160, audio);
    tx.WriteAudioHeaderPending(0, kCodecPCMU, 160, audio);
    const uint32_t T = Parse(audio, 13).timestamp;   // 320
    ASSERT_EQ(tx.GetEventBase(), T);
    const uint16_t s = tx.GetSequence();              // 3

    // The sequence column is the offset from s. A packet carries the current number, and the
    // advance or end flag moves it on afterwards: row 3 still has offset 0, row 4 has 1. The three
    // closing packets share offset 3 and set the end bit, 0x8A for 0x0A, with a duration of 0x0640
    // = 1600.
    struct { uint8_t payload[4]; bool marker, advance, end; uint16_t sequence; } rows[] = {
        {{5, 0x0A, 0x00, 0x00}, true, false, false, 0},  {{5, 0x0A, 0x00, 0x00}, true, false, false, 0},
        {{5, 0x0A, 0x00, 0x00}, true, true, false, 0},   {{5, 0x0A, 0x00, 0x00}, false, true, false, 1},
        {{5, 0x0A, 0x00, 0x00}, false, true, false, 2},  {{5, 0x8A, 0x06, 0x40}, false, false, false, 3},
        {{5, 0x8A, 0x06, 0x40}, false, false, false, 3}, {{5, 0x8A, 0x06, 0x40}, false, false, true, 3},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i + 1);
        const auto& r = rows[i];
        uint8_t packet[CAudioPacketTxRTP::kEventPacketBytes + 1];
        std::memset(packet, 0x77, sizeof packet);
        // The 12 header bytes and the 4 payload bytes make 16; the spare byte behind them must
        // stay untouched.
        ASSERT_EQ(tx.WriteEventPacket(r.marker, r.end, r.advance, r.payload, 101, packet), 16);
        EXPECT_EQ(packet[16], 0x77);
        const auto h = Parse(packet, 16);
        EXPECT_EQ(h.marker, r.marker);
        EXPECT_EQ(h.payloadType, 101);
        EXPECT_EQ(h.sequence, static_cast<uint16_t>(s + r.sequence));
        // The timestamp names the start of the digit, so it stays at T through the repeats while
        // the duration in the payload grows.
        EXPECT_EQ(h.timestamp, T);
        EXPECT_EQ(h.ssrc, tx.GetSsrc());
        EXPECT_EQ(h.payloadLength, 4);
        EXPECT_EQ(std::memcmp(packet + 12, r.payload, 4), 0);
    }
    // With T = 320 the next audio goes out at 3200, and the event base now stands at 1280, so a
    // digit that follows at once has its own timestamp.
    EXPECT_EQ(tx.GetTimestamp(), T + 2880);
    EXPECT_EQ(tx.GetEventBase(), T + 960);

    tx.WriteAudioHeaderPending(0, kCodecPCMU, 160, audio);
    const auto next = Parse(audio, 13);
    EXPECT_EQ(next.timestamp, T + 2880);
    // The three advances and the end flag add up to four, so after s = 3 the audio continues at 7,
    // without a gap.
    EXPECT_EQ(next.sequence, static_cast<uint16_t>(s + 4));
    // The markers written on event packets do not make the audio marker pending again.
    EXPECT_FALSE(next.marker);
}

// --- receive record

std::vector<uint8_t> AudioPacket(int payloadType, int payloadBytes, uint8_t fill, bool marker = false,
                                 uint32_t ssrc = 0x0A0B0C0D)
{
    // Every byte starts as the fill value and the header is then laid over the first 12, which
    // leaves the payload uniform.
    std::vector<uint8_t> p(12 + static_cast<size_t>(payloadBytes), fill);
    // Fixed numbers for the receive tests: 0x03E8 is sequence 1000 and 0x000186A0 is timestamp
    // 100000. The payload type must stay below 128, or it would set the marker bit.
    const uint8_t head[12] = {0x80, static_cast<uint8_t>((marker ? 0x80 : 0) | payloadType), 0x03, 0xE8,
                              0x00, 0x01, 0x86, 0xA0,
                              static_cast<uint8_t>(ssrc >> 24), static_cast<uint8_t>(ssrc >> 16),
                              static_cast<uint8_t>(ssrc >> 8), static_cast<uint8_t>(ssrc)};
    std::memcpy(p.data(), head, 12);
    return p;
}

TEST(AudioRecvPacket, PayloadTypesWithAndWithoutCodec)
{
    struct { const char* name; int payloadType; bool ok; int index; } rows[] = {
        {"pcmu", 0, true, kCodecPCMU}, {"gsm", 3, true, kCodecGSM},   {"pcma", 8, true, kCodecPCMA},
        {"g729", 18, true, kCodecG729}, {"ilbc", 98, true, kCodecILBC}, {"event", 101, false, -1},
        {"dynamic_96", 96, false, -1}, {"comfort_noise", 13, false, -1},
    };
    CMediaCodecPoolLib codecs;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        CAudioRecvPacketRTP rec;
        const auto p = AudioPacket(r.payloadType, 20, 0xD5);
        // A well-formed RTP packet is not enough: without a codec for its payload type Fill
        // refuses it, and the index stays at -1. So telephone events and comfort noise do not end
        // up in an audio record.
        EXPECT_EQ(rec.Fill(&codecs, p.data(), static_cast<int>(p.size())), r.ok);
        EXPECT_EQ(rec.IsFilled(), r.ok);
        EXPECT_EQ(rec.GetCodecIndex(), r.index);
    }
}

TEST(AudioRecvPacket, FieldsAndOwnedCopy)
{
    CMediaCodecPoolLib codecs;
    auto p = AudioPacket(8, 160, 0xD5, true);
    CAudioRecvPacketRTP rec;
    ASSERT_TRUE(rec.Fill(&codecs, p.data(), static_cast<int>(p.size())));
    std::fill(p.begin(), p.end(), 0);   // the record keeps its own bytes

    EXPECT_EQ(rec.GetPacketLength(), 172);
    EXPECT_TRUE(rec.GetMarker());
    EXPECT_EQ(rec.GetPayloadType(), 8);
    EXPECT_EQ(rec.GetSequence(), 1000);
    EXPECT_EQ(rec.GetTimestamp(), 100000u);
    EXPECT_EQ(rec.GetSsrc(), 0x0A0B0C0Du);
    EXPECT_EQ(rec.GetPayloadLength(), 160);
    // The payload is a pointer into the record's own packet copy, not a second copy, so it follows
    // what the record holds.
    EXPECT_EQ(rec.GetPayload(), rec.GetPacket() + 12);
    EXPECT_EQ(rec.GetPayload()[159], 0xD5);

    int bytes = 0;
    const int16_t* pcm = rec.GetDecodedPcm(&bytes);
    // 160 A-law bytes decode to 160 samples of two bytes. The length is reported in bytes, not
    // samples.
    ASSERT_EQ(bytes, 320);
    ASSERT_NE(pcm, nullptr);
    EXPECT_EQ(pcm[0], 8);   // A-law 0xD5
    EXPECT_EQ(pcm[159], 8);
}

TEST(AudioRecvPacket, SilentYieldsZerosOfTheDecodedLength)
{
    CMediaCodecPoolLib codecs;
    const auto p = AudioPacket(0, 160, 0x80);   // mu-law 0x80 is 32124
    CAudioRecvPacketRTP rec;
    ASSERT_TRUE(rec.Fill(&codecs, p.data(), static_cast<int>(p.size())));
    // Set after Fill on purpose: silence acts when the PCM is asked for and does not touch the
    // stored packet, so the audio is back as soon as the flag is cleared.
    rec.SetSilent(true);
    int bytes = 0;
    const int16_t* pcm = rec.GetDecodedPcm(&bytes);
    ASSERT_EQ(bytes, 320);
    for (int i = 0; i < 160; ++i)
        ASSERT_EQ(pcm[i], 0);
    rec.SetSilent(false);
    pcm = rec.GetDecodedPcm(&bytes);
    ASSERT_EQ(bytes, 320);
    EXPECT_EQ(pcm[0], 32124);
}

TEST(AudioRecvPacket, NoPcmForPartialFramesOrWithoutCodecs)
{
    CMediaCodecPoolLib codecs;
    CAudioRecvPacketRTP rec;
    // One whole GSM frame of 33 bytes and one byte over. The record accepts the packet, because
    // its type has a codec, but gives no PCM, not even for the whole frame.
    const auto gsm34 = AudioPacket(3, 34, 0xD0);
    ASSERT_TRUE(rec.Fill(&codecs, gsm34.data(), static_cast<int>(gsm34.size())));
    // Starts at -1 so the test sees that a null result also sets the length to 0.
    int bytes = -1;
    EXPECT_EQ(rec.GetDecodedPcm(&bytes), nullptr);
    EXPECT_EQ(bytes, 0);

    const auto pcmu = AudioPacket(0, 160, 0xFF);
    // Without a codec pool the packet is still stored and its header fields can be read; just the
    // decoding is missing.
    ASSERT_TRUE(rec.Fill(nullptr, pcmu.data(), static_cast<int>(pcmu.size())));
    EXPECT_EQ(rec.GetDecodedPcm(&bytes), nullptr);
    EXPECT_EQ(bytes, 0);
}

TEST(AudioRecvPacket, FailedFillEmptiesTheRecord)
{
    CMediaCodecPoolLib codecs;
    CAudioRecvPacketRTP rec;
    const auto good = AudioPacket(0, 160, 0xFF);
    // The record must hold something first, so the test can tell an emptied record from one that
    // was never filled.
    ASSERT_TRUE(rec.Fill(&codecs, good.data(), static_cast<int>(good.size())));
    auto bad = good;
    bad[0] = 0x40;   // version 1
    EXPECT_FALSE(rec.Fill(&codecs, bad.data(), static_cast<int>(bad.size())));
    EXPECT_FALSE(rec.IsFilled());
    // A failed Fill may not leave the earlier packet behind, or the old audio would be played once
    // more as new.
    EXPECT_EQ(rec.GetPacketLength(), 0);
    int bytes = -1;
    EXPECT_EQ(rec.GetDecodedPcm(&bytes), nullptr);
    EXPECT_EQ(bytes, 0);
}

// --- send record

std::vector<int16_t> Ramp(int samples)
{
    std::vector<int16_t> pcm(static_cast<size_t>(samples));
    // Gives values from -10000 to 9999 that jump back at the top: sample 50 is 9850, sample 51 is
    // 51 * 397 - 20000 - 10000 = -9753. Uneven samples make a shifted or swapped buffer visible.
    for (int i = 0; i < samples; ++i)
        pcm[static_cast<size_t>(i)] = static_cast<int16_t>((i * 397) % 20000 - 10000);
    return pcm;
}

TEST(AudioSendFrame, PcmFramesTakeTheStreamNumbersAndPendingMarker)
{
    // The expected bytes come from a second pool, so encoding them does not move the state of the
    // coders under test.
    CMediaCodecPoolLib codecs, reference;
    CAudioPacketTxRTP tx;
    const auto pcm = Ramp(160);
    std::vector<uint8_t> expected(160);
    ASSERT_TRUE(reference.Encode(kCodecPCMU, pcm.data(), 320, expected.data()));

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // The frame is new on each pass, while tx is shared: sequence, timestamp and pending
        // marker belong to the stream and not to the frame.
        CAudioSendFrameRTP frame;
        ASSERT_TRUE(frame.FromPcm(&codecs, pcm.data(), 320));
        EXPECT_FALSE(frame.IsWholePacket());
        uint8_t out[200];
        // 320 PCM bytes are 160 samples, so mu-law gives 160 bytes, and 12 for the header makes
        // 172.
        ASSERT_EQ(frame.Build(tx, kCodecPCMU, 0, out, sizeof out), 172);
        const auto h = Parse(out, 172);
        EXPECT_EQ(h.marker, i == 0);
        EXPECT_EQ(h.payloadType, 0);
        EXPECT_EQ(h.sequence, 1 + i);
        EXPECT_EQ(h.timestamp, 160u + 160u * static_cast<unsigned>(i));
        EXPECT_EQ(h.ssrc, tx.GetSsrc());
        EXPECT_EQ(std::memcmp(out + 12, expected.data(), 160), 0);
    }
}

TEST(AudioSendFrame, ExplicitMarker)
{
    CMediaCodecPoolLib codecs;
    CAudioPacketTxRTP tx;
    const std::vector<int16_t> zeros(160, 0);
    uint8_t out[200];

    CAudioSendFrameRTP unmarked;
    ASSERT_TRUE(unmarked.FromPcmWithMarker(&codecs, zeros.data(), 320, false));
    ASSERT_EQ(unmarked.Build(tx, kCodecPCMA, 8, out, sizeof out), 172);
    EXPECT_FALSE(Parse(out, 172).marker);
    // A frame with an explicit marker goes around the pending one, even when its marker is off, so
    // the next plain frame still starts the stream.
    EXPECT_TRUE(tx.IsMarkerPending());

    CAudioSendFrameRTP plain;
    ASSERT_TRUE(plain.FromPcm(&codecs, zeros.data(), 320));
    ASSERT_EQ(plain.Build(tx, kCodecPCMA, 8, out, sizeof out), 172);
    EXPECT_TRUE(Parse(out, 172).marker);

    CAudioSendFrameRTP marked;
    ASSERT_TRUE(marked.FromPcmWithMarker(&codecs, zeros.data(), 320, true));
    EXPECT_TRUE(marked.HasExplicitMarker());
    ASSERT_EQ(marked.Build(tx, kCodecPCMA, 8, out, sizeof out), 172);
    const auto h = Parse(out, 172);
    EXPECT_TRUE(h.marker);
    // Three packets on one stream, whatever way the marker was chosen, take the numbers 1, 2, 3
    // and the timestamps 160, 320, 480.
    EXPECT_EQ(h.sequence, 3);
    EXPECT_EQ(h.timestamp, 480u);
}

// A GSM frame is encoded once, however often it is asked for: the coder's
// state moves on once per frame.
TEST(AudioSendFrame, GsmEncodesOnce)
{
    CMediaCodecPoolLib codecs, reference;
    CAudioPacketTxRTP tx;
    const auto pcm = Ramp(160);
    std::vector<uint8_t> expected(33);
    ASSERT_TRUE(reference.Encode(kCodecGSM, pcm.data(), 320, expected.data()));

    CAudioSendFrameRTP frame;
    ASSERT_TRUE(frame.FromPcm(&codecs, pcm.data(), 320));
    // Asked for twice here and a third time inside Build. The later calls must return the kept
    // bytes: a second run of the coder would start from a changed state and give other bytes than
    // the reference.
    EXPECT_EQ(frame.Encode(kCodecGSM), 33);
    EXPECT_EQ(frame.Encode(kCodecGSM), 33);
    uint8_t out[64];
    ASSERT_EQ(frame.Build(tx, kCodecGSM, 3, out, sizeof out), 45);
    EXPECT_EQ(std::memcmp(out + 12, expected.data(), 33), 0);
    // A GSM full-rate frame starts with the four bits 0xD, so this checks the frame without the
    // reference coder.
    EXPECT_EQ(out[12] >> 4, 0xD);
    EXPECT_EQ(Parse(out, 45).payloadType, 3);
    EXPECT_EQ(tx.GetTimestamp(), 320u);
}

// Every refusal leaves the stream as it was: no number is used up.
TEST(AudioSendFrame, RefusedBuildsLeaveTheStream)
{
    CMediaCodecPoolLib codecs;
    const auto pcm = Ramp(640);
    // Each row breaks one condition: 160 PCM bytes are half a 20 ms packet, 330 are one packet and
    // 10 bytes, 400 are one and a quarter GSM frames. A capacity of 171 is one byte short of the
    // 172 needed.
    struct { const char* name; int pcmBytes; int codec; int capacity; } rows[] = {
        {"no_send_codec", 320, -1, 200},         {"half_packet_g711", 160, kCodecPCMU, 200},
        {"not_whole_packets", 330, kCodecPCMU, 200}, {"nothing", 0, kCodecPCMU, 200},
        {"gsm_not_whole_frames", 400, kCodecGSM, 200}, {"too_small_for_payload", 320, kCodecPCMU, 171},
        {"too_small_for_header", 320, kCodecPCMU, 11},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        CAudioPacketTxRTP tx;
        CAudioSendFrameRTP frame;
        // Filling accepts all these lengths, even 0. Whether they fit is known only once Build is
        // given the codec and the capacity.
        ASSERT_TRUE(frame.FromPcm(&codecs, pcm.data(), r.pcmBytes));
        // The vector is larger than any capacity passed in, so a write beyond the stated capacity
        // lands inside it and is found by the comparison.
        std::vector<uint8_t> out(256, 0x77);
        EXPECT_EQ(frame.Build(tx, r.codec, 0, out.data(), r.capacity), -1);
        // The checks must come before the stream is asked for a header. A number taken for a
        // packet that is not sent would look like a loss to the receiver.
        EXPECT_EQ(tx.GetSequence(), 1);
        EXPECT_EQ(tx.GetTimestamp(), 160u);
        EXPECT_TRUE(tx.IsMarkerPending());
        EXPECT_EQ(out, std::vector<uint8_t>(256, 0x77));
    }
}

TEST(AudioSendFrame, PcmAreaBounds)
{
    CMediaCodecPoolLib codecs;
    // 700 samples are 1400 bytes, so the source is long enough even for the length that is 2 bytes
    // too large.
    const auto pcm = Ramp(700);
    CAudioSendFrameRTP frame;
    EXPECT_TRUE(frame.FromPcm(&codecs, pcm.data(), CAudioSendFrameRTP::kAreaBytes));
    EXPECT_EQ(frame.GetPcmLength(), 1280);
    EXPECT_FALSE(frame.FromPcm(&codecs, pcm.data(), CAudioSendFrameRTP::kAreaBytes + 2));
    // A refused fill also clears what the frame held, so the earlier 1280 bytes cannot be sent by
    // mistake.
    EXPECT_EQ(frame.GetPcmLength(), 0);
    EXPECT_FALSE(frame.FromPcmWithMarker(&codecs, pcm.data(), -2, true));
    EXPECT_FALSE(frame.FromPcm(&codecs, nullptr, 320));

    // The largest PCM frame encodes into the encoded area.
    ASSERT_TRUE(frame.FromPcm(&codecs, pcm.data(), 1280));
    CAudioPacketTxRTP tx;
    // Exactly the size needed: 1280 PCM bytes are 640 A-law bytes, with 12 for the header. Build
    // must accept a buffer without a spare byte.
    std::vector<uint8_t> out(12 + 640);
    EXPECT_EQ(frame.Build(tx, kCodecPCMA, 8, out.data(), static_cast<int>(out.size())), 652);
    EXPECT_EQ(tx.GetTimestamp(), 160u + 640u);
}

// A packet from the pipe goes out whole with the call's numbers: its own
// payload type, marker and payload; never the other side's SSRC, sequence
// number or timestamp.
TEST(AudioSendFrame, PipePacketGoesOutWholeUnderTheCallsNumbers)
{
    CMediaCodecPoolLib codecs;
    CAudioPacketTxRTP tx;
    // Brings foreign numbers along, sequence 1000, timestamp 100000 and its own SSRC, none of
    // which may appear in the packet that goes out.
    const auto pipe = AudioPacket(8, 160, 0xD5, true, 0xAAAAAAAA);
    CAudioSendFrameRTP frame;
    ASSERT_TRUE(frame.FromPipePacket(&codecs, pipe.data(), static_cast<int>(pipe.size())));
    EXPECT_TRUE(frame.IsWholePacket());
    EXPECT_EQ(frame.GetMarker(), 1);
    // A whole packet is decoded as well, so its audio is available as PCM although the encoded
    // bytes are sent unchanged.
    ASSERT_EQ(frame.GetPcmLength(), 320);
    EXPECT_EQ(frame.GetPcm()[0], 8);

    uint8_t out[200];
    // The send codec (mu-law) does not change a whole packet.
    ASSERT_EQ(frame.Build(tx, kCodecPCMU, 0, out, sizeof out), 172);
    const auto h = Parse(out, 172);
    EXPECT_TRUE(h.marker);
    EXPECT_EQ(h.payloadType, 8);
    EXPECT_EQ(h.sequence, 1);
    EXPECT_EQ(h.timestamp, 160u);
    EXPECT_EQ(h.ssrc, tx.GetSsrc());
    EXPECT_NE(h.ssrc, 0xAAAAAAAAu);
    EXPECT_EQ(std::memcmp(out + 12, pipe.data() + 12, 160), 0);
    // The step comes from the packet's own codec and payload, 160 A-law bytes, and not from the
    // 100000 in its header.
    EXPECT_EQ(tx.GetTimestamp(), 320u);
    EXPECT_TRUE(tx.IsMarkerPending());   // a whole packet brings its own marker

    // Its codec gives the step: one GSM frame is 20 ms.
    const auto gsm = AudioPacket(3, 33, 0xD0);
    // The same frame object is filled again, so nothing of the A-law packet, neither its length
    // nor its type, may remain.
    ASSERT_TRUE(frame.FromPipePacket(&codecs, gsm.data(), static_cast<int>(gsm.size())));
    EXPECT_EQ(frame.GetPcmLength(), 320);
    ASSERT_EQ(frame.Build(tx, kCodecPCMU, 0, out, sizeof out), 45);
    EXPECT_EQ(Parse(out, 45).payloadType, 3);
    EXPECT_EQ(tx.GetTimestamp(), 480u);
}

TEST(AudioSendFrame, PipePacketBeyondThePcmArea)
{
    CMediaCodecPoolLib codecs;
    CAudioPacketTxRTP tx;
    // Decoded this would be 1600 bytes, more than the 1280 of the PCM area.
    const auto big = AudioPacket(0, 800, 0xFF);   // 100 ms of mu-law
    CAudioSendFrameRTP frame;
    ASSERT_TRUE(frame.FromPipePacket(&codecs, big.data(), static_cast<int>(big.size())));
    // The packet is kept and can be sent; just its PCM is left out. A caller that needs the audio
    // has to expect a length of 0 even after a successful fill.
    EXPECT_EQ(frame.GetPcmLength(), 0);
    std::vector<uint8_t> out(812);
    ASSERT_EQ(frame.Build(tx, kCodecPCMU, 0, out.data(), 812), 812);
    EXPECT_EQ(tx.GetTimestamp(), 160u + 800u);
    // One byte less than the 812 of the packet is refused and not cut short.
    EXPECT_EQ(frame.Build(tx, kCodecPCMU, 0, out.data(), 811), -1);
}

TEST(AudioSendFrame, PipePacketsRefused)
{
    CMediaCodecPoolLib codecs;
    // The first two rows are valid RTP without a codec. In the last one, three payload bytes and
    // one padding byte follow the header and the count of 4 takes them all, so no audio is left.
    struct { const char* name; std::vector<uint8_t> bytes; } rows[] = {
        {"event", AudioPacket(101, 4, 0x05)},
        {"dynamic", AudioPacket(96, 160, 0xFF)},
        {"version_1", Datagram(0x40).Payload(160).bytes},
        {"header_only", Datagram().bytes},
        {"padding_eats_all", Datagram(0xA0).Payload(3).Padding(1, 4).bytes},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        CAudioSendFrameRTP frame;
        EXPECT_FALSE(frame.FromPipePacket(&codecs, r.bytes.data(), static_cast<int>(r.bytes.size())));
        EXPECT_FALSE(frame.IsWholePacket());
        CAudioPacketTxRTP tx;
        uint8_t out[256];
        // A frame whose fill failed must not build a packet, and it takes no number from the
        // stream.
        EXPECT_EQ(frame.Build(tx, kCodecPCMU, 0, out, sizeof out), -1);
        EXPECT_EQ(tx.GetSequence(), 1);
    }

    // A whole packet still needs a send codec: the call has no remote media.
    const auto ok = AudioPacket(0, 160, 0xFF);
    CAudioSendFrameRTP frame;
    ASSERT_TRUE(frame.FromPipePacket(&codecs, ok.data(), static_cast<int>(ok.size())));
    CAudioPacketTxRTP tx;
    uint8_t out[256];
    // The packet would not need encoding, yet -1 still stops it, and the stream stays at sequence
    // 1.
    EXPECT_EQ(frame.Build(tx, -1, 0, out, sizeof out), -1);
    EXPECT_EQ(tx.GetSequence(), 1);
}

} // namespace
