/*
 * Keeps the one process-wide poster in an atomic pointer, posts media events through it and hands
 * each one that arrives to the attached target.
 */
#include "media/CMediaRunnableUI.h"

std::atomic<CMediaRunnableUI*> CMediaRunnableUI::s_instance{nullptr};

CMediaRunnableUI::~CMediaRunnableUI()
{
    CMediaRunnableUI* self = this;
    // Clears the instance only if it is still this object, so a poster installed later stays in
    // place.
    s_instance.compare_exchange_strong(self, nullptr);
    DetachThread();
}

void CMediaRunnableUI::SetInstance(CMediaRunnableUI* poster)
{
    s_instance.store(poster);
}

CMediaRunnableUI* CMediaRunnableUI::Instance()
{
    return s_instance.load();
}

bool CMediaRunnableUI::PostEvent(int code, void* p1, std::intptr_t p2, CMediaRunnableDataUI* record)
{
    CMediaRunnableUI* poster = s_instance.load();
    if (poster && poster->Post(code, p1, p2, record))
        return true;
    delete record;
    return false;
}

void CMediaRunnableUI::OnRun(int id, void* p1, std::intptr_t p2, CQuorRunnableNodeUI* payload)
{
    if (m_target)
        m_target->OnMediaEvent(id, p1, p2, static_cast<CMediaRunnableDataUI*>(payload));
}
