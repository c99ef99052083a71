/*
 * Runs the client end of a named pipe as overlapped messages on one thread's completion port.
 * Order matters: ConnectPipe obtains the handle, StartPipeRead binds it to the calling thread's
 * port, and only then can WritePipe queue messages. Received bytes travel from OnReadDone through
 * OnData to the owner's OnPipeData. An empty read or a broken connection ends in ClosePipe, after
 * which ConnectPipe may start over.
 */
#include "net/CQuorClientPipe.h"

#include <cerrno>
#include <memory>

#include "net/CQuorClientPipeLib.h"
#include "net/quor_pipe_record.h"
#include "platform/NamedPipe.h"

namespace QuorPipeSIP {

namespace {

// What a vanished server looks like on the client's socket.
bool IsBrokenPipe(unsigned sysError)
{
    return sysError == ECONNRESET || sysError == EPIPE || sysError == ENOTCONN;
}

}  // namespace

CQuorClientPipe::CQuorClientPipe(CQuorClientPipeLib* owner) : m_owner(owner) {}

CQuorClientPipe::~CQuorClientPipe()
{
    // Detaching must happen here: m_pipe is destroyed before the base destructor runs, so the base
    // would detach a handle that is already closed.
    CQuorClientPipe::ClosePipe();
}

bool CQuorClientPipe::ConnectPipe(const char* name)
{
    ClosePipe();
    for (int attempt = 0; attempt < 2; ++attempt) {
        int error = 0;
        quor::platform::CUniqueFd end = quor::platform::ConnectNamedPipe(name, error);
        if (end.IsValid()) {
            m_pipe = std::move(end);
            return true;
        }
        // Only a busy pipe earns a second try: EBUSY on attempt 0 waits up to 3000 ms and loops,
        // EBUSY on attempt 1 gives up.
        if (error != EBUSY || attempt == 1)
            return false;
        if (!quor::platform::WaitNamedPipe(name, CQuorClientPipeLib::kBusyWaitMs, error))
            return false;
    }
    return false;
}

void CQuorClientPipe::StartPipeRead()
{
    if (!m_pipe.IsValid() || m_handle >= 0)
        return;
    if (!AttachIOCP(m_pipe.Get()))
        return;
    // Set before StartRead, because a read that fails to start can reach ClosePipe through
    // OnReadError, and ClosePipe detaches only when m_handle is not negative.
    m_handle = m_pipe.Get();
    auto record = std::make_unique<CDataPipeAsyncIOCP>();
    if (StartRead(record.get()))
        record.release();
}

void CQuorClientPipe::WritePipe(const char* data, int len)
{
    if (!m_pipe.IsValid())
        return;
    auto record = QuorPipeIOCP::CopyPipeMessage<CDataPipeAsyncIOCP>(data, len);
    // On an open but unattached pipe StartWrite returns false, and the record is freed on return.
    if (record && StartWrite(record.get()))
        record.release();
}

void CQuorClientPipe::ClosePipe()
{
    if (!m_pipe.IsValid())
        return;
    if (m_handle >= 0) {
        // Detach comes before Reset, so the port lets go of the handle while its number still
        // belongs to this pipe.
        DetachIOCP(m_handle);
        m_handle = -1;
    }
    m_pipe.Reset();
}

void CQuorClientPipe::StartReadIO(CAsyncDataIOCP* data, CQuorAsyncParamLibIOCP* param, bool& started,
                                  unsigned& sysError)
{
    QuorPipeIOCP::PointAtPipeRecord(data, static_cast<CDataPipeAsyncIOCP*>(param));
    started = IssueReadIO(data, sysError);
}

void CQuorClientPipe::OnReadDone(CAsyncDataIOCP* data, unsigned bytes, CQuorAsyncParamLibIOCP* param)
{
    (void)data;
    // The server never sends an empty message: nothing read is the end of
    // the pipe.
    if (bytes == 0) {
        ClosePipe();
        return;
    }
    auto* record = static_cast<CDataPipeAsyncIOCP*>(param);
    OnData(reinterpret_cast<const char*>(record->buffer), static_cast<int>(bytes), record);
}

void CQuorClientPipe::OnReadError(CAsyncDataIOCP* data, int code, unsigned sysError,
                                  CQuorAsyncParamLibIOCP* param)
{
    (void)data;
    (void)code;
    (void)param;
    if (IsBrokenPipe(sysError))
        ClosePipe();
}

void CQuorClientPipe::StartWriteIO(CAsyncDataIOCP* data, CQuorAsyncParamLibIOCP* param, bool& started,
                                   unsigned& sysError)
{
    QuorPipeIOCP::PointAtPipeRecord(data, static_cast<CDataPipeAsyncIOCP*>(param));
    started = IssueWriteIO(data, sysError);
}

void CQuorClientPipe::OnWriteError(CAsyncDataIOCP* data, int code, unsigned sysError,
                                   CQuorAsyncParamLibIOCP* param)
{
    // The message is dropped; a server that is gone shows up on the read side.
    (void)data;
    (void)code;
    (void)sysError;
    (void)param;
}

void CQuorClientPipe::OnData(const char* data, int len, CDataPipeAsyncIOCP* record)
{
    (void)record;
    m_owner->OnPipeData(data, len);
}

}  // namespace QuorPipeSIP
