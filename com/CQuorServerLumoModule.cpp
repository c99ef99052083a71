#include "com/CQuorServerLumoModule.h"

#include <string>
#include <vector>

#include "com/CServerLibLumo.h"
#include "com/ServerLibLumoSettings.h"
#include "com/ServerLibLumoTable.h"
#include "net/CQuorEndpointOpenAI.h"
#include "platform/com/ComActivation.h"
#include "platform/com/ComRegistry.h"
#include "runtime/CQuorCLocaleScope.h"

namespace quor::com {

namespace {

// The application id of the component: offered to registration scripts as
// "%APPID%", though no script of ours writes an application key.
constexpr GUID kAppId{0x3C1E9B52, 0x7D04, 0x4F6A, {0x9E, 0x21, 0x58, 0xB7, 0x0C, 0xD3, 0x64, 0xA9}};

const char kModuleAnchor = 0;

std::string GuidText(const GUID& guid)
{
    char text[39];
    FormatGuid(guid, text);
    return text;
}

StoreValue StringValue(const char* name, std::string text)
{
    StoreValue v;
    v.name = name;
    v.text = std::move(text);
    return v;
}

StoreValue DwordValue(const char* name, std::uint32_t number)
{
    StoreValue v;
    v.name = name;
    v.type = StoreValue::Type::Dword;
    v.number = number;
    return v;
}

ScriptKey Key(const char* name, ScriptKey::Flag flag, std::vector<StoreValue> values,
              std::vector<ScriptKey> children = {})
{
    ScriptKey k;
    k.name = name;
    k.flag = flag;
    k.values = std::move(values);
    k.children = std::move(children);
    return k;
}

// The deployment values a registration writes into scope: those an earlier
// registration (or the registration tool's endpoint options) left there,
// each one that is missing or of the wrong type with its build setting. So
// registering again, as an update of the module does, keeps a deployment's
// endpoint.
QuorEndpointOpenAI RegisteredEndpoint(StoreScope scope)
{
    QuorEndpointOpenAI endpoint = CQuorEndpointOpenAI::Defaults();
    const std::string path = LumoClassKeyPath();
    std::string text;
    if (!Failed(StoreGetString(scope, path, kSettingAiHost, text)))
        endpoint.host = text;
    std::uint32_t port = 0;
    if (!Failed(StoreGetDword(scope, path, kSettingAiPort, port)))
        endpoint.port = static_cast<int>(port);
    if (!Failed(StoreGetString(scope, path, kSettingAiTrustFile, text)))
        endpoint.trustFile = text;
    return endpoint;
}

// The class's script: the class key is rewritten as a whole and removed as
// a whole; the CLSID key above it is never removed. The deployment values
// go in as given.
std::vector<ScriptKey> ClassScript(const QuorEndpointOpenAI& endpoint = CQuorEndpointOpenAI::Defaults())
{
    using F = ScriptKey::Flag;
    const std::string clsid = GuidText(CLSID_ServerLibLumo);
    std::vector<ScriptKey> script;
    script.push_back(Key(
        "CLSID", F::NoRemove, {},
        {Key(clsid.c_str(), F::ForceRemove,
             {StringValue("", "ServerLibLumo class"), StringValue(kSettingAiHost, endpoint.host),
              DwordValue(kSettingAiPort, static_cast<std::uint32_t>(endpoint.port)),
              StringValue(kSettingAiTrustFile, endpoint.trustFile)},
             {Key("Programmable", F::ForceRemove, {}),
              Key("InprocServer32", F::Normal, {StringValue("", "%MODULE%"), StringValue("ThreadingModel", "Apartment")}),
              Key("TypeLib", F::Normal, {StringValue("", GuidText(LIBID_QuorServerLumoLib))}),
              Key("Version", F::Normal, {StringValue("", "1.0")})})}));
    return script;
}

// The type library's registration: its version key with the help string,
// the module that carries it, its flags and its help folder.
std::vector<ScriptKey> TypeLibScript()
{
    using F = ScriptKey::Flag;
    const std::string libid = GuidText(LIBID_QuorServerLumoLib);
    std::vector<ScriptKey> script;
    script.push_back(Key(
        "TypeLib", F::NoRemove, {},
        {Key(libid.c_str(), F::Normal, {},
             {Key("1.0", F::ForceRemove, {StringValue("", "QuorServerLumo v2.0.2.3")},
                  {Key("0", F::Normal, {}, {Key("linux64", F::Normal, {StringValue("", "%MODULE%")})}),
                   Key("FLAGS", F::Normal, {StringValue("", "0")}),
                   Key("HELPDIR", F::Normal, {StringValue("", "%MODULEDIR%")})})})}));
    return script;
}

ScriptReplacements Replacements()
{
    const std::string path = CQuorServerLumoModule::ModulePath();
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
    return {{"APPID", GuidText(kAppId)}, {"Module", path}, {"Module_Raw", path}, {"ModuleDir", dir}};
}

StoreScope ScopeOf(bool perUser)
{
    return perUser ? StoreScope::User : StoreScope::Machine;
}

bool IsUserCommand(const OLECHAR* text)
{
    if (text == nullptr)
        return false;
    static constexpr char kUser[] = "user";
    for (std::size_t i = 0; i < 4; ++i) {
        OLECHAR c = text[i];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<OLECHAR>(c - u'A' + u'a');
        if (c != static_cast<OLECHAR>(kUser[i]))
            return false;
    }
    return text[4] == 0;
}

}  // namespace

CQuorServerLumoModule& CQuorServerLumoModule::Instance() noexcept
{
    static CQuorServerLumoModule module;
    return module;
}

std::string CQuorServerLumoModule::ModulePath()
{
    return ModulePathOf(&kModuleAnchor);
}

HRESULT CQuorServerLumoModule::GetClassObject(REFCLSID clsid, REFIID iid, void** out) noexcept
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (!(clsid == CLSID_ServerLibLumo))
        return CLASS_E_CLASSNOTAVAILABLE;
    // Made once, safely from any thread, and kept for the process.
    static CComStaticClassFactory<CServerLibLumo> factory(&m_locks);
    return factory.QueryInterface(iid, out);
}

HRESULT CQuorServerLumoModule::CanUnloadNow() const noexcept
{
    return LockCount() == 0 ? S_OK : S_FALSE;
}

HRESULT CQuorServerLumoModule::RegisterServer(bool perUser) noexcept
{
    return ComGuard([&]() -> HRESULT {
        // Numbers and texts of the registration come out the same whatever
        // locale the host has set.
        CQuorCLocaleScope cLocale;
        const ScriptReplacements replacements = Replacements();
        if (replacements[1].second.empty())
            return E_UNEXPECTED;                // the module's own path is unknown
        const StoreScope scope = ScopeOf(perUser);
        HRESULT hr = RunRegistrationScript(scope, "", ClassScript(RegisteredEndpoint(scope)), true, replacements);
        if (Failed(hr))
            return hr;
        return RunRegistrationScript(scope, "", TypeLibScript(), true, replacements);
    });
}

HRESULT CQuorServerLumoModule::UnregisterServer(bool perUser) noexcept
{
    return ComGuard([&]() -> HRESULT {
        CQuorCLocaleScope cLocale;
        const ScriptReplacements replacements = Replacements();
        const StoreScope scope = ScopeOf(perUser);
        HRESULT hr = RunRegistrationScript(scope, "", ClassScript(), false, replacements);
        const HRESULT typeLib = RunRegistrationScript(scope, "", TypeLibScript(), false, replacements);
        return Failed(hr) ? hr : typeLib;
    });
}

HRESULT CQuorServerLumoModule::Install(bool install, const OLECHAR* commandLine) noexcept
{
    const bool perUser = IsUserCommand(commandLine);
    if (!install)
        return UnregisterServer(perUser);
    const HRESULT hr = RegisterServer(perUser);
    if (Failed(hr))
        UnregisterServer(perUser);              // leave no half registration behind
    return hr;
}

bool ApplyEndpointSetting(std::string& problem)
{
    problem.clear();
    const std::string path = LumoClassKeyPath();
    StoreScope scope = StoreScope::Machine;
    std::string host;
    std::uint32_t port = 0;
    std::string trust;
    if (Failed(StoreLookupString(path, kSettingAiHost, host, &scope)))
        problem = "AI service host not readable from the registration";
    else if (Failed(StoreGetDword(scope, path, kSettingAiPort, port)))
        problem = "AI service port not readable from the registration";
    else if (Failed(StoreGetString(scope, path, kSettingAiTrustFile, trust)))
        problem = "AI service trust file not readable from the registration";
    else if (port > 65535 || !CQuorEndpointOpenAI::SetOverride(host.c_str(), static_cast<int>(port), trust.c_str()))
        problem = "AI service endpoint in the registration is not usable";
    if (problem.empty())
        return true;
    CQuorEndpointOpenAI::ClearOverride();
    problem += "; using the build settings";
    return false;
}

}  // namespace quor::com
