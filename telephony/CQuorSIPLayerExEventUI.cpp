/*
 * Takes events from any thread and calls the target on the window's thread. Each poster fills a
 * fresh heap record and gives it to Send, which lists it in m_inFlight and posts its address;
 * OnEvent strikes it off the list and Deliver turns it back into a call. Whoever removes a record
 * from the list owns it, so it is freed once: after delivery, on a failed post or by the
 * destructor. The event table generates most posters, the ordered test and the delivery cases,
 * which keeps their codes and fields in step.
 */
#include "telephony/CQuorSIPLayerExEventUI.h"

#include <utility>
#include <vector>

CQuorSIPLayerExEventUI::CQuorSIPLayerExEventUI() = default;

CQuorSIPLayerExEventUI::~CQuorSIPLayerExEventUI()
{
    // No error report may start on a half-destroyed object.
    UnregisterSocketSink();
    UnregisterSystemSink();
    // Raised before the window ends, because ending it can still bring queued records to OnEvent,
    // which must then free them instead of calling a target that may be gone.
    m_discarding = true;
    CQuorRunnableEventUILib::Destroy();
    std::vector<CSIPLayerExEventData*> left;
    {
        std::lock_guard lock(m_flightLock);
        // Taken out under the lock but dropped after it, since a discard callback is foreign code
        // and could itself come back for the lock.
        left.assign(m_inFlight.begin(), m_inFlight.end());
        m_inFlight.clear();
    }
    for (CSIPLayerExEventData* record : left)
        Drop(record);
}

bool CQuorSIPLayerExEventUI::Create(ISIPLayerExEvents* target)
{
    m_target = target;
    return CQuorRunnableEventUILib::Create();
}

void CQuorSIPLayerExEventUI::Destroy()
{
    // m_discarding stays down here, unlike in the destructor, so records drained on the way out
    // still reach the target.
    CQuorRunnableEventUILib::Destroy();
}

std::size_t CQuorSIPLayerExEventUI::GetRecordsInFlight() const
{
    std::lock_guard lock(m_flightLock);
    return m_inFlight.size();
}

bool CQuorSIPLayerExEventUI::IsOrderedCode(std::int32_t code)
{
#define QUOR_TELE_ORDERED_Ordered(name) || code == static_cast<std::int32_t>(SIPLayerExEvent::Evt##name)
#define QUOR_TELE_ORDERED_Plain(name)
#define QUOR_TELE_ORDERED(name, code, queue, form, params, args, fields, up, pbx) QUOR_TELE_ORDERED_##queue(name)
    // The table expands to a chain such as false || code == A || code == B, with only Ordered rows
    // adding a term. Codes outside the table, such as EvtRecordedWave, therefore count as plain.
    return false QUOR_SIP_LAYER_EVENTS(QUOR_TELE_ORDERED);
#undef QUOR_TELE_ORDERED
#undef QUOR_TELE_ORDERED_Plain
#undef QUOR_TELE_ORDERED_Ordered
}

std::unique_ptr<CSIPLayerExEventData> CQuorSIPLayerExEventUI::NewRecord(SIPLayerExEvent code)
{
    auto record = std::make_unique<CSIPLayerExEventData>();
    record->Code = static_cast<std::int32_t>(code);
    return record;
}

bool CQuorSIPLayerExEventUI::Send(std::unique_ptr<CSIPLayerExEventData> record)
{
    const std::int32_t code = record->Code;
    std::lock_guard lock(m_flightLock);
    // Listed and posted under one lock: the window's thread may pick the record up at once, and
    // OnEvent, finding it unlisted, would return without delivering or freeing it.
    m_inFlight.insert(record.get());
    const bool posted = IsOrderedCode(code) ? PostEventQueued(code, 0, record.get()) : PostEvent(code, 0, record.get());
    if (!posted) {
        m_inFlight.erase(record.get());
        return false;   // the record goes with the unique_ptr
    }
    record.release();
    return true;
}

void CQuorSIPLayerExEventUI::Drop(CSIPLayerExEventData* record)
{
    if (record->Discard)
        record->Discard(record->CallbackArg1, record->CallbackArg2);
    delete record;
}

void CQuorSIPLayerExEventUI::OnEvent(int /*id*/, std::intptr_t /*param*/, void* object)
{
    auto* raw = static_cast<CSIPLayerExEventData*>(object);
    {
        std::lock_guard lock(m_flightLock);
        // The lock ends with this block because Deliver can call Send, which takes the same lock;
        // holding it any longer would deadlock.
        if (m_inFlight.erase(raw) == 0)
            return;   // not one of ours
    }
    std::unique_ptr<CSIPLayerExEventData> record(raw);
    if (m_discarding) {
        Drop(record.release());
        return;
    }
    Deliver(*record);
}

void CQuorSIPLayerExEventUI::Deliver(CSIPLayerExEventData& record)
{
    const auto* e = &record;
    switch (static_cast<SIPLayerExEvent>(record.Code)) {
    case SIPLayerExEvent::EvtRunCallback:
        if (e->Callback)
            e->Callback(e->CallbackArg1, e->CallbackArg2);
        return;
    case SIPLayerExEvent::EvtCallSessionClosing: {
        // The closed event travels one message later than the closing one,
        // so every ordered record ahead of it (the hangup) is delivered first.
        auto closed = NewRecord(SIPLayerExEvent::EvtCallSessionClosed);
        // The target is not called for the closing record itself: a close of session 7, leg 1,
        // reason 3 reaches it only when this second record, with the same three numbers, comes
        // round.
        closed->Num1 = e->Num1;
        closed->Num2 = e->Num2;
        closed->Num3 = e->Num3;
        Send(std::move(closed));
        return;
    }
    default:
        break;
    }
    // Callbacks and closing records have returned above, so they work even without a target.
    if (!m_target)
        return;
    const CSIPLayerExEventData& r = record;
    switch (static_cast<SIPLayerExEvent>(record.Code)) {
// std::tie fields becomes a tie over members of r, which is why the local must have that name; the
// posters bind the same r to store into the same members.
#define QUOR_TELE_DELIVER(name, code, queue, form, params, args, fields, up, pbx)                                      \
    case SIPLayerExEvent::Evt##name:                                                                                   \
        QuorEventFields::Deliver(*m_target, &ISIPLayerExEvents::On##name, std::tie fields);                           \
        break;
        QUOR_SIP_LAYER_EVENTS(QUOR_TELE_DELIVER)
#undef QUOR_TELE_DELIVER
    case SIPLayerExEvent::EvtRecordedWave:
        m_target->OnRecordedWave(static_cast<std::uint32_t>(r.Num1), r.Num2, r.Buffer);
        break;
    default:
        break;
    }
}

bool CQuorSIPLayerExEventUI::PostRunCallback(SIPLayerExEventCallback callback, void* arg1, void* arg2,
                                             SIPLayerExEventCallback discard)
{
    auto e = NewRecord(SIPLayerExEvent::EvtRunCallback);
    e->Callback = callback;
    e->CallbackArg1 = arg1;
    e->CallbackArg2 = arg2;
    e->Discard = discard;
    return Send(std::move(e));
}

void CQuorSIPLayerExEventUI::OnSocketError(int code, const char* text)
{
    PostQuorErrorLog("Socket-Core", code, text);
}

void CQuorSIPLayerExEventUI::OnSystemError(int code, const char* text)
{
    PostQuorErrorLog("System-Core", code, text);
}

void CQuorSIPLayerExEventUI::OnPipeError(int code, const char* text)
{
    PostQuorErrorLog("Pipe-Core", code, text);
}

// --- one poster per event code

bool CQuorSIPLayerExEventUI::PostCallSessionClosing(std::uint32_t sessionId, std::int32_t leg, std::int32_t reasonCode)
{
    auto e = NewRecord(SIPLayerExEvent::EvtCallSessionClosing);
    e->Num1 = static_cast<std::int32_t>(sessionId);
    e->Num2 = leg;
    e->Num3 = reasonCode;
    return Send(std::move(e));
}

bool CQuorSIPLayerExEventUI::PostRecordedWave(std::uint32_t sessionId, std::int32_t leg, const std::uint8_t* bufferData,
                                              std::int32_t bufferLength)
{
    auto e = NewRecord(SIPLayerExEvent::EvtRecordedWave);
    // The id travels through a signed field and is cast back on delivery: 4000000000 is stored as
    // -294967296 and comes out as 4000000000 again.
    e->Num1 = static_cast<std::int32_t>(sessionId);
    e->Num2 = leg;
    // The copy lets the caller reuse its buffer at once; when it fails, nothing has been posted
    // and the unique_ptr frees the record.
    if (!e->Buffer.Append(bufferData, bufferLength))
        return false;
    return Send(std::move(e));
}

// The posters of the table: each copies its arguments into a fresh record
// of its code.
#define QUOR_TELE_POSTER_Post(name, params, args, fields)                                                             \
    bool CQuorSIPLayerExEventUI::Post##name params                                                                     \
    {                                                                                                                  \
        auto record = NewRecord(SIPLayerExEvent::Evt##name);                                                           \
        {                                                                                                              \
            CSIPLayerExEventData& r = *record;                                                                         \
            QuorEventFields::StoreAll(std::tie fields QUOR_EVENT_TAIL args);                                           \
        }                                                                                                              \
        return Send(std::move(record));                                                                                \
    }
// Relay rows yield no poster, but their delivery case above still exists.
#define QUOR_TELE_POSTER_Relay(name, params, args, fields)
#define QUOR_TELE_DEFINE_POSTER(name, code, queue, form, params, args, fields, up, pbx)                                \
    QUOR_TELE_POSTER_##form(name, params, args, fields)
QUOR_SIP_LAYER_EVENTS(QUOR_TELE_DEFINE_POSTER)
#undef QUOR_TELE_DEFINE_POSTER
#undef QUOR_TELE_POSTER_Relay
#undef QUOR_TELE_POSTER_Post
