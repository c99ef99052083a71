// Every text that ToText writes goes through tshark's SIP dissector as one
// UDP datagram; none may come out malformed or with an expert error, and
// each must be seen as SIP with the method or status we wrote.

#include "sip/message/CMsgDataSIP.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/CQuorThreadArena.h"
#include "tests/sip/message/MsgDataTestSupport.h"
#include "tests/support/PeerTools.h"

namespace {

using namespace msgdata_test;

// Only the output text comes back; the exit status is dropped. A tshark run that fails therefore
// shows up later, as a line count that does not match the number of packets.
std::string RunCommand(const std::string& cmd)
{
    return quortest::RunShell(cmd).output;
}

// One hexdump per packet, offsets from 0, as text2pcap reads them.
void WriteHexdump(std::ofstream& out, const std::string& packet)
{
    char line[32];
    for (size_t i = 0; i < packet.size(); i += 16) {
        std::snprintf(line, sizeof line, "%06zx", i);
        out << line;
        for (size_t k = i; k < i + 16 && k < packet.size(); ++k) {
            // Where char is signed, a byte such as 0xe9 would widen to a negative int and print as
            // ffffffe9; the cast keeps it at two digits.
            std::snprintf(line, sizeof line, " %02x", static_cast<unsigned char>(packet[k]));
            out << line;
        }
        out << "\n";
    }
    out << "\n";
}

// Collects every text first and lets the test run text2pcap and tshark once over all of them,
// instead of once per message. Packet n of the capture is entry n-1 of the three vectors.
class MsgDataTshark : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled("tshark"), "tshark");
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled("text2pcap"), "text2pcap");
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char dir[] = "/tmp/msgdata-tshark-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
    }
    void TearDown() override
    {
        // gtest calls TearDown even after a failed SetUp, and m_dir is still empty if the
        // directory was never made.
        if (!m_dir.empty())
            std::system(("rm -rf " + m_dir).c_str());
    }

    // The three vectors must grow together, since the test reads them by one index. A failed
    // ToText leaves before the first of them grows; the assertion ends only this call, so the test
    // goes on with the next message.
    void Add(const CMsgDataSIP& m, const std::string& label)
    {
        CQuorString text;
        ASSERT_TRUE(m.ToText(text)) << label;
        m_texts.emplace_back(text.GetBuffer());
        m_labels.push_back(label);
        // The value tshark has to report: the method for a request, the decimal status for a
        // response, so "NOTIFY" or "401". The lambda is there because GetMethod fills a string
        // argument instead of returning it.
        m_expected.push_back(m.IsRequest() ? [&] {
            CQuorString method;
            m.GetMethod(method);
            return std::string(method.GetBuffer());
        }() : std::to_string(m.GetStatusCode()));
    }

    CQuorScopedArena m_arena;
    std::string m_dir;
    std::vector<std::string> m_texts, m_labels, m_expected;
};

TEST_F(MsgDataTshark, EveryWrittenMessageIsWellFormedSip)
{
    // Each stored message is parsed and written again, so the dissector judges our writer's text
    // and not the file's bytes.
    for (const std::string& file : MessageFiles()) {
        CMsgDataSIP m;
        ASSERT_TRUE(m.Parse(ReadFile(file).c_str())) << file;
        Add(m, file);
    }

    CMsgDataSIP invite;
    invite.SetMethod("INVITE");
    invite.SetRequestUri("sip:1002@192.0.2.4:5070;transport=udp");
    invite.SetCallId("4a8b@192.0.2.1");
    // An INVITE that opens a dialog has no To tag yet, hence the empty second argument; the NOTIFY
    // below passes one.
    invite.SetTo("\"Bob\" <sip:1002@example.com>", "");
    invite.SetFrom("<sip:1001@example.com>;tag=a1");
    invite.SetCSeqNumber("INVITE", 1);
    invite.SetContactUser("1001", "");
    invite.BuildContact("192.0.2.1", 5060, "udp");
    invite.BuildVia("UDP", "192.0.2.1", 5060, "z9hG4bKaa11");
    invite.SetMaxForwards("70");
    invite.SetUserAgent("QuorServerAiSDK/v2.0.0.2");
    invite.SetSupported100rel(true);
    invite.AddCustomHeader("X-Call-Tag", "demo");
    invite.SetBody("", "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=QuorSoft\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n"
                       "m=audio 40000 RTP/AVP 0 8\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n");
    Add(invite, "built INVITE");

    CMsgDataSIP challenge;
    challenge.SetStatusCode(401);
    challenge.SetReasonPhrase("Unauthorized");
    CQuorStringList vias;
    vias.AddTail(CQuorString("SIP/2.0/UDP 192.0.2.7:5060;branch=z9hG4bKr;rport"));
    // The Via has to be in place before SetViaReceived supplies the source address and port. Its
    // rport has no value yet, as a client sends it.
    challenge.SetVias(vias);
    challenge.SetViaReceived("192.0.2.7", 5060);
    challenge.SetCallId("reg1@192.0.2.7");
    challenge.SetToUri("<sip:1003@example.com>;tag=t5");
    challenge.SetFrom("<sip:1003@example.com>;tag=f5");
    challenge.SetCSeq("1 REGISTER");
    challenge.SetWwwAuthenticate("Digest realm=\"example.com\", nonce=\"8f2d1c\"");
    Add(challenge, "built 401");

    CMsgDataSIP notify;
    notify.SetMethod("NOTIFY");
    notify.SetRequestUri("sip:1001@192.0.2.1");
    notify.SetCallId("n9@192.0.2.4");
    notify.SetTo("<sip:1001@example.com>", "t1");
    notify.SetFrom("<sip:1002@example.com>;tag=f9");
    notify.SetCSeqNumber("NOTIFY", 5);
    // The Via names TCP although text2pcap wraps every text in UDP; only the text itself is
    // judged.
    notify.BuildVia("TCP", "192.0.2.4", 5060, "z9hG4bKn9");
    notify.SetEvent("refer;id=17");
    notify.SetSubscriptionState("terminated;reason=noresource");
    notify.SetBody("message/sipfrag", "SIP/2.0 200 OK\r\n");
    Add(notify, "built NOTIFY");

    const std::string hex = m_dir + "/messages.txt";
    const std::string pcap = m_dir + "/messages.pcap";
    {
        // The inner block closes the stream, which flushes it, before text2pcap opens the file.
        std::ofstream out(hex);
        for (const auto& t : m_texts)
            WriteHexdump(out, t);
    }
    // Port 5060 on both sides is what leads tshark to its SIP dissector. The tool's own output
    // goes to a log that is shown if it fails.
    ASSERT_EQ(std::system(("text2pcap -q -F pcap -4 127.0.0.1,127.0.0.1 -u 5060,5060 " + hex + " " + pcap +
                           " > " + m_dir + "/text2pcap.log 2>&1")
                              .c_str()),
              0)
        << ReadFile(m_dir + "/text2pcap.log");

    // One line per packet: its number, SIP method, status code, and whether
    // the dissector flagged anything as malformed or as an error.
    const std::string fields = RunCommand("tshark -n -r " + pcap +
                                   " -T fields -E separator=/t -e frame.number -e sip.Method -e sip.Status-Code"
                                   " -e _ws.malformed -e _ws.expert.severity 2>&1");
    // The command merges stderr into the output, so only lines that start with a digit, the frame
    // number, are taken as packets.
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < fields.size()) {
        const size_t end = fields.find('\n', pos);
        const std::string line = fields.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (!line.empty() && isdigit(static_cast<unsigned char>(line[0])))
            lines.push_back(line);
        pos = end == std::string::npos ? fields.size() : end + 1;
    }
    // Must be fatal: the loop below uses one index for the lines and for the stored vectors.
    ASSERT_EQ(lines.size(), m_texts.size()) << fields;
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(m_labels[i] + "\n" + m_texts[i]);
        std::vector<std::string> cols;
        size_t p = 0;
        // Splitting by hand keeps empty columns, whose position matters: a clean request reads as
        // number, INVITE, then empty status and malformed columns.
        for (;;) {
            const size_t tab = lines[i].find('\t', p);
            cols.push_back(lines[i].substr(p, tab == std::string::npos ? std::string::npos : tab - p));
            if (tab == std::string::npos)
                break;
            p = tab + 1;
        }
        // Pads a short line with empty columns, so the indexes up to 4 are valid.
        cols.resize(5);
        EXPECT_EQ(cols[1].empty() ? cols[2] : cols[1], m_expected[i]) << lines[i];
        EXPECT_TRUE(cols[3].empty()) << "malformed: " << lines[i];
        // Expert severities: 0x00600000 warning, 0x00800000 error; notes
        // and chats pass.
        std::stringstream severities(cols[4]);
        // Several severities in one packet come as a decimal list. For "2097152,4194304" both
        // numbers are below 6291456, which is 0x00600000, and pass; an empty column gives no round
        // at all.
        for (std::string one; std::getline(severities, one, ',');)
            EXPECT_LT(std::strtoul(one.c_str(), nullptr, 10), 0x00600000ul) << lines[i];
        // tshark does not weigh Content-Length against a datagram, so count
        // the body bytes here.
        const std::string& t = m_texts[i];
        const size_t bodyAt = t.find("\r\n\r\n");
        const size_t lengthAt = t.find("\r\nContent-Length: ");
        ASSERT_NE(bodyAt, std::string::npos);
        ASSERT_NE(lengthAt, std::string::npos);
        // 18 is the length of the searched text, CRLF and the space included, and 4 that of the
        // blank-line mark. The NOTIFY body "SIP/2.0 200 OK" with its CRLF must be announced as 16.
        EXPECT_EQ(std::strtoul(t.c_str() + lengthAt + 18, nullptr, 10), t.size() - bodyAt - 4);
    }
}

}  // namespace
