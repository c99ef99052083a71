#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "runtime/CQuorString.h"
#include "runtime/CQuorThreadUILib.h"
#include "telephony/CSIPLayerExRequestData.h"
#include "telephony/ISIPLayerExRequests.h"

class CQuorSIPLayerExEventUI;

// The SIP-layer thread "xQuorSIPLayerExThreadUI": every telephony request
// runs here, one at a time, on the main object that OnThreadStart builds.
//
// Caller side (any thread but this one): one method per request. Each packs
// its arguments into a record on the caller's stack, posts it with the
// request code as a synchronous call job (through the queued-post queue for
// the answers to registrations and calls, else the message queue) and returns
// the result; a request that cannot be posted, or that meets a thread being
// stopped, gives false, -1 or an empty text. CryptoMediaNONE, CryptoMediaSDP
// and the callback service do not wait.
//
// The thread object and its event object belong to one PBX object: nothing
// here is process-wide, so a second PBX object neither sees nor takes over
// this one's callbacks and records.
class CQuorSIPLayerExThreadUI : public CQuorThreadUILib {
public:
    static constexpr const char* kThreadName = "xQuorSIPLayerExThreadUI";
    static constexpr int kStackSize = 4000000;

    // Builds the main object on the new thread; a null factory or result
    // leaves the thread without one, and every request then fails.
    using MainFactory = std::function<std::unique_ptr<ISIPLayerExRequests>()>;

    explicit CQuorSIPLayerExThreadUI(MainFactory factory);
    ~CQuorSIPLayerExThreadUI() override;

    // Starts the thread with its stack and queued-post queue; returns once
    // the main object is built.
    bool Start();
    // Stops the thread: requests that are still waiting to run are released
    // with their failure values, callbacks are freed unrun, and the main
    // object is deleted on the thread.
    void Stop();

    // The event object that carries deferred callbacks (code 100); set by the
    // owner before the first deferred callback.
    void SetEventObject(CQuorSIPLayerExEventUI* events) { m_events.store(events); }
    // Set by a successful Initialize, cleared before UnInitialize is sent.
    bool IsRunning() const { return m_running.load(); }
    // From the start of Stop until the next Start.
    bool IsStopping() const { return m_closing.load(); }
    // Whether the start hook built a main object; requests fail without one.
    bool HasMainObject() const { return m_hasMain.load(); }
    // On the SIP-layer thread, the object that runs it; null elsewhere.
    static CQuorSIPLayerExThreadUI* Current();

    // The callback service. Direct: request 147 is posted at once. Deferred:
    // first through the event window as record 100, so that it runs after
    // every event record queued before it has been delivered. Either way the
    // callback runs on this thread only while the layer is running, and the
    // record is freed in every case. Returns whether the first post worked.
    bool RunCallback(bool deferred, SIPLayerExCallback callback, std::intptr_t value, void* data);
    // The same for code running on a SIP-layer thread: its own thread object.
    static bool RunCallbackHere(bool deferred, SIPLayerExCallback callback, std::intptr_t value, void* data);

    // --- requests: the Call and Queued rows of the request table (among
    // them the answers to a REFER received on a session, which the PBX
    // object has no method for, so its owner sends them here directly),
    // then those written by hand.
#define QUOR_TELE_DECLARE_CALLER_Call(name, answer, params) QUOR_SIP_LAYER_ANSWER(answer) name params;
#define QUOR_TELE_DECLARE_CALLER_Queued QUOR_TELE_DECLARE_CALLER_Call
#define QUOR_TELE_DECLARE_CALLER_Hand(name, answer, params)
#define QUOR_TELE_DECLARE_CALLER_None(name, answer, params)
#define QUOR_TELE_DECLARE_CALLER(name, code, answer, params, args, fields, caller, main)                               \
    QUOR_TELE_DECLARE_CALLER_##caller(name, answer, params)
    QUOR_SIP_LAYER_REQUESTS(QUOR_TELE_DECLARE_CALLER)
#undef QUOR_TELE_DECLARE_CALLER
#undef QUOR_TELE_DECLARE_CALLER_None
#undef QUOR_TELE_DECLARE_CALLER_Hand
#undef QUOR_TELE_DECLARE_CALLER_Queued
#undef QUOR_TELE_DECLARE_CALLER_Call
    bool Initialize(const char* domainRealm, void* sink);
    void UnInitialize();
    std::int32_t GetLayerLastError();
    bool CryptoMediaNONE(bool forced);
    bool CryptoMediaSDP(bool forced);
    bool CloseNetworkUDP();
    bool CloseNetworkTCP();
    bool CloseNetworkTLS();
    bool AddLine(const char* lineName, std::int32_t lineType, const char* displayName, const char* userName,
                 const char* authLogin, const char* authPwd, const char* domainRealm, const char* serverAddr,
                 std::int32_t serverPort, const char* audioCodecList);
    bool CloseCallSession(std::uint32_t sessionId);
    std::int32_t SendChatMessageText(const char* msgFrom, const char* msgTo, const char* msgText,
                                     std::int32_t toPeerType, const char* toPeerName);

protected:
    void OnThreadStart() override;
    void OnThreadEnd() override;
    void OnCall(int id, void* p1, std::intptr_t p2) override;

private:
    bool Send(SIPLayerExRequest code, CSIPLayerExRequestData* record, void* result, bool queued);
    bool SendBool(SIPLayerExRequest code, CSIPLayerExRequestData* record, bool queued);
    std::int32_t SendInt(SIPLayerExRequest code, CSIPLayerExRequestData* record, bool queued);
    CQuorString SendText(SIPLayerExRequest code, CSIPLayerExRequestData* record, bool queued);
    void Dispatch(ISIPLayerExRequests* m, SIPLayerExRequest code, CSIPLayerExRequestData* r, void* result);
    static void DeferredArrived(void* anchor, void* record);
    static void DeferredDropped(void* anchor, void* record);

    // What a deferred callback on its way through the window holds of this
    // object: it may arrive after this object is gone, and then finds null.
    struct Anchor {
        std::mutex mutex;
        CQuorSIPLayerExThreadUI* thread;
    };

    MainFactory m_factory;
    std::shared_ptr<Anchor> m_anchor;
    std::unique_ptr<ISIPLayerExRequests> m_main;   // this thread only
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_hasMain{false};
    std::atomic<CQuorSIPLayerExEventUI*> m_events{nullptr};
};
