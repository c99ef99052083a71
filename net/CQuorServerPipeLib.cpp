/*
 * Forwards each call to a single CQuorServerPipe that is made with this object and deleted with
 * it, so m_pipe needs no null test, and callers of the header see only a forward declaration.
 */
#include "net/CQuorServerPipeLib.h"

#include "net/CQuorServerPipe.h"

namespace QuorPipeWebRTC {

CQuorServerPipeLib::CQuorServerPipeLib() : m_pipe(new CQuorServerPipe(this)) {}

CQuorServerPipeLib::~CQuorServerPipeLib()
{
    delete m_pipe;
}

bool CQuorServerPipeLib::CreatePipe(const char* name)
{
    return m_pipe->CreatePipe(name);
}

void CQuorServerPipeLib::WritePipe(const char* data, int len)
{
    m_pipe->WritePipe(data, len);
}

void CQuorServerPipeLib::ClosePipe()
{
    m_pipe->ClosePipe();
}

bool CQuorServerPipeLib::IsPipeOpen() const
{
    return m_pipe->IsPipeOpen();
}

bool CQuorServerPipeLib::IsConnected() const
{
    return m_pipe->IsConnected();
}

}  // namespace QuorPipeWebRTC
