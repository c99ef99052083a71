/*
 * Drives a CServerLibLumo object through its IServerLibLumo interface, by direct calls and by
 * IDispatch::Invoke, with a recording facade in place of the engine. The fixture hands the facade
 * to the object and keeps a raw pointer to it, through which the tests preset answers and read the
 * calls that arrived as text. The tests follow strings, booleans, ids and numbers in both
 * directions, then the refusals, the thread rule and interface identity. After each test the last
 * Release must destroy the facade and bring the module lock count and the live Automation
 * allocations back to their starting values.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "com/CQuorServerLumoModule.h"
#include "com/CServerLibLumo.h"
#include "tests/com/ComClassSupport.h"

using namespace quor::com;
using namespace lumotest;

namespace {

// Owns one BSTR per argument and lays them out for Invoke (last first).
class CArgs {
public:
    // Only m_args is cleared. m_rg holds bitwise copies of the same VARIANTs, so clearing it too
    // would free each BSTR twice.
    ~CArgs()
    {
        for (VARIANT& v : m_args)
            VariantClear(&v);
    }
    // SysAllocString copies up to the first NUL, so the source may be a temporary, but text with
    // embedded NULs cannot be passed this way.
    CArgs& Str(const char16_t* s)
    {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(s);
        m_args.push_back(v);
        return *this;
    }
    // Stores bits through the widest integer member of the union; a narrower member then reads the
    // low bytes, so VT_I4 with bits 3 gives lVal 3. VT_R8 takes d and ignores bits. Pass only
    // types that own no memory, because the destructor runs VariantClear on these values too.
    CArgs& Raw(VARTYPE vt, std::uint64_t bits, double d = 0)
    {
        VARIANT v;
        VariantInit(&v);
        v.vt = vt;
        if (vt == VT_R8)
            v.dblVal = d;
        else
            v.ullVal = bits;
        m_args.push_back(v);
        return *this;
    }
    // Automation expects the arguments in reverse, so Str(a).Str(b) yields rgvarg[0] = b and
    // rgvarg[1] = a. The returned struct points into m_rg: it is valid only while this object
    // lives and until the next Params call. Without arguments the pointer is null and the count 0.
    DISPPARAMS Params()
    {
        m_rg.assign(m_args.rbegin(), m_args.rend());
        return DISPPARAMS{m_rg.empty() ? nullptr : m_rg.data(), nullptr, static_cast<UINT>(m_rg.size()), 0};
    }

private:
    // In call order; these entries own the strings.
    std::vector<VARIANT> m_args;
    std::vector<VARIANT> m_rg;
};

// Each test gets a fresh object whose only counted reference is m_lumo.
class ComClassTest : public ::testing::Test {
protected:
    // The baselines are read before the object exists, since creating it takes a module lock. The
    // facade pointer must be fetched before the move empties the unique_ptr. The reference
    // QueryInterface returns is the only one held, which is why a single Release in TearDown has
    // to return 0.
    void SetUp() override
    {
        m_start = LiveAutomationAllocations();
        m_locks = CQuorServerLumoModule::Instance().LockCount();
        auto facade = std::make_unique<CRecordingFacade>(&m_destroyed);
        m_facade = facade.get();
        m_object = new CServerLibLumo(nullptr, std::move(facade));
        void* p = nullptr;
        ASSERT_EQ(m_object->InnerUnknown()->QueryInterface(IID_IServerLibLumo, &p), S_OK);
        m_lumo = static_cast<IServerLibLumo*>(p);
    }
    // The Release has to come before the checks, because it is what destroys the object and its
    // facade and returns the lock. A test that leaves an interface reference or a BSTR behind
    // fails here, not where it forgot it.
    void TearDown() override
    {
        if (m_lumo != nullptr) {
            EXPECT_EQ(m_lumo->Release(), 0u);
        }
        EXPECT_TRUE(m_destroyed);
        EXPECT_EQ(CQuorServerLumoModule::Instance().LockCount(), m_locks);
        EXPECT_EQ(LiveAutomationAllocations().strings, m_start.strings);
        EXPECT_EQ(LiveAutomationAllocations().arrays, m_start.arrays);
    }
    // Takes over the BSTR: it is converted by its stored length and then freed, so pass each
    // result here once and do not touch it afterwards.
    std::string Text(BSTR b)
    {
        std::string s = Utf16ToUtf8(b, SysStringLen(b));
        SysFreeString(b);
        return s;
    }

    AutomationAllocations m_start{};
    std::int32_t m_locks = 0;
    bool m_destroyed = false;
    // Owned by m_object; it dangles once the last reference is released.
    CRecordingFacade* m_facade = nullptr;
    CServerLibLumo* m_object = nullptr;
    IServerLibLumo* m_lumo = nullptr;
};

// Builds the arguments and the expected call text from the method table, so a new table entry is
// covered without a new test. Numbers come from the parameter's position, counted from 1: a Long
// in second place is 2, a UI8 in third place 1003 (written u1003), a Double in fourth place 4.5.
// Two arguments that changed places would therefore show in the comparison.
TEST_F(ComClassTest, EveryDispidReachesItsFacadeOperation)
{
    for (const LumoMethod& m : LumoMethods()) {
        SCOPED_TRACE(m.name);
        CArgs args;
        std::string expected = m.name;
        int i = 0;
        for (const LumoParam& p : m.params) {
            ++i;
            switch (p.type) {
            case LumoType::Bstr:
                // The parameter's name serves as its value. The w before the quote is expected
                // where the facade takes wide text.
                args.Str(U16(p.name).c_str());
                expected += std::string(p.text == LumoText::Wide ? " w'" : " '") + p.name + "'";
                break;
            case LumoType::Long: args.Raw(VT_I4, static_cast<std::uint64_t>(i)); expected += " " + std::to_string(i); break;
            case LumoType::UI8: args.Raw(VT_UI8, 1000 + i); expected += " u" + std::to_string(1000 + i); break;
            case LumoType::Double: args.Raw(VT_R8, 0, i + 0.5); expected += " d" + std::to_string(i) + ".5"; break;
            // The cast leaves 0xFFFF in the two bytes that boolVal reads, which is VARIANT_TRUE
            // (-1).
            case LumoType::Bool: args.Raw(VT_BOOL, static_cast<std::uint16_t>(VARIANT_TRUE)); expected += " true"; break;
            default: FAIL();
            }
        }
        m_facade->calls.clear();
        DISPPARAMS params = args.Params();
        VARIANT result;
        VariantInit(&result);
        ASSERT_EQ(m_lumo->Invoke(m.dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr,
                                 nullptr),
                  S_OK);
        // Dispids 3 and 4 return the version texts without calling the facade, so the expected
        // call text built above goes unused for them.
        if (m.dispid == 3 || m.dispid == 4) {
            EXPECT_TRUE(m_facade->calls.empty());
            EXPECT_EQ(Text(result.bstrVal), m.dispid == 3 ? "2.0.2.3" : "2.0");
            continue;
        }
        ASSERT_EQ(m_facade->calls.size(), 1u);
        EXPECT_EQ(m_facade->calls[0], expected);
        // The test presets no answers, so 42, 77, txt and true are what the facade returns on its
        // own. Text frees the BSTR result, hence no VariantClear afterwards. A method without a
        // result must leave the VARIANT empty.
        switch (m.result) {
        case LumoType::None: EXPECT_EQ(result.vt, VT_EMPTY); break;
        case LumoType::Bool: EXPECT_EQ(result.vt, VT_BOOL); EXPECT_EQ(result.boolVal, VARIANT_TRUE); break;
        case LumoType::Long: EXPECT_EQ(result.vt, VT_I4); EXPECT_EQ(result.lVal, 42); break;
        case LumoType::UI8: EXPECT_EQ(result.vt, VT_UI8); EXPECT_EQ(result.ullVal, 77u); break;
        case LumoType::Bstr: ASSERT_EQ(result.vt, VT_BSTR); EXPECT_EQ(Text(result.bstrVal), "txt"); break;
        default: FAIL();
        }
    }
}

// Sends the same text through 8-bit and wide parameters. Both end at the first NUL, and a null
// BSTR arrives as empty text.
TEST_F(ComClassTest, TextArgumentsAreCutAtNulAndNullIsEmpty)
{
    struct Case {
        const char* name;
        std::u16string text;                    // with embedded NULs
        bool null;
        const char* reaches;
    };
    const Case cases[] = {
        {"null", u"", true, "''"},
        {"empty", u"", false, "''"},
        {"embedded_nul", std::u16string(u"ab\0cd", 5), false, "'ab'"},
        {"leading_nul", std::u16string(u"\0x", 2), false, "''"},
        {"non_ascii", u"Zürich €\U0001F600", false, "'Zürich €\xF0\x9F\x98\x80'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SysAllocStringLen keeps embedded NULs: the text of embedded_nul becomes a BSTR of length
        // 5, of which only ab may arrive. The null case passes a real null pointer, distinct from
        // an empty BSTR.
        BSTR arg = c.null ? nullptr : SysAllocStringLen(c.text.data(), static_cast<UINT>(c.text.size()));
        m_facade->calls.clear();
        m_facade->wide.clear();
        VARIANT_BOOL result = 7;
        // One BSTR can fill all three parameters, since [in] strings stay the caller's; it is
        // freed once, at the end of the loop.
        ASSERT_EQ(m_lumo->AddUser(arg, arg, arg, &result), S_OK);
        EXPECT_EQ(m_facade->calls.at(0), std::string("AddUser ") + c.reaches + " " + c.reaches + " " + c.reaches);
        // A wide parameter: the caller's UTF-16 as it is, up to its first NUL.
        ASSERT_EQ(m_lumo->SendInputOpenAI(5, arg, &result), S_OK);
        ASSERT_EQ(m_facade->wide.size(), 1u);
        // Building from c_str() stops at the first NUL, which gives the expected cut.
        const std::u16string expected = c.null ? u"" : std::u16string(c.text.c_str());
        EXPECT_EQ(m_facade->wide[0], expected);
        SysFreeString(arg);
    }
}

TEST_F(ComClassTest, WideTextReachesTheFacadeUnconvertedEvenALoneSurrogate)
{
    // Holds a high surrogate followed by an ordinary letter and a low surrogate at the end, so
    // neither forms a pair.
    const char16_t raw[] = {u'a', 0xD800, u'b', 0xDFFF, 0};
    BSTR prompt = SysAllocString(raw);
    BSTR key = SysAllocString(u"k");
    VARIANT_BOOL result = 0;
    ASSERT_EQ(m_lumo->AcceptCallSession(9, 30, key, prompt, key, key, 1.25, &result), S_OK);
    ASSERT_EQ(m_facade->wide.size(), 1u);
    EXPECT_EQ(m_facade->wide[0], std::u16string(raw));
    // The same text through an 8-bit parameter loses what UTF-8 cannot carry.
    ASSERT_EQ(m_lumo->SetUserAgentName(prompt, &result), S_OK);
    // Each lone surrogate becomes U+FFFD, the bytes EF BF BD. The literal is split because the b
    // after \xBD is a hex digit and would be read as part of the escape.
    EXPECT_EQ(m_facade->calls.back(), "SetUserAgentName 'a\xEF\xBF\xBD" "b\xEF\xBF\xBD'");
    SysFreeString(prompt);
    SysFreeString(key);
}

TEST_F(ComClassTest, BooleansIdsAndResults)
{
    VARIANT_BOOL result = 0;
    // Any nonzero VARIANT_BOOL is true, not only -1.
    for (VARIANT_BOOL b : {VARIANT_BOOL{2}, VARIANT_BOOL{1}, VARIANT_BOOL{-1}, VARIANT_BOOL{0x100}}) {
        ASSERT_EQ(m_lumo->CryptoMediaSDP(b, &result), S_OK);
        EXPECT_EQ(m_facade->calls.back(), "CryptoMediaSDP true");
    }
    ASSERT_EQ(m_lumo->CryptoMediaSDP(0, &result), S_OK);
    EXPECT_EQ(m_facade->calls.back(), "CryptoMediaSDP false");

    // Boolean results are exactly VARIANT_TRUE or VARIANT_FALSE.
    m_facade->answerBool = true;
    ASSERT_EQ(m_lumo->CloseCallSession(1, &result), S_OK);
    EXPECT_EQ(result, VARIANT_TRUE);
    m_facade->answerBool = false;
    // Preset to a value that is neither true nor false, so the check fails if the call leaves the
    // result alone.
    result = 5;
    ASSERT_EQ(m_lumo->CloseCallSession(1, &result), S_OK);
    EXPECT_EQ(result, VARIANT_FALSE);

    // Ids pass unchanged both ways; a failure's -1 is all 64 bits set.
    ASSERT_EQ(m_lumo->CloseCallSession(~0ull, &result), S_OK);
    EXPECT_EQ(m_facade->calls.back(), "CloseCallSession u18446744073709551615");
    m_facade->answerId = ~std::uint64_t{0};
    ULONGLONG id = 0;
    BSTR s = SysAllocString(u"x");
    ASSERT_EQ(m_lumo->DialCallSession(s, s, s, s, 30, &id), S_OK);
    EXPECT_EQ(id, 0xFFFFFFFFFFFFFFFFull);
    // Cleared so that the next check cannot pass on the id left by DialCallSession.
    id = 0;
    ASSERT_EQ(m_lumo->SendChatMessageText(s, s, s, s, &id), S_OK);
    EXPECT_EQ(id, 0xFFFFFFFFFFFFFFFFull);
    // Bit 31 alone: a detour through a signed 32-bit value would come back as 0xFFFFFFFF80000000.
    m_facade->answerId = 0x80000000ull;
    ASSERT_EQ(m_lumo->DialCallSession(s, s, s, s, 30, &id), S_OK);
    EXPECT_EQ(id, 0x80000000ull);
    SysFreeString(s);

    LONG code = 0;
    m_facade->answerInt = -5;
    ASSERT_EQ(m_lumo->GetQuorErrorCode(&code), S_OK);
    EXPECT_EQ(code, -5);
    // Negative and large 32-bit numbers reach the facade as they are.
    ASSERT_EQ(m_lumo->SetListenPortRangeRTP(-1, 0x7FFFFFFF, &result), S_OK);
    EXPECT_EQ(m_facade->calls.back(), "SetListenPortRangeRTP -1 2147483647");
}

TEST_F(ComClassTest, TextResultsAreNewStringsReadAnewEachCall)
{
    m_facade->answerText = "first failure";
    BSTR a = nullptr;
    ASSERT_EQ(m_lumo->GetQuorErrorText(&a), S_OK);
    m_facade->answerText = "latest failure ü";
    BSTR b = nullptr;
    ASSERT_EQ(m_lumo->GetQuorErrorText(&b), S_OK);
    // Compared while both strings are still allocated; after Text frees one, its address could be
    // reused.
    EXPECT_NE(a, b);
    EXPECT_EQ(Text(a), "first failure");
    EXPECT_EQ(Text(b), "latest failure ü");
    // An empty text is an empty BSTR, not a null one.
    m_facade->answerText = "";
    BSTR c = nullptr;
    ASSERT_EQ(m_lumo->GetUserAgentNameCall(3, &c), S_OK);
    // SysStringLen is 0 for a null BSTR as well, so the pointer needs its own check.
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(SysStringLen(c), 0u);
    SysFreeString(c);
    EXPECT_EQ(m_facade->calls.back(), "GetUserAgentNameCall u3");
}

TEST_F(ComClassTest, VersionsAtAnyTimeWithoutTheFacade)
{
    for (int round = 0; round < 2; ++round) {
        BSTR file = nullptr;
        BSTR sdk = nullptr;
        ASSERT_EQ(m_lumo->GetVersionFile(&file), S_OK);
        ASSERT_EQ(m_lumo->GetVersionSDK(&sdk), S_OK);
        EXPECT_EQ(Text(file), "2.0.2.3");
        EXPECT_EQ(Text(sdk), "2.0");
    }
    EXPECT_TRUE(m_facade->calls.empty());       // before Initialize, and never reaching the engine
}

// The pointer is checked before the facade is called, so an operation whose result could not be
// returned has no effect.
TEST_F(ComClassTest, NullResultPointerIsRefused)
{
    BSTR s = SysAllocString(u"x");
    EXPECT_EQ(m_lumo->AddUser(s, s, s, nullptr), E_POINTER);
    EXPECT_EQ(m_lumo->GetQuorErrorText(nullptr), E_POINTER);
    EXPECT_EQ(m_lumo->GetVersionFile(nullptr), E_POINTER);
    EXPECT_TRUE(m_facade->calls.empty());
    SysFreeString(s);
}

// The object belongs to the thread that created it. Direct calls and Invoke are both refused
// elsewhere, even the version query that needs no facade.
TEST_F(ComClassTest, CallsFromAnotherThreadAreRefused)
{
    HRESULT direct = S_OK;
    HRESULT late = S_OK;
    HRESULT version = S_OK;
    std::thread other([&] {
        VARIANT_BOOL result = 0;
        direct = m_lumo->CloseCallSession(1, &result);
        BSTR v = nullptr;
        version = m_lumo->GetVersionFile(&v);
        CArgs args;
        args.Raw(VT_UI8, 1);
        DISPPARAMS params = args.Params();
        // Dispid 33 is CloseCallSession, the method also called directly above.
        late = m_lumo->Invoke(33, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    });
    // The results are written by the other thread and may be read only after the join.
    other.join();
    EXPECT_EQ(direct, RPC_E_WRONG_THREAD);
    EXPECT_EQ(late, RPC_E_WRONG_THREAD);
    EXPECT_EQ(version, RPC_E_WRONG_THREAD);
    EXPECT_TRUE(m_facade->calls.empty());
}

TEST_F(ComClassTest, InterfacesIdentityAndTheModuleLock)
{
    // A living object holds exactly one module lock.
    EXPECT_EQ(CQuorServerLumoModule::Instance().LockCount(), m_locks + 1);
    void* unknown1 = nullptr;
    void* unknown2 = nullptr;
    void* dispatch = nullptr;
    void* container = nullptr;
    // Starts non-null to show that a failed QueryInterface resets the out pointer.
    void* other = reinterpret_cast<void*>(1);
    ASSERT_EQ(m_lumo->QueryInterface(IID_IUnknown, &unknown1), S_OK);
    ASSERT_EQ(m_lumo->QueryInterface(IID_IDispatch, &dispatch), S_OK);
    ASSERT_EQ(m_lumo->QueryInterface(IID_IConnectionPointContainer, &container), S_OK);
    ASSERT_EQ(static_cast<IConnectionPointContainer*>(container)->QueryInterface(IID_IUnknown, &unknown2), S_OK);
    // COM identity: asking any interface of one object for IUnknown must give the same pointer.
    EXPECT_EQ(unknown1, unknown2);
    EXPECT_EQ(dispatch, static_cast<void*>(static_cast<IDispatch*>(m_lumo)));
    EXPECT_EQ(m_lumo->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);

    auto* cpc = static_cast<IConnectionPointContainer*>(container);
    IConnectionPoint* point = nullptr;
    ASSERT_EQ(cpc->FindConnectionPoint(DIID__IServerLibLumoEvents, &point), S_OK);
    IID iid{};
    EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_TRUE(iid == DIID__IServerLibLumoEvents);
    point->Release();
    IConnectionPoint* none = reinterpret_cast<IConnectionPoint*>(1);
    EXPECT_EQ(cpc->FindConnectionPoint(IID_IDispatch, &none), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(none, nullptr);

    // Each successful QueryInterface added a reference; one left over would make the Release in
    // TearDown return more than 0.
    static_cast<IUnknown*>(unknown1)->Release();
    static_cast<IUnknown*>(unknown2)->Release();
    static_cast<IDispatch*>(dispatch)->Release();
    cpc->Release();

    // Names resolve through the object's own IDispatch.
    OLECHAR name[] = u"closecallsession";
    OLECHAR* names[] = {name};
    DISPID id = 0;
    EXPECT_EQ(m_lumo->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    EXPECT_EQ(id, 33);
}

}  // namespace
