// Our offer read by aiortc's SDP parser, and answers that aiortc makes to it
// read by ours.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ai/CQuorLibWebRTC.h"
#include "ai/CQuorMainWebRTC.h"
#include "ai/webrtc_fingerprint.h"
#include "ai/webrtc_offer.h"
#include "tests/ai/WebRtcTestSupport.h"
#include "tests/support/PeerTools.h"

using namespace QuorWebRTC;
namespace fs = std::filesystem;

namespace {

// An absolute path, so the check in SetUp and the scripts in Run use the same interpreter whatever
// PATH holds.
constexpr const char* kPython = "/usr/bin/python3";

class AiortcSdp : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Importing the module tests for the interpreter and the library at once: either one
        // missing gives a nonzero status.
        const bool present = quortest::RunShell(std::string(kPython) + " -c 'import aiortc' 2>/dev/null").status == 0;
        QUOR_REQUIRE_PEER_TOOL(present, "python3-aiortc");
        ASSERT_TRUE(m_tmp.Create("quor-aiortc-sdp"));
    }

    // Runs a script of tests/peers with args; its standard output, or a
    // failure with its log attached.
    std::string Run(const char* script, const std::string& args)
    {
        // Standard error goes to a file named after the script, which keeps the returned output
        // free of warnings. A second run of the same script in one test overwrites the log.
        const fs::path log = m_tmp.Path() / (std::string(script) + ".log");
        // A script that hangs is ended after 120 seconds and then counts as failed through its
        // status. The parts are joined without quoting, so paths in args have to be free of
        // spaces.
        const std::string command = "timeout 120 " + std::string(kPython) + " " + QUOR_SOURCE_DIR + "/tests/peers/" +
                                    script + " " + args + " 2>" + log.string();
        const quortest::ShellResult r = quortest::RunShell(command);
        // A fatal assertion can't be used in a function that returns a value, so the output is
        // returned after a failure too and callers check what they need.
        EXPECT_EQ(r.status, 0) << command << "\n" << quortest::ReadText(log.string());
        return r.output;
    }

    // Splits at line feeds and drops every carriage return, so our CR LF offer and a script's
    // output compare equal whichever line end the script prints. A last line without a line end is
    // kept.
    static std::vector<std::string> Lines(const std::string& text)
    {
        std::vector<std::string> lines;
        std::string line;
        for (char c : text) {
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else if (c != '\r') {
                line += c;
            }
        }
        if (!line.empty())
            lines.push_back(line);
        return lines;
    }

    // Builds an offer through the same path as real use: the fingerprint source and the opened
    // address must both be set before CreateOffer. The peer and the certificate end with this
    // function; only the text is returned.
    CQuorString FreshOffer()
    {
        struct Peer : CQuorLibWebRTC {
            void OnAudioRTP(const unsigned char*, int) override {}
            void OnDataChannelMessage(const CQuorStringW&) override {}
            void OnStatus(int, const char*) override {}
        } peer;
        CQuorPemFingerprintWebRTC certificate(quortest::ReadText(quortest::AiDataPath("dtls-test-cert.pem")).c_str());
        peer.GetTransport().SetFingerprintSource(&certificate);
        peer.GetTransport().SetOpened("127.0.0.1", 40000);
        CQuorString offer;
        EXPECT_TRUE(peer.CreateOffer(offer));
        return offer;
    }

    quortest::TempDir m_tmp;
};

// Every line but the session-level direction comes back out of aiortc's
// parsed objects, in order; aiortc models direction per media only.
TEST_F(AiortcSdp, ParserReadsEveryLineOfOurOffer)
{
    const CQuorString offer = FreshOffer();
    const fs::path path = m_tmp.Path() / "offer.sdp";
    quortest::WriteFile(path, offer.GetBuffer(), static_cast<size_t>(offer.GetLength()));
    std::vector<std::string> expected = Lines(offer.GetBuffer());
    ASSERT_EQ(expected.size(), 29u);
    // Confirms that index 4 is the direction line before it is erased, so a shifted offer fails
    // here and not in a confusing comparison of the remaining 28 lines.
    ASSERT_EQ(expected[4], "a=sendrecv");
    expected.erase(expected.begin() + 4);
    EXPECT_EQ(Lines(Run("aiortc_read_offer.py", path.string())), expected);
}

// Files carry the exchange: our offer is written out, the script reads it and writes its answer
// together with what its own objects hold, and both are read back.
TEST_F(AiortcSdp, AnswerMadeByAiortcGivesItsCredentialsCandidatesAndFingerprint)
{
    const CQuorString offer = FreshOffer();
    const fs::path offerPath = m_tmp.Path() / "offer.sdp";
    const fs::path answerPath = m_tmp.Path() / "answer.sdp";
    const fs::path expectPath = m_tmp.Path() / "answer.expected";
    quortest::WriteFile(offerPath, offer.GetBuffer(), static_cast<size_t>(offer.GetLength()));
    Run("aiortc_make_answer.py", offerPath.string() + " " + answerPath.string() + " " + expectPath.string());
    const std::string text = quortest::ReadText(answerPath.string());
    const quortest::AnswerExpectation e = quortest::ReadExpectation(expectPath.string());
    // A failed script run does not stop the test by itself. These two checks do, and they keep
    // empty expectations from matching an empty result.
    ASSERT_FALSE(e.ufrag.empty()) << text;
    ASSERT_FALSE(e.addresses.empty()) << text;

    CQuorAnswerWebRTC a;
    ASSERT_TRUE(webrtc_read_answer(text.c_str(), a)) << text;
    EXPECT_EQ(std::string(a.ufrag.GetBuffer()), e.ufrag);
    EXPECT_EQ(std::string(a.password.GetBuffer()), e.password);
    std::vector<std::string> addresses, ports;
    for (size_t i = 0; i < a.addresses.size(); ++i) {
        addresses.emplace_back(a.addresses[i].GetBuffer());
        ports.emplace_back(a.ports[i].GetBuffer());
    }
    // Candidates depend on the machine's network addresses, so they are compared with what the
    // script recorded in this run, in the same order, and not with constants.
    EXPECT_EQ(addresses, e.addresses) << text;
    EXPECT_EQ(ports, e.ports) << text;
    EXPECT_EQ(std::string(a.fingerprint.GetBuffer()), e.fingerprint) << text;
}

}  // namespace
