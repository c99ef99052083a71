// The server's operations for the layer above: one table over the operations
// and the causes that make them fail, each row checked for its result and the
// last error it leaves. Before every row a failure leaves 226, so a row that
// succeeds must still show 226 afterwards: a success leaves the last error as
// it was.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime/CQuorDataBlock.h"
#include "sip/server/CCallSIP.h"
#include "sip/server/CMainServerSIP.h"
#include "tests/sip/server/ServerTestSupport.h"

namespace {

using namespace servertest;

// The rows use this value for waves too: LoadWave's result is compared with it, and StopWave takes
// it in place of a wave id to mean every wave.
constexpr std::uint32_t kNoCall = CMainServerSIP::kNoCall;
// The rows rely on no leg in the pool carrying this id. A test that creates legs in bulk would
// have to keep clear of it, or the 222 rows would reach a real call.
constexpr std::uint32_t kUnknownCall = 4242;
constexpr std::uint32_t kUnknownWave = 9999;
constexpr int kPrimed = CMainServerSIP::kErrorNoLine;    // left by the failure before each row
// A marker, not an error code the server is expected to return: RunRows swaps it for kPrimed
// before comparing. A success row therefore expects 226, the number left by the priming failure.
constexpr int kSuccess = -1;                             // expected error of a success: still kPrimed

// One call and what it must leave behind. The rows of a table run in order against the same
// server, so a row may build on the state left by the rows above it.
struct Row {
    const char* name;
    // Operations that return an id, a string or a number are folded into a bool inside the lambda,
    // usually by comparing with kNoCall or testing for an empty string. Extra checks on the
    // server's state are joined on with && or ||.
    std::function<bool(CMainServerSIP&)> op;
    // The value the lambda must return, which is not the same as success. The payload type getters
    // for an unknown call expect true together with error 222, because their lambdas test that the
    // getter returned -1.
    bool result;
    int error;    // kSuccess for a success row
};

class ServerOps : public ServerFixture {
protected:
    void SetUp() override
    {
        // Must come first, since the steps below already work on m_server.
        ServerFixture::SetUp();
        // Transport 1 is left alone here; the row that closes a TCP transport never opened counts
        // on that.
        ASSERT_GT(Open(0), 0);
        // An ASSERT that fails inside the lambda returns from the lambda alone, not from SetUp.
        // The test body is still skipped, because googletest does not run it after a fatal failure
        // during SetUp.
        OnServer([this] {
            // Id 1 is the taken id in the AddLine row, the line that was never registered in the
            // UnRegisterLine row, and the existing line in the registration event test.
            ASSERT_TRUE(m_server->AddLine(1, 0, "Line One", "alice", "alice", "pw", "example.com", "127.0.0.1", 5060));
            // The catch-all line: it has no server to register with or dial to, so RegisterLine,
            // DialCallLine and ConnectToServerRECLine are each expected to refuse it with 270.
            ASSERT_TRUE(m_server->AddLine(3, 0, "", "any", "", "", "", "255.255.255.255", -1));
            // alice exists but never registers in these tests. Dialling her therefore gives 233,
            // not registered, while a name that was never added gives 224.
            ASSERT_TRUE(m_server->AddUser("alice", "pw", "32"));
            // The leg is created straight in the pool and no INVITE is sent for it. It can be
            // found by its id, yet it has no transaction and is not connected, which is why later
            // rows expect 227 and 244 from it and not 222.
            CCallSIP* leg = m_server->GetCallPool().CreateOutgoing(false);
            ASSERT_NE(nullptr, leg);
            // The id is kept and not the pointer, because rows close this leg and later ones use
            // its id again to show that the call is gone.
            m_leg = leg->GetCallId();
            const CQuorDataBlock image = WaveImage(800);
            // With an empty file name the wave comes from the memory block. The missing file row
            // does the reverse: it passes a path and an empty block, and expects 206.
            m_wave = m_server->LoadWave("", image);
            ASSERT_NE(kNoCall, m_wave) << m_server->GetQuorErrorCode();
        });
    }

    // Primes the last error, runs the operation and checks both outcomes, row by row. A failed
    // check does not stop the loop, so when an early row fails, later rows that need its effect
    // may fail as well.
    void RunRows(const std::vector<Row>& rows)
    {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            // Priming, operation and checks share one lambda, so the error read at the end is the
            // one this row left. Capturing by reference relies on OnServer returning only after
            // the lambda has run.
            OnServer([&] {
                ASSERT_FALSE(m_server->RemoveLine(777));
                ASSERT_EQ(kPrimed, m_server->GetQuorErrorCode());
                // The trace is the test thread's; the name shows here.
                EXPECT_EQ(row.result, row.op(*m_server)) << row.name;
                // Read in a statement of its own after the operation has run. For example, the
                // timer row holds -1 and so must still show 226, while a row holding 222 must show
                // 222.
                EXPECT_EQ(row.error == kSuccess ? kPrimed : row.error, m_server->GetQuorErrorCode()) << row.name;
            });
        }
    }

    std::uint32_t m_leg = 0;
    std::uint32_t m_wave = kNoCall;
};

TEST_F(ServerOps, EveryOperationsChecksResultsAndErrors)
{
    const std::uint32_t leg = m_leg;
    const std::uint32_t wave = m_wave;
    // The length is given explicitly because the data is all zero bytes: measured as a C string it
    // would be empty.
    const CQuorDataChunk pcm("\0\0\0\0", 4);
    // In the audio loss row with INT_MAX, 2147483647 seconds times 1000 is 2147483647000
    // milliseconds, far beyond 32 bits, so the value is refused with 247 although it is positive.
    // With the check switched off, 0 seconds is accepted.
    const std::vector<Row> rows = {
        // settings
        {"open: transport 3", [](auto& s) { return s.OpenNetwork(3, "127.0.0.1", 0, ""); }, false, 247},
        {"open: transport -1", [](auto& s) { return s.OpenNetwork(-1, "127.0.0.1", 0, ""); }, false, 247},
        {"close: transport 5", [](auto& s) { return s.CloseNetwork(5); }, false, 247},
        {"close: TCP never opened", [](auto& s) { return s.CloseNetwork(1); }, true, kSuccess},
        {"SIP route: no assigned address", [](auto& s) { return s.AddNetworkRouteSIP("0.0.0.0", "1.2.3.4"); }, false, 247},
        {"SIP route", [](auto& s) { return s.AddNetworkRouteSIP("10.9.9.9", "198.51.100.7"); }, true, kSuccess},
        {"RTP route: empty", [](auto& s) { return s.AddNetworkRouteRTP("", ""); }, false, 247},
        {"RTP route", [](auto& s) { return s.AddNetworkRouteRTP("10.9.9.9", "198.51.100.7"); }, true, kSuccess},
        {"RTP range", [](auto& s) { return s.SetListenPortRangeRTP(40000, 40100); }, true, kSuccess},
        {"audio loss: 0 s", [](auto& s) { return s.AudioSessionLost(true, 0); }, false, 247},
        {"audio loss: -5 s", [](auto& s) { return s.AudioSessionLost(true, -5); }, false, 247},
        {"audio loss: wraps in ms", [](auto& s) { return s.AudioSessionLost(true, INT_MAX); }, false, 247},
        {"audio loss: off with 0 s", [](auto& s) { return s.AudioSessionLost(false, 0); }, true, kSuccess},
        {"audio loss: 30 s", [](auto& s) { return s.AudioSessionLost(true, 30); }, true, kSuccess},
        {"header: kind -1", [](auto& s) { return s.AddCustomHeader(-1, "X-A", "1"); }, false, 247},
        {"header: kind 7", [](auto& s) { return s.AddCustomHeader(7, "X-A", "1"); }, false, 247},
        {"header: empty name", [](auto& s) { return s.AddCustomHeader(4, "", "1"); }, false, 247},
        {"header: line break", [](auto& s) { return s.AddCustomHeader(4, "X-A", "1\r\nX-B: 2"); }, false, 247},
        {"header: kind 4", [](auto& s) { return s.AddCustomHeader(4, "X-A", "1"); }, true, kSuccess},
        {"header remove: kind 7", [](auto& s) { return s.RemoveCustomHeader(7, "X-A"); }, false, 247},
        {"header remove: kind -1", [](auto& s) { return s.RemoveCustomHeader(-1, "X-A"); }, false, 247},
        {"header remove", [](auto& s) { return s.RemoveCustomHeader(4, "x-a"); }, true, kSuccess},
        {"header remove all: kind -1", [](auto& s) { return s.RemoveCustomHeaderAll(-1); }, false, 247},
        {"header remove all: kind 7", [](auto& s) { return s.RemoveCustomHeaderAll(7); }, false, 247},
        {"header remove all: kind 6", [](auto& s) { return s.RemoveCustomHeaderAll(6); }, true, kSuccess},
        {"timer", [](auto& s) { return s.SetTimer(5, 60000); }, true, kSuccess},
        {"kill timer", [](auto& s) { return s.KillTimer(5); }, true, kSuccess},
        {"diagnostics", [](auto& s) { return s.SetDiagnosticLog(false, false); }, true, kSuccess},
        {"user agent", [](auto& s) { return s.SetUserAgentName("QuorServerAiSDK/v2.0.0.2"); }, true, kSuccess},
        {"record format", [](auto& s) { return s.SetRecordFormat(-1); }, true, kSuccess},
        {"expiry", [](auto& s) { return s.RegisterUserExpiry(30); }, true, kSuccess},
        {"scan", [](auto& s) { return s.AttackDetectScanSIP(""); }, true, kSuccess},
        // users and registrations
        {"add user: empty name", [](auto& s) { return s.AddUser("", "pw", ""); }, false, 225},
        {"add user", [](auto& s) { return s.AddUser("bob", "pw", "2"); }, true, kSuccess},
        {"codecs: unknown user",
         [](auto& s) {
             CQuorString list;
             return s.GetUserCodecList("nobody", list);
         },
         false, 224},
        {"codecs",
         [](auto& s) {
             CQuorString list;
             // AddUser stored the name as "alice", so finding "ALICE" shows that the lookup
             // ignores case. The text is compared as well, because a true result with a wrong list
             // must fail the row.
             return s.GetUserCodecList("ALICE", list) && list == "32";
         },
         true, kSuccess},
        {"remove user: unknown", [](auto& s) { return s.RemoveUser("nobody"); }, true, kSuccess},
        {"accept: unknown registration", [](auto& s) { return s.AcceptRegister(123456); }, false, 231},
        {"auth: unknown registration", [](auto& s) { return s.AuthRegister(123456); }, false, 231},
        {"attach: unknown registration", [](auto& s) { return s.AttachRegister(123456, "desk"); }, false, 231},
        {"reject: unknown registration", [](auto& s) { return s.RejectRegister(123456, 486, "Busy"); }, false, 231},
        // lines
        {"add line: id taken",
         [](auto& s) { return s.AddLine(1, 0, "", "bob", "bob", "pw", "example.com", "127.0.0.1", 5070); }, false, 230},
        {"add line: second catch-all on TCP",
         [](auto& s) { return s.AddLine(4, 1, "", "any", "", "", "", "255.255.255.255", 0); }, true, kSuccess},
        {"remove line: unknown", [](auto& s) { return s.RemoveLine(77); }, false, 226},
        {"register line: unknown", [](auto& s) { return s.RegisterLine(77, 60); }, false, 226},
        {"register line: catch-all", [](auto& s) { return s.RegisterLine(3, 60); }, false, 270},
        {"unregister line: unknown", [](auto& s) { return s.UnRegisterLine(77); }, false, 226},
        {"unregister line: never registered", [](auto& s) { return s.UnRegisterLine(1); }, false, 242},
        {"remove line", [](auto& s) { return s.RemoveLine(4); }, true, kSuccess},
        // media of a call
        {"mute: unknown call", [](auto& s) { return s.MuteCallVoice(kUnknownCall, true, true); }, false, 222},
        {"SIPREC mute: unknown call", [](auto& s) { return s.SetCallMuteREC(kUnknownCall, 2); }, false, 222},
        {"pause: unknown call", [](auto& s) { return s.PauseRecordCall(1, kUnknownCall); }, false, 222},
        {"record: unknown call", [](auto& s) { return s.StartRecordCall("", kUnknownCall, 0); }, false, 222},
        {"stop record: unknown call", [](auto& s) { return s.StopRecordCall(kUnknownCall); }, false, 222},
        {"audio: unknown call", [&](auto& s) { return s.SendAudioData(kUnknownCall, pcm); }, false, 222},
        {"wave mode: unknown call", [](auto& s) { return s.SetPlayWaveMode(kUnknownCall, 1); }, false, 222},
        {"wave mode", [&](auto& s) { return s.SetPlayWaveMode(leg, 0); }, true, kSuccess},
        {"mute", [&](auto& s) { return s.MuteCallVoice(leg, false, false); }, true, kSuccess},
        // waves
        {"load: missing file", [](auto& s) { return s.LoadWave("/nonexistent/quor.wav", CQuorDataBlock()) != kNoCall; },
         false, 206},
        {"unload: unknown wave", [](auto& s) { return s.UnloadWave(kUnknownWave); }, false, 251},
        {"play: unknown wave, no call", [](auto& s) { return s.PlayWave(kUnknownWave, kNoCall, false, 0); }, false, 251},
        {"play: wave, unknown call", [&](auto& s) { return s.PlayWave(wave, kUnknownCall, false, 0); }, false, 222},
        {"play: unknown wave and call", [](auto& s) { return s.PlayWave(kUnknownWave, kUnknownCall, false, 0); },
         false, 222},
        {"stop: every wave, unknown call", [](auto& s) { return s.StopWave(kNoCall, kUnknownCall); }, false, 222},
        {"stop: unknown wave", [](auto& s) { return s.StopWave(kUnknownWave, kNoCall); }, false, 251},
        {"volume: unknown wave", [](auto& s) { return s.SetWaveVolume(kUnknownWave, kNoCall, 10); }, false, 251},
        {"volume: unknown call", [&](auto& s) { return s.SetWaveVolume(wave, kUnknownCall, 10); }, false, 222},
        // calls
        {"close: unknown call", [](auto& s) { return s.CloseCall(kUnknownCall); }, false, 222},
        {"close", [&](auto& s) { return s.CloseCall(leg); }, true, kSuccess},
        {"close again", [&](auto& s) { return s.CloseCall(leg); }, false, 222},
        {"mute: closed call", [&](auto& s) { return s.MuteCallVoice(leg, true, true); }, false, 222},
        {"unload", [&](auto& s) { return s.UnloadWave(wave); }, true, kSuccess},
        {"unload again", [&](auto& s) { return s.UnloadWave(wave); }, false, 251},
    };
    // The lambdas hold leg, wave and pcm by reference, so the table has to run while these locals
    // are still in scope.
    RunRows(rows);
}

// The call operations that need no transaction: DTMF, early media and the
// getters, on a leg whose remote SDP named no telephone-event and on one
// whose SDP did.
TEST_F(ServerOps, CallOperationsCheckTheLegTheTypeAndTheTelephoneEvent)
{
    // Set inside the lambda below and used by the rows, which refer to it by reference and so see
    // the id assigned there.
    std::uint32_t toneLeg = 0;
    CQuorString sipCallId;
    OnServer([&] {
        CCallSIP* leg = m_server->GetCallPool().CreateOutgoing(false);
        ASSERT_NE(nullptr, leg);
        toneLeg = leg->GetCallId();
        // This list is what the local codec list row reads back as "32". The leg from SetUp gets
        // no such list.
        CQuorCodecList local;
        local.Parse("32");
        leg->SetLocalCodecs(local);
        // The m= line offers payload types 0 and 101, and the rtpmap line ties 101 to
        // telephone-event. Without that rtpmap line the leg would have no event type, and sending
        // RFC 2833 digits on it would fail with 236 as it does on the other leg.
        const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                "m=audio 4000 RTP/AVP 0 101\r\na=rtpmap:101 telephone-event/8000\r\n";
        // Content-Length is computed from the SDP text, so the body can be edited without the
        // header going out of step.
        const std::string invite = "INVITE sip:svc@127.0.0.1 SIP/2.0\r\n"
                                   "Via: SIP/2.0/UDP 127.0.0.1:5090;branch=z9hG4bK-tone\r\n"
                                   "From: <sip:alice@127.0.0.1>;tag=a1\r\nTo: <sip:svc@127.0.0.1>\r\n"
                                   "Call-ID: tone-1\r\nCSeq: 1 INVITE\r\nContact: <sip:alice@127.0.0.1:5090>\r\n"
                                   "Content-Type: application/sdp\r\nContent-Length: " +
                                   std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
        CMsgSIP message;
        ASSERT_TRUE(message.Parse(invite.c_str()));
        // The SDP is applied by hand, outside any transaction. This gives the leg its event
        // payload type but leaves its remote codec list empty, as a later row expects.
        ASSERT_TRUE(leg->ApplyRemoteSdp(message));
        ASSERT_EQ(101, leg->GetEventPayloadType());
        // Taken from the leg made in SetUp, not from the tone leg that the pointer in this lambda
        // refers to. The Call-ID row compares the server's answer with it.
        sipCallId = m_server->GetCallPool().Find(m_leg)->GetSipCallId();
    });
    const std::uint32_t leg = m_leg;
    // Looks the leg up afresh in each row, so no pointer is kept from one row to the next. The
    // result is used without a null check and must only be asked for legs that are still open.
    auto legOf = [](CMainServerSIP& s, std::uint32_t id) { return s.GetCallPool().Find(id); };
    // The type numbers differ between the two operations: for detection 1 is SIP INFO and 2 is
    // in-band, while for sending 1 is in-band. Detection also takes 3 for the negotiated type, and
    // -1 for all types, but -1 only to switch off.
    const std::vector<Row> rows = {
        // detection
        {"detect: unknown call", [](auto& s) { return s.DetectDigitDTMF(0, kUnknownCall, true); }, false, 222},
        {"detect: type 4", [&](auto& s) { return s.DetectDigitDTMF(4, leg, true); }, false, 235},
        {"detect: type -2", [&](auto& s) { return s.DetectDigitDTMF(-2, leg, false); }, false, 235},
        {"detect: -1 cannot switch on", [&](auto& s) { return s.DetectDigitDTMF(-1, leg, true); }, false, 235},
        {"detect: RFC 2833", [&](auto& s) { return s.DetectDigitDTMF(0, leg, true) && legOf(s, leg)->IsDetectDigitOn(0); },
         true, kSuccess},
        {"detect: SIP INFO", [&](auto& s) { return s.DetectDigitDTMF(1, leg, true) && legOf(s, leg)->IsDetectDigitOn(1); },
         true, kSuccess},
        {"detect: in-band", [&](auto& s) { return s.DetectDigitDTMF(2, leg, true) && legOf(s, leg)->IsDetectDigitOn(2); },
         true, kSuccess},
        {"detect: negotiated type", [&](auto& s) { return s.DetectDigitDTMF(3, toneLeg, true); }, true, kSuccess},
        {"detect: -1 switches all off",
         [&](auto& s) {
             // The three rows that switched types 0, 1 and 2 on must run before this one,
             // otherwise the flags would be off already and the row would prove nothing. The flags
             // are read after the call, since && evaluates from left to right.
             const CCallSIP* l = legOf(s, leg);
             return s.DetectDigitDTMF(-1, leg, false) && !l->IsDetectDigitOn(0) && !l->IsDetectDigitOn(1) &&
                    !l->IsDetectDigitOn(2);
         },
         true, kSuccess},
        // sending
        {"send: unknown call", [](auto& s) { return s.SendDigitDTMF(0, kUnknownCall, 5); }, false, 222},
        {"send: RFC 2833 without telephone-event", [&](auto& s) { return s.SendDigitDTMF(0, leg, 5); }, false, 236},
        {"send: RFC 2833", [&](auto& s) { return s.SendDigitDTMF(0, toneLeg, 5); }, true, kSuccess},
        {"send: in-band needs no telephone-event", [&](auto& s) { return s.SendDigitDTMF(1, leg, 5); }, true, kSuccess},
        // early media
        {"early media: unknown call", [](auto& s) { return s.EnableEarlyMedia(kUnknownCall); }, false, 222},
        {"early media on", [&](auto& s) { return s.EnableEarlyMedia(leg) && legOf(s, leg)->IsEarlyMedia(); }, true,
         kSuccess},
        {"early media off", [&](auto& s) { return s.DisableEarlyMedia(leg) && !legOf(s, leg)->IsEarlyMedia(); },
         true, kSuccess},
        {"early media off: unknown call", [](auto& s) { return s.DisableEarlyMedia(kUnknownCall); }, false, 222},
        // SIPREC extension data
        {"SIPREC data: unknown call", [](auto& s) { return s.SetExtDataREC(kUnknownCall, "x"); }, false, 222},
        {"SIPREC data", [&](auto& s) { return s.SetExtDataREC(leg, "<ext/>"); }, true, kSuccess},
        // getters
        {"Call-ID: unknown call", [](auto& s) { return !s.GetCallIdSIP(kUnknownCall).IsEmpty(); }, false, 222},
        {"Call-ID", [&](auto& s) { return s.GetCallIdSIP(leg) == sipCallId && !sipCallId.IsEmpty(); }, true, kSuccess},
        {"codec list: unknown call", [](auto& s) { return !s.GetCallCodecList(kUnknownCall, true).IsEmpty(); }, false,
         222},
        {"codec list: local", [&](auto& s) { return s.GetCallCodecList(toneLeg, true) == "32"; }, true, kSuccess},
        // An outgoing leg's remote list comes with the answer to its INVITE.
        {"codec list: remote, none offered yet", [&](auto& s) { return s.GetCallCodecList(toneLeg, false).IsEmpty(); },
         true, kSuccess},
        {"payload type sent: unknown call", [](auto& s) { return s.GetCallCodecSend(kUnknownCall) == -1; }, true, 222},
        {"payload type received: unknown call", [](auto& s) { return s.GetCallCodecRecv(kUnknownCall) == -1; }, true,
         222},
        {"payload type sent: the media's",
         [&](auto& s) { return s.GetCallCodecSend(toneLeg) == legOf(s, toneLeg)->GetSendPayloadType(); }, true,
         kSuccess},
        {"user agent: unknown call", [](auto& s) { return !s.GetUserAgentNameCall(kUnknownCall).IsEmpty(); }, false,
         222},
        {"user agent: none heard yet", [&](auto& s) { return s.GetUserAgentNameCall(leg).IsEmpty(); }, true, kSuccess},
    };
    RunRows(rows);
}

// The call operations over the INVITE transaction and the dials: each
// failure cause with its error; a dial that succeeds records its source and
// is reached by its id, one that fails leaves no leg behind.
TEST_F(ServerOps, AnswerHoldReInviteAndDialChecks)
{
    OnServer([this] {
        // A line towards a port where nothing answers: the INVITE goes out
        // and is never heard of again.
        ASSERT_TRUE(m_server->AddLine(8, 0, "Desk", "desk", "desk", "pw", "example.com", "127.0.0.1", 9));
    });
    const std::uint32_t leg = m_leg;
    // Filled in by the dial line row and read by the hold and close rows after it. The lambdas
    // must capture it by reference; a copy would still hold kNoCall.
    std::uint32_t dialled = kNoCall;
    // Everything but the line is fixed, so an error in a row comes from the line or from the
    // server's state. The result is the new call's id, or kNoCall when the dial fails.
    auto dialLine = [](CMainServerSIP& s, std::uint32_t line) {
        return s.DialCallLine(line, "Agent", "agent", "Desk", "desk", "desk", "bob", "32", 0);
    };
    auto dialUser = [](CMainServerSIP& s, const char* user) {
        return s.DialCallUser(user, "Agent", "agent", "", "", "", "", "32", 0);
    };
    const std::vector<Row> rows = {
        {"accept: unknown call", [](auto& s) { return s.AcceptCall(kUnknownCall, "32", 0, ""); }, false, 222},
        {"accept: a dialled leg has no INVITE to answer", [&](auto& s) { return s.AcceptCall(leg, "32", 0, ""); },
         false, 227},
        {"status: unknown call",
         [](auto& s) {
             // Starts as true so that the row also checks the output. The lambda returns false
             // only if the call fails and has cleared the flag as well.
             bool final = true;
             return s.SendStatusResponse(kUnknownCall, 180, "Ringing", "", final, "") || final;
         },
         false, 222},
        {"status: nothing received on the leg",
         [&](auto& s) {
             // The same check on a leg that exists: the lookup succeeds, so the error is 227 for
             // the missing request and not 222.
             bool final = true;
             return s.SendStatusResponse(leg, 180, "Ringing", "", final, "") || final;
         },
         false, 227},
        {"hold: unknown call", [](auto& s) { return s.HoldCall(kUnknownCall, true); }, false, 222},
        {"hold: not connected", [&](auto& s) { return s.HoldCall(leg, true); }, false, 244},
        {"unhold: not connected", [&](auto& s) { return s.HoldCall(leg, false); }, false, 244},
        {"re-INVITE: unknown call", [](auto& s) { return s.ReInviteCall(kUnknownCall, "", "", "", 0, 0); }, false,
         222},
        {"re-INVITE: not connected", [&](auto& s) { return s.ReInviteCall(leg, "", "", "2", 0, 0); }, false, 244},
        {"re-INVITE: a refused list changes nothing",
         [&](auto& s) { return s.GetCallCodecList(leg, true) != "2"; }, true, kSuccess},
        {"dial line: unknown line", [&](auto& s) { return dialLine(s, 77) != kNoCall; }, false, 226},
        {"dial line: catch-all", [&](auto& s) { return dialLine(s, 3) != kNoCall; }, false, 270},
        {"dial user: unknown user", [&](auto& s) { return dialUser(s, "nobody") != kNoCall; }, false, 224},
        {"dial user: not registered", [&](auto& s) { return dialUser(s, "alice") != kNoCall; }, false, 233},
        {"dial line",
         [&](auto& s) {
             dialled = dialLine(s, 8);
             // The pool is only searched with a real id; after a failed dial the pointer stays
             // null and the row returns false.
             const CCallSIP* l = dialled == kNoCall ? nullptr : s.GetCallPool().Find(dialled);
             return l && l->GetSourceType() == CCallSIP::kSourceLine && l->GetSourceLineId() == 8u &&
                    l->GetAuthPassword() == "pw" && s.GetCallCodecList(dialled, true) == "32";
         },
         true, kSuccess},
        {"hold: dialled, not answered", [&](auto& s) { return s.HoldCall(dialled, true); }, false, 244},
        {"close: dialled, ringing", [&](auto& s) { return s.CloseCall(dialled); }, true, kSuccess},
        {"close: dialled again", [&](auto& s) { return s.CloseCall(dialled); }, false, 222},
        {"dial line: no RTP port, no leg left",
         [&](auto& s) {
             // Counted before the dial, so that a leg left behind by the failure shows up as a
             // difference.
             const std::uint32_t before = s.GetCallPool().GetIdCount();
             // The address comes from a range reserved for documentation, so no RTP port can be
             // opened on it and the dial fails with 201. The setting is not put back, which is why
             // this row stands last.
             s.SetNetworkMediaRTP("203.0.113.9", 0);
             const std::uint32_t id = dialLine(s, 8);
             // The row expects false, so either a call id or a changed leg count makes it fail.
             return id != kNoCall || s.GetCallPool().GetIdCount() != before;
         },
         false, 201},
    };
    RunRows(rows);
}

// SIPREC connects: the causes that refuse one before anything is dialled,
// a recorded call whose media cannot be linked, and a connect that pairs a
// dialled call with its recording call, then is replaced by a second.
TEST_F(ServerOps, SiprecConnectChecksAndPairs)
{
    std::uint32_t recordingLeg = kNoCall;
    std::uint32_t dialled = kNoCall;
    std::uint32_t plain = kNoCall;    // a leg whose media channel is gone
    OnServer([&] {
        ASSERT_TRUE(m_server->AddLine(8, 0, "Desk", "desk", "desk", "pw", "example.com", "127.0.0.1", 9));
        // The true marks the leg as a SIPREC recording call. Such a leg is refused as the call to
        // be recorded, with 247.
        CCallSIP* leg = m_server->GetCallPool().CreateOutgoing(true);
        ASSERT_NE(nullptr, leg);
        recordingLeg = leg->GetCallId();
        CCallSIP* bare = m_server->GetCallPool().CreateOutgoing(false);
        ASSERT_NE(nullptr, bare);
        // The leg stays in the pool and passes the lookup. The connect therefore gets as far as
        // dialling the recording call and fails only when the media is to be linked, with 251.
        bare->DeleteCallMedia();
        plain = bare->GetCallId();
        // This is the call that the later rows record. It has its media, unlike the bare leg, so
        // the pairing can succeed.
        dialled = m_server->DialCallLine(8, "Agent", "agent", "Desk", "desk", "desk", "bob", "32", 0);
        ASSERT_NE(kNoCall, dialled) << m_server->GetQuorErrorCode();
    });
    // The first id is the call to be recorded and the second the line over which the recording
    // call is dialled.
    auto line = [](CMainServerSIP& s, std::uint32_t call, std::uint32_t lineId) {
        return s.ConnectToServerRECLine(call, lineId, "Agent", "agent", "Desk", "desk", "desk", "rec", "32", 0);
    };
    auto user = [](CMainServerSIP& s, std::uint32_t call, const char* name) {
        return s.ConnectToServerRECUser(call, name, "Agent", "agent", "", "", "", "", "32", 0);
    };
    // No refused connect leaves a leg behind.
    auto noNewLeg = [](CMainServerSIP& s, const std::function<bool(CMainServerSIP&)>& op) {
        const std::uint32_t before = s.GetCallPool().GetIdCount();
        const bool ok = op(s);
        // True means something went wrong: the connect succeeded, the leg count changed or a pair
        // exists. The wrapped rows expect false and must run before the row that pairs, since from
        // then on the pair count is no longer 0.
        return ok || s.GetCallPool().GetIdCount() != before || s.GetRecPairs().GetCount() != 0;
    };
    // Holds the first recording call's id across rows, so that the second connect can be checked
    // to have removed it.
    std::uint32_t first = kNoCall;
    const std::vector<Row> rows = {
        {"line: unknown call", [&](auto& s) { return noNewLeg(s, [&](auto& t) { return line(t, kUnknownCall, 8); }); },
         false, 222},
        {"line: a recording call is not recorded",
         [&](auto& s) { return noNewLeg(s, [&](auto& t) { return line(t, recordingLeg, 8); }); }, false, 247},
        {"line: unknown line", [&](auto& s) { return noNewLeg(s, [&](auto& t) { return line(t, dialled, 77); }); },
         false, 226},
        {"line: catch-all", [&](auto& s) { return noNewLeg(s, [&](auto& t) { return line(t, dialled, 3); }); }, false,
         270},
        {"user: unknown call",
         [&](auto& s) { return noNewLeg(s, [&](auto& t) { return user(t, kUnknownCall, "alice"); }); }, false, 222},
        {"user: a recording call is not recorded",
         [&](auto& s) { return noNewLeg(s, [&](auto& t) { return user(t, recordingLeg, "alice"); }); }, false, 247},
        {"user: unknown user", [&](auto& s) { return noNewLeg(s, [&](auto& t) { return user(t, dialled, "nobody"); }); },
         false, 224},
        {"user: not registered",
         [&](auto& s) { return noNewLeg(s, [&](auto& t) { return user(t, dialled, "alice"); }); }, false, 233},
        {"line: no media to link, the new call closed again",
         [&](auto& s) { return noNewLeg(s, [&](auto& t) { return line(t, plain, 8); }); }, false, 251},
        {"line: paired",
         [&](auto& s) {
             if (!line(s, dialled, 8))
                 return false;
             // The connect returns only a bool, so the recording call's id has to be looked up
             // through the pair table.
             first = s.GetRecPairs().RecordingOf(dialled);
             const CCallSIP* rec = first == kNoCall ? nullptr : s.GetCallPool().Find(first);
             return rec && rec->IsSiprec() && rec->GetSourceType() == CCallSIP::kSourceLine &&
                    s.GetRecPairs().IsRecording(first);
         },
         true, kSuccess},
        {"line: a second connect replaces the first",
         [&](auto& s) {
             if (!line(s, dialled, 8))
                 return false;
             const std::uint32_t second = s.GetRecPairs().RecordingOf(dialled);
             // Replacing means a new id, the old recording call gone from the pool, and still a
             // single pair, not two.
             return second != kNoCall && second != first && !s.GetCallPool().Find(first) &&
                    s.GetRecPairs().GetCount() == 1;
         },
         true, kSuccess},
        {"a recording call cannot be recorded in turn",
         [&](auto& s) { return line(s, s.GetRecPairs().RecordingOf(dialled), 8); }, false, 247},
        {"closing the recorded call closes its recording call first",
         [&](auto& s) {
             // Read before the close, because the pair is gone afterwards and could no longer name
             // the recording call.
             const std::uint32_t second = s.GetRecPairs().RecordingOf(dialled);
             return s.CloseCall(dialled) && !s.GetCallPool().Find(second) && s.GetRecPairs().GetCount() == 0;
         },
         true, kSuccess},
    };
    RunRows(rows);
}

// The server's custom headers of a kind replace a leg's list of that kind,
// in order; the stop clears every kind.
TEST_F(ServerOps, CustomHeadersReplaceTheLegsListAndLeaveWithTheStop)
{
    OnServer([this] {
        ASSERT_TRUE(m_server->AddCustomHeader(4, "X-First", "1"));
        ASSERT_TRUE(m_server->AddCustomHeader(4, "X-Second", "2"));
        ASSERT_TRUE(m_server->AddCustomHeader(0, "X-Invite", "i"));
        // A bare header list is enough here, since ApplyCustomHeaders works on the list it is
        // given and needs no call.
        CCustomHeader leg;
        ASSERT_TRUE(leg.Add(4, "X-Old", "o"));
        m_server->ApplyCustomHeaders(leg, 4);
        CQuorStringList names, values;
        ASSERT_TRUE(leg.GetNamesValues(4, names, values));
        // Fatal on purpose: the next checks dereference the head and the tail, which need entries
        // to exist. A count of 2 also shows that X-Old was replaced and not kept beside the new
        // headers.
        ASSERT_EQ(2, names.GetCount());
        // The first name and the last value together fix the order: X-First at the head, and the 2
        // of X-Second at the tail.
        EXPECT_STREQ("X-First", names.GetHead()->value.GetBuffer());
        EXPECT_STREQ("2", values.GetTail()->value.GetBuffer());
        // The server does hold X-Invite under kind 0, but only kind 4 was applied, so the leg's
        // list for kind 0 must stay empty.
        EXPECT_EQ(0, leg.GetCount(0));

        // Kinds 4 and 0 both hold headers at this point, so the loop below would notice a stop
        // that cleared only one of them.
        m_server->Stop();
        for (int kind = 0; kind < CCustomHeader::kKinds; ++kind)
            EXPECT_EQ(0, m_server->GetCustomHeaders().GetCount(kind)) << kind;
        // Starts the server again with the same target, so the test ends with it running.
        ASSERT_TRUE(m_server->Start(&m_target));
    });
}

// A line registration's success reaches the host only while the line is in
// the table; its failures always do.
TEST_F(ServerOps, LineSuccessOnlyWhileTheLineExists)
{
    OnServer([this] {
        m_server->OnLineRegisterSuccess(1);
        m_server->OnLineRegisterSuccess(55);
        m_server->OnLineRegisterFailed(55, 408, "Fail to register (time out)");
    });
    EXPECT_EQ((std::vector<std::string>{"LineRegisterSuccess 1", "LineRegisterFailed 55 408 Fail to register (time out)"}),
              m_target.Events());
}

}  // namespace
