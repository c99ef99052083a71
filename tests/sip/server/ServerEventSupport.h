/*
 * Turns the event interface into a table that tests can loop over. A row's post function is called
 * on a poster object, the event crosses to the thread that receives it, and the logging sink
 * writes it down as one line of text to compare with the row. ServerEventTest runs the rows
 * against LoggingEvents and also checks the channel; ServerLibTest runs the same rows through the
 * library's server-thread object and checks text and thread only. Both clear the log before a row
 * and then wait for a count of exactly one, so a row must cause one event, no more and no fewer.
 */
#pragma once
// The event poster's test side: a receiver that logs every event, and one
// row per poster with what the receiver must see and on which channel.
#include <functional>
#include <string>
#include <vector>

#include "sip/server/CQuorServerEventSIP.h"
#include "tests/sip/server/LoggingSinkSupport.h"

namespace quor_test {

// Writes every event it receives into the log, on the receiving thread.
class LoggingEvents : public LoggingSink<CQuorServerEventSIP> {
public:
    // Stopping belongs in this destructor and not in a base's: the log is inherited, so here it
    // still exists and the logging overrides are still in force, while once this body ends the
    // bases begin to go. It also runs after a test has already called StopEvents, and after a
    // StartEvents that returned false, so StopEvents has to accept both.
    ~LoggingEvents() override { StopEvents(); }
};

// The two values are told apart by the receiver's queuedBatches counter: a Direct event raises it,
// an Ordinary one leaves it as it was. That holds for a receiver started with the locked queue.
// Order is checked within each channel there, not between the two; a receiver without that queue
// is expected to see both kinds in the order they were posted.
enum class Channel { Direct, Ordinary };

// The rows fill this aggregate by position, so moving or inserting a member means changing them
// all. The text pointers refer to string literals, which live as long as the program, so a row can
// be copied freely.
struct EventCase {
    // Goes to SCOPED_TRACE, so a failed check inside the loop says which row it was; nothing is
    // compared with it.
    const char* name;
    // Takes its target as an argument instead of capturing one, which lets the same row drive a
    // LoggingEvents or a CQuorServerMainSIP. It may run on a thread other than the receiving one,
    // so it should touch nothing but the object it is given.
    std::function<void(CQuorServerEventSIP&)> post;
    // Compared as a whole line: strings in quotes, numbers bare, true and false as 1 and 0.
    // ServerLibTest looks for the row that starts with OnHoldCallFailed(32,-1 and swaps its first
    // 16 characters, the operation's name, for OnHoldCallTimeout, so changing that row's id or
    // status means changing that test too.
    const char* expected;
    // Read by ServerEventTest alone. Moving a poster to the other channel must be matched here, or
    // its row fails there although the text is still right.
    Channel channel;
};

// The zero in the middle shows that the length is carried along: a copy that stopped at a zero
// byte would keep 4 of the 6 bytes. The 255 would come out as -1 if bytes were logged as signed
// values.
inline const std::uint8_t kWav[] = {82, 73, 70, 70, 0, 255};

// One row per poster: what the receiver must see, and on which channel.
inline std::vector<EventCase> EventCases()
{
    using E = CQuorServerEventSIP;
    // Built afresh on each call. The values are chosen to expose mistakes on the way: 0xFFFFFFFF
    // must be logged as 4294967295, which fails if an id passes through a signed int, and
    // call_connected uses id 0, which must not be taken for "no call". PostHoldCallFailed has two
    // rows, status -1 and status 488, because the library object reports the first as a time-out.
    // A new poster is covered by both table tests once it has a row here.
    return {
        {"register_user", [](E& e) { e.PostRegisterUser("alice", "example.org", "phone/1", "10.0.0.1", 5062, 7); },
         R"(OnRegisterUser("alice","example.org","phone/1","10.0.0.1",5062,7))", Channel::Direct},
        {"register_user_success", [](E& e) { e.PostRegisterUserSuccess("alice", "10.0.0.1", 5062, 8); },
         R"(OnRegisterUserSuccess("alice","10.0.0.1",5062,8))", Channel::Direct},
        {"register_user_failed", [](E& e) { e.PostRegisterUserFailed("bob", "10.0.0.2", 5060, 9, 1); },
         R"(OnRegisterUserFailed("bob","10.0.0.2",5060,9,1))", Channel::Direct},
        {"unregister_user", [](E& e) { e.PostUnRegisterUser("bob", 1); }, R"(OnUnRegisterUser("bob",1))",
         Channel::Direct},
        {"line_register_trying", [](E& e) { e.PostLineRegisterTrying(3); }, "OnLineRegisterTrying(3)",
         Channel::Ordinary},
        {"line_register_failed", [](E& e) { e.PostLineRegisterFailed(3, 403, "Forbidden"); },
         R"(OnLineRegisterFailed(3,403,"Forbidden"))", Channel::Ordinary},
        {"line_register_success", [](E& e) { e.PostLineRegisterSuccess(3); }, "OnLineRegisterSuccess(3)",
         Channel::Ordinary},
        {"line_unregister_trying", [](E& e) { e.PostLineUnRegisterTrying(4); }, "OnLineUnRegisterTrying(4)",
         Channel::Ordinary},
        {"line_unregister_failed", [](E& e) { e.PostLineUnRegisterFailed(4, 408, "Request Timeout"); },
         R"(OnLineUnRegisterFailed(4,408,"Request Timeout"))", Channel::Ordinary},
        {"line_unregister_success", [](E& e) { e.PostLineUnRegisterSuccess(4); }, "OnLineUnRegisterSuccess(4)",
         Channel::Ordinary},
        {"incoming_call_line",
         [](E& e) {
             // The seven strings all differ, some only in case, as "Carol" and "carol" do, so two
             // of them swapped on the way would change the logged line.
             e.PostIncomingCallLine(11, 2, "Carol", "carol", "svc", "sip:carol@a", "sip:svc@b", "ua/2", "10.0.0.3",
                                    5070, 1);
         },
         R"(OnIncomingCallLine(11,2,"Carol","carol","svc","sip:carol@a","sip:svc@b","ua/2","10.0.0.3",5070,1))",
         Channel::Direct},
        {"incoming_call_user",
         [](E& e) {
             // The null eighth argument must be logged as "", so a poster has to cope with a null
             // string. The closing -1 must keep its sign.
             e.PostIncomingCallUser(12, "dave", "Dave", "dave", "svc", "sip:dave@a", "sip:svc@b", nullptr, "10.0.0.4",
                                    5080, -1);
         },
         R"(OnIncomingCallUser(12,"dave","Dave","dave","svc","sip:dave@a","sip:svc@b","","10.0.0.4",5080,-1))",
         Channel::Direct},
        {"call_cancelled", [](E& e) { e.PostCallCancelled(13); }, "OnCallCancelled(13)", Channel::Direct},
        {"dial_call_connected", [](E& e) { e.PostDialCallConnected(14); }, "OnDialCallConnected(14)",
         Channel::Direct},
        {"call_connected", [](E& e) { e.PostCallConnected(0); }, "OnCallConnected(0)", Channel::Direct},
        {"call_connecting", [](E& e) { e.PostCallConnecting(15, 180, "Ringing"); },
         R"(OnCallConnecting(15,180,"Ringing"))", Channel::Direct},
        {"call_failed", [](E& e) { e.PostCallFailed(16, 302, "Moved", "sip:x@y"); },
         R"(OnCallFailed(16,302,"Moved","sip:x@y"))", Channel::Direct},
        {"play_wave_done", [](E& e) { e.PostPlayWaveDone(5, 17); }, "OnPlayWaveDone(5,17)", Channel::Direct},
        {"detected_digit", [](E& e) { e.PostDetectedDigitDTMF(18, 11, 0, true); }, "OnDetectedDigitDTMF(18,11,0,1)",
         Channel::Direct},
        {"call_audio_lost", [](E& e) { e.PostCallAudioLost(19); }, "OnCallAudioLost(19)", Channel::Ordinary},
        {"transfer_blind", [](E& e) { e.PostRecvReqTransferCallBlind(20, "alice", "bob", "sip:bob@z"); },
         R"(OnRecvReqTransferCallBlind(20,"alice","bob","sip:bob@z"))", Channel::Ordinary},
        {"transfer_consult", [](E& e) { e.PostRecvReqTransferCallConsult(21, 0xFFFFFFFFu); },
         "OnRecvReqTransferCallConsult(21,4294967295)", Channel::Ordinary},
        {"remote_hold", [](E& e) { e.PostRemoteHoldCall(22); }, "OnRemoteHoldCall(22)", Channel::Ordinary},
        {"remote_unhold", [](E& e) { e.PostRemoteUnHoldCall(23); }, "OnRemoteUnHoldCall(23)", Channel::Ordinary},
        {"dial_call_timeout", [](E& e) { e.PostDialCallTimeout(24); }, "OnDialCallTimeout(24)", Channel::Ordinary},
        {"call_timeout", [](E& e) { e.PostCallTimeout(25); }, "OnCallTimeout(25)", Channel::Ordinary},
        {"timer", [](E& e) { e.PostTimer(26); }, "OnTimer(26)", Channel::Ordinary},
        {"diagnostic_sent", [](E& e) { e.PostDiagnosticSentSIP("INVITE ...", "10.0.0.5", 5090); },
         R"(OnDiagnosticSentSIP("INVITE ...","10.0.0.5",5090))", Channel::Ordinary},
        {"diagnostic_recv", [](E& e) { e.PostDiagnosticRecvSIP("SIP/2.0 200 OK", "10.0.0.6", 5091); },
         R"(OnDiagnosticRecvSIP("SIP/2.0 200 OK","10.0.0.6",5091))", Channel::Ordinary},
        {"send_transfer_timeout", [](E& e) { e.PostSendReqTransferCallTimeout(27); },
         "OnSendReqTransferCallTimeout(27)", Channel::Ordinary},
        {"send_transfer_accepted", [](E& e) { e.PostSendReqTransferCallAccepted(28); },
         "OnSendReqTransferCallAccepted(28)", Channel::Ordinary},
        {"send_transfer_failed", [](E& e) { e.PostSendReqTransferCallFailed(29, 603, "Decline"); },
         R"(OnSendReqTransferCallFailed(29,603,"Decline"))", Channel::Ordinary},
        {"hold_success", [](E& e) { e.PostHoldCallSuccess(30); }, "OnHoldCallSuccess(30)", Channel::Ordinary},
        {"hold_trying", [](E& e) { e.PostHoldCallTrying(31); }, "OnHoldCallTrying(31)", Channel::Ordinary},
        {"hold_timeout", [](E& e) { e.PostHoldCallFailed(32, -1, "Request Timeout"); },
         R"(OnHoldCallFailed(32,-1,"Request Timeout"))", Channel::Ordinary},
        {"hold_failed", [](E& e) { e.PostHoldCallFailed(32, 488, "Not Acceptable Here"); },
         R"(OnHoldCallFailed(32,488,"Not Acceptable Here"))", Channel::Ordinary},
        {"unhold_success", [](E& e) { e.PostUnHoldCallSuccess(33); }, "OnUnHoldCallSuccess(33)", Channel::Ordinary},
        {"unhold_trying", [](E& e) { e.PostUnHoldCallTrying(34); }, "OnUnHoldCallTrying(34)", Channel::Ordinary},
        {"unhold_failed", [](E& e) { e.PostUnHoldCallFailed(35, 500, "Server Error"); },
         R"(OnUnHoldCallFailed(35,500,"Server Error"))", Channel::Ordinary},
        {"recorded_wave",
         [](E& e) {
             // sizeof sees the array itself, so the block covers 6 bytes, and the log is expected
             // to show that length before the byte values: wav6:82.73.70.70.0.255.
             CQuorDataBlock wav(kWav, sizeof kWav);
             e.PostRecordedWave(36, wav);
             // Freed right after the post, when the event may still be waiting for the receiver.
             // Freeing it any later would hide a node that merely pointed at these bytes.
             wav.Free();                         // the node holds its own copy
         },
         "OnRecordedWave(36,wav6:82.73.70.70.0.255)", Channel::Direct},
        {"chat_success", [](E& e) { e.PostChatMessageSuccess(37, "hello"); }, R"(OnChatMessageSuccess(37,"hello"))",
         Channel::Ordinary},
        {"chat_timeout", [](E& e) { e.PostChatMessageTimeout(38, "hello"); }, R"(OnChatMessageTimeout(38,"hello"))",
         Channel::Ordinary},
        {"chat_failed", [](E& e) { e.PostChatMessageFailed(39, 404, "Not Found", "hello"); },
         R"(OnChatMessageFailed(39,404,"Not Found","hello"))", Channel::Ordinary},
        {"chat_trying", [](E& e) { e.PostChatMessageTrying(40, 100, "Trying", "hello"); },
         R"(OnChatMessageTrying(40,100,"Trying","hello"))", Channel::Ordinary},
        {"typing_success", [](E& e) { e.PostChatTypingSuccess(41, true); }, "OnChatTypingSuccess(41,1)",
         Channel::Ordinary},
        {"typing_timeout", [](E& e) { e.PostChatTypingTimeout(42, false); }, "OnChatTypingTimeout(42,0)",
         Channel::Ordinary},
        {"typing_trying", [](E& e) { e.PostChatTypingTrying(43, true, 100, "Trying"); },
         R"(OnChatTypingTrying(43,1,100,"Trying"))", Channel::Ordinary},
        {"typing_failed", [](E& e) { e.PostChatTypingFailed(44, false, 486, "Busy Here"); },
         R"(OnChatTypingFailed(44,0,486,"Busy Here"))", Channel::Ordinary},
        {"chat_text_line",
         [](E& e) { e.PostChatMessageTextLine(45, 6, "Eve", "svc", "sip:eve@a", "sip:svc@b", "hi", "10.0.0.7", 5100); },
         R"(OnChatMessageTextLine(45,6,"Eve","svc","sip:eve@a","sip:svc@b","hi","10.0.0.7",5100))", Channel::Ordinary},
        {"chat_text_user",
         [](E& e) {
             // The user form carries the name "eve" where chat_text_line has the number 6; the
             // arguments after it are the same, so the operation's name and this one argument tell
             // the two events apart.
             e.PostChatMessageTextUser(46, "eve", "Eve", "svc", "sip:eve@a", "sip:svc@b", "hi", "10.0.0.7", 5100);
         },
         R"(OnChatMessageTextUser(46,"eve","Eve","svc","sip:eve@a","sip:svc@b","hi","10.0.0.7",5100))",
         Channel::Ordinary},
        {"typing_line_active",
         [](E& e) { e.PostChatTypingLine(47, true, 6, "Eve", "svc", "sip:eve@a", "sip:svc@b", "10.0.0.7", 5100); },
         R"(OnChatTypingLine(47,1,6,"Eve","svc","sip:eve@a","sip:svc@b","10.0.0.7",5100))", Channel::Ordinary},
        {"typing_user_idle",
         [](E& e) {
             // Posts false where typing_line_active posts true, so between them the rows see the
             // flag logged as 0 and as 1. The user name follows the flag here, not the id.
             e.PostChatTypingUser(48, false, "eve", "Eve", "svc", "sip:eve@a", "sip:svc@b", "10.0.0.7", 5100);
         },
         R"(OnChatTypingUser(48,0,"eve","Eve","svc","sip:eve@a","sip:svc@b","10.0.0.7",5100))", Channel::Ordinary},
        {"subscribe_request_line",
         [](E& e) { e.PostSubscribeRequestLine(49, 6, -1, "t1", "t2", "t3", "t4", "10.0.0.8", 5110); },
         R"(OnSubscribeRequestLine(49,6,-1,"t1","t2","t3","t4","10.0.0.8",5110))", Channel::Ordinary},
        {"subscribe_request_user",
         [](E& e) { e.PostSubscribeRequestUser(50, "frank", 600, "t1", "t2", "t3", "t4", "10.0.0.8", 5110); },
         R"(OnSubscribeRequestUser(50,"frank",600,"t1","t2","t3","t4","10.0.0.8",5110))", Channel::Ordinary},
        {"subscribe_success", [](E& e) { e.PostSubscribeSuccess(51); }, "OnSubscribeSuccess(51)", Channel::Ordinary},
        {"subscribe_failed", [](E& e) { e.PostSubscribeFailed(52, 489, "Bad Event"); },
         R"(OnSubscribeFailed(52,489,"Bad Event"))", Channel::Ordinary},
        {"server_connecting_rec", [](E& e) { e.PostServerConnectingREC(53, 183, "Session Progress"); },
         R"(OnServerConnectingREC(53,183,"Session Progress"))", Channel::Ordinary},
        {"server_connected_rec", [](E& e) { e.PostServerConnectedREC(54); }, "OnServerConnectedREC(54)",
         Channel::Ordinary},
        {"server_failed_rec", [](E& e) { e.PostServerFailedREC(55, 503, "Unavailable"); },
         R"(OnServerFailedREC(55,503,"Unavailable"))", Channel::Ordinary},
        {"server_timeout_rec", [](E& e) { e.PostServerTimeoutREC(56); }, "OnServerTimeoutREC(56)", Channel::Ordinary},
        {"server_hungup_rec", [](E& e) { e.PostServerHungupREC(57); }, "OnServerHungupREC(57)", Channel::Ordinary},
        {"attack_scan", [](E& e) { e.PostAttackDetectedScanSIP("OPTIONS", "10.0.0.9", 5120, 0); },
         R"(OnAttackDetectedScanSIP("OPTIONS","10.0.0.9",5120,0))", Channel::Ordinary},
        {"attack_flood", [](E& e) { e.PostAttackDetectedFloodSIP("10.0.0.9", 5120, 1); },
         R"(OnAttackDetectedFloodSIP("10.0.0.9",5120,1))", Channel::Ordinary},
        {"attack_brute_force", [](E& e) { e.PostAttackDetectedBruteForceSIP("REGISTER", 12, "10.0.0.9", 5120, 2); },
         R"(OnAttackDetectedBruteForceSIP("REGISTER",12,"10.0.0.9",5120,2))", Channel::Ordinary},
        {"call_hangup", [](E& e) { e.PostCallHangup(58); }, "OnCallHangup(58)", Channel::Direct},
        {"call_closed", [](E& e) { e.PostCallClosed(59); }, "OnCallClosed(59)", Channel::Ordinary},
        {"call_removed", [](E& e) { e.PostCallRemoved(60); }, "OnCallRemoved(60)", Channel::Ordinary},
        {"notify_success", [](E& e) { e.PostSendNotifyMsgSuccess(61); }, "OnSendNotifyMsgSuccess(61)",
         Channel::Ordinary},
        {"notify_failed", [](E& e) { e.PostSendNotifyMsgFailed(62, 481, "No Subscription"); },
         R"(OnSendNotifyMsgFailed(62,481,"No Subscription"))", Channel::Ordinary},
        {"error_code", [](E& e) { e.PostQuorErrorCode(0xFFFFFFFFu, 265, "some error"); },
         R"(OnQuorErrorCode(4294967295,265,"some error"))", Channel::Ordinary},
    };
}


}  // namespace quor_test
