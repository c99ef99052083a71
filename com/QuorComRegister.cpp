// quor_com_register: registers or unregisters an in-process module in the
// registration store by calling its own registration entry points, and
// writes the AI service endpoint of the ServerLibLumo component when asked.
//
//   quor_com_register [--unregister] [--user] [--machine-root DIR] [--user-root DIR]
//                     [--ai-host HOST] [--ai-port PORT] [--ai-trust-file FILE] MODULE
//   quor_com_register --query [--machine-root DIR] [--user-root DIR] MODULE
//
// --user registers for the current user only (the module's DllInstall with
// the command line "user"); otherwise machine-wide (DllRegisterServer or
// DllUnregisterServer). The roots default to the store's own defaults.
//
// The --ai-* options set the component's deployment values under its class
// key in the same root (see com/ServerLibLumoSettings.h): every given value
// is checked before the store is touched, so a refused one leaves the store
// as it was. Values not given keep what an earlier registration left, or the
// build settings on a first registration. An empty trust file means the
// system's trust store.
//
// --query tells whether the store has a class served by MODULE (the user's
// root first, as activation looks it up), without loading it.
//
// Exit status 0 on success (--query: registered), 1 when the module or the
// store refused (--query: not registered), 2 on bad usage or a refused value.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "com/ServerLibLumoSettings.h"
#include "com/ServerLibLumoTable.h"
#include "platform/com/ComActivation.h"
#include "platform/com/ComRegistry.h"

namespace {

using quor::com::HRESULT;

using RegisterFn = HRESULT (*)();
using InstallFn = HRESULT (*)(std::int32_t install, const quor::com::OLECHAR* commandLine);

int Usage()
{
    std::fprintf(stderr,
                 "usage: quor_com_register [--unregister] [--user] [--machine-root DIR] [--user-root DIR]\n"
                 "                         [--ai-host HOST] [--ai-port PORT] [--ai-trust-file FILE] MODULE\n"
                 "       quor_com_register --query [--machine-root DIR] [--user-root DIR] MODULE\n"
                 "  --user           register for the current user only (else machine-wide)\n"
                 "  --ai-host HOST   host name of the AI service's realtime API (ServerLibLumo only)\n"
                 "  --ai-port PORT   its HTTPS port, 1 to 65535\n"
                 "  --ai-trust-file FILE\n"
                 "                   PEM file of the certificate authorities trusted for it;\n"
                 "                   \"\" for the system's trust store\n"
                 "  values not given keep what the store holds (first registration: the build's)\n"
                 "  --query          exit 0 when MODULE serves a registered class, 1 when not\n");
    return 2;
}

// Whether a class in the store is served by the module at path, looked up
// as activation does: the user's root first, then the machine's.
bool IsRegistered(const std::string& path)
{
    std::vector<std::string> classes;
    for (const auto scope : {quor::com::StoreScope::User, quor::com::StoreScope::Machine}) {
        std::vector<std::string> names;
        if (!quor::com::Failed(quor::com::StoreListSubKeys(scope, "CLSID", names)))
            classes.insert(classes.end(), names.begin(), names.end());
    }
    for (const std::string& name : classes) {
        std::string server;
        if (!quor::com::Failed(quor::com::StoreLookupString("CLSID\\" + name + "\\InprocServer32", "", server)) &&
            server == path)
            return true;
    }
    return false;
}

// The endpoint options belong to one class; a module that does not serve it
// gets no values written under its key.
bool ServesLumo(void* handle)
{
    auto getClassObject =
        reinterpret_cast<quor::com::DllGetClassObjectFn>(quor::com::ModuleSymbol(handle, "DllGetClassObject"));
    void* factory = nullptr;
    if (getClassObject == nullptr ||
        quor::com::Failed(getClassObject(quor::com::CLSID_ServerLibLumo, quor::com::IID_IClassFactory, &factory)) ||
        factory == nullptr)
        return false;
    static_cast<quor::com::IClassFactory*>(factory)->Release();
    return true;
}

// What a failing HRESULT of the store means for the one who ran the tool:
// the hex code alone does not tell that the store's folder is the trouble.
std::string Reason(HRESULT hr, quor::com::StoreScope scope)
{
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    const char* what = hr == quor::com::REGDB_E_WRITEREGDB ? "cannot be written"
                       : hr == quor::com::REGDB_E_READREGDB ? "cannot be read"
                                                            : nullptr;
    if (what == nullptr)
        return code;
    return std::string(code) + ": the registration store " + quor::com::StoreRoot(scope) + " " + what;
}

}  // namespace

int main(int argc, char** argv)
{
    bool unregister = false;
    bool user = false;
    bool query = false;
    std::string machineRoot;
    std::string userRoot;
    std::string module;
    quor::com::LumoEndpointChange endpoint;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--unregister") {
            unregister = true;
        } else if (arg == "--user") {
            user = true;
        } else if (arg == "--query") {
            query = true;
        } else if ((arg == "--machine-root" || arg == "--user-root") && i + 1 < argc) {
            (arg == "--machine-root" ? machineRoot : userRoot) = argv[++i];
        } else if (arg == "--ai-host" && i + 1 < argc) {
            endpoint.host = argv[++i];
        } else if (arg == "--ai-port" && i + 1 < argc) {
            endpoint.port = argv[++i];
        } else if (arg == "--ai-trust-file" && i + 1 < argc) {
            endpoint.trustFile = argv[++i];
        } else if (!arg.empty() && arg[0] == '-') {
            return Usage();
        } else if (module.empty()) {
            module = arg;
        } else {
            return Usage();
        }
    }
    if (module.empty() || (query && (unregister || user)) || ((query || unregister) && !endpoint.Empty()))
        return Usage();
    std::string problem;
    if (!quor::com::CheckLumoEndpointChange(endpoint, problem)) {
        std::fprintf(stderr, "quor_com_register: %s; nothing was changed\n", problem.c_str());
        return 2;
    }
    quor::com::SetStoreRoots(machineRoot, userRoot);

    // The store keeps absolute paths; a relative argument means the file here.
    std::error_code ec;
    const std::string fullPath = std::filesystem::canonical(module, ec).string();
    if (ec) {
        std::fprintf(stderr, "quor_com_register: %s: no such file\n", module.c_str());
        return 1;
    }
    const char* resolved = fullPath.c_str();
    if (query) {
        const bool registered = IsRegistered(resolved);
        std::printf("%s %s\n", resolved, registered ? "is registered" : "is not registered");
        return registered ? 0 : 1;
    }
    void* handle = nullptr;
    HRESULT hr = quor::com::LoadModule(resolved, &handle);
    if (quor::com::Failed(hr)) {
        std::fprintf(stderr, "quor_com_register: %s: cannot load (0x%08X)\n", resolved, static_cast<unsigned>(hr));
        return 1;
    }
    if (!endpoint.Empty() && !ServesLumo(handle)) {
        std::fprintf(stderr,
                     "quor_com_register: %s does not serve the ServerLibLumo class; the --ai-* options are its "
                     "own; nothing was changed\n",
                     resolved);
        return 1;
    }
    if (user) {
        auto install = reinterpret_cast<InstallFn>(quor::com::ModuleSymbol(handle, "DllInstall"));
        if (install == nullptr) {
            std::fprintf(stderr, "quor_com_register: %s exports no DllInstall\n", resolved);
            return 1;
        }
        hr = install(unregister ? 0 : 1, u"user");
    } else {
        const char* name = unregister ? "DllUnregisterServer" : "DllRegisterServer";
        auto entry = reinterpret_cast<RegisterFn>(quor::com::ModuleSymbol(handle, name));
        if (entry == nullptr) {
            std::fprintf(stderr, "quor_com_register: %s exports no %s\n", resolved, name);
            return 1;
        }
        hr = entry();
    }
    const quor::com::StoreScope scope = user ? quor::com::StoreScope::User : quor::com::StoreScope::Machine;
    if (quor::com::Failed(hr)) {
        std::fprintf(stderr, "quor_com_register: %s: %s failed (%s)\n", resolved,
                     unregister ? "unregistration" : "registration", Reason(hr, scope).c_str());
        return 1;
    }
    if (!endpoint.Empty()) {
        hr = quor::com::WriteLumoEndpointChange(scope, endpoint);
        if (quor::com::Failed(hr)) {
            std::fprintf(stderr, "quor_com_register: %s: registered, but the AI endpoint could not be written (%s)\n",
                         resolved, Reason(hr, scope).c_str());
            return 1;
        }
    }
    std::printf("%s %s\n", resolved, unregister ? "unregistered" : "registered");
    return 0;
}
