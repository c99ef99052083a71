/*
 * Runs the SIP layer's main object on a thread of its own and lets other threads use it as if by
 * plain calls. A caller packs its arguments into a record, Send posts it and waits, OnCall unpacks
 * it on the thread for the main object, and the answer returns through a result location or the
 * record. Start comes first, then Initialize, which raises m_running and so admits callbacks;
 * UnInitialize and Stop lower it. Callbacks have no waiting caller and travel in heap records;
 * deferred ones detour through the event window, with the shared Anchor covering the case that
 * this object dies meanwhile.
 */
#include "telephony/CQuorSIPLayerExThreadUI.h"

#include <utility>

#include "telephony/CQuorSIPLayerExEventUI.h"

namespace {

// The thread object of the SIP-layer thread that runs the calling code.
thread_local CQuorSIPLayerExThreadUI* t_current = nullptr;

void StoreBool(void* result, bool value)
{
    if (result)
        *static_cast<std::uint8_t*>(result) = value ? 1 : 0;
}

void StoreInt(void* result, std::int32_t value)
{
    if (result)
        *static_cast<std::int32_t*>(result) = value;
}

void StoreText(void* result, const CQuorString& value)
{
    if (result)
        *static_cast<CQuorString*>(result) = value;
}

}   // namespace

CQuorSIPLayerExThreadUI::CQuorSIPLayerExThreadUI(MainFactory factory)
    : m_factory(std::move(factory)), m_anchor(std::make_shared<Anchor>())
{
    // The Anchor is shared with deferred callbacks on their way, which may outlive this object;
    // they reach it only through this pointer.
    m_anchor->thread = this;
}

CQuorSIPLayerExThreadUI::~CQuorSIPLayerExThreadUI()
{
    {
        // Cleared under the lock before the thread stops: a DeferredArrived already past its test
        // finishes its post first, and a later one finds null and frees its record.
        std::lock_guard lock(m_anchor->mutex);
        m_anchor->thread = nullptr;
    }
    Stop();
}

bool CQuorSIPLayerExThreadUI::Start()
{
    m_closing = false;
    return StartThreadEx(kThreadName, kStackSize, true);
}

void CQuorSIPLayerExThreadUI::Stop()
{
    m_running = false;
    // Raised before the quit: jobs the loop still holds are drained without
    // being run, so their callers get the failure value at once.
    m_closing = true;
    StopThread();
}

CQuorSIPLayerExThreadUI* CQuorSIPLayerExThreadUI::Current()
{
    return t_current;
}

void CQuorSIPLayerExThreadUI::OnThreadStart()
{
    // The main object is made on its own thread. With an empty factory, or one that returns null,
    // m_main stays null and OnCall leaves every request unanswered.
    if (m_factory)
        m_main = m_factory();
    m_hasMain = m_main != nullptr;
    t_current = this;
}

void CQuorSIPLayerExThreadUI::OnThreadEnd()
{
    m_hasMain = false;
    // Destroyed before t_current is cleared, so the main object's destructor can still find this
    // thread through Current().
    m_main.reset();
    t_current = nullptr;
}

// --- callback service

bool CQuorSIPLayerExThreadUI::RunCallback(bool deferred, SIPLayerExCallback callback, std::intptr_t value, void* data)
{
    auto record = std::make_unique<CSIPLayerExRequestData>();
    record->Callback = callback;
    record->CallbackValue = value;
    record->CallbackData = data;
    if (!deferred) {
        // No one waits for this call, so the record lives on the heap and OnCall frees it. The
        // result argument is 0, so the callback gets a null result pointer.
        if (!PostCall(static_cast<int>(SIPLayerExRequest::ReqRunCallback), record.get(), 0, false, false))
            return false;
        // Only forgets the pointer: the thread may have run the callback and freed the record by
        // now, so it must not be touched.
        record.release();
        return true;
    }
    CQuorSIPLayerExEventUI* events = m_events.load();
    if (!events)
        return false;
    // A heap copy of the shared_ptr keeps the Anchor alive while the record travels;
    // DeferredArrived or DeferredDropped deletes it. Until the post succeeds both unique_ptrs
    // still own their objects, so a false return frees them.
    auto anchor = std::make_unique<std::shared_ptr<Anchor>>(m_anchor);
    if (!events->PostRunCallback(&DeferredArrived, anchor.get(), record.get(), &DeferredDropped))
        return false;
    anchor.release();
    record.release();
    return true;
}

bool CQuorSIPLayerExThreadUI::RunCallbackHere(bool deferred, SIPLayerExCallback callback, std::intptr_t value,
                                              void* data)
{
    CQuorSIPLayerExThreadUI* self = Current();
    return self && self->RunCallback(deferred, callback, value, data);
}

void CQuorSIPLayerExThreadUI::DeferredArrived(void* anchor, void* record)
{
    // On the event window's thread, after the records queued ahead of it.
    std::unique_ptr<std::shared_ptr<Anchor>> a(static_cast<std::shared_ptr<Anchor>*>(anchor));
    std::unique_ptr<CSIPLayerExRequestData> r(static_cast<CSIPLayerExRequestData*>(record));
    // Declared last, so it is released first: the local a may hold the last reference to the
    // Anchor, and destroying a mutex that is still locked is undefined behaviour.
    std::lock_guard lock((*a)->mutex);
    CQuorSIPLayerExThreadUI* self = (*a)->thread;
    // The record now goes back to the SIP-layer thread as an ordinary request. If the object is
    // gone or not running, or the post fails, r frees the record and the callback never runs.
    if (self && self->IsRunning() &&
        self->PostCall(static_cast<int>(SIPLayerExRequest::ReqRunCallback), r.get(), 0, false, false))
        r.release();
}

void CQuorSIPLayerExThreadUI::DeferredDropped(void* anchor, void* record)
{
    delete static_cast<std::shared_ptr<Anchor>*>(anchor);
    delete static_cast<CSIPLayerExRequestData*>(record);
}

// --- the thread side

void CQuorSIPLayerExThreadUI::OnCall(int id, void* p1, std::intptr_t p2)
{
    const auto code = static_cast<SIPLayerExRequest>(id);
    // p1 is not a record for every request: for the crypto and record-format ones it holds a plain
    // number, so r must not be dereferenced before the code is known.
    auto* r = static_cast<CSIPLayerExRequestData*>(p1);
    void* result = reinterpret_cast<void*>(p2);
    // Requests 147 and 185 own their heap record, run or not.
    std::unique_ptr<CSIPLayerExRequestData> owned;
    if (code == SIPLayerExRequest::ReqRunCallback || code == SIPLayerExRequest::ReqSendAudioData)
        owned.reset(r);
    ISIPLayerExRequests* m = m_main.get();
    // Nothing is written to result here, so the caller reads the value it preset: false from
    // SendBool, -1 from SendInt, an empty string from SendText.
    if (m_closing || !m)
        return;
    switch (code) {
    case SIPLayerExRequest::ReqRunCallback:
        // m_running is tested here because UnInitialize may have lowered it after the callback was
        // queued. The record is valid only during the callback; owned frees it on return.
        if (r && r->Callback && m_running)
            r->Callback(r->CallbackValue, r->CallbackData, r, result);
        return;
    case SIPLayerExRequest::ReqSendAudioData:
        if (r)
            m->SendAudioData(r->Id, r->Id2, r->Buffer);
        return;
    case SIPLayerExRequest::ReqCryptoMediaNONE:
        m->CryptoMediaNONE(p1 != nullptr);
        return;
    case SIPLayerExRequest::ReqCryptoMediaSDP:
        m->CryptoMediaSDP(p1 != nullptr);
        return;
    case SIPLayerExRequest::ReqSetRecordFormat:
        StoreBool(result, m->SetRecordFormat(static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(p1))));
        return;
    default:
        Dispatch(m, code, r, result);
        return;
    }
}

void CQuorSIPLayerExThreadUI::Dispatch(ISIPLayerExRequests* m, SIPLayerExRequest code, CSIPLayerExRequestData* r,
                                       void* result)
{
// Yields (false) for a request without fields and (false || true) for one with fields. So a
// request without fields runs with a null record, while one that needs fields but has no record is
// skipped.
#define QUOR_TELE_HAS_FIELDS(...) (false __VA_OPT__(|| true))
#define QUOR_TELE_ANSWER_Bool(call) StoreBool(result, call)
#define QUOR_TELE_ANSWER_Int(call) StoreInt(result, call)
#define QUOR_TELE_ANSWER_Text(call) StoreText(result, call)
// The Rec forms leave the answer in the caller's record, to be read after Send returns; the forms
// above write to the result location.
#define QUOR_TELE_ANSWER_RecBool(call) r->BoolResult = (call) ? 1 : 0
#define QUOR_TELE_ANSWER_RecInt(call) r->IntResult = call
#define QUOR_TELE_ANSWER_RecText(call) r->TextResult = call
#define QUOR_TELE_ANSWER_None(call) call
#define QUOR_TELE_DISPATCH(name, code, answer, params, args, fields, caller, main)                                     \
    case SIPLayerExRequest::Req##name:                                                                                 \
        if (QUOR_TELE_HAS_FIELDS fields && !r)                                                                         \
            break;                                                                                                     \
        QUOR_TELE_ANSWER_##answer(QuorEventFields::Deliver(*m, &ISIPLayerExRequests::name, std::tie fields));          \
        break;
    switch (code) {
        // Each row name must also be a method of ISIPLayerExRequests, since its address is taken
        // here.
        QUOR_SIP_LAYER_REQUESTS(QUOR_TELE_DISPATCH)
    case SIPLayerExRequest::ReqCloseNetworkUDP:
        m->CloseNetwork(0);
        break;
    case SIPLayerExRequest::ReqCloseNetworkTCP:
        m->CloseNetwork(1);
        break;
    case SIPLayerExRequest::ReqCloseNetworkTLS:
        m->CloseNetwork(2);
        break;
    default:
        // Not a request of this layer: the result location stays as it is.
        break;
    }
#undef QUOR_TELE_DISPATCH
#undef QUOR_TELE_ANSWER_None
#undef QUOR_TELE_ANSWER_RecText
#undef QUOR_TELE_ANSWER_RecInt
#undef QUOR_TELE_ANSWER_RecBool
#undef QUOR_TELE_ANSWER_Text
#undef QUOR_TELE_ANSWER_Int
#undef QUOR_TELE_ANSWER_Bool
#undef QUOR_TELE_HAS_FIELDS
}

// --- the caller side

bool CQuorSIPLayerExThreadUI::Send(SIPLayerExRequest code, CSIPLayerExRequestData* record, void* result, bool queued)
{
    // Passes true where RunCallback passes false: records and result locations here sit on the
    // caller's stack, so the call has to wait until OnCall is done with them.
    return PostCall(static_cast<int>(code), record, reinterpret_cast<std::intptr_t>(result), true, queued);
}

bool CQuorSIPLayerExThreadUI::SendBool(SIPLayerExRequest code, CSIPLayerExRequestData* record, bool queued)
{
    std::uint8_t result = 0;
    return Send(code, record, &result, queued) && result != 0;
}

std::int32_t CQuorSIPLayerExThreadUI::SendInt(SIPLayerExRequest code, CSIPLayerExRequestData* record, bool queued)
{
    std::int32_t result = -1;
    return Send(code, record, &result, queued) ? result : -1;
}

CQuorString CQuorSIPLayerExThreadUI::SendText(SIPLayerExRequest code, CSIPLayerExRequestData* record, bool queued)
{
    CQuorString result;
    return Send(code, record, &result, queued) ? result : CQuorString();
}

bool CQuorSIPLayerExThreadUI::Initialize(const char* domainRealm, void* sink)
{
    CSIPLayerExRequestData r;
    r.Text1 = domainRealm;
    r.Sink = sink;
    const bool ok = SendBool(SIPLayerExRequest::ReqInitialize, &r, false);
    // Callbacks are admitted only after a successful start; a failed Initialize leaves m_running
    // at its former value.
    if (ok)
        m_running = true;
    return ok;
}

void CQuorSIPLayerExThreadUI::UnInitialize()
{
    // Down first: a deferred callback that arrives while the layer is torn
    // down is freed, not run.
    m_running = false;
    Send(SIPLayerExRequest::ReqUnInitialize, nullptr, nullptr, false);
}

std::int32_t CQuorSIPLayerExThreadUI::GetLayerLastError()
{
    std::int32_t result = 0;
    // Gives 0, unlike the -1 of SendInt, when no answer comes, so 0 alone does not show that the
    // layer was asked.
    return Send(SIPLayerExRequest::ReqGetLastError, nullptr, &result, false) ? result : 0;
}

bool CQuorSIPLayerExThreadUI::CryptoMediaNONE(bool forced)
{
    // The flag itself travels in the pointer argument, as 1 or 0, and OnCall reads it as p1 !=
    // nullptr, so there is no record to free. Nobody waits: true means posted, not applied.
    return PostCall(static_cast<int>(SIPLayerExRequest::ReqCryptoMediaNONE),
                    reinterpret_cast<void*>(static_cast<std::intptr_t>(forced ? 1 : 0)), 0, false, false);
}

bool CQuorSIPLayerExThreadUI::CryptoMediaSDP(bool forced)
{
    return PostCall(static_cast<int>(SIPLayerExRequest::ReqCryptoMediaSDP),
                    reinterpret_cast<void*>(static_cast<std::intptr_t>(forced ? 1 : 0)), 0, false, false);
}

bool CQuorSIPLayerExThreadUI::CloseNetworkUDP()
{
    // The returned value tells of the request being carried over, not of the outcome of
    // CloseNetwork, which Dispatch does not hand back.
    return Send(SIPLayerExRequest::ReqCloseNetworkUDP, nullptr, nullptr, false);
}

bool CQuorSIPLayerExThreadUI::CloseNetworkTCP()
{
    return Send(SIPLayerExRequest::ReqCloseNetworkTCP, nullptr, nullptr, false);
}

bool CQuorSIPLayerExThreadUI::CloseNetworkTLS()
{
    return Send(SIPLayerExRequest::ReqCloseNetworkTLS, nullptr, nullptr, false);
}

bool CQuorSIPLayerExThreadUI::AddLine(const char* lineName, std::int32_t lineType, const char* displayName,
                                      const char* userName, const char* authLogin, const char* authPwd,
                                      const char* domainRealm, const char* serverAddr, std::int32_t serverPort,
                                      const char* audioCodecList)
{
    CSIPLayerExRequestData r;
    r.Text1 = lineName;
    r.Num1 = lineType;
    r.Text2 = displayName;
    r.Text3 = userName;
    r.Text4 = authLogin;
    r.Text5 = authPwd;
    r.Text6 = domainRealm;
    r.Text7 = serverAddr;
    r.Num2 = serverPort;
    // Num3 and Text8 have no parameter in this method: Num3 is fixed and Text8 keeps its default.
    // The other members must be the ones the request's table row reads, as Dispatch unpacks by
    // member.
    r.Num3 = -1;
    r.Text9 = audioCodecList;
    return SendBool(SIPLayerExRequest::ReqAddLine, &r, false);
}

bool CQuorSIPLayerExThreadUI::CloseCallSession(std::uint32_t sessionId)
{
    CSIPLayerExRequestData r;
    r.Id = sessionId;
    // The reason is fixed, so callers of this method cannot pass their own.
    r.Id2 = kCloseReasonApplication;
    return SendBool(SIPLayerExRequest::ReqCloseCallSession, &r, true);
}

std::int32_t CQuorSIPLayerExThreadUI::SendChatMessageText(const char* msgFrom, const char* msgTo, const char* msgText,
                                                          std::int32_t toPeerType, const char* toPeerName)
{
    CSIPLayerExRequestData r;
    r.Flag1 = 1;
    r.Flag2 = 0;
    r.Text1 = msgFrom;
    r.Text2 = msgTo;
    r.Text3 = msgText;
    r.Num1 = toPeerType;
    r.Text4 = toPeerName;
    return SendInt(SIPLayerExRequest::ReqSendChatMessageText, &r, false);
}

// The callers of the Call and Queued rows: the arguments packed into a
// record on the caller's stack (none for a request without parameters),
// the answer taken from the job's result location or from the record.
#define QUOR_TELE_HAS_ARGS(...) (false __VA_OPT__(|| true))
#define QUOR_TELE_RESULT_Bool(code, queued) return SendBool(code, rec, queued)
#define QUOR_TELE_RESULT_Int(code, queued) return SendInt(code, rec, queued)
#define QUOR_TELE_RESULT_Text(code, queued) return SendText(code, rec, queued)
#define QUOR_TELE_RESULT_RecBool(code, queued) return Send(code, rec, nullptr, queued) && r->BoolResult != 0
#define QUOR_TELE_RESULT_RecInt(code, queued) return Send(code, rec, nullptr, queued) ? r->IntResult : -1
#define QUOR_TELE_RESULT_RecText(code, queued)                                                                         \
    return Send(code, rec, nullptr, queued) ? r->TextResult : CQuorString()
// No answer is returned, yet the caller still waits, because rec may point at its stack.
#define QUOR_TELE_RESULT_None(code, queued) Send(code, rec, nullptr, queued)
// The local must be called r, since fields is written in terms of it, as in Dispatch; StoreAll
// puts the arguments where Dispatch will read them. Without arguments rec is null, which fits the
// field test there.
#define QUOR_TELE_CALLER(name, answer, params, args, fields, queued)                                                   \
    QUOR_SIP_LAYER_ANSWER(answer) CQuorSIPLayerExThreadUI::name params                                                 \
    {                                                                                                                  \
        CSIPLayerExRequestData record;                                                                                 \
        CSIPLayerExRequestData* const r = &record;                                                                     \
        QuorEventFields::StoreAll(std::tie fields QUOR_EVENT_TAIL args);                                               \
        CSIPLayerExRequestData* const rec = QUOR_TELE_HAS_ARGS args ? r : nullptr;                                     \
        QUOR_TELE_RESULT_##answer(SIPLayerExRequest::Req##name, queued);                                               \
    }
#define QUOR_TELE_CALLER_Call(name, answer, params, args, fields)                                                      \
    QUOR_TELE_CALLER(name, answer, params, args, fields, false)
#define QUOR_TELE_CALLER_Queued(name, answer, params, args, fields)                                                    \
    QUOR_TELE_CALLER(name, answer, params, args, fields, true)
// Hand and None rows get no caller from the table.
#define QUOR_TELE_CALLER_Hand(name, answer, params, args, fields)
#define QUOR_TELE_CALLER_None(name, answer, params, args, fields)
#define QUOR_TELE_DEFINE_CALLER(name, code, answer, params, args, fields, caller, main)                                \
    QUOR_TELE_CALLER_##caller(name, answer, params, args, fields)
QUOR_SIP_LAYER_REQUESTS(QUOR_TELE_DEFINE_CALLER)
#undef QUOR_TELE_DEFINE_CALLER
#undef QUOR_TELE_CALLER_None
#undef QUOR_TELE_CALLER_Hand
#undef QUOR_TELE_CALLER_Queued
#undef QUOR_TELE_CALLER_Call
#undef QUOR_TELE_CALLER
#undef QUOR_TELE_RESULT_None
#undef QUOR_TELE_RESULT_RecText
#undef QUOR_TELE_RESULT_RecInt
#undef QUOR_TELE_RESULT_RecBool
#undef QUOR_TELE_RESULT_Text
#undef QUOR_TELE_RESULT_Int
#undef QUOR_TELE_RESULT_Bool
#undef QUOR_TELE_HAS_ARGS
