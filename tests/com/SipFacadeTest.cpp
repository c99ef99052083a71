/*
 * Tests the peer table and the error reporting on the SIP side. A peer name has its ASCII letters
 * folded into a key, so different spellings share one entry, and a rejected call leaves a code
 * through OnPeerError. For the reports, a failure is stored as a last code and text, queued to a
 * window, and passed on through the facade to a COM event sink only when the thread dispatches or
 * the window is destroyed. The reporter borrows the facade that the COM object owns, so it has to
 * go before the object is released.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "com/CQuorServerEventUI.h"
#include "com/CQuorServerPeerPool.h"
#include "com/CServerLibLumo.h"
#include "platform/MessageWindow.h"
#include "tests/com/ComClassSupport.h"

using namespace QuorServerSIP;
using namespace lumotest;
using quor::com::CServerLibLumo;

namespace {

// --- the peer table

class CPeers : public CQuorServerPeerPool {
public:
    // One entry for each OnPeerError call, in call order, so a test can check both what was
    // reported and that nothing else was.
    std::vector<std::pair<int, std::string>> errors;

protected:
    // Copies the text into a std::string, so the record does not depend on how long the caller
    // keeps its buffer.
    void OnPeerError(int code, const char* text) override { errors.emplace_back(code, text); }
};

TEST(PeerTable, MakeLowerKeyFoldsOnlyAsciiLetters)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // '@' and '[' stand directly beside A-Z, '`' and '{' beside a-z. A range check that is off by
    // one would show here: adding 0x20 turns '@' (0x40) into '`' and '[' (0x5B) into '{'.
    const Case cases[] = {
        {"", ""},
        {"AbC", "abc"},
        {"@AZ[`az{", "@az[`az{"},               // the neighbours of both ranges stay
        {"\xC3\x84 B", "\xC3\x84 b"},            // bytes above 127 stay ("Ä B")
        {"USER-01.Line", "user-01.line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_STREQ(CQuorServerPeerPool::MakeLowerKey(c.in).GetBuffer(), c.out);
    }
    // A null name gives the same key as an empty one, not a crash.
    EXPECT_STREQ(CQuorServerPeerPool::MakeLowerKey(nullptr).GetBuffer(), "");
}

TEST(PeerTable, NamesMatchWithoutAsciiCaseAndShareOneEntry)
{
    CPeers peers;
    EXPECT_EQ(peers.GetPeerBucketCount(), 2048u);
    ASSERT_TRUE(peers.AddPeer("Alice", kPeerKindUser));
    ASSERT_TRUE(peers.AddPeer("ALICE", kPeerKindLine));     // replaces: one entry, the later kind
    EXPECT_EQ(peers.GetPeerCount(), 1u);
    // -1 is a start value that the lookup must overwrite, so a call that succeeds without writing
    // the kind is noticed.
    int kind = -1;
    ASSERT_TRUE(peers.GetPeerKind("aLiCe", kind));
    EXPECT_EQ(kind, kPeerKindLine);
    // The entry takes the later spelling along with the later kind. The lookup above has found the
    // name, so the pointer can be followed here.
    EXPECT_STREQ(peers.FindPeer("alice")->name.GetBuffer(), "ALICE");
    peers.RemovePeer("alICE");                  // a third spelling removes it
    EXPECT_EQ(peers.GetPeerCount(), 0u);
    EXPECT_TRUE(peers.errors.empty());

    // Non-ASCII letters are not folded: two names.
    ASSERT_TRUE(peers.AddPeer("\xC3\x84rzte", kPeerKindUser));   // "Ärzte"
    // Ä is C3 84 and ä is C3 A4 in UTF-8. Neither byte of the pair is an ASCII letter, so the keys
    // stay different and the search returns null.
    EXPECT_EQ(peers.FindPeer("\xC3\xA4rzte"), nullptr);          // "ärzte"
    peers.RemoveAllPeers();
    EXPECT_EQ(peers.GetPeerCount(), 0u);
}

TEST(PeerTable, ChecksLeave247And253)
{
    CPeers peers;
    EXPECT_FALSE(peers.AddPeer("", kPeerKindUser));
    EXPECT_FALSE(peers.AddPeer(nullptr, kPeerKindUser));
    int kind = 7;
    EXPECT_FALSE(peers.GetPeerKind("", kind));  // an empty name leaves no error
    EXPECT_FALSE(peers.GetPeerKind("bob", kind));
    // A failed lookup leaves the caller's variable as it was.
    EXPECT_EQ(kind, 7);
    peers.RemovePeer("");
    peers.RemovePeer("nobody");
    const std::vector<std::pair<int, std::string>> expected = {{247, ""}, {247, ""}, {253, ""}};
    // Six calls leave three entries: 247 for each of the two refused adds, and a single 253 for
    // the four lookups and removals after them. The text is empty because the table gives only the
    // code.
    EXPECT_EQ(peers.errors, expected);
}

// --- ids and texts of the notifications

TEST(SipSideIds, WidenedBySignExtension)
{
    // Bit 31 is copied into the upper half, so 0x80000000 does not become 0x0000000080000000. Code
    // that compares a widened id must widen the other side in the same way.
    EXPECT_EQ(WidenId(0x80000000u), 0xFFFFFFFF80000000ull);
    EXPECT_EQ(WidenId(0xFFFFFFFFu), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(WidenId(0x7FFFFFFFu), 0x7FFFFFFFull);
    EXPECT_EQ(WidenId(1u), 1ull);
    // The catalog text for the code is used only when the given text is empty or null. A code
    // without a catalog entry still gives a readable text that contains the number.
    EXPECT_STREQ(ErrorTextOrCatalog(253, "").GetBuffer(), "Provided unique-Id or value does not exist");
    EXPECT_STREQ(ErrorTextOrCatalog(253, nullptr).GetBuffer(), "Provided unique-Id or value does not exist");
    EXPECT_STREQ(ErrorTextOrCatalog(253, "own text").GetBuffer(), "own text");
    EXPECT_STREQ(ErrorTextOrCatalog(9999, "").GetBuffer(), "Unknown Error: 9999");
}

// --- the last-error pair and its reports, delivered to a COM object's sinks

// What the SIP-side engine is to the reports: the pair and the window, its
// reports going on as OnQuorErrorLog of the COM side.
class CReporter : public CQuorServerLastError, public CQuorServerEventUI {
public:
    // Borrows the facade without taking ownership, so it must outlive the reporter.
    explicit CReporter(quor::com::CQuorServerExLib* events) : m_events(events) {}

protected:
    void OnErrorReport(const char* apiName, int code, const char* text) override
    {
        m_events->OnQuorErrorLog(apiName, code, text);
    }

private:
    quor::com::CQuorServerExLib* m_events;
};

class ErrorReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto facade = std::make_unique<CRecordingFacade>();
        // Taken before the move, because the unique_ptr is null afterwards. The pointer stays
        // valid as long as the COM object keeps its facade.
        m_facade = facade.get();
        m_object = new CServerLibLumo(nullptr, std::move(facade));
        void* p = nullptr;
        // A successful QueryInterface adds a reference. TearDown gives it back through m_lumo.
        ASSERT_EQ(m_object->InnerUnknown()->QueryInterface(quor::com::IID_IServerLibLumo, &p), quor::com::S_OK);
        m_lumo = static_cast<quor::com::IServerLibLumo*>(p);
        quor::com::IConnectionPoint* point = nullptr;
        ASSERT_EQ(m_object->FindConnectionPoint(quor::com::DIID__IServerLibLumoEvents, &point), quor::com::S_OK);
        quor::com::DWORD cookie = 0;
        // The sink is a fixture member and is destroyed after TearDown, so it outlives the
        // connection made here. The cookie is not kept, as no test disconnects the sink.
        ASSERT_EQ(point->Advise(&m_sink, &cookie), quor::com::S_OK);
        // The point came with its own reference, which is no longer needed once the sink is
        // connected.
        point->Release();
        m_reporter = std::make_unique<CReporter>(m_facade);
    }
    void TearDown() override
    {
        // The order matters: the reporter goes first because it points into the facade, then the
        // thread's queue is emptied, and only then is the object released.
        m_reporter.reset();
        quor::platform::DispatchPending();
        m_lumo->Release();
    }

    CRecordingSink m_sink;
    CRecordingFacade* m_facade = nullptr;
    CServerLibLumo* m_object = nullptr;
    quor::com::IServerLibLumo* m_lumo = nullptr;
    std::unique_ptr<CReporter> m_reporter;
};

TEST_F(ErrorReportTest, ReportFiresOnlyOnceTheThreadDispatches)
{
    EXPECT_EQ(m_reporter->GetLastErrorCode(), 0);
    EXPECT_STREQ(m_reporter->GetLastErrorText(), "");
    ASSERT_TRUE(m_reporter->Create());

    // AddUser with an empty name: the peer check leaves 247 with no text.
    m_reporter->SetLastError(247, "");
    // The object is passed to its own method because CReporter derives from both the error pair
    // and the window.
    m_reporter->ReportApiError(*m_reporter, "AddUser");
    EXPECT_EQ(m_reporter->GetLastErrorCode(), 247);
    // After the report the getter also gives the catalog text in place of the empty one.
    EXPECT_STREQ(m_reporter->GetLastErrorText(), "One of the provided parameter(s) value is not correct");
    EXPECT_TRUE(m_sink.events.empty());         // not inside the failing method
    quor::platform::DispatchPending();
    EXPECT_EQ(m_sink.events,
              std::vector<std::string>{"OnQuorErrorLog 'AddUser' 247 'One of the provided parameter(s) value is not correct'"});

    // The latest failure's text, each time; a text of the layer below stays.
    m_reporter->SetLastError(226, "line unknown");
    m_reporter->ReportApiError(*m_reporter, "RegisterLine");
    // Needs no SetLastError before it: it sets 247 itself and reports under the name AddLine.
    m_reporter->ReportMissingServerAddr(*m_reporter);
    EXPECT_EQ(m_reporter->GetLastErrorCode(), 247);
    quor::platform::DispatchPending();
    ASSERT_EQ(m_sink.events.size(), 3u);
    // The pair already held 247 when this was delivered, yet the report still shows 226. Each
    // queued report carries its own code and text.
    EXPECT_EQ(m_sink.events[1], "OnQuorErrorLog 'RegisterLine' 226 'line unknown'");
    EXPECT_EQ(m_sink.events[2], "OnQuorErrorLog 'AddLine' 247 'One of the provided parameter(s) value is not correct'");
}

TEST_F(ErrorReportTest, WithoutAWindowOnlyTheGettersKnow)
{
    // Create has not been called, so there is no window to queue to. The pair is still updated,
    // and the report is lost for good.
    m_reporter->SetLastError(217, "");
    m_reporter->ReportApiError(*m_reporter, "Initialize");
    EXPECT_EQ(m_reporter->GetLastErrorCode(), 217);
    EXPECT_STREQ(m_reporter->GetLastErrorText(), "Failed to create SIP task manager");
    quor::platform::DispatchPending();
    EXPECT_TRUE(m_sink.events.empty());
}

TEST_F(ErrorReportTest, DestroyDeliversWhatIsQueuedAndDestructionFreesIt)
{
    ASSERT_TRUE(m_reporter->Create());
    m_reporter->SetLastError(253, "");
    m_reporter->ReportApiError(*m_reporter, "AttachRegister");
    m_reporter->Destroy();                      // UnInitialize: queued reports go out first
    // No DispatchPending runs in between, so Destroy itself must have delivered the report.
    EXPECT_EQ(m_sink.events.size(), 1u);
    m_reporter->ReportApiError(*m_reporter, "AttachRegister");
    EXPECT_EQ(m_sink.events.size(), 1u);        // no window any more: dropped

    // Queued when the object goes: freed without delivery (LeakSanitizer).
    ASSERT_TRUE(m_reporter->Create());
    m_reporter->ReportApiError(*m_reporter, "AcceptRegister");
    m_reporter.reset();
    quor::platform::DispatchPending();
    EXPECT_EQ(m_sink.events.size(), 1u);
}

}  // namespace
