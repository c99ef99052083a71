#pragma once
// The owner of a PBX object over the real SIP layer, as the layer above would
// be: its event operations run on the thread that pumps the window queue,
// write one log, and decide registrations and incoming calls at once.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "telephony/CQuorSIPLayerExThreadUI.h"
#include "tests/support/LiveThreads.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/SippTools.h"
#include "tests/telephony/RecordingPBX.h"
#include "tests/telephony/TelephonyTestSupport.h"

namespace quor_test {

class OwnerPBX : public RecordingPBX {
public:
    explicit OwnerPBX(CallLog& log) : m_log(log) {}

    // Set on the owner's thread before the events it decides come.
    bool acceptIncoming = true;

    void OnRegisterUser(const char* userName, const char* domain, const char* userAgent, const char* fromIP,
                        std::int32_t fromPort, std::uint32_t regId) override
    {
        RecordingPBX::OnRegisterUser(userName, domain, userAgent, fromIP, fromPort, regId);
        const bool ok = AuthRegister(regId);
        m_log.Add(std::string("AuthRegister(") + (ok ? "1" : "0") + ")");
    }
    void OnIncomingCall(std::uint32_t sessionId, const char* callerName, const char* callerId, const char* dialNo,
                        std::int32_t fromPeerType, const char* fromPeerName, const char* userAgent,
                        const char* fromIP, std::int32_t fromPort) override
    {
        RecordingPBX::OnIncomingCall(sessionId, callerName, callerId, dialNo, fromPeerType, fromPeerName, userAgent,
                                     fromIP, fromPort);
        if (!acceptIncoming)
            return;
        const bool ok = AcceptCallSession(sessionId, "", "", "", -1, "", 30, "");
        m_log.Add(std::string("AcceptCallSession(") + (ok ? "1" : "0") + ")");
    }

protected:
    void Record(const std::string& call) override { m_log.Add(call); }

private:
    CallLog& m_log;
};

// The log entries that begin with prefix.
inline std::vector<std::string> Starting(const CallLog& log, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& c : log.Calls())
        if (c.rfind(prefix, 0) == 0)
            out.push_back(c);
    return out;
}

// The first number inside "Name(n|...)".
inline std::uint32_t FirstId(const std::string& call)
{
    return static_cast<std::uint32_t>(std::stoul(call.substr(call.find('(') + 1)));
}

inline std::string ScenarioFile(const char* folder, const char* name)
{
    return std::string(QUOR_SOURCE_DIR) + "/tests/" + folder + "/scenarios/" + name;
}

// Pumps for as long as a sipp run may take: the bound of one pump is only
// a guard against a hang, sipp's own is 150 s at most.
inline bool PumpLong(const std::function<bool()>& pred)
{
    for (int i = 0; i < 8; ++i)
        if (PumpUntil(pred))
            return true;
    return false;
}

// A sipp phone that registers with digest from scenario and then answers
// what the server sends it with outOfCall, beside the owner, until it ends
// or the test kills it.
struct RegisteredPhone {
    int serverPort = -1;
    const char* transport = "u1";   // sipp's -t
    std::string scenario;           // full paths, as ScenarioFile gives them
    std::string outOfCall;          // none when empty
    std::string user = "alice";
    // Used by scenarios that take their credentials from the command line.
    std::string password = "secret";
    std::vector<std::string> extra;
};

// Starts the phone as name in dir (its screen in name.log, sipp's errors in
// name-errors.log) and pumps until the owner heard that the user's
// registration passed. The phone's port, or -1.
inline int StartRegisteredPhone(quortest::PeerProcess& phone, const std::filesystem::path& dir,
                                const std::string& name, const RegisteredPhone& phoneSetup, const CallLog& log)
{
    const bool stream = phoneSetup.transport[0] != 'u';
    const int phonePort = quortest::FreeLoopbackPort(stream);
    std::vector<std::string> args{quortest::kSipp, "127.0.0.1:" + std::to_string(phoneSetup.serverPort),
                                  "-sf", phoneSetup.scenario};
    if (!phoneSetup.outOfCall.empty()) {
        args.push_back("-oocsf");
        args.push_back(phoneSetup.outOfCall);
    }
    const std::vector<std::string> common{"-t", phoneSetup.transport, "-s", phoneSetup.user, "-au", phoneSetup.user, "-ap",
                                          phoneSetup.password, "-i", "127.0.0.1", "-p", std::to_string(phonePort), "-mp",
                                          std::to_string(quortest::FreeLoopbackPort(false)), "-m", "1", "-nostdin",
                                          "-timeout", "150s", "-trace_err", "-error_file",
                                          (dir / (name + "-errors.log")).string()};
    args.insert(args.end(), common.begin(), common.end());
    args.insert(args.end(), phoneSetup.extra.begin(), phoneSetup.extra.end());
    if (!phone.Start(args, dir / (name + ".log")))
        return -1;
    if (!PumpLong([&] { return log.Contains("OnRegisterUserSuccess(" + phoneSetup.user + "|"); }))
        return -1;
    return phonePort;
}

// Lets what the layer has queued for the window arrive: a deferred callback
// runs only after the records queued before it, and a closed record comes one
// message after its closing one, so two rounds leave nothing behind.
inline bool Settle(CQuorServerLibPBX& pbx)
{
    for (int round = 0; round < 2; ++round) {
        std::atomic<bool> ran{false};
        if (!pbx.GetSIPLayerThread()->RunCallback(
                true,
                [](std::intptr_t, void* data, CSIPLayerExRequestData*, void*) {
                    static_cast<std::atomic<bool>*>(data)->store(true);
                },
                0, &ran))
            return false;
        if (!PumpUntil([&] { return ran.load(); }))
            return false;
    }
    return true;
}

// Ids of this process's running threads whose OS name is name (cut, as the
// OS keeps it, to 15 characters).
inline std::set<long> ThreadsNamed(const std::string& name)
{
    const std::string cut = name.substr(0, 15);
    std::set<long> ids;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        if (quortest::LiveThreadName(e.path()) == cut)
            ids.insert(std::stol(e.path().filename().string()));
    return ids;
}

// A sipp run on a thread of its own, so that the owner can pump its window
// while sipp talks to the server.
class SippPeer {
public:
    explicit SippPeer(const std::filesystem::path& dir) : m_run(dir) {}
    ~SippPeer() { Join(); }
    void Start(const std::string& args)
    {
        m_thread = std::thread([this, args] {
            m_rc = m_run.Run(args);
            m_done = true;
        });
    }
    bool Finished() const { return m_done.load(); }
    int Join()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_rc;
    }
    std::string Logs() const { return m_run.Logs(); }

private:
    quortest::SippRun m_run;
    std::thread m_thread;
    std::atomic<int> m_rc{-1};
    std::atomic<bool> m_done{false};
};

}  // namespace quor_test
