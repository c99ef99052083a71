/*
 * Forwards each public call to the one CQuorClientPipe that the constructor creates and the
 * destructor deletes, which keeps the completion-port types out of the public header; received
 * data comes back through OnPipeData.
 */
#include "net/CQuorClientPipeLib.h"

#include "net/CQuorClientPipe.h"

namespace QuorPipeSIP {

CQuorClientPipeLib::CQuorClientPipeLib() : m_pipe(new CQuorClientPipe(this)) {}

CQuorClientPipeLib::~CQuorClientPipeLib()
{
    delete m_pipe;
}

bool CQuorClientPipeLib::ConnectPipe(const char* name)
{
    return m_pipe->ConnectPipe(name);
}

void CQuorClientPipeLib::StartPipeRead()
{
    m_pipe->StartPipeRead();
}

void CQuorClientPipeLib::WritePipe(const char* data, int len)
{
    m_pipe->WritePipe(data, len);
}

void CQuorClientPipeLib::ClosePipe()
{
    m_pipe->ClosePipe();
}

bool CQuorClientPipeLib::IsPipeOpen() const
{
    return m_pipe->IsPipeOpen();
}

}  // namespace QuorPipeSIP
