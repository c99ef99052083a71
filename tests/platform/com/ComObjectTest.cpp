#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/com/ComObject.h"

using namespace quor::com;

namespace {

// Puts a BSTR copy of text (elements of a string array are BSTRs, never plain text).
HRESULT PutText(SAFEARRAY* a, const LONG* index, const char16_t* text)
{
    BSTR s = SysAllocString(text);
    const HRESULT hr = SafeArrayPutElement(a, index, s);
    SysFreeString(s);
    return hr;
}

constexpr IID IID_ITestFoo{0x1A2B3C4D, 0x0001, 0x4000, {0x80, 1, 2, 3, 4, 5, 6, 7}};
constexpr IID IID_ITestBar{0x1A2B3C4D, 0x0002, 0x4000, {0x80, 1, 2, 3, 4, 5, 6, 7}};
constexpr IID IID_ITestEvents{0x1A2B3C4D, 0x0003, 0x4000, {0x80, 1, 2, 3, 4, 5, 6, 7}};

struct ITestFoo : IUnknown {
    virtual LONG Foo() noexcept = 0;

protected:
    ~ITestFoo() = default;
};
struct ITestBar : IUnknown {
    virtual LONG Bar() noexcept = 0;

protected:
    ~ITestBar() = default;
};

int g_alive = 0;

class CTestObject final : public CComObjectRoot, public ITestFoo, public ITestBar {
public:
    explicit CTestObject(IUnknown* outer) : CComObjectRoot(outer) { ++g_alive; }
    ~CTestObject() override
    {
        --g_alive;
        // A destructor that takes and drops a reference must not free twice.
        ITestFoo* self = this;
        self->AddRef();
        self->Release();
    }
    QUOR_COM_DELEGATING_IUNKNOWN
    LONG Foo() noexcept override { return 1; }
    LONG Bar() noexcept override { return 2; }

protected:
    void* FindInterface(REFIID iid) noexcept override
    {
        if (iid == IID_ITestFoo)
            return static_cast<ITestFoo*>(this);
        if (iid == IID_ITestBar)
            return static_cast<ITestBar*>(this);
        return nullptr;
    }
};

// An outer object that aggregates a CTestObject and adds nothing but itself.
class COuter final : public IUnknown {
public:
    COuter()
    {
        ++g_alive;
        void* p = nullptr;
        EXPECT_EQ(m_factory.CreateInstance(this, IID_IUnknown, &p), S_OK);
        m_inner = static_cast<IUnknown*>(p);
    }
    HRESULT QueryInterface(REFIID iid, void** out) noexcept override
    {
        if (out == nullptr)
            return E_POINTER;
        if (iid == IID_IUnknown) {
            *out = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return m_inner->QueryInterface(iid, out);
    }
    ULONG AddRef() noexcept override { return ++m_refs; }
    ULONG Release() noexcept override
    {
        const ULONG left = --m_refs;
        if (left == 0) {
            m_refs = 1000;
            m_inner->Release();
            --g_alive;
            delete this;
        }
        return left;
    }
    ULONG Refs() const { return m_refs; }

    CComStaticClassFactory<CTestObject> m_factory{nullptr};

private:
    IUnknown* m_inner = nullptr;
    ULONG m_refs = 1;
};

template <class T>
T* Query(IUnknown* from, REFIID iid)
{
    void* p = nullptr;
    return Succeeded(from->QueryInterface(iid, &p)) ? static_cast<T*>(p) : nullptr;
}

TEST(ComObject, QueryInterfaceRules)
{
    std::atomic<std::int32_t> locks{0};
    CComStaticClassFactory<CTestObject> factory(&locks);
    void* p = nullptr;
    ASSERT_EQ(factory.CreateInstance(nullptr, IID_ITestFoo, &p), S_OK);
    auto* foo = static_cast<ITestFoo*>(p);
    EXPECT_EQ(g_alive, 1);
    // Identity: every interface gives the same IUnknown.
    IUnknown* unkFromFoo = Query<IUnknown>(foo, IID_IUnknown);
    ITestBar* bar = Query<ITestBar>(foo, IID_ITestBar);
    ASSERT_NE(bar, nullptr);
    IUnknown* unkFromBar = Query<IUnknown>(bar, IID_IUnknown);
    EXPECT_EQ(unkFromFoo, unkFromBar);
    // Reflexive, symmetric, transitive.
    ITestFoo* fooAgain = Query<ITestFoo>(foo, IID_ITestFoo);
    EXPECT_EQ(fooAgain, foo);
    ITestFoo* fooFromBar = Query<ITestFoo>(bar, IID_ITestFoo);
    EXPECT_EQ(fooFromBar, foo);
    // Refusals.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(foo->QueryInterface(IID_IDispatch, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(foo->QueryInterface(IID_ITestBar, nullptr), E_POINTER);
    EXPECT_EQ(factory.CreateInstance(nullptr, IID_IDispatch, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(g_alive, 1);                       // the refused one was freed at once
    // LockServer counts in the module's lock count.
    factory.LockServer(1);
    factory.LockServer(1);
    factory.LockServer(0);
    EXPECT_EQ(locks.load(), 1);
    for (IUnknown* u : {static_cast<IUnknown*>(fooAgain), static_cast<IUnknown*>(fooFromBar), unkFromFoo,
                        unkFromBar, static_cast<IUnknown*>(bar)})
        u->Release();
    EXPECT_EQ(g_alive, 1);
    EXPECT_EQ(foo->Release(), 0u);
    EXPECT_EQ(g_alive, 0);
}

TEST(ComObject, Aggregation)
{
    auto* outer = new COuter();
    ASSERT_EQ(g_alive, 2);
    void* p = reinterpret_cast<void*>(1);
    // Only IID_IUnknown may be asked for with an outer.
    EXPECT_EQ(outer->m_factory.CreateInstance(outer, IID_ITestFoo, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    ITestFoo* foo = Query<ITestFoo>(outer, IID_ITestFoo);
    ASSERT_NE(foo, nullptr);
    EXPECT_EQ(foo->Foo(), 1);
    EXPECT_EQ(outer->Refs(), 2u);                // the inner's interfaces count on the outer
    IUnknown* unk = Query<IUnknown>(foo, IID_IUnknown);
    EXPECT_EQ(unk, static_cast<IUnknown*>(outer));  // identity is the outer's
    unk->Release();
    foo->Release();
    EXPECT_EQ(g_alive, 2);
    outer->Release();
    EXPECT_EQ(g_alive, 0);
}

TEST(ComGuard, ExceptionsBecomeResults)
{
    EXPECT_EQ(ComGuard([]() -> HRESULT { throw std::bad_alloc(); }), E_OUTOFMEMORY);
    EXPECT_EQ(ComGuard([]() -> HRESULT { throw 1; }), E_UNEXPECTED);
    EXPECT_EQ(ComGuard([]() -> HRESULT { return S_FALSE; }), S_FALSE);
}

// --- connection point

struct Received {
    std::string sink;
    DISPID id;
    std::vector<std::u16string> strings;         // each argument in parameter order, as text
};

class CSink final : public IDispatch {
public:
    CSink(std::string name, std::vector<Received>* log) : m_name(std::move(name)), m_log(log) {}
    HRESULT QueryInterface(REFIID iid, void** out) noexcept override
    {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_ITestEvents) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() noexcept override { return ++refs; }
    ULONG Release() noexcept override { return --refs; }
    HRESULT GetTypeInfoCount(UINT* n) noexcept override { *n = 0; return S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, OLECHAR**, UINT, LCID, DISPID*) noexcept override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                   UINT*) noexcept override
    {
        EXPECT_EQ(lcid, LOCALE_USER_DEFAULT);
        EXPECT_EQ(flags, DISPATCH_METHOD);
        EXPECT_EQ(params->cNamedArgs, 0u);
        Received r{m_name, id, {}};
        // Arguments arrive last first; logged in parameter order.
        for (UINT i = params->cArgs; i-- > 0;) {
            const VARIANT& v = params->rgvarg[i];
            if (v.vt == VT_BSTR) {
                r.strings.emplace_back(v.bstrVal, SysStringLen(v.bstrVal));
            } else if (v.vt == VT_I4) {
                r.strings.push_back(u"#" + std::u16string(1, static_cast<char16_t>(u'0' + v.lVal)));
            } else if (v.vt == (VT_ARRAY | VT_BSTR)) {
                std::u16string all = u"[";
                for (ULONG k = 0; k < v.parray->rgsabound[0].cElements; ++k) {
                    BSTR s = static_cast<BSTR*>(v.parray->pvData)[k];
                    all += std::u16string(s, SysStringLen(s)) + u";";
                }
                r.strings.push_back(all + u"]");
            }
        }
        m_log->push_back(r);
        if (onInvoke)
            onInvoke();
        return fail ? E_FAIL : S_OK;
    }

    ULONG refs = 1;
    bool fail = false;
    std::function<void()> onInvoke;

private:
    std::string m_name;
    std::vector<Received>* m_log;
};

// A container whose references are only counted, so the point can use it.
class CContainer final : public IConnectionPointContainer {
public:
    HRESULT QueryInterface(REFIID, void** out) noexcept override { *out = nullptr; return E_NOINTERFACE; }
    ULONG AddRef() noexcept override { return ++refs; }
    ULONG Release() noexcept override { return --refs; }
    HRESULT EnumConnectionPoints(IEnumConnectionPoints**) noexcept override { return E_NOTIMPL; }
    HRESULT FindConnectionPoint(REFIID, IConnectionPoint**) noexcept override { return E_NOTIMPL; }
    ULONG refs = 1;
};

class ConnectionPointTest : public ::testing::Test {
protected:
    void SetUp() override { m_start = LiveAutomationAllocations(); }
    void TearDown() override
    {
        m_point.UnadviseAll();
        for (auto& s : m_sinks)
            EXPECT_EQ(s->refs, 1u) << "sink references left";
        EXPECT_EQ(LiveAutomationAllocations().strings, m_start.strings);
        EXPECT_EQ(LiveAutomationAllocations().arrays, m_start.arrays);
    }
    CSink& AddSink(const std::string& name, DWORD* cookie = nullptr)
    {
        m_sinks.push_back(std::make_unique<CSink>(name, &m_log));
        DWORD c = 0;
        EXPECT_EQ(m_point.Advise(m_sinks.back().get(), &c), S_OK);
        if (cookie != nullptr)
            *cookie = c;
        return *m_sinks.back();
    }
    // Fires (u"a", 3, ["x", "y"]) as DISPID 7, arguments last first.
    HRESULT FireSample()
    {
        VARIANT args[3];
        for (auto& a : args)
            VariantInit(&a);
        args[2].vt = VT_BSTR;
        args[2].bstrVal = SysAllocString(u"a");
        args[1].vt = VT_I4;
        args[1].lVal = 3;
        args[0].vt = VT_ARRAY | VT_BSTR;
        args[0].parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
        const LONG i0 = 0, i1 = 1;
        PutText(args[0].parray, &i0, u"x");
        PutText(args[0].parray, &i1, u"y");
        const HRESULT hr = m_point.FireDispatch(7, args, 3);
        for (auto& a : args)
            VariantClear(&a);
        return hr;
    }
    std::vector<std::string> Order() const
    {
        std::vector<std::string> out;
        for (const auto& r : m_log)
            out.push_back(r.sink);
        return out;
    }

    CContainer m_container;
    CComConnectionPoint m_point{&m_container, IID_ITestEvents};
    std::vector<Received> m_log;
    std::vector<std::unique_ptr<CSink>> m_sinks;
    AutomationAllocations m_start{};
};

TEST_F(ConnectionPointTest, NoSinkInvokesNothing)
{
    EXPECT_EQ(FireSample(), S_OK);
    EXPECT_TRUE(m_log.empty());
}

TEST_F(ConnectionPointTest, OneAndTwoSinksGetTheSameValues)
{
    AddSink("s1");
    EXPECT_EQ(FireSample(), S_OK);
    ASSERT_EQ(m_log.size(), 1u);
    EXPECT_EQ(m_log[0].id, 7);
    const std::vector<std::u16string> expected{u"a", u"#3", u"[x;y;]"};
    EXPECT_EQ(m_log[0].strings, expected);
    AddSink("s2");
    EXPECT_EQ(FireSample(), S_OK);
    ASSERT_EQ(m_log.size(), 3u);
    EXPECT_EQ(m_log[1].strings, expected);
    EXPECT_EQ(m_log[2].strings, expected);
    EXPECT_EQ(Order(), (std::vector<std::string>{"s1", "s1", "s2"}));
}

TEST_F(ConnectionPointTest, FailingSinkDoesNotStopTheOthers)
{
    AddSink("bad").fail = true;
    AddSink("good");
    EXPECT_EQ(FireSample(), S_OK);               // the last Invoke's result
    EXPECT_EQ(Order(), (std::vector<std::string>{"bad", "good"}));
    m_log.clear();
    m_sinks[1]->fail = true;
    m_sinks[0]->fail = false;
    EXPECT_EQ(FireSample(), E_FAIL);
    EXPECT_EQ(Order(), (std::vector<std::string>{"bad", "good"}));
}

TEST_F(ConnectionPointTest, SinkUnadvisingMidFire)
{
    DWORD c1 = 0, c2 = 0, c3 = 0;
    CSink& first = AddSink("s1", &c1);
    AddSink("s2", &c2);
    AddSink("s3", &c3);
    // s1 drops itself and s3 from its handler: s2 still hears the event,
    // s3 does not, and the array is re-read at every step.
    first.onInvoke = [&] {
        EXPECT_EQ(m_point.Unadvise(c1), S_OK);
        EXPECT_EQ(m_point.Unadvise(c3), S_OK);
    };
    EXPECT_EQ(FireSample(), S_OK);
    EXPECT_EQ(Order(), (std::vector<std::string>{"s1", "s2"}));
    EXPECT_EQ(m_point.ConnectionCount(), 1u);
    EXPECT_EQ(m_point.Unadvise(c1), CONNECT_E_NOCONNECTION);
    // A sink added during a firing takes a freed slot already passed.
    m_log.clear();
    m_sinks[1]->onInvoke = [&] { AddSink("late"); };
    EXPECT_EQ(FireSample(), S_OK);
    EXPECT_EQ(Order(), (std::vector<std::string>{"s2"}));
    m_sinks[1]->onInvoke = nullptr;
    // Freed slots are reused before the array grows.
    EXPECT_EQ(m_point.SlotCount(), 3u);
}

TEST_F(ConnectionPointTest, AdviseAndUnadviseRules)
{
    DWORD cookie = 99;
    EXPECT_EQ(m_point.Advise(nullptr, &cookie), E_POINTER);
    EXPECT_EQ(cookie, 0u);
    CContainer notASink;
    EXPECT_EQ(m_point.Advise(&notASink, &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(m_point.Unadvise(0), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(m_point.Unadvise(5), CONNECT_E_NOCONNECTION);
    CSink& s = AddSink("s", &cookie);
    EXPECT_EQ(cookie, 1u);
    EXPECT_EQ(s.refs, 2u);                       // the point holds its own reference
    IID iid{};
    EXPECT_EQ(m_point.GetConnectionInterface(&iid), S_OK);
    EXPECT_TRUE(iid == IID_ITestEvents);
    IConnectionPointContainer* c = nullptr;
    EXPECT_EQ(m_point.GetConnectionPointContainer(&c), S_OK);
    EXPECT_EQ(c, &m_container);
    c->Release();
    EXPECT_EQ(m_point.Unadvise(cookie), S_OK);
    EXPECT_EQ(s.refs, 1u);
}

}  // namespace
