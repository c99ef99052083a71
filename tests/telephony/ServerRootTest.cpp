/*
 * Pins down how long the shared engine lives: the first server object makes it, and it goes when
 * an object is destroyed and no slot is occupied any more. A counting factory tells a reused
 * engine from a new one, and small slot objects fill and leave slots in chosen orders. The last
 * test calls the flat functions with no engine and then with one, to fix their failure values and
 * their forwarding.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "telephony/CQuorServerExSIP.h"
#include "telephony/CQuorTeleServerRoot.h"
#include "tests/telephony/RecordingEngine.h"

namespace {

using quor_test::RecordingEngine;

// Reset in SetUp, so a test reads only the engines it caused itself.
int g_enginesMade = 0;

std::unique_ptr<CQuorServerExSIP> CountedEngine()
{
    ++g_enginesMade;
    return std::make_unique<RecordingEngine>();
}

// A server object in its fixed slot, as the telephony objects register.
class SlotObject : public CQuorTeleServerRoot {
public:
    // The base constructor has already run here, so an engine exists to register with, as the test
    // with an unregistered root shows.
    explicit SlotObject(std::int32_t slot) { RegisterServerObject(this, slot); }
};

class ServerRoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_previous = CQuorTeleServerRoot::SetEngineFactory(&CountedEngine);
        g_enginesMade = 0;
    }
    void TearDown() override
    {
        // Objects local to a test body are destroyed before TearDown, so an engine still present
        // here means one was leaked.
        EXPECT_EQ(CQuorTeleServerRoot::GetEngine(), nullptr);
        CQuorTeleServerRoot::SetEngineFactory(m_previous);
    }

private:
    CQuorTeleServerRoot::EngineFactory m_previous = nullptr;
};

TEST_F(ServerRoot, EngineLivesWhileAnySlotHoldsAnObject)
{
    std::vector<std::unique_ptr<SlotObject>> objects;
    // Relies on slots running from 0 without gaps, so that the index in objects equals the slot
    // number.
    for (std::int32_t slot = 0; slot < kTeleServerSlotCount; ++slot)
        objects.push_back(std::make_unique<SlotObject>(slot));
    EXPECT_EQ(g_enginesMade, 1) << "the first object made the engine, the others joined it";
    CQuorServerExSIP* engine = CQuorTeleServerRoot::GetEngine();
    ASSERT_NE(engine, nullptr);
    for (std::int32_t slot = 0; slot < kTeleServerSlotCount; ++slot)
        EXPECT_EQ(engine->GetServerObject(slot), objects[slot].get());

    // Seven of eight gone, in an order of their own: the engine stays.
    for (std::int32_t slot : {3, 0, 7, 1, 6, 2, 5}) {
        objects[slot].reset();
        EXPECT_EQ(CQuorTeleServerRoot::GetEngine(), engine);
        EXPECT_EQ(engine->GetServerObject(slot), nullptr);
    }
    EXPECT_EQ(engine->CountServerObjects(), 1);
    objects[4].reset();
    EXPECT_EQ(CQuorTeleServerRoot::GetEngine(), nullptr) << "the eighth freed it";

    SlotObject next(kSlotTeleMain);
    // Counts factory calls instead of comparing pointers, because a new engine may be allocated at
    // the old one's address.
    EXPECT_EQ(g_enginesMade, 2) << "the next object made a new engine";
    EXPECT_NE(CQuorTeleServerRoot::GetEngine(), nullptr);
}

TEST_F(ServerRoot, AnUnregisteredObjectDoesNotKeepTheEngine)
{
    auto registered = std::make_unique<SlotObject>(kSlotTeleTick);
    {
        CQuorTeleServerRoot loose;
        // Two objects exist but only one is counted, since loose never took a slot.
        EXPECT_EQ(CQuorTeleServerRoot::GetEngine()->CountServerObjects(), 1);
    }
    EXPECT_NE(CQuorTeleServerRoot::GetEngine(), nullptr) << "the registered one still holds it";
    registered.reset();
    EXPECT_EQ(CQuorTeleServerRoot::GetEngine(), nullptr);

    {
        // Construction alone makes the engine, even without a registration.
        CQuorTeleServerRoot alone;
        EXPECT_NE(CQuorTeleServerRoot::GetEngine(), nullptr);
    }
    EXPECT_EQ(CQuorTeleServerRoot::GetEngine(), nullptr) << "nothing registered, nothing kept";
}

TEST_F(ServerRoot, LaterRegistrationReplacesAndBadSlotsAreRefused)
{
    SlotObject first(kSlotTeleLine);
    SlotObject second(kSlotTeleLine);
    CQuorServerExSIP* engine = CQuorTeleServerRoot::GetEngine();
    EXPECT_EQ(engine->GetServerObject(kSlotTeleLine), &second);
    // 8 and -1 are the nearest values outside the valid slots 0 to 7.
    EXPECT_FALSE(QuorTeleFlatSIP::RegisterServerObject(&first, 8));
    EXPECT_FALSE(QuorTeleFlatSIP::RegisterServerObject(&first, -1));
    EXPECT_TRUE(QuorTeleFlatSIP::RegisterServerObject(&first, kSlotTeleChat));
    // second in the line slot and first in the chat slot; the refused attempts added nothing.
    EXPECT_EQ(engine->CountServerObjects(), 2);
}

TEST_F(ServerRoot, FlatFunctionsReachTheThreadsEngine)
{
    // Without an engine every flat function gives its failure value.
    CQuorByteBuffer none;
    EXPECT_FALSE(QuorTeleFlatSIP::CloseCall(1));
    EXPECT_EQ(QuorTeleFlatSIP::LoadWave("x.wav", none), 0xFFFFFFFFu);
    EXPECT_TRUE(QuorTeleFlatSIP::GetUserAgentName().IsEmpty());
    // With no engine to ask, the error reads 0, so 0 does not prove that the call before it
    // succeeded.
    EXPECT_EQ(QuorTeleFlatSIP::GetEngineLastError(), 0);

    SlotObject holder(kSlotTeleMain);
    auto* engine = static_cast<RecordingEngine*>(CQuorTeleServerRoot::GetEngine());
    EXPECT_TRUE(QuorTeleFlatSIP::UnloadWave(3));
    EXPECT_TRUE(QuorTeleFlatSIP::SetCallMediaOption(7, 2));
    // Failure is set per operation name, so only RegisterLine is affected.
    engine->Fail("RegisterLine", 253);
    EXPECT_FALSE(QuorTeleFlatSIP::RegisterLine("Line1", 3600));
    EXPECT_EQ(QuorTeleFlatSIP::GetEngineLastError(), 253);
    // The failed call is in the list too: it reached the engine and was refused there.
    EXPECT_EQ(engine->calls,
              (std::vector<std::string>{"UnloadWave(3)", "SetCallMediaOption(7,2)", "RegisterLine(Line1,3600)"}));
}

}  // namespace
