// Many whole bridged calls against one AI service stand-in, as many at once
// as it carries comfortably, with the engine uninitialised and initialised
// again between the batches: every call is set up, carries audio both ways
// and is hung up, and nothing is left behind (ports, descriptors; memory
// under the sanitizer builds). QUOR_SOAK_BATCHES sets a shorter run, as the
// ThreadSanitizer build runs it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/ai/AiPeerCallFixture.h"

namespace {

using namespace aipeer;

constexpr int kBatches = 38;   // 304 calls
constexpr int kCallsAtOnce = 8;   // well inside what one stand-in carries
constexpr int kPacketsPerCall = 20;

// The batch count: QUOR_SOAK_BATCHES when it is a count from 2 (the
// descriptor check needs a batch after the first), else the full run.
int Batches()
{
    const char* text = std::getenv("QUOR_SOAK_BATCHES");
    if (text == nullptr || *text == '\0')
        return kBatches;
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    return *end == '\0' && n >= 2 && n <= kBatches ? static_cast<int>(n) : kBatches;
}

int OpenDescriptors()
{
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}

class AiPeerSoak : public AiPeerCall {
protected:
    std::vector<std::string> StandInSwitches() const override { return {"--rtp-log", "first"}; }

    int CountLog(const std::string& a, const std::string& b)
    {
        int n = 0;
        for (const std::string& line : m_standIn.LogLines())
            n += line.find(a) != std::string::npos && line.find(b) != std::string::npos;
        return n;
    }

    // One batch: every call accepted, audio through each pipe both ways,
    // every call closed and hung up at the stand-in.
    void RunBatch(int batch, int firstPort)
    {
        // Exactly one port per call: a port not given back by the last
        // batch leaves a call of this one without.
        ASSERT_TRUE(engine->SetListenPortRangeRTP(firstPort, firstPort + 2 * (kCallsAtOnce - 1)));
        ASSERT_TRUE(engine->SetNetworkMediaRTP("127.0.0.1", -1));
        const int hungUpBefore = CountLog("\"call.hangup\"", "\"known\":true");
        std::vector<std::uint64_t> ids;
        for (int k = 0; k < kCallsAtOnce; ++k) {
            const std::uint64_t id = 1000u + static_cast<std::uint64_t>(batch * kCallsAtOnce + k);
            ids.push_back(id);
            ASSERT_TRUE(engine->AddFunctionOpenAI(id, "get_weather", u"The weather."));
            ASSERT_TRUE(Accept(id, "sk-standin")) << "batch " << batch << " call " << k;
        }
        for (std::uint64_t id : ids)
            ASSERT_TRUE(WaitCall("accept " + std::to_string(id), 120s)) << id;

        std::vector<std::unique_ptr<SipPipe>> pipes;
        for (std::uint64_t id : ids) {
            pipes.push_back(std::make_unique<SipPipe>());
            SipPipe* p = pipes.back().get();
            bool ok = false;
            sip.Run([&] {
                ok = p->ConnectPipe(PipeName(id).c_str());
                p->StartPipeRead();
            });
            ASSERT_TRUE(ok) << id;
        }
        for (int i = 0; i < kPacketsPerCall; ++i) {
            const auto packet = MakeRtp(static_cast<std::uint16_t>(i), 160u * static_cast<std::uint32_t>(i), i);
            for (auto& p : pipes) {
                SipPipe* raw = p.get();
                sip.Run([&] {
                    raw->WritePipe(reinterpret_cast<const char*>(packet.data()), static_cast<int>(packet.size()));
                });
            }
            for (auto& p : pipes)
                ASSERT_TRUE(p->WaitCount(static_cast<size_t>(i + 1), 60s)) << "packet " << i;
        }

        for (std::uint64_t id : ids)
            engine->CloseCallSession(id);
        ASSERT_TRUE(m_standIn.WaitForLog({"\"call.hangup\""}));
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (CountLog("\"call.hangup\"", "\"known\":true") < hungUpBefore + kCallsAtOnce &&
               std::chrono::steady_clock::now() < end)
            Pump([] { return false; }, 50ms);
        ASSERT_EQ(CountLog("\"call.hangup\"", "\"known\":true"), hungUpBefore + kCallsAtOnce);
        sip.Run([&] { pipes.clear(); });
    }
};

TEST_F(AiPeerSoak, BatchesOfCallsLeaveNothingBehind)
{
    const int firstPort = FreeEvenPort();
    ASSERT_GT(firstPort, 0);
    int baseline = -1;
    const int batches = Batches();
    RecordProperty("batches", batches);
    for (int batch = 0; batch < batches; ++batch) {
        RunBatch(batch, firstPort);
        if (HasFatalFailure())
            return;
        engine->UnInitialize();
        // The first batch made what lives as long as the process (per-thread
        // contexts, the HTTPS client's shared parts); the count is taken
        // after it. Hung-up calls wait on the REST retire list with their
        // connections until its sweep, so up to one batch's worth may still
        // be open on a busy machine; a descriptor lost per call would pass
        // that within two batches.
        if (batch == 0)
            baseline = OpenDescriptors();
        else
            ASSERT_LE(OpenDescriptors(), baseline + kCallsAtOnce) << "after batch " << batch;
        ASSERT_TRUE(engine->Initialize());
    }
}

}  // namespace
