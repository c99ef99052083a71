#pragma once
#include <cstdint>

#include "media/CCallRTP.h"
#include "runtime/CQuorList.h"

class CMediaThread;
class CPortPoolRTP;
class CRecordFileThread;
class CRecordMemThread;

// Which media thread serves a call; the engine keeps every call's link on
// a list of its own thread (listNode).
struct CMediaThreadLink {
    CMediaThread* thread = nullptr;
    void* listNode = nullptr;
};

// The media of one SIP call as the engine's registry holds it: the call's
// audio plus what the engine keeps per call (its thread link, its recorder
// tasks, its RTP port, its recording-server link). The engine's thread owns
// the object; a bound call's audio state belongs to its media thread.
class CCallPoolRTP : public CCallRTP {
public:
    explicit CCallPoolRTP(int callId = -1);
    ~CCallPoolRTP() override;

    int GetCallId() const { return m_callId; }
    int GetLastErrorCode() const { return m_lastError; }
    void SetLastErrorCode(int code) { m_lastError = code; }

    CMediaThreadLink& GetThreadLink() { return m_link; }
    CMediaThread* GetMediaThread() const { return m_link.thread; }
    bool IsBound() const { return m_link.thread != nullptr; }

    CRecordFileThread* GetFileTask() const { return m_fileTask; }
    CRecordMemThread* GetMemTask() const { return m_memTask; }
    void SetRecordTasks(CRecordFileThread* fileTask, CRecordMemThread* memTask)
    {
        m_fileTask = fileTask;
        m_memTask = memTask;
    }

    int GetPort() const { return m_port; }
    void SetPort(int port) { m_port = port; }
    CPortPoolRTP* GetPortPool() const { return m_portPool; }
    void SetPortPool(CPortPoolRTP* pool) { m_portPool = pool; }
    CCallPoolRTP* GetLinkPartner() const { return m_linkPartner; }
    void SetLinkPartner(CCallPoolRTP* partner) { m_linkPartner = partner; }
    CCallPoolRTP* GetLinkBack() const { return m_linkBack; }
    void SetLinkBack(CCallPoolRTP* back) { m_linkBack = back; }

private:
    friend class CMediaThread;

    int m_callId;
    int m_lastError = 0;
    CMediaThreadLink m_link;
    CRecordFileThread* m_fileTask = nullptr;
    CRecordMemThread* m_memTask = nullptr;
    int m_port = -1;
    CPortPoolRTP* m_portPool = nullptr;
    CCallPoolRTP* m_linkPartner = nullptr;
    CCallPoolRTP* m_linkBack = nullptr;

    // Media thread only: the tick list that holds the call, and its node.
    CMediaThread* m_tickOwner = nullptr;
    CQuorList<CCallPoolRTP*>::Node* m_tickNode = nullptr;
};
