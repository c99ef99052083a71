// The COM class over the real engine: an event that really comes up from
// the SIP side (an error report delivered by its window) reaches a sink that
// ends the object or the engine from inside its handler.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "com/CServerLibLumo.h"
#include "net/CQuorEndpointOpenAI.h"
#include "platform/MessageWindow.h"
#include "tests/com/ComClassSupport.h"
#include "tests/com/EndpointStoreSupport.h"
#include "tests/platform/com/ComTestSupport.h"

using namespace quor::com;
using namespace lumotest;
using namespace std::chrono_literals;

namespace {

// The object as a host makes it, with the connection point of its events.
void CreateOverTheRealEngine(IServerLibLumo*& lumo, IConnectionPoint*& point)
{
    auto* object = new CServerLibLumo(nullptr);
    void* p = nullptr;
    ASSERT_EQ(object->InnerUnknown()->QueryInterface(IID_IServerLibLumo, &p), S_OK);
    lumo = static_cast<IServerLibLumo*>(p);
    void* cp = nullptr;
    ASSERT_EQ(lumo->QueryInterface(IID_IConnectionPointContainer, &cp), S_OK);
    ASSERT_EQ(static_cast<IConnectionPointContainer*>(cp)->FindConnectionPoint(DIID__IServerLibLumoEvents, &point),
              S_OK);
    static_cast<IConnectionPointContainer*>(cp)->Release();
}

// A line without a server address is refused and reported (247 under
// "AddLine"); the report comes up through the SIP side's window.
void AddLineWithoutServer(IServerLibLumo* lumo)
{
    BSTR line = SysAllocString(u"l1");
    BSTR empty = SysAllocString(u"");
    VARIANT_BOOL ok = -1;
    ASSERT_EQ(lumo->AddLine(line, 0, empty, empty, empty, empty, empty, empty, 5060, empty, &ok), S_OK);
    EXPECT_FALSE(ok);
    SysFreeString(line);
    SysFreeString(empty);
}

struct MidEventCase {
    const char* name;
    // What the sink does in its handler; may set lumo to null once it
    // released the host's last reference.
    std::function<void(IServerLibLumo*& lumo, IConnectionPoint*& point)> act;
};

TEST(ComEngineEvent, SinkEndingTheObjectOrTheEngineInsideARealEvent)
{
    const std::vector<MidEventCase> cases = {
        {"release",
         [](IServerLibLumo*& lumo, IConnectionPoint*& point) {
             point->Release();
             point = nullptr;
             lumo->Release();
             lumo = nullptr;
         }},
        {"uninitialize", [](IServerLibLumo*& lumo, IConnectionPoint*&) { lumo->UnInitialize(); }},
        {"uninitialize then release",
         [](IServerLibLumo*& lumo, IConnectionPoint*& point) {
             lumo->UnInitialize();
             point->Release();
             point = nullptr;
             lumo->Release();
             lumo = nullptr;
         }},
    };
    // A usable endpoint in the registration: Initialize reports nothing of
    // its own, so the first report is the one the sink acts on.
    CTempStore store;
    ASSERT_TRUE(WriteEndpointSetting(StoreScope::Machine, "127.0.0.1", 18443, ""));
    for (const MidEventCase& c : cases) {
        SCOPED_TRACE(c.name);
        const AutomationAllocations start = LiveAutomationAllocations();
        IServerLibLumo* lumo = nullptr;
        IConnectionPoint* point = nullptr;
        ASSERT_NO_FATAL_FAILURE(CreateOverTheRealEngine(lumo, point));
        CRecordingSink first;
        CRecordingSink second;
        DWORD cookie = 0;
        ASSERT_EQ(point->Advise(&first, &cookie), S_OK);
        ASSERT_EQ(point->Advise(&second, &cookie), S_OK);

        VARIANT_BOOL ok = 0;
        BSTR realm = SysAllocString(u"127.0.0.1");
        ASSERT_EQ(lumo->Initialize(realm, &ok), S_OK);
        ASSERT_TRUE(ok);
        SysFreeString(realm);
        ASSERT_NO_FATAL_FAILURE(AddLineWithoutServer(lumo));

        first.onEvent = [&](const std::string&) { c.act(lumo, point); };
        ASSERT_TRUE(quor::platform::RunWindowQueueUntil([&] { return !second.events.empty(); }, 20s));
        // Whatever the window still holds is delivered on memory that lives.
        quor::platform::RunWindowQueueUntil([] { return false; }, 100ms);
        ASSERT_EQ(first.events.size(), 1u);
        EXPECT_EQ(first.events[0].rfind("OnQuorErrorLog 'AddLine' 247 ", 0), 0u) << first.events[0];
        EXPECT_EQ(second.events, first.events) << "the firing went on to the next sink";

        if (lumo != nullptr) {
            point->Release();
            EXPECT_EQ(lumo->Release(), 0u);
        }
        EXPECT_EQ(first.References(), 0u) << "the object let go of its sinks";
        EXPECT_EQ(second.References(), 0u);
        EXPECT_EQ(LiveAutomationAllocations().strings, start.strings);
        EXPECT_EQ(LiveAutomationAllocations().arrays, start.arrays);
    }
    CQuorEndpointOpenAI::ClearOverride();
}

TEST(ComEngineEvent, AnEndpointSettingInitializeCannotUseIsReportedAndTheCallGoesOn)
{
    struct Case {
        const char* name;
        bool write;
        std::uint32_t port;
        bool reported;
    };
    const Case cases[] = {
        {"usable", true, 18443, false},
        {"not registered", false, 0, true},
        {"port out of range", true, 70000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTempStore store;
        if (c.write) {
            ASSERT_TRUE(WriteEndpointSetting(StoreScope::Machine, "127.0.0.1", c.port, ""));
        }
        IServerLibLumo* lumo = nullptr;
        IConnectionPoint* point = nullptr;
        ASSERT_NO_FATAL_FAILURE(CreateOverTheRealEngine(lumo, point));
        CRecordingSink sink;
        DWORD cookie = 0;
        ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);

        VARIANT_BOOL ok = 0;
        BSTR realm = SysAllocString(u"127.0.0.1");
        ASSERT_EQ(lumo->Initialize(realm, &ok), S_OK);
        EXPECT_TRUE(ok) << "the engine starts on the build's endpoint";
        LONG code = -1;
        ASSERT_EQ(lumo->GetQuorErrorCode(&code), S_OK);
        EXPECT_EQ(code, 0) << "the fallback is no error of the call";
        EXPECT_EQ(CQuorEndpointOpenAI::HasOverride(), !c.reported);
        SysFreeString(realm);
        // A report of a later call, queued behind whatever Initialize told.
        ASSERT_NO_FATAL_FAILURE(AddLineWithoutServer(lumo));
        ASSERT_TRUE(quor::platform::RunWindowQueueUntil(
            [&] { return !sink.events.empty() && sink.events.back().find("'AddLine'") != std::string::npos; }, 20s));

        ASSERT_EQ(sink.events.size(), c.reported ? 2u : 1u);
        if (c.reported) {
            EXPECT_EQ(sink.events[0].rfind("OnQuorErrorLog 'Initialize' 0 'AI service ", 0), 0u) << sink.events[0];
            EXPECT_NE(sink.events[0].find("; using the build settings'"), std::string::npos) << sink.events[0];
        }
        EXPECT_EQ(sink.events.back().rfind("OnQuorErrorLog 'AddLine' 247 ", 0), 0u) << sink.events.back();

        lumo->UnInitialize();
        point->Release();
        EXPECT_EQ(lumo->Release(), 0u);
        CQuorEndpointOpenAI::ClearOverride();
    }
}

}  // namespace
