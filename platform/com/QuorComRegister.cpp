// quor_com_register: registers or unregisters an in-process module in the
// registration store by calling its own registration entry points.
//
//   quor_com_register [--unregister] [--user] [--machine-root DIR] [--user-root DIR] MODULE
//
// --user registers for the current user only (the module's DllInstall with
// the command line "user"); otherwise machine-wide (DllRegisterServer or
// DllUnregisterServer). The roots default to the store's own defaults.
// Exit status 0 on success, 1 when the module refused, 2 on bad usage.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/com/ComActivation.h"
#include "platform/com/ComRegistry.h"

namespace {

using quor::com::HRESULT;

using RegisterFn = HRESULT (*)();
using InstallFn = HRESULT (*)(std::int32_t install, const quor::com::OLECHAR* commandLine);

int Usage()
{
    std::fprintf(stderr,
                 "usage: quor_com_register [--unregister] [--user] [--machine-root DIR] [--user-root DIR] MODULE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    bool unregister = false;
    bool user = false;
    std::string machineRoot;
    std::string userRoot;
    std::string module;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--unregister") {
            unregister = true;
        } else if (arg == "--user") {
            user = true;
        } else if ((arg == "--machine-root" || arg == "--user-root") && i + 1 < argc) {
            (arg == "--machine-root" ? machineRoot : userRoot) = argv[++i];
        } else if (!arg.empty() && arg[0] == '-') {
            return Usage();
        } else if (module.empty()) {
            module = arg;
        } else {
            return Usage();
        }
    }
    if (module.empty())
        return Usage();
    quor::com::SetStoreRoots(machineRoot, userRoot);

    // The store keeps absolute paths; a relative argument means the file here.
    char resolved[PATH_MAX];
    if (::realpath(module.c_str(), resolved) == nullptr) {
        std::fprintf(stderr, "quor_com_register: %s: no such file\n", module.c_str());
        return 1;
    }
    void* handle = nullptr;
    HRESULT hr = quor::com::LoadModule(resolved, &handle);
    if (quor::com::Failed(hr)) {
        std::fprintf(stderr, "quor_com_register: %s: cannot load (0x%08X)\n", resolved, static_cast<unsigned>(hr));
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
    if (quor::com::Failed(hr)) {
        std::fprintf(stderr, "quor_com_register: %s: %s failed (0x%08X)\n", resolved,
                     unregister ? "unregistration" : "registration", static_cast<unsigned>(hr));
        return 1;
    }
    std::printf("%s %s\n", resolved, unregister ? "unregistered" : "registered");
    return 0;
}
