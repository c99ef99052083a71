// A minimal in-process module: one class, its cached factory, registration.
#include <atomic>

#include "platform/com/ComActivation.h"
#include "platform/com/ComObject.h"
#include "platform/com/ComRegistry.h"
#include "tests/platform/com/ComTestModule.h"

using namespace quor::com;

namespace {

std::atomic<std::int32_t> g_locks{0};

class CQuorTestObject final : public CComObjectRoot, public IQuorTestValue {
public:
    explicit CQuorTestObject(IUnknown* outer) : CComObjectRoot(outer) { ++g_locks; }
    ~CQuorTestObject() override { --g_locks; }
    QUOR_COM_DELEGATING_IUNKNOWN
    LONG Value() noexcept override { return 42; }

protected:
    void* FindInterface(REFIID iid) noexcept override
    {
        return iid == IID_IQuorTestValue ? static_cast<IQuorTestValue*>(this) : nullptr;
    }
};

std::vector<ScriptKey> Script()
{
    char guid[39];
    FormatGuid(CLSID_QuorTestObject, guid);
    StoreValue path;
    path.text = "%MODULE%";
    StoreValue model;
    model.name = "ThreadingModel";
    model.text = "Apartment";
    ScriptKey inproc{"InprocServer32", ScriptKey::Flag::Normal, {path, model}, {}};
    ScriptKey cls{guid, ScriptKey::Flag::ForceRemove, {}, {inproc}};
    return {{"CLSID", ScriptKey::Flag::NoRemove, {}, {cls}}};
}

HRESULT Run(StoreScope scope, bool registering)
{
    const std::string module = ModulePathOf(reinterpret_cast<const void*>(&Script));
    return RunRegistrationScript(scope, "", Script(), registering, {{"Module", module}});
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (!(clsid == CLSID_QuorTestObject))
        return CLASS_E_CLASSNOTAVAILABLE;
    static CComStaticClassFactory<CQuorTestObject> factory(&g_locks);
    return factory.QueryInterface(iid, out);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow()
{
    return g_locks.load() == 0 ? S_OK : S_FALSE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()
{
    return Run(StoreScope::Machine, true);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()
{
    return Run(StoreScope::Machine, false);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllInstall(std::int32_t install, const OLECHAR* line)
{
    const std::u16string user = u"user";
    const bool perUser = line != nullptr && std::u16string(line) == user;
    return Run(perUser ? StoreScope::User : StoreScope::Machine, install != 0);
}
