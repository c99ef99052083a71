// The AI service stand-in (tests/peers/ai_service_standin.py) for C++ tests:
// a CA and a certificate for 127.0.0.1 made with openssl, the stand-in
// process on a port of its own choosing, and the engine's AI endpoint
// pointed at it.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/PeerTools.h"

namespace quortest {

constexpr const char* kPython = "/usr/bin/python3";
// The service key the stand-in accepts; ".option" parts after it choose the
// stand-in's behaviour for that call ("sk-standin.hold", "sk-standin.401").
constexpr const char* kStandInKey = "sk-standin";

// The options of a call the stand-in answers but never sets up, each with
// the status the engine reports for the step that did not complete.
struct SetUpStall {
    const char* option;
    int status;
    const char* text;
};
inline constexpr SetUpStall kSetUpStalls[] = {
    {"dtlsserver", 134, "Set-up timed out: DTLS handshake did not complete"},
    {"nodatachannel", 135, "Set-up timed out: SCTP data channel did not open"},
    {"nosessioncreated", 136, "Set-up timed out: no session.created from the service"},
};

class AiStandIn {
public:
    AiStandIn() = default;
    AiStandIn(const AiStandIn&) = delete;
    AiStandIn& operator=(const AiStandIn&) = delete;
    ~AiStandIn() { Stop(); }

    // Whether /usr/bin/python3 has the packages the stand-in needs; the
    // reason in why when not.
    static bool Available(std::string* why);

    // Makes the certificates in dir and starts the stand-in in HTTPS mode
    // with the extra switches; returns once it has reported its port. With
    // foreignCertificate it serves a certificate that the other CA signed,
    // which no client trusting CaFile accepts.
    bool Start(const std::filesystem::path& dir, const std::vector<std::string>& extra = {},
               bool foreignCertificate = false);
    // The WebRTC-only mode: offers in, answers out, no HTTPS.
    bool StartWebRtcOnly(const std::filesystem::path& dir, const std::vector<std::string>& extra = {});
    // Closes its stdin, which ends it; kills it when it does not end in time.
    void Stop();

    int Port() const { return m_port; }
    const std::filesystem::path& CaFile() const { return m_ca; }
    // A CA that signed nothing the stand-in presents.
    const std::filesystem::path& OtherCaFile() const { return m_otherCa; }
    const std::filesystem::path& LogFile() const { return m_log; }

    // One line on its stdin: "release", "send CALL|* TEXT", "hangup CALL|*".
    bool Command(const std::string& line);
    // WebRTC-only mode: the answer to an offer, with the call's options.
    bool Offer(const std::string& offer, const std::string& options, std::string* callId, std::string* answer);

    std::string Log() const;
    std::vector<std::string> LogLines() const;
    // Waits for a log line that holds every one of the texts; false when
    // none came within the bound.
    bool WaitForLog(const std::vector<std::string>& texts,
                    std::chrono::milliseconds bound = std::chrono::seconds(30)) const;

private:
    bool Launch(const std::filesystem::path& dir, const std::vector<std::string>& args);
    std::string ReadLine(std::chrono::milliseconds bound);
    std::string ReadBytes(size_t n, std::chrono::milliseconds bound);

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_port = 0;
    std::filesystem::path m_ca, m_otherCa, m_log;
};

// A test whose AI endpoint is the stand-in: SetUp starts it (skipped on a
// developer machine without the packages, failed in CI) and sets the
// endpoint override; TearDown clears the override, stops the stand-in and
// adds its log to a failed test's output.
class AiStandInTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Extra switches of the stand-in for this fixture's tests.
    virtual std::vector<std::string> StandInSwitches() const { return {}; }
    // Whether the stand-in serves a certificate of the other CA.
    virtual bool ForeignCertificate() const { return false; }

    TempDir m_dir;
    AiStandIn m_standIn;
};

// A stand-in test whose objects live on a framework thread of the test's own
// (Thread: one with StartThread, StopThread and a waiting Run): SetUp starts
// it under the fixture's name, TearDown has ReleaseOnThread free those
// objects there before it stops the thread.
template <class Thread>
class AiStandInThreadTest : public AiStandInTest {
protected:
    explicit AiStandInThreadTest(const char* threadName) : m_threadName(threadName) {}

    void SetUp() override
    {
        AiStandInTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_thread.StartThread(m_threadName));
        m_started = true;
    }
    void TearDown() override
    {
        if (m_started) {
            m_thread.Run([this] { ReleaseOnThread(); });
            m_thread.StopThread();
        }
        AiStandInTest::TearDown();
    }
    // Frees, on the thread, what the test made there.
    virtual void ReleaseOnThread() = 0;

    Thread m_thread;

private:
    const char* m_threadName;
    bool m_started = false;
};

}  // namespace quortest
