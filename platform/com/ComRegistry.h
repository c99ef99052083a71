#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com/ComBase.h"

// The registration store: a small tree of keys with named values, kept as a
// file tree. There are two roots, the machine's and the current user's; a
// class lookup reads the user's first.
//
// A key is a directory; its values sit in one values file inside it, which
// is replaced as a whole (written beside it, then renamed), so a reader sees
// the old file or the new one, never a torn one. Every change runs under an
// exclusive lock of its root and every read under a shared one, so two
// writers in two processes cannot lose each other's values.
//
// Key paths are names joined by backslashes ("CLSID\{...}\InprocServer32").
// Names compare without regard to ASCII case and keep the case they were
// created with. A name that is empty, ".", "..", longer than 255 bytes, holds
// "/" or NUL, or begins with ".quor-" (the store's own files) is refused with
// E_INVALIDARG before anything is touched. Texts are UTF-8.
namespace quor::com {

enum class StoreScope { Machine, User };

// Replaces the roots for this process (tests, a host's demo mode). An empty
// text restores that root's default: machine root
// "/var/lib/quor-com/classes"; user root "$XDG_DATA_HOME/quor-com/classes",
// with "~/.local/share" when XDG_DATA_HOME is unset or not absolute.
void SetStoreRoots(const std::string& machineRoot, const std::string& userRoot);
std::string StoreRoot(StoreScope scope);

struct StoreValue {
    enum class Type { String, Dword };
    std::string name;                           // empty: the key's default value
    Type type = Type::String;
    std::string text;
    std::uint32_t number = 0;
};

// Result codes: E_INVALIDARG for a refused name or path, REGDB_E_KEYMISSING
// when a key is absent, REGDB_E_INVALIDVALUE when a value is absent or of the
// other type, REGDB_E_READREGDB / REGDB_E_WRITEREGDB when the files cannot be
// read or written (a damaged values file reads as a failure, never as empty).
HRESULT StoreCreateKey(StoreScope scope, std::string_view path);
HRESULT StoreSetValue(StoreScope scope, std::string_view path, const StoreValue& value);
HRESULT StoreSetString(StoreScope scope, std::string_view path, std::string_view name, std::string_view text);
HRESULT StoreSetDword(StoreScope scope, std::string_view path, std::string_view name, std::uint32_t number);
HRESULT StoreGetValue(StoreScope scope, std::string_view path, std::string_view name, StoreValue& out);
HRESULT StoreGetString(StoreScope scope, std::string_view path, std::string_view name, std::string& out);
HRESULT StoreGetDword(StoreScope scope, std::string_view path, std::string_view name, std::uint32_t& out);
HRESULT StoreGetValues(StoreScope scope, std::string_view path, std::vector<StoreValue>& out);
HRESULT StoreDeleteValue(StoreScope scope, std::string_view path, std::string_view name);
// Removes the key with everything below it. S_FALSE when it was not there.
HRESULT StoreDeleteTree(StoreScope scope, std::string_view path);
HRESULT StoreListSubKeys(StoreScope scope, std::string_view path, std::vector<std::string>& out);
bool StoreKeyExists(StoreScope scope, std::string_view path);
// A string value from the user's root, else the machine's.
HRESULT StoreLookupString(std::string_view path, std::string_view name, std::string& out,
                          StoreScope* foundIn = nullptr);

// --- the values file
// Text lines: a header "QUOR-VALUES 1", then one line per value: "S name
// text" or "D name number". Fields are percent-escaped (every byte below
// 0x21, "%", "@" and 0x7F), an empty field is written "@". Names are unique
// without regard to case; no field holds NUL.
std::string FormatValuesFile(const std::vector<StoreValue>& values);
// Accepts only what FormatValuesFile writes, in any order of the lines:
// false for a missing header or final newline, an unknown type, a bad escape,
// NUL, a number out of range or a repeated name.
bool ParseValuesFile(const char* data, std::size_t size, std::vector<StoreValue>& out);

// --- registration scripts
// A tree of keys to write when registering and to remove when unregistering.
// Registering: a ForceRemove key is first removed with its whole tree, then
// every key is created and its values written. Unregistering: a NoRemove key
// stays (only its children are visited), a ForceRemove key goes with its
// whole tree, any other key goes once its children are handled, if no subkey
// is left in it.
struct ScriptKey {
    enum class Flag { Normal, ForceRemove, NoRemove };
    std::string name;
    Flag flag = Flag::Normal;
    std::vector<StoreValue> values;             // a value with an empty name is the default
    std::vector<ScriptKey> children;
};

// "%NAME%" in key names and string values is replaced by the value of the
// replacement of that name, looked up without regard to case; "%%" stands
// for "%". An unknown name fails the run with E_INVALIDARG before the store
// is changed.
using ScriptReplacements = std::vector<std::pair<std::string, std::string>>;

HRESULT RunRegistrationScript(StoreScope scope, std::string_view basePath, const std::vector<ScriptKey>& keys,
                              bool registering, const ScriptReplacements& replacements);

}  // namespace quor::com
