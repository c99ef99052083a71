#include "media/CRecordFileThread.h"

#include "media/CWaveFileWriteALL.h"
#include "media/RecordTaskCalls.h"
#include "media/WaveRecordFormat.h"

struct CRecordFileThread::Holder {
    std::unique_ptr<CWaveFileWriteALL> writer;
};

namespace {

struct OpenArgs {
    const char* fileName;
    int type;
    bool result;
};

} // namespace

CRecordFileThread::CRecordFileThread() : CQuorThreadPoolUILib(kRecordFileRow) {}

CRecordFileThread::~CRecordFileThread()
{
    Detach();
}

bool CRecordFileThread::OpenFileRecording(const char* fileName, int type)
{
    OpenArgs args{fileName, type, false};
    return OpenRecordTask(*this, args);
}

bool CRecordFileThread::WriteLegs(const void* received, const void* sent, int length)
{
    return PostRecordLegs(*this, received, sent, length);
}

void CRecordFileThread::Close()
{
    Detach();
}

void CRecordFileThread::OnAttach()
{
    // Until the open call comes, the holder keeps an unopened writer, so
    // that a write arriving first finds a writer that ignores it.
    m_holder = std::make_unique<Holder>();
    m_holder->writer = CWaveFileWriteALL::Create(WaveRecordFormat::kStereoULaw);
}

void CRecordFileThread::OnDetach()
{
    m_holder.reset();   // the writer's destructor closes the file
}

void CRecordFileThread::OnCall(int id, void* p1, std::intptr_t)
{
    if (RunRecordWrite(id, p1, m_holder ? m_holder->writer.get() : nullptr))
        return;
    switch (id) {
    case RecordTaskCalls::kOpen: {
        auto* args = static_cast<OpenArgs*>(p1);
        m_holder->writer.reset();   // closes the file of an earlier open first
        m_holder->writer = CWaveFileWriteALL::Create(args->type);
        args->result = m_holder->writer->Open(args->fileName);
        break;
    }
    default:
        break;
    }
}
