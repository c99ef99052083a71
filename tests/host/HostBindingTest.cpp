// The binding itself: every event by its DISPID to the handler of its name,
// the arguments in the host's types, the wrappers' conversions, and creation
// through the registration store.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/TQuorServerCOM.h"
#include "platform/com/ComActivation.h"
#include "platform/com/ComRegistry.h"
#include "tests/host/HostTestSupport.h"
#include "tests/host/RecordingComponent.h"
#include "tests/support/PeerTools.h"

using namespace quortest;
using quor::host::TQuorServerCOM;
using Lines = std::vector<std::string>;

namespace {

// These overloads write one argument the way the expected lines spell it: texts in quotes, numbers
// in decimal, lists in brackets. The quotes also make an empty text visible.
std::string Show(const std::string& s) { return "\"" + s + "\""; }
std::string Show(std::int32_t n) { return std::to_string(n); }
std::string Show(std::uint64_t n) { return std::to_string(n); }
std::string Show(const std::vector<std::string>& v)
{
    std::string out = "[";
    // The size is 1 while only the bracket is there, so the first element gets no comma. {"1", "",
    // "3"} becomes [1,,3], which keeps the empty element visible.
    for (const std::string& s : v)
        out += (out.size() > 1 ? "," : "") + s;
    return out + "]";
}

// Records every handler that runs, with its arguments.
class CRecordingHost final : public TQuorServerCOM {
public:
    using TQuorServerCOM::TQuorServerCOM;
    // One line per handler run, in the form: DISPID, space, name, arguments in parentheses.
    Lines handled;

// Appends one argument to a local named args, which the surrounding macro must declare. No Show
// overload returns an empty text, so an empty args means that this is the first argument.
#define QUOR_TEST_SHOW(type, name, form) args += (args.empty() ? "" : ",") + Show(name);
// Written once for each entry of the event list. The override keyword makes the compiler reject an
// entry whose name or parameters differ from the base class, so list and handlers cannot drift
// apart.
#define QUOR_TEST_HANDLER(dispid, name, ...)                                               \
    void name(QUOR_PP_MAP(QUOR_HOST_PARAM_DECL, QUOR_PP_COMMA, __VA_ARGS__)) override       \
    {                                                                                      \
        std::string args;                                                                  \
        QUOR_PP_MAP(QUOR_TEST_SHOW, QUOR_PP_NOTHING, __VA_ARGS__)                          \
        handled.push_back(std::to_string(dispid) + " " #name "(" + args + ")");            \
    }
    QUOR_LUMO_EVENTS(QUOR_TEST_HANDLER)
#undef QUOR_TEST_HANDLER
};

// Argument values for firing: a text naming the parameter, fixed numbers.
struct CFireArgs {
    // The wrappers own the strings and arrays handed out below. They are held by pointer so that a
    // growing vector moves only the pointers, and everything stays valid until the CFireArgs
    // object goes.
    std::vector<std::unique_ptr<CBstr>> strings;
    std::vector<std::unique_ptr<CBstrArray>> arrays;
    // The text contains the parameter's name, so two swapped strings show up in the comparison.
    // The ä at the end checks the conversion between UTF-8 and the BSTR's UTF-16.
    BSTR Text(const char* name)
    {
        strings.push_back(std::make_unique<CBstr>(std::string(name) + "-\xC3\xA4"));
        return *strings.back();
    }
    SAFEARRAY* List(const char* name)
    {
        arrays.push_back(std::make_unique<CBstrArray>(std::vector<std::string>{std::string(name) + "0", "\xE2\x82\xAC"}));
        return *arrays.back();
    }
};
// The value macros expect a local CFireArgs named a. QUOR_TEST_VALUE picks one of them by joining
// the parameter's type word to the macro name, so a new type word in the event list needs a value
// macro and an expect macro here.
#define QUOR_TEST_VALUE_Bstr(name) a.Text(#name)
#define QUOR_TEST_VALUE_Long(name) LONG{-7}
// This value is above the signed 64-bit range. It must arrive as 18446744073709551600, while a
// signed step on the way would show -16.
#define QUOR_TEST_VALUE_UI8(name) ULONGLONG{0xFFFFFFFFFFFFFFF0ull}
#define QUOR_TEST_VALUE_StrArray(name) a.List(#name)
#define QUOR_TEST_VALUE(type, name, form) QUOR_TEST_VALUE_##type(name)
// The expect macros repeat the values above in the host's types. Change both sides together.
#define QUOR_TEST_EXPECT_Bstr(name) Show(std::string(#name) + "-\xC3\xA4")
#define QUOR_TEST_EXPECT_Long(name) Show(std::int32_t{-7})
#define QUOR_TEST_EXPECT_UI8(name) Show(std::uint64_t{0xFFFFFFFFFFFFFFF0ull})
#define QUOR_TEST_EXPECT_StrArray(name) Show(std::vector<std::string>{std::string(#name) + "0", "\xE2\x82\xAC"})
#define QUOR_TEST_EXPECT(type, name, form) args += (args.empty() ? "" : ",") + QUOR_TEST_EXPECT_##type(name);

TEST(HostBinding, EveryEventReachesTheHandlerOfItsDispid)
{
    // Declared before the host, so the host is destroyed first and lets go of the component while
    // it still exists.
    CRecordingComponent component;
    CRecordingHost host(&component);
    ASSERT_TRUE(host.IsLoadedCOM());
    Lines expected;
    CFireArgs a;
// Fires one event and builds the line it should cause. Both come from the same list entry, so the
// expected lines follow the firing order.
#define QUOR_TEST_FIRE(dispid, name, ...)                                                          \
    {                                                                                              \
        EXPECT_EQ(component.Events().Fire_##name(QUOR_PP_MAP(QUOR_TEST_VALUE, QUOR_PP_COMMA, __VA_ARGS__)), S_OK); \
        std::string args;                                                                          \
        QUOR_PP_MAP(QUOR_TEST_EXPECT, QUOR_PP_NOTHING, __VA_ARGS__)                                \
        expected.push_back(std::to_string(dispid) + " " #name "(" + args + ")");                   \
    }
    QUOR_LUMO_EVENTS(QUOR_TEST_FIRE)
#undef QUOR_TEST_FIRE
    EXPECT_EQ(host.handled.size(), 48u);
    // Compares content and order at once: an event that reaches a wrong handler, or the right one
    // under a wrong number, makes its line differ.
    EXPECT_EQ(host.handled, expected);
}

TEST(HostBinding, FunctionCallArraysBecomeStringLists)
{
    CRecordingComponent component;
    CRecordingHost host(&component);
    CBstr func("f"), id("c");
    {
        // The array lives only in this block and is freed straight after the event. The recorded
        // line keeps its own text.
        CBstrArray none({});
        component.Events().Fire_OnQuorFunctionCallOpenAI(1, func, id, none, none);
    }
    // A list that could not be made travels as a null array.
    component.Events().Fire_OnQuorFunctionCallOpenAI(2, func, id, nullptr, nullptr);
    {
        CBstrArray names({"a", "b", "c"}), values({"1", "", "3"});
        component.Events().Fire_OnQuorFunctionCallOpenAI(3, func, id, names, values);
    }
    // An empty array and a null array both arrive as an empty list, so a handler need not tell
    // them apart. The first argument shows which firing a line belongs to.
    EXPECT_EQ(host.handled, (Lines{"19 OnQuorFunctionCallOpenAI(1,\"f\",\"c\",[],[])",
                                   "19 OnQuorFunctionCallOpenAI(2,\"f\",\"c\",[],[])",
                                   "19 OnQuorFunctionCallOpenAI(3,\"f\",\"c\",[a,b,c],[1,,3])"}));
}

TEST(HostBinding, UnknownDispidDoesNothing)
{
    CRecordingComponent component;
    CRecordingHost host(&component);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // 0 and 49 have no handler. The sink answers S_OK, not DISP_E_MEMBERNOTFOUND, and so ignores
    // an event it does not know. The parameter block is empty, so nothing may be read from it.
    EXPECT_EQ(host.EventSink()->Invoke(0, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(host.EventSink()->Invoke(49, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), S_OK);
    EXPECT_TRUE(host.handled.empty());
}

TEST(HostBinding, WrappersConvertArgumentsAndResults)
{
    CRecordingComponent component;
    CRecordingHost host(&component);
    // Results are set per method name. A method without an entry gives the recorder's default: an
    // empty text, TRUE, or a fixed number such as the 5 and 77 below.
    component.textResult["GetVersionFile"] = "2.0.2.3 \xC3\xA9";
    component.boolResult["CryptoMediaSDP"] = false;
    EXPECT_EQ(host.GetVersionFile(), "2.0.2.3 \xC3\xA9");
    EXPECT_EQ(host.GetUserAgentName(), "");
    EXPECT_EQ(host.GetQuorErrorCode(), 5);
    EXPECT_EQ(host.DialCallSession("n", "1", "2", "p", 30), 77u);
    EXPECT_TRUE(host.CryptoMediaNONE(true));
    // The FALSE in the recorded call is the argument, while the returned false comes from
    // boolResult. CryptoMediaNONE above shows the same path with true.
    EXPECT_FALSE(host.CryptoMediaSDP(false));
    EXPECT_TRUE(host.ActivateAcousticVAD(1, 0.25, 300, 500));
    // The literal is split before the e because a hex escape would otherwise take it in as another
    // digit. The last character needs four bytes in UTF-8 and a surrogate pair in UTF-16, and the
    // id is the largest 64-bit value.
    EXPECT_TRUE(host.SendInputOpenAI(0xFFFFFFFFFFFFFFFFull, "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80"));
    host.CloseNetworkTLS();
    EXPECT_EQ(component.calls, (Lines{"GetVersionFile()", "GetUserAgentName()", "GetQuorErrorCode()",
                                      "DialCallSession(\"n\", \"1\", \"2\", \"p\", 30)", "CryptoMediaNONE(TRUE)",
                                      "CryptoMediaSDP(FALSE)", "ActivateAcousticVAD(1, 0.25, 300, 500)",
                                      "SendInputOpenAI(18446744073709551615, \"Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80\")",
                                      "CloseNetworkTLS()"}));
    EXPECT_TRUE(host.handled.empty());
}

TEST(HostBinding, AFailingCallReturnsTheFailureValueAndIsLogged)
{
    CRecordingComponent component;
    CRecordingHost host(&component);
    // The call itself fails with this HRESULT, which is different from a call that succeeds and
    // returns FALSE.
    component.failWith["AddUser"] = E_UNEXPECTED;
    component.failWith["GetVersionSDK"] = E_FAIL;
    component.failWith["DialCallSession"] = E_FAIL;
    EXPECT_FALSE(host.AddUser("u", "p", "32"));
    EXPECT_EQ(host.GetVersionSDK(), "");
    // For a 64-bit id the failure value has all bits set, 18446744073709551615, so a caller must
    // not test for 0.
    EXPECT_EQ(host.DialCallSession("a", "b", "c", "d", 1), ~std::uint64_t{0});
    // The code is the HRESULT read as a signed 32-bit number: 0x8000FFFF is 2147549183, and minus
    // 4294967296 that gives -2147418113. The host reports it through the same handler that the
    // component's own event 47 uses.
    EXPECT_EQ(host.handled,
              (Lines{"47 OnQuorErrorLog(\"AddUser\",-2147418113,\"The COM call failed (0x8000FFFF).\")",
                     "47 OnQuorErrorLog(\"GetVersionSDK\",-2147467259,\"The COM call failed (0x80004005).\")",
                     "47 OnQuorErrorLog(\"DialCallSession\",-2147467259,\"The COM call failed (0x80004005).\")"}));
}

TEST(HostBinding, WithoutAComponentInitializeRaisesTheFourLines)
{
    CRecordingHost host(nullptr);
    EXPECT_FALSE(host.Initialize("realm"));
    host.UnInitialize();
    // Initialize and UnInitialize together leave just four lines. The assertion also protects the
    // indexing below.
    ASSERT_EQ(host.handled.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(host.handled[static_cast<std::size_t>(i)],
                  std::string("47 OnQuorErrorLog(\"\",-1,\"") + quor::host::kComponentMissingLines[i] + "\")");
}

// Creation through the registration store, with roots that hold nothing.
TEST(HostBinding, CreationThroughAnEmptyStoreLeavesItUnloaded)
{
    quortest::TempDir temp;
    ASSERT_TRUE(temp.Create("quor-host-store"));
    const std::filesystem::path dir = temp.Path();
    std::filesystem::create_directories(dir / "m");
    std::filesystem::create_directories(dir / "u");
    // The roots are set before the host is made, since its constructor already looks for the
    // component.
    quor::com::SetStoreRoots((dir / "m").string(), (dir / "u").string());
    ASSERT_TRUE(quor::com::Succeeded(quor::com::EnterApartment()));
    {
        // The block ends the host's life before LeaveApartment, as COM objects have to be released
        // while the apartment is still there.
        CRecordingHost host;
        EXPECT_FALSE(host.IsLoadedCOM());
        // LoadResult keeps the reason for the failed creation. Here it is the missing class, in
        // the second block the missing apartment.
        EXPECT_EQ(host.LoadResult(), REGDB_E_CLASSNOTREG);
        EXPECT_FALSE(host.Initialize(""));
        EXPECT_EQ(host.handled.size(), 4u);
    }
    quor::com::LeaveApartment();
    {
        // Outside an apartment the object cannot be made either.
        CRecordingHost host;
        EXPECT_FALSE(host.IsLoadedCOM());
        EXPECT_EQ(host.LoadResult(), CO_E_NOTINITIALIZED);
    }
    // The store roots outlast this test, so the temporary directories must not stay set for the
    // tests that follow.
    quor::com::SetStoreRoots("", "");
}

TEST(HostBinding, NoStringOrArrayIsLeft)
{
    // Only the difference counts, so strings or arrays that are alive before this test do not
    // disturb it.
    const AutomationAllocations before = LiveAutomationAllocations();
    {
        CRecordingComponent component;
        CRecordingHost host(&component);
        component.textResult["GetUserAgentName"] = "ua";
        // Covers a string that the component returns. The next call covers strings passed in, and
        // the event below covers arrays.
        host.GetUserAgentName();
        host.AddLine("l", 0, "d", "u", "a", "p", "r", "s", 5060, "32");
        CBstr f("f"), c("c");
        CBstrArray n({"a"}), v({"1"});
        component.Events().Fire_OnQuorFunctionCallOpenAI(1, f, c, n, v);
    }
    // Counted after the block, when host, component and the local wrappers have all been
    // destroyed.
    const AutomationAllocations after = LiveAutomationAllocations();
    EXPECT_EQ(after.strings, before.strings);
    EXPECT_EQ(after.arrays, before.arrays);
}

}  // namespace
