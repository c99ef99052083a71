/*
 * Pins down the library's Automation interface and its events from two sides. The method and event
 * tables are first printed as text and compared with handwritten listings, and their vtable slots
 * and name lookups are checked. A fake object expanded from the method macro then receives Invoke
 * calls and writes each one down as a string, so argument order, conversion and error codes show
 * up as text. Events go the other way, from the proxy through a connection point to sinks that log
 * what arrives. Both fixtures count live strings and arrays before and after a test, so a leak
 * fails it too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "com/CProxy_IServerLibLumoEvents.h"
#include "com/CServerLibLumoEventsSink.h"
#include "com/IServerLibLumo.h"

using namespace quor::com;

namespace {

// The interface as its type library lists it, written out by hand: DISPID,
// name, parameters with their types and text forms, result.
const char kMethodListing[] =
    "1 GetQuorErrorCode() long Result\n"
    "2 GetQuorErrorText() BSTR Result\n"
    "3 GetVersionFile() BSTR Result\n"
    "4 GetVersionSDK() BSTR Result\n"
    "6 Initialize(BSTR DomainRealm) bool Result\n"
    "7 UnInitialize() none\n"
    "8 SetListenPortRangeRTP(long ListenStartPort, long ListenEndPort) bool Result\n"
    "9 SetNetworkMediaRTP(BSTR ListenIP, long ListenStartPort) bool Result\n"
    "10 CryptoMediaNONE(bool Forced) bool Result\n"
    "11 CryptoMediaSDP(bool Forced) bool Result\n"
    "12 AddNetworkRouteSIP(BSTR AssignedIP, BSTR RouterIP) bool Result\n"
    "13 AddNetworkRouteRTP(BSTR AssignedIP, BSTR RouterIP) bool Result\n"
    "14 OpenNetworkUDP(BSTR ListenIP, long ListenPort) bool Result\n"
    "15 OpenNetworkTCP(BSTR ListenIP, long ListenPort) bool Result\n"
    "16 OpenNetworkTLS(BSTR ListenIP, long ListenPort, BSTR CertPEM) bool Result\n"
    "17 CloseNetworkUDP() none\n"
    "18 CloseNetworkTCP() none\n"
    "19 CloseNetworkTLS() none\n"
    "20 AddUser(BSTR UserName, BSTR Password, BSTR AudioCodecList) bool Result\n"
    "21 RemoveUser(BSTR UserName) none\n"
    "22 RegisterUserExpiry(long Expiry) bool Result\n"
    "23 AttachRegister(UI8 RegId, BSTR UserName) bool Result\n"
    "24 AcceptRegister(UI8 RegId) bool Result\n"
    "25 RejectRegister(UI8 RegId, long StatusCode, BSTR ReasonPhrase) bool Result\n"
    "26 AuthRegister(UI8 RegId) bool Result\n"
    "27 AddLine(BSTR LineName, long LineType, BSTR DisplayName, BSTR UserName, BSTR AuthLogin, BSTR AuthPwd, BSTR DomainRealm, BSTR ServerAddr, long ServerPort, BSTR AudioCodecList) bool Result\n"
    "28 RemoveLine(BSTR LineName) none\n"
    "29 RegisterLine(BSTR LineName, long Expire) bool Result\n"
    "30 UnRegisterLine(BSTR LineName) bool Result\n"
    "31 AcceptCallSession(UI8 SessionId, long Timeout, BSTR KeyOpenAI, BSTR Prompt wide, BSTR Model, BSTR Voice, double OutputAudioSpeed) bool Result\n"
    "32 RejectCallSession(UI8 SessionId, long StatusCode, BSTR ReasonPhrase) bool Result\n"
    "33 CloseCallSession(UI8 SessionId) bool Result\n"
    "34 DialCallSession(BSTR CallerName, BSTR CallerId, BSTR DialNo, BSTR ToPeerName, long Timeout) UI8 Result\n"
    "35 CallSessionSendStatusResponse(UI8 SessionId, long StatusCode, BSTR ReasonPhrase, BSTR ContactURI) bool Result\n"
    "36 SendReqTransferCallBlind(UI8 SessionId, BSTR ToUserName) bool Result\n"
    "37 SendReqTransferCallConsult(UI8 SessionId, UI8 ToSessionId) bool Result\n"
    "38 AcceptChatMessage(UI8 ChatMsgId, BSTR ToPeerName) bool Result\n"
    "39 RejectChatMessage(UI8 ChatMsgId, long StatusCode, BSTR ReasonPhrase) none\n"
    "40 SendChatMessageText(BSTR MsgFrom, BSTR MsgTo, BSTR MsgText, BSTR ToPeerName) UI8 ChatMsgId\n"
    "41 AudioSessionLost(bool Enable, long Timeout) bool Result\n"
    "42 SetUserAgentName(BSTR Name) bool Result\n"
    "43 GetUserAgentName() BSTR Result\n"
    "44 SetSessionNameSDP(BSTR Name) bool Result\n"
    "45 GetSessionNameSDP() BSTR Result\n"
    "46 SendDigitDTMF(UI8 SessionId, BSTR DigitDTMF, long TypeDTMF) bool Result\n"
    "47 DetectDigitDTMF(UI8 SessionId, long TypeDTMF, bool Enable, long MilliSecTimeout) bool Result\n"
    "48 ActivateSemanticVAD(UI8 SessionId, BSTR Eagerness) bool Result\n"
    "49 ActivateAcousticVAD(UI8 SessionId, double Threshold, long PrefixPadding, long SilenceDuration) bool Result\n"
    "50 UpdateSessionOpenAI(UI8 SessionId, BSTR Prompt wide, double OutputAudioSpeed) bool Result\n"
    "51 SendInputOpenAI(UI8 SessionId, BSTR Input wide) bool Result\n"
    "52 AddFunctionOpenAI(UI8 SessionId, BSTR FuncName, BSTR FuncDesc wide) bool Result\n"
    "53 RemoveFunctionOpenAI(UI8 SessionId, BSTR FuncName) none\n"
    "54 RemoveFunctionAllOpenAI(UI8 SessionId) none\n"
    "55 AddFunctionParamOpenAI(UI8 SessionId, BSTR FuncName, BSTR ParamName, BSTR ParamDesc wide) bool Result\n"
    "56 AddFunctionParamEnumOpenAI(UI8 SessionId, BSTR FuncName, BSTR ParamName, BSTR EnumValue wide) bool Result\n"
    "57 SendFunctionResultOpenAI(UI8 SessionId, BSTR CallId, BSTR Output wide) bool Result\n"
    "58 AttackDetectScanSIP(BSTR DomainName) bool Result\n"
    "59 AttackDetectFloodSIP(long ReqRecvLimit) bool Result\n"
    "60 AttackDetectBruteForceSIP(long FailureCount, long FailureInterval) bool Result\n"
    "61 CallSessionMuteVoice(UI8 SessionId, bool bListen, bool bSpeak) bool Result\n"
    "62 SetExtDataREC(UI8 SessionId, BSTR ExtData) bool Result\n"
    "63 ConnectToServerREC(UI8 SessionId, BSTR CallerName, BSTR CallerId, BSTR DialNo, BSTR ToPeerName, long nTimeout) bool Result\n"
    "64 MuteCallServerREC(UI8 SessionId, long nMuteType) bool Result\n"
    "65 GetUserAgentNameCall(UI8 SessionId) BSTR Result\n"
    "66 AddVectorStoreSearchOpenAI(UI8 SessionId, BSTR SearchName, BSTR SearchDesc wide, BSTR VectorStoreId, BSTR Filters wide, long nMaxNoResults) bool Result\n"
    "67 RemoveVectorStoreSearchOpenAI(UI8 SessionId, BSTR SearchName) none\n"
    "68 RemoveVectorStoreSearchAllOpenAI(UI8 SessionId) none\n"
    "69 InputTranscriptOpenAI(UI8 SessionId, bool Activate, BSTR Model, BSTR NoiseReduction) bool Result\n";

// The events in declaration order: order, DISPID, name, parameters.
const char kEventListing[] =
    "1 1 OnRegisterUser(BSTR UserName 8-bit, BSTR Domain 8-bit, BSTR UserAgent 8-bit, BSTR FromIP 8-bit, long FromPort, UI8 RegId)\n"
    "2 2 OnRegisterUserSuccess(BSTR UserName 8-bit, BSTR FromIP 8-bit, long FromPort, UI8 RegId)\n"
    "3 3 OnRegisterUserFailed(BSTR UserName 8-bit, BSTR FromIP 8-bit, long FromPort, UI8 RegId)\n"
    "4 4 OnUnRegisterUser(BSTR UserName 8-bit)\n"
    "5 5 OnCallSessionCreated(UI8 SessionId, long ReasonCode)\n"
    "6 6 OnCallSessionClosed(UI8 SessionId, long ReasonCode)\n"
    "7 7 OnCallSessionConnecting(UI8 SessionId, long StatusCode, BSTR ReasonPhrase 8-bit)\n"
    "8 8 OnCallSessionFailed(UI8 SessionId, long StatusCode, BSTR ReasonPhrase 8-bit, BSTR Contact 8-bit)\n"
    "9 9 OnCallSessionConnected(UI8 SessionId)\n"
    "10 10 OnIncomingCall(UI8 SessionId, BSTR CallerName 8-bit, BSTR CallerId 8-bit, BSTR DialNo 8-bit, long FromPeerType, BSTR FromPeerName 8-bit, BSTR UserAgent 8-bit, BSTR FromIP 8-bit, long FromPort)\n"
    "11 11 OnCallSessionLost(UI8 SessionId)\n"
    "12 12 OnCallSessionHangup(UI8 SessionId)\n"
    "13 13 OnCallSessionTimeout(UI8 SessionId)\n"
    "14 14 OnCallSessionCancelled(UI8 SessionId)\n"
    "15 25 OnLineRegisterTrying(BSTR LineName 8-bit)\n"
    "16 26 OnLineRegisterFailed(BSTR LineName 8-bit, long StatusCode, BSTR ReasonPhrase 8-bit)\n"
    "17 27 OnLineRegisterSuccess(BSTR LineName 8-bit)\n"
    "18 28 OnLineUnRegisterTrying(BSTR LineName 8-bit)\n"
    "19 29 OnLineUnRegisterFailed(BSTR LineName 8-bit, long StatusCode, BSTR ReasonPhrase 8-bit)\n"
    "20 30 OnLineUnRegisterSuccess(BSTR LineName 8-bit)\n"
    "21 15 OnChatMessageText(UI8 ChatMsgId, BSTR MsgFrom 8-bit, BSTR MsgTo 8-bit, BSTR MsgText 8-bit, long FromPeerType, BSTR FromPeerName 8-bit, BSTR FromIP 8-bit, long FromPort)\n"
    "22 16 OnChatMessageSuccess(UI8 ChatMsgId)\n"
    "23 17 OnChatMessageFailed(UI8 ChatMsgId, long StatusId, BSTR ReasonPhrase 8-bit)\n"
    "24 18 OnChatMessageTimeout(UI8 ChatMsgId)\n"
    "25 19 OnQuorFunctionCallOpenAI(UI8 SessionId, BSTR FuncName 8-bit, BSTR CallId 8-bit, SAFEARRAY(BSTR) ParamNames list, SAFEARRAY(BSTR) ParamValues list)\n"
    "26 20 OnQuorSessionUpdatedOpenAI(UI8 SessionId)\n"
    "27 21 OnQuorAudioOutputTranscriptOpenAI(UI8 SessionId, BSTR Transcript wide)\n"
    "28 48 OnQuorAudioInputTranscriptOpenAI(UI8 SessionId, BSTR Transcript wide)\n"
    "29 22 OnQuorResponseDoneUsageOpenAI(UI8 SessionId, long TotalTokens, long InputTokens, long OutputTokens)\n"
    "30 42 OnQuorVectorSearchStartedOpenAI(UI8 SessionId, BSTR earchName 8-bit, BSTR Query re-encoded)\n"
    "31 43 OnQuorVectorSearchTryingOpenAI(UI8 SessionId, BSTR earchName 8-bit)\n"
    "32 44 OnQuorVectorSearchSuccessOpenAI(UI8 SessionId, BSTR earchName 8-bit, BSTR Content re-encoded)\n"
    "33 45 OnQuorVectorSearchFailedOpenAI(UI8 SessionId, BSTR earchName 8-bit, BSTR Msg re-encoded)\n"
    "34 23 OnQuorStatusOpenAI(UI8 SessionId, long StatusId, BSTR tatus 8-bit)\n"
    "35 24 OnQuorErrorOpenAI(UI8 SessionId, BSTR Msg wide)\n"
    "36 31 OnAttackDetectedScanSIP(BSTR ReqMethod 8-bit, BSTR AddrIP 8-bit, long AddrPort, long AddrType)\n"
    "37 32 OnAttackDetectedFloodSIP(BSTR AddrIP 8-bit, long AddrPort, long AddrType)\n"
    "38 33 OnAttackDetectedBruteForceSIP(BSTR ReqMethod 8-bit, long AuthFailureCount, BSTR AddrIP 8-bit, long AddrPort, long AddrType)\n"
    "39 34 OnSendReqTransferCallTimeout(UI8 SessionId)\n"
    "40 35 OnSendReqTransferCallAccepted(UI8 SessionId)\n"
    "41 36 OnSendReqTransferCallFailed(UI8 SessionId, long StatusCode, BSTR ReasonPhrase 8-bit)\n"
    "42 37 OnServerConnectingREC(UI8 SessionId, long StatusCode, BSTR ReasonPhrase 8-bit)\n"
    "43 38 OnServerConnectedREC(UI8 SessionId)\n"
    "44 39 OnServerFailedREC(UI8 SessionId, long StatusCode, BSTR ReasonPhrase 8-bit)\n"
    "45 40 OnServerTimeoutREC(UI8 SessionId)\n"
    "46 41 OnServerHungupREC(UI8 SessionId)\n"
    "47 46 OnCallSessionErrorLog(UI8 SessionId, long ErrorCode, BSTR ErrorMsg 8-bit)\n"
    "48 47 OnQuorErrorLog(BSTR FuncName 8-bit, long ErrorCode, BSTR ErrorMsg 8-bit)\n";

// Spells a type as the listings do. There is no default label, so a value outside the enumeration
// falls through to "?", which matches nothing in the listings and makes the comparison fail
// visibly.
const char* TypeName(LumoType t)
{
    switch (t) {
    case LumoType::Bstr: return "BSTR";
    case LumoType::Long: return "long";
    case LumoType::UI8: return "UI8";
    case LumoType::Double: return "double";
    case LumoType::Bool: return "bool";
    case LumoType::StrArray: return "SAFEARRAY(BSTR)";
    case LumoType::None: return "none";
    }
    return "?";
}

// Gives the suffix for a text form with its leading space included, so Plain adds nothing at all
// and a caller can append the result directly after the parameter's name.
const char* FormName(LumoText t)
{
    switch (t) {
    case LumoText::Plain: return "";
    case LumoText::Ansi: return " 8-bit";
    case LumoText::Wide: return " wide";
    case LumoText::Reencoded: return " re-encoded";
    case LumoText::List: return " list";
    }
    return "?";
}

// Renders one parameter list. The flag selects the listing's convention: with methods true an Ansi
// text gets no suffix, while for events it is spelled out, so the same BSTR UserName prints bare
// in a method and as "BSTR UserName 8-bit" in an event.
std::string Params(std::span<const LumoParam> params, bool methods)
{
    std::string out;
    for (const LumoParam& p : params) {
        // An empty string means no parameter has been written yet, because each one adds at least
        // its type and a space. This keeps the separator out of the front of the list.
        if (!out.empty())
            out += ", ";
        out += std::string(TypeName(p.type)) + " " + p.name;
        // A method's text argument is 8-bit unless marked wide.
        if (!(methods && p.text == LumoText::Ansi))
            out += FormName(p.text);
    }
    return out;
}

// Rebuilds the whole listing from the table and compares it in one piece, so a changed id, name,
// type, text form or position appears as a text difference. An intended change to the table has to
// be made in the handwritten listing as well.
TEST(LumoTable, MethodsMatchTheListing)
{
    std::string listing;
    for (const LumoMethod& m : LumoMethods()) {
        listing += std::to_string(m.dispid) + " " + m.name + "(" + Params(m.params, true) + ") ";
        // A method without a result prints the bare word "none". Otherwise the type is followed by
        // the result's own name, which is not the same throughout: SendChatMessageText returns
        // "UI8 ChatMsgId" where its neighbours say Result.
        listing += m.result == LumoType::None ? std::string("none")
                                              : std::string(TypeName(m.result)) + " " + m.resultName;
        listing += "\n";
    }
    EXPECT_EQ(listing, kMethodListing);
    // The ids run from 1 to 69 with 5 left out, which gives 68 entries. The two lookups below
    // probe that gap and the first id past the end, so a lookup that merely used the id as an
    // index would be caught.
    EXPECT_EQ(LumoMethods().size(), 68u);
    EXPECT_EQ(FindLumoMethod(5), nullptr);
    EXPECT_EQ(FindLumoMethod(70), nullptr);
}

// Prints the position next to the DISPID because the two diverge: the 15th event has id 25 and the
// 21st has id 15. Reordering the declarations therefore fails here even if the ids stay the same.
TEST(LumoTable, EventsMatchTheListing)
{
    std::string listing;
    int order = 0;
    for (const LumoEvent& e : LumoEvents())
        listing += std::to_string(++order) + " " + std::to_string(e.dispid) + " " + e.name + "(" +
                   Params(e.params, false) + ")\n";
    EXPECT_EQ(listing, kEventListing);
    // A fatal check, because the next line indexes the table. Together with the loop below it also
    // rules out duplicates: 48 entries that cover 48 different ids leave no room for a second use
    // of one.
    ASSERT_EQ(LumoEvents().size(), 48u);
    EXPECT_EQ(LumoEvents()[27].dispid, 48);      // declared 28th
    // Every DISPID from 1 to 48 exactly once.
    for (DISPID d = 1; d <= 48; ++d)
        EXPECT_NE(FindLumoEvent(d), nullptr) << d;
}

// The table slot of a virtual member function: the Itanium ABI stores
// 1 + the byte offset into the table in the pointer's first word.
template <class M>
std::size_t SlotOf(M member)
{
    // Mirrors the two words of a member function pointer under that ABI. Only the first is used;
    // adj is there so that the size matches, which the static_assert confirms before the bytes are
    // copied.
    struct Raw {
        std::uintptr_t ptr;
        std::ptrdiff_t adj;
    } raw;
    static_assert(sizeof(M) == sizeof(Raw));
    std::memcpy(&raw, &member, sizeof raw);
    // With 8-byte pointers, Release sits at byte offset 16, so the stored word is 17 and (17 - 1)
    // / 8 gives slot 2.
    return (raw.ptr - 1) / sizeof(void*);
}

// A caller that binds to the vtable reaches methods by slot number, so the order of declaration is
// part of the binary contract. The first three checks confirm that SlotOf itself works on the
// known slots of IUnknown and IDispatch before its answers are used for the library's methods.
TEST(LumoTable, SlotsFollowTheTableAfterIDispatch)
{
    EXPECT_EQ(SlotOf(&IUnknown::QueryInterface), 0u);
    EXPECT_EQ(SlotOf(&IUnknown::Release), 2u);
    EXPECT_EQ(SlotOf(&IDispatch::Invoke), 6u);
    const std::size_t slots[] = {
#define SLOT_OF(dispid, name, ...) SlotOf(&IServerLibLumo::name),
        QUOR_LUMO_METHODS(SLOT_OF)
#undef SLOT_OF
    };
    // Three IUnknown and four IDispatch methods come first, hence the 7. Slots follow the position
    // in the table and not the DISPID: Initialize has id 6 but index 4, so it must be in slot 11.
    // The name printed on failure relies on the macro and LumoMethods() having the same order.
    for (std::size_t i = 0; i < std::size(slots); ++i)
        EXPECT_EQ(slots[i], 7 + i) << LumoMethods()[i].name;
}

// Widens one char to one UTF-16 unit with no decoding, so it is correct for ASCII only. The names
// and sample texts passed to it here are ASCII.
std::u16string Utf16(const char* ascii)
{
    std::u16string out;
    for (; *ascii; ++ascii)
        out += static_cast<char16_t>(*ascii);
    return out;
}

// Folds A to Z only and leaves other characters alone, which is enough for the ASCII names in the
// tables and keeps the result independent of the locale.
std::u16string Lower(std::u16string s)
{
    for (char16_t& c : s)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return s;
}

// Looks up each member together with its parameter names in a single call, the way GetIDsOfNames
// is used for named arguments: element 0 is the member and the rest are its parameters. It works
// for methods and events alike, since both have name, params and dispid. A failed ASSERT leaves
// only this helper, and the calling test goes on.
template <class Member>
void EveryNameResolves(std::span<const Member> members, HRESULT (*ids)(REFIID, OLECHAR**, UINT, DISPID*))
{
    for (const Member& m : members) {
        SCOPED_TRACE(m.name);
        std::vector<std::u16string> texts{Utf16(m.name)};
        for (const LumoParam& p : m.params)
            texts.push_back(Utf16(p.name));
        // Lower case for the parameters: names compare without regard to case.
        for (std::size_t i = 1; i < texts.size(); ++i)
            texts[i] = Lower(texts[i]);
        // The pointers are collected only after texts is complete. Growing that vector moves the
        // strings, and a short string keeps its characters inside the object, so a pointer taken
        // earlier could dangle.
        std::vector<OLECHAR*> names;
        for (auto& t : texts)
            names.push_back(t.data());
        // The output is filled with a number that is not an expected id, so an element the lookup
        // fails to write cannot pass by accident.
        std::vector<DISPID> out(names.size(), 12345);
        ASSERT_EQ(ids(IID_NULL, names.data(), static_cast<UINT>(names.size()), out.data()), S_OK);
        EXPECT_EQ(out[0], m.dispid);
        // Parameter ids are zero-based positions, one less than the index in this array because
        // the member's name takes element 0.
        for (std::size_t i = 1; i < out.size(); ++i)
            EXPECT_EQ(out[i], static_cast<DISPID>(i - 1));
    }
}

// After the sweep over both tables, covers partial failure: one unknown name makes the whole call
// return DISP_E_UNKNOWNNAME, yet the names that did resolve still get their ids and only the bad
// one becomes DISPID_UNKNOWN.
TEST(LumoTable, EveryNameThroughGetIDsOfNames)
{
    EveryNameResolves<LumoMethod>(LumoMethods(), &LumoMethodIdsOfNames);
    EveryNameResolves<LumoEvent>(LumoEvents(), &LumoEventIdsOfNames);
    // The interface's own spellings are the names; the "corrected" ones are not.
    std::u16string ev = u"OnQuorStatusOpenAI", good = u"tatus", fixed = u"Status";
    OLECHAR* names[] = {ev.data(), good.data(), fixed.data()};
    DISPID ids[3];
    EXPECT_EQ(LumoEventIdsOfNames(IID_NULL, names, 3, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 23);
    // The parameters are SessionId, StatusId, tatus, so the third has id 2.
    EXPECT_EQ(ids[1], 2);
    EXPECT_EQ(ids[2], DISPID_UNKNOWN);
    std::u16string search = u"OnQuorVectorSearchFailedOpenAI", earch = u"earchName";
    OLECHAR* names2[] = {search.data(), earch.data()};
    EXPECT_EQ(LumoEventIdsOfNames(IID_NULL, names2, 2, ids), S_OK);
    EXPECT_EQ(ids[0], 45);
    EXPECT_EQ(ids[1], 1);
    std::u16string unknown = u"NoSuchMethod";
    OLECHAR* names3[] = {unknown.data()};
    EXPECT_EQ(LumoMethodIdsOfNames(IID_NULL, names3, 1, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], DISPID_UNKNOWN);
    // The same unknown name as above now gives a different error, which shows that an interface id
    // other than IID_NULL is refused before the name matters.
    EXPECT_EQ(LumoMethodIdsOfNames(IID_IDispatch, names3, 1, ids), DISP_E_UNKNOWNINTERFACE);
}

// --- Invoke against a recording implementation expanded from the table

std::string Text(BSTR s)
{
    // The quotes make an empty text visible in a log as ''. SysStringLen returns 0 for a null
    // BSTR, so null prints the same way and s is not dereferenced. Units from 128 up become '?' to
    // keep the output plain ASCII.
    std::string out;
    for (UINT i = 0; i < SysStringLen(s); ++i)
        out += s[i] < 128 ? static_cast<char>(s[i]) : '?';
    return "'" + out + "'";
}

// Stands in for the real object. Invoke hands itself to LumoInvoke, which unpacks the VARIANTs and
// calls back into one of the methods generated below; that method writes its name and arguments
// into call and returns a fixed result. The reference count is constant because the fixture holds
// the object as a plain member.
class CFakeLumo final : public IServerLibLumo {
public:
    HRESULT QueryInterface(REFIID, void** out) noexcept override { *out = nullptr; return E_NOINTERFACE; }
    ULONG AddRef() noexcept override { return 1; }
    ULONG Release() noexcept override { return 1; }
    HRESULT GetTypeInfoCount(UINT* n) noexcept override { *n = 0; return S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID iid, OLECHAR** names, UINT count, LCID, DISPID* ids) noexcept override
    {
        return LumoMethodIdsOfNames(iid, names, count, ids);
    }
    HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* e, UINT* argErr) noexcept override
    {
        return LumoInvoke(this, id, iid, lcid, flags, params, result, e, argErr);
    }

// The overload of Record is chosen by the declared C++ type of the parameter, so the recorded text
// shows the type as well as the value.
#define FAKE_RECORD(type, name, form) Record(name);
// One macro per result type, picked by token pasting in FAKE_METHOD. The None variant expands to
// nothing, since such a method has no result to store into.
#define FAKE_RESULT_None(r)
#define FAKE_RESULT_Bool(r) *r = VARIANT_TRUE;
#define FAKE_RESULT_Long(r) *r = -7;
// All 64 bits are set, so a result that passed through a narrower or signed type on its way out
// would come back changed.
#define FAKE_RESULT_UI8(r) *r = ~0ull;
// Allocates anew on each call and passes ownership out. Whoever receives the string has to free
// it, otherwise the fixture's string count no longer balances.
#define FAKE_RESULT_Bstr(r) *r = SysAllocString(u"result");
// Generates one override per table entry. The name is assigned to call first, then each argument
// is appended in declaration order, so RegisterLine with "line1" and 3600 leaves "RegisterLine
// 'line1' 3600".
#define FAKE_METHOD(dispid, name, result, rname, ...)                                        \
    HRESULT name(QUOR_LUMO_SIGNATURE(result, rname, __VA_ARGS__)) noexcept override         \
    {                                                                                       \
        call = #name;                                                                       \
        QUOR_PP_MAP(FAKE_RECORD, QUOR_PP_NOTHING, __VA_ARGS__)                              \
        FAKE_RESULT_##result(rname) return S_OK;                                            \
    }
    QUOR_LUMO_METHODS(FAKE_METHOD)

    void Record(BSTR s) { call += " " + Text(s); }
    void Record(LONG n) { call += " " + std::to_string(n); }
    // The u here and the d below mark the type. Without them an id of 5, a long of 5 and a double
    // of 5 would give the same text, and a wrong conversion would go unnoticed.
    void Record(ULONGLONG n) { call += " u" + std::to_string(n); }
    // A stream prints 1.5 as "1.5", whereas std::to_string would give "1.500000" and not match the
    // expected strings.
    void Record(double d) { std::ostringstream o; o << d; call += " d" + o.str(); }
    void Record(VARIANT_BOOL b) { call += b ? " true" : " false"; }

    // Holds the last call only. The fixture's Call empties it first, so an empty string afterwards
    // means that no method was reached.
    std::string call;
};

// Arguments held as VARIANTs, last first as Invoke takes them.
class CArgList {
public:
    ~CArgList()
    {
        // Releases the strings the list allocated. For the Ref entry VariantClear does not touch
        // the referenced variable, which stays with the test.
        for (VARIANT& v : m_args)
            VariantClear(&v);
    }
    CArgList& Str(const char16_t* s) { return Push(VT_BSTR, [&](VARIANT& v) { v.bstrVal = SysAllocString(s); }); }
    CArgList& I4(LONG n) { return Push(VT_I4, [&](VARIANT& v) { v.lVal = n; }); }
    CArgList& I2(std::int16_t n) { return Push(VT_I2, [&](VARIANT& v) { v.iVal = n; }); }
    CArgList& U8(ULONGLONG n) { return Push(VT_UI8, [&](VARIANT& v) { v.ullVal = n; }); }
    CArgList& R8(double d) { return Push(VT_R8, [&](VARIANT& v) { v.dblVal = d; }); }
    CArgList& Bool(VARIANT_BOOL b) { return Push(VT_BOOL, [&](VARIANT& v) { v.boolVal = b; }); }
    // The Automation convention for an argument left out by the caller: a VT_ERROR variant holding
    // DISP_E_PARAMNOTFOUND. It still takes up a place in the argument count.
    CArgList& Missing() { return Push(VT_ERROR, [&](VARIANT& v) { v.scode = DISP_E_PARAMNOTFOUND; }); }
    // Stores the address only, so the variable must live until the call has been made.
    CArgList& Ref(LONG* p) { return Push(VT_I4 | VT_BYREF, [&](VARIANT& v) { v.plVal = p; }); }
    // Named arguments come first in rgvarg: call these before the positional ones.
    CArgList& Named(DISPID id)
    {
        // Records just the id. The value comes from a later push: the first pushed value belongs
        // to the first id, the second to the second, and values beyond the number of ids are
        // positional.
        m_named.push_back(id);
        return *this;
    }
    // Builds the array afresh on each call, so a list can be used for several invocations. The
    // returned structure points into m_rg and m_named and is valid only while the list exists and
    // is not changed or asked for Params again.
    DISPPARAMS Params()
    {
        // Positional arguments were pushed first to last; rgvarg wants them last
        // first, after the named ones (which stay in the order given).
        m_rg.clear();
        const std::size_t named = m_named.size();
        for (std::size_t i = 0; i < named; ++i)
            m_rg.push_back(m_args[i]);
        // Counts down from the last argument to the first positional one. With one named value N
        // followed by A and B, the named loop writes N and this one adds B and then A, giving N,
        // B, A. The decrement inside the condition keeps the unsigned index from going below zero.
        for (std::size_t i = m_args.size(); i-- > named;)
            m_rg.push_back(m_args[i]);
        return DISPPARAMS{m_rg.data(), m_named.empty() ? nullptr : m_named.data(),
                          static_cast<UINT>(m_rg.size()), static_cast<UINT>(m_named.size())};
    }

private:
    // The type tag is set before fill stores the matching union member, so each wrapper above has
    // to pair the two correctly; Params and the destructor rely on the tag alone.
    template <class F>
    CArgList& Push(VARTYPE vt, F fill)
    {
        VARIANT v;
        VariantInit(&v);
        v.vt = vt;
        fill(v);
        m_args.push_back(v);
        return *this;
    }
    std::vector<VARIANT> m_args;
    std::vector<VARIANT> m_rg;                   // shallow copies; m_args owns
    std::vector<DISPID> m_named;
};

// Compares the number of live Automation strings and arrays around each test. TearDown runs after
// the test body has returned, when its argument lists are already destroyed, so a remaining
// difference is a leak or a double release in the call path or the test.
class InvokeTest : public ::testing::Test {
protected:
    void SetUp() override { m_start = LiveAutomationAllocations(); }
    void TearDown() override
    {
        EXPECT_EQ(LiveAutomationAllocations().strings, m_start.strings);
        EXPECT_EQ(LiveAutomationAllocations().arrays, m_start.arrays);
    }
    HRESULT Call(DISPID id, CArgList& args, VARIANT* result = nullptr, WORD flags = DISPATCH_METHOD)
    {
        DISPPARAMS p = args.Params();
        // 999 is outside any argument index used here, so finding it afterwards means that Invoke
        // did not report a position.
        m_argErr = 999;
        m_fake.call.clear();
        return m_fake.Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &p, result, nullptr, &m_argErr);
    }
    CFakeLumo m_fake;
    UINT m_argErr = 999;
    AutomationAllocations m_start{};
};

// Derives both the arguments and the expected record from the table. Strings carry the parameter's
// own name and numbers its position counted from 1, so most mix-ups change the text:
// SetNetworkMediaRTP must record "SetNetworkMediaRTP 'ListenIP' 2".
TEST_F(InvokeTest, EveryMethodReachesItsSlotWithItsArguments)
{
    for (const LumoMethod& m : LumoMethods()) {
        SCOPED_TRACE(m.name);
        CArgList args;
        std::string expected = m.name;
        int i = 0;
        for (const LumoParam& p : m.params) {
            ++i;
            switch (p.type) {
            // The temporary UTF-16 string lasts until the end of this statement, long enough for
            // SysAllocString to copy it.
            case LumoType::Bstr: args.Str(Utf16(p.name).c_str()); expected += std::string(" '") + p.name + "'"; break;
            case LumoType::Long: args.I4(i); expected += " " + std::to_string(i); break;
            case LumoType::UI8: args.U8(1000 + i); expected += " u" + std::to_string(1000 + i); break;
            case LumoType::Double: args.R8(i + 0.5); expected += " d" + std::to_string(i) + ".5"; break;
            case LumoType::Bool: args.Bool(VARIANT_TRUE); expected += " true"; break;
            // Double arrays and None do not occur as method parameters, so reaching this means
            // that the table gained a type for which the test has no sample value.
            default: FAIL();
            }
        }
        VARIANT result;
        VariantInit(&result);
        ASSERT_EQ(Call(m.dispid, args, &result), S_OK);
        EXPECT_EQ(m_fake.call, expected);
        // A method without a result must leave the VARIANT empty and not, for example, store a
        // zero in it.
        EXPECT_EQ(result.vt, m.result == LumoType::None ? VARTYPE{VT_EMPTY} : LumoVarType(m.result));
        VariantClear(&result);
    }
}

// Uses literal values instead of generated ones, so the order of a ten-argument call can be read
// directly. The result VARIANT is reused without clearing between the first calls because a bool
// and an integer own no memory; it is cleared once it holds a string.
TEST_F(InvokeTest, ArgumentOrderAndResults)
{
    CArgList args;
    args.Str(u"line").I4(2).Str(u"Display").Str(u"user").Str(u"login").Str(u"pwd").Str(u"realm")
        .Str(u"server").I4(5060).Str(u"32");
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(Call(27, args, &result), S_OK);
    EXPECT_EQ(m_fake.call, "AddLine 'line' 2 'Display' 'user' 'login' 'pwd' 'realm' 'server' 5060 '32'");
    EXPECT_EQ(result.vt, VT_BOOL);
    EXPECT_EQ(result.boolVal, VARIANT_TRUE);
    // An id result keeps all 64 bits; a string result belongs to the caller.
    CArgList dial;
    dial.Str(u"a").Str(u"b").Str(u"c").Str(u"d").I4(0);
    ASSERT_EQ(Call(34, dial, &result), S_OK);
    EXPECT_EQ(result.vt, VT_UI8);
    EXPECT_EQ(result.ullVal, ~0ull);
    CArgList none;
    ASSERT_EQ(Call(3, none, &result), S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(Text(result.bstrVal), "'result'");
    VariantClear(&result);
    // The fake allocates a string here although the caller passed no place for it. TearDown's
    // string count is what proves that Invoke released it.
    ASSERT_EQ(Call(3, none, nullptr), S_OK);     // no result wanted: it is freed
    // A property get of a method with a result is a call as well.
    ASSERT_EQ(Call(1, none, &result, DISPATCH_PROPERTYGET), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, -7);
}

// Shows how arguments find their parameter when ids are given, and which VARIANT types are
// accepted in place of the declared one.
TEST_F(InvokeTest, NamedArgumentsAndConversions)
{
    CArgList args;
    args.Named(1).Named(0).I4(3600).Str(u"line1");   // Expire, then LineName, by name
    ASSERT_EQ(Call(29, args), S_OK);
    EXPECT_EQ(m_fake.call, "RegisterLine 'line1' 3600");
    // A short integer, a reference, and any nonzero boolean-as-integer.
    LONG timeout = 45;
    CArgList conv;
    // The integer 2 has to arrive as true, since any nonzero value counts, and the reference has
    // to be followed to the 45 behind it.
    conv.I4(2).Ref(&timeout);                    // AudioSessionLost(Enable = 2, Timeout = *ref)
    ASSERT_EQ(Call(41, conv), S_OK);
    EXPECT_EQ(m_fake.call, "AudioSessionLost true 45");
    CArgList small;
    // Negative on purpose: a 16-bit -3 must be sign-extended to a long of -3 and not become 65533.
    small.I2(-3).I2(70);
    ASSERT_EQ(Call(8, small), S_OK);
    EXPECT_EQ(m_fake.call, "SetListenPortRangeRTP -3 70");
    // Mixed: the first by position, the second by name.
    CArgList mixed;
    // The array becomes route, assigned with one named id. Id 1 sends "route" to RouterIP, and the
    // remaining positional value fills parameter 0, AssignedIP.
    mixed.Named(1).Str(u"route").Str(u"assigned");
    ASSERT_EQ(Call(12, mixed), S_OK);
    EXPECT_EQ(m_fake.call, "AddNetworkRouteSIP 'assigned' 'route'");
}

// One call that must be refused. argErr is an index into rgvarg, which runs backwards, so for a
// two-parameter method called by position index 0 is the second parameter and 1 the first.
struct ErrorCase {
    const char* name;
    DISPID id;
    WORD flags;
    std::function<void(CArgList&)> build;
    HRESULT expected;
    UINT argErr;                                 // 999: not set
};

// Besides the error code, each case checks that the reported position is right or left untouched,
// that no method ran and that the result stayed empty. Arguments therefore have to be validated
// completely before the object is called.
TEST_F(InvokeTest, EachDispatchError)
{
    // For duplicates the later entry is blamed: in named_twice both ids are 0 and index 1 is
    // reported, and in named_and_positional the positional value at index 1 collides with the id
    // at index 0. Strings are not parsed as numbers, so "60" is a type mismatch. A number of the
    // wrong size is an overflow instead: 1 << 40 does not fit a long, and -1 is refused as an id
    // and not wrapped to a huge one.
    const ErrorCase cases[] = {
        {"unused_dispid_5", 5, DISPATCH_METHOD, [](CArgList&) {}, DISP_E_MEMBERNOTFOUND, 999},
        {"beyond_the_table", 70, DISPATCH_METHOD, [](CArgList&) {}, DISP_E_MEMBERNOTFOUND, 999},
        {"property_put", 1, DISPATCH_PROPERTYPUT, [](CArgList&) {}, DISP_E_MEMBERNOTFOUND, 999},
        {"too_few", 8, DISPATCH_METHOD, [](CArgList& a) { a.I4(1); }, DISP_E_BADPARAMCOUNT, 999},
        {"too_many", 7, DISPATCH_METHOD, [](CArgList& a) { a.I4(1); }, DISP_E_BADPARAMCOUNT, 999},
        {"named_out_of_range", 29, DISPATCH_METHOD, [](CArgList& a) { a.Named(2).I4(1).Str(u"x"); },
         DISP_E_PARAMNOTFOUND, 0},
        {"named_twice", 29, DISPATCH_METHOD, [](CArgList& a) { a.Named(0).Named(0).Str(u"x").Str(u"y"); },
         DISP_E_PARAMNOTFOUND, 1},
        {"named_and_positional", 29, DISPATCH_METHOD, [](CArgList& a) { a.Named(0).Str(u"x").I4(1); },
         DISP_E_PARAMNOTFOUND, 1},
        // RegisterLine(LineName, Expire): rgvarg = {Expire, LineName}.
        {"string_for_long", 29, DISPATCH_METHOD, [](CArgList& a) { a.Str(u"x").Str(u"60"); },
         DISP_E_TYPEMISMATCH, 0},
        {"long_for_string", 29, DISPATCH_METHOD, [](CArgList& a) { a.I4(1).I4(60); }, DISP_E_TYPEMISMATCH, 1},
        {"long_overflow", 29, DISPATCH_METHOD, [](CArgList& a) { a.Str(u"x").U8(1ull << 40); },
         DISP_E_OVERFLOW, 0},
        {"negative_id", 33, DISPATCH_METHOD, [](CArgList& a) { a.I4(-1); }, DISP_E_OVERFLOW, 0},
        {"missing_argument", 29, DISPATCH_METHOD, [](CArgList& a) { a.Missing().I4(1); },
         DISP_E_PARAMNOTOPTIONAL, 1},
        // AcceptCallSession: the 7th parameter (index 0) must be a double.
        {"seventh_argument", 31, DISPATCH_METHOD,
         [](CArgList& a) { a.U8(1).I4(0).Str(u"k").Str(u"p").Str(u"m").Str(u"v").Str(u"1.0"); },
         DISP_E_TYPEMISMATCH, 0},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        CArgList args;
        c.build(args);
        VARIANT result;
        VariantInit(&result);
        EXPECT_EQ(Call(c.id, args, &result, c.flags), c.expected);
        EXPECT_EQ(m_argErr, c.argErr);
        EXPECT_EQ(m_fake.call, "");              // nothing reached the object
        EXPECT_EQ(result.vt, VT_EMPTY);
    }
    // The remaining calls bypass Call in order to pass a foreign interface id or no DISPPARAMS. A
    // null DISPPARAMS counts as zero arguments: that suits GetQuorErrorCode, while Initialize
    // needs one and is refused.
    CArgList none;
    DISPPARAMS p = none.Params();
    EXPECT_EQ(m_fake.Invoke(1, IID_IDispatch, 0, DISPATCH_METHOD, &p, nullptr, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
    EXPECT_EQ(m_fake.Invoke(1, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(m_fake.Invoke(6, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr),
              DISP_E_BADPARAMCOUNT);
}

// --- event firing through the generated proxy to the generated sink

class CContainer final : public IConnectionPointContainer {
public:
    HRESULT QueryInterface(REFIID, void** out) noexcept override { *out = nullptr; return E_NOINTERFACE; }
    ULONG AddRef() noexcept override { return 2; }
    ULONG Release() noexcept override { return 1; }
    HRESULT EnumConnectionPoints(IEnumConnectionPoints**) noexcept override { return E_NOTIMPL; }
    HRESULT FindConnectionPoint(REFIID, IConnectionPoint**) noexcept override { return E_NOTIMPL; }
};

// Reads the elements straight from pvData, which fits the one-dimensional BSTR arrays used here. A
// null pointer and an array without elements print differently, "null" and "[]", so the tests can
// tell them apart.
std::string ListText(SAFEARRAY* a)
{
    if (a == nullptr)
        return "null";
    std::string out = "[";
    for (ULONG i = 0; i < a->rgsabound[0].cElements; ++i)
        out += (i ? "," : "") + Text(static_cast<BSTR*>(a->pvData)[i]);
    return out + "]";
}

// Receives events as a real client would: the base class's Invoke unpacks the arguments and calls
// the handler generated for that event, which logs its name and arguments behind the sink's tag.
// Setting fail or onEvent lets a test make the sink misbehave.
class CRecordingSink final : public CServerLibLumoEventsSink {
public:
    explicit CRecordingSink(std::string tag) : m_tag(std::move(tag)) {}
    ~CRecordingSink() = default;

    // The entry is stored before onEvent runs, so a sink that disconnects itself in the callback
    // still shows the event that triggered it.
    void Add(std::string s) { log.push_back(m_tag + ":" + s); if (onEvent) onEvent(); }
    std::string Arg(BSTR s) { return " " + Text(s); }
    std::string Arg(LONG n) { return " " + std::to_string(n); }
    std::string Arg(ULONGLONG n) { return " u" + std::to_string(n); }
    std::string Arg(SAFEARRAY* a) { return " " + ListText(a); }

// The leading plus lets the pieces follow each other without a separator: two arguments expand to
// + Arg(a) + Arg(b), and an empty list to nothing.
#define SINK_ARG(type, name, form) +Arg(name)
#define SINK_HANDLER(dispid, name, ...) \
    void name(QUOR_PP_MAP(QUOR_LUMO_PARAM_DECL, QUOR_PP_COMMA, __VA_ARGS__)) override \
    {                                                                                 \
        Add(std::string(#name) QUOR_PP_MAP(SINK_ARG, QUOR_PP_NOTHING, __VA_ARGS__));   \
    }
    QUOR_LUMO_EVENTS(SINK_HANDLER)

    HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* e, UINT* argErr) noexcept override
    {
        // The base runs first even when fail is set. The handler has then logged the event, and
        // only the returned code pretends a failure.
        const HRESULT hr = CServerLibLumoEventsSink::Invoke(id, iid, lcid, flags, params, result, e, argErr);
        return fail ? E_FAIL : hr;
    }

    std::vector<std::string> log;
    bool fail = false;
    std::function<void()> onEvent;

private:
    std::string m_tag;
};

// Connects a proxy to recording sinks and owns what the tests pass around. The container is
// declared before the proxy that points to it and therefore outlives it.
class FireTest : public ::testing::Test {
protected:
    void SetUp() override { m_start = LiveAutomationAllocations(); }
    void TearDown() override
    {
        // Has to come first. It makes the connection point drop its references, which the check
        // below expects to be zero, and m_sinks is destroyed before m_proxy, so the proxy must not
        // hold on to sinks by then. The strings are freed before the final count for the same kind
        // of reason: they would otherwise look like leaks.
        m_proxy.ConnectionPoint().UnadviseAll();
        for (BSTR s : m_strings)
            SysFreeString(s);
        for (auto& s : m_sinks)
            EXPECT_EQ(s->References(), 0u);
        EXPECT_EQ(LiveAutomationAllocations().strings, m_start.strings);
        EXPECT_EQ(LiveAutomationAllocations().arrays, m_start.arrays);
    }
    CRecordingSink& Sink(const std::string& tag, DWORD* cookie = nullptr)
    {
        // Held through a unique_ptr so that the returned reference stays valid when more sinks are
        // added and the vector grows.
        m_sinks.push_back(std::make_unique<CRecordingSink>(tag));
        DWORD c = 0;
        EXPECT_EQ(m_proxy.ConnectionPoint().Advise(m_sinks.back().get(), &c), S_OK);
        if (cookie)
            *cookie = c;
        return *m_sinks.back();
    }
    BSTR S(const char* ascii)
    {
        // The fixture keeps ownership and frees the string in TearDown, so the result can be
        // passed straight to an event and must not be freed by the test.
        m_strings.push_back(SysAllocString(Utf16(ascii).c_str()));
        return m_strings.back();
    }
    SAFEARRAY* List(std::vector<const char*> items)
    {
        // An empty item list gives an array with zero elements, not a null pointer. The caller has
        // to destroy the array.
        SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(items.size()));
        for (LONG i = 0; i < static_cast<LONG>(items.size()); ++i) {
            BSTR s = SysAllocString(Utf16(items[i]).c_str());
            // SafeArrayPutElement stores a copy of the string, so the original is still ours and
            // is freed on the next line.
            SafeArrayPutElement(a, &i, s);
            SysFreeString(s);
        }
        return a;
    }
    HRESULT FireSample() { return m_proxy.Fire_OnQuorErrorLog(S("Initialize"), 217, S("no window")); }

    CContainer m_container;
    CProxy_IServerLibLumoEvents m_proxy{&m_container};
    std::vector<std::unique_ptr<CRecordingSink>> m_sinks;
    std::vector<BSTR> m_strings;
    AutomationAllocations m_start{};
};

// Sample argument values made from the parameter's name and type.
#define FIRE_ARG_Bstr(name) S(#name)
// sizeof of the stringized name includes the terminating zero: SessionId has nine letters, so as a
// long it would be 10 and as an id it is 1010. Names of different length thus give different
// numbers.
#define FIRE_ARG_Long(name) static_cast<LONG>(sizeof(#name))
#define FIRE_ARG_UI8(name) static_cast<ULONGLONG>(1000 + sizeof(#name))
#define FIRE_ARG_StrArray(name) nullptr
#define FIRE_ARG(type, name, form) FIRE_ARG_##type(name)
// The expected text for the same sample values, in the format CRecordingSink writes. These must
// change together with the FIRE_ARG macros and the Arg overloads.
#define EXPECT_ARG_Bstr(name) " '" #name "'"
#define EXPECT_ARG_Long(name) " " + std::to_string(sizeof(#name))
#define EXPECT_ARG_UI8(name) " u" + std::to_string(1000 + sizeof(#name))
#define EXPECT_ARG_StrArray(name) " null"
#define EXPECT_ARG(type, name, form) +EXPECT_ARG_##type(name)

// Fires each event of the table once, in declaration order, and compares the complete log at the
// end. OnCallSessionClosed, for instance, must arrive as "s:OnCallSessionClosed u1010 11". The
// array parameters are null here, so this also covers a null list passing through the proxy and
// the sink.
TEST_F(FireTest, EveryEventReachesItsHandlerWithItsArguments)
{
    CRecordingSink& sink = Sink("s");
    std::vector<std::string> expected;
#define FIRE_ONE(dispid, name, ...)                                                              \
    EXPECT_EQ(m_proxy.Fire_##name(QUOR_PP_MAP(FIRE_ARG, QUOR_PP_COMMA, __VA_ARGS__)), S_OK);      \
    expected.push_back(std::string("s:" #name) QUOR_PP_MAP(EXPECT_ARG, QUOR_PP_NOTHING, __VA_ARGS__));
    QUOR_LUMO_EVENTS(FIRE_ONE)
#undef FIRE_ONE
    EXPECT_EQ(sink.log, expected);
}

// Firing with nobody connected succeeds. Sinks see only what is fired after they connect: a gets
// the second sample and the function call, b the function call alone.
TEST_F(FireTest, NoSinkOneSinkTwoSinks)
{
    EXPECT_EQ(FireSample(), S_OK);
    CRecordingSink& a = Sink("a");
    EXPECT_EQ(FireSample(), S_OK);
    CRecordingSink& b = Sink("b");
    SAFEARRAY* names = List({"city", "date"});
    SAFEARRAY* values = List({"Zurich", "today"});
    EXPECT_EQ(m_proxy.Fire_OnQuorFunctionCallOpenAI(77, S("weather"), S("call_1"), names, values), S_OK);
    // The arrays still belong to the caller after the event. If the proxy or a sink had released
    // them as well, the array count in TearDown would be off.
    SafeArrayDestroy(names);
    SafeArrayDestroy(values);
    const std::string call = "OnQuorFunctionCallOpenAI u77 'weather' 'call_1' ['city','date'] ['Zurich','today']";
    EXPECT_EQ(a.log, (std::vector<std::string>{"a:OnQuorErrorLog 'Initialize' 217 'no window'", "a:" + call}));
    EXPECT_EQ(b.log, (std::vector<std::string>{"b:" + call}));
}

// A call without parameters must reach the handler as two arrays of length zero, logged as "[]",
// so that a handler can loop over them without treating null as a special case.
TEST_F(FireTest, FunctionCallWithoutParametersBringsEmptyArrays)
{
    CRecordingSink& a = Sink("a");
    SAFEARRAY* names = List({});
    SAFEARRAY* values = List({});
    EXPECT_EQ(m_proxy.Fire_OnQuorFunctionCallOpenAI(1, S("f"), S("c"), names, values), S_OK);
    SafeArrayDestroy(names);
    SafeArrayDestroy(values);
    EXPECT_EQ(a.log, (std::vector<std::string>{"a:OnQuorFunctionCallOpenAI u1 'f' 'c' [] []"}));
}

// Neither a failing sink nor one that disconnects during the event may keep the others from being
// called. The order of connection matters, since last has to come after both.
TEST_F(FireTest, FailingSinkAndSinkUnadvisingMidFire)
{
    DWORD c1 = 0, c2 = 0;
    CRecordingSink& bad = Sink("bad", &c1);
    bad.fail = true;
    CRecordingSink& quitter = Sink("quitter", &c2);
    CRecordingSink& last = Sink("last");
    // c2 is captured by reference, so the callback is usable only while this test runs; TearDown
    // disconnects the sinks without firing. Unadvise drops the connection's reference in the
    // middle of the handler, but the sink stays alive because m_sinks owns it.
    quitter.onEvent = [&] { EXPECT_EQ(m_proxy.ConnectionPoint().Unadvise(c2), S_OK); };
    EXPECT_EQ(FireSample(), S_OK);               // the last sink's answer
    EXPECT_EQ(bad.log.size(), 1u);
    EXPECT_EQ(quitter.log.size(), 1u);
    EXPECT_EQ(last.log.size(), 1u);
    EXPECT_EQ(FireSample(), S_OK);
    EXPECT_EQ(bad.log.size(), 2u);
    EXPECT_EQ(quitter.log.size(), 1u);           // gone after its own handler
    EXPECT_EQ(last.log.size(), 2u);
    EXPECT_EQ(m_proxy.ConnectionPoint().Unadvise(c1), S_OK);
    last.fail = true;
    // With bad gone and quitter disconnected earlier, last is the only sink, and its failure
    // becomes the result of the event. In the first two rounds bad's failure was covered by the
    // later S_OK.
    EXPECT_EQ(FireSample(), E_FAIL);
}

// Calls the sink directly with hand-built arguments, because the typed Fire methods of the proxy
// could not produce a wrong type or count.
TEST_F(FireTest, SinkChecksWhatItIsGiven)
{
    CRecordingSink sink("s");
    // OnCallSessionClosed(UI8 SessionId, long ReasonCode) given a string id.
    VARIANT args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    // Arguments are stored last first, so element 0 is ReasonCode and element 1 SessionId. That is
    // why the mismatch below is reported at index 1.
    args[0].vt = VT_I4;
    args[0].lVal = 8;
    args[1].vt = VT_BSTR;
    // The string belongs to the fixture. The VARIANT only borrows it, so it is not cleared, and
    // overwriting it with an integer further down loses nothing.
    args[1].bstrVal = S("12");
    DISPPARAMS p{args, nullptr, 2, 0};
    UINT argErr = 99;
    EXPECT_EQ(sink.Invoke(6, IID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, &argErr), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr, 1u);
    p.cArgs = 1;
    EXPECT_EQ(sink.Invoke(6, IID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, &argErr), DISP_E_BADPARAMCOUNT);
    // An unknown event id is accepted quietly, so a sink keeps working when a source fires events
    // it does not know. The id is looked at before the count: the single argument would be wrong
    // for event 6, yet no error comes back.
    EXPECT_EQ(sink.Invoke(99, IID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, &argErr), S_OK);  // ignored
    EXPECT_TRUE(sink.log.empty());
    // The same call with a proper 64-bit id and both arguments gets through, which shows that the
    // refusals above were due to the arguments and left the sink usable.
    args[1].vt = VT_UI8;
    args[1].ullVal = 12;
    p.cArgs = 2;
    EXPECT_EQ(sink.Invoke(6, IID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, &argErr), S_OK);
    EXPECT_EQ(sink.log, (std::vector<std::string>{"s:OnCallSessionClosed u12 8"}));
}

}  // namespace
