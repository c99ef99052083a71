/*
 * Tracks apartment entry per thread and turns a class id into an object from a shared library.
 * CreateInstance gets a factory from GetClassObject, which looks up the module path in the
 * registration store, loads the file through LoadModule and calls its DllGetClassObject export.
 * Both need the calling thread to be in an apartment, while LoadModule works without one. Loaded
 * handles are kept in one process-wide map under a mutex.
 */
#include "platform/com/ComActivation.h"

#include <sys/stat.h>
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/MessageWindow.h"
#include "platform/com/ComObject.h"
#include "platform/com/ComRegistry.h"

namespace quor::com {

namespace {

// Nesting count of successful EnterApartment calls: two enters need two leaves before InApartment
// is false.
thread_local int t_apartmentDepth = 0;

std::mutex g_modulesMutex;
// Real path -> handle. Entries are never removed: no module is unloaded.
std::map<std::string, void*>* g_modules = nullptr;

}  // namespace

HRESULT EnterApartment()
{
    if (t_apartmentDepth > 0) {
        ++t_apartmentDepth;
        return S_FALSE;
    }
    // The depth is set only after the queue exists, so a failed enter leaves the thread outside
    // and needs no LeaveApartment.
    if (platform::EnsureCurrentWindowQueue() == nullptr)
        return E_OUTOFMEMORY;
    t_apartmentDepth = 1;
    return S_OK;
}

void LeaveApartment()
{
    if (t_apartmentDepth > 0)
        --t_apartmentDepth;
}

bool InApartment()
{
    return t_apartmentDepth > 0;
}

int ApartmentFd()
{
    if (t_apartmentDepth == 0)
        return -1;
    return platform::WindowQueueFd(platform::CurrentWindowQueue());
}

HRESULT LoadModule(const std::string& path, void** handle)
{
    if (handle == nullptr)
        return E_POINTER;
    *handle = nullptr;
    // A relative path would load whatever the current directory holds.
    if (path.empty() || path[0] != '/')
        return CO_E_DLLNOTFOUND;
    return ComGuard([&]() -> HRESULT {
        char resolved[PATH_MAX];
        // Links are resolved first, so the checks, the map key and dlopen use the same path, and
        // two links to one file share one entry.
        if (::realpath(path.c_str(), resolved) == nullptr)
            return CO_E_DLLNOTFOUND;
        struct stat st;
        if (::stat(resolved, &st) != 0 || !S_ISREG(st.st_mode))
            return CO_E_DLLNOTFOUND;
        // Code that another user could have replaced is not run.
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (st.st_uid != 0 && st.st_uid != ::geteuid()))
            return E_ACCESSDENIED;
        std::lock_guard lock(g_modulesMutex);
        if (g_modules == nullptr)
            g_modules = new std::map<std::string, void*>();
        const auto it = g_modules->find(resolved);
        if (it != g_modules->end()) {
            *handle = it->second;
            return S_OK;
        }
        // RTLD_NOW makes unresolved functions fail here and not at a first call later; RTLD_LOCAL
        // keeps the module's exports out of symbol lookup for libraries loaded afterwards.
        void* h = ::dlopen(resolved, RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr)
            return CO_E_DLLNOTFOUND;
        g_modules->emplace(resolved, h);
        *handle = h;
        return S_OK;
    });
}

void* ModuleSymbol(void* handle, const char* name)
{
    if (handle == nullptr || name == nullptr)
        return nullptr;
    return ::dlsym(handle, name);
}

std::string ModulePathOf(const void* address)
{
    Dl_info info{};
    if (address == nullptr || ::dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return {};
    char resolved[PATH_MAX];
    // Falls back to the loader's own name when it cannot be resolved, but only if that is
    // absolute; a relative one gives an empty string.
    if (::realpath(info.dli_fname, resolved) == nullptr)
        return info.dli_fname[0] == '/' ? std::string(info.dli_fname) : std::string();
    return resolved;
}

HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (!InApartment())
        return CO_E_NOTINITIALIZED;
    return ComGuard([&]() -> HRESULT {
        char guid[39];
        FormatGuid(clsid, guid);
        std::string path;
        const HRESULT found = StoreLookupString(std::string("CLSID\\") + guid + "\\InprocServer32", "", path);
        if (Failed(found) || path.empty())
            return REGDB_E_CLASSNOTREG;
        void* handle = nullptr;
        const HRESULT loaded = LoadModule(path, &handle);
        if (Failed(loaded))
            return loaded;
        auto entry = reinterpret_cast<DllGetClassObjectFn>(ModuleSymbol(handle, "DllGetClassObject"));
        if (entry == nullptr)
            return CO_E_ERRORINDLL;
        return entry(clsid, iid, out);
    });
}

HRESULT CreateInstance(REFCLSID clsid, IUnknown* outer, REFIID iid, void** out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    void* p = nullptr;
    const HRESULT hr = GetClassObject(clsid, IID_IClassFactory, &p);
    if (Failed(hr))
        return hr;
    if (p == nullptr)
        return E_UNEXPECTED;
    auto* factory = static_cast<IClassFactory*>(p);
    const HRESULT created = factory->CreateInstance(outer, iid, out);
    // The factory was needed for this one call; its reference is dropped whether or not creation
    // succeeded.
    factory->Release();
    return created;
}

}  // namespace quor::com
