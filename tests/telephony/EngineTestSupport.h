#pragma once
// The real telephony engine over the real SIP server library, on a framework
// thread standing in for the SIP-layer thread, with a recording object in
// every server slot.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "telephony/CQuorServerExLibSIP.h"
#include "tests/runtime/ThreadTestSupport.h"
#include "tests/support/SippTools.h"
#include "tests/telephony/RecordingServerObject.h"

namespace quor_test {

// A server object that registers itself in a slot, as the telephony objects do.
class SlotRecorder : public RecordingServerObject {
public:
    explicit SlotRecorder(std::int32_t slot) : slot(slot) { RegisterServerObject(this, slot); }
    const std::int32_t slot;
};

// The real engine over the real SIP server library, on a framework thread
// standing in for the SIP-layer thread: the eight slot objects are built,
// used and destroyed there, and the library's events arrive there.
class Engine : public ::testing::Test {
protected:
    void SetUp() override
    {
        layer.onCall = [](int id, void* p1, std::intptr_t) {
            if (id == -1)
                (*static_cast<std::function<void()>*>(p1))();
        };
        ASSERT_TRUE(layer.StartThreadEx("xQuorSIPLayerExThreadUI", 0, true));
        OnLayer([&] {
            for (std::int32_t slot = 0; slot < kTeleServerSlotCount; ++slot)
                objects.push_back(std::make_unique<SlotRecorder>(slot));
            engine = static_cast<CQuorServerExLibSIP*>(CQuorTeleServerRoot::GetEngine());
        });
        ASSERT_NE(engine, nullptr);
    }
    void TearDown() override
    {
        OnLayer([&] { objects.clear(); });
        layer.StopThread();
    }
    void OnLayer(const std::function<void()>& f)
    {
        ASSERT_TRUE(layer.PostCall(-1, const_cast<std::function<void()>*>(&f), 0, true, false));
    }
    // The events of a slot object, read on the layer thread.
    std::vector<std::string> Events(std::int32_t slot)
    {
        std::vector<std::string> out;
        OnLayer([&] { out = objects[slot]->events; });
        return out;
    }
    void ClearEvents()
    {
        OnLayer([&] {
            for (auto& o : objects)
                o->events.clear();
        });
    }
    // Every event of every slot, as "slot:Event(...)".
    std::vector<std::string> AllEvents()
    {
        std::vector<std::string> out;
        OnLayer([&] {
            for (auto& o : objects)
                for (const std::string& e : o->events)
                    out.push_back(std::to_string(o->slot) + ":" + e);
        });
        return out;
    }

    // The first event of the slot that begins with prefix, once it came;
    // empty when none came within a generous bound.
    std::string WaitForEvent(std::int32_t slot, const std::string& prefix)
    {
        for (int i = 0; i < 3000; ++i) {
            for (const std::string& e : Events(slot))
                if (e.rfind(prefix, 0) == 0)
                    return e;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::string();
    }

    // On the layer thread: the server started with a UDP listener, which
    // lines need to reach their servers. No peer sends to it, so the port
    // the system picks needs no reading back.
    bool StartServer()
    {
        return engine->Initialize("") && engine->OpenNetworkUDP("127.0.0.1", 0);
    }

    TestThread layer;
    std::vector<std::unique_ptr<SlotRecorder>> objects;
    CQuorServerExLibSIP* engine = nullptr;
};

}  // namespace quor_test
