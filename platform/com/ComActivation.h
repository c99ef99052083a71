#pragma once
#include <string>

#include "platform/com/ComBase.h"

// Apartments and activation of registered in-process classes.
//
// A thread enters an apartment before it creates or uses objects. The
// apartment is the thread's window queue (see platform/MessageWindow.h):
// objects fire their events from message-only windows on the thread that
// created them, so that thread must pump the queue whose fd ApartmentFd gives.
//
// Activation finds the class's module under
// "CLSID\{class}\InprocServer32" (default value: the module's path) in the
// registration store, user root first. The module must be an absolute path
// to a regular file that no one but its owner (root or the current user)
// may write. It is loaded once per process and never unloaded: objects and
// factories of it may outlive any count we could keep of them.
namespace quor::com {

// S_OK when the calling thread enters its apartment, S_FALSE when it is
// already in it (each call needs its LeaveApartment), E_OUTOFMEMORY when the
// thread's window queue cannot be made.
HRESULT EnterApartment();
void LeaveApartment();
bool InApartment();
// The readable-when-work-waits fd of the calling thread's apartment; -1
// outside an apartment.
int ApartmentFd();

// CO_E_NOTINITIALIZED outside an apartment; REGDB_E_CLASSNOTREG when the
// class has no module path; CO_E_DLLNOTFOUND when the path is not absolute,
// names no regular file or the file does not load; E_ACCESSDENIED when
// someone else may write it; CO_E_ERRORINDLL when it exports no
// DllGetClassObject; otherwise what the module's entry point answers.
HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out);
// GetClassObject for IClassFactory, then its CreateInstance.
HRESULT CreateInstance(REFCLSID clsid, IUnknown* outer, REFIID iid, void** out);

// Loads a module with the checks above (no apartment needed); the handle
// stays valid for the life of the process.
HRESULT LoadModule(const std::string& path, void** handle);
void* ModuleSymbol(void* handle, const char* name);
// The full path of the loaded module that holds address (for "%MODULE%" in
// a module's registration script); empty when unknown.
std::string ModulePathOf(const void* address);

}  // namespace quor::com
