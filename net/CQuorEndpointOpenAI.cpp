/*
 * Chooses between the endpoint compiled into the build and an optional process-wide override,
 * which one mutex guards. SetOverride replaces host, port and trust file together, so readers
 * never see a mix of two settings. Current hands out a copy, which later override changes do not
 * touch.
 */
#include "net/CQuorEndpointOpenAI.h"

#include <mutex>
#include <optional>

#include "net/CQuorHtmlLib.h"

// The build settings come from the build (net/CMakeLists.txt), so that one
// place holds them.
#if !defined(QUOR_AI_ENDPOINT_HOST) || !defined(QUOR_AI_ENDPOINT_PORT) || !defined(QUOR_AI_ENDPOINT_TRUST_FILE)
#error "the AI endpoint's build settings are missing"
#endif

namespace {

std::mutex g_mutex;
std::optional<QuorEndpointOpenAI> g_override;

}  // namespace

QuorEndpointOpenAI CQuorEndpointOpenAI::Defaults()
{
    return {QUOR_AI_ENDPOINT_HOST, QUOR_AI_ENDPOINT_PORT, QUOR_AI_ENDPOINT_TRUST_FILE};
}

bool CQuorEndpointOpenAI::SetOverride(const char* host, int port, const char* trustFile)
{
    // Ports 1 and 65535 pass, 0 and 65536 are refused, and a refusal leaves an earlier override in
    // place.
    if (!host || !*host || port < 1 || port > 65535)
        return false;
    std::lock_guard lock(g_mutex);
    // A null trustFile becomes an empty string, since std::string must not be built from null.
    g_override = QuorEndpointOpenAI{host, port, trustFile ? trustFile : ""};
    return true;
}

void CQuorEndpointOpenAI::ClearOverride()
{
    std::lock_guard lock(g_mutex);
    g_override.reset();
}

bool CQuorEndpointOpenAI::HasOverride()
{
    std::lock_guard lock(g_mutex);
    return g_override.has_value();
}

QuorEndpointOpenAI CQuorEndpointOpenAI::Current()
{
    {
        std::lock_guard lock(g_mutex);
        if (g_override)
            return *g_override;
    }
    return Defaults();
}

void CQuorEndpointOpenAI::ApplyTrust(CQuorHtmlLib& request, const QuorEndpointOpenAI& endpoint)
{
    request.SetTrustFile(endpoint.trustFile.c_str());
}
