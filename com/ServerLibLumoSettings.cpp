/*
 * Checks the AI endpoint values of a deployment and writes them to the registration store. The
 * registration tool calls CheckLumoEndpointChange first, which leaves the store alone but may
 * replace the trust file by its absolute path, then registers the module, and last hands the same
 * object to WriteLumoEndpointChange.
 */
#include "com/ServerLibLumoSettings.h"

#include <cstdint>
#include <filesystem>

#include "com/ServerLibLumoTable.h"
#include "net/CQuorLibOpenTLS.h"

namespace quor::com {

std::string LumoClassKeyPath()
{
    // The 38 characters of a braced GUID and the terminating NUL.
    char text[39];
    FormatGuid(CLSID_ServerLibLumo, text);
    return std::string("CLSID\\") + text;
}

namespace {

// Decimal digits only: "+80", " 80" or "0x50" in a deployment script are
// mistakes to point out, not ports to guess.
bool ParsePort(const std::string& text, std::uint32_t& port)
{
    // Five digits keep value at 99999 or less, so the sum below cannot overflow. "65536" passes
    // the loop and fails the range check; "00080" is taken as 80.
    if (text.empty() || text.size() > 5)
        return false;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value < 1 || value > 65535)
        return false;
    port = value;
    return true;
}

bool IsHostText(const std::string& text)
{
    if (text.empty())
        return false;
    for (const char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
            return false;
    return true;
}

}  // namespace

bool CheckLumoEndpointChange(LumoEndpointChange& change, std::string& problem)
{
    problem.clear();
    if (change.host && !IsHostText(*change.host)) {
        problem = "AI service host '" + *change.host + "': not a host name (empty, or holds a blank)";
        return false;
    }
    std::uint32_t port = 0;
    if (change.port && !ParsePort(*change.port, port)) {
        problem = "AI service port '" + *change.port + "': not a port number (1 to 65535)";
        return false;
    }
    if (change.trustFile && !change.trustFile->empty()) {
        std::string why;
        if (!CQuorLibOpenTLS::CheckTrustFile(change.trustFile->c_str(), why)) {
            problem = "AI service trust file '" + *change.trustFile + "': " + why;
            return false;
        }
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::canonical(*change.trustFile, ec);
        if (ec) {
            problem = "AI service trust file '" + *change.trustFile + "': its full path cannot be found";
            return false;
        }
        change.trustFile = absolute.string();
    }
    return true;
}

HRESULT WriteLumoEndpointChange(StoreScope scope, const LumoEndpointChange& change)
{
    // The change carries the port as text, so it is parsed again here, ahead of the first write: a
    // bad port leaves the host unwritten too.
    std::uint32_t port = 0;
    if (change.port && !ParsePort(*change.port, port))
        return E_INVALIDARG;
    const std::string key = LumoClassKeyPath();
    HRESULT hr = S_OK;
    if (change.host)
        hr = StoreSetString(scope, key, kSettingAiHost, *change.host);
    // A failed write skips the later ones; an earlier one stays in the store.
    if (!Failed(hr) && change.port)
        hr = StoreSetDword(scope, key, kSettingAiPort, port);
    if (!Failed(hr) && change.trustFile)
        hr = StoreSetString(scope, key, kSettingAiTrustFile, *change.trustFile);
    return hr;
}

}  // namespace quor::com
