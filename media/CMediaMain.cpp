/*
 * Registers calls and waves by address and ties them to media threads, ports and recordings.
 * CreateCall puts a call in m_live and attaches it to a thread; RetireCall detaches it and moves
 * it to m_retired, from which SweepRetired deletes it. Work goes out through PostToCall and comes
 * back through OnMediaEvent, which checks handles against the live and wave tables before the
 * owner hears of them. Initialize and UnInitialize bracket all this, and teardown depends on its
 * order: threads first, then waves, poster and calls.
 */
#include "media/CMediaMain.h"

#include <atomic>
#include <memory>

#include "media/CCallPoolRTP.h"
#include "media/CMediaLayerLib.h"
#include "media/CMediaOperation.h"
#include "media/CMediaThread.h"
#include "media/CMediaWave.h"
#include "media/CRecordFileThread.h"
#include "media/CRecordMemThread.h"
#include "media/QuorSrtpLibrary.h"
#include "runtime/CQuorDataBlock.h"
#include "runtime/CQuorSysUtil.h"

namespace {
constexpr std::uint32_t kLiveBuckets = 8192;
constexpr std::uint32_t kWaveBuckets = 2048;
constexpr int kErrorOpenFile = 206;
std::atomic<CMediaMain*> g_manager{nullptr};
} // namespace

void CMediaMainTick::OnTimerTick(unsigned int id)
{
    if (id == kTimerInactivity)
        OnInactivityTick();
    else if (id == kTimerRetire)
        OnRetireTick();
}

CMediaMain::CMediaMain(CMediaLayerLib* owner) : m_owner(owner), m_poster(this)
{
    m_live.InitHashTable(kLiveBuckets, false);
    m_waves.InitHashTable(kWaveBuckets, false);
    g_manager.store(this);
}

CMediaMain::~CMediaMain()
{
    UnInitialize();
    CMediaMain* self = this;
    // Clears the global only if it still names this manager, so one built later stays reachable.
    // The exchange writes to its first argument on failure, hence the copy of this.
    g_manager.compare_exchange_strong(self, nullptr);
}

CMediaMain* CMediaMain::Instance()
{
    return g_manager.load();
}

bool CMediaMain::Initialize()
{
    if (m_initialized)
        UnInitialize();
    m_listenIP = "";
    m_portPool.Reset();
    if (!m_poster.AttachThread() || !StartTimer(kTimerRetire, kRetireMs)) {
        StopAllTimers();
        m_poster.DetachThread();
        m_lastError = kErrorPoster;
        return false;
    }
    CMediaRunnableUI::SetInstance(&m_poster);
    m_maxThreads = CQuorSysUtil::GetProcessorCount();
    if (m_maxThreads < 1)
        m_maxThreads = 1;
    CMediaThread* first = CMediaThread::StartMediaThread();
    if (!first) {
        // Undoes the steps above, so the poster is not left installed for a manager that did not
        // start.
        CMediaRunnableUI::SetInstance(nullptr);
        StopAllTimers();
        m_poster.DetachThread();
        m_lastThreadError = kErrorThread;
        m_lastError = kErrorThread;
        return false;
    }
    m_threads.AddTail(first);
    quor_srtp_startup();
    m_initialized = true;
    return true;
}

void CMediaMain::UnInitialize()
{
    if (!m_initialized)
        return;
    // Cleared first, so the later call from the destructor finds nothing to do.
    m_initialized = false;
    // Threads end before waves and calls are deleted, since they work on both.
    StopMediaThreads();
    for (auto pos = m_waves.GetStartPosition(); pos;)
        delete m_waves.GetNextNode(pos)->value;
    m_waves.RemoveAll();
    if (CMediaRunnableUI::Instance() == &m_poster)
        CMediaRunnableUI::SetInstance(nullptr);
    m_poster.DetachThread();
    StopAllTimers();
    m_portPool.Clear();
    // Links are cut while the calls still exist, because ForgetLinks writes to the other end.
    // Their thread links are null by now, so StopRecord runs on this thread, and no image is
    // reported.
    for (auto pos = m_live.GetStartPosition(); pos;) {
        CCallPoolRTP* call = m_live.GetNextNode(pos)->value;
        StopRecording(call, false);
        ForgetLinks(call);
    }
    for (auto pos = m_live.GetStartPosition(); pos;)
        DeleteCall(m_live.GetNextNode(pos)->value);
    m_live.RemoveAll();
    while (!m_retired.IsEmpty())
        DeleteCall(m_retired.RemoveHead());
    quor_srtp_shutdown();
}

bool CMediaMain::SetNetworkMediaRTP(const char* listenIP, int startPort)
{
    m_listenIP = listenIP ? listenIP : "";
    if (startPort == -1)
        m_portPool.Rebuild(true);
    else
        m_portPool.RebuildAt(startPort);
    return true;
}

// ---------------------------------------------------------------- registry

CCallPoolRTP* CMediaMain::CreateCall(int callId, bool unbound)
{
    auto* call = new CCallPoolRTP(callId);
    call->SetPortPool(&m_portPool);
    // Registered before attaching, because RetireCall on the failure path ignores a call that is
    // not live.
    m_live.SetAt(KeyOf(call), call);
    if (unbound)
        return call;
    CMediaThread* thread = ChooseMediaThread();
    // This operation is on the stack, so PostOperation must be done with it on return. The same
    // holds for kDetach, kPortOpened and kLink, unlike the heap operations posted by
    // CMediaLayerLib.
    CMediaOperation op;
    op.call = call;
    if (!thread || !thread->PostOperation(MediaOp::kAttach, &op, 0)) {
        m_lastError = kErrorThread;
        RetireCall(call);
        return nullptr;
    }
    call->GetThreadLink().thread = thread;
    return call;
}

bool CMediaMain::IsLiveCall(const CCallPoolRTP* call) const
{
    return call && m_live.Contains(KeyOf(call));
}

void CMediaMain::RetireCall(CCallPoolRTP* call)
{
    // Removal doubles as the live test: a second RetireCall finds no key and returns, so the port
    // is released once.
    if (!call || !m_live.RemoveKey(KeyOf(call)))
        return;
    if (CMediaThread* thread = call->GetMediaThread()) {
        CMediaOperation op;
        op.call = call;
        thread->PostOperation(MediaOp::kDetach, &op, 0);
        call->GetThreadLink().thread = nullptr;
    }
    if (call->GetPort() >= 0) {
        m_portPool.ReleasePort(call->GetPort());
        call->SetPort(-1);
    }
    call->CloseSocket();
    // The object outlives its retirement. While it waits here its address cannot go to a new call,
    // so a late event that names it fails IsLiveCall instead of reaching a different call.
    m_retired.AddTail(call);
}

void CMediaMain::SweepRetired()
{
    while (!m_retired.IsEmpty())
        DeleteCall(m_retired.RemoveHead());
}

void CMediaMain::DeleteCall(CCallPoolRTP* call)
{
    StopRecording(call, false);
    ForgetLinks(call);
    delete call;
}

// Each link has two ends, and the far end is cleared only if it still points back. A partner that
// was linked to another call since then keeps its newer link.
void CMediaMain::ForgetLinks(CCallPoolRTP* call)
{
    if (CCallPoolRTP* partner = call->GetLinkPartner()) {
        if (partner->GetLinkBack() == call)
            partner->SetLinkBack(nullptr);
        call->SetLinkPartner(nullptr);
    }
    if (CCallPoolRTP* back = call->GetLinkBack()) {
        if (back->GetLinkPartner() == call)
            back->SetLinkPartner(nullptr);
        call->SetLinkBack(nullptr);
    }
}

void CMediaMain::RunInactivityChecks()
{
    for (auto pos = m_live.GetStartPosition(); pos;) {
        CCallPoolRTP* call = m_live.GetNextNode(pos)->value;
        // A bound call whose post fails is skipped for this tick, as its check belongs to the
        // media thread.
        if (!PostToCall(call, MediaOp::kInactivityTick, call, 0) && !call->IsBound())
            call->RunInactivityCheck();
    }
}

bool CMediaMain::PostToCall(CCallPoolRTP* call, int code, void* p1, std::intptr_t p2)
{
    // False means p1 was not taken and the caller must still free it; a null or unbound call
    // counts as such.
    CMediaThread* thread = call ? call->GetMediaThread() : nullptr;
    return thread && thread->PostOperation(code, p1, p2);
}

bool CMediaMain::OpenMediaPort(CCallPoolRTP* call, int& port)
{
    if (!call)
        return false;
    if (call->GetPort() >= 0) {
        port = call->GetPort();
        return true;
    }
    port = -1;
    for (int tries = 0; tries < kMaxBinds; ++tries) {
        const int candidate = m_portPool.TakePort();
        if (candidate < 0)
            break;
        if (call->Open(m_listenIP.GetBuffer(), candidate)) {
            port = candidate;
            break;
        }
        m_portPool.ReleasePort(candidate);
    }
    if (port < 0) {
        m_lastError = kErrorSocket;
        return false;
    }
    call->SetPort(port);
    if (call->IsBound()) {
        CMediaOperation op;
        op.call = call;
        PostToCall(call, MediaOp::kPortOpened, &op, 0);
    }
    return true;
}

// ---------------------------------------------------------------- recording

bool CMediaMain::StartRecording(const char* fileName, CCallPoolRTP* call, int chunkSize, int type)
{
    if (!call)
        return false;
    // A second start ends the first recording here, where its tasks are
    // closed, rather than leaving them to nobody.
    StopRecording(call, true);
    // These hold the tasks until the end, so an early return frees them. Only after the start has
    // succeeded does the call take the raw pointers, which StopRecording later wraps and frees.
    std::unique_ptr<CRecordFileThread> fileTask;
    std::unique_ptr<CRecordMemThread> memTask;
    if (fileName && *fileName) {
        fileTask = std::make_unique<CRecordFileThread>();
        if (!fileTask->OpenFileRecording(fileName, type)) {
            m_lastError = kErrorOpenFile;
            return false;
        }
    } else {
        memTask = std::make_unique<CRecordMemThread>();
        if (!memTask->OpenMemoryRecording(type)) {
            m_lastError = kErrorOpenFile;
            return false;
        }
        chunkSize = -1;
    }
    if (call->IsBound()) {
        auto* tasks = new CMediaRecordTasks{call, fileTask.get(), memTask.get()};
        if (!PostToCall(call, MediaOp::kStartRecord, tasks, chunkSize)) {
            delete tasks;
            m_lastError = kErrorOpenFile;
            return false;
        }
    } else {
        call->StartRecord(fileTask.get(), memTask.get(), chunkSize);
    }
    call->SetRecordTasks(fileTask.release(), memTask.release());
    return true;
}

void CMediaMain::StopRecording(CCallPoolRTP* call, bool report)
{
    if (!call || (!call->GetFileTask() && !call->GetMemTask()))
        return;
    // The call stops using the tasks before they are closed and freed below.
    if (!PostToCall(call, MediaOp::kStopRecord, call, 0))
        call->StopRecord();
    std::unique_ptr<CRecordFileThread> fileTask(call->GetFileTask());
    std::unique_ptr<CRecordMemThread> memTask(call->GetMemTask());
    // Cleared before the callback, so a StopRecording or StartRecording made from
    // OnRecordedWaveMemory does not meet tasks that are about to be freed.
    call->SetRecordTasks(nullptr, nullptr);
    if (fileTask)
        fileTask->Close();
    if (memTask) {
        CQuorDataBlock image;
        const bool taken = memTask->TakeImage(image);
        memTask->Close();
        if (taken && report && m_owner)
            m_owner->OnRecordedWaveMemory(call, image);
    }
}

bool CMediaMain::LinkCalls(CCallPoolRTP* recorded, CCallPoolRTP* session)
{
    if (!recorded || !session || recorded == session || !recorded->IsBound())
        return false;
    // A session with its own thread is cut from it first and then joined to the recorded call's
    // thread, so that two threads do not serve it. Both posts carry the session in p2; the first
    // leaves the operation's call unset.
    if (CMediaThread* old = session->GetMediaThread()) {
        CMediaOperation cut;
        if (!old->PostOperation(MediaOp::kLink, &cut, reinterpret_cast<std::intptr_t>(session)))
            return false;
        session->GetThreadLink().thread = nullptr;
    }
    CMediaOperation op;
    op.call = recorded;
    if (!PostToCall(recorded, MediaOp::kLink, &op, reinterpret_cast<std::intptr_t>(session)))
        return false;
    session->GetThreadLink().thread = recorded->GetMediaThread();
    ForgetLinks(session);
    // Relinking A from S1 to S2 clears the back link of S1, then A points to S2 and S2 back to A.
    if (CCallPoolRTP* previous = recorded->GetLinkPartner(); previous && previous->GetLinkBack() == recorded)
        previous->SetLinkBack(nullptr);
    recorded->SetLinkPartner(session);
    session->SetLinkBack(recorded);
    return true;
}

// ---------------------------------------------------------------- media threads

CMediaThread* CMediaMain::ChooseMediaThread()
{
    return CMediaThread::ChooseThread(m_threads, m_maxThreads, &m_lastThreadError);
}

CMediaThread* CMediaMain::GetMediaThread(int i) const
{
    auto* node = m_threads.FindIndex(i);
    return node ? node->value : nullptr;
}

void CMediaMain::StopMediaThreads()
{
    // No call stays bound: a thread's end closes the sockets and pipes of the
    // calls it still serves and clears their links.
    while (!m_threads.IsEmpty())
        delete m_threads.RemoveHead();
    // With the threads deleted, a link left set would make PostToCall use a freed object.
    for (auto pos = m_live.GetStartPosition(); pos;)
        m_live.GetNextNode(pos)->value->GetThreadLink().thread = nullptr;
    for (auto* n = m_retired.GetHead(); n; n = CQuorList<CCallPoolRTP*>::GetNextNode(n))
        n->value->GetThreadLink().thread = nullptr;
}

// ---------------------------------------------------------------- waves

CMediaWave* CMediaMain::LoadWave(const char* fileName, const CQuorDataBlock& memory)
{
    int error = 0;
    std::unique_ptr<CMediaWave> wave = CMediaWave::Load(fileName, memory, error);
    if (!wave) {
        m_waveLoadError = error;
        m_lastError = error;
        return nullptr;
    }
    CMediaWave* raw = wave.release();
    // From here the table owns the wave, until UnloadWave, FreeWave or UnInitialize deletes it.
    m_waves.SetAt(KeyOf(raw), raw);
    return raw;
}

bool CMediaMain::IsCachedWave(const CMediaWave* wave) const
{
    return wave && m_waves.Contains(KeyOf(wave));
}

bool CMediaMain::UnloadWave(CMediaWave* wave, bool& freed)
{
    freed = false;
    if (!IsCachedWave(wave))
        return false;
    wave->MarkForUnload();
    // A wave that can go at once is freed silently with freed set to true. Otherwise it stays
    // cached, and the ReleaseWaveUser call that makes it free reports it through OnWaveUnloaded.
    if (wave->CanFree()) {
        m_waves.RemoveKey(KeyOf(wave));
        delete wave;
        freed = true;
    }
    return true;
}

void CMediaMain::FreeWave(CMediaWave* wave)
{
    m_waves.RemoveKey(KeyOf(wave));
    delete wave;
    // The wave is deleted already; the callback may use the pointer as a table key but must not
    // read through it.
    if (m_owner)
        m_owner->OnWaveUnloaded(wave);
}

void CMediaMain::ReleaseWaveUser(CMediaWave* wave)
{
    if (!IsCachedWave(wave))
        return;
    wave->RemoveUser();
    if (wave->CanFree())
        FreeWave(wave);
}

// ---------------------------------------------------------------- events

void CMediaMain::OnMediaEvent(int code, void* p1, std::intptr_t p2, CMediaRunnableDataUI* record)
{
    // A call whose media was deleted since the event was posted is no
    // longer the core's: its events end here (a wave still loses its user).
    CCallPoolRTP* call = record && IsLiveCall(record->call) ? record->call : nullptr;
    switch (code) {
    case CMediaRunnableUI::kPlayWaveDone:
        if (record && IsCachedWave(record->wave)) {
            // Reported before the user is released, because that release may delete the wave.
            if (m_owner)
                m_owner->OnPlayWaveDone(record->wave, call);
            ReleaseWaveUser(record->wave);
        }
        break;
    case CMediaRunnableUI::kWaveWrapped:
        // A wrapped wave plays on, so the core hears of it but the user stays counted.
        if (record && IsCachedWave(record->wave) && m_owner)
            m_owner->OnPlayWaveDone(record->wave, call);
        break;
    case CMediaRunnableUI::kWaveReleased:
        // Drops a user without telling the core of a finished play; here the wave is p1, not in
        // the record.
        ReleaseWaveUser(static_cast<CMediaWave*>(p1));
        break;
    case CMediaRunnableUI::kDigitDetected:
        if (call && m_owner)
            m_owner->OnDetectedDigitDTMF(call, static_cast<int>(p2), record->kind);
        break;
    case CMediaRunnableUI::kAudioLost: {
        auto* lost = static_cast<CCallPoolRTP*>(p1);
        if (IsLiveCall(lost) && m_owner)
            m_owner->OnAudioSessionLost(lost, lost, 0);
        break;
    }
    case CMediaRunnableUI::kCallMediaError:
        if (call && m_owner)
            m_owner->OnCallMediaError(call, record->number, record->text.GetBuffer());
        break;
    default:
        break;
    }
}
