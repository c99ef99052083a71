/*
 * Drives the engine from both sides and checks what it returns, what it records and what it tells
 * the host. Host calls go in through the engine pointer or the flat functions; library events are
 * delivered by calling the engine's On... methods directly, so no test needs a peer on the
 * network. The results are read as event texts from the slot recorders, as entries in the line and
 * call tables, and as the last error code. Steps on the engine run inside OnLayer, and events are
 * read after it returns. Two tests use only the static codec and tone rules and need no engine.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/telephony/EngineTestSupport.h"

using namespace quor_test;

namespace {

TEST(EngineRules, CodecListRule)
{
    // The first list that is not empty wins whole: "2" with "32" gives "2", not a merge of the
    // two. Null counts as empty, so the last case ends at the default as well.
    EXPECT_STREQ(CQuorServerExLibSIP::ChooseCodecList("2", "32"), "2") << "the peer's own list first";
    EXPECT_STREQ(CQuorServerExLibSIP::ChooseCodecList("", "23"), "23") << "then the given or offered one";
    EXPECT_STREQ(CQuorServerExLibSIP::ChooseCodecList("", ""), "32") << "then mu-law, A-law";
    EXPECT_STREQ(CQuorServerExLibSIP::ChooseCodecList(nullptr, nullptr), "32");
}

// Two marks in the call information decide: armed, set by ArmTone, and playing. A start needs the
// call armed, not yet playing, and a status of 180 or 183; a stop needs it playing and clears that
// mark only. The order of the steps matters, since each one sets up the state in which the next is
// checked.
TEST(EngineRules, DialToneStartsOnceAndStopsOnce)
{
    CQuorCallInfoTableSIP calls;
    std::uint32_t wave = 0;
    EXPECT_FALSE(CQuorServerExLibSIP::ArmTone(calls, 5, 9)) << "no call information";
    calls.SetCallInfo(5, "n", "i", "u", "d", "", "32", true);
    EXPECT_FALSE(CQuorServerExLibSIP::StartToneOnStatus(calls, 5, 180, wave)) << "not armed";
    ASSERT_TRUE(CQuorServerExLibSIP::ArmTone(calls, 5, 9));
    EXPECT_FALSE(CQuorServerExLibSIP::StartToneOnStatus(calls, 5, 200, wave)) << "only 180 and 183";
    EXPECT_FALSE(CQuorServerExLibSIP::StopTone(calls, 5, wave)) << "armed, not playing";
    ASSERT_TRUE(CQuorServerExLibSIP::StartToneOnStatus(calls, 5, 180, wave));
    // The wave comes back from the call's entry, where ArmTone stored it, so the caller can name
    // it in the event it raises.
    EXPECT_EQ(wave, 9u);
    EXPECT_FALSE(CQuorServerExLibSIP::StartToneOnStatus(calls, 5, 180, wave)) << "a second 180 raises nothing";
    EXPECT_FALSE(CQuorServerExLibSIP::StartToneOnStatus(calls, 5, 183, wave));
    ASSERT_TRUE(CQuorServerExLibSIP::StopTone(calls, 5, wave));
    EXPECT_FALSE(CQuorServerExLibSIP::StopTone(calls, 5, wave));
    EXPECT_TRUE(CQuorServerExLibSIP::StartToneOnStatus(calls, 5, 183, wave)) << "armed until disarmed";
}

// The slot objects keep the engine alive between them: the first one made creates it and the last
// one freed deletes it. After that the old pointer is dead, so engine has to be fetched again
// before its next use.
TEST_F(Engine, LivesWhileAnySlotHoldsAnObjectAndEachLifeHasItsOwnServer)
{
    OnLayer([&] {
        ASSERT_TRUE(engine->Initialize(""));
        ASSERT_TRUE(engine->AddUser("kept", "pw", ""));
        // Slot 6 is left out, so one object of eight remains and the engine must be neither freed
        // nor replaced.
        for (std::int32_t slot : {0, 1, 2, 3, 4, 5, 7})
            objects[slot].reset();
        EXPECT_EQ(CQuorTeleServerRoot::GetEngine(), engine);
        EXPECT_TRUE(QuorTeleFlatSIP::AddUser("second", "pw", "")) << "the server thread still answers";
        // From here until GetEngine is asked for the new engine below, the engine pointer refers
        // to a freed object.
        objects[6].reset();
        EXPECT_EQ(CQuorTeleServerRoot::GetEngine(), nullptr) << "the eighth freed it";

        // The eight empty pointers go first, so the new recorder is the sole holder; one slot's
        // object is enough to bring an engine to life.
        objects.clear();
        objects.push_back(std::make_unique<SlotRecorder>(kSlotTeleMain));
        // GetEngine gives the root type, so the cast is needed for the calls below. It is not
        // checked at run time and relies on the engine having been made as this class.
        engine = static_cast<CQuorServerExLibSIP*>(CQuorTeleServerRoot::GetEngine());
        ASSERT_NE(engine, nullptr);
        EXPECT_FALSE(engine->AddUser("kept", "pw", "")) << "a fresh server, not started yet";
        EXPECT_EQ(engine->GetLastError(), 212);
        ASSERT_TRUE(engine->Initialize(""));
        EXPECT_TRUE(engine->AddUser("kept", "pw", "")) << "the old server's users are gone";
    });
}

TEST_F(Engine, LineNamesBecomeIdsAndRefusedLinesLeaveNoEntry)
{
    OnLayer([&] {
        // Before Initialize the library refuses the line: no entry is kept.
        EXPECT_FALSE(engine->AddLine("Line1", 0, "Disp", "user", "login", "pwd", "realm", "127.0.0.1", 5060, "", 0,
                                     ""));
        EXPECT_EQ(engine->GetLastError(), 212);
        // The line gets its id before the library is asked, and no entry is left after the
        // refusal. The id is not handed back: 232 is spent here, so the next add gets 233.
        EXPECT_EQ(engine->Lines().GetCount(), 0u);
        ASSERT_TRUE(StartServer());
        ASSERT_TRUE(engine->AddLine("Line1", 0, "Disp", "user", "login", "pwd", "realm", "127.0.0.1", 5060, "", 0,
                                    "2")) << engine->GetLastError();
        EXPECT_EQ(engine->Lines().FindLineId("line1"), 233) << "the refused add used 232";
        // A name already taken, whatever its letter case, and an empty name both give the same
        // code, 252.
        EXPECT_FALSE(engine->AddLine("LINE1", 0, "D", "u", "l", "p", "r", "127.0.0.1", 5060, "", 0, ""));
        EXPECT_EQ(engine->GetLastError(), 252);
        EXPECT_FALSE(engine->AddLine("", 0, "D", "u", "l", "p", "r", "127.0.0.1", 5060, "", 0, ""));
        EXPECT_EQ(engine->GetLastError(), 252);

        // The library knows lines by id, so an unknown name ends at the table lookup with 253.
        EXPECT_FALSE(engine->RegisterLine("nope", 3600));
        EXPECT_EQ(engine->GetLastError(), 253);
        EXPECT_FALSE(engine->UnRegisterLine("nope"));
        EXPECT_EQ(engine->GetLastError(), 253);
        // These return a message id rather than a bool, so failure is 0xFFFFFFFF and the reason
        // has to be read from the last error.
        EXPECT_EQ(engine->SendChatMessageTextLine("nope", "a", "b", "t"), 0xFFFFFFFFu);
        EXPECT_EQ(engine->GetLastError(), 253);
        EXPECT_EQ(engine->SendNotifyMsgLine("nope", "a", "b"), 0xFFFFFFFFu);
        EXPECT_EQ(engine->GetLastError(), 253);

        engine->RemoveLine("LINE1");
        EXPECT_EQ(engine->Lines().GetCount(), 0u);
        EXPECT_TRUE(engine->AddLine("line1", 0, "D", "u", "l", "p", "r", "127.0.0.1", 5060, "", 0, ""))
            << "the name is free again";
    });
}

// The failed RegisterLine plants 253 as a mark, and the calls after it have to fail without
// writing an error of their own. Initialize is not called here; a library call at this stage, such
// as AddUser in an earlier test, gives 212, which would replace the mark.
TEST_F(Engine, CloseOfNoCallFailsAndKeepsTheLastError)
{
    OnLayer([&] {
        EXPECT_FALSE(engine->RegisterLine("nope", 1));
        EXPECT_FALSE(engine->CloseCall(0xFFFFFFFFu));
        EXPECT_EQ(engine->GetLastError(), 253);
        std::int32_t kind = 0;
        CQuorString name;
        EXPECT_FALSE(engine->GetCallPeer(77, kind, name));
        EXPECT_EQ(engine->GetLastError(), 253);
        // Set to true first, so the false below must have been written by the call that failed.
        bool ended = true;
        EXPECT_FALSE(engine->SendStatusResponse(0xFFFFFFFFu, 180, "Ringing", "", ended));
        EXPECT_FALSE(ended);
        EXPECT_EQ(engine->GetLastError(), 253);
        // The entry is written straight into the table with no call in the server, so the refusal
        // has to come from the engine's own connected flag.
        engine->CallInfo().SetCallInfo(8, "", "", "", "", "", "32", true);
        engine->CallInfo().SetConnected(8, true);
        EXPECT_FALSE(engine->SendStatusResponse(8, 180, "Ringing", "", ended));
        EXPECT_EQ(engine->GetLastError(), 245) << "a connected call takes no status";
    });
}

// The call operations forward to the library and keep its error: every one
// on a call the server does not have gives 222, a dial through an unknown
// line 253, to an unknown user 224; nothing reaches a slot.
TEST_F(Engine, CallOperationsOfAnUnknownCallKeepTheServersError)
{
    OnLayer([&] {
        ASSERT_TRUE(StartServer());
        // Neither the server nor the call information table knows this id, so 222 shows that the
        // operations ask the server rather than stop at the table.
        constexpr std::uint32_t kCall = 4242;
        // The status case checks this along with the result; starting at true shows that the
        // failed call writes false.
        bool ended = true;
        std::uint32_t none = 0xFFFFFFFFu;
        struct Case {
            const char* name;
            // Turns the function's own sign of failure, which is false, -1, an empty string or the
            // no-call id, into true, so that one loop can judge them all.
            std::function<bool()> failed;
            std::int32_t error;
        };
        // The lambdas refer to the locals above, so they may be run only inside this block.
        const Case cases[] = {
            {"accept", [&] { return !engine->AcceptCall(kCall, 0, ""); }, 222},
            {"accept with a list", [&] { return !engine->AcceptCall(kCall, "2", 0, ""); }, 222},
            {"status", [&] { return !engine->SendStatusResponse(kCall, 180, "Ringing", "", ended) && !ended; }, 222},
            {"hold", [&] { return !engine->HoldCall(kCall); }, 222},
            {"unhold", [&] { return !engine->UnHoldCall(kCall); }, 222},
            {"blind transfer", [&] { return !engine->SendReqTransferCallBlind(kCall, "7878"); }, 222},
            {"consult transfer", [&] { return !engine->SendReqTransferCallConsult(kCall, kCall); }, 222},
            {"accept transfer", [&] { return !engine->AcceptTransferCall(kCall); }, 222},
            {"reject transfer", [&] { return !engine->RejectTransferCall(kCall); }, 222},
            {"re-INVITE", [&] { return !engine->ReInviteCall(kCall, "", "", "", 0, 0); }, 222},
            {"early media on", [&] { return !engine->EnableEarlyMedia(kCall, 3); }, 222},
            {"early media off", [&] { return !engine->DisableEarlyMedia(kCall); }, 222},
            {"detect", [&] { return !engine->DetectDigitDTMF(0, kCall, true); }, 222},
            {"send digit", [&] { return !engine->SendDigitDTMF(0, kCall, 5); }, 222},
            {"payload type sent", [&] { return engine->GetCallCodec(kCall, true) == -1; }, 222},
            {"payload type received", [&] { return engine->GetCallCodec(kCall, false) == -1; }, 222},
            {"Call-ID", [&] { return engine->GetCallIdSIP(kCall).IsEmpty(); }, 222},
            {"local list", [&] { return engine->GetCallCodecListLocal(kCall).IsEmpty(); }, 222},
            {"remote list", [&] { return engine->GetCallCodecListRemote(kCall).IsEmpty(); }, 222},
            {"user agent", [&] { return engine->GetUserAgentNameCall(kCall).IsEmpty(); }, 222},
            {"SIPREC data", [&] { return !engine->SetExtDataREC(kCall, "x"); }, 222},
            {"dial: unknown line", [&] { return engine->DialCallLine("nope", "", "", "", "bob", 0) == none; }, 253},
            {"dial: unknown user",
             [&] { return engine->DialCallUser("nobody", "", "", "", "", "", "", "bob", 0) == none; }, 224},
        };
        for (const Case& c : cases) {
            EXPECT_TRUE(c.failed()) << c.name;
            EXPECT_EQ(engine->GetLastError(), c.error) << c.name;
        }
        EXPECT_EQ(engine->CallInfo().GetCount(), 0u) << "no failed dial leaves call information";
    });
    EXPECT_EQ(Events(kSlotCallSession), std::vector<std::string>{});
}

// The SIPREC connects: a recorded call the engine has no information on, an
// unknown line or user give 253 or the user lookup's 224 before the server
// is asked; past those checks the server's own error comes back (222: the
// call is only known to the engine here).
TEST_F(Engine, SiprecConnectsCheckTheCallLineAndUser)
{
    OnLayer([&] {
        ASSERT_TRUE(StartServer());
        ASSERT_TRUE(engine->AddLine("Rec", 0, "D", "recuser", "l", "p", "r", "127.0.0.1", 5060, "", 0, ""))
            << engine->GetLastError();
        ASSERT_TRUE(engine->AddUser("bob", "pw", "3"));
        const std::uint32_t line = static_cast<std::uint32_t>(engine->Lines().FindLineId("rec"));
        // The event is delivered by hand, so the engine records call 11 while the server has no
        // such call. This gap is what separates the engine's checks from the server's answer in
        // the cases below.
        engine->OnIncomingCallLine(11, line, "Name", "1001", "200", "f", "t", "ua", "127.0.0.1", 5070, 0);
        ASSERT_TRUE(engine->CallInfo().HasCallInfo(11));
        struct Case {
            const char* name;
            std::function<bool()> connect;
            std::int32_t error;
        };
        // The cases fail one check at a time: call 12 with a known line or user, then call 11 with
        // an unknown one, then call 11 with both known. The code tells how far the request came:
        // 253 for the call or the line, 224 for the user, 222 once the server is asked. "REC"
        // passes the line check because names match in any letter case.
        const Case cases[] = {
            {"line: no call information", [&] { return engine->ConnectToServerRECLine(12, "Rec", "", "", "", 0); },
             253},
            {"line: unknown line", [&] { return engine->ConnectToServerRECLine(11, "nope", "", "", "", 0); }, 253},
            {"line: the server's error", [&] { return engine->ConnectToServerRECLine(11, "REC", "", "", "", 0); },
             222},
            {"user: no call information", [&] { return engine->ConnectToServerRECUser(12, "bob", "", "", "", 0); },
             253},
            {"user: unknown user", [&] { return engine->ConnectToServerRECUser(11, "nobody", "", "", "", 0); }, 224},
            {"user: the server's error", [&] { return engine->ConnectToServerRECUser(11, "bob", "", "", "9", 0); },
             222},
        };
        for (const Case& c : cases) {
            EXPECT_FALSE(c.connect()) << c.name;
            EXPECT_EQ(engine->GetLastError(), c.error) << c.name;
        }
    });
}

// Adding and removing a user raise events in the call session slot that carry the name alone; the
// password and the codec list are not passed along. Initialize is enough for this, so no port is
// opened.
TEST_F(Engine, UsersReachTheCallSessionSlot)
{
    OnLayer([&] {
        ASSERT_TRUE(engine->Initialize(""));
        ASSERT_TRUE(engine->AddUser("bob", "pw", "3"));
        engine->RemoveUser("bob");
    });
    EXPECT_EQ(Events(kSlotCallSession), (std::vector<std::string>{"OnUserAdded(bob)", "OnUserRemoved(bob)"}));
}

// The codec list an incoming call gets, by the line's or user's own list.
TEST_F(Engine, IncomingCallsRecordTheirDataAndCodecList)
{
    OnLayer([&] {
        ASSERT_TRUE(StartServer());
        // Two lines and two users, one of each with a codec list of its own and one without, so
        // both outcomes of the codec rule are met for both kinds of call.
        ASSERT_TRUE(engine->AddLine("Plain", 0, "D", "lineuser", "l", "p", "r", "127.0.0.1", 5060, "", 0, "")) << engine->GetLastError();
        ASSERT_TRUE(engine->AddLine("Alaw", 0, "D", "alawuser", "l", "p", "r", "127.0.0.1", 5061, "", 0, "2")) << engine->GetLastError();
        ASSERT_TRUE(engine->AddUser("bob", "pw", "3"));
        ASSERT_TRUE(engine->AddUser("carl", "pw", ""));
        const std::uint32_t plain = static_cast<std::uint32_t>(engine->Lines().FindLineId("plain"));
        const std::uint32_t alaw = static_cast<std::uint32_t>(engine->Lines().FindLineId("alaw"));
        // The closing 0 means a call without an offer, so an empty list of the line or user falls
        // through to the default "32".
        engine->OnIncomingCallLine(11, plain, "Name", "1001", "200", "f", "t", "ua", "127.0.0.1", 5070, 0);
        engine->OnIncomingCallLine(12, alaw, "Name", "1002", "201", "f", "t", "ua", "127.0.0.1", 5070, 0);
        // No line has the id 9999, so the engine drops the call: no entry and, in the list at the
        // end, no event. Call 16, for an unknown user, goes the same way.
        engine->OnIncomingCallLine(13, 9999, "Name", "1003", "202", "f", "t", "ua", "127.0.0.1", 5070, 0);
        engine->OnIncomingCallUser(14, "bob", "Bob", "bob", "300", "f", "t", "ua", "127.0.0.1", 5071, 0);
        engine->OnIncomingCallUser(15, "carl", "Carl", "carl", "301", "f", "t", "ua", "127.0.0.1", 5072, 0);
        engine->OnIncomingCallUser(16, "nobody", "N", "n", "302", "f", "t", "ua", "127.0.0.1", 5073, 0);

        const CQuorCallInfoTableSIP& calls = engine->CallInfo();
        EXPECT_STREQ(calls.GetCallCodecList(11), "32") << "empty line list, no offer";
        EXPECT_STREQ(calls.GetCallCodecList(12), "2") << "the line's list whatever is offered";
        EXPECT_STREQ(calls.GetPeerCodecList(12), "2");
        EXPECT_STREQ(calls.GetCallCodecList(14), "3") << "the user's list";
        EXPECT_STREQ(calls.GetCallCodecList(15), "32");
        EXPECT_FALSE(calls.HasCallInfo(13)) << "unknown line";
        EXPECT_FALSE(calls.HasCallInfo(16)) << "unknown user";
        EXPECT_TRUE(calls.IsIncoming(11));
        EXPECT_FALSE(calls.IsConnected(11));
        EXPECT_STREQ(calls.GetCalledParty(11), "200");
        CQuorString name, id, user;
        // For a line call the name and id are the caller's, but the user is the line's own; for a
        // user call it is the user the event named.
        ASSERT_TRUE(calls.GetCaller(12, name, id, user));
        EXPECT_STREQ(name, "Name");
        EXPECT_STREQ(id, "1002");
        EXPECT_STREQ(user, "alawuser");
        ASSERT_TRUE(calls.GetCaller(14, name, id, user));
        EXPECT_STREQ(user, "bob");
        // This holds after the two dropped calls as well, so a drop leaves no error behind.
        EXPECT_EQ(engine->GetLastError(), 0) << "events leave the last error alone";
    });
    std::vector<std::string> events = Events(kSlotCallSession);
    // Adding the two users put their events in this slot first. They are taken out so that the
    // calls alone are compared, in the order of their delivery.
    std::erase_if(events, [](const std::string& e) { return e.rfind("OnUser", 0) == 0; });
    EXPECT_EQ(events, (std::vector<std::string>{
                          "OnIncomingCallLine(11,Plain,Name,1001,200,f,t,ua,127.0.0.1,5070,0)",
                          "OnIncomingCallLine(12,Alaw,Name,1002,201,f,t,ua,127.0.0.1,5070,0)",
                          "OnIncomingCallUser(14,bob,Bob,bob,300,f,t,ua,127.0.0.1,5071,0)",
                          "OnIncomingCallUser(15,carl,Carl,carl,301,f,t,ua,127.0.0.1,5072,0)",
                      }));
}

// Each library event, delivered as the library would, reaches its slot with
// the engine's changes; filtered ones reach nothing.
struct EventCase {
    const char* name;
    std::function<void(CQuorServerExLibSIP&)> deliver;
    const char* expected;   // "slot:Event(args)", or "" for nothing
};

// The line id is known only after AddLine, so the table is built at run time and the id is copied
// into the cases that need it.
std::vector<EventCase> EventCases(std::uint32_t lineId)
{
    // Copied into the "recorded" case, which runs after this function has returned. The recorder
    // writes such a block as its size, so four bytes give "wav:4".
    CQuorDataBlock wav("RIFF", 4);
    return {
        {"register_user", [](auto& e) { e.OnRegisterUser("u", "d", "ua", "1.2.3.4", 5, 6); },
         "3:OnRegisterUser(u,d,ua,1.2.3.4,5,6)"},
        {"register_success", [](auto& e) { e.OnRegisterUserSuccess("u", "1.2.3.4", 5, 6); },
         "3:OnRegisterUserSuccess(u,1.2.3.4,5,6)"},
        {"register_failed", [](auto& e) { e.OnRegisterUserFailed("u", "1.2.3.4", 5, 6, 1); },
         "3:OnRegisterUserFailed(u,1.2.3.4,5,6,1)"},
        {"unregister", [](auto& e) { e.OnUnRegisterUser("u", 1); }, "3:OnUnRegisterUser(u,1)"},
        {"line_trying", [=](auto& e) { e.OnLineRegisterTrying(lineId); }, "1:OnLineRegisterTrying(Line1)"},
        {"line_failed", [=](auto& e) { e.OnLineRegisterFailed(lineId, 403, "No"); },
         "1:OnLineRegisterFailed(Line1,403,No)"},
        {"line_success", [=](auto& e) { e.OnLineRegisterSuccess(lineId); }, "1:OnLineRegisterSuccess(Line1)"},
        {"line_un_trying", [=](auto& e) { e.OnLineUnRegisterTrying(lineId); }, "1:OnLineUnRegisterTrying(Line1)"},
        {"line_un_failed", [=](auto& e) { e.OnLineUnRegisterFailed(lineId, 500, "E"); },
         "1:OnLineUnRegisterFailed(Line1,500,E)"},
        {"line_un_success", [=](auto& e) { e.OnLineUnRegisterSuccess(lineId); },
         "1:OnLineUnRegisterSuccess(Line1)"},
        {"line_unknown", [](auto& e) { e.OnLineRegisterSuccess(9999); }, ""},
        {"cancelled_known", [](auto& e) { e.OnCallCancelled(21); }, "6:OnCallCancelled(21)"},
        {"cancelled_unknown", [](auto& e) { e.OnCallCancelled(99); }, ""},
        {"connecting_known", [](auto& e) { e.OnCallConnecting(21, 180, "Ringing"); },
         "6:OnCallConnecting(21,180,Ringing)"},
        {"connecting_unknown", [](auto& e) { e.OnCallConnecting(99, 180, "Ringing"); }, ""},
        {"failed", [](auto& e) { e.OnCallFailed(99, 486, "Busy", "c"); }, "6:OnCallFailed(99,486,Busy,c)"},
        {"play_done", [](auto& e) { e.OnPlayWaveDone(4, 21); }, "6:OnPlayWaveDone(4,21)"},
        {"dtmf_known", [](auto& e) { e.OnDetectedDigitDTMF(21, 5, 1, true); },
         "6:OnDetectedDigitDTMF(21,5,1,true)"},
        {"dtmf_unknown", [](auto& e) { e.OnDetectedDigitDTMF(99, 5, 1, true); }, ""},
        {"audio_lost_known", [](auto& e) { e.OnCallAudioLost(21); }, "6:OnCallAudioLost(21)"},
        {"audio_lost_unknown", [](auto& e) { e.OnCallAudioLost(99); }, ""},
        {"refer_blind", [](auto& e) { e.OnRecvReqTransferCallBlind(21, "a", "b", "<sip:b@x>"); },
         "6:OnRecvReqTransferCallBlind(21,a,b,<sip:b@x>)"},
        {"refer_consult", [](auto& e) { e.OnRecvReqTransferCallConsult(21, 22); },
         "6:OnRecvReqTransferCallConsult(21,22)"},
        {"remote_hold", [](auto& e) { e.OnRemoteHoldCall(99); }, "6:OnRemoteHoldCall(99)"},
        {"remote_unhold", [](auto& e) { e.OnRemoteUnHoldCall(99); }, "6:OnRemoteUnHoldCall(99)"},
        {"dial_timeout", [](auto& e) { e.OnDialCallTimeout(99); }, "6:OnDialCallTimeout(99)"},
        {"call_timeout", [](auto& e) { e.OnCallTimeout(99); }, "6:OnCallTimeout(99)"},
        {"timer", [](auto& e) { e.OnTimer(3); }, "5:OnTimer(3)"},
        {"diag_sent", [](auto& e) { e.OnDiagnosticSentSIP("x", "1.1.1.1", 2); }, "4:OnDiagnosticSentSIP(x,1.1.1.1,2)"},
        {"diag_recv", [](auto& e) { e.OnDiagnosticRecvSIP("x", "1.1.1.1", 2); }, "4:OnDiagnosticRecvSIP(x,1.1.1.1,2)"},
        {"refer_timeout", [](auto& e) { e.OnSendReqTransferCallTimeout(9); }, "6:OnSendReqTransferCallTimeout(9)"},
        {"refer_accepted", [](auto& e) { e.OnSendReqTransferCallAccepted(9); },
         "6:OnSendReqTransferCallAccepted(9)"},
        {"refer_failed", [](auto& e) { e.OnSendReqTransferCallFailed(9, 603, "D"); },
         "6:OnSendReqTransferCallFailed(9,603,D)"},
        {"hold_success", [](auto& e) { e.OnHoldCallSuccess(9); }, "6:OnHoldCallSuccess(9)"},
        {"hold_trying", [](auto& e) { e.OnHoldCallTrying(9); }, "6:OnHoldCallTrying(9)"},
        {"hold_timeout", [](auto& e) { e.OnHoldCallTimeout(9, -1, "t"); }, "6:OnHoldCallTimeout(9)"},
        {"hold_failed", [](auto& e) { e.OnHoldCallFailed(9, 488, "N"); }, "6:OnHoldCallFailed(9,488,N)"},
        {"unhold_success", [](auto& e) { e.OnUnHoldCallSuccess(9); }, "6:OnUnHoldCallSuccess(9)"},
        {"unhold_trying", [](auto& e) { e.OnUnHoldCallTrying(9); }, "6:OnUnHoldCallTrying(9)"},
        {"unhold_timeout", [](auto& e) { e.OnUnHoldCallTimeout(9, -1, "t"); }, "6:OnUnHoldCallTimeout(9)"},
        {"unhold_failed", [](auto& e) { e.OnUnHoldCallFailed(9, 488, "N"); }, "6:OnUnHoldCallFailed(9,488,N)"},
        {"recorded", [=](auto& e) { e.OnRecordedWave(9, wav); }, "6:OnRecordedWave(9,wav:4)"},
        {"chat_success", [](auto& e) { e.OnChatMessageSuccess(7, "t"); }, "2:OnChatMessageSuccess(7)"},
        {"typing_success", [](auto& e) { e.OnChatTypingSuccess(7, true); }, "2:OnChatMessageSuccess(7)"},
        {"chat_timeout", [](auto& e) { e.OnChatMessageTimeout(7, "t"); }, "2:OnChatMessageTimeout(7)"},
        {"typing_timeout", [](auto& e) { e.OnChatTypingTimeout(7, false); }, "2:OnChatMessageTimeout(7)"},
        {"chat_failed", [](auto& e) { e.OnChatMessageFailed(7, 404, "NF", "t"); },
         "2:OnChatMessageFailed(7,404,NF)"},
        {"typing_failed", [](auto& e) { e.OnChatTypingFailed(7, true, 404, "NF"); },
         "2:OnChatMessageFailed(7,404,NF)"},
        {"chat_trying", [](auto& e) { e.OnChatMessageTrying(7, 100, "T", "t"); }, ""},
        {"typing_trying", [](auto& e) { e.OnChatTypingTrying(7, true, 100, "T"); }, ""},
        {"chat_line", [=](auto& e) { e.OnChatMessageTextLine(7, lineId, "from", "to", "fu", "tu", "hi", "1.1.1.1", 2); },
         "2:OnChatMessageTextLine(7,Line1,from,to,hi,1.1.1.1,2)"},
        {"chat_line_unknown",
         [](auto& e) { e.OnChatMessageTextLine(7, 9999, "from", "to", "fu", "tu", "hi", "1.1.1.1", 2); }, ""},
        {"chat_user", [](auto& e) { e.OnChatMessageTextUser(7, "bob", "from", "to", "fu", "tu", "hi", "1.1.1.1", 2); },
         "2:OnChatMessageTextUser(7,bob,from,to,hi,1.1.1.1,2)"},
        {"typing_line", [=](auto& e) { e.OnChatTypingLine(7, true, lineId, "from", "to", "fu", "tu", "1.1.1.1", 2); },
         "2:OnChatTypingLine(7,Line1,from,to,true,1.1.1.1,2)"},
        {"typing_line_unknown",
         [](auto& e) { e.OnChatTypingLine(7, true, 9999, "from", "to", "fu", "tu", "1.1.1.1", 2); }, ""},
        {"typing_user", [](auto& e) { e.OnChatTypingUser(7, false, "bob", "from", "to", "fu", "tu", "1.1.1.1", 2); },
         "2:OnChatTypingUser(7,bob,from,to,false,1.1.1.1,2)"},
        {"subscribe_line",
         [=](auto& e) { e.OnSubscribeRequestLine(8, lineId, 600, "a", "b", "c", "d", "1.1.1.1", 2); },
         "2:OnSubscribeRequestLine(8,Line1,600,a,b,c,d,1.1.1.1,2)"},
        {"subscribe_line_unknown",
         [](auto& e) { e.OnSubscribeRequestLine(8, 9999, 600, "a", "b", "c", "d", "1.1.1.1", 2); }, ""},
        {"subscribe_user", [](auto& e) { e.OnSubscribeRequestUser(8, "bob", -1, "a", "b", "c", "d", "1.1.1.1", 2); },
         "2:OnSubscribeRequestUser(8,bob,-1,a,b,c,d,1.1.1.1,2)"},
        {"subscribe_success", [](auto& e) { e.OnSubscribeSuccess(8); }, "2:OnSubscribeSuccess(8)"},
        {"subscribe_failed", [](auto& e) { e.OnSubscribeFailed(8, 489, "B"); }, "2:OnSubscribeFailed(8,489,B)"},
        {"rec_connecting", [](auto& e) { e.OnServerConnectingREC(9, 180, "R"); },
         "6:OnServerConnectingREC(9,180,R)"},
        {"rec_connected", [](auto& e) { e.OnServerConnectedREC(9); }, "6:OnServerConnectedREC(9)"},
        {"rec_failed", [](auto& e) { e.OnServerFailedREC(9, 500, "E"); }, "6:OnServerFailedREC(9,500,E)"},
        {"rec_timeout", [](auto& e) { e.OnServerTimeoutREC(9); }, "6:OnServerTimeoutREC(9)"},
        {"rec_hungup", [](auto& e) { e.OnServerHungupREC(9); }, "6:OnServerHungupREC(9)"},
        {"attack_scan", [](auto& e) { e.OnAttackDetectedScanSIP("OPTIONS", "1.1.1.1", 2, 0); },
         "0:OnAttackDetectedScanSIP(OPTIONS,1.1.1.1,2,0)"},
        {"attack_flood", [](auto& e) { e.OnAttackDetectedFloodSIP("1.1.1.1", 2, 1); },
         "0:OnAttackDetectedFloodSIP(1.1.1.1,2,1)"},
        {"attack_brute", [](auto& e) { e.OnAttackDetectedBruteForceSIP("REGISTER", 5, "1.1.1.1", 2, 0); },
         "0:OnAttackDetectedBruteForceSIP(REGISTER,5,1.1.1.1,2,0)"},
        {"hangup", [](auto& e) { e.OnCallHangup(99); }, "6:OnCallHangup(99)"},
        {"closed_known", [](auto& e) { e.OnCallClosed(21); }, "6:OnCallClosed(21)"},
        {"closed_unknown", [](auto& e) { e.OnCallClosed(99); }, ""},
        {"notify_success", [](auto& e) { e.OnSendNotifyMsgSuccess(3); }, "7:OnSendNotifyMsgSuccess(3)"},
        {"notify_failed", [](auto& e) { e.OnSendNotifyMsgFailed(3, 481, "G"); }, "7:OnSendNotifyMsgFailed(3,481,G)"},
        {"error_of_no_call", [](auto& e) { e.OnQuorErrorCode(0xFFFFFFFFu, 267, "net"); },
         "0:OnQuorErrorLog(267,net)"},
        {"error_of_a_call", [](auto& e) { e.OnQuorErrorCode(21, 261, "crypto"); },
         "6:OnCallSessionErrorLog(21,261,crypto)"},
        {"dial_connected", [](auto& e) { e.OnDialCallConnected(21); }, "6:OnDialCallConnected(21)"},
        {"connected", [](auto& e) { e.OnCallConnected(21); }, "6:OnCallConnected(21)"},
        {"removed", [](auto& e) { e.OnCallRemoved(99); }, ""},
    };
}

TEST_F(Engine, EachLibraryEventReachesItsSlot)
{
    std::uint32_t lineId = 0;
    OnLayer([&] {
        ASSERT_TRUE(StartServer());
        ASSERT_TRUE(engine->AddLine("Line1", 0, "D", "u", "l", "p", "r", "127.0.0.1", 5060, "", 0, "")) << engine->GetLastError();
        lineId = static_cast<std::uint32_t>(engine->Lines().FindLineId("Line1"));
    });
    const std::vector<EventCase> cases = EventCases(lineId);
    for (const EventCase& c : cases) {
        SCOPED_TRACE(c.name);
        OnLayer([&] {
            // Written again before each case, so call 21 is known whatever the earlier events did
            // to its entry. A rewrite keeps the connected flag and the tone of an existing entry,
            // so a case's expected text must not depend on those.
            engine->CallInfo().SetCallInfo(21, "n", "i", "u", "d", "", "32", true);
            c.deliver(*engine);
        });
        // The events of all slots are compared as one list, so a case fails if its event reaches
        // the wrong slot, comes twice or brings another along.
        const std::vector<std::string> all = AllEvents();
        if (*c.expected)
            EXPECT_EQ(all, std::vector<std::string>{c.expected});
        else
            EXPECT_TRUE(all.empty()) << ::testing::PrintToString(all);
        // Without this the next case would find this one's event in its list. Nothing is cleared
        // before the first case, so the setup itself has to raise no event.
        ClearEvents();
    }
}

// Follows the connected flag, the tone and the entry through one call's events. No server is
// started: the call exists only in the call information table.
TEST_F(Engine, CallStateFollowsTheLegsEvents)
{
    OnLayer([&] {
        CQuorCallInfoTableSIP& calls = engine->CallInfo();
        calls.SetCallInfo(30, "n", "i", "u", "d", "", "32", true);
        // ArmTone and StartToneOnStatus change the table and raise nothing, which is why the
        // expected list has a tone stop but no start.
        ASSERT_TRUE(CQuorServerExLibSIP::ArmTone(calls, 30, 4));
        std::uint32_t wave = 0;
        ASSERT_TRUE(CQuorServerExLibSIP::StartToneOnStatus(calls, 30, 183, wave));

        // The tone is playing when the call connects, so its stop is raised ahead of
        // OnCallConnected. The later OnDialCallConnected finds no tone playing and raises no
        // second stop.
        engine->OnCallConnected(30);
        EXPECT_TRUE(calls.IsConnected(30));
        engine->OnCallHangup(30);
        EXPECT_FALSE(calls.IsConnected(30));
        engine->OnDialCallConnected(30);
        EXPECT_TRUE(calls.IsConnected(30));
        EXPECT_FALSE(engine->CloseCall(30)) << "the server has no such leg";
        EXPECT_FALSE(calls.IsConnected(30)) << "marked before the library is asked";
        // This ends the life of the entry. The host is not told, as the list below shows.
        engine->OnCallRemoved(30);
        EXPECT_FALSE(calls.HasCallInfo(30));
    });
    EXPECT_EQ(Events(kSlotCallSession),
              (std::vector<std::string>{"OnDialToneStop(30,4)", "OnCallConnected(30)", "OnCallHangup(30)",
                                        "OnDialCallConnected(30)"}));
}

// The flat functions take no engine argument and reach the one living engine, so Initialize
// through the pointer serves them too.
TEST_F(Engine, DirectServerThreadOperations)
{
    OnLayer([&] {
        ASSERT_TRUE(engine->Initialize(""));
        EXPECT_TRUE(QuorTeleFlatSIP::SetSessionNameSDP("Probe session"));
        EXPECT_STREQ(QuorTeleFlatSIP::GetSessionNameSDP(), "Probe session");
        // Unloading an id that was not loaded before counts as success.
        EXPECT_TRUE(QuorTeleFlatSIP::UnloadWave(12345));
        EXPECT_FALSE(QuorTeleFlatSIP::SetCallMediaOption(4242, 2)) << "no such call";
        // No exact code is pinned here, only that the failure left one.
        EXPECT_NE(QuorTeleFlatSIP::GetEngineLastError(), 0);
    });
}

}  // namespace
