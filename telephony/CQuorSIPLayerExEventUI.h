#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "runtime/CQuorPipeErrorHandler.h"
#include "runtime/CQuorRunnableEventUILib.h"
#include "runtime/CQuorSocketErrorHandler.h"
#include "runtime/CQuorSystemErrorHandler.h"
#include "telephony/CSIPLayerExEventData.h"
#include "telephony/ISIPLayerExEvents.h"

// Carries every event of the SIP layer to the thread that created its window
// and hands it to the target there. From construction on it is the
// process-wide sink of system and socket errors, and it is the pipe-error sink
// of the pipes it is handed; errors become records 179 like any event, so
// they are lost while no window exists.
//
// Posters run on any thread. Records of the ordered codes go through the
// window's ordered queue (message 1126), the others as message 1125; the
// window delivers one ordered record per message before the record a 1125
// message carries. A record whose post fails is freed and the poster returns
// false.
class CQuorSIPLayerExEventUI : public CQuorRunnableEventUILib,
                               public CQuorSocketErrorHandler,
                               public CQuorSystemErrorHandler,
                               public CQuorPipeErrorHandler {
public:
    CQuorSIPLayerExEventUI();
    // Frees every record still on its way without delivering it. Posters of
    // the SIP-layer thread must have stopped; the error sinks leave first.
    ~CQuorSIPLayerExEventUI() override;

    // Sets the target and makes the window on the calling thread; false when
    // the window cannot be made.
    bool Create(ISIPLayerExEvents* target);
    // Delivers what is still queued, then ends the window (on the window's
    // thread; elsewhere the records wait to be freed with this object).
    void Destroy();

    // Code 100: callback(arg1, arg2) on the window's thread. When the record
    // is dropped undelivered, discard(arg1, arg2) runs instead, on whatever
    // thread drops it. On false neither runs and the arguments stay the
    // caller's.
    bool PostRunCallback(SIPLayerExEventCallback callback, void* arg1, void* arg2, SIPLayerExEventCallback discard);

#define QUOR_TELE_POST_Post(name, params) bool Post##name params;
#define QUOR_TELE_POST_Relay(name, params)
#define QUOR_TELE_DECLARE_POSTER(name, code, queue, form, params, args, fields, up, pbx)                               \
    QUOR_TELE_POST_##form(name, params)
    QUOR_SIP_LAYER_EVENTS(QUOR_TELE_DECLARE_POSTER)
#undef QUOR_TELE_DECLARE_POSTER
#undef QUOR_TELE_POST_Relay
#undef QUOR_TELE_POST_Post
    // Code 109: delivered as the closed event, one message later.
    bool PostCallSessionClosing(std::uint32_t sessionId, std::int32_t leg, std::int32_t reasonCode);
    // Code 152: the record keeps a copy of the buffer; false when it cannot.
    bool PostRecordedWave(std::uint32_t sessionId, std::int32_t leg, const std::uint8_t* bufferData,
                          std::int32_t bufferLength);

    void OnSocketError(int code, const char* text) override;
    void OnSystemError(int code, const char* text) override;
    void OnPipeError(int code, const char* text) override;

    static bool IsOrderedCode(std::int32_t code);
    // Records posted and not yet delivered or freed, for tests.
    std::size_t GetRecordsInFlight() const;

protected:
    void OnEvent(int id, std::intptr_t param, void* object) override;

private:
    static std::unique_ptr<CSIPLayerExEventData> NewRecord(SIPLayerExEvent code);
    bool Send(std::unique_ptr<CSIPLayerExEventData> record);
    static void Drop(CSIPLayerExEventData* record);
    void Deliver(CSIPLayerExEventData& record);

    ISIPLayerExEvents* m_target = nullptr;   // window thread
    std::atomic<bool> m_discarding{false};
    // Every record between a successful post and its delivery, so that none
    // is lost with a window ended elsewhere or with this object. A poster
    // holds the lock from its post to the insert, so a delivery never looks
    // before the record is listed.
    mutable std::mutex m_flightLock;
    std::unordered_set<CSIPLayerExEventData*> m_inFlight;
};
