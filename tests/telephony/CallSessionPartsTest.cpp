// The call-session parts over the real call-session manager and a recording
// engine: what each part asks of the engine, its own tables, and what it
// passes up.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "telephony/CQuorTeleCallSessionParts.h"
#include "telephony/CQuorTeleCallSessionSIP.h"
#include "tests/telephony/RecordingEngine.h"
#include "tests/telephony/RecordingParts.h"

namespace {

using namespace quor_test;

// SetUp passes the address of this function to SetEngineFactory, so it has to stay a plain
// function without captured state. The static_cast in SetUp relies on it too: the engine may be
// treated as a RecordingEngine because this is the factory in force when the first part is built.
std::unique_ptr<CQuorServerExSIP> MakeRecordingEngine()
{
    return std::make_unique<RecordingEngine>();
}

// The eight parts of this layer, as the SIP layer builds them; the DTMF
// part's index stays empty.
class Parts : public ::testing::Test {
protected:
    // The order matters. Building the first part brings up the manager and its engine on demand,
    // so the factory is swapped before that; swapped later, the engine would come from the
    // previous factory and the cast below would be invalid. The manager and engine pointers are
    // fetched once the parts exist.
    void SetUp() override
    {
        m_previous = CQuorTeleServerRoot::SetEngineFactory(&MakeRecordingEngine);
        call = std::make_unique<CallPart>(log);
        hold = std::make_unique<HoldPart>(log);
        tone = std::make_unique<TonePart>(log);
        transfer = std::make_unique<TransferPart>(log);
        main = std::make_unique<MainPart>(log);
        play = std::make_unique<PlayPart>(log);
        record = std::make_unique<RecordPart>(log);
        rec = std::make_unique<CQuorTeleServerREC>();
        m = CQuorTeleCallSessionSIP::Get();
        ASSERT_NE(m, nullptr);
        // The cast is unchecked and a null pointer passes through it unchanged, so the ASSERT
        // after it still catches a missing engine.
        engine = static_cast<RecordingEngine*>(CQuorTeleServerRoot::GetEngine());
        ASSERT_NE(engine, nullptr);
    }
    // Destroying one part takes the manager and engine down, so the other resets run with no
    // manager and also cover that way of going. A test may have reset a part already; resetting an
    // empty unique_ptr does nothing, and the two null checks still hold.
    void TearDown() override
    {
        call.reset();
        EXPECT_EQ(CQuorTeleCallSessionSIP::Get(), nullptr) << "the first part destroyed took the manager down";
        EXPECT_EQ(CQuorTeleServerRoot::GetEngine(), nullptr) << "and with it the engine it kept";
        hold.reset();
        tone.reset();
        transfer.reset();
        main.reset();
        play.reset();
        record.reset();
        rec.reset();
        // Restored last, when the parts are gone, so that code running after this fixture gets
        // back the factory it had before.
        CQuorTeleServerRoot::SetEngineFactory(m_previous);
    }

    // An incoming call from a registered user, as the engine reports it.
    std::uint32_t Incoming(std::uint32_t callId)
    {
        // The call is entered in the engine before the event is raised, so that the engine already
        // knows the leg while the manager handles it.
        engine->AddIncoming(callId);
        m->OnIncomingCallUser(callId, "alice", "Caller", "caller-id", "dial", "from", "to", "ua", "127.0.0.1", 5060,
                              0);
        // If the event made no session, the helper returns kNoSessionId instead of following a
        // null pointer, and the test then fails at its own checks.
        const CCallSessionDataSIP* s = m->SessionOfLeg(callId);
        return s ? s->sessionId : kNoSessionId;
    }
    // An incoming leg 0 (call 10) and leg 1 dialled to bob by the call part.
    std::uint32_t BackToBack(std::uint32_t& dialled)
    {
        const std::uint32_t s = Incoming(10);
        engine->nextId = 20;
        // EXPECT and not ASSERT, because a fatal gtest assertion can't be used in a function that
        // returns a value. The complete dial arguments (number 200, kind 0, peer bob) make the
        // accept dial the peer instead of answering the caller.
        EXPECT_TRUE(call->AcceptCallSession(s, "Name", "id", "200", 0, "bob", 30, "pipe"));
        // Set by hand to match nextId above: the dial made by the accept takes 20 as its call id.
        dialled = 20;
        return s;
    }
    void DeliverClosed()
    {
        // The loop goes by index and reads the size again on each pass, because handling one
        // closed call may make the engine close another and append to this vector. Iterators of a
        // range loop could become invalid then.
        for (std::size_t i = 0; i < engine->closed.size(); ++i)
            m->OnCallClosed(engine->closed[i]);
        // Emptied so that a second DeliverClosed doesn't report the same closes again. Tests that
        // call it twice use this to pick up late closes and to show that no second closing event
        // follows.
        engine->closed.clear();
    }
    // Ids are printed as signed numbers to match the text in the log, where an id of 0xFFFFFFFF
    // reads as -1.
    std::string S(std::uint32_t id) const { return std::to_string(static_cast<std::int32_t>(id)); }

    // Declared before the parts, which are built on it: members are destroyed in reverse order, so
    // the log outlives them even if a part is still there when the fixture goes.
    CallLog log;
    // Borrowed, like m below: the fixture owns neither. Both pointers dangle as soon as the first
    // part is destroyed, so a test that resets a part early must go through the static getters
    // afterwards.
    RecordingEngine* engine = nullptr;
    CQuorTeleCallSessionSIP* m = nullptr;
    std::unique_ptr<CallPart> call;
    std::unique_ptr<HoldPart> hold;
    std::unique_ptr<TonePart> tone;
    std::unique_ptr<TransferPart> transfer;
    std::unique_ptr<MainPart> main;
    std::unique_ptr<PlayPart> play;
    std::unique_ptr<RecordPart> record;
    std::unique_ptr<CQuorTeleServerREC> rec;

private:
    CQuorTeleServerRoot::EngineFactory m_previous = nullptr;
};

// ---------------------------------------------------------------- lifecycle

TEST_F(Parts, EachPartSitsAtItsIndex)
{
    EXPECT_EQ(m->GetPart(kPartCall), call.get());
    // The fixture builds no DTMF part, which shows that a missing part leaves a null entry and
    // doesn't shift the others.
    EXPECT_EQ(m->GetPart(kPartDigitDTMF), nullptr);
    EXPECT_EQ(m->GetPart(kPartHoldCall), hold.get());
    EXPECT_EQ(m->GetPart(kPartDialTone), tone.get());
    EXPECT_EQ(m->GetPart(kPartTransferCall), transfer.get());
    EXPECT_EQ(m->GetPart(kPartCallMain), main.get());
    EXPECT_EQ(m->GetPart(kPartPlayCall), play.get());
    EXPECT_EQ(m->GetPart(kPartRecordCall), record.get());
    EXPECT_EQ(m->GetPart(kPartServerREC), rec.get());
    EXPECT_EQ(engine->GetServerObject(kSlotCallSession), m) << "the manager made on demand took slot 6";
}

TEST_F(Parts, AfterTheFirstPartWentTheOthersFailWith212)
{
    const std::uint32_t s = Incoming(1);
    // The hold part goes first here, while TearDown starts with the call part, so the takedown
    // isn't tied to one particular part.
    hold.reset();
    EXPECT_EQ(CQuorTeleCallSessionSIP::Get(), nullptr);
    EXPECT_FALSE(play->PlayWave(s, 0, 5, false, 0));
    EXPECT_EQ(play->GetLastError(), 212);
    // Without a manager a dial has no session to return, so the failure shows as kNoSessionId,
    // with 212 in the call part's own last error.
    EXPECT_EQ(call->DialCallSession("n", "i", "100", 0, "bob", 30), kNoSessionId);
    EXPECT_EQ(call->GetLastError(), 212);
    EXPECT_TRUE(main->CloseCallSession(s, kCloseByApplication)) << "closing is always true";
    // A part built now makes a new manager, with no sessions of the old.
    auto again = std::make_unique<HoldPart>(log);
    // The fixture's m and engine still point at the destroyed objects at this stage, so the new
    // manager is reached through Get().
    ASSERT_NE(CQuorTeleCallSessionSIP::Get(), nullptr);
    EXPECT_EQ(CQuorTeleCallSessionSIP::Get()->GetSessionCount(), 0u);
    // Destroyed here so that no manager is left when TearDown makes its null checks.
    again.reset();
}

// -------------------------------------------------------------- call part

TEST_F(Parts, AcceptWithoutCompleteDialArgumentsAnswersTheCaller)
{
    struct AcceptCase {
        const char* name;
        const char* dialNo;
        std::int32_t kind;
        const char* peer;
    };
    // A dial needs a number, a kind other than -1 and a peer name. Each row lacks at least one of
    // them; in the last row the kind is valid, but the null texts count as empty.
    const AcceptCase cases[] = {
        {"all_empty", "", -1, ""},
        {"no_dial_number", "", 0, "bob"},
        {"no_peer_kind", "200", -1, "bob"},
        {"no_peer_name", "200", 0, ""},
        {"null_texts", nullptr, 1, nullptr},
    };
    // Sessions aren't closed between rows, so each row gets a call id of its own, 101 for the
    // first and 105 for the last.
    std::uint32_t callId = 100;
    for (const AcceptCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per row, so that the exact comparison below sees one AcceptCall and not those of
        // earlier rows.
        engine->calls.clear();
        const std::uint32_t s = Incoming(++callId);
        ASSERT_TRUE(call->AcceptCallSession(s, "Name", "id", c.dialNo, c.kind, c.peer, 45, "pipe-x"));
        // The accept was given 45, yet the engine is asked for 30. For the first row the text is
        // AcceptCall(101,30,pipe-x).
        EXPECT_EQ(engine->CallsOf("AcceptCall"), (std::vector<std::string>{"AcceptCall(" + std::to_string(callId) +
                                                                           ",30,pipe-x)"}))
            << "the session's timeout, not the dial's";
        EXPECT_TRUE(engine->CallsOf("Dial").empty());
        EXPECT_EQ(m->AcceptOwner(callId), call.get());
    }
}

TEST_F(Parts, AcceptByDialAnswersTheCallerOnlyWhenThePeerAnswers)
{
    std::uint32_t dialled = 0;
    const std::uint32_t s = BackToBack(dialled);
    // The dial carries two identities: Name and id from the accept, then Caller and caller-id from
    // the incoming call.
    EXPECT_EQ(engine->CallsOf("DialCallUser"),
              (std::vector<std::string>{"DialCallUser(bob,Name,id,Caller,caller-id,peer,GetCallCodecListRemote:list,200,30)"}));
    EXPECT_TRUE(engine->CallsOf("AcceptCall").empty()) << "the caller waits for the peer";
    EXPECT_EQ(m->DialOwner(dialled), call.get());

    // The flag is set by hand before the event. The tests in which a waiting caller is to be
    // answered do this; the dialled-only session further down, with no caller waiting, manages
    // without it.
    engine->CallInfo().SetConnected(dialled, true);
    m->OnDialCallConnected(dialled);
    // The pipe given to the accept in BackToBack is dropped on this path: the last argument is
    // empty, where the direct answer in the test above passes it on.
    EXPECT_EQ(engine->CallsOf("AcceptCall"), (std::vector<std::string>{"AcceptCall(10,GetCallCodecListRemote:list,30,)"}))
        << "answered with the codecs the peer offered, and no pipe";
    EXPECT_TRUE(log.Of("EvtCallSessionConnected").empty()) << "connected comes with the caller's ACK";
    // Call 10 is leg 0 of the session, hence the 0 in the connected event.
    m->OnCallConnected(10);
    EXPECT_EQ(log.Of("EvtCallSessionConnected"), (std::vector<std::string>{"EvtCallSessionConnected(" + S(s) + ",0)"}));
}

TEST_F(Parts, AnAcceptRefusedWhenThePeerAnswersFailsTheSessionOnce)
{
    std::uint32_t dialled = 0;
    const std::uint32_t s = BackToBack(dialled);
    engine->CallInfo().SetConnected(dialled, true);
    // The injected error hits the answer to the caller, which is sent while the peer's connect is
    // handled. AcceptCallSession returned true long before, so the failure can reach the
    // application only as an event.
    engine->Fail("AcceptCall", 228);
    m->OnDialCallConnected(dialled);
    // The failure is reported on leg 0 with status -1, and the engine's error 228 appears in the
    // text as well as in the part's last error.
    EXPECT_EQ(log.Of("EvtCallSessionFailed"),
              (std::vector<std::string>{"EvtCallSessionFailed(" + S(s) + ",0,-1,Accept Call Failed: 228,)"}));
    EXPECT_EQ(call->GetLastError(), 228);
    // The first round delivers the closes the failure asked for, the second those that the first
    // round brought about. After both, one closing event and no session may remain.
    DeliverClosed();
    DeliverClosed();
    EXPECT_EQ(log.Of("EvtCallSessionClosing"), (std::vector<std::string>{"EvtCallSessionClosing(" + S(s) + ",0,5)"}))
        << "one closed event, reason failed";
    EXPECT_EQ(m->GetSessionCount(), 0u);
}

TEST_F(Parts, DialledSessionConnectsWhenItsOnlyLegAnswers)
{
    engine->nextId = 30;
    const std::uint32_t s = call->DialCallSession("Name", "id", "300", 1, "office", 20);
    ASSERT_NE(s, kNoSessionId);
    m->OnCallConnecting(30, 180, "Ringing");
    m->OnDialCallConnected(30);
    // Of() matches by prefix, so this one list also proves the order of the two events. Ringing
    // names leg 1, the dialled leg, while connected gives -1 for a session that has no leg 0.
    EXPECT_EQ(log.Of("EvtCallSession"),
              (std::vector<std::string>{"EvtCallSessionConnecting(" + S(s) + ",1,180,Ringing)",
                                        "EvtCallSessionConnected(" + S(s) + ",-1)"}));
    EXPECT_TRUE(engine->CallsOf("AcceptCall").empty());
    // Kind 1 dials through DialCallLine, unlike kind 0 in BackToBack, which uses DialCallUser; the
    // failure has to be set on the matching engine call.
    engine->Fail("DialCallLine", 253);
    EXPECT_EQ(call->DialCallSession("Name", "id", "300", 1, "nowhere", 20), kNoSessionId);
    EXPECT_EQ(call->GetLastError(), 253);
}

TEST_F(Parts, CallEventsReachTheCallPartsOutgoingOperations)
{
    const std::uint32_t a = Incoming(1);
    EXPECT_EQ(log.Of("EvtIncomingCall"),
              (std::vector<std::string>{"EvtIncomingCall(" + S(a) + ",Caller,caller-id,dial,0,alice)"}));
    // With no dial arguments this answers the caller directly, so the timeout that follows is that
    // of an accepted leg.
    ASSERT_TRUE(call->AcceptCallSession(a, "", "", "", -1, "", 0, ""));
    m->OnCallTimeout(1);
    const std::uint32_t b = Incoming(2);
    m->OnCallCancelled(2);
    const std::uint32_t c = Incoming(3);
    m->OnCallHangup(3);
    const std::uint32_t d = Incoming(4);
    m->OnCallAudioLost(4);
    const std::uint32_t e = Incoming(5);
    m->OnCallSessionErrorLog(5, 233, "no media");
    std::uint32_t dialled = 0;
    const std::uint32_t f = BackToBack(dialled);
    m->OnCallFailed(dialled, 486, "Busy Here", "");
    // The failure before it has already removed leg 1, so this late timeout finds no session to
    // report to.
    m->OnDialCallTimeout(dialled);
    const std::vector<std::string> expected = {
        "EvtCallSessionTimeout(" + S(a) + ",0)",   "EvtCallSessionCancelled(" + S(b) + ",0)",
        "EvtCallSessionHangup(" + S(c) + ",0)",    "EvtCallSessionLost(" + S(d) + ",0)",
        "EvtCallSessionErrorLog(" + S(e) + ",0,233,no media)",
        "EvtCallSessionFailed(" + S(f) + ",1,486,Busy Here,)",
    };
    std::vector<std::string> got;
    // rfind with position 0 tests for a prefix. Closing events are left out because ended legs may
    // add them in between, and this test is about the events that lead to the end.
    for (const std::string& l : log.Calls())
        if (l.rfind("EvtCallSession", 0) == 0 && l.rfind("EvtCallSessionClosing", 0) != 0)
            got.push_back(l);
    EXPECT_EQ(got, expected) << "the timeout of a leg already gone raises nothing";
}

// ------------------------------------------------------------ session main

TEST_F(Parts, CloseCallSessionIsTrueForAnySessionAndClosesBothLegs)
{
    EXPECT_TRUE(main->CloseCallSession(4242, kCloseByApplication)) << "an unknown session";
    EXPECT_TRUE(engine->CallsOf("CloseCall").empty());

    std::uint32_t dialled = 0;
    const std::uint32_t s = BackToBack(dialled);
    EXPECT_TRUE(main->CloseCallSession(s, kCloseByApplication));
    EXPECT_TRUE(main->CloseCallSession(s, kCloseByApplication)) << "a session already closing";
    DeliverClosed();
    DeliverClosed();
    // The exact list shows two things: the dialled leg 20 is closed before the caller's leg 10,
    // and the repeated close on the same session asks nothing more of the engine.
    EXPECT_EQ(engine->CallsOf("CloseCall"), (std::vector<std::string>{"CloseCall(20)", "CloseCall(10)"}));
    EXPECT_EQ(log.Of("EvtCallSessionClosing"), (std::vector<std::string>{"EvtCallSessionClosing(" + S(s) + ",0,8)"}));

    engine->nextId = 40;
    const std::uint32_t dialledOnly = call->DialCallSession("n", "i", "1", 0, "bob", 30);
    // Session 40 has no leg 0, so the close must not depend on finding a caller.
    EXPECT_TRUE(main->CloseCallSession(dialledOnly, kCloseByApplication)) << "a session with only leg 1";
    DeliverClosed();
    EXPECT_EQ(engine->CallsOf("CloseCall").back(), "CloseCall(40)");
    EXPECT_EQ(m->GetSessionCount(), 0u);
}

TEST_F(Parts, SessionGettersAndStatusTakeTheManagersError)
{
    const std::uint32_t s = Incoming(7);
    // The recording engine answers such a getter with the name of the call and a suffix, which
    // proves that the request reached it.
    EXPECT_EQ(main->GetCallIdSIP(s, 0), "GetCallIdSIP:list");
    EXPECT_TRUE(main->GetCallIdSIP(s + 1, 0).IsEmpty());
    EXPECT_EQ(main->GetLastError(), 253);
    // The session exists but has only leg 0, so the error is 211 and not the 253 of an unknown
    // session. The number -1 stands for the failure, where text getters return an empty string.
    EXPECT_EQ(main->GetCallCodec(s, 1, true), -1);
    EXPECT_EQ(main->GetLastError(), 211);
    // Errors set in the engine arrive unchanged in the part's last error.
    engine->Fail("GetUserAgentNameCall", 222);
    EXPECT_TRUE(main->GetUserAgentNameCall(s, 0).IsEmpty());
    EXPECT_EQ(main->GetLastError(), 222);
    engine->Fail("SendStatusResponse", 245);
    EXPECT_FALSE(main->CallSessionSendStatusResponse(s, 180, "Ringing", ""));
    EXPECT_EQ(main->GetLastError(), 245);
}

// ------------------------------------------------------ playback, recording

TEST_F(Parts, AWaveEndReachesThePartThatStartedIt)
{
    std::uint32_t dialled = 0;
    const std::uint32_t s = BackToBack(dialled);
    ASSERT_TRUE(play->PlayWave(s, 0, 5, false, 0));
    // The tone part starts wave 6 on the dialled leg, so each leg now has a playback started by a
    // different part. The two end events below are sorted by leg: call 10 goes to the play part as
    // leg 0, call 20 to the tone part as leg 1.
    m->OnDialToneStart(dialled, 6);
    m->OnPlayWaveDone(5, 10);
    m->OnPlayWaveDone(6, dialled);
    EXPECT_EQ(log.Of("Play."), (std::vector<std::string>{"Play.EvtPlayWaveDone(" + S(s) + ",0,5)"}));
    EXPECT_EQ(log.Of("Tone."), (std::vector<std::string>{"Tone.OnPlayWaveDone(" + S(s) + ",1,6)"}));
    engine->Fail("PlayWave", 234);
    EXPECT_FALSE(play->PlayWave(s, -1, 5, true, 0));
    EXPECT_EQ(play->GetLastError(), 234);
    engine->nextId = 9;
    EXPECT_EQ(play->LoadWave("a.wav", CQuorByteBuffer()), 9u);
}

TEST_F(Parts, RecordingsGoToTheRecordPart)
{
    const std::uint32_t s = Incoming(3);
    ASSERT_TRUE(record->StartRecordCall(s, 0, "", 1));
    EXPECT_EQ(m->RecordingOwner(3), record.get());
    // The contents don't matter; only the length, 44, appears in the log.
    const std::uint8_t bytes[44] = {};
    m->OnRecordedWave(3, CQuorDataBlock(bytes, sizeof bytes));
    EXPECT_EQ(log.Of("EvtRecordedWave"), (std::vector<std::string>{"EvtRecordedWave(" + S(s) + ",0,44)"}));
    EXPECT_FALSE(record->StopRecordCall(s, 1));
    EXPECT_EQ(record->GetLastError(), 251) << "no leg 1";
    // Pausing is carried out as a mute of the recording: the engine gets the flag first and then
    // the call id, MuteCallServerREC(true,3).
    EXPECT_TRUE(record->PauseRecordCall(s, 0, true));
    EXPECT_EQ(engine->CallsOf("MuteCallServerREC"), (std::vector<std::string>{"MuteCallServerREC(true,3)"}));
}

// ---------------------------------------------------------------- dial tone

TEST_F(Parts, DialToneLoopsItsWaveFromStartToStop)
{
    std::uint32_t dialled = 0;
    const std::uint32_t s = BackToBack(dialled);
    // The request names only the session; the engine is asked for call 10, its leg 0, and not for
    // the dialled leg.
    ASSERT_TRUE(tone->EnableEarlyMedia(s, 6));
    EXPECT_EQ(engine->CallsOf("EnableEarlyMedia"), (std::vector<std::string>{"EnableEarlyMedia(10,6)"}));
    m->OnDialToneStart(10, 6);
    m->OnDialToneStop(10, 6);
    // 0xFFFFFFFF stands for no wave. The started and stopped events are still passed up, showing
    // -1, but the engine is asked neither to play nor to stop anything.
    m->OnDialToneStart(10, 0xFFFFFFFFu);
    m->OnDialToneStop(10, 0xFFFFFFFFu);
    EXPECT_EQ(engine->CallsOf("PlayWave"), (std::vector<std::string>{"PlayWave(6,10,true,0)"}))
        << "looped from its start; no wave, nothing played";
    EXPECT_EQ(engine->CallsOf("StopWave"), (std::vector<std::string>{"StopWave(6,10)"}));
    EXPECT_EQ(log.Of("EvtDialTone"),
              (std::vector<std::string>{"EvtDialToneStarted(" + S(s) + ",0,6)", "EvtDialToneStopped(" + S(s) + ",0,6)",
                                        "EvtDialToneStarted(" + S(s) + ",0,-1)",
                                        "EvtDialToneStopped(" + S(s) + ",0,-1)"}));
    EXPECT_EQ(m->PlaybackOwner(10), nullptr) << "the stop let go of the leg";
}

// --------------------------------------------------------------------- hold

TEST_F(Parts, HoldMusicGoesToTheLegThatDidNotHold)
{
    std::uint32_t dialled = 0;
    const std::uint32_t s = BackToBack(dialled);
    EXPECT_TRUE(hold->PlayHoldWave(s)) << "no hold wave: success, nothing played";
    EXPECT_TRUE(engine->CallsOf("PlayWave").empty());
    EXPECT_TRUE(engine->CallsOf("StopWave").empty());

    engine->nextId = 70;
    ASSERT_TRUE(hold->SetHoldWave("hold.wav"));
    EXPECT_EQ(hold->GetHoldWave(), 70u);
    // With a wave loaded, the part must know which leg holds before it can choose the other one,
    // so both play and stop fail until a remote hold is reported.
    EXPECT_FALSE(hold->PlayHoldWave(s)) << "no remote hold reported";
    EXPECT_EQ(hold->GetLastError(), 253);
    EXPECT_FALSE(hold->StopHoldWave(s));

    m->OnRemoteHoldCall(10);
    EXPECT_EQ(hold->HoldingLeg(s), 0);
    ASSERT_TRUE(hold->PlayHoldWave(s));
    // A session has one hold entry, so the later hold overwrites the first. The music changes
    // sides accordingly: wave 70 went to call 20 while call 10 held, and now goes to call 10.
    m->OnRemoteHoldCall(dialled);
    EXPECT_EQ(hold->HoldingLeg(s), 1) << "the other leg's hold moved the entry";
    ASSERT_TRUE(hold->PlayHoldWave(s));
    ASSERT_TRUE(hold->StopHoldWave(s));
    EXPECT_EQ(engine->CallsOf("PlayWave"),
              (std::vector<std::string>{"PlayWave(70,20,true,0)", "PlayWave(70,10,true,0)"}));
    // Both legs are stopped before each successful play, so music from an earlier hold can't go on
    // at the other leg. Two plays and one stop make three pairs, six calls; the failed attempts
    // above added none.
    EXPECT_EQ(engine->CallsOf("StopWave"),
              (std::vector<std::string>{"StopWave(-1,10)", "StopWave(-1,20)", "StopWave(-1,10)", "StopWave(-1,20)",
                                        "StopWave(-1,10)", "StopWave(-1,20)"}));
    m->OnRemoteUnHoldCall(10);
    EXPECT_EQ(log.Of("EvtRemote"),
              (std::vector<std::string>{"EvtRemoteHoldCall(" + S(s) + ",0)", "EvtRemoteHoldCall(" + S(s) + ",1)",
                                        "EvtRemoteUnHoldCall(" + S(s) + ",0)"}));

    // A new wave replaces the old, which is unloaded; a file that fails to
    // load leaves none.
    engine->nextId = 71;
    ASSERT_TRUE(hold->SetHoldWave("other.wav"));
    engine->Fail("LoadWave", 243);
    // The old wave 71 is given up although the new file fails to load, so after a failure there is
    // no hold wave at all, rather than the previous one.
    EXPECT_FALSE(hold->SetHoldWave("missing.wav"));
    EXPECT_EQ(hold->GetLastError(), 243);
    EXPECT_EQ(hold->GetHoldWave(), 0xFFFFFFFFu);
    EXPECT_EQ(engine->CallsOf("UnloadWave"), (std::vector<std::string>{"UnloadWave(70)", "UnloadWave(71)"}));
    hold->RemoveHoldWave();
    EXPECT_EQ(engine->CallsOf("UnloadWave").size(), 2u) << "nothing left to unload";

    m->CloseCallSessionLeg(s, 1, kCloseByApplication);
    DeliverClosed();
    EXPECT_EQ(hold->HoldingLeg(s), -1) << "a closed leg takes the entry along";
}

TEST_F(Parts, OurHoldGoesToTheEngine)
{
    const std::uint32_t s = Incoming(4);
    EXPECT_TRUE(hold->HoldCall(s, 0));
    EXPECT_TRUE(hold->UnHoldCall(s, 0));
    EXPECT_EQ(engine->CallsOf("HoldCall"), (std::vector<std::string>{"HoldCall(4)"}));
    EXPECT_EQ(engine->CallsOf("UnHoldCall"), (std::vector<std::string>{"UnHoldCall(4)"}));
    // 212 here comes from the engine and is passed on; the parts report the same number when there
    // is no manager.
    engine->Fail("HoldCall", 212);
    EXPECT_FALSE(hold->HoldCall(s, 0));
    EXPECT_EQ(hold->GetLastError(), 212);
}

// ----------------------------------------------------------------- transfer

TEST_F(Parts, TransferWithoutAReceivedReferFailsWith256)
{
    std::uint32_t dialled = 0;
    const std::uint32_t s = BackToBack(dialled);
    EXPECT_FALSE(transfer->AcceptTransferCall(s, "", "", "", -1, ""));
    EXPECT_EQ(transfer->GetLastError(), 256);
    // Neither session has a pending consult transfer, and s + 1 isn't a session at all; both cases
    // end in the same 256. The two checks at the end show that the refusal happens before the
    // engine is asked.
    EXPECT_FALSE(transfer->AcceptTransferCallConsult(s + 1, s));
    EXPECT_EQ(transfer->GetLastError(), 256);
    EXPECT_FALSE(transfer->RejectTransferCall(s + 1));
    EXPECT_EQ(transfer->GetLastError(), 256);
    EXPECT_TRUE(engine->CallsOf("AcceptTransferCall").empty());
    EXPECT_TRUE(engine->CallsOf("RejectTransferCall").empty());
}

TEST_F(Parts, BlindReferIsAcceptedRejectedOrForgotten)
{
    std::uint32_t dialled = 0;
    const std::uint32_t s = BackToBack(dialled);
    // The remote name of the dialled leg is set because the event reports it: bob, between alice
    // and carol from the request, is the party at the other leg.
    engine->CallInfo().SetCallInfo(dialled, "", "", "", "bob", "", "32", false);
    m->OnRecvReqTransferCallBlind(10, "alice", "carol", "sip:carol@x");
    EXPECT_EQ(log.Of("EvtRecvReqTransferCallBlind"),
              (std::vector<std::string>{"EvtRecvReqTransferCallBlind(" + S(s) + ",0,alice,bob,carol)"}));
    EXPECT_EQ(transfer->BlindLeg(s), 0);

    ASSERT_TRUE(transfer->RejectTransferCall(s));
    EXPECT_EQ(engine->CallsOf("RejectTransferCall"), (std::vector<std::string>{"RejectTransferCall(10)"}));
    EXPECT_EQ(transfer->BlindLeg(s), 0) << "kept until the session ends";

    // The entry survived the rejection, so this accept still finds it. Because a target is given,
    // the entry is dropped and the engine gets no AcceptTransferCall.
    ASSERT_TRUE(transfer->AcceptTransferCall(s, "", "", "500", 1, "office")) << "a target given: only forgotten";
    EXPECT_EQ(transfer->BlindLeg(s), -1);
    EXPECT_TRUE(engine->CallsOf("AcceptTransferCall").empty());

    // The accept above used up the entry, so a second request is needed before the part can accept
    // without a target.
    m->OnRecvReqTransferCallBlind(10, "alice", "carol", "sip:carol@x");
    engine->calls.clear();
    ASSERT_TRUE(transfer->AcceptTransferCall(s, "", "", "", -1, ""));
    EXPECT_EQ(engine->CallsOf("AcceptTransferCall"), (std::vector<std::string>{"AcceptTransferCall(10)"}));
    EXPECT_EQ(engine->CallsOf("CloseCall"), (std::vector<std::string>{"CloseCall(10)"})) << "the referring leg goes";

    DeliverClosed();
    // Closing the referring leg leaves leg 1 in the session, so that leg is closed as well to
    // bring the session to its end.
    m->CloseCallSessionLeg(s, 1, kCloseByApplication);
    DeliverClosed();
    EXPECT_EQ(transfer->BlindLeg(s), -1) << "the session's end clears its entries";
    EXPECT_EQ(m->GetSessionCount(), 0u);
}

TEST_F(Parts, ConsultReferJoinsTheRemotePartiesInSessionA)
{
    // Session A: caller 10 and dialled 20; session B: caller 11 and dialled 21.
    std::uint32_t dialledA = 0;
    const std::uint32_t a = BackToBack(dialledA);
    // Session B is built step by step because BackToBack is fixed to calls 10 and 20, which
    // session A uses already.
    const std::uint32_t b = Incoming(11);
    engine->nextId = 21;
    ASSERT_TRUE(call->AcceptCallSession(b, "Name", "id", "201", 0, "dave", 30, ""));
    engine->CallInfo().SetCallInfo(20, "", "", "", "bob", "", "32", false);
    engine->CallInfo().SetCallInfo(21, "", "", "", "dave", "", "32", false);

    // The REFER arrives on leg 0 of A and replaces leg 1 of B.
    m->OnRecvReqTransferCallConsult(10, 21);
    // The event is raised on session A and names both sessions. Of the two remote names set above
    // only bob appears; dave is on the leg being replaced.
    EXPECT_EQ(log.Of("EvtRecvReqTransferCallConsult"),
              (std::vector<std::string>{"EvtRecvReqTransferCallConsult(" + S(a) + "," + S(a) + "," + S(b) +
                                        ",0,1,0,caller-id,bob,caller-id)"}));
    EXPECT_EQ(transfer->ConsultLegA(a), 0);
    EXPECT_EQ(transfer->ConsultLegB(b), 0) << "the leg of B that stays";

    // The pair must be given as referring session first, replaced session second. A refused
    // attempt leaves the entries in place, which is why the next accept succeeds.
    EXPECT_FALSE(transfer->AcceptTransferCallConsult(b, a)) << "the pair the other way round";
    EXPECT_EQ(transfer->GetLastError(), 256);
    ASSERT_TRUE(transfer->AcceptTransferCallConsult(a, b));
    // The progress events carry session B, although the joined call lives on in A.
    EXPECT_EQ(log.Of("EvtTransferCall"),
              (std::vector<std::string>{"EvtTransferCallConnecting(" + S(b) + ",1,1,100,Trying)",
                                        "EvtTransferCallConnected(" + S(b) + ",1)"}));
    EXPECT_EQ(transfer->ConsultLegA(a), -1);
    EXPECT_EQ(transfer->ConsultLegB(b), -1);
    std::uint32_t l0 = 0, l1 = 0;
    // Session A had calls 10 and 20. Call 11 takes the place of 10 at leg 0, and 20 stays at leg
    // 1.
    ASSERT_TRUE(m->LegsOfSession(a, l0, l1));
    EXPECT_EQ(l0, 11u) << "B's caller took the referring leg's place";
    EXPECT_EQ(l1, 20u);
}

TEST_F(Parts, LegEventsOfATransferLegBecomeTransferProgress)
{
    const std::uint32_t s = Incoming(1);
    // The handlers are called directly on the part, so no transfer has to be set up. The field
    // after the session id is 0 here, where the consult transfer above reports 1.
    transfer->OnCallConnecting(s, 1, 180, "Ringing");
    transfer->OnCallFailed(s, 1, 486, "Busy Here", "");
    transfer->OnDialCallTimeout(s, 1);
    // The connected event carries no leg, so the -1 passed here doesn't show in the log.
    transfer->OnDialCallConnected(s, -1);
    EXPECT_EQ(log.Of("EvtTransferCall"),
              (std::vector<std::string>{"EvtTransferCallConnecting(" + S(s) + ",0,1,180,Ringing)",
                                        "EvtTransferCallFailed(" + S(s) + ",0,1,486,Busy Here)",
                                        "EvtTransferCallTimeout(" + S(s) + ",0,1)",
                                        "EvtTransferCallConnected(" + S(s) + ",0)"}));
}

// ------------------------------------------------------------------- SIPREC

TEST_F(Parts, RecordingServerOperationsGoThroughTheManager)
{
    const std::uint32_t s = Incoming(2);
    EXPECT_TRUE(rec->ConnectToServerREC(s, 0, "n", "i", "999", 1, "recorder", 30)) << rec->GetLastError();
    // Kind 2 is refused with 247 before the engine is asked, which is why the list below holds a
    // single connect, made as a line for kind 1.
    EXPECT_FALSE(rec->ConnectToServerREC(s, 0, "n", "i", "999", 2, "recorder", 30));
    EXPECT_EQ(rec->GetLastError(), 247);
    // This reaches the engine as SetCallMediaOption with the value 3 passed through, and not as
    // the MuteCallServerREC that pausing a recording uses.
    EXPECT_TRUE(rec->MuteCallServerREC(s, 0, 3));
    EXPECT_TRUE(rec->SetExtDataREC(s, 0, "<x/>"));
    EXPECT_EQ(engine->CallsOf("ConnectToServerREC"),
              (std::vector<std::string>{"ConnectToServerRECLine(2,recorder,n,i,999,30)"}));
    EXPECT_EQ(engine->CallsOf("SetCallMediaOption"), (std::vector<std::string>{"SetCallMediaOption(2,3)"}));
    EXPECT_EQ(engine->CallsOf("SetExtDataREC"), (std::vector<std::string>{"SetExtDataREC(2,<x/>)"}));
}

}  // namespace
