/*
 * Fires events on the recording facade inside a CServerLibLumo and compares what the connected
 * sinks hear. An event method called on the facade passes through the object, which converts its
 * texts and lists to Automation values, and reaches each advised sink, which records it as text.
 * Some sinks disconnect, call back into the object or release it from inside their handler. The
 * fixture holds one reference each on the object and its connection point, and TearDown checks
 * that sinks, strings and arrays were all let go.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "com/CServerLibLumo.h"
#include "platform/MessageWindow.h"
#include "tests/com/ComClassSupport.h"

using namespace quor::com;
using namespace lumotest;

namespace {

class ComEventTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_start = LiveAutomationAllocations();
        auto facade = std::make_unique<CRecordingFacade>(&m_destroyed);
        m_facade = facade.get();
        m_object = new CServerLibLumo(nullptr, std::move(facade));
        void* p = nullptr;
        ASSERT_EQ(m_object->InnerUnknown()->QueryInterface(IID_IServerLibLumo, &p), S_OK);
        m_lumo = static_cast<IServerLibLumo*>(p);
        void* c = nullptr;
        ASSERT_EQ(m_lumo->QueryInterface(IID_IConnectionPointContainer, &c), S_OK);
        ASSERT_EQ(static_cast<IConnectionPointContainer*>(c)->FindConnectionPoint(DIID__IServerLibLumoEvents, &m_point),
                  S_OK);
        static_cast<IConnectionPointContainer*>(c)->Release();
    }
    // The connection point goes first, so that the Release of m_lumo gives back the last reference
    // and must return 0. Either pointer is null when a handler has already released it. The sinks
    // are checked afterwards because the object keeps references to them until it ends.
    void TearDown() override
    {
        if (m_point != nullptr)
            m_point->Release();
        if (m_lumo != nullptr) {
            EXPECT_EQ(m_lumo->Release(), 0u);
        }
        EXPECT_TRUE(m_destroyed);
        for (auto& s : m_sinks)
            EXPECT_EQ(s->References(), 0u);   // the object let go of every sink
        EXPECT_EQ(LiveAutomationAllocations().strings, m_start.strings);
        EXPECT_EQ(LiveAutomationAllocations().arrays, m_start.arrays);
    }
    // The sinks are owned by m_sinks and not by their reference count, so they must outlive the
    // object's use of them. Holding them by unique_ptr keeps the returned reference valid when the
    // vector grows. Ask for the cookie only where the test will call Unadvise.
    CRecordingSink& Sink(DWORD* cookie = nullptr)
    {
        m_sinks.push_back(std::make_unique<CRecordingSink>());
        DWORD c = 0;
        EXPECT_EQ(m_point->Advise(m_sinks.back().get(), &c), S_OK);
        if (cookie != nullptr)
            *cookie = c;
        return *m_sinks.back();
    }
    void FireEveryEvent();
    std::vector<std::string> ExpectedEveryEvent();

    AutomationAllocations m_start{};
    bool m_destroyed = false;
    CRecordingFacade* m_facade = nullptr;
    CServerLibLumo* m_object = nullptr;
    IServerLibLumo* m_lumo = nullptr;
    IConnectionPoint* m_point = nullptr;
    std::vector<std::unique_ptr<CRecordingSink>> m_sinks;
};

// The null entry ends the list, so it stands for two elements.
const char16_t* const kSampleList[] = {u"p1", u"p\u00E9", nullptr};

// Sample values made from each parameter's name, and how a sink writes them.
#define SAMPLE_Bstr_Ansi(name) #name
#define SAMPLE_Bstr_Wide(name) u"" #name
#define SAMPLE_Bstr_Reencoded(name) u"" #name
#define SAMPLE_StrArray_List(name) kSampleList
// sizeof counts the terminating NUL: a parameter called port gives 5.
#define SAMPLE_Long_Plain(name) static_cast<int>(sizeof(#name))
// The upper 32 bits are set so that a cut to 32 bits would show.
#define SAMPLE_UI8_Plain(name) std::uint64_t{0xFFFFFFFF00000000ull + sizeof(#name)}
// Pastes type and form into a macro name: SAMPLE(Bstr, x, Wide) becomes SAMPLE_Bstr_Wide(x). A new
// combination in the event table needs its own SAMPLE_ macro, or this does not compile.
#define SAMPLE(type, name, form) SAMPLE_##type##_##form(name)
#define HEARD_Bstr(name) " '" #name "'"
#define HEARD_StrArray(name) " [p1,p\u00E9]"
#define HEARD_Long(name) " " + std::to_string(sizeof(#name))
#define HEARD_UI8(name) " u" + std::to_string(0xFFFFFFFF00000000ull + sizeof(#name))
// The leading plus chains each piece onto the std::string of the event name. The form is dropped
// because the sink writes the same text whichever way the string was passed. A Long parameter
// called port adds a space and 5.
#define HEARD(type, name, form) +HEARD_##type(name)

void ComEventTest::FireEveryEvent()
{
// Each table entry becomes one call on the facade, with the samples joined by commas as its
// arguments.
#define FIRE_EVENT(dispid, name, ...) m_facade->name(QUOR_PP_MAP(SAMPLE, QUOR_PP_COMMA, __VA_ARGS__));
    QUOR_LUMO_EVENTS(FIRE_EVENT)
#undef FIRE_EVENT
}

std::vector<std::string> ComEventTest::ExpectedEveryEvent()
{
    std::vector<std::string> out;
// Walks the same table in the same order as FireEveryEvent, so the two lists line up entry by
// entry.
#define EXPECT_EVENT(dispid, name, ...) out.push_back(std::string(#name) QUOR_PP_MAP(HEARD, QUOR_PP_NOTHING, __VA_ARGS__));
    QUOR_LUMO_EVENTS(EXPECT_EVENT)
#undef EXPECT_EVENT
    return out;
}

TEST_F(ComEventTest, TwoSinksHearEveryEventWithEqualValuesEachInItsOwnCopies)
{
    CRecordingSink& a = Sink();
    CRecordingSink& b = Sink();
    // The second sink must still hear the original values although the first one scribbles, so
    // they cannot share one copy.
    a.scribble = true;
    FireEveryEvent();
    const std::vector<std::string> expected = ExpectedEveryEvent();
    // Pins the size of the event table; without it two empty lists would compare equal.
    ASSERT_EQ(expected.size(), 48u);
    EXPECT_EQ(a.events, expected);
    EXPECT_EQ(b.events, expected);
    for (const void* p : b.pointers)
        EXPECT_NE(p, nullptr);
}

// Covers both ways of having no sink: none advised yet, and the only one disconnected again.
TEST_F(ComEventTest, NoSinkConvertsAndFreesEverything)
{
    FireEveryEvent();                           // TearDown checks nothing was left allocated
    DWORD cookie = 0;
    CRecordingSink& gone = Sink(&cookie);
    ASSERT_EQ(m_point->Unadvise(cookie), S_OK);
    FireEveryEvent();
    EXPECT_TRUE(gone.events.empty());
}

// Whether anybody hears the events follows the sinks that are connected.
TEST_F(ComEventTest, TheFacadeKnowsWhetherASinkListens)
{
    EXPECT_FALSE(m_facade->HasEventListener());
    DWORD first = 0, second = 0;
    Sink(&first);
    EXPECT_TRUE(m_facade->HasEventListener());
    Sink(&second);
    // The second sink is still connected, so one Unadvise must not turn the listener state off.
    ASSERT_EQ(m_point->Unadvise(first), S_OK);
    EXPECT_TRUE(m_facade->HasEventListener());
    ASSERT_EQ(m_point->Unadvise(second), S_OK);
    EXPECT_FALSE(m_facade->HasEventListener());
}

TEST_F(ComEventTest, FunctionCallWithoutParametersBringsTwoEmptyArrays)
{
    CRecordingSink& a = Sink();
    CRecordingSink& b = Sink();
    // Holds only the end marker. It must give the same result as a null list.
    const char16_t* const none[] = {nullptr};
    m_facade->OnQuorFunctionCallOpenAI(5, "add_two_numbers", "call_1", nullptr, nullptr);
    m_facade->OnQuorFunctionCallOpenAI(5, "add_two_numbers", "call_2", none, none);
    const std::vector<std::string> expected = {"OnQuorFunctionCallOpenAI u5 'add_two_numbers' 'call_1' [] []",
                                               "OnQuorFunctionCallOpenAI u5 'add_two_numbers' 'call_2' [] []"};
    EXPECT_EQ(a.events, expected);
    EXPECT_EQ(b.events, expected);
    for (const void* p : a.pointers)
        EXPECT_NE(p, nullptr);                  // arrays of zero elements, never null arrays
}

TEST_F(ComEventTest, TextFormsWideKeepsReencodedReplacesAnsiIsUtf8)
{
    CRecordingSink& sink = Sink();
    const char16_t lone[] = {u'a', 0xD800, u'\u00E9', 0};
    // The same lone surrogate goes through a wide parameter, which keeps it, and then through a
    // reencoded one, which puts U+FFFD in its place.
    m_facade->OnQuorAudioOutputTranscriptOpenAI(1, lone);
    m_facade->OnQuorVectorSearchStartedOpenAI(1, "kb", lone);
    m_facade->OnQuorErrorLog("Zürich", 247, nullptr);
    m_facade->OnQuorErrorOpenAI(1, nullptr);
    ASSERT_EQ(sink.events.size(), 4u);
    // raw: transcript; name, query; func name, message (error OpenAI: null gives no raw).
    ASSERT_EQ(sink.raw.size(), 5u);
    EXPECT_EQ(sink.raw[0], std::u16string(lone));
    EXPECT_EQ(sink.raw[1], u"kb");
    EXPECT_EQ(sink.raw[2], (std::u16string{u'a', 0xFFFD, u'\u00E9'}));
    EXPECT_EQ(sink.raw[3], u"Z\u00FCrich");
    EXPECT_EQ(sink.raw[4], u"");                // a null 8-bit text is an empty string
    EXPECT_EQ(sink.events[3], "OnQuorErrorOpenAI u1 null");   // a null wide text a null BSTR
}

// The first sink drops the host's last references while the event is still being delivered.
TEST_F(ComEventTest, SinkReleasingTheObjectMidEventEndsOnLiveMemory)
{
    CRecordingSink& first = Sink();
    CRecordingSink& second = Sink();
    // Both flags start as true, so the checks below also fail if a handler never ran.
    bool destroyedDuringFirst = true;
    bool destroyedDuringSecond = true;
    first.onEvent = [&](const std::string&) {
        m_point->Release();
        m_point = nullptr;
        m_lumo->Release();                      // the last reference the host held
        m_lumo = nullptr;
        destroyedDuringFirst = m_destroyed;
    };
    second.onEvent = [&](const std::string&) { destroyedDuringSecond = m_destroyed; };
    m_facade->OnCallSessionHangup(7);
    EXPECT_FALSE(destroyedDuringFirst);
    EXPECT_FALSE(destroyedDuringSecond);        // the firing went on to the next sink
    EXPECT_EQ(second.events, std::vector<std::string>{"OnCallSessionHangup u7"});
    // The frames that delivered the event may still run on the object, so it
    // goes once the thread's current dispatch is over, not inside it.
    EXPECT_FALSE(m_destroyed);
    // The destruction waits in the thread's window queue, so the test has to run that queue;
    // otherwise TearDown would find the facade still alive. The 20 seconds are only an upper
    // limit.
    EXPECT_TRUE(quor::platform::RunWindowQueueUntil([&] { return m_destroyed; }, std::chrono::seconds(20)));
}

TEST_F(ComEventTest, SinkCallingBackOrUnadvisingFromItsHandler)
{
    DWORD cookie = 0;
    CRecordingSink& first = Sink(&cookie);
    CRecordingSink& second = Sink();
    // Calls into the object and removes its own connection while the firing is under way. The
    // current event must still reach the second sink, and the next one must skip the first, which
    // is why UnInitialize is recorded only once.
    first.onEvent = [&](const std::string&) {
        m_lumo->UnInitialize();
        ASSERT_EQ(m_point->Unadvise(cookie), S_OK);
    };
    m_facade->OnCallSessionClosed(3, 8);
    m_facade->OnCallSessionClosed(4, 0);
    EXPECT_EQ(m_facade->calls, std::vector<std::string>{"UnInitialize"});
    EXPECT_EQ(first.events, std::vector<std::string>{"OnCallSessionClosed u3 8"});
    EXPECT_EQ(second.events, (std::vector<std::string>{"OnCallSessionClosed u3 8", "OnCallSessionClosed u4 0"}));
}

}  // namespace
