#include "net/CQuorServerPipe.h"

#include <cerrno>

#include "net/CQuorServerPipeLib.h"
#include "net/quor_pipe_record.h"
#include "platform/NamedPipe.h"

namespace QuorPipeWebRTC {

namespace {

// What a vanished client looks like on the server's socket.
bool IsBrokenPipe(unsigned sysError)
{
    return sysError == ECONNRESET || sysError == EPIPE;
}

}  // namespace

CQuorServerPipe::CQuorServerPipe(CQuorServerPipeLib* owner) : m_owner(owner) {}

CQuorServerPipe::~CQuorServerPipe()
{
    ClosePipe();
}

bool CQuorServerPipe::CreatePipe(const char* name)
{
    ClosePipe();
    int error = 0;
    m_pipe = quor::platform::CNamedPipeServer::Create(name, error);
    if (!m_pipe)
        return false;
    if (ListenForClient())
        return true;
    ClosePipe();
    return false;
}

bool CQuorServerPipe::ListenForClient()
{
    m_handle = m_pipe->Fd();
    if (!AttachIOCP(m_handle)) {
        m_handle = -1;
        return false;
    }
    auto record = std::make_unique<CDataPipeAsyncIOCP>();
    record->connectPending = 1;
    if (StartRead(record.get())) {
        record.release();
        return true;
    }
    DetachIOCP(m_handle);
    m_handle = -1;
    return false;
}

void CQuorServerPipe::Reconnect()
{
    OnDisconnected();
    // The old binding goes with its connection; its key and read record
    // live on in the library until they are retired.
    DetachIOCP(m_handle);
    m_handle = -1;
    int error = 0;
    if (!m_pipe->Renew(error) || !ListenForClient())
        ClosePipe();
}

void CQuorServerPipe::WritePipe(const char* data, int len)
{
    if (!m_pipe || !m_connected)
        return;
    auto record = QuorPipeIOCP::CopyPipeMessage<CDataPipeAsyncIOCP>(data, len);
    if (record && StartWrite(record.get()))
        record.release();
}

void CQuorServerPipe::ClosePipe()
{
    m_connected = 0;
    if (!m_pipe)
        return;
    DetachIOCP(m_handle);
    m_handle = -1;
    m_pipe.reset();
}

void CQuorServerPipe::StartReadIO(CAsyncDataIOCP* data, CQuorAsyncParamLibIOCP* param, bool& started,
                                  unsigned& sysError)
{
    // The wait for a client is a read too: the client announces itself with
    // an empty message.
    QuorPipeIOCP::PointAtPipeRecord(data, static_cast<CDataPipeAsyncIOCP*>(param));
    started = IssueReadIO(data, sysError);
}

void CQuorServerPipe::OnReadDone(CAsyncDataIOCP* data, unsigned bytes, CQuorAsyncParamLibIOCP* param)
{
    (void)data;
    auto* record = static_cast<CDataPipeAsyncIOCP*>(param);
    if (record->connectPending) {
        record->connectPending = 0;
        OnConnected();
        return;
    }
    // No writer sends an empty message after the announcement: nothing read
    // is the end of the pipe.
    if (bytes == 0) {
        Reconnect();
        return;
    }
    OnData(reinterpret_cast<const char*>(record->buffer), static_cast<int>(bytes), record);
}

void CQuorServerPipe::OnReadError(CAsyncDataIOCP* data, int code, unsigned sysError, const char* text,
                                  CQuorAsyncParamLibIOCP* param)
{
    (void)data;
    (void)code;
    (void)text;
    (void)param;
    if (IsBrokenPipe(sysError))
        Reconnect();
}

void CQuorServerPipe::StartWriteIO(CAsyncDataIOCP* data, CQuorAsyncParamLibIOCP* param, bool& started,
                                   unsigned& sysError)
{
    QuorPipeIOCP::PointAtPipeRecord(data, static_cast<CDataPipeAsyncIOCP*>(param));
    started = IssueWriteIO(data, sysError);
}

void CQuorServerPipe::OnWriteError(CAsyncDataIOCP* data, int code, unsigned sysError, const char* text,
                                   CQuorAsyncParamLibIOCP* param)
{
    // The message is dropped; a client that is gone shows up on the read side.
    (void)data;
    (void)code;
    (void)sysError;
    (void)text;
    (void)param;
}

void CQuorServerPipe::OnConnected()
{
    m_connected = 1;
}

void CQuorServerPipe::OnDisconnected()
{
    m_connected = 0;
}

void CQuorServerPipe::OnData(const char* data, int len, CDataPipeAsyncIOCP* record)
{
    (void)record;
    m_owner->OnPipeData(data, len);
}

}  // namespace QuorPipeWebRTC
