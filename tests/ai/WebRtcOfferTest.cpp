/*
 * Tests the making of the WebRTC SDP offer and the reading of the answer within the process, with
 * no live peer. The offer is built once from fixed input and compared with a stored file, then
 * through a peer object whose transport first needs a fingerprint source and an opened address.
 * Answers come from a table of short hand-written texts and from two kept files, and each goes
 * through webrtc_read_answer into a CQuorAnswerWebRTC whose fields are compared. The session
 * counter is shared by the whole process, so the test that sets it puts the earlier value back.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "ai/CQuorLibWebRTC.h"
#include "ai/CQuorMainWebRTC.h"
#include "ai/webrtc_fingerprint.h"
#include "ai/webrtc_offer.h"
#include "tests/ai/WebRtcTestSupport.h"

using namespace QuorWebRTC;

namespace {

// Opened as binary so that the CR LF line ends of the SDP data arrive unchanged. A file that can't
// be opened gives an empty string and no error, which is why the golden test checks for emptiness
// first.
std::string ReadData(const char* name)
{
    std::ifstream in(std::string(QUOR_SOURCE_DIR) + "/tests/ai/data/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The certificate's fingerprint as `openssl x509 -fingerprint -sha256` gives it.
constexpr const char* kTestFingerprint =
    "31:E6:2D:D3:20:48:4D:DB:49:F5:DF:13:23:C4:CD:64:D8:A8:85:7B:66:7F:48:AF:E7:C6:FE:A5:70:D8:09:EA";

// Sets every value that would otherwise differ from run to run, so the offer depends only on this
// input and the session id. Changing anything here changes the offer and calls for a new golden
// file.
CQuorOfferInputWebRTC FixedInput()
{
    CQuorOfferInputWebRTC in;
    in.address = "192.0.2.10";
    in.port = 50000;
    in.ssrc = 305419896;
    in.ufrag = "0a1b2c3d";
    in.password = "00112233445566778899aabbccddeeff";
    in.fingerprint = kTestFingerprint;
    return in;
}

// Splits at CR LF only, so a bare line feed stays inside its line and shows up as a wrong line
// count. A final CR LF adds no empty line: "a\r\nb\r\n" gives two lines, and so does "a\r\nb".
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        // The last line may lack its line end. Taking the text's size as its end puts start past
        // the size, which ends the loop.
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

TEST(WebRtcOffer, GoldenOfferByteForByte)
{
    CQuorString offer;
    // The session id is passed in, not drawn from the counter, so the result can be repeated byte
    // for byte.
    ASSERT_TRUE(webrtc_build_offer(FixedInput(), 1234567890u, offer));
    const std::string golden = ReadData("golden-offer.sdp");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(std::string(offer.GetBuffer()), golden);
    // Other tests pick offer lines by index and rely on this count of 29.
    EXPECT_EQ(Lines(offer.GetBuffer()).size(), 29u);
}

TEST(WebRtcOffer, FingerprintOfTheTestCertificate)
{
    CQuorString fp;
    ASSERT_TRUE(webrtc_certificate_fingerprint_pem(ReadData("dtls-test-cert.pem").c_str(), fp));
    // A SHA-256 digest has 32 bytes: 64 hex digits and 31 colons between them make 95 characters.
    EXPECT_EQ(fp.GetLength(), 95);
    EXPECT_STREQ(fp, kTestFingerprint);
    // The text breaks off without an end line. fp still holds the good fingerprint from above, so
    // its emptiness afterwards shows that a failure clears the output.
    EXPECT_FALSE(webrtc_certificate_fingerprint_pem("-----BEGIN CERTIFICATE-----\nAAAA\n", fp));
    EXPECT_TRUE(fp.IsEmpty());
    EXPECT_FALSE(webrtc_certificate_fingerprint_pem(nullptr, fp));
}

// Starts each round from complete input and spoils one value, so a failure can only come from that
// value. The port case concerns the second component, which takes the next port: 65535 + 1 no
// longer fits in 16 bits.
TEST(WebRtcOffer, MissingInputsFail)
{
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        CQuorOfferInputWebRTC in = FixedInput();
        switch (i) {
        case 0: in.address.Empty(); break;
        case 1: in.ufrag.Empty(); break;
        case 2: in.password.Empty(); break;
        case 3: in.fingerprint.Empty(); break;
        case 4: in.port = 65535; break;   // its second component would not exist
        }
        // Filled beforehand so that an empty result proves the builder cleared it, rather than
        // left it alone.
        CQuorString offer = "stale";
        EXPECT_FALSE(webrtc_build_offer(in, 11, offer));
        EXPECT_TRUE(offer.IsEmpty());
    }
}

// A session id is the counter times 10000 plus four random digits, so dividing by 10000 gives the
// counter back. The counter is raised before use: set to 429493 it yields 429494, which is the
// highest value, then wraps to 10 and goes on to 11.
TEST(WebRtcOffer, SessionCounterWrapsToTen)
{
    // The counter belongs to the process, not to this test, so it is saved here and restored at
    // the end.
    const std::uint32_t saved = webrtc_session_counter();
    webrtc_set_session_counter(429493);
    EXPECT_EQ(webrtc_next_session_id() / 10000, 429494u);
    EXPECT_EQ(webrtc_next_session_id() / 10000, 10u);
    EXPECT_EQ(webrtc_next_session_id() / 10000, 11u);
    // A counter left below ten by any means is raised, never used as it stands.
    webrtc_set_session_counter(3);
    // Simple counting on from 3 would give 4; the lower bound lifts it to 10.
    EXPECT_EQ(webrtc_next_session_id() / 10000, 10u);
    // The largest id stays below 2^32 and every added digit is 0 to 8.
    webrtc_set_session_counter(429493);
    for (int i = 0; i < 200; ++i) {
        // Set again in every round, because the call below moves the counter on and the next one
        // would wrap. At the top value the largest possible id is 4294948888, still below
        // 4294967296.
        webrtc_set_session_counter(429493);
        const std::uint32_t id = webrtc_next_session_id();
        EXPECT_EQ(id / 10000, 429494u);
        // Takes the digits from the right. Counting to four, instead of stopping when digits
        // reaches zero, covers leading zeros as well.
        for (std::uint32_t digits = id % 10000, n = 0; n < 4; ++n, digits /= 10)
            EXPECT_LE(digits % 10, 8u) << id;
    }
    // Not reached through a fatal assertion, as the test uses only EXPECT_ macros, so the value is
    // put back even after a failed check.
    webrtc_set_session_counter(saved);
}

// The lengths are 8 hex digits for the ufrag and 32 for the password. Two calls must give
// different passwords; with 32 random hex digits a chance match is not a practical concern. The
// short ufrags are not compared with each other.
TEST(WebRtcOffer, IceCredentialsAreLowercaseHex)
{
    CQuorString ufrag, password, ufrag2, password2;
    ASSERT_TRUE(webrtc_new_ice_credentials(ufrag, password));
    ASSERT_TRUE(webrtc_new_ice_credentials(ufrag2, password2));
    EXPECT_EQ(ufrag.GetLength(), 8);
    EXPECT_EQ(password.GetLength(), 32);
    for (const char* p = password; *p; ++p)
        EXPECT_TRUE((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f')) << password.GetBuffer();
    EXPECT_NE(std::string(password.GetBuffer()), std::string(password2.GetBuffer()));
}

// Keeps each status with its text in the order of arrival and drops audio and data messages, so a
// test can check both how many reports CreateOffer made and which.
class RecordingPeer : public CQuorLibWebRTC {
public:
    void OnAudioRTP(const unsigned char*, int) override {}
    void OnDataChannelMessage(const CQuorStringW&) override {}
    void OnStatus(int code, const char* text) override { statuses.emplace_back(code, text); }
    std::vector<std::pair<int, std::string>> statuses;
};

TEST(WebRtcOffer, CreateOfferReportsItsStatus)
{
    RecordingPeer peer;
    CQuorPemFingerprintWebRTC certificate(ReadData("dtls-test-cert.pem").c_str());
    // The transport gets the address of the certificate object, which therefore has to live
    // through every CreateOffer call that uses it.
    peer.GetTransport().SetFingerprintSource(&certificate);
    CQuorString offer = "stale";
    // The certificate is set but the transport has no address yet, so the call fails, empties the
    // stale text and reports 102.
    EXPECT_FALSE(peer.CreateOffer(offer));
    EXPECT_TRUE(offer.IsEmpty());
    // Gives the transport the address and port that the offer announces, without a socket being
    // opened in the test.
    peer.GetTransport().SetOpened("192.0.2.10", 50000);
    EXPECT_TRUE(peer.CreateOffer(offer));
    // One report per call, the failure first and then the success. The check is fatal because the
    // next lines index the vector.
    ASSERT_EQ(peer.statuses.size(), 2u);
    EXPECT_EQ(peer.statuses[0], std::make_pair(102, std::string("WebRTC: Failed to create offer")));
    EXPECT_EQ(peer.statuses[1], std::make_pair(101, std::string("WebRTC: Offer created successfully")));
    // Without a certificate there is nothing to announce.
    peer.GetTransport().SetFingerprintSource(nullptr);
    EXPECT_FALSE(peer.CreateOffer(offer));
    EXPECT_EQ(peer.statuses.back().first, 102);
}

// Credentials, SSRC and cname belong to the transport and stay the same when it makes another
// offer. Only the "o=" line at index 1 changes, since each offer takes a new session id.
TEST(WebRtcOffer, TwoOffersDifferOnlyInTheSessionId)
{
    RecordingPeer peer;
    CQuorPemFingerprintWebRTC certificate(ReadData("dtls-test-cert.pem").c_str());
    CQuorMainWebRTC& t = peer.GetTransport();
    t.SetFingerprintSource(&certificate);
    t.SetOpened("192.0.2.10", 50000);
    CQuorString first, second;
    ASSERT_TRUE(peer.CreateOffer(first));
    ASSERT_TRUE(peer.CreateOffer(second));
    const auto a = Lines(first.GetBuffer());
    const auto b = Lines(second.GetBuffer());
    ASSERT_EQ(a.size(), 29u);
    ASSERT_EQ(b.size(), 29u);
    EXPECT_NE(a[1], b[1]);
    for (size_t i = 0; i < a.size(); ++i)
        if (i != 1) {
            EXPECT_EQ(a[i], b[i]) << i;
        }
    // Indexes count from zero in the 29-line offer. The values are read back from the transport,
    // so this ties what is announced to what the transport itself holds.
    EXPECT_EQ(a[13], "a=ice-ufrag:" + std::string(t.GetLocalUfrag().GetBuffer()));
    EXPECT_EQ(a[14], "a=ice-pwd:" + std::string(t.GetLocalPassword().GetBuffer()));
    EXPECT_EQ(a[5], std::string("a=fingerprint:sha-256 ") + kTestFingerprint);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest of the cname differs between transports and is not compared.
    EXPECT_EQ(a[20].rfind("a=ssrc:" + std::to_string(t.GetSSRC()) + " cname:{", 0), 0u);
    // The top bit stays clear, so the value is the same whether it is held as a signed or an
    // unsigned 32-bit number.
    EXPECT_LT(t.GetSSRC(), 0x80000000u);
    // Another transport has other credentials.
    RecordingPeer other;
    EXPECT_NE(std::string(other.GetTransport().GetLocalPassword().GetBuffer()),
              std::string(t.GetLocalPassword().GetBuffer()));
}

// --- the answer

const std::string kAnswerHead = "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n";

// One answer text with the fields expected from it. ok tells only whether the text could be
// parsed: an answer without an audio section still gives true, with every field empty.
struct AnswerCase {
    const char* name;
    std::string text;
    bool ok;
    const char* ufrag;
    const char* password;
    // Parallel to ports: entry i of both comes from the same candidate. Address and port are the
    // fifth and sixth words of a candidate line, so a line with five words is skipped. Both are
    // kept as text without a range or format check, as the row with "peer.example" and 70000
    // shows.
    std::vector<std::string> addresses;
    std::vector<std::string> ports;
    // Holds the algorithm name as well as the digest, spelled as in the answer. Only SHA-256
    // counts, and the audio section goes before the session level: a SHA-1 line in the audio
    // section leaves the session's SHA-256 in force.
    const char* fingerprint;
};

// Credentials are taken from the first audio section only, in either order, and only as a pair: a
// ufrag alone leaves both empty. The scan ends once both are found, so a later ufrag does not
// replace the first. The rows use kAnswerHead, which has to stay above this table, because objects
// of one source file are constructed in the order of their definition.
const AnswerCase kAnswerCases[] = {
    {"empty_text", "", false, "", "", {}, {}, ""},
    {"unparsable", "v=0\r\nt=0 0\r\n", false, "", "", {}, {}, ""},
    {"no_audio_section", kAnswerHead + "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=ice-ufrag:u\r\n"
                                       "a=ice-pwd:p\r\n",
     true, "", "", {}, {}, ""},
    {"password_before_ufrag", kAnswerHead + "m=audio 9 RTP/AVP 0\r\na=ice-pwd:pass\r\na=ice-ufrag:frag\r\n", true,
     "frag", "pass", {}, {}, ""},
    {"names_without_case", kAnswerHead + "m=AUDIO 9 RTP/AVP 0\r\na=ICE-UFRAG:frag\r\na=Ice-Pwd:pass\r\n"
                                         "a=CANDIDATE:1 1 udp 5 192.0.2.1 1000 typ host\r\n",
     true, "frag", "pass", {"192.0.2.1"}, {"1000"}, ""},
    {"scan_stops_once_both_seen", kAnswerHead + "m=audio 9 RTP/AVP 0\r\na=ice-ufrag:a\r\na=ice-pwd:b\r\n"
                                                "a=ice-ufrag:later\r\n",
     true, "a", "b", {}, {}, ""},
    {"only_ufrag_gives_neither", kAnswerHead + "m=audio 9 RTP/AVP 0\r\na=ice-ufrag:frag\r\n", true, "", "", {}, {},
     ""},
    {"session_level_credentials_not_read", kAnswerHead + "a=ice-ufrag:frag\r\na=ice-pwd:pass\r\nm=audio 9 RTP/AVP 0\r\n",
     true, "", "", {}, {}, ""},
    {"udp_candidate_added_tcp_skipped",
     kAnswerHead + "m=audio 9 RTP/AVP 0\r\na=candidate:1 1 tcp 5 192.0.2.9 9 typ host tcptype active\r\n"
                   "a=candidate:1 1 UDP 2130706431 192.0.2.1 54400 typ host\r\n",
     true, "", "", {"192.0.2.1"}, {"54400"}, ""},
    {"short_candidate_skipped", kAnswerHead + "m=audio 9 RTP/AVP 0\r\na=candidate:1 1 udp 5 192.0.2.1\r\n"
                                              "a=candidate:2 1 udp 5 192.0.2.2 7\r\n",
     true, "", "", {"192.0.2.2"}, {"7"}, ""},
    {"candidates_kept_in_order_whatever_they_hold",
     kAnswerHead + "m=audio 9 RTP/AVP 0\r\na=candidate:1 2 udp 1 fd00::2 45993 typ host\r\n"
                   "a=candidate:1 1 udp 9 peer.example 70000 typ srflx\r\n",
     true, "", "", {"fd00::2", "peer.example"}, {"45993", "70000"}, ""},
    {"only_first_audio_section",
     kAnswerHead + "m=audio 9 RTP/AVP 0\r\na=ice-ufrag:one\r\na=ice-pwd:1\r\na=candidate:1 1 udp 1 192.0.2.1 1 typ host\r\n"
                   "m=audio 9 RTP/AVP 0\r\na=ice-ufrag:two\r\na=ice-pwd:2\r\na=candidate:1 1 udp 1 192.0.2.2 2 typ host\r\n",
     true, "one", "1", {"192.0.2.1"}, {"1"}, ""},
    {"audio_after_application",
     kAnswerHead + "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=ice-ufrag:dc\r\na=ice-pwd:dc\r\n"
                   "m=audio 9 RTP/AVP 0\r\na=ice-ufrag:au\r\na=ice-pwd:au\r\n",
     true, "au", "au", {}, {}, ""},
    {"audio_fingerprint_wins", kAnswerHead + "a=fingerprint:sha-256 AA:BB\r\nm=audio 9 RTP/AVP 0\r\n"
                                             "a=fingerprint:sha-256 CC:DD\r\n",
     true, "", "", {}, {}, "sha-256 CC:DD"},
    {"session_fingerprint_as_fallback", kAnswerHead + "a=fingerprint:sha-256 AA:BB\r\nm=audio 9 RTP/AVP 0\r\n", true,
     "", "", {}, {}, "sha-256 AA:BB"},
    {"sha256_among_several", kAnswerHead + "m=audio 9 RTP/AVP 0\r\na=fingerprint:sha-1 11:22\r\n"
                                           "a=fingerprint:SHA-256 CC:DD\r\na=fingerprint:sha-512 33:44\r\n",
     true, "", "", {}, {}, "SHA-256 CC:DD"},
    {"no_sha256_leaves_it_empty", kAnswerHead + "m=audio 9 RTP/AVP 0\r\na=fingerprint:sha-1 11:22\r\n", true, "", "",
     {}, {}, ""},
    {"audio_sha1_session_sha256", kAnswerHead + "a=fingerprint:sha-256 AA:BB\r\nm=audio 9 RTP/AVP 0\r\n"
                                                "a=fingerprint:sha-1 11:22\r\n",
     true, "", "", {}, {}, "sha-256 AA:BB"},
};

// Makes every row a test of its own, so one failing row doesn't keep the others from running and
// each can be selected by name.
class AnswerOutcome : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerOutcome, MatchesTable)
{
    const AnswerCase& c = GetParam();
    CQuorAnswerWebRTC a;
    // Left-over content from an earlier answer must not survive; rows that expect an empty ufrag,
    // the failing ones included, would show it.
    a.ufrag = "stale";
    // Not fatal on purpose: the fields are checked after a failed parse too, where they have to be
    // empty.
    EXPECT_EQ(webrtc_read_answer(c.text.c_str(), a), c.ok);
    EXPECT_EQ(std::string(a.ufrag.GetBuffer()), c.ufrag);
    EXPECT_EQ(std::string(a.password.GetBuffer()), c.password);
    std::vector<std::string> addresses, ports;
    for (const auto& s : a.addresses)
        addresses.emplace_back(s.GetBuffer());
    for (const auto& s : a.ports)
        ports.emplace_back(s.GetBuffer());
    EXPECT_EQ(addresses, c.addresses);
    EXPECT_EQ(ports, c.ports);
    EXPECT_EQ(std::string(a.fingerprint.GetBuffer()), c.fingerprint);
}

// The row's name becomes the suffix of the test's name, so it must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, AnswerOutcome, ::testing::ValuesIn(kAnswerCases),
                         [](const auto& i) { return std::string(i.param.name); });

// An answer that aiortc made to the golden offer, kept with what aiortc's own
// objects said its audio transport's credentials, candidates and fingerprint
// were (tests/peers/aiortc_make_answer.py).
TEST(WebRtcAnswer, KeptAiortcAnswer)
{
    const std::string text = quortest::ReadText(quortest::AiDataPath("aiortc-answer.sdp"));
    const quortest::AnswerExpectation e = quortest::ReadExpectation(quortest::AiDataPath("aiortc-answer.expected"));
    ASSERT_FALSE(text.empty());
    // An expectation that could not be read would be empty and say nothing about the answer, so
    // the test stops here.
    ASSERT_FALSE(e.ufrag.empty());
    CQuorAnswerWebRTC a;
    ASSERT_TRUE(webrtc_read_answer(text.c_str(), a));
    EXPECT_EQ(std::string(a.ufrag.GetBuffer()), e.ufrag);
    EXPECT_EQ(std::string(a.password.GetBuffer()), e.password);
    std::vector<std::string> addresses, ports;
    // Uses the number of addresses for both lists, which relies on the reader adding an address
    // and its port together.
    for (size_t i = 0; i < a.addresses.size(); ++i) {
        addresses.emplace_back(a.addresses[i].GetBuffer());
        ports.emplace_back(a.ports[i].GetBuffer());
    }
    EXPECT_EQ(addresses, e.addresses);
    EXPECT_EQ(ports, e.ports);
    EXPECT_EQ(std::string(a.fingerprint.GetBuffer()), e.fingerprint);
}

// An answer that the AI service's stand-in (tests/peers/ai_service_standin.py,
// WebRTC-only mode) made to the golden offer, kept with the lines of its log
// that name the ICE ufrag and the fingerprint of the peer it made.
TEST(WebRtcAnswer, KeptStandInAnswer)
{
    const std::string text = quortest::ReadText(quortest::AiDataPath("standin-answer.sdp"));
    const std::string log = quortest::ReadText(quortest::AiDataPath("standin-answer.log"));
    // Finds the first mention of the event, then the first such field after it, and returns the
    // text up to the next quote. With "event":"ice.local" followed by "ufrag":"ab12" it returns
    // ab12. The field must come after its event in the log, and escapes in the value are not
    // undone. A missing event or field gives an empty string, which the assertions below catch.
    auto logged = [&](const char* event, const char* field) {
        const size_t at = log.find(std::string("\"event\":\"") + event + "\"");
        const std::string key = std::string("\"") + field + "\":\"";
        const size_t start = log.find(key, at);
        if (at == std::string::npos || start == std::string::npos)
            return std::string();
        return log.substr(start + key.size(), log.find('"', start + key.size()) - start - key.size());
    };
    const std::string ufrag = logged("ice.local", "ufrag");
    const std::string fingerprint = logged("answer.made", "fingerprint");
    ASSERT_FALSE(ufrag.empty());
    ASSERT_FALSE(fingerprint.empty());
    CQuorAnswerWebRTC a;
    ASSERT_TRUE(webrtc_read_answer(text.c_str(), a));
    EXPECT_EQ(std::string(a.ufrag.GetBuffer()), ufrag);
    // The log lines give no password to compare with, so only its length is checked.
    EXPECT_EQ(a.password.GetLength(), 22);
    EXPECT_EQ(std::string(a.fingerprint.GetBuffer()), fingerprint);
    // Fatal because the next two lines read the first element. The address and port are those of
    // the kept answer file and change with it.
    ASSERT_EQ(a.addresses.size(), 1u);
    EXPECT_STREQ(a.addresses[0], "127.0.0.1");
    EXPECT_STREQ(a.ports[0], "39656");
}

TEST(WebRtcAnswer, NullTextFails)
{
    // A null text is an ordinary failure with a false result, as for an empty one.
    CQuorAnswerWebRTC a;
    EXPECT_FALSE(webrtc_read_answer(nullptr, a));
}

}  // namespace
