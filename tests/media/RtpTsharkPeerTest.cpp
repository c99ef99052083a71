// RTP as tshark's dissector reads it: the packets our stream state and
// records write, and the received datagrams our parser takes apart. Each
// datagram goes into a pcap file of raw IPv4/UDP packets in a temporary
// folder; tshark prints the fields it found.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/CMediaCodecPool.h"
#include "codecs/CMediaCodecPoolLib.h"
#include "media/CAudioPacketTxRTP.h"
#include "media/CAudioSendFrameRTP.h"
#include "media/RtpPacket.h"
#include "tests/media/RtpTestSupport.h"
#include "tests/support/PeerTools.h"

// Checks the RTP code against tshark as an independent reader, by comparing field values as text.
// Both tests collect datagrams in a vector and pass it to the fixture's Dissect, which runs tshark
// once as a child process and returns a row per datagram. The first test sends everything through
// one CAudioPacketTxRTP, so the order of the sends decides the sequence numbers and timestamps it
// expects. The second runs rtp_parse on hand-assembled datagrams and compares its result with the
// row. Row i stands for datagram i, so both tests compare the counts before they index.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// An absolute path, because posix_spawn does not search PATH.
constexpr const char* kTshark = "/usr/bin/tshark";
// Used for the UDP packets in the capture and for the rule that decodes this port as RTP; the two
// must match.
constexpr unsigned kPort = 40000;
// Payload type of the event packets, also given to tshark as a preference so that it decodes them
// as events.
constexpr int kEventType = 101;

// Lower-case digits without separators, the form in which tshark prints rtp.payload, so the two
// compare as plain strings.
std::string Hex(const uint8_t* p, int n)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// One line of tshark's output, by field.
struct Dissected {
    // Rows are filled by position, so the members must stay in the order of the -e fields in
    // Dissect. A field that tshark did not find is an empty string.
    std::string version, padding, ext, cc, marker, payloadType, seq, timestamp, ssrc, paddingCount, payload;
    std::string eventId, eventEnd, eventDuration, malformed;
};

class TsharkRtp : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(kTshark), kTshark);
        // A fatal failure in SetUp keeps the test body from running, so Dissect can rely on m_dir.
        ASSERT_TRUE(m_tmp.Create("quor-rtp"));
        m_dir = m_tmp.Path();
    }

    // Returns a value, which rules out the ASSERT macros here; failures are recorded with
    // ADD_FAILURE or EXPECT, and callers check the row count themselves.
    std::vector<Dissected> Dissect(const std::vector<std::vector<uint8_t>>& datagrams)
    {
        const fs::path pcap = m_dir / "rtp.pcap", out = m_dir / "fields.txt", log = m_dir / "tshark.log";
        {
            // The inner block closes the stream, and so flushes the capture, before tshark opens
            // it.
            std::ofstream f(pcap, std::ios::binary);
            std::vector<std::string> payloads;
            for (const auto& d : datagrams)
                payloads.emplace_back(reinterpret_cast<const char*>(d.data()), d.size());
            f << quortest::PcapOfUdp(payloads, kPort);
        }
        // The -d rule forces RTP on the port instead of leaving it to tshark's heuristics. With
        // occurrence=f a field that occurs several times in a packet gives its first value, not a
        // joined list.
        std::vector<std::string> args = {kTshark, "-n", "-r", pcap.string(), "-d",
                                         "udp.port==" + std::to_string(kPort) + ",rtp", "-o",
                                         "rtpevent.event_payload_type_value:" + std::to_string(kEventType),
                                         "-T", "fields", "-E", "separator=|", "-E", "occurrence=f"};
        for (const char* field : {"rtp.version", "rtp.padding", "rtp.ext", "rtp.cc", "rtp.marker", "rtp.p_type",
                                  "rtp.seq", "rtp.timestamp", "rtp.ssrc", "rtp.padding.count", "rtp.payload",
                                  "rtpevent.event_id", "rtpevent.end_of_event", "rtpevent.duration",
                                  "_ws.malformed"}) {
            args.push_back("-e");
            args.push_back(field);
        }
        // These pointers refer to the strings inside args, so args must not change from here until
        // the spawn. The list ends with a null pointer, as exec requires.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard output and standard error go to separate files, so warnings cannot mix with the
        // field rows.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, kTshark, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        // The order matters: after a failed spawn there is no child to wait for, and the exit
        // status has meaning only if the child exited normally.
        if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::ifstream l(log);
            ADD_FAILURE() << "tshark failed:\n" << std::string(std::istreambuf_iterator<char>(l), {});
            return {};
        }

        std::vector<Dissected> rows;
        std::ifstream in(out);
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> f;
            std::stringstream ss(line);
            std::string item;
            // getline yields no item for an empty field at the end of a line. An audio row whose
            // last four fields are empty gives 14 items, and the resize below restores the
            // fifteenth.
            while (std::getline(ss, item, '|'))
                f.push_back(item);
            f.resize(15);
            rows.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11], f[12], f[13],
                            f[14]});
        }
        EXPECT_EQ(rows.size(), datagrams.size());
        return rows;
    }

    quortest::TempDir m_tmp;
    fs::path m_dir;
};

// A sent packet and the header values that rtp_parse read back from it, which tshark must confirm.
struct Sent {
    std::vector<uint8_t> bytes;
    bool marker;
    int payloadType;
    uint16_t seq;
    uint32_t timestamp;
};

// A call's stream as the send path writes it: PCM frames, a digit in RFC 2833
// events, more PCM, and whole GSM packets from the pipe.
TEST_F(TsharkRtp, OurStreamReadsBack)
{
    CMediaCodecPoolLib codecs;
    CAudioPacketTxRTP tx;
    std::vector<Sent> sent;
    // Copies the bytes, since the callers reuse their output buffer. ASSERT needs a void function,
    // so the lambda returns nothing.
    auto keep = [&](const uint8_t* p, int n) {
        ASSERT_GT(n, kRtpHeaderBytes);
        rtp_header h{};
        ASSERT_EQ(rtp_parse(p, n, &h), 0);
        sent.push_back({std::vector<uint8_t>(p, p + n), h.marker, h.payloadType, h.sequence, h.timestamp});
    };

    // 160 samples, a sawtooth from -10000 to 9500 that repeats every 40 samples. The codec calls
    // take the length in bytes, hence 320.
    std::vector<int16_t> pcm(160);
    for (int i = 0; i < 160; ++i)
        pcm[static_cast<size_t>(i)] = static_cast<int16_t>((i % 40) * 500 - 10000);
    uint8_t out[256];
    auto sendPcm = [&](int count) {
        for (int k = 0; k < count; ++k) {
            CAudioSendFrameRTP frame;
            ASSERT_TRUE(frame.FromPcm(&codecs, pcm.data(), 320));
            const int n = frame.Build(tx, kCodecPCMU, 0, out, sizeof out);
            // 12 header bytes plus one PCMU byte for each of the 160 samples.
            ASSERT_EQ(n, 172);
            keep(out, n);
        }
    };
    sendPcm(3);

    // Event 11 in the four-byte RFC 2833 layout. In stop, 0x8A is the end bit 0x80 plus volume 10,
    // and 0x0640 is a duration of 1600.
    const uint8_t start[4] = {11, 0x0A, 0x00, 0x00}, stop[4] = {11, 0x8A, 0x06, 0x40};
    // The end flag is separate from the end bit in the payload: all three stop packets carry the
    // bit, but the flag is set for the last one alone. Note that WriteEventPacket takes end before
    // advance.
    const struct { bool marker, advance, end; const uint8_t* payload; } events[] = {
        {true, false, false, start},  {true, false, false, start}, {true, true, false, start},
        {false, true, false, start},  {false, true, false, start}, {false, false, false, stop},
        {false, false, false, stop},  {false, false, true, stop},
    };
    for (const auto& e : events) {
        const int n = tx.WriteEventPacket(e.marker, e.end, e.advance, e.payload, kEventType, out);
        keep(out, n);
    }
    sendPcm(1);

    CMediaCodecPoolLib aiSide;
    for (int k = 0; k < 2; ++k) {
        uint8_t gsm[12 + 33];
        // Sequence, timestamp and SSRC differ from those of tx, so the SSRC and timestamp checks
        // below would expose a pipe header that was passed through.
        rtp_write_header(gsm, k == 0, 3, static_cast<uint16_t>(900 + k), 123456u + 160u * static_cast<unsigned>(k),
                         0x55555555);
        ASSERT_TRUE(aiSide.Encode(kCodecGSM, pcm.data(), 320, gsm + 12));
        CAudioSendFrameRTP frame;
        ASSERT_TRUE(frame.FromPipePacket(&codecs, gsm, sizeof gsm));
        const int n = frame.Build(tx, kCodecPCMU, 0, out, sizeof out);
        // 12 + 33 bytes: the GSM payload goes out as it came, although Build is given kCodecPCMU.
        // Encoded as PCMU it would be 172.
        ASSERT_EQ(n, 45);
        keep(out, n);
    }

    std::vector<std::vector<uint8_t>> datagrams;
    for (const auto& s : sent)
        datagrams.push_back(s.bytes);
    const auto rows = Dissect(datagrams);
    ASSERT_EQ(rows.size(), sent.size());

    char ssrc[16];
    // tshark prints the SSRC in hex with eight digits, so leading zeros must be kept.
    std::snprintf(ssrc, sizeof ssrc, "0x%08x", tx.GetSsrc());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& r = rows[i];
        const auto& s = sent[i];
        EXPECT_EQ(r.version, "2");
        EXPECT_EQ(r.padding, "0");
        EXPECT_EQ(r.ext, "0");
        EXPECT_EQ(r.cc, "0");
        EXPECT_EQ(r.marker, s.marker ? "1" : "0");
        EXPECT_EQ(r.payloadType, std::to_string(s.payloadType));
        EXPECT_EQ(r.seq, std::to_string(s.seq));
        EXPECT_EQ(r.timestamp, std::to_string(s.timestamp));
        EXPECT_EQ(r.ssrc, ssrc);
        EXPECT_EQ(r.malformed, "");
        // Rows 0 to 2 are audio, 3 to 7 the start packets, 8 to 10 the stop packets, and 11 to 13
        // audio again.
        if (s.payloadType == kEventType) {
            EXPECT_EQ(r.eventId, "11");
            EXPECT_EQ(r.eventEnd, i >= 8 ? "1" : "0");
            EXPECT_EQ(r.eventDuration, i >= 8 ? "1600" : "0");
        } else {
            EXPECT_EQ(r.payload, Hex(s.bytes.data() + 12, static_cast<int>(s.bytes.size()) - 12));
        }
    }

    // The stream as the receiver sees it: 1, 2, 3 at 160, 320, 480; the
    // digit at the last audio timestamp, 480; audio again 2880 later.
    EXPECT_EQ(rows[0].seq, "1");
    EXPECT_EQ(rows[0].marker, "1");
    EXPECT_EQ(rows[2].timestamp, "480");
    EXPECT_EQ(rows[3].timestamp, "480");
    EXPECT_EQ(rows[10].timestamp, "480");
    EXPECT_EQ(rows[11].timestamp, std::to_string(480 + 2880));
    // The eight event packets use up four sequence numbers, 4 to 7, because repeats share one.
    EXPECT_EQ(rows[11].seq, "8");
    EXPECT_EQ(rows[12].payloadType, "3");
    EXPECT_EQ(rows[12].marker, "1");
    // 3680, one 160-sample step for each GSM packet after the PCM frame at 3360.
    EXPECT_EQ(rows[13].timestamp, std::to_string(480 + 2880 + 160 + 160));
}

// Received datagrams with CSRCs, extensions and padding: the payload that our
// parser finds is the one tshark finds; what our parser refuses, tshark
// finds no payload in, or calls malformed.
TEST_F(TsharkRtp, ParserAgreesOnReceivedDatagrams)
{
    struct Case { const char* name; Datagram datagram; };
    // The first byte holds version 2 (0x80), padding (0x20), extension (0x10) and the CSRC count.
    // 0xB1 thus sets both flags and one CSRC, which puts the payload of "everything" at 12 + 4 + 8
    // = 24. The last three cases do not fit: a padding count of 8 eats all 8 bytes after the
    // header, 15 CSRCs need 60 bytes where 16 follow, and a 12-byte extension has 11 bytes left.
    const Case cases[] = {
        {"plain", Datagram(0x80, 0x08).Payload(160)},
        {"csrc_2_extension_1", Datagram(0x92).Csrc(2).Extension(1, 1).Payload(20)},
        {"csrc_15", Datagram(0x8F).Csrc(15).Payload(4)},
        {"extension_empty", Datagram(0x90).Extension(0, 0).Payload(8)},
        {"extension_3_words", Datagram(0x90).Extension(3, 3).Payload(33)},
        {"padding_4", Datagram(0xA0).Payload(10).Padding(4, 4)},
        {"padding_1", Datagram(0xA0, 0x80).Payload(1).Padding(1, 1)},
        {"everything", Datagram(0xB1, 0x83).Csrc(1).Extension(1, 1).Payload(20).Padding(3, 3)},
        {"padding_all_after_header", Datagram(0xA0).Payload(4).Padding(4, 8)},
        {"csrc_list_past_end", Datagram(0x8F).Csrc(3).Payload(4)},
        {"extension_declared_past_end", Datagram(0x90).Extension(3, 2).Payload(3)},
    };
    std::vector<std::vector<uint8_t>> datagrams;
    for (const auto& c : cases)
        datagrams.push_back(c.datagram.bytes);
    const auto rows = Dissect(datagrams);
    ASSERT_EQ(rows.size(), std::size(cases));

    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& c = cases[i];
        const auto& r = rows[i];
        SCOPED_TRACE(c.name);
        const auto& bytes = c.datagram.bytes;
        rtp_header h{};
        if (rtp_parse(bytes.data(), static_cast<int>(bytes.size()), &h) != 0) {
            // Either outcome counts as agreement, since tshark may show a bad packet without a
            // payload or flag it as malformed.
            EXPECT_TRUE(r.payload.empty() || !r.malformed.empty()) << "tshark found payload " << r.payload;
            continue;
        }
        EXPECT_EQ(r.malformed, "");
        // The CSRC count and extension flag are taken from the raw first byte, the other
        // expectations from the parsed header.
        EXPECT_EQ(r.cc, std::to_string(bytes[0] & 0x0F));
        EXPECT_EQ(r.ext, (bytes[0] & 0x10) ? "1" : "0");
        EXPECT_EQ(r.marker, h.marker ? "1" : "0");
        EXPECT_EQ(r.payloadType, std::to_string(h.payloadType));
        EXPECT_EQ(r.seq, std::to_string(h.sequence));
        EXPECT_EQ(r.timestamp, std::to_string(h.timestamp));
        EXPECT_EQ(r.payload, Hex(bytes.data() + h.payloadOffset, h.payloadLength));
        // With the padding bit set, the last byte of the datagram is the padding count, which
        // includes itself.
        if (bytes[0] & 0x20) {
            EXPECT_EQ(r.paddingCount, std::to_string(bytes.back()));
        }
    }
}

} // namespace
