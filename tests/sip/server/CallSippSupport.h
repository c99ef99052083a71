// What the tests that put sipp at the far end of a call share: the server on
// its own thread with its real transport and media, an event target that
// writes every call event as one text, a host thread that reacts to those
// events by driving the legs on the server thread (accept, status, hang-up,
// hold), catch-all lines as the callers' source and lines towards a sipp
// that answers, and the checks of what the server sent.
//
// Event texts: the event name without "On", the call id, then the
// arguments: "IncomingCall 3", "CallConnecting 3 180", "CallFailed 3 486
// Busy Here|<contact>", "HoldCallFailed 3 -1", "CallClosed 3", ...
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/CQuorCodecList.h"
#include "runtime/CQuorDataBlock.h"
#include "sip/server/CCallSIP.h"
#include "sip/server/CLineSIP.h"
#include "sip/server/CMainServerSIP.h"
#include "tests/sip/server/ServerTestSupport.h"
#include "tests/sip/server/SippServerSupport.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/PeerTools.h"
#include "tests/support/SipTshark.h"
#include "tests/support/SippTools.h"

namespace callsipp {

using servertest::Header;
using servertest::kTransports;
using servertest::Scenario;
using servertest::StartLine;
using servertest::TransportCase;

// The first number after the event name: the call id.
inline std::uint32_t CallIdOf(const std::string& event)
{
    const auto space = event.find(' ');
    return space == std::string::npos ? 0 : static_cast<std::uint32_t>(std::stoul(event.substr(space + 1)));
}

// A 16-bit mono 8 kHz WAV image of a 400 Hz tone, samples long.
inline CQuorDataBlock ToneWave(int samples)
{
    return servertest::WaveImage(
        samples, [](int i) { return static_cast<std::int16_t>(8000 * std::sin(i * 0.314159)); });
}

// The responses in one received text: a TCP read may hold several
// messages, and a request of the peer may follow a response in it.
inline std::vector<std::string> ResponsesIn(const std::string& text)
{
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at != std::string::npos; at = text.find("\r\nSIP/2.0 ", at + 1)) {
        if (at == 0 && text.rfind("SIP/2.0 ", 0) == 0)
            starts.push_back(0);
        else if (at > 0)
            starts.push_back(at + 2);
    }
    std::vector<std::string> out;
    for (std::size_t i = 0; i < starts.size(); ++i)
        out.push_back(text.substr(starts[i], i + 1 < starts.size() ? starts[i + 1] - starts[i] : std::string::npos));
    return out;
}

// How many provisional responses of each status the server received for
// the initial INVITE (challenged ones too, not re-INVITEs) of the dialog
// with that Call-ID; a reliable one counts once per RSeq, as its copies
// are absorbed.
inline std::map<int, std::size_t> ProvisionalsReceived(const std::vector<servertest::Diagnostic>& diagnostics,
                                                       const std::string& sipCallId)
{
    std::set<std::string> initialCSeqs;
    for (const auto& d : diagnostics)
        if (d.sent && StartLine(d.text).rfind("INVITE ", 0) == 0 && Header(d.text, "Call-ID") == sipCallId &&
            Header(d.text, "To").find(";tag=") == std::string::npos)
            initialCSeqs.insert(Header(d.text, "CSeq"));
    std::map<int, std::size_t> out;
    std::set<std::pair<int, std::string>> reliable;
    for (const auto& d : diagnostics) {
        if (d.sent)
            continue;
        for (const auto& r : ResponsesIn(d.text)) {
            if (Header(r, "Call-ID") != sipCallId || initialCSeqs.count(Header(r, "CSeq")) == 0)
                continue;
            const int status = std::atoi(r.c_str() + 8);
            if (status < 100 || status > 199)
                continue;
            const std::string rseq = Header(r, "RSeq");
            if (rseq.empty() || reliable.insert({status, rseq}).second)
                ++out[status];
        }
    }
    return out;
}

class CallTarget : public servertest::RecordingTarget {
public:
    void OnIncomingCallLine(std::uint32_t callId, std::uint32_t lineId, const char* callerName, const char* callerUser,
                            const char* calledUser, const char*, const char*, const char*, const char*, int,
                            int) override
    {
        Record("IncomingCall " + Id(callId) + " line " + std::to_string(lineId) + " " + callerName + " " +
               callerUser + " " + calledUser);
    }
    void OnIncomingCallUser(std::uint32_t callId, const char* userName, const char*, const char* callerUser,
                            const char* calledUser, const char*, const char*, const char*, const char*, int,
                            int) override
    {
        Record("IncomingCall " + Id(callId) + " user " + userName + " " + callerUser + " " + calledUser);
    }
    void OnCallCancelled(std::uint32_t id) override { Record("CallCancelled " + Id(id)); }
    void OnDialCallConnected(std::uint32_t id) override { Record("DialCallConnected " + Id(id)); }
    void OnCallConnected(std::uint32_t id) override { Record("CallConnected " + Id(id)); }
    void OnCallConnecting(std::uint32_t id, int status, const char*) override
    {
        Record("CallConnecting " + Id(id) + " " + std::to_string(status));
    }
    void OnCallFailed(std::uint32_t id, int status, const char* reason, const char* contact) override
    {
        Record("CallFailed " + Id(id) + " " + std::to_string(status) + " " + reason + "|" + contact);
    }
    void OnRemoteHoldCall(std::uint32_t id) override { Record("RemoteHoldCall " + Id(id)); }
    void OnRemoteUnHoldCall(std::uint32_t id) override { Record("RemoteUnHoldCall " + Id(id)); }
    void OnDialCallTimeout(std::uint32_t id) override { Record("DialCallTimeout " + Id(id)); }
    void OnCallTimeout(std::uint32_t id) override { Record("CallTimeout " + Id(id)); }
    void OnHoldCallSuccess(std::uint32_t id) override { Record("HoldCallSuccess " + Id(id)); }
    void OnHoldCallTrying(std::uint32_t id) override { Record("HoldCallTrying " + Id(id)); }
    void OnHoldCallFailed(std::uint32_t id, int status, const char*) override
    {
        Record("HoldCallFailed " + Id(id) + " " + std::to_string(status));
    }
    void OnUnHoldCallSuccess(std::uint32_t id) override { Record("UnHoldCallSuccess " + Id(id)); }
    void OnUnHoldCallTrying(std::uint32_t id) override { Record("UnHoldCallTrying " + Id(id)); }
    void OnUnHoldCallFailed(std::uint32_t id, int status, const char*) override
    {
        Record("UnHoldCallFailed " + Id(id) + " " + std::to_string(status));
    }
    void OnCallHangup(std::uint32_t id) override { Record("CallHangup " + Id(id)); }
    void OnSendReqTransferCallAccepted(std::uint32_t id) override { Record("TransferAccepted " + Id(id)); }
    void OnSendReqTransferCallFailed(std::uint32_t id, int status, const char* reason) override
    {
        Record("TransferFailed " + Id(id) + " " + std::to_string(status) + " " + reason);
    }
    void OnSendReqTransferCallTimeout(std::uint32_t id) override { Record("TransferTimeout " + Id(id)); }
    void OnRecvReqTransferCallBlind(std::uint32_t id, const char* referredByUser, const char* referToUser,
                                    const char* referTo) override
    {
        Record("RecvTransferBlind " + Id(id) + " " + referredByUser + " " + referToUser + " " + referTo);
    }
    void OnRecvReqTransferCallConsult(std::uint32_t id, std::uint32_t replacedId) override
    {
        Record("RecvTransferConsult " + Id(id) + " " +
               (replacedId == 0xFFFFFFFFu ? std::string("-1") : std::to_string(replacedId)));
    }
    void OnDetectedDigitDTMF(std::uint32_t id, int digit, int type, bool enabled) override
    {
        Record("DetectedDigitDTMF " + Id(id) + " " + std::to_string(digit) + " t" + std::to_string(type) +
               (enabled ? " on" : " off"));
    }
    void OnCallClosed(std::uint32_t id) override { Record("CallClosed " + Id(id)); }
    void OnCallRemoved(std::uint32_t id) override { Record("CallRemoved " + Id(id)); }
    // The wave id comes first here, so these never show among a call's events.
    void OnPlayWaveDone(std::uint32_t waveId, std::uint32_t callId) override
    {
        Record("PlayWaveDone " + Id(waveId) + " " + Id(callId));
    }
    void OnRecordedWave(std::uint32_t callId, const CQuorDataBlock& image) override
    {
        Record("RecordedWave " + Id(callId) + " " + std::to_string(image.GetLength()));
    }
    // SIPREC: the recording events of a recorded call, by its id.
    void OnServerConnectingREC(std::uint32_t id, int status, const char*) override
    {
        Record("ServerConnectingREC " + Id(id) + " " + std::to_string(status));
    }
    void OnServerConnectedREC(std::uint32_t id) override { Record("ServerConnectedREC " + Id(id)); }
    void OnServerFailedREC(std::uint32_t id, int status, const char* reason) override
    {
        Record("ServerFailedREC " + Id(id) + " " + std::to_string(status) + " " + reason);
    }
    void OnServerTimeoutREC(std::uint32_t id) override { Record("ServerTimeoutREC " + Id(id)); }
    void OnServerHungupREC(std::uint32_t id) override { Record("ServerHungupREC " + Id(id)); }

    // The events of one call, in order, without their call id; the closing
    // and removal of the leg left out unless withEnd (when they come
    // depends on the answer to our BYE).
    std::vector<std::string> EventsOf(std::uint32_t callId, bool withEnd = false)
    {
        std::vector<std::string> out;
        for (const auto& e : Events()) {
            const auto space = e.find(' ');
            const bool end = e.rfind("CallClosed", 0) == 0 || e.rfind("CallRemoved", 0) == 0;
            if (space == std::string::npos || e.rfind("IncomingCall", 0) == 0 || (end && !withEnd) ||
                CallIdOf(e) != callId)
                continue;
            const auto rest = e.find(' ', space + 1);
            out.push_back(e.substr(0, space) + (rest == std::string::npos ? "" : e.substr(rest)));
        }
        return out;
    }

private:
    static std::string Id(std::uint32_t id) { return std::to_string(id); }
};

// The server with listeners on 127.0.0.1, the host thread and one sipp.
class CallSippFixture : public ::testing::Test {
protected:
    // What the host does on an event, on its own thread; it drives the
    // legs through the operations below.
    using Reaction = std::function<void(const std::string& event)>;

    void SetUp() override
    {
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kSipp), quortest::kSipp);
        ASSERT_TRUE(m_thread.IsRunning());
        ASSERT_TRUE(m_dir.Create("quor-call-sipp"));
        bool started = false;
        ASSERT_TRUE(m_thread.Run([&] {
            m_server = std::make_unique<CMainServerSIP>();
            started = m_server->Start(&m_target);
            // What came in too: the provisionals a call received.
            m_server->SetDiagnostics(true, true);
        }));
        ASSERT_TRUE(started);
    }
    void TearDown() override
    {
        m_sipp.Kill();
        if (HasFailure()) {
            std::cerr << "sipp log:\n"
                      << m_sipp.Log() << "\nsipp errors:\n"
                      << quortest::ReadText(m_dir.Path() / "errors.log") << "\nsent by the server:\n";
            for (const auto& s : Sent())
                std::cerr << s << "\n----\n";
            std::cerr << "events:\n";
            for (const auto& e : m_target.Events())
                std::cerr << e << "\n";
        }
        m_stop = true;
        m_target.Notify();
        if (m_host.joinable())
            m_host.join();
        m_thread.Run([this] {
            if (m_server)
                m_server->Stop();
            m_server.reset();
        });
    }

    // A listener of the transport on 127.0.0.1; its port, or -1.
    int Open(bool tcp)
    {
        m_port = servertest::OpenLoopback(m_thread, *m_server, tcp ? 1 : 0);
        return m_port;
    }
    // The catch-all line of the transport: every caller's source, with the
    // login "alice" and the password given (none: no challenge).
    void AddCatchAll(bool tcp, const char* password, std::uint32_t lineId = 7)
    {
        On([&] {
            ASSERT_EQ(0, m_server->GetLines().Add(new CLineSIP(lineId, tcp ? 1 : 0, "<sip:any@127.0.0.1>", "any",
                                                               "alice", password, "127.0.0.1",
                                                               CLineSIP::kCatchAllAddress, -1)));
        });
    }
    // A line towards a sipp on 127.0.0.1:port, logging in as alice.
    void AddLine(bool tcp, int port, const char* password = "secret", std::uint32_t lineId = 5)
    {
        On([&] {
            ASSERT_EQ(0, m_server->GetLines().Add(new CLineSIP(lineId, tcp ? 1 : 0, "<sip:alice@127.0.0.1>", "alice",
                                                               "alice", password, "127.0.0.1", "127.0.0.1", port)));
        });
    }

    // The host thread: reaction runs for every event, in order.
    void React(Reaction reaction)
    {
        m_host = std::thread([this, reaction] {
            size_t handled = 0;
            while (!m_stop) {
                m_target.WaitFor([&] { return m_stop || m_target.events.size() > handled; });
                const auto events = m_target.Events();
                for (; handled < events.size() && !m_stop; ++handled)
                    reaction(events[handled]);
            }
        });
    }

    // --- the leg operations, run on the server thread; each false on failure
    bool Accept(std::uint32_t callId, std::uint32_t timeoutWord = 0, const char* codecs = "32")
    {
        return OnLeg(callId, [&](CCallSIP& leg) {
            CQuorCodecList list;
            list.Parse(codecs);
            return leg.Accept(timeoutWord, list, CMediaCryptoSDES(), "");
        });
    }
    bool SendStatus(std::uint32_t callId, int status, const char* reason, const char* contact = "")
    {
        return OnLeg(callId, [&](CCallSIP& leg) {
            bool final = false;
            CQuorCodecList list;
            list.Parse("32");
            return leg.SendStatus(list, status, reason, contact, CMediaCryptoSDES(), final);
        });
    }
    // CloseCall as the layer above will do it: the leg ends by its state and
    // leaves the id index.
    bool Hangup(std::uint32_t callId)
    {
        return OnLeg(callId, [&](CCallSIP& leg) {
            const bool ok = leg.Hangup();
            m_server->GetCallPool().Close(&leg);
            return ok;
        });
    }
    // The server's transfer operations, as the layer above runs them.
    bool TransferBlind(std::uint32_t callId, const char* target)
    {
        bool ok = false;
        On([&] { ok = m_server->SendReqTransferCallBlind(callId, target); });
        return ok;
    }
    bool AcceptTransfer(std::uint32_t callId)
    {
        bool ok = false;
        On([&] { ok = m_server->AcceptTransferCall(callId); });
        return ok;
    }
    bool RejectTransfer(std::uint32_t callId)
    {
        bool ok = false;
        On([&] { ok = m_server->RejectTransferCall(callId); });
        return ok;
    }
    bool Hold(std::uint32_t callId)
    {
        return OnLeg(callId, [&](CCallSIP& leg) { return leg.Invite().Hold(leg); });
    }
    bool UnHold(std::uint32_t callId)
    {
        return OnLeg(callId, [&](CCallSIP& leg) { return leg.Invite().UnHold(leg); });
    }
    // Dials target through a line as the caller "agent"; the new call's id,
    // 0 on failure.
    std::uint32_t Dial(const char* target, std::uint32_t timeoutWord = 0, std::uint32_t lineId = 5)
    {
        std::uint32_t id = 0;
        On([&] {
            CLineSIP* line = m_server->GetLines().Find(lineId);
            ASSERT_NE(nullptr, line);
            CMsgSIP prepared;
            CQuorString login, password, uri, from, to;
            ASSERT_TRUE(line->AddressRequest(prepared, "", "agent", "", target, "", login, password));
            prepared.GetRequestUri(uri);
            prepared.GetFromUri(from);
            prepared.GetToUri(to);
            CCallSIP* leg = m_server->GetCallPool().CreateOutgoing(false);
            ASSERT_NE(nullptr, leg);
            CQuorCodecList codecs;
            codecs.Parse("32");
            if (leg->Dial(timeoutWord, login, password, from, to, uri, codecs, CMediaCryptoSDES(), prepared)) {
                id = leg->GetId();
                KeepSipCallId(id);
            }
        });
        return id;
    }

    // --- sipp
    // A sipp calling the server, run to its end; its exit status.
    int RunUac(const char* scenario, const char* transport, const std::string& extra = "")
    {
        quortest::SippRun run(m_dir.Path());
        const bool tcp = transport[0] == 't';
        const int rc = run.Run("127.0.0.1:" + std::to_string(m_port) + " -sf " + Scenario(scenario) + " -t " +
                               transport + " -s agent -m 1 -p " + std::to_string(quortest::FreeLoopbackPort(tcp)) +
                               (extra.empty() ? "" : " " + extra));
        m_uacLogs = run.Logs();
        m_uacSuccess = run.Stat("SuccessfulCall(C)");
        return rc;
    }
    // A sipp answering on port, up once this returns true.
    bool StartUas(const char* scenario, const char* transport, int port)
    {
        const bool tcp = transport[0] == 't';
        // sipp also binds the media port + 2 for video, which the free-port
        // probe does not hold for it: when a test running beside this one
        // took it, sipp ends at once, and a start with another media port
        // follows.
        const auto log = m_dir.Path() / "sipp.log";
        for (int attempt = 0; attempt < 3; ++attempt) {
            // The log is appended to: only what this start wrote counts.
            const std::size_t logStart = quortest::ReadText(log).size();
            if (!m_sipp.Start({quortest::kSipp, "-sf", Scenario(scenario), "-i", "127.0.0.1", "-p",
                               std::to_string(port), "-mp", std::to_string(quortest::FreeLoopbackPort(false)), "-t",
                               transport, "-m", "1", "-nostdin", "-timeout", "120s", "-trace_err", "-error_file",
                               (m_dir.Path() / "errors.log").string()},
                              log))
                return false;
            bool portClash = false;
            for (int i = 0; i < 400 && !portClash; ++i) {
                if (quortest::LoopbackPortTaken(tcp, port))
                    return true;
                portClash = m_sipp.Log().find("Address already in use", logStart) != std::string::npos;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (!portClash)
                return false;
            m_sipp.Kill();
        }
        return false;
    }
    // The answering sipp's exit status once it ended.
    int WaitUas() { return m_sipp.Wait(std::chrono::seconds(60)); }
    std::string UasLogs() { return m_sipp.Log() + quortest::ReadText(m_dir.Path() / "errors.log"); }

    // --- what the server sent
    std::vector<std::string> Sent() { return servertest::SentTexts(m_target); }
    // The sent messages whose start line begins with prefix ("ACK ", "SIP/2.0 200").
    std::vector<std::string> SentStarting(const char* prefix)
    {
        std::vector<std::string> out;
        for (const auto& s : Sent())
            if (StartLine(s).rfind(prefix, 0) == 0)
                out.push_back(s);
        return out;
    }
    // The same with each message once (quortest::EachOnce).
    std::vector<std::string> SentOnceStarting(const char* prefix) { return quortest::EachOnce(SentStarting(prefix)); }
    // The messages sent once each, when at least n of them have been
    // reported: the report of a message sent reaches the target on its own
    // road, so it may come after an event the same message caused.
    std::vector<std::string> SentStartingOnceThere(const char* prefix, std::size_t n = 1)
    {
        // The wait holds the target's lock: its list is read directly.
        m_target.WaitFor([&] {
            std::vector<std::string> sent;
            for (const auto& d : m_target.diagnostics)
                if (d.sent && StartLine(d.text).rfind(prefix, 0) == 0)
                    sent.push_back(d.text);
            return quortest::EachOnce(sent).size() >= n;
        });
        return SentOnceStarting(prefix);
    }
    // Keeps the SIP Call-ID of a call while its leg is there, on the server
    // thread: Dial does it, a test dialling otherwise right in the same run.
    void KeepSipCallId(std::uint32_t callId)
    {
        if (CCallSIP* leg = m_server->GetCallPool().Find(callId))
            m_sipCallIds[callId] = leg->GetSipCallId().GetBuffer();
    }
    // The events a call we made is expected to raise, from a list written
    // with one "CallConnecting <status>" per provisional status. Over UDP
    // a busy far end may answer later than timer A: it then answers the
    // copy of our INVITE by repeating its last provisional, and each one
    // received is an event of its own. Every such entry becomes as many as
    // the server received of that status (at least the one written); the
    // rest of the list stays as it is. The received texts' diagnostics may
    // trail the events they caused, so this waits for them first: a call
    // that raises more events than it received responses still differs.
    std::vector<std::string> ExpectedEvents(std::uint32_t callId, const std::vector<std::string>& expected)
    {
        const auto known = m_sipCallIds.find(callId);
        if (known == m_sipCallIds.end()) {
            ADD_FAILURE() << "the SIP Call-ID of call " << callId << " is not known";
            return expected;
        }
        const std::string& sipCallId = known->second;
        const std::string eventPrefix = "CallConnecting " + std::to_string(callId) + " ";
        std::map<int, std::size_t> received;
        m_target.WaitFor([&] {
            received = ProvisionalsReceived(m_target.diagnostics, sipCallId);
            for (const auto& e : m_target.events)
                if (e.rfind(eventPrefix, 0) == 0 && received[std::atoi(e.c_str() + eventPrefix.size())]-- == 0)
                    return false;
            return true;
        });
        received = ProvisionalsReceived(m_target.Diagnostics(), sipCallId);
        std::vector<std::string> out;
        for (const auto& e : expected) {
            const std::size_t copies =
                e.rfind("CallConnecting ", 0) == 0 ? std::max<std::size_t>(1, received[std::atoi(e.c_str() + 15)]) : 1;
            out.insert(out.end(), copies, e);
        }
        return out;
    }

    // tshark's SIP dissector reads everything the server sent.
    void CheckWithTshark() { servertest::CheckSentWithTshark(m_target); }
    static std::string BranchOf(const std::string& message)
    {
        const std::string via = Header(message, "Via");
        const auto at = via.find("branch=");
        return at == std::string::npos ? "" : via.substr(at + 7, via.find(';', at) - at - 7);
    }

    void On(const std::function<void()>& f) { ASSERT_TRUE(m_thread.Run(f)); }

    servertest::ServerThread m_thread;
    CallTarget m_target;
    std::unique_ptr<CMainServerSIP> m_server;
    quortest::TempDir m_dir;
    quortest::PeerProcess m_sipp;
    std::thread m_host;
    std::atomic<bool> m_stop{false};
    int m_port = -1;
    std::string m_uacLogs;
    long m_uacSuccess = -1;
    std::map<std::uint32_t, std::string> m_sipCallIds;  // filled on the server thread, read once it ran

private:
    bool OnLeg(std::uint32_t callId, const std::function<bool(CCallSIP&)>& f)
    {
        bool ok = false;
        m_thread.Run([&] {
            if (CCallSIP* leg = m_server->GetCallPool().Find(callId))
                ok = f(*leg);
        });
        return ok;
    }
};

}  // namespace callsipp
