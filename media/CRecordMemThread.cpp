/*
 * Records both legs of a call into memory through a writer that is used only inside the task's
 * callbacks. The public methods post calls, and OnCall carries them out on the holder made at
 * attach. The order is open, write, take the image, close, because detaching destroys the writer.
 */
#include "media/CRecordMemThread.h"

#include "media/CWaveMemWriteALL.h"
#include "media/RecordTaskCalls.h"

struct CRecordMemThread::Holder {
    std::unique_ptr<CWaveMemWriteALL> writer;
};

namespace {

struct OpenArgs {
    int type;
    bool result;
};

struct ImageArgs {
    CQuorDataBlock* out;
    bool result;
};

} // namespace

CRecordMemThread::CRecordMemThread() : CQuorThreadPoolUILib(kRecordMemRow) {}

CRecordMemThread::~CRecordMemThread()
{
    // Detaching must happen here: in the base destructor this class's OnDetach and m_holder would
    // already be gone.
    Detach();
}

bool CRecordMemThread::OpenMemoryRecording(int type)
{
    OpenArgs args{type, false};
    return OpenRecordTask(*this, args);
}

bool CRecordMemThread::WriteLegs(const void* received, const void* sent, int length)
{
    return PostRecordLegs(*this, received, sent, length);
}

bool CRecordMemThread::TakeImage(CQuorDataBlock& out)
{
    // The arguments live on this stack and the result is read below, so the call must have run
    // before PostCall returns.
    ImageArgs args{&out, false};
    // Posted behind every write, so the copy holds all of them.
    if (!PostCall(RecordTaskCalls::kTakeImage, &args, 0, true))
        return false;
    return args.result;
}

void CRecordMemThread::Close()
{
    Detach();
}

void CRecordMemThread::OnAttach()
{
    m_holder = std::make_unique<Holder>();
}

void CRecordMemThread::OnDetach()
{
    m_holder.reset();
}

void CRecordMemThread::OnCall(int id, void* p1, std::intptr_t)
{
    if (RunRecordWrite(id, p1, m_holder ? m_holder->writer.get() : nullptr))
        return;
    switch (id) {
    case RecordTaskCalls::kOpen: {
        auto* args = static_cast<OpenArgs*>(p1);
        // A repeated open destroys the earlier writer before the new one is made, so take its
        // image first.
        m_holder->writer.reset();
        m_holder->writer = CWaveMemWriteALL::Create(args->type);
        args->result = m_holder->writer->Open();
        break;
    }
    case RecordTaskCalls::kTakeImage: {
        auto* args = static_cast<ImageArgs*>(p1);
        args->result = m_holder && m_holder->writer && m_holder->writer->TakeImage(*args->out);
        break;
    }
    default:
        break;
    }
}
