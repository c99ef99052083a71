// Our STUN messages against independent readers (aioice, tshark), and the
// checks over UDP on 127.0.0.1 against aioice's ICE agent.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ai/CMainSTUN.h"
#include "ai/webrtc_fingerprint.h"
#include "ai/webrtc_offer.h"
#include "ai/stun_message.h"
#include "net/QuorSocketWebRTC.h"
#include "platform/Ipv4Address.h"
#include "runtime/CQuorThreadShiftUI.h"
#include "tests/ai/StunTestSupport.h"
#include "tests/ai/WebRtcTestSupport.h"
#include "tests/net/NetTestSupport.h"
#include "tests/support/AiStandIn.h"
#include "tests/support/PeerTools.h"

using namespace QuorWebSTUN;
using quortest::StunBytes;
namespace fs = std::filesystem;

namespace {

using quortest::kPython;
constexpr const char* kTshark = "/usr/bin/tshark";
constexpr const char* kLocalUfrag = "5e6f7a8b";
// Keys the requests that peers send to us and our success responses to them. Our own requests use
// the peer's password instead.
constexpr const char* kLocalPassword = "ffeeddccbbaa99887766554433221100";

// Two lower-case digits per byte and no separators, so a whole message is a single word on a line
// of the script's input.
std::string Hex(const StunBytes& b)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// Tries the import in the interpreter that will run the peer scripts, so a module installed only
// for another Python does not count. The error text is thrown away because only the exit status
// matters.
bool HavePython(const char* module)
{
    return quortest::RunShell(std::string(kPython) + " -c 'import " + module + "' 2>/dev/null").status == 0;
}

// What the checks sent and were told, for the test thread to wait on.
struct EventLog {
    struct Entry {
        // A "failed" entry has no address, so it carries the reason in that field and 0 as its
        // port.
        std::string kind;    // request, response, negotiated, failed
        StunBytes bytes;
        std::string address;
        int port;
    };
    // Called on the media thread while the test thread may be waiting or copying, so the entry
    // goes in under the lock and then wakes the waiters.
    void Add(Entry e)
    {
        std::lock_guard lock(mutex);
        entries.push_back(std::move(e));
        changed.notify_all();
    }
    // The condition is tested before the first wait, so an event logged earlier ends the call at
    // once. After 60 seconds without one it returns false, which keeps a silent peer from hanging
    // the test.
    bool WaitFor(const std::string& kind)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return CountLocked(kind) > 0; });
    }
    // Returns copies in the order they were logged, so the caller can read them without the lock
    // while the media thread goes on adding.
    std::vector<Entry> Of(const std::string& kind)
    {
        std::lock_guard lock(mutex);
        std::vector<Entry> out;
        for (const Entry& e : entries)
            if (e.kind == kind)
                out.push_back(e);
        return out;
    }
    // The caller must already hold the mutex. It cannot be taken here, because the wait conditions
    // that call this run with it held.
    int CountLocked(const std::string& kind) const
    {
        int n = 0;
        for (const Entry& e : entries)
            n += e.kind == kind;
        return n;
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Entry> entries;
};

std::string Dotted(std::uint32_t address)
{
    char text[32];
    QuorFormatIPv4(address, text, sizeof text);
    return text;
}

// The checks on a WebRTC socket, as the transport will hold them: made on
// the thread it runs on, every datagram that looks like STUN handed over.
class StunEndpoint : public QuorSocketWebRTC::CQuorSocketLibUDP, public QuorWebRTC::CQuorLibExSTUN {
public:
    // The socket gets this object as its receiver, so datagrams arrive in OnRecvData and answers
    // leave through the same socket. The log is held by reference and must outlive the endpoint.
    explicit StunEndpoint(EventLog& log) : CQuorLibExSTUN(kLocalUfrag, kLocalPassword), socket(this), m_log(log) {}

    void OnRecvData(const char* data, int len, const char*, int sourceIPv4, int sourcePort) override
    {
        // As in the transport, nothing is read before the answer is applied.
        const auto* bytes = reinterpret_cast<const unsigned char*>(data);
        // Until enabled is set, datagrams are dropped without an answer, so a peer that starts
        // early has to send its request again.
        if (enabled && CMainSTUN::IsMessage(bytes, len))
            GetSTUN().OnMessage(bytes, len, static_cast<std::uint32_t>(sourceIPv4), sourcePort);
    }
    void SendRequest(const unsigned char* m, int n, std::uint32_t a, int p) override
    {
        // Logged before the send, so an entry shows that the checks asked for the datagram to go
        // out, not that it arrived.
        m_log.Add({"request", StunBytes(m, m + n), Dotted(a), p});
        socket.SendTo(reinterpret_cast<const char*>(m), n, a, p);
    }
    void SendRequestTo(const unsigned char* m, int n, const char* a, int p) override
    {
        std::uint32_t numeric = 0;
        // This callback gets the candidate's address as text. The socket needs the number, while
        // the log keeps the text, which is comparable with what Dotted gives for the other
        // callbacks.
        QuorParseIPv4(a, numeric);
        m_log.Add({"request", StunBytes(m, m + n), a, p});
        socket.SendTo(reinterpret_cast<const char*>(m), n, numeric, p);
    }
    void SendResponse(const unsigned char* m, int n, std::uint32_t a, int p) override
    {
        m_log.Add({"response", StunBytes(m, m + n), Dotted(a), p});
        socket.SendTo(reinterpret_cast<const char*>(m), n, a, p);
    }
    void OnNegotiated(std::uint32_t a, int p) override { m_log.Add({"negotiated", {}, Dotted(a), p}); }
    void OnNegotiationFailed(const char* reason) override { m_log.Add({"failed", {}, reason, 0}); }

    QuorSocketWebRTC::CQuorSocketMainUDP socket;
    // It has no lock, so the tests set it inside media.Run, on the same thread that reads it in
    // OnRecvData.
    bool enabled = false;   // on the media thread only

private:
    EventLog& m_log;
};

class StunPeer : public ::testing::Test {
protected:
    // Each test gets its own directory for scripts' input, captures and logs. If it cannot be
    // made, the fatal assertion keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(m_tmp.Create("quor-stun-peer")); }
    quortest::TempDir m_tmp;
};

// Our request, success response and error response; and the transaction.
struct OurMessages {
    // All three stay empty when the exchange did not produce exactly three messages, and the
    // callers check request for that before going on.
    StunBytes request, success, error;
};

// Drives one engine through a request of its own and two incoming ones, and collects what it
// sends. The order of the calls decides which message is which, since the sink stores them in a
// single list.
OurMessages MakeOurMessages()
{
    struct Sink : QuorWebRTC::CQuorLibExSTUN {
        Sink() : CQuorLibExSTUN(kLocalUfrag, kLocalPassword) {}
        // Not recorded, so a request sent to a numeric address cannot slip in between the three
        // messages picked by index below.
        void SendRequest(const unsigned char*, int, std::uint32_t, int) override {}
        void SendRequestTo(const unsigned char* m, int n, const char*, int) override { sent.emplace_back(m, m + n); }
        void SendResponse(const unsigned char* m, int n, std::uint32_t, int) override { sent.emplace_back(m, m + n); }
        void OnNegotiated(std::uint32_t, int) override {}
        void OnNegotiationFailed(const char*) override {}
        std::vector<StunBytes> sent;
    } sink;
    CMainSTUN& stun = sink.GetSTUN();
    stun.SetRemote("Ja9p", "jMGu3Oca9ssWfGdTwJZjj7", {"127.0.0.1"}, {"3478"});
    stun.SendBindingRequest(kLocalUfrag, "Ja9p");
    // The receiver's ufrag comes first in a USERNAME, so a request to us reads "5e6f7a8b:Ja9p".
    // Our own request has the two the other way round.
    const std::string good = std::string(kLocalUfrag) + ":Ja9p";
    const StunBytes theirs = quortest::RequestOf(good.c_str(), kLocalPassword);
    stun.OnMessage(theirs.data(), static_cast<int>(theirs.size()), quortest::Ipv4("127.0.0.1"), 40000);
    // Without a colon the name cannot be split into two ufrags. The key is the right one, so the
    // error response is due to the name alone.
    const StunBytes wrong = quortest::RequestOf("nocolon", kLocalPassword, 9);
    stun.OnMessage(wrong.data(), static_cast<int>(wrong.size()), quortest::Ipv4("127.0.0.1"), 40000);
    stun.Reset();
    OurMessages m;
    if (sink.sent.size() == 3) {
        m.request = sink.sent[0];
        m.success = sink.sent[1];
        m.error = sink.sent[2];
    }
    return m;
}

TEST_F(StunPeer, AioiceParsesOurMessagesWithTheRightKeyOnly)
{
    QUOR_REQUIRE_PEER_TOOL(HavePython("aioice"), "python3-aioice");
    const OurMessages m = MakeOurMessages();
    ASSERT_FALSE(m.request.empty());
    const fs::path input = m_tmp.Path() / "messages.txt";
    {
        std::ofstream out(input);
        // Each line is a key and a message: the peer's password for our request, our own for the
        // success response, and "-" for the error response, which has no integrity attribute to
        // verify.
        out << "jMGu3Oca9ssWfGdTwJZjj7 " << Hex(m.request) << "\n";
        out << kLocalPassword << " " << Hex(m.success) << "\n";
        out << "- " << Hex(m.error) << "\n";
    }
    const fs::path log = m_tmp.Path() / "aioice.log";
    // Error output goes to a file, to be shown if the run fails, so it cannot mix with the lines
    // that are compared exactly. The timeout turns a hanging script into a non-zero status.
    const quortest::ShellResult r = quortest::RunShell("timeout 60 " + std::string(kPython) + " " + QUOR_SOURCE_DIR +
                                                       "/tests/peers/aioice_stun_check.py " + input.string() + " 2>" +
                                                       log.string());
    ASSERT_EQ(r.status, 0) << quortest::ReadText(log.string());
    // "refused" is expected for the two keyed messages. The error response has no key, so its line
    // ends after the type.
    EXPECT_EQ(r.output, "ok:REQUEST refused\nok:RESPONSE refused\nok:ERROR\n");
}

TEST_F(StunPeer, TsharkFindsNoMalformedStun)
{
    QUOR_REQUIRE_PEER_TOOL(fs::exists(kTshark), "tshark");
    const OurMessages m = MakeOurMessages();
    ASSERT_FALSE(m.request.empty());
    std::vector<std::string> payloads;
    for (const StunBytes* b : {&m.request, &m.success, &m.error})
        payloads.emplace_back(b->begin(), b->end());
    const fs::path pcap = m_tmp.Path() / "stun.pcap";
    // 3478 is the registered STUN port, by which tshark chooses its STUN dissector.
    const std::string file = quortest::PcapOfUdp(payloads, 3478);
    quortest::WriteFile(pcap, file.data(), file.size());
    const fs::path log = m_tmp.Path() / "tshark.log";
    // The fields of one packet are split by semicolons, because tshark joins repeated values, such
    // as the attribute types, with commas. An empty field still leaves its separator, so its place
    // in the row shows which field is missing.
    const quortest::ShellResult r = quortest::RunShell(
        std::string(kTshark) + " -n -r " + pcap.string() + " -T fields -E 'separator=;' " +
        "-e stun.type -e stun.length -e stun.att.type -e stun.att.crc32.status -e _ws.malformed " +
        "-e _ws.expert.severity 2>" + log.string());
    ASSERT_EQ(r.status, 0) << quortest::ReadText(log.string());
    std::istringstream lines(r.output);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);)
        rows.push_back(line);
    ASSERT_EQ(rows.size(), 3u) << r.output;
    // Type, length, the attribute types in order, a fingerprint tshark
    // found good (1), and neither a malformed mark nor an expert note.
    EXPECT_EQ(rows[0], "0x0001;56;0x0006,0x0025,0x0008,0x8028;1;;") << r.output;
    // 44 is 12 bytes for the mapped address, 24 for integrity and 8 for the fingerprint.
    EXPECT_EQ(rows[1], "0x0101;44;0x0020,0x0008,0x8028;1;;") << r.output;
    // 20 is the 4-byte attribute header, 4 bytes for the code and 12 for the text "Server Error".
    // Without a fingerprint the status field is empty too.
    EXPECT_EQ(rows[2], "0x0111;20;0x0009;;;") << r.output;
}

TEST_F(StunPeer, ChecksAgainstAioiceOverLoopback)
{
    QUOR_REQUIRE_PEER_TOOL(HavePython("aioice"), "python3-aioice");
    net_test::IoThread media;
    ASSERT_TRUE(media.Start("xMediaThread"));
    EventLog events;
    StunEndpoint* endpoint = nullptr;
    int port = -1;
    // The endpoint is made and its socket opened on the media thread, where it will also receive.
    // Port 0 lets the system pick a free one, and port stays -1 if opening fails, which the
    // assertion after this block catches.
    media.Run([&] {
        CQuorThreadShiftUI::CloseGroup();
        endpoint = new StunEndpoint(events);
        if (endpoint->socket.OpenSocket("127.0.0.1", 0)) {
            port = endpoint->socket.GetLocalPort();
            endpoint->socket.ShiftInGroup();
        }
    });
    ASSERT_GT(port, 0);

    const fs::path done = m_tmp.Path() / "done";
    const fs::path log = m_tmp.Path() / "aioice-agent.log";
    // The agent takes our credentials and port as arguments, so the socket has to be open before
    // the agent starts. The time limit also bounds the blocking reads below, as the pipe closes
    // when the agent is stopped.
    const std::string command = "timeout 120 " + std::string(kPython) + " " + QUOR_SOURCE_DIR +
                                "/tests/peers/aioice_agent.py " + kLocalUfrag + " " + kLocalPassword + " " +
                                std::to_string(port) + " " + done.string() + " 2>" + log.string();
    FILE* agent = ::popen(command.c_str(), "r");
    ASSERT_NE(agent, nullptr);
    std::vector<std::string> lines;
    // Blocks until the agent prints a line and returns it without its newline. End of output gives
    // an empty string, and so would a blank line. Lines are also kept, so a later failure can show
    // the whole conversation.
    auto readLine = [&]() -> std::string {
        char buffer[512];
        if (!std::fgets(buffer, sizeof buffer, agent))
            return {};
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        lines.push_back(line);
        return line;
    };
    auto agentLog = [&] {
        std::string all;
        for (const auto& l : lines)
            all += l + "\n";
        return all + quortest::ReadText(log.string());
    };

    // The agent's first line reads: agent, ufrag, password, host, port. If it died early the
    // stream is empty, word stays empty and the next assertion prints its log.
    std::istringstream first(readLine());
    std::string word, ufrag, password, host;
    int agentPort = 0;
    first >> word >> ufrag >> password >> host >> agentPort;
    ASSERT_EQ(word, "agent") << agentLog();
    ASSERT_EQ(host, "127.0.0.1");
    // One block on the media thread sets the remote side before reading is enabled, so no request
    // from the agent is handled against missing credentials.
    media.Run([&] {
        endpoint->GetSTUN().SetRemote(ufrag.c_str(), password.c_str(), {"127.0.0.1"},
                                      {std::to_string(agentPort).c_str()});
        endpoint->enabled = true;
        endpoint->GetSTUN().SendBindingRequest(kLocalUfrag, ufrag.c_str());
    });

    // Our side: aioice's success response selects its address.
    ASSERT_TRUE(events.WaitFor("negotiated")) << agentLog();
    const auto negotiated = events.Of("negotiated");
    EXPECT_EQ(negotiated[0].address, "127.0.0.1");
    EXPECT_EQ(negotiated[0].port, agentPort);
    // aioice's side: its checks of us succeeded and our USE-CANDIDATE
    // nominated the pair.
    std::istringstream second(readLine());
    std::string connectedHost, nominated;
    int connectedPort = 0;
    second >> word >> connectedHost >> connectedPort >> nominated;
    ASSERT_EQ(word, "connected") << agentLog();
    // The port the agent connected to must be our socket's own, which shows that the pair it chose
    // leads straight to the endpoint.
    EXPECT_EQ(connectedPort, port);
    EXPECT_EQ(nominated, "True") << agentLog();

    // The agent prints one line per probe in a fixed order. If it stops early, the remaining reads
    // give empty strings and the comparison fails with the log.
    std::vector<std::string> probes;
    for (int i = 0; i < 6; ++i)
        probes.push_back(readLine());
    // The three bad requests are answered with an error rather than ignored. A valid request from
    // another port of the selected address still gets its response after selection.
    EXPECT_EQ(probes, (std::vector<std::string>{
                          "probe no_colon ERROR:500:Server_Error",
                          "probe wrong_ufrag ERROR:500:Server_Error",
                          "probe wrong_integrity ERROR:500:Server_Error",
                          "probe valid_other_port RESPONSE",
                          "probe other_address sent",
                          "probe after_other_address RESPONSE",
                      }))
        << agentLog();
    // The request from 127.0.0.2 was read before the last probe's and got
    // no answer: after selection another address is ignored.
    for (const auto& r : events.Of("response"))
        EXPECT_EQ(r.address, "127.0.0.1");
    EXPECT_TRUE(events.Of("failed").empty());

    // The agent was given this path at its start, and the file appears only now that its last
    // probe has been read.
    quortest::WriteFile(done, "", 0);
    std::string rest;
    // Reads to the end of the output, so the agent does not write into a closed pipe and its last
    // lines are in the log if the exit status is bad.
    while (!readLine().empty()) {
    }
    EXPECT_EQ(::pclose(agent), 0) << agentLog();
    // Leaving the group and deleting both happen on the media thread, so no datagram can be
    // delivered to the endpoint halfway through its destruction.
    media.Run([&] {
        endpoint->socket.ShiftOutGroup();
        delete endpoint;
    });

    // Every datagram we sent in the run passes tshark's STUN dissector too.
    if (fs::exists(kTshark)) {
        // tshark is optional here: the checks above stand without it. Requests come first and
        // responses after them, not in the order of sending, which does not matter as each
        // datagram is judged alone.
        std::vector<std::string> payloads;
        for (const auto& kind : {"request", "response"})
            for (const auto& e : events.Of(kind))
                payloads.emplace_back(e.bytes.begin(), e.bytes.end());
        const fs::path pcap = m_tmp.Path() / "run.pcap";
        const std::string file = quortest::PcapOfUdp(payloads, 3478);
        quortest::WriteFile(pcap, file.data(), file.size());
        const quortest::ShellResult r = quortest::RunShell(std::string(kTshark) + " -n -r " + pcap.string() +
                                                           " -T fields -e stun.type" +
                                                           " -e _ws.malformed -e _ws.expert.severity 2>/dev/null");
        ASSERT_EQ(r.status, 0);
        std::istringstream rows(r.output);
        int count = 0;
        // Fields are split by tabs here, so a good row is the type followed by two tabs, such as
        // "0x0001" and two empty fields. Text in the malformed field would part the tabs, and a
        // severity would stand after the last one.
        for (std::string row; std::getline(rows, row); ++count)
            EXPECT_TRUE(row.rfind("0x0", 0) == 0 && row.find("\t\t") != std::string::npos &&
                        row.back() == '\t')
                << row;
        // A row per datagram is required, because the loop over the rows would also pass on empty
        // output.
        EXPECT_EQ(count, static_cast<int>(payloads.size()));
    }
}

// What the offer announces and the checks send is what the AI service's
// stand-in answers: our offer in, its answer read by our reader, and the
// checks between our socket and the stand-in's own aiortc peer.
TEST_F(StunPeer, ChecksAgainstTheStandInFromOurOffer)
{
    std::string why;
    QUOR_REQUIRE_PEER_TOOL(quortest::AiStandIn::Available(&why), "the AI service stand-in (" + why + ")");
    net_test::IoThread media;
    ASSERT_TRUE(media.Start("xMediaThread"));
    EventLog events;
    StunEndpoint* endpoint = nullptr;
    int port = -1;
    media.Run([&] {
        CQuorThreadShiftUI::CloseGroup();
        endpoint = new StunEndpoint(events);
        if (endpoint->socket.OpenSocket("127.0.0.1", 0)) {
            port = endpoint->socket.GetLocalPort();
            endpoint->socket.ShiftInGroup();
        }
    });
    ASSERT_GT(port, 0);

    QuorWebRTC::CQuorOfferInputWebRTC input;
    input.address = "127.0.0.1";
    input.port = port;
    input.ssrc = 12345;
    input.ufrag = kLocalUfrag;
    input.password = kLocalPassword;
    // The offer carries the fingerprint of a certificate, but no handshake follows in this test:
    // the endpoint passes on STUN messages and drops the rest.
    ASSERT_TRUE(QuorWebRTC::webrtc_certificate_fingerprint_pem(
        quortest::ReadText(quortest::AiDataPath("dtls-test-cert.pem")).c_str(), input.fingerprint));
    CQuorString offer;
    ASSERT_TRUE(QuorWebRTC::webrtc_build_offer(input, QuorWebRTC::webrtc_next_session_id(), offer));

    quortest::AiStandIn standIn;
    ASSERT_TRUE(standIn.StartWebRtcOnly(m_tmp.Path()));
    std::string call, answerText;
    ASSERT_TRUE(standIn.Offer(offer.GetBuffer(), "", &call, &answerText)) << standIn.Log();
    QuorWebRTC::CQuorAnswerWebRTC answer;
    ASSERT_TRUE(QuorWebRTC::webrtc_read_answer(answerText.c_str(), answer)) << answerText;
    // Both asserted before use: the ufrag goes into the USERNAME of our request, and the first
    // address is read by index further down.
    ASSERT_FALSE(answer.ufrag.IsEmpty()) << answerText;
    ASSERT_FALSE(answer.addresses.empty()) << answerText;
    media.Run([&] {
        // Addresses and ports are matching lists, where entry n of both makes up one candidate.
        // The test expects the first candidate to be the one selected.
        endpoint->GetSTUN().SetRemote(answer.ufrag, answer.password, answer.addresses, answer.ports);
        endpoint->enabled = true;
        endpoint->GetSTUN().SendBindingRequest(kLocalUfrag, answer.ufrag);
    });

    ASSERT_TRUE(events.WaitFor("negotiated")) << standIn.Log();
    const auto negotiated = events.Of("negotiated");
    EXPECT_EQ(negotiated[0].address, std::string(answer.addresses[0].GetBuffer()));
    EXPECT_EQ(std::to_string(negotiated[0].port), std::string(answer.ports[0].GetBuffer()));
    // The stand-in saw our nominating request and finished its own checks.
    EXPECT_TRUE(standIn.WaitForLog({"stun.request", "\"use_candidate\":true"})) << standIn.Log();
    EXPECT_TRUE(standIn.WaitForLog({"ice.state", "completed"})) << standIn.Log();
    EXPECT_TRUE(events.Of("failed").empty());

    standIn.Stop();
    media.Run([&] {
        endpoint->socket.ShiftOutGroup();
        delete endpoint;
    });
}

// The schedule on the framework's own timer: on a media thread, with a
// candidate that never answers, timer 4001 brings the retransmissions.
TEST_F(StunPeer, RetransmissionRunsOnTheThreadsTimer)
{
    net_test::IoThread media;
    ASSERT_TRUE(media.Start("xMediaThread"));
    EventLog events;
    StunEndpoint* endpoint = nullptr;
    int silentPort = -1;
    media.Run([&] {
        CQuorThreadShiftUI::CloseGroup();
        endpoint = new StunEndpoint(events);
        if (endpoint->socket.OpenSocket("127.0.0.1", 0))
            endpoint->socket.ShiftInGroup();
    });
    // A bound port that reads nothing: the requests go unanswered.
    int error = 0;
    // The port has to be bound, not merely unused: on loopback a closed port is answered with an
    // ICMP error, while this one keeps quiet. The descriptor stays open to the end of the test for
    // the same reason.
    quor::platform::CUniqueFd silent = quor::platform::OpenSocketUDP(net_test::Loopback(), 0, error);
    std::uint32_t ignored = 0;
    ASSERT_TRUE(quor::platform::GetSocketLocalAddr(silent.Get(), ignored, silentPort, error));
    media.Run([&] {
        endpoint->enabled = true;
        endpoint->GetSTUN().SetRemote("Ja9p", "jMGu3Oca9ssWfGdTwJZjj7", {"127.0.0.1"},
                                      {std::to_string(silentPort).c_str()});
        endpoint->GetSTUN().SendBindingRequest(kLocalUfrag, "Ja9p");
    });
    // WaitFor returns at the first entry of a kind, and a retransmission needs two, so the test
    // waits on the log's own mutex and condition with its own count.
    std::unique_lock lock(events.mutex);
    EXPECT_TRUE(events.changed.wait_for(lock, std::chrono::seconds(60), [&] { return events.CountLocked("request") >= 2; }));
    // Of takes the same mutex, which is not recursive, so calling it with the lock still held
    // would never return.
    lock.unlock();
    const auto requests = events.Of("request");
    ASSERT_GE(requests.size(), 2u);
    // A retransmission repeats the request byte for byte, transaction ID included. A difference
    // would mean that a new transaction had been started.
    EXPECT_EQ(requests[0].bytes, requests[1].bytes);
    EXPECT_EQ(requests[1].port, silentPort);
    media.Run([&] {
        endpoint->socket.ShiftOutGroup();
        delete endpoint;
    });
}

}  // namespace
