#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "com/QuorLumoPP.h"
#include "com/ServerLibLumoTable.h"

// The engine's API as the COM class sees it, expanded from the interface
// table: one operation per method of IServerLibLumo, of the same name, and
// one event operation per event of _IServerLibLumoEvents, in the table's
// order. Text arrives as UTF-8, or as the caller's UTF-16 where the table
// marks a parameter wide; ids are unsigned 64-bit, numbers 32-bit. A text
// result points into a per-thread result string of the engine, valid until
// the next text-returning call on the same thread.
//
// Every operation runs on the COM thread (the object's creator) and takes
// one of three roads: down the SIP side (the PBX object on the SIP-layer
// thread; a failure is recorded and reported under the method's name, and
// OnQuorErrorLog fires after the method has returned), onto the AI thread
// (a failure shows in the result alone), or both. No operation checks that
// Initialize ran: before it the SIP side answers without a server and the
// AI side refuses. The operations are virtual so that a test can stand in
// for the engine under the COM class.
class ISIPLayerExRequests;

namespace QuorServerCOM {

class CQuorServerMain;

// Types of the table's (type, form) pairs as the facade takes them.
#define QUOR_FACADE_IN_Bstr_Ansi const char*
#define QUOR_FACADE_IN_Bstr_Wide const char16_t*
#define QUOR_FACADE_IN_Bstr_Reencoded const char16_t*
#define QUOR_FACADE_IN_Long_Plain int
#define QUOR_FACADE_IN_UI8_Plain std::uint64_t
#define QUOR_FACADE_IN_Double_Plain double
#define QUOR_FACADE_IN_Bool_Plain bool
#define QUOR_FACADE_IN_StrArray_List const char16_t* const*
#define QUOR_FACADE_OUT_None void
#define QUOR_FACADE_OUT_Bool bool
#define QUOR_FACADE_OUT_Long int
#define QUOR_FACADE_OUT_UI8 std::uint64_t
#define QUOR_FACADE_OUT_Bstr const char*

#define QUOR_FACADE_PARAM(type, name, form) QUOR_FACADE_IN_##type##_##form name
#define QUOR_FACADE_PARAM_UNREAD(type, name, form) [[maybe_unused]] QUOR_FACADE_IN_##type##_##form name

// Methods the COM class answers itself, without the engine.
#define QUOR_LUMO_OWN_GetVersionFile QUOR_PP_MARK
#define QUOR_LUMO_OWN_GetVersionSDK QUOR_PP_MARK
#define QUOR_LUMO_IS_OWN(name) QUOR_PP_IS_MARKED(QUOR_LUMO_OWN_, name)

class CQuorServerLib {
public:
    // Builds the hub and with it the whole engine.
    CQuorServerLib();
    // The same over another telephony main object (a recording stand-in).
    explicit CQuorServerLib(const std::function<std::unique_ptr<ISIPLayerExRequests>()>& sipLayer);
    // A facade without an engine, whose operations all answer their failure
    // value: the base of stand-ins.
    struct WithoutEngine {};
    explicit CQuorServerLib(WithoutEngine);
    // Deletes the hub (the AI engine, then the SIP side with its threads).
    virtual ~CQuorServerLib();
    CQuorServerLib(const CQuorServerLib&) = delete;
    CQuorServerLib& operator=(const CQuorServerLib&) = delete;

#define QUOR_FACADE_METHOD_DECLARE_0(dispid, name, result, rname, ...) \
    virtual QUOR_FACADE_OUT_##result name(QUOR_PP_MAP(QUOR_FACADE_PARAM_UNREAD, QUOR_PP_COMMA, __VA_ARGS__));
#define QUOR_FACADE_METHOD_DECLARE_1(...)
#define QUOR_FACADE_METHOD_DECLARE(dispid, name, ...) \
    QUOR_PP_CAT(QUOR_FACADE_METHOD_DECLARE_, QUOR_LUMO_IS_OWN(name))(dispid, name, __VA_ARGS__)
    QUOR_LUMO_METHODS(QUOR_FACADE_METHOD_DECLARE)

    // Whether a host hears the events: a received text that nobody hears
    // gets its final answer at once instead of waiting for the sweep.
    // COM thread only.
    virtual bool HasEventListener() { return true; }

    // Event operations, called on the COM thread; empty here.
#define QUOR_FACADE_EVENT_DECLARE(dispid, name, ...) \
    virtual void name(QUOR_PP_MAP(QUOR_FACADE_PARAM_UNREAD, QUOR_PP_COMMA, __VA_ARGS__)) {}
    QUOR_LUMO_EVENTS(QUOR_FACADE_EVENT_DECLARE)
#undef QUOR_FACADE_EVENT_DECLARE

    // Null for a facade without an engine.
    CQuorServerMain* Hub() { return m_hub.get(); }

    // Tells the host, through OnQuorErrorLog once the COM thread dispatches
    // again, of a setting the engine could not use and did without; code 0,
    // as it is no numbered error and leaves the last error as it was.
    void ReportSettingProblem(const char* apiName, const char* text);

private:
    std::unique_ptr<CQuorServerMain> m_hub;
};

}  // namespace QuorServerCOM
