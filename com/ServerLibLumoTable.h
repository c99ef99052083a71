/*
 * Gives the component its COM identities and lists its methods and events as two X-macros. A user
 * defines a macro for one row, passes it to a list and gets it applied to each row, as
 * IServerLibLumo does with QUOR_LUMO_DECLARE. Type names are pasted onto prefixes such as
 * QUOR_LUMO_IN_, so a new type needs its own macros before a row can use it. Parameters travel as
 * parenthesised groups that QUOR_PP_MAP takes apart, at most 12 to a row; a 13th breaks the
 * expansion. The class id also names the store key that holds the AI endpoint settings.
 */
#pragma once
#include "platform/com/ComBase.h"

// The one table of the component's interface: the 68 methods of
// IServerLibLumo and the 48 events of _IServerLibLumoEvents. The interface
// declaration, Invoke and GetIDsOfNames, the fire operations and the host's
// event sink are all expanded from these two lists, so none of them can
// drift from the others. DISPIDs and parameter names are part of the
// interface: late-bound callers use them, early-bound callers the slot
// order, so nothing here may be renumbered, renamed or reordered.
//
// M(dispid, name, result type, result name, parameters...): methods in
// interface (slot) order. The result is the last, out and retval, parameter.
// E(dispid, name, parameters...): events in the order the facade declares
// them, which is not DISPID order (48 comes 28th).
// A parameter is (type, name, text form). Types: Bstr, Long (signed 32-bit),
// UI8, Double, Bool (VARIANT_BOOL), StrArray (one-dimensional SAFEARRAY of
// BSTR). Text forms: Plain (not text); for methods Ansi (converted with the
// calling thread's code page, cut at the first NUL) or Wide (passed on as
// the caller's UTF-16); for events Ansi (8-bit text of the engine), Wide
// (UTF-16 of the engine), Reencoded (UTF-16 taken through the code page and
// back) or List (null-terminated array of UTF-16 texts).
//
// DISPID 5 is unused. "tatus" and "earchName" are the interface's own
// spellings and stay.

namespace quor::com {

// The component's identity.
inline constexpr GUID LIBID_QuorServerLumoLib{0xF622BE2E, 0x51C9, 0x4341, {0xB5, 0x0D, 0xE3, 0xB1, 0x26, 0x4C, 0xCD, 0x86}};
// Names the class that a host creates and the store key that describes it: LumoClassKeyPath
// formats this value into "CLSID\{...}", and the AI service's host, port and trust file are kept
// under that key. The registration tool also asks a module for the class factory of this id before
// it writes any of those values, and refuses the --ai-* options when it gets none. With another
// value here, hosts that hold the present id would no longer find the class in this module, and
// endpoint values from an earlier registration would stay behind under the old key, where the
// component does not look.
inline constexpr CLSID CLSID_ServerLibLumo{0xB9F3CA38, 0x07AA, 0x4892, {0x85, 0xEC, 0x4B, 0x4D, 0x7A, 0xEC, 0x76, 0x4C}};
// Names the dual interface, and with it a fixed vtable layout. An early-bound caller that gets a
// pointer for this id calls by slot number alone, with no check of names or types, so a changed
// parameter list or slot order under the same id would make it run the wrong method or pass the
// wrong arguments. COM's rule is that a published interface id keeps its layout for good; a
// different layout takes a new id. This is not the id to pass as the riid of Invoke or
// GetIDsOfNames, which COM reserves and which must be IID_NULL.
inline constexpr IID IID_IServerLibLumo{0x67D8D287, 0x1BBB, 0x4EA0, {0x90, 0xA2, 0x67, 0x26, 0x0A, 0xBA, 0x14, 0x95}};
// Names the event interface, which runs the other way: the host implements it and the component
// calls it. It is a dispatch interface, so an event arrives through Invoke as a DISPID with its
// DISPPARAMS, not through a slot of its own. COM passes positional arguments last first: for
// OnCallSessionCreated, ReasonCode is rgvarg[0] and SessionId is rgvarg[1]; LumoReadEventArgs puts
// them back in parameter order. In COM's connection point scheme a sink is attached under this id,
// so the host and the component must hold the same value, or the host cannot attach its sink and
// receives no events.
inline constexpr IID DIID__IServerLibLumoEvents{0xA5523C07, 0xD2E6, 0x4B9E, {0xA8, 0x95, 0xBB, 0xBB, 0x16, 0xEF, 0x20, 0xE8}};

}  // namespace quor::com

// A row's place sets its vtable slot. After the seven slots of IDispatch, counted from 0,
// GetQuorErrorCode has slot 7 and Initialize, the fifth row, slot 11, though its DISPID is 6. A
// row put in the middle would shift every later slot. The gap at 5 also means that a DISPID is no
// index: the index is DISPID - 1 up to 4 and DISPID - 2 from 6 on. Row 29 expands to
// RegisterLine(BSTR LineName, LONG Expire, VARIANT_BOOL* Result); a row with None, None gets no
// result parameter. AddLine has the longest list, 10 parameters of the 12 possible.
#define QUOR_LUMO_METHODS(M) \
    M(1, GetQuorErrorCode, Long, Result) \
    M(2, GetQuorErrorText, Bstr, Result) \
    M(3, GetVersionFile, Bstr, Result) \
    M(4, GetVersionSDK, Bstr, Result) \
    M(6, Initialize, Bool, Result, (Bstr, DomainRealm, Ansi)) \
    M(7, UnInitialize, None, None) \
    M(8, SetListenPortRangeRTP, Bool, Result, (Long, ListenStartPort, Plain), (Long, ListenEndPort, Plain)) \
    M(9, SetNetworkMediaRTP, Bool, Result, (Bstr, ListenIP, Ansi), (Long, ListenStartPort, Plain)) \
    M(10, CryptoMediaNONE, Bool, Result, (Bool, Forced, Plain)) \
    M(11, CryptoMediaSDP, Bool, Result, (Bool, Forced, Plain)) \
    M(12, AddNetworkRouteSIP, Bool, Result, (Bstr, AssignedIP, Ansi), (Bstr, RouterIP, Ansi)) \
    M(13, AddNetworkRouteRTP, Bool, Result, (Bstr, AssignedIP, Ansi), (Bstr, RouterIP, Ansi)) \
    M(14, OpenNetworkUDP, Bool, Result, (Bstr, ListenIP, Ansi), (Long, ListenPort, Plain)) \
    M(15, OpenNetworkTCP, Bool, Result, (Bstr, ListenIP, Ansi), (Long, ListenPort, Plain)) \
    M(16, OpenNetworkTLS, Bool, Result, (Bstr, ListenIP, Ansi), (Long, ListenPort, Plain), (Bstr, CertPEM, Ansi)) \
    M(17, CloseNetworkUDP, None, None) \
    M(18, CloseNetworkTCP, None, None) \
    M(19, CloseNetworkTLS, None, None) \
    M(20, AddUser, Bool, Result, (Bstr, UserName, Ansi), (Bstr, Password, Ansi), (Bstr, AudioCodecList, Ansi)) \
    M(21, RemoveUser, None, None, (Bstr, UserName, Ansi)) \
    M(22, RegisterUserExpiry, Bool, Result, (Long, Expiry, Plain)) \
    M(23, AttachRegister, Bool, Result, (UI8, RegId, Plain), (Bstr, UserName, Ansi)) \
    M(24, AcceptRegister, Bool, Result, (UI8, RegId, Plain)) \
    M(25, RejectRegister, Bool, Result, (UI8, RegId, Plain), (Long, StatusCode, Plain), (Bstr, ReasonPhrase, Ansi)) \
    M(26, AuthRegister, Bool, Result, (UI8, RegId, Plain)) \
    M(27, AddLine, Bool, Result, (Bstr, LineName, Ansi), (Long, LineType, Plain), (Bstr, DisplayName, Ansi), (Bstr, UserName, Ansi), (Bstr, AuthLogin, Ansi), (Bstr, AuthPwd, Ansi), (Bstr, DomainRealm, Ansi), (Bstr, ServerAddr, Ansi), (Long, ServerPort, Plain), (Bstr, AudioCodecList, Ansi)) \
    M(28, RemoveLine, None, None, (Bstr, LineName, Ansi)) \
    M(29, RegisterLine, Bool, Result, (Bstr, LineName, Ansi), (Long, Expire, Plain)) \
    M(30, UnRegisterLine, Bool, Result, (Bstr, LineName, Ansi)) \
    M(31, AcceptCallSession, Bool, Result, (UI8, SessionId, Plain), (Long, Timeout, Plain), (Bstr, KeyOpenAI, Ansi), (Bstr, Prompt, Wide), (Bstr, Model, Ansi), (Bstr, Voice, Ansi), (Double, OutputAudioSpeed, Plain)) \
    M(32, RejectCallSession, Bool, Result, (UI8, SessionId, Plain), (Long, StatusCode, Plain), (Bstr, ReasonPhrase, Ansi)) \
    M(33, CloseCallSession, Bool, Result, (UI8, SessionId, Plain)) \
    M(34, DialCallSession, UI8, Result, (Bstr, CallerName, Ansi), (Bstr, CallerId, Ansi), (Bstr, DialNo, Ansi), (Bstr, ToPeerName, Ansi), (Long, Timeout, Plain)) \
    M(35, CallSessionSendStatusResponse, Bool, Result, (UI8, SessionId, Plain), (Long, StatusCode, Plain), (Bstr, ReasonPhrase, Ansi), (Bstr, ContactURI, Ansi)) \
    M(36, SendReqTransferCallBlind, Bool, Result, (UI8, SessionId, Plain), (Bstr, ToUserName, Ansi)) \
    M(37, SendReqTransferCallConsult, Bool, Result, (UI8, SessionId, Plain), (UI8, ToSessionId, Plain)) \
    M(38, AcceptChatMessage, Bool, Result, (UI8, ChatMsgId, Plain), (Bstr, ToPeerName, Ansi)) \
    M(39, RejectChatMessage, None, None, (UI8, ChatMsgId, Plain), (Long, StatusCode, Plain), (Bstr, ReasonPhrase, Ansi)) \
    M(40, SendChatMessageText, UI8, ChatMsgId, (Bstr, MsgFrom, Ansi), (Bstr, MsgTo, Ansi), (Bstr, MsgText, Ansi), (Bstr, ToPeerName, Ansi)) \
    M(41, AudioSessionLost, Bool, Result, (Bool, Enable, Plain), (Long, Timeout, Plain)) \
    M(42, SetUserAgentName, Bool, Result, (Bstr, Name, Ansi)) \
    M(43, GetUserAgentName, Bstr, Result) \
    M(44, SetSessionNameSDP, Bool, Result, (Bstr, Name, Ansi)) \
    M(45, GetSessionNameSDP, Bstr, Result) \
    M(46, SendDigitDTMF, Bool, Result, (UI8, SessionId, Plain), (Bstr, DigitDTMF, Ansi), (Long, TypeDTMF, Plain)) \
    M(47, DetectDigitDTMF, Bool, Result, (UI8, SessionId, Plain), (Long, TypeDTMF, Plain), (Bool, Enable, Plain), (Long, MilliSecTimeout, Plain)) \
    M(48, ActivateSemanticVAD, Bool, Result, (UI8, SessionId, Plain), (Bstr, Eagerness, Ansi)) \
    M(49, ActivateAcousticVAD, Bool, Result, (UI8, SessionId, Plain), (Double, Threshold, Plain), (Long, PrefixPadding, Plain), (Long, SilenceDuration, Plain)) \
    M(50, UpdateSessionOpenAI, Bool, Result, (UI8, SessionId, Plain), (Bstr, Prompt, Wide), (Double, OutputAudioSpeed, Plain)) \
    M(51, SendInputOpenAI, Bool, Result, (UI8, SessionId, Plain), (Bstr, Input, Wide)) \
    M(52, AddFunctionOpenAI, Bool, Result, (UI8, SessionId, Plain), (Bstr, FuncName, Ansi), (Bstr, FuncDesc, Wide)) \
    M(53, RemoveFunctionOpenAI, None, None, (UI8, SessionId, Plain), (Bstr, FuncName, Ansi)) \
    M(54, RemoveFunctionAllOpenAI, None, None, (UI8, SessionId, Plain)) \
    M(55, AddFunctionParamOpenAI, Bool, Result, (UI8, SessionId, Plain), (Bstr, FuncName, Ansi), (Bstr, ParamName, Ansi), (Bstr, ParamDesc, Wide)) \
    M(56, AddFunctionParamEnumOpenAI, Bool, Result, (UI8, SessionId, Plain), (Bstr, FuncName, Ansi), (Bstr, ParamName, Ansi), (Bstr, EnumValue, Wide)) \
    M(57, SendFunctionResultOpenAI, Bool, Result, (UI8, SessionId, Plain), (Bstr, CallId, Ansi), (Bstr, Output, Wide)) \
    M(58, AttackDetectScanSIP, Bool, Result, (Bstr, DomainName, Ansi)) \
    M(59, AttackDetectFloodSIP, Bool, Result, (Long, ReqRecvLimit, Plain)) \
    M(60, AttackDetectBruteForceSIP, Bool, Result, (Long, FailureCount, Plain), (Long, FailureInterval, Plain)) \
    M(61, CallSessionMuteVoice, Bool, Result, (UI8, SessionId, Plain), (Bool, bListen, Plain), (Bool, bSpeak, Plain)) \
    M(62, SetExtDataREC, Bool, Result, (UI8, SessionId, Plain), (Bstr, ExtData, Ansi)) \
    M(63, ConnectToServerREC, Bool, Result, (UI8, SessionId, Plain), (Bstr, CallerName, Ansi), (Bstr, CallerId, Ansi), (Bstr, DialNo, Ansi), (Bstr, ToPeerName, Ansi), (Long, nTimeout, Plain)) \
    M(64, MuteCallServerREC, Bool, Result, (UI8, SessionId, Plain), (Long, nMuteType, Plain)) \
    M(65, GetUserAgentNameCall, Bstr, Result, (UI8, SessionId, Plain)) \
    M(66, AddVectorStoreSearchOpenAI, Bool, Result, (UI8, SessionId, Plain), (Bstr, SearchName, Ansi), (Bstr, SearchDesc, Wide), (Bstr, VectorStoreId, Ansi), (Bstr, Filters, Wide), (Long, nMaxNoResults, Plain)) \
    M(67, RemoveVectorStoreSearchOpenAI, None, None, (UI8, SessionId, Plain), (Bstr, SearchName, Ansi)) \
    M(68, RemoveVectorStoreSearchAllOpenAI, None, None, (UI8, SessionId, Plain)) \
    M(69, InputTranscriptOpenAI, Bool, Result, (UI8, SessionId, Plain), (Bool, Activate, Plain), (Bstr, Model, Ansi), (Bstr, NoiseReduction, Ansi))

// Events have no result column, so a sink has no parameter to answer through. Their DISPIDs are a
// separate set from the methods': 5 is free there but is OnCallSessionCreated here. Rows must be
// found by DISPID, not by place: the 15th row is 25 and the 21st is 15. The highest number, 48,
// sits in the middle while the last row is 47, so the next free number is 49; counting on from the
// last row would give 48 twice. A parameter's own DISPID is its position from 0, so in
// OnQuorVectorSearchStartedOpenAI the name "earchName" stands for 1.
#define QUOR_LUMO_EVENTS(E) \
    E(1, OnRegisterUser, (Bstr, UserName, Ansi), (Bstr, Domain, Ansi), (Bstr, UserAgent, Ansi), (Bstr, FromIP, Ansi), (Long, FromPort, Plain), (UI8, RegId, Plain)) \
    E(2, OnRegisterUserSuccess, (Bstr, UserName, Ansi), (Bstr, FromIP, Ansi), (Long, FromPort, Plain), (UI8, RegId, Plain)) \
    E(3, OnRegisterUserFailed, (Bstr, UserName, Ansi), (Bstr, FromIP, Ansi), (Long, FromPort, Plain), (UI8, RegId, Plain)) \
    E(4, OnUnRegisterUser, (Bstr, UserName, Ansi)) \
    E(5, OnCallSessionCreated, (UI8, SessionId, Plain), (Long, ReasonCode, Plain)) \
    E(6, OnCallSessionClosed, (UI8, SessionId, Plain), (Long, ReasonCode, Plain)) \
    E(7, OnCallSessionConnecting, (UI8, SessionId, Plain), (Long, StatusCode, Plain), (Bstr, ReasonPhrase, Ansi)) \
    E(8, OnCallSessionFailed, (UI8, SessionId, Plain), (Long, StatusCode, Plain), (Bstr, ReasonPhrase, Ansi), (Bstr, Contact, Ansi)) \
    E(9, OnCallSessionConnected, (UI8, SessionId, Plain)) \
    E(10, OnIncomingCall, (UI8, SessionId, Plain), (Bstr, CallerName, Ansi), (Bstr, CallerId, Ansi), (Bstr, DialNo, Ansi), (Long, FromPeerType, Plain), (Bstr, FromPeerName, Ansi), (Bstr, UserAgent, Ansi), (Bstr, FromIP, Ansi), (Long, FromPort, Plain)) \
    E(11, OnCallSessionLost, (UI8, SessionId, Plain)) \
    E(12, OnCallSessionHangup, (UI8, SessionId, Plain)) \
    E(13, OnCallSessionTimeout, (UI8, SessionId, Plain)) \
    E(14, OnCallSessionCancelled, (UI8, SessionId, Plain)) \
    E(25, OnLineRegisterTrying, (Bstr, LineName, Ansi)) \
    E(26, OnLineRegisterFailed, (Bstr, LineName, Ansi), (Long, StatusCode, Plain), (Bstr, ReasonPhrase, Ansi)) \
    E(27, OnLineRegisterSuccess, (Bstr, LineName, Ansi)) \
    E(28, OnLineUnRegisterTrying, (Bstr, LineName, Ansi)) \
    E(29, OnLineUnRegisterFailed, (Bstr, LineName, Ansi), (Long, StatusCode, Plain), (Bstr, ReasonPhrase, Ansi)) \
    E(30, OnLineUnRegisterSuccess, (Bstr, LineName, Ansi)) \
    E(15, OnChatMessageText, (UI8, ChatMsgId, Plain), (Bstr, MsgFrom, Ansi), (Bstr, MsgTo, Ansi), (Bstr, MsgText, Ansi), (Long, FromPeerType, Plain), (Bstr, FromPeerName, Ansi), (Bstr, FromIP, Ansi), (Long, FromPort, Plain)) \
    E(16, OnChatMessageSuccess, (UI8, ChatMsgId, Plain)) \
    E(17, OnChatMessageFailed, (UI8, ChatMsgId, Plain), (Long, StatusId, Plain), (Bstr, ReasonPhrase, Ansi)) \
    E(18, OnChatMessageTimeout, (UI8, ChatMsgId, Plain)) \
    E(19, OnQuorFunctionCallOpenAI, (UI8, SessionId, Plain), (Bstr, FuncName, Ansi), (Bstr, CallId, Ansi), (StrArray, ParamNames, List), (StrArray, ParamValues, List)) \
    E(20, OnQuorSessionUpdatedOpenAI, (UI8, SessionId, Plain)) \
    E(21, OnQuorAudioOutputTranscriptOpenAI, (UI8, SessionId, Plain), (Bstr, Transcript, Wide)) \
    E(48, OnQuorAudioInputTranscriptOpenAI, (UI8, SessionId, Plain), (Bstr, Transcript, Wide)) \
    E(22, OnQuorResponseDoneUsageOpenAI, (UI8, SessionId, Plain), (Long, TotalTokens, Plain), (Long, InputTokens, Plain), (Long, OutputTokens, Plain)) \
    E(42, OnQuorVectorSearchStartedOpenAI, (UI8, SessionId, Plain), (Bstr, earchName, Ansi), (Bstr, Query, Reencoded)) \
    E(43, OnQuorVectorSearchTryingOpenAI, (UI8, SessionId, Plain), (Bstr, earchName, Ansi)) \
    E(44, OnQuorVectorSearchSuccessOpenAI, (UI8, SessionId, Plain), (Bstr, earchName, Ansi), (Bstr, Content, Reencoded)) \
    E(45, OnQuorVectorSearchFailedOpenAI, (UI8, SessionId, Plain), (Bstr, earchName, Ansi), (Bstr, Msg, Reencoded)) \
    E(23, OnQuorStatusOpenAI, (UI8, SessionId, Plain), (Long, StatusId, Plain), (Bstr, tatus, Ansi)) \
    E(24, OnQuorErrorOpenAI, (UI8, SessionId, Plain), (Bstr, Msg, Wide)) \
    E(31, OnAttackDetectedScanSIP, (Bstr, ReqMethod, Ansi), (Bstr, AddrIP, Ansi), (Long, AddrPort, Plain), (Long, AddrType, Plain)) \
    E(32, OnAttackDetectedFloodSIP, (Bstr, AddrIP, Ansi), (Long, AddrPort, Plain), (Long, AddrType, Plain)) \
    E(33, OnAttackDetectedBruteForceSIP, (Bstr, ReqMethod, Ansi), (Long, AuthFailureCount, Plain), (Bstr, AddrIP, Ansi), (Long, AddrPort, Plain), (Long, AddrType, Plain)) \
    E(34, OnSendReqTransferCallTimeout, (UI8, SessionId, Plain)) \
    E(35, OnSendReqTransferCallAccepted, (UI8, SessionId, Plain)) \
    E(36, OnSendReqTransferCallFailed, (UI8, SessionId, Plain), (Long, StatusCode, Plain), (Bstr, ReasonPhrase, Ansi)) \
    E(37, OnServerConnectingREC, (UI8, SessionId, Plain), (Long, StatusCode, Plain), (Bstr, ReasonPhrase, Ansi)) \
    E(38, OnServerConnectedREC, (UI8, SessionId, Plain)) \
    E(39, OnServerFailedREC, (UI8, SessionId, Plain), (Long, StatusCode, Plain), (Bstr, ReasonPhrase, Ansi)) \
    E(40, OnServerTimeoutREC, (UI8, SessionId, Plain)) \
    E(41, OnServerHungupREC, (UI8, SessionId, Plain)) \
    E(46, OnCallSessionErrorLog, (UI8, SessionId, Plain), (Long, ErrorCode, Plain), (Bstr, ErrorMsg, Ansi)) \
    E(47, OnQuorErrorLog, (Bstr, FuncName, Ansi), (Long, ErrorCode, Plain), (Bstr, ErrorMsg, Ansi))
