// Data-channel texts of the service into the realtime layer, as UTF-8
// converted and as raw 16-bit units; every report is checked for the shape
// the peer relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ai/CQuorMainOpenAI.h"

namespace {

class Peer : public QuorOpenWebRTC::CQuorLibOpenWebRTC {
public:
    void OnFunctionCall(const char* name, const char* callId, const CQuorStringListW& names,
                        const CQuorStringListW& values) override
    {
        // A delivered call always has a name, a call id and one value per name;
        // a call without arguments ("{}") is delivered with no names at all.
        if (!name || !*name || !callId || !*callId || names.GetCount() != values.GetCount())
            std::abort();
    }
    void OnError(const char16_t* text) override
    {
        if (!text || CQuorStringW::TextLength(text) < 13)
            std::abort();
    }
};

Peer g_peer;
QuorOpenWebRTC::CQuorMainOpenAI* g_layer = nullptr;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (!g_layer)
        g_layer = new QuorOpenWebRTC::CQuorMainOpenAI(&g_peer);
    CQuorStringW converted;
    converted.SetUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    g_layer->OnDataChannelMessage(converted);
    std::vector<char16_t> units(size / 2 + 1, 0);
    if (size >= 2)
        std::memcpy(units.data(), data, (size / 2) * 2);
    CQuorStringW raw;
    raw.SetString(units.data(), static_cast<int>(size / 2));
    g_layer->OnDataChannelMessage(raw);
    return 0;
}
