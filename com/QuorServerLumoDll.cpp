// The five entry points of the component's module. Everything else in the
// module is hidden (compiled with hidden visibility and cut by the version
// script), so a host sees exactly these.
#include "com/CQuorServerLumoModule.h"

using quor::com::CQuorServerLumoModule;
using quor::com::HRESULT;

#define QUOR_DLL_EXPORT extern "C" __attribute__((visibility("default")))

QUOR_DLL_EXPORT HRESULT DllCanUnloadNow()
{
    return CQuorServerLumoModule::Instance().CanUnloadNow();
}

QUOR_DLL_EXPORT HRESULT DllGetClassObject(quor::com::REFCLSID clsid, quor::com::REFIID iid, void** out)
{
    return CQuorServerLumoModule::Instance().GetClassObject(clsid, iid, out);
}

QUOR_DLL_EXPORT HRESULT DllInstall(std::int32_t install, const quor::com::OLECHAR* commandLine)
{
    return CQuorServerLumoModule::Instance().Install(install != 0, commandLine);
}

QUOR_DLL_EXPORT HRESULT DllRegisterServer()
{
    return CQuorServerLumoModule::Instance().RegisterServer(false);
}

QUOR_DLL_EXPORT HRESULT DllUnregisterServer()
{
    return CQuorServerLumoModule::Instance().UnregisterServer(false);
}
