// The COM class over the real engine: an event that really comes up from
// the SIP side (an error report delivered by its window) reaches a sink that
// ends the object or the engine from inside its handler.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "com/CServerLibLumo.h"
#include "platform/MessageWindow.h"
#include "tests/com/ComClassSupport.h"

using namespace quor::com;
using namespace lumotest;
using namespace std::chrono_literals;

namespace {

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
    for (const MidEventCase& c : cases) {
        SCOPED_TRACE(c.name);
        const AutomationAllocations start = LiveAutomationAllocations();
        auto* object = new CServerLibLumo(nullptr);
        void* p = nullptr;
        ASSERT_EQ(object->InnerUnknown()->QueryInterface(IID_IServerLibLumo, &p), S_OK);
        IServerLibLumo* lumo = static_cast<IServerLibLumo*>(p);
        void* cp = nullptr;
        ASSERT_EQ(lumo->QueryInterface(IID_IConnectionPointContainer, &cp), S_OK);
        IConnectionPoint* point = nullptr;
        ASSERT_EQ(static_cast<IConnectionPointContainer*>(cp)->FindConnectionPoint(DIID__IServerLibLumoEvents, &point),
                  S_OK);
        static_cast<IConnectionPointContainer*>(cp)->Release();
        CRecordingSink first;
        CRecordingSink second;
        DWORD cookie = 0;
        ASSERT_EQ(point->Advise(&first, &cookie), S_OK);
        ASSERT_EQ(point->Advise(&second, &cookie), S_OK);

        VARIANT_BOOL ok = 0;
        BSTR realm = SysAllocString(u"127.0.0.1");
        ASSERT_EQ(lumo->Initialize(realm, &ok), S_OK);
        ASSERT_TRUE(ok);
        // A line without a server address is refused and reported; the
        // report comes up through the SIP side's window.
        BSTR line = SysAllocString(u"l1");
        BSTR empty = SysAllocString(u"");
        ASSERT_EQ(lumo->AddLine(line, 0, empty, empty, empty, empty, empty, empty, 5060, empty, &ok), S_OK);
        EXPECT_FALSE(ok);
        SysFreeString(realm);
        SysFreeString(line);
        SysFreeString(empty);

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
}

}  // namespace
