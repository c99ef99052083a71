// The component's module as a host meets it: loaded with dlopen from its
// file, registered into a temporary store, created through activation.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "com/IServerLibLumo.h"
#include "com/ServerLibLumoSettings.h"
#include "com/ServerLibLumoTable.h"
#include "platform/com/ComActivation.h"
#include "platform/com/ComRegistry.h"
#include "tests/platform/com/ComTestSupport.h"

using namespace quor::com;

namespace {

using RegisterFn = HRESULT (*)();
using InstallFn = HRESULT (*)(std::int32_t install, const OLECHAR* commandLine);
using CanUnloadFn = HRESULT (*)();

// FormatGuid fills a caller's buffer; this wrapper returns a std::string, so the text can be
// joined into store keys and compared directly.
std::string GuidText(const GUID& g)
{
    // 39 is 32 hex digits, 4 hyphens, 2 braces and the terminating zero.
    char text[39];
    FormatGuid(g, text);
    return text;
}

// Both keys are relative to a scope, so the same text serves for lookups in the Machine and the
// User store.
const std::string kClassKey = "CLSID\\" + GuidText(CLSID_ServerLibLumo);
const std::string kTypeLibKey = "TypeLib\\" + GuidText(LIBID_QuorServerLumoLib);

class ComModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char resolved[PATH_MAX];
        // Registration is later checked against m_path, so it has to be the absolute path with
        // symbolic links resolved.
        ASSERT_NE(::realpath(QUOR_LUMO_MODULE, resolved), nullptr) << QUOR_LUMO_MODULE;
        m_path = resolved;
        ASSERT_EQ(LoadModule(m_path, &m_handle), S_OK);
        // ModuleSymbol gives an untyped address. The compiler can't check these casts, so each
        // function type has to match the signature the module exports.
        m_register = reinterpret_cast<RegisterFn>(ModuleSymbol(m_handle, "DllRegisterServer"));
        m_unregister = reinterpret_cast<RegisterFn>(ModuleSymbol(m_handle, "DllUnregisterServer"));
        m_install = reinterpret_cast<InstallFn>(ModuleSymbol(m_handle, "DllInstall"));
        m_canUnload = reinterpret_cast<CanUnloadFn>(ModuleSymbol(m_handle, "DllCanUnloadNow"));
        m_getClassObject = reinterpret_cast<DllGetClassObjectFn>(ModuleSymbol(m_handle, "DllGetClassObject"));
        // A missing export ends the test here; gtest skips the test body after a fatal failure in
        // SetUp, so no null pointer is called.
        ASSERT_TRUE(m_register && m_unregister && m_install && m_canUnload && m_getClassObject);
    }
    // The status is checked apart from the text. A value that is missing therefore fails even
    // where the expected text is empty, as for kSettingAiTrustFile.
    std::string Value(StoreScope scope, const std::string& key, const char* name)
    {
        std::string text;
        EXPECT_EQ(StoreGetString(scope, key, name, text), S_OK) << key << " " << name;
        return text;
    }

    // gtest builds a new fixture for each test, and this member exists before SetUp runs, so the
    // store is in place before an export is called.
    CTempStore m_store;
    std::string m_path;
    void* m_handle = nullptr;
    RegisterFn m_register = nullptr;
    RegisterFn m_unregister = nullptr;
    InstallFn m_install = nullptr;
    CanUnloadFn m_canUnload = nullptr;
    DllGetClassObjectFn m_getClassObject = nullptr;
};

TEST_F(ComModuleTest, ExportsExactlyTheFiveEntryPoints)
{
    // -D lists the dynamic symbols and --defined-only drops the imports, which leaves what the
    // module itself offers. The quotes keep a path with spaces in one piece.
    const std::string command = "nm -D --defined-only '" + m_path + "'";
    FILE* nm = ::popen(command.c_str(), "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> symbols;
    char line[512];
    while (std::fgets(line, sizeof line, nm) != nullptr) {
        std::string l(line);
        // A trailing space left here would be the one rfind finds below, and the name would come
        // out empty.
        while (!l.empty() && (l.back() == '\n' || l.back() == ' '))
            l.pop_back();
        // The name is the last column: "0000000000001139 T DllInstall" gives "DllInstall".
        const std::size_t space = l.rfind(' ');
        symbols.insert(space == std::string::npos ? l : l.substr(space + 1));
    }
    ASSERT_EQ(::pclose(nm), 0);
    // Comparing whole sets fails on an extra export as well as on a missing one.
    EXPECT_EQ(symbols, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllInstall",
                                              "DllRegisterServer", "DllUnregisterServer"}));
}

TEST_F(ComModuleTest, RegistrationWritesTheClassTypeLibraryAndDeploymentValues)
{
    ASSERT_EQ(m_register(), S_OK);
    const StoreScope m = StoreScope::Machine;
    // An empty value name reads the default value of the key.
    EXPECT_EQ(Value(m, kClassKey, ""), "ServerLibLumo class");
    EXPECT_EQ(Value(m, kClassKey + "\\InprocServer32", ""), m_path);
    EXPECT_EQ(Value(m, kClassKey + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(Value(m, kClassKey + "\\TypeLib", ""), GuidText(LIBID_QuorServerLumoLib));
    EXPECT_EQ(Value(m, kClassKey + "\\Version", ""), "1.0");
    EXPECT_TRUE(StoreKeyExists(m, kClassKey + "\\Programmable"));
    EXPECT_EQ(Value(m, kTypeLibKey + "\\1.0", ""), "QuorServerLumo v2.0.2.3");
    EXPECT_EQ(Value(m, kTypeLibKey + "\\1.0\\0\\linux64", ""), m_path);
    EXPECT_EQ(Value(m, kTypeLibKey + "\\1.0\\FLAGS", ""), "0");
    // The help folder is the module's path up to its last slash: "/a/b/x.so" gives "/a/b".
    EXPECT_EQ(Value(m, kTypeLibKey + "\\1.0\\HELPDIR", ""), m_path.substr(0, m_path.rfind('/')));
    // The deployment values, with the build settings.
    EXPECT_EQ(Value(m, kClassKey, kSettingAiHost), "api.openai.com");
    // Starts at 0 so that a read which stores nothing can't pass for 443.
    std::uint32_t port = 0;
    EXPECT_EQ(StoreGetDword(m, kClassKey, kSettingAiPort, port), S_OK);
    EXPECT_EQ(port, 443u);
    EXPECT_EQ(Value(m, kClassKey, kSettingAiTrustFile), "");
    // Machine-wide only; no program id is written.
    EXPECT_FALSE(StoreKeyExists(StoreScope::User, kClassKey));
    EXPECT_FALSE(StoreKeyExists(m, kClassKey + "\\ProgID"));

    // Registering again rewrites the class key as a whole.
    ASSERT_EQ(StoreSetString(m, kClassKey + "\\Stale", "", "x"), S_OK);
    ASSERT_EQ(m_register(), S_OK);
    EXPECT_FALSE(StoreKeyExists(m, kClassKey + "\\Stale"));

    ASSERT_EQ(m_unregister(), S_OK);
    EXPECT_FALSE(StoreKeyExists(m, kClassKey));
    EXPECT_TRUE(StoreKeyExists(m, "CLSID"));    // the CLSID key itself stays
    EXPECT_FALSE(StoreKeyExists(m, kTypeLibKey));
}

TEST_F(ComModuleTest, InstallPerUserOnlyForTheWholeWordUser)
{
    struct Case {
        const char* name;
        const OLECHAR* command;
        bool perUser;
    };
    // "use" and "userX" catch a comparison that stops at the shorter or the longer text, and "user
    // " one that trims. The null command has to act like the empty one.
    const Case cases[] = {
        {"user", u"user", true},     {"USER", u"USER", true},   {"mixed", u"uSeR", true},
        {"userX", u"userX", false},  {"use", u"use", false},    {"empty", u"", false},
        {"null", nullptr, false},    {"space", u"user ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(m_install(1, c.command), S_OK);
        // Both scopes are checked each time: the class must be in the chosen one and absent from
        // the other.
        EXPECT_EQ(StoreKeyExists(StoreScope::User, kClassKey + "\\InprocServer32"), c.perUser);
        EXPECT_EQ(StoreKeyExists(StoreScope::Machine, kClassKey + "\\InprocServer32"), !c.perUser);
        EXPECT_EQ(StoreKeyExists(StoreScope::User, kTypeLibKey), c.perUser);
        // Removal gets the same command, so it works on the scope just written. With both scopes
        // empty again, the next case can't pass on leftovers.
        ASSERT_EQ(m_install(0, c.command), S_OK);
        EXPECT_FALSE(StoreKeyExists(StoreScope::User, kClassKey));
        EXPECT_FALSE(StoreKeyExists(StoreScope::Machine, kClassKey));
    }
}

TEST_F(ComModuleTest, ClassObjectOnlyForItsClass)
{
    // Preset to a non-null value, so the null check below proves that the failing call cleared it.
    void* out = reinterpret_cast<void*>(1);
    // An interface id stands in the class id's place here, as an id the module doesn't serve.
    EXPECT_EQ(m_getClassObject(IID_IDispatch, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(m_getClassObject(CLSID_ServerLibLumo, IID_IClassFactory, nullptr), E_POINTER);
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(m_getClassObject(CLSID_ServerLibLumo, IID_IClassFactory, &a), S_OK);
    ASSERT_EQ(m_getClassObject(CLSID_ServerLibLumo, IID_IUnknown, &b), S_OK);
    EXPECT_EQ(a, b);                            // one cached factory
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(m_getClassObject(CLSID_ServerLibLumo, IID_IDispatch, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // Both successful calls handed out a reference, so the one factory is released twice.
    static_cast<IUnknown*>(a)->Release();
    static_cast<IUnknown*>(b)->Release();
}

TEST_F(ComModuleTest, CreatedThroughTheStoreAndUnloadableOnlyWhenNothingLives)
{
    ASSERT_EQ(m_install(1, u"user"), S_OK);
    ASSERT_EQ(EnterApartment(), S_OK);
    // The fixture has already loaded the module, and that alone must not block unloading. The
    // store names the same file, so dlopen yields the same image and m_canUnload sees objects made
    // through activation.
    EXPECT_EQ(m_canUnload(), S_OK);

    void* p = nullptr;
    ASSERT_EQ(CreateInstance(CLSID_ServerLibLumo, nullptr, IID_IServerLibLumo, &p), S_OK);
    auto* lumo = static_cast<IServerLibLumo*>(p);
    EXPECT_EQ(m_canUnload(), S_FALSE);
    BSTR version = nullptr;
    ASSERT_EQ(lumo->GetVersionFile(&version), S_OK);
    EXPECT_EQ(std::u16string(version, SysStringLen(version)), u"2.0.2.3");
    SysFreeString(version);
    EXPECT_EQ(lumo->Release(), 0u);
    EXPECT_EQ(m_canUnload(), S_OK);

    void* f = nullptr;
    ASSERT_EQ(GetClassObject(CLSID_ServerLibLumo, IID_IClassFactory, &f), S_OK);
    auto* factory = static_cast<IClassFactory*>(f);
    // The lock alone has to hold the module. The factory reference is still held at the S_OK check
    // after the unlock, so it doesn't count.
    ASSERT_EQ(factory->LockServer(1), S_OK);
    EXPECT_EQ(m_canUnload(), S_FALSE);
    ASSERT_EQ(factory->LockServer(0), S_OK);
    EXPECT_EQ(m_canUnload(), S_OK);

    // An aggregating outer may ask for the inner unknown only.
    struct COuter final : IUnknown {
        HRESULT QueryInterface(REFIID, void** out) noexcept override
        {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        // The outer lives on the stack and is never deleted through its count, so fixed return
        // values are enough.
        ULONG AddRef() noexcept override { return 2; }
        ULONG Release() noexcept override { return 1; }
    } outer;
    void* inner = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IDispatch, &inner), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(inner, nullptr);
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, &inner), S_OK);
    EXPECT_EQ(m_canUnload(), S_FALSE);
    void* viaInner = nullptr;
    ASSERT_EQ(static_cast<IUnknown*>(inner)->QueryInterface(IID_IServerLibLumo, &viaInner), S_OK);
    // Since this release goes to the outer, the inner unknown still has its single reference, and
    // the next Release returns 0.
    static_cast<IUnknown*>(viaInner)->Release();    // counts on the outer
    EXPECT_EQ(static_cast<IUnknown*>(inner)->Release(), 0u);
    EXPECT_EQ(m_canUnload(), S_OK);
    factory->Release();
    LeaveApartment();
}

TEST_F(ComModuleTest, UnregisteredClassIsNotCreated)
{
    ASSERT_EQ(EnterApartment(), S_OK);
    // The module is loaded but the store holds no registration, so creation has to fail on the
    // store lookup and clear this preset pointer.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateInstance(CLSID_ServerLibLumo, nullptr, IID_IServerLibLumo, &p), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(p, nullptr);
    LeaveApartment();
}

}  // namespace
