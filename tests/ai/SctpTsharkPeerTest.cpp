// Our DATA_CHANNEL_OPEN as Wireshark's WebRTC data channel dissector reads
// it: the SCTP packets our side sent while the association came up, written
// to a pcap through text2pcap (dummy IPv4 header, protocol SCTP) and read
// back by tshark.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "tests/ai/SctpTestSupport.h"
#include "tests/support/PeerTools.h"

using namespace quortest;

namespace {

bool HaveTool(const char* name)
{
    const std::string cmd = std::string("command -v ") + name + " > /dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

void WriteHexdump(std::ofstream& out, const Bytes& packet)
{
    char text[32];
    for (size_t i = 0; i < packet.size(); i += 16) {
        std::snprintf(text, sizeof text, "%06zx", i);
        out << text;
        for (size_t k = i; k < i + 16 && k < packet.size(); ++k) {
            std::snprintf(text, sizeof text, " %02x", packet[k]);
            out << text;
        }
        out << "\n";
    }
    out << "\n";
}

TEST(SctpTshark, TheDissectorReadsOurOpen)
{
    if (!HaveTool("tshark") || !HaveTool("text2pcap")) {
        // With CI set, missing tools fail the test, so it can't be skipped there unnoticed.
        if (std::getenv("CI"))
            FAIL() << "tshark or text2pcap missing";
        GTEST_SKIP() << "tshark or text2pcap missing";
    }
    // Paired with the shutdown after the inner block, by whose end both sockets are closed and the
    // threads joined.
    ASSERT_TRUE(quor_sctp_startup());
    std::vector<Bytes> sent;
    {
        SctpOwnerThread owner;
        ASSERT_TRUE(owner.StartThread("xSctpTsharkTest"));
        OurSession ours;
        PeerEndpoint peer;
        Pump pump(owner, ours, peer);
        bool opened = false;
        owner.Run([&] { opened = ours.GetMainSCTP()->Open(); });
        ASSERT_TRUE(opened);
        peer.Connect();
        ASSERT_TRUE(WaitFor(peer.mutex, peer.changed, [&] { return !peer.messages.empty(); }));
        pump.Stop();
        owner.Run([&] { ours.DeleteMainSCTP(); });
        peer.Close();
        std::lock_guard lock(ours.mutex);
        // Copied after the channel is deleted, so packets sent by its close are in the capture as
        // well.
        sent = ours.sent;
    }
    quor_sctp_shutdown();

    TempDir dir;
    ASSERT_TRUE(dir.Create("quor-sctp-tshark"));
    const auto hex = dir.Path() / "sctp.txt";
    const auto pcap = dir.Path() / "sctp.pcap";
    {
        std::ofstream out(hex);
        for (const Bytes& p : sent)
            WriteHexdump(out, p);
    }
    // 132 is the IP protocol number of SCTP, which text2pcap writes into the dummy header.
    ShellResult made = RunShell("text2pcap -q -i 132 " + hex.string() + " " + pcap.string() + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    ShellResult read = RunShell("tshark -r " + pcap.string() +
                                " -Y rtcdc -T fields -E separator=, -e sctp.data_sid -e sctp.data_payload_proto_id"
                                " -e rtcdc.message_type -e rtcdc.channel_type -e rtcdc.priority"
                                " -e rtcdc.reliability_parameter -e rtcdc.label_length -e rtcdc.protocol_length"
                                " -e rtcdc.label 2>/dev/null");
    ASSERT_EQ(read.status, 0) << read.output;
    // One line means that one data channel message was found: stream 1, PPID 50, type 3 (OPEN),
    // zero for channel type, priority and reliability, a label of 16 bytes and no protocol.
    EXPECT_EQ(read.output, "0x0001,50,3,0,0,0,16,0,QuorVoIP-Channel\n");
    ShellResult malformed = RunShell("tshark -r " + pcap.string() + " -Y '_ws.malformed || _ws.expert.severity >= warning'"
                                     " -T fields -e frame.number 2>/dev/null");
    // No frame may be malformed or carry a warning. If one does, the full decode is printed with
    // the failure.
    EXPECT_EQ(malformed.output, "") << RunShell("tshark -r " + pcap.string() + " -V 2>&1").output;
}

}  // namespace
