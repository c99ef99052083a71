#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/com/ComBase.h"

namespace quor::com {

// The in-process module of the component: its lock count, its one class
// with the cached class factory, and its registration. One instance per
// process (per loaded copy of the module).
//
// The lock count is the number of live objects plus outstanding LockServer
// locks; it changes atomically and may be read from any thread.
class CQuorServerLumoModule {
public:
    static CQuorServerLumoModule& Instance() noexcept;

    void Lock() noexcept { m_locks.fetch_add(1); }
    void Unlock() noexcept { m_locks.fetch_sub(1); }
    std::int32_t LockCount() const noexcept { return m_locks.load(); }

    // The entry points' bodies. Any thread.
    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out) noexcept;
    HRESULT CanUnloadNow() const noexcept;
    // Registration writes the class key, the type library's keys and the
    // deployment values with the build settings, in the per-user root when
    // perUser, else the machine's; numbers are written in the C locale. A
    // failing step stops it and its result is returned.
    HRESULT RegisterServer(bool perUser) noexcept;
    // Removes the class key (the CLSID key itself stays) and the type
    // library's keys.
    HRESULT UnregisterServer(bool perUser) noexcept;
    // commandLine "user" in any case (the whole text) means per user. An
    // install that fails is unregistered again.
    HRESULT Install(bool install, const OLECHAR* commandLine) noexcept;

    // The module file's full path (for "%MODULE%").
    static std::string ModulePath();

private:
    CQuorServerLumoModule() = default;
    std::atomic<std::int32_t> m_locks{0};

};

// Reads the AI service's endpoint from the deployment values under the
// class key (user root first) and gives it to the engine. When the values
// are missing or unusable the engine keeps the build settings, and problem
// says why; false then.
bool ApplyEndpointSetting(std::string& problem);

}  // namespace quor::com
