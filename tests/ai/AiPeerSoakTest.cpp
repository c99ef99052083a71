// Many whole bridged calls against one AI service stand-in, as many at once
// as it carries, with the engine uninitialised and initialised again between
// the batches: every call is set up, carries audio both ways and is hung up,
// and nothing is left behind (ports, descriptors; memory under the sanitizer
// builds). QUOR_SOAK_BATCHES and QUOR_SOAK_CALLS (calls at once) set a
// smaller run, as the ThreadSanitizer build runs it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/ai/AiPeerCallFixture.h"

namespace {

using namespace aipeer;

constexpr int kBatches = 3;   // 360 calls
constexpr int kCallsAtOnce = 120;   // what one stand-in carries, RTP logged in brief
constexpr int kPacketsPerCall = 20;

// A count from the environment when it lies in [low, high], else the full run's.
int Setting(const char* name, int low, int high, int full)
{
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return full;
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    return *end == '\0' && n >= low && n <= high ? static_cast<int>(n) : full;
}

// The first of count even ports (each with the odd one above it) that
// nobody holds now, below the ephemeral range where the other tests'
// sockets come and go; -1 when none was found.
int FreeEvenRange(int count)
{
    for (int start = 20000; start + 2 * count < 32768; start += 2 * count) {
        bool free = true;
        for (int port = start; free && port < start + 2 * count; ++port) {
            int error = 0;
            free = qp::OpenSocketUDP(0, port, error).IsValid();
        }
        if (free)
            return start;
    }
    return -1;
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
        ASSERT_TRUE(engine->SetListenPortRangeRTP(firstPort, firstPort + 2 * (m_calls - 1)));
        ASSERT_TRUE(engine->SetNetworkMediaRTP("127.0.0.1", -1));
        const int hungUpBefore = CountLog("\"call.hangup\"", "\"known\":true");
        std::vector<std::uint64_t> ids;
        for (int k = 0; k < m_calls; ++k) {
            const std::uint64_t id = 1000u + static_cast<std::uint64_t>(batch * m_calls + k);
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
        while (CountLog("\"call.hangup\"", "\"known\":true") < hungUpBefore + m_calls &&
               std::chrono::steady_clock::now() < end)
            Pump([] { return false; }, 50ms);
        ASSERT_EQ(CountLog("\"call.hangup\"", "\"known\":true"), hungUpBefore + m_calls);
        sip.Run([&] { pipes.clear(); });
    }

    const int m_calls = Setting("QUOR_SOAK_CALLS", 1, kCallsAtOnce, kCallsAtOnce);
};

TEST_F(AiPeerSoak, BatchesOfCallsLeaveNothingBehind)
{
    const int firstPort = FreeEvenRange(m_calls);
    ASSERT_GT(firstPort, 0);
    int baseline = -1;
    // A descriptor lost per call shows only two batches after the first.
    const int batches = Setting("QUOR_SOAK_BATCHES", 3, 100, kBatches);
    RecordProperty("batches", batches);
    RecordProperty("calls_at_once", m_calls);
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
            ASSERT_LE(OpenDescriptors(), baseline + m_calls) << "after batch " << batch;
        ASSERT_TRUE(engine->Initialize());
    }
}

}  // namespace
