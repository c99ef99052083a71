/*
 * Runs the media work of a group of calls on one thread and picks the thread a new call goes to.
 * The engine posts numbered operations with PostOperation; OnCall receives them on the media
 * thread, Dispatch carries them out, and OnCall then frees the record if nobody waits for it.
 * Attaching or detaching changes m_calls, after which Refresh publishes the new count and starts
 * or stops the tick. While the tick runs, RunTickStep advances waves, DTMF and queued PCM. The
 * lists and tables have no lock, so they must be used on the media thread only.
 */
#include "media/CMediaThread.h"

#include "media/CCallPoolRTP.h"
#include "media/CMediaOperation.h"
#include "media/CMediaWave.h"
#include "media/CMediaWaveEntry.h"

std::atomic<CMediaThreadTick::Clock> CMediaThread::s_clock{nullptr};

namespace {
constexpr std::uint32_t kWaveEntryBuckets = 2048;
constexpr std::uint32_t kPlayingBuckets = 8192;
constexpr int kErrorThreadStart = 203;
} // namespace

CMediaThread::CMediaThread() = default;

CMediaThread::~CMediaThread()
{
    // This cannot be left to the base destructor: by then the members that OnThreadEnd uses, and
    // the override itself, would be gone.
    StopThread();
}

void CMediaThread::SetTickClockForTest(CMediaThreadTick::Clock clock)
{
    s_clock.store(clock);
}

CMediaThread* CMediaThread::StartMediaThread()
{
    auto* thread = new CMediaThread;
    if (!thread->StartThreadEx(kThreadName, 0, true)) {
        delete thread;
        return nullptr;
    }
    thread->SetPriorityHighest();
    return thread;
}

CMediaThread* CMediaThread::ChooseThread(CQuorList<CMediaThread*>& threads, int maxThreads, int* lastError)
{
    // First fit, not least loaded: with counts 201, 200 and 0 the second thread is chosen and
    // grows to 201.
    for (auto* n = threads.GetHead(); n; n = CQuorList<CMediaThread*>::GetNextNode(n))
        if (threads.GetAt(n)->GetCallCount() <= kCallsPerThread)
            return threads.GetAt(n);
    // The IsEmpty test lets the first thread start even when maxThreads is 0.
    if (threads.GetCount() < maxThreads || threads.IsEmpty()) {
        if (CMediaThread* fresh = StartMediaThread()) {
            threads.AddTail(fresh);
            return fresh;
        }
        if (lastError)
            *lastError = kErrorThreadStart;
        return threads.IsEmpty() ? nullptr : threads.GetAt(threads.GetHead());
    }
    CMediaThread* best = nullptr;
    // The strict comparison keeps the earliest of equals: counts 240, 210, 210 give the second
    // thread.
    for (auto* n = threads.GetHead(); n; n = CQuorList<CMediaThread*>::GetNextNode(n))
        if (!best || threads.GetAt(n)->GetCallCount() < best->GetCallCount())
            best = threads.GetAt(n);
    return best;
}

bool CMediaThread::PostOperation(int code, void* p1, std::intptr_t p2)
{
    return PostCall(code, p1, p2, MediaOp::IsWaited(code), true);
}

void CMediaThread::OnThreadStart()
{
    m_waveEntries.InitHashTable(kWaveEntryBuckets, false);
    m_playing.InitHashTable(kPlayingBuckets, false);
    m_dtmf = std::make_unique<CMediaListDTMF>();
    m_tick = std::make_unique<CMediaThreadTick>(this, s_clock.load());
}

void CMediaThread::OnThreadEnd()
{
    // Calls still bound lose the thread: their sockets and pipes are closed
    // here, where they were attached, so no completion can reach them later.
    while (!m_calls.IsEmpty()) {
        // The loop ends only because TakeOffLists removes this head node, which needs m_tickOwner
        // and m_tickNode to be set for every call in m_calls.
        CCallPoolRTP* call = m_calls.GetAt(m_calls.GetHead());
        TakeOffLists(call);
        call->CloseSocket();
        call->ClosePipe();
        call->UnlinkRecPartner();
        call->GetThreadLink().thread = nullptr;
    }
    // The tick goes first, since its steps use the DTMF list and the tables released after it.
    m_tick.reset();
    m_dtmf.reset();
    m_playing.RemoveAll();
    m_waveEntries.DeleteAll();
    m_callCount.store(0);
}

void CMediaThread::OnCall(int id, void* p1, std::intptr_t p2)
{
    Dispatch(id, p1, p2);
    // A waited record stays with the poster, which can read callCount from it afterwards. For a
    // PassesCall operation p1 is the call itself and must not be deleted here.
    if (MediaOp::IsWaited(id) || MediaOp::PassesCall(id) || !p1)
        return;
    if (id == MediaOp::kStartRecord)
        delete static_cast<CMediaRecordTasks*>(p1);
    else if (id >= MediaOp::kAttach && id <= MediaOp::kReadPipe)
        delete static_cast<CMediaOperation*>(p1);
}

void CMediaThread::Dispatch(int id, void* p1, std::intptr_t p2)
{
    // The id decides what p1 points to: the call itself, a CMediaRecordTasks or a CMediaOperation.
    // A new operation has to fit the same split here and in OnCall, or p1 is cast to the wrong
    // type.
    if (!p1)
        return;
    if (MediaOp::PassesCall(id)) {
        auto* call = static_cast<CCallPoolRTP*>(p1);
        switch (id) {
        case MediaOp::kPlayWaveMode: call->SetPlayMode(static_cast<int>(p2)); break;
        case MediaOp::kStopMedia: call->StopCallMedia(); break;
        case MediaOp::kInactivityTick: call->RunInactivityCheck(); break;
        case MediaOp::kStopRecord: call->StopRecord(); break;
        case MediaOp::kPauseRecord: call->SetPause(static_cast<int>(p2)); break;
        case MediaOp::kServerRecMute: call->SetServerRecMute(static_cast<int>(p2)); break;
        case MediaOp::kReadPipe: call->StartPipeRead(); break;
        default: break;
        }
        return;
    }
    if (id == MediaOp::kStartRecord) {
        auto* tasks = static_cast<CMediaRecordTasks*>(p1);
        if (tasks->call)
            tasks->call->StartRecord(tasks->fileTask, tasks->memTask, static_cast<int>(p2));
        return;
    }
    auto* op = static_cast<CMediaOperation*>(p1);
    CCallPoolRTP* call = op->call;
    // Handled before the null check on call, because a link without a recorded call has a meaning
    // of its own: the session call in p2 is released from this thread.
    if (id == MediaOp::kLink) {
        auto* other = reinterpret_cast<CCallPoolRTP*>(p2);
        if (other && call)
            LinkCall(call, other);
        else if (other)
            ReleaseSessionCall(other);
        op->callCount = GetCallCount();
        return;
    }
    if (!call)
        return;
    switch (id) {
    case MediaOp::kAttach:
        AttachCall(call);
        // p2 may name a second call whose open socket is attached as well. It does not join the
        // tick list here, so callCount leaves it out.
        if (auto* partner = reinterpret_cast<CCallPoolRTP*>(p2); partner && partner != call && partner->IsOpen())
            partner->AttachIOCP(0);
        op->callCount = GetCallCount();
        break;
    case MediaOp::kDetach:
        DetachCall(call);
        op->callCount = GetCallCount();
        break;
    case MediaOp::kPlayWave:
        if (CMediaWaveEntry* entry = FindOrCreateEntry(op->wave)) {
            // Listed before playing starts, then taken off again if PlayWave left the call without
            // items, so that an idle call is not ticked.
            m_playing.SetAt(KeyOf(call), call);
            call->PlayWave(entry, op->loop != 0, op->startPosition);
            LeavePlayingIfIdle(call);
        }
        break;
    case MediaOp::kStopWave:
        // A null wave is passed on as null, while a named wave without an entry on this thread is
        // skipped.
        if (!op->wave)
            call->StopWave(nullptr);
        else if (CMediaWaveEntry* entry = FindEntry(op->wave))
            call->StopWave(entry);
        LeavePlayingIfIdle(call);
        break;
    case MediaOp::kRewindWave:
        if (!op->wave)
            call->RewindWave(nullptr);
        else if (CMediaWaveEntry* entry = FindEntry(op->wave))
            call->RewindWave(entry);
        break;
    case MediaOp::kWaveVolume:
        if (!op->wave)
            call->SetWaveVolume(nullptr, op->volume);
        else if (CMediaWaveEntry* entry = FindEntry(op->wave))
            call->SetWaveVolume(entry, op->volume);
        break;
    case MediaOp::kSendDigit:
        // Only a digit that was queued successfully puts the call on the DTMF list; the in-band
        // path does not use that list.
        if (op->inBand) {
            call->SendDigitInBand(op->eventCode);
        } else if (call->QueueDigitRFC2833(op->eventCode, call->GetTelephoneEventType())) {
            m_dtmf->Add(call);
        }
        break;
    case MediaOp::kRemoteMedia:
        call->ApplyRemoteMedia(op->streamIndex, op->remoteIPv4, op->remotePort, op->codecs, op->eventPayloadType,
                               op->crypto);
        call->SetPrimingSteps(CEventSendDTMF::kPrimingSteps);
        m_dtmf->Add(call);
        break;
    case MediaOp::kDetectInBand: call->SetDetectInBand(p2 != 0); break;
    case MediaOp::kDetectRFC2833: call->SetDetectRFC2833(p2 != 0, op->flag1 != 0); break;
    case MediaOp::kAudioLostCheck: call->SetAudioLostCheck(op->flag1 != 0); break;
    case MediaOp::kPortOpened:
        call->ArmMarker();
        call->AttachIOCP(0);
        break;
    case MediaOp::kQueuePcm: call->QueuePcm(op->chunk); break;
    default: break;
    }
}

void CMediaThread::LinkCall(CCallPoolRTP* recorded, CCallPoolRTP* session)
{
    recorded->LinkRecPartner(session);
    // The session call lives where the recorded call's audio does from now
    // on, on this thread's tick list, so that a later detach finds it here.
    TakeOffLists(session);
    session->ResetCall(true);
    session->m_tickNode = m_calls.AddTail(session);
    session->m_tickOwner = this;
    Refresh();
    if (session->IsOpen())
        session->AttachIOCP(0);
}

void CMediaThread::ReleaseSessionCall(CCallPoolRTP* session)
{
    // Leaving this thread: nothing of it may stay here, its old link included.
    // Its socket stays bound for the thread that takes it over: closed and
    // bound again, its port would be free for an instant, and whatever took
    // it then would leave the recording without a socket.
    TakeOffLists(session);
    session->UnlinkRecPartner();
    session->ResetCall(false);
    session->DetachFromThread();
    Refresh();
}

void CMediaThread::AttachCall(CCallPoolRTP* call)
{
    // Taking the call off first means that attaching it twice moves it to the tail instead of
    // listing and counting it twice.
    TakeOffLists(call);
    call->ResetCall(true);
    call->m_tickNode = m_calls.AddTail(call);
    call->m_tickOwner = this;
    Refresh();
    if (call->IsOpen())
        call->AttachIOCP(0);
}

void CMediaThread::DetachCall(CCallPoolRTP* call)
{
    TakeOffLists(call);
    call->ResetCall(false);
    call->CloseSocket();
    // When this was the last call, Refresh runs a final tick step, so the pipe is closed and the
    // partner unlinked only after it.
    Refresh();
    call->ClosePipe();
    call->UnlinkRecPartner();
}

void CMediaThread::TakeOffLists(CCallPoolRTP* call)
{
    // RemoveKey stands first so that it runs in every case; the item count catches a call that
    // holds waves without being in m_playing.
    if (m_playing.RemoveKey(KeyOf(call)) || call->GetItemCount() > 0)
        call->StopWave(nullptr);
    m_dtmf->Remove(call);
    // A node belongs to the list of the thread that made it. Without the owner check, a call
    // listed by another thread would have its node removed from the wrong list.
    if (call->m_tickOwner == this && call->m_tickNode) {
        m_calls.RemoveAt(call->m_tickNode);
        call->m_tickNode = nullptr;
        call->m_tickOwner = nullptr;
    }
}

void CMediaThread::Refresh()
{
    // Relaxed order is enough, as other threads use the number only to compare loads and reach no
    // other data through it.
    m_callCount.store(static_cast<int>(m_calls.GetCount()), std::memory_order_relaxed);
    if (m_tick)
        m_tick->Refresh(!m_calls.IsEmpty());
}

CMediaWaveEntry* CMediaThread::FindEntry(CMediaWave* wave) const
{
    return m_waveEntries.Lookup(KeyOf(wave));
}

CMediaWaveEntry* CMediaThread::FindOrCreateEntry(CMediaWave* wave)
{
    if (!wave)
        return nullptr;
    if (CMediaWaveEntry* entry = FindEntry(wave))
        return entry;
    // The new entry has 0 users until an item counts itself in. It survives until then because
    // DropIdleEntries runs from the tick, on this same thread, and cannot come in between.
    auto* entry = new CMediaWaveEntry(wave);
    m_waveEntries.SetAt(KeyOf(wave), entry);
    return entry;
}

void CMediaThread::DropIdleEntries()
{
    for (auto pos = m_waveEntries.GetStartPosition(); pos;) {
        // GetNextNode moves pos on before the node is removed, so the walk does not depend on a
        // deleted node.
        auto* node = m_waveEntries.GetNextNode(pos);
        CMediaWaveEntry* entry = node->value;
        if (entry->users.load() <= 0) {
            m_waveEntries.RemoveKey(node->key);
            delete entry;
        }
    }
}

void CMediaThread::LeavePlayingIfIdle(CCallPoolRTP* call)
{
    if (call->GetItemCount() == 0)
        m_playing.RemoveKey(KeyOf(call));
}

void CMediaThread::RunTickStep(std::uint64_t counter)
{
    // Waves are stepped before DropIdleEntries, so an entry whose last user leaves during this
    // step can be freed in the same step.
    for (auto pos = m_playing.GetStartPosition(); pos;)
        m_playing.GetNextNode(pos)->value->TickPlayWave();
    m_dtmf->Step();
    DropIdleEntries();
    for (auto* n = m_calls.GetHead(); n; n = CQuorList<CCallPoolRTP*>::GetNextNode(n)) {
        CCallPoolRTP* call = m_calls.GetAt(n);
        call->StepPcmQueue(counter);
        call->OnTick();
    }
}
