/*
 * Activates one test class through the class store and compares the exact result codes. A case
 * writes a module path under the class key, then asks for an object or a class factory and checks
 * what comes back. The fixture enters an apartment on the test's own thread and owns a temporary
 * store, whose directory also receives copied modules. Apartment state belongs to a thread, so
 * cases that start threads must enter again there. The last case has an external command write the
 * store and then activates from this process.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>
#include <vector>

#include "platform/MessageWindow.h"
#include "platform/com/ComActivation.h"
#include "platform/com/ComRegistry.h"
#include "tests/platform/com/ComTestModule.h"
#include "tests/platform/com/ComTestSupport.h"

using namespace quor::com;

namespace {

std::string ClassKey()
{
    // Room for the 38 characters of a braced GUID plus the terminator.
    char guid[39];
    FormatGuid(CLSID_QuorTestObject, guid);
    return std::string("CLSID\\") + guid + "\\InprocServer32";
}

class ActivationTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Succeeded(EnterApartment())); }
    void TearDown() override { LeaveApartment(); }
    void RegisterPath(const std::string& path)
    {
        // A later call replaces the earlier path, which lets one case step through many modules. A
        // failed ASSERT leaves only this helper, so the calling case carries on.
        ASSERT_EQ(StoreSetString(StoreScope::Machine, ClassKey(), "", path), S_OK);
    }
    std::string Copy(const std::string& name, mode_t mode, const std::string& from = QUOR_TEST_MODULE)
    {
        const std::string to = m_store.Dir() + "/" + name;
        std::ifstream in(from, std::ios::binary);
        std::ofstream out(to, std::ios::binary);
        out << in.rdbuf();
        // Closing flushes the copy before it can be loaded. The mode is then set by chmod, because
        // the mode of a newly created file depends on the umask.
        out.close();
        ::chmod(to.c_str(), mode);
        return to;
    }
    // Returns the code for the caller to compare, and checks the out pointer itself: a live object
    // answering 42 on success, null on failure. The reference is released here, so no object
    // outlives the call.
    HRESULT Activate()
    {
        void* p = nullptr;
        const HRESULT hr = CreateInstance(CLSID_QuorTestObject, nullptr, IID_IQuorTestValue, &p);
        if (Succeeded(hr)) {
            EXPECT_EQ(static_cast<IQuorTestValue*>(p)->Value(), 42);
            static_cast<IQuorTestValue*>(p)->Release();
        } else {
            EXPECT_EQ(p, nullptr);
        }
        return hr;
    }
    CTempStore m_store;
};

TEST_F(ActivationTest, ApartmentIsTheThreadsWindowQueue)
{
    EXPECT_EQ(EnterApartment(), S_FALSE);        // nested
    // Undoes only the nested entry; the one made in SetUp still holds, so the thread stays in its
    // apartment.
    LeaveApartment();
    EXPECT_TRUE(InApartment());
    EXPECT_EQ(ApartmentFd(), quor::platform::WindowQueueFd(quor::platform::CurrentWindowQueue()));
    EXPECT_GE(ApartmentFd(), 0);
    std::thread([] {
        EXPECT_FALSE(InApartment());
        EXPECT_EQ(ApartmentFd(), -1);
        // Starts non-null so that the null check below proves the failing call wrote to it.
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(CreateInstance(CLSID_QuorTestObject, nullptr, IID_IQuorTestValue, &p), CO_E_NOTINITIALIZED);
        EXPECT_EQ(p, nullptr);
    }).join();
}

TEST_F(ActivationTest, EachActivationError)
{
    EXPECT_EQ(Activate(), REGDB_E_CLASSNOTREG);
    RegisterPath("");
    EXPECT_EQ(Activate(), REGDB_E_CLASSNOTREG);
    RegisterPath("libquor_test_module.so");      // relative: never searched for
    EXPECT_EQ(Activate(), CO_E_DLLNOTFOUND);
    RegisterPath(m_store.Dir() + "/missing.so");
    EXPECT_EQ(Activate(), CO_E_DLLNOTFOUND);
    RegisterPath(m_store.Dir());                 // a directory
    EXPECT_EQ(Activate(), CO_E_DLLNOTFOUND);
    {
        std::ofstream text(m_store.Dir() + "/text.so");
        text << "not a library\n";
    }
    ::chmod((m_store.Dir() + "/text.so").c_str(), 0644);
    RegisterPath(m_store.Dir() + "/text.so");
    EXPECT_EQ(Activate(), CO_E_DLLNOTFOUND);
    // Same bytes as the good module, so only the write bits can cause the refusal. 0666 opens it
    // to group and others, 0664 to the group alone.
    RegisterPath(Copy("writable.so", 0666));
    EXPECT_EQ(Activate(), E_ACCESSDENIED);
    RegisterPath(Copy("group-writable.so", 0664));
    EXPECT_EQ(Activate(), E_ACCESSDENIED);
    RegisterPath(QUOR_TEST_MODULE_NO_ENTRY);
    EXPECT_EQ(Activate(), CO_E_ERRORINDLL);
    // Succeeds after the failures above, so an earlier failure must not be remembered for the
    // class.
    RegisterPath(QUOR_TEST_MODULE);
    EXPECT_EQ(Activate(), S_OK);
}

TEST_F(ActivationTest, ModuleAnswersPassThroughAndLoadsOnce)
{
    RegisterPath(QUOR_TEST_MODULE);
    void* p = nullptr;
    // The module's own refusal of aggregation reaches the caller.
    IUnknown* outer = reinterpret_cast<IUnknown*>(&p);
    EXPECT_EQ(CreateInstance(CLSID_QuorTestObject, outer, IID_IQuorTestValue, &p), CLASS_E_NOAGGREGATION);
    void* h1 = nullptr;
    void* h2 = nullptr;
    ASSERT_EQ(LoadModule(QUOR_TEST_MODULE, &h1), S_OK);
    ASSERT_EQ(LoadModule(QUOR_TEST_MODULE, &h2), S_OK);
    EXPECT_EQ(h1, h2);
    auto canUnload = reinterpret_cast<HRESULT (*)()>(ModuleSymbol(h1, "DllCanUnloadNow"));
    ASSERT_NE(canUnload, nullptr);
    ASSERT_EQ(CreateInstance(CLSID_QuorTestObject, nullptr, IID_IQuorTestValue, &p), S_OK);
    // One live object keeps the module busy; releasing it turns the answer to S_OK. An object
    // leaked earlier in the process would break the second check.
    EXPECT_EQ(canUnload(), S_FALSE);
    static_cast<IQuorTestValue*>(p)->Release();
    EXPECT_EQ(canUnload(), S_OK);
    EXPECT_EQ(ModulePathOf(reinterpret_cast<const void*>(canUnload)).empty(), false);
}

TEST_F(ActivationTest, FactoryIsOneObjectFromAnyThread)
{
    RegisterPath(QUOR_TEST_MODULE);
    constexpr int kThreads = 8;
    void* factories[kThreads] = {};
    HRESULT results[kThreads];
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // Each thread writes only its own slot, and the slots are read after the joins, so no lock
        // is needed.
        threads.emplace_back([&, i] {
            EnterApartment();
            results[i] = GetClassObject(CLSID_QuorTestObject, IID_IClassFactory, &factories[i]);
            LeaveApartment();
        });
    }
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(results[i], S_OK);
        EXPECT_EQ(factories[i], factories[0]);
    }
    // The pointers are equal, yet each successful call handed out its own reference, hence eight
    // releases.
    if (factories[0] != nullptr)
        for (void* f : factories)
            static_cast<IClassFactory*>(f)->Release();
}

TEST_F(ActivationTest, RegistrationTool)
{
    // Appended piece by piece: g++ 12 reports a false -Warray-bounds inside
    // std::string for a chain of + on a temporary built from a literal.
    std::string tool = QUOR_COM_REGISTER;
    tool += " --machine-root '";
    tool += m_store.Dir();
    tool += "/machine' --user-root '";
    tool += m_store.Dir();
    // The trailing space lets options and a module path be appended directly.
    tool += "/user' ";
    ASSERT_EQ(std::system((tool + QUOR_TEST_MODULE + " >/dev/null").c_str()), 0);
    std::string path;
    ASSERT_EQ(StoreGetString(StoreScope::Machine, ClassKey(), "", path), S_OK);
    char real[PATH_MAX];
    ASSERT_NE(::realpath(QUOR_TEST_MODULE, real), nullptr);
    EXPECT_EQ(path, real);                       // %MODULE%: the module's full path
    EXPECT_EQ(Activate(), S_OK);
    ASSERT_EQ(std::system((tool + "--unregister " + QUOR_TEST_MODULE + " >/dev/null").c_str()), 0);
    EXPECT_FALSE(StoreKeyExists(StoreScope::Machine, ClassKey()));
    EXPECT_TRUE(StoreKeyExists(StoreScope::Machine, "CLSID"));
    // The class activated a moment ago, so the store must be consulted again even for a module
    // used before.
    EXPECT_EQ(Activate(), REGDB_E_CLASSNOTREG);
    // Written to the user scope alone; activation must then find the class without a machine
    // entry.
    ASSERT_EQ(std::system((tool + "--user " + QUOR_TEST_MODULE + " >/dev/null").c_str()), 0);
    EXPECT_TRUE(StoreKeyExists(StoreScope::User, ClassKey()));
    EXPECT_FALSE(StoreKeyExists(StoreScope::Machine, ClassKey()));
    EXPECT_EQ(Activate(), S_OK);
    // Modules the tool refuses to run.
    const std::string writable = Copy("w.so", 0666);
    EXPECT_NE(std::system((tool + writable + " 2>/dev/null").c_str()), 0);
    EXPECT_NE(std::system((tool + QUOR_TEST_MODULE_NO_ENTRY + " 2>/dev/null").c_str()), 0);
    // No module argument at all must also give a non-zero status.
    EXPECT_NE(std::system((tool + " 2>/dev/null").c_str()), 0);
}

}  // namespace
