// Building a binding request and checking a success response, each as a
// ratio against the bare HMAC-SHA1 and CRC-32 (zlib's) of the same bytes,
// measured in the same run. Options: --reps N (median reported), --min-ms M.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

#include "ai/stun_message.h"
#include "bench/GoogleBenchSupport.h"

using namespace QuorWebSTUN;

namespace {

// Times the message writer and the checker against the digests alone, so each ratio shows what the
// work around the hashing adds. Request and Response supply the same fixed messages to both sides
// of a ratio. main runs the registered benchmarks, takes their times by name and prints both
// ratios and the worse one.
constexpr const char* kUsername = "Ja9p:0a1b2c3d";
constexpr const char* kPassword = "jMBe8Bdk2faPmYeApIYzc9";
const unsigned char kId[kTransactionIdSize] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

std::vector<unsigned char> Request()
{
    CStunWriter w(kBindingRequest, kId);
    w.Attribute(kAttrUsername, kUsername, static_cast<int>(std::strlen(kUsername)));
    w.Attribute(kAttrUseCandidate, nullptr, 0);
    // Integrity must follow the other attributes, since its HMAC covers only what precedes it, and
    // Fingerprint must come last. Digests relies on this order to find both ranges from the end of
    // the message.
    w.Integrity(kPassword, static_cast<int>(std::strlen(kPassword)));
    w.Fingerprint();
    return w.Bytes();
}

std::vector<unsigned char> Response()
{
    CStunWriter w(kBindingSuccess, kId);
    w.XorMappedAddress(0x0100007f, 50000);
    w.Integrity(kPassword, static_cast<int>(std::strlen(kPassword)));
    w.Fingerprint();
    return w.Bytes();
}

// The two digests a message costs at least: HMAC over the bytes before
// MESSAGE-INTEGRITY, CRC-32 over those before FINGERPRINT.
void Digests(const std::vector<unsigned char>& m)
{
    // The message ends in a 24-byte MESSAGE-INTEGRITY (4 header, 20 MAC) and an 8-byte
    // FINGERPRINT. A 64-byte response thus has 32 bytes under the HMAC and 56 under the CRC.
    const size_t macEnd = m.size() - 8 - 24;
    unsigned char mac[20];
    unsigned int size = 0;
    HMAC(EVP_sha1(), kPassword, static_cast<int>(std::strlen(kPassword)), m.data(), macEnd, mac, &size);
    benchmark::DoNotOptimize(mac);
    uLong crc = crc32(0L, m.data(), static_cast<uInt>(m.size() - 8));
    benchmark::DoNotOptimize(crc);
}

void BM_BuildRequest(benchmark::State& state)
{
    for (auto _ : state) {
        // Built anew on each pass, so the vector's allocation counts towards the measured time;
        // the reference builds its message before the loop.
        std::vector<unsigned char> m = Request();
        benchmark::DoNotOptimize(m.data());
    }
}

void BM_CheckResponse(benchmark::State& state)
{
    const std::vector<unsigned char> m = Response();
    for (auto _ : state) {
        CStunParsed p;
        // The chain stops at the first step that fails, so the time compares with both digests
        // only while all three pass.
        const bool ok = stun_parse(m.data(), static_cast<int>(m.size()), p) &&
                        stun_check_integrity(m.data(), static_cast<int>(m.size()), p, kPassword,
                                             static_cast<int>(std::strlen(kPassword))) &&
                        stun_check_fingerprint(m.data(), static_cast<int>(m.size()), p);
        benchmark::DoNotOptimize(ok);
    }
}

void BM_RequestDigestsRef(benchmark::State& state)
{
    const std::vector<unsigned char> m = Request();
    for (auto _ : state)
        Digests(m);
}

void BM_ResponseDigestsRef(benchmark::State& state)
{
    const std::vector<unsigned char> m = Response();
    for (auto _ : state)
        Digests(m);
}

BENCHMARK(BM_BuildRequest);
BENCHMARK(BM_RequestDigestsRef);
BENCHMARK(BM_CheckResponse);
BENCHMARK(BM_ResponseDigestsRef);

}  // namespace

int main(int argc, char** argv)
{
    const auto ns = quorbench::RunCollected(argc, argv);
    double worst = 0;
    // These strings must match the registered function names, as the times are looked up by them.
    worst = std::max(worst, quorbench::PrintRatio(ns, "BM_BuildRequest", "BM_RequestDigestsRef", "stun build_request",
                                                  "ns_per_msg"));
    worst = std::max(worst, quorbench::PrintRatio(ns, "BM_CheckResponse", "BM_ResponseDigestsRef",
                                                  "stun check_response", "ns_per_msg"));
    std::printf("stun summary worst_ratio=%.2f request_bytes=%zu response_bytes=%zu\n", worst, Request().size(),
                Response().size());
    return 0;
}
