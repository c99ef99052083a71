#pragma once
#include <cstdint>
#include <memory>

#include "sip/server/CQuorServerLibSIP.h"
#include "telephony/CQuorServerExSIP.h"

// The telephony engine of a SIP-layer thread: the one object that talks to
// the SIP server library. Going down it completes arguments from its tables
// (line names become line ids, codec lists get their defaults, calls their
// recorded data) and keeps the error number of the last failure; coming up
// it updates the tables and hands each library event to the server object
// of its feature.
//
// Constructed on the SIP-layer thread (which starts the SIP server thread)
// and used there only; the library's operations block that thread while the
// server thread runs them, and its events arrive on it one at a time.
class CQuorServerExLibSIP final : public CQuorServerLibSIP, public CQuorServerExSIP {
public:
    static std::unique_ptr<CQuorServerExSIP> Create();

    CQuorServerExLibSIP();
    // Frees the tables, then the library stops the SIP server thread.
    ~CQuorServerExLibSIP() override;

#define QUOR_TELE_DECLARE_OVERRIDE(name, result, params, args) result name params override;
    QUOR_TELE_ENGINE_OPERATIONS(QUOR_TELE_DECLARE_OVERRIDE)
#undef QUOR_TELE_DECLARE_OVERRIDE

    // The codec list of a call: the first non-empty of the peer's own list,
    // the list given or offered, and "32" (mu-law, then A-law).
    static CQuorString ChooseCodecList(const char* peerList, const char* givenList);

    // --- the dial tone of a call, kept in its call information
    // Arms the tone with the wave; false without call information.
    static bool ArmTone(CQuorCallInfoTableSIP& calls, std::uint32_t callId, std::uint32_t waveId);
    // After a 180 or 183 was sent: true (with the wave) when an armed tone
    // that was not playing starts now.
    static bool StartToneOnStatus(CQuorCallInfoTableSIP& calls, std::uint32_t callId, std::int32_t statusCode,
                                  std::uint32_t& waveId);
    // True (with the wave) when a playing, armed tone stops now.
    static bool StopTone(CQuorCallInfoTableSIP& calls, std::uint32_t callId, std::uint32_t& waveId);

    // --- the library's events, on the SIP-layer thread. Public, so a test
    // can deliver an event as the library would.
#define QUOR_TELE_DECLARE_EVENT(name, channel, form, node, lib, params, args, fields, api, slot)                       \
    void On##name params override;
    QUOR_SIP_SERVER_EVENTS(QUOR_TELE_DECLARE_EVENT)
#undef QUOR_TELE_DECLARE_EVENT
    void OnHoldCallTimeout(std::uint32_t callId, int statusCode, const char* reasonPhrase) override;
    void OnUnHoldCallTimeout(std::uint32_t callId, int statusCode, const char* reasonPhrase) override;

private:
    // Keeps the library's error number after a failed operation.
    void TakeLibraryError();
    template <class R>
    R Checked(R result);
    // The line id of a name; -1 with 253 when unknown.
    bool LineIdOf(const char* lineName, std::uint32_t& lineId);
    // An operation the server library does not offer yet.
    template <class R>
    R NotAvailable();
    bool Known(std::uint32_t callId) const { return CallInfo().HasCallInfo(callId); }
};
